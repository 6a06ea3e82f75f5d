// The record-level decode and clip: argument checks, the size query and the
// region cut with its bounds.
#include <cstring>

#include "PelmoraCodec.h"

namespace zt::pelmora {

uint32_t BytesPerPixel(uint32_t nPixelType) {
  switch (nPixelType) {
    case ZT_PL_PIXEL_MONO8:
      return 1;
    case ZT_PL_PIXEL_RGB8:
      return 3;
    default:
      return 0;
  }
}

uint32_t DecodeImage(DecodeParam &param) {
  param.nWidth = 0;
  param.nHeight = 0;
  param.nDstLen = 0;
  param.nPixelType = 0;
  if (param.pSrcData == nullptr) return ZT_PL_ERR_PARAMETER;

  uint8_t *pDst = param.pDstBuf;
  const size_t nDstSize = pDst == nullptr ? 0 : param.nDstBufSize;
  ImageInfo info;
  uint32_t nRet;
  switch (param.nImageType) {
    case ZT_PL_IMAGE_BMP:
      nRet = DecodeBmp(param.pSrcData, param.nSrcLen, pDst, nDstSize, info);
      break;
    case ZT_PL_IMAGE_JPEG:
      nRet = DecodeJpeg(param.pSrcData, param.nSrcLen, pDst, nDstSize, info);
      break;
    default:
      return ZT_PL_ERR_UNSUPPORTED;
  }
  if (nRet == ZT_PL_OK || nRet == ZT_PL_ERR_BUFFER_TOO_SMALL) {
    param.nWidth = info.nWidth;
    param.nHeight = info.nHeight;
    param.nDstLen = info.nLength;
    param.nPixelType = info.nPixelType;
  }
  return nRet;
}

uint32_t ClipImage(ClipParam &param) {
  param.nDstLen = 0;
  const uint64_t nBytesPerPixel = BytesPerPixel(param.nPixelType);
  if (nBytesPerPixel == 0) return ZT_PL_ERR_UNSUPPORTED;
  if (param.pSrcData == nullptr || param.pDstBuf == nullptr || param.nSrcWidth == 0 || param.nSrcHeight == 0 ||
      param.nWidth == 0 || param.nHeight == 0)
    return ZT_PL_ERR_PARAMETER;
  const uint64_t nSrcRowBytes = nBytesPerPixel * param.nSrcWidth;
  if (nSrcRowBytes * param.nSrcHeight > param.nSrcLen) return ZT_PL_ERR_PARAMETER;
  if (static_cast<uint64_t>(param.nOffsetX) + param.nWidth > param.nSrcWidth ||
      static_cast<uint64_t>(param.nOffsetY) + param.nHeight > param.nSrcHeight)
    return ZT_PL_ERR_OUT_OF_RANGE;

  // The region lies inside the source, so its length fits the source's 32 bits.
  const uint64_t nDstRowBytes = nBytesPerPixel * param.nWidth;
  const uint64_t nDstLen = nDstRowBytes * param.nHeight;
  param.nDstLen = static_cast<uint32_t>(nDstLen);
  if (param.nDstBufSize < nDstLen) return ZT_PL_ERR_BUFFER_TOO_SMALL;

  // With the destination at the source, each destination row starts at or
  // before its source row, so cutting in place works too.
  const uint8_t *pSrc = param.pSrcData + param.nOffsetY * nSrcRowBytes + param.nOffsetX * nBytesPerPixel;
  for (uint64_t y = 0; y < param.nHeight; ++y)
    std::memmove(param.pDstBuf + y * nDstRowBytes, pSrc + y * nSrcRowBytes, nDstRowBytes);
  return ZT_PL_OK;
}

}  // namespace zt::pelmora
