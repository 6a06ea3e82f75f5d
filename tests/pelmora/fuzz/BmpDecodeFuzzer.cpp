// Fuzzes BMP decoding: any bytes either fail the size query or decode into a
// buffer of exactly the reported length, then a region is cut from the result.
#include <cstdlib>
#include <vector>

#include "PelmoraCodec.h"

namespace {

// Larger images only repeat the row loop; keep runs fast and memory small.
constexpr uint32_t kMaxFuzzBytes = 16u << 20;

void CutCentre(const zt::pelmora::ImageInfo &info, const std::vector<uint8_t> &image) {
  std::vector<uint8_t> roi(image.size());
  ClipParam clip{};
  clip.nSrcWidth = info.nWidth;
  clip.nSrcHeight = info.nHeight;
  clip.nPixelType = info.nPixelType;
  clip.pSrcData = image.data();
  clip.nSrcLen = info.nLength;
  clip.nOffsetX = info.nWidth / 3;
  clip.nOffsetY = info.nHeight / 3;
  clip.nWidth = info.nWidth - clip.nOffsetX;
  clip.nHeight = info.nHeight - clip.nOffsetY;
  clip.pDstBuf = roi.data();
  clip.nDstBufSize = static_cast<uint32_t>(roi.size());
  if (zt::pelmora::ClipImage(clip) != ZT_PL_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  zt::pelmora::ImageInfo info;
  if (zt::pelmora::DecodeBmp(pData, nSize, nullptr, 0, info) != ZT_PL_ERR_BUFFER_TOO_SMALL) {
    if (info.nLength != 0) std::abort();
    return 0;
  }
  if (info.nLength > kMaxFuzzBytes) return 0;
  // Exactly the reported length, so that ASan sees any write past it.
  std::vector<uint8_t> image(info.nLength);
  zt::pelmora::ImageInfo decoded;
  if (zt::pelmora::DecodeBmp(pData, nSize, image.data(), image.size(), decoded) != ZT_PL_OK) std::abort();
  if (decoded.nWidth != info.nWidth || decoded.nHeight != info.nHeight || decoded.nLength != info.nLength ||
      decoded.nPixelType != info.nPixelType ||
      static_cast<uint64_t>(info.nWidth) * info.nHeight * zt::pelmora::BytesPerPixel(info.nPixelType) != info.nLength)
    std::abort();
  CutCentre(info, image);
  return 0;
}
