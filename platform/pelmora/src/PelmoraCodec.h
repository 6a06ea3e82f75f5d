// Decoders and the region cut behind the media library's entry points. The
// shared library wraps these in its exports; tests and fuzz targets call them
// directly.
#ifndef ZT_PELMORA_CODEC_H
#define ZT_PELMORA_CODEC_H

#include <cstddef>
#include <cstdint>

#include "ZtPelmora.h"

namespace zt::pelmora {

// What a decoder reports about an image: geometry, pixel type and the length
// of its packed top-down rows.
struct ImageInfo {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  uint32_t nPixelType = 0;
  uint32_t nLength = 0;
};

// Each decoder fills info from the file's header first. With no output buffer
// or one shorter than info.nLength it answers ZT_PL_ERR_BUFFER_TOO_SMALL
// without touching the output; otherwise it writes exactly info.nLength bytes.
// On any other error info is left zeroed.
uint32_t DecodeBmp(const uint8_t *pSrc, size_t nSrcLen, uint8_t *pDst, size_t nDstSize, ImageInfo &info);
uint32_t DecodeJpeg(const uint8_t *pSrc, size_t nSrcLen, uint8_t *pDst, size_t nDstSize, ImageInfo &info);

// Bytes per pixel of a pixel type the library handles, 0 for any other.
uint32_t BytesPerPixel(uint32_t nPixelType);

// The record-level operations of ZT_PL_Decode and ZT_PL_Clip.
uint32_t DecodeImage(DecodeParam &param);
uint32_t ClipImage(ClipParam &param);

}  // namespace zt::pelmora

#endif
