// BMP decoding: 8-bit palette, 24-bit and 32-bit images, bottom-up or top-down,
// rows padded to 4 bytes. Every header field is checked against the file
// length before a pixel is read; sizes are computed in 64 bits.
#include <cstring>

#include "PelmoraCodec.h"

namespace zt::pelmora {
namespace {

// The sizes are 64-bit so that adding a 32-bit field from the file cannot wrap round and slip past
// a length check.
constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kInfoHeaderSize = 40;
constexpr uint64_t kMaskBytes = 12;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Building the value byte by byte works at unaligned addresses and on any host byte order. The
// casts come before the shifts because a top byte of 0x80 or more would otherwise be shifted into
// the sign bit of an int.
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Byte index (0 to 3) of a little-endian 32-bit pixel that a channel mask
// selects; only whole-byte masks are handled.
bool MaskByte(uint32_t nMask, uint32_t &nByte) {
  for (uint32_t i = 0; i < 4; ++i) {
    // Mask 0x00FF0000 matches at i = 2, giving byte 2; a 5-bit mask such as 0xF800 matches nothing
    // and leaves nByte unchanged.
    if (nMask == 0xFFu << (8 * i)) {
      nByte = i;
      return true;
    }
  }
  return false;
}

struct BmpLayout {
  uint64_t nWidth = 0;
  uint64_t nHeight = 0;
  bool bTopDown = false;
  uint32_t nBitCount = 0;
  uint64_t nStride = 0;
  uint64_t nPixelOffset = 0;
  // Byte positions of red, green and blue within a 24- or 32-bit pixel.
  uint32_t nRedByte = 2;
  uint32_t nGreenByte = 1;
  uint32_t nBlueByte = 0;
  // R, G, B per palette index; indices the file does not list stay black.
  uint8_t aPalette[256][3] = {};
  bool bGrey = false;
};

// Fills layout along the way but info only on success. DecodeBmp relies on the checks here, since
// ConvertRow does none of its own.
uint32_t ParseBmp(const uint8_t *p, size_t nLen, BmpLayout &layout, ImageInfo &info) {
  const uint64_t nFileLen = nLen;
  // The extra 4 bytes cover the header size field at offset 14, which is read before the full
  // header is known to fit.
  if (nFileLen < kFileHeaderSize + 4 || p[0] != 'B' || p[1] != 'M') return ZT_PL_ERR_CORRUPT;
  const uint64_t nPixelOffset = Le32(p + 10);
  const uint64_t nHeaderSize = Le32(p + 14);
  if (nHeaderSize != 40 && nHeaderSize != 52 && nHeaderSize != 56 && nHeaderSize != 108 && nHeaderSize != 124)
    return ZT_PL_ERR_UNSUPPORTED;
  // The smallest accepted header is 40 bytes, so this one check covers the field reads below, the
  // last of which ends at byte 36 of the header.
  if (kFileHeaderSize + nHeaderSize > nFileLen) return ZT_PL_ERR_CORRUPT;

  const uint8_t *pInfo = p + kFileHeaderSize;
  const int32_t nWidth = static_cast<int32_t>(Le32(pInfo + 4));
  const int32_t nHeight = static_cast<int32_t>(Le32(pInfo + 8));
  const uint16_t nPlanes = Le16(pInfo + 12);
  const uint16_t nBitCount = Le16(pInfo + 14);
  const uint32_t nCompression = Le32(pInfo + 16);
  const uint32_t nColoursUsed = Le32(pInfo + 32);

  // A negative height is valid and marks a top-down image.
  if (nWidth <= 0 || nHeight == 0 || nHeight == INT32_MIN || nPlanes != 1) return ZT_PL_ERR_CORRUPT;
  if (nBitCount != 8 && nBitCount != 24 && nBitCount != 32) return ZT_PL_ERR_UNSUPPORTED;
  if (nCompression != kBiRgb && !(nCompression == kBiBitfields && nBitCount == 32)) return ZT_PL_ERR_UNSUPPORTED;

  uint64_t nHeaderEnd = kFileHeaderSize + nHeaderSize;
  if (nCompression == kBiBitfields) {
    // Masks sit inside the larger headers and right after the 40-byte one.
    const uint8_t *pMasks = pInfo + kInfoHeaderSize;
    // With the 40-byte header the masks occupy bytes 54 to 65 of the file, so the header end moves
    // to 66. Larger headers already contain them and passed the length check.
    if (nHeaderSize == kInfoHeaderSize) {
      if (nHeaderEnd + kMaskBytes > nFileLen) return ZT_PL_ERR_CORRUPT;
      nHeaderEnd += kMaskBytes;
    }
    if (!MaskByte(Le32(pMasks), layout.nRedByte) || !MaskByte(Le32(pMasks + 4), layout.nGreenByte) ||
        !MaskByte(Le32(pMasks + 8), layout.nBlueByte))
      return ZT_PL_ERR_UNSUPPORTED;
    if (layout.nRedByte == layout.nGreenByte || layout.nRedByte == layout.nBlueByte ||
        layout.nGreenByte == layout.nBlueByte)
      return ZT_PL_ERR_UNSUPPORTED;
  }

  layout.bGrey = false;
  if (nBitCount == 8) {
    const uint64_t nEntries = nColoursUsed == 0 ? 256 : nColoursUsed;
    if (nEntries > 256) return ZT_PL_ERR_CORRUPT;
    const uint64_t nPaletteEnd = nHeaderEnd + nEntries * 4;
    if (nPaletteEnd > nFileLen || nPaletteEnd > nPixelOffset) return ZT_PL_ERR_CORRUPT;
    // Unlisted indices stay black, which is grey as well, so one channel is enough for any index
    // when the listed entries are grey.
    bool bGrey = true;
    for (uint64_t i = 0; i < nEntries; ++i) {
      const uint8_t *pEntry = p + nHeaderEnd + i * 4;  // B, G, R, reserved
      layout.aPalette[i][0] = pEntry[2];
      layout.aPalette[i][1] = pEntry[1];
      layout.aPalette[i][2] = pEntry[0];
      bGrey = bGrey && pEntry[0] == pEntry[1] && pEntry[1] == pEntry[2];
    }
    layout.bGrey = bGrey;
  }
  if (nPixelOffset < nHeaderEnd) return ZT_PL_ERR_CORRUPT;

  const uint64_t nRows = nHeight < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(nHeight)) : nHeight;
  const uint64_t nCols = static_cast<uint64_t>(nWidth);
  const uint64_t nOutBytesPerPixel = layout.bGrey ? 1 : 3;
  // Both dimensions are at most 2^31, so even times 3 the product stays below 2^64. The limit that
  // follows also makes the later cast of nOutLen to 32 bits lossless.
  const uint64_t nOutLen = nCols * nRows * nOutBytesPerPixel;
  if (nOutLen > ZT_PL_MAX_IMAGE_BYTES) return ZT_PL_ERR_TOO_LARGE;

  // The pixel rows must lie inside the file; the last row needs no padding.
  const uint64_t nRowBytes = nCols * nBitCount / 8;
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, or 15 bytes, and give a
  // stride of 16.
  const uint64_t nStride = (nCols * nBitCount + 31) / 32 * 4;
  const uint64_t nPixelBytes = nStride * (nRows - 1) + nRowBytes;
  // The offset is compared first so that the subtraction cannot go below zero.
  if (nPixelOffset > nFileLen || nPixelBytes > nFileLen - nPixelOffset) return ZT_PL_ERR_CORRUPT;

  layout.nWidth = nCols;
  layout.nHeight = nRows;
  layout.bTopDown = nHeight < 0;
  layout.nBitCount = nBitCount;
  layout.nStride = nStride;
  layout.nPixelOffset = nPixelOffset;

  info.nWidth = static_cast<uint32_t>(nCols);
  info.nHeight = static_cast<uint32_t>(nRows);
  info.nPixelType = layout.bGrey ? ZT_PL_PIXEL_MONO8 : ZT_PL_PIXEL_RGB8;
  info.nLength = static_cast<uint32_t>(nOutLen);
  return ZT_PL_OK;
}

void ConvertRow(const BmpLayout &layout, const uint8_t *pSrc, uint8_t *pDst) {
  const uint64_t nWidth = layout.nWidth;
  if (layout.nBitCount == 8) {
    if (layout.bGrey) {
      // Goes through the palette even for grey, because index 0 need not be black; an inverted
      // palette maps it to 255.
      for (uint64_t x = 0; x < nWidth; ++x) pDst[x] = layout.aPalette[pSrc[x]][0];
    } else {
      for (uint64_t x = 0; x < nWidth; ++x) std::memcpy(pDst + x * 3, layout.aPalette[pSrc[x]], 3);
    }
    return;
  }
  const uint64_t nStep = layout.nBitCount / 8;
  for (uint64_t x = 0; x < nWidth; ++x) {
    const uint8_t *pPixel = pSrc + x * nStep;
    pDst[x * 3] = pPixel[layout.nRedByte];
    pDst[x * 3 + 1] = pPixel[layout.nGreenByte];
    pDst[x * 3 + 2] = pPixel[layout.nBlueByte];
  }
}

}  // namespace

// Leaves info zeroed when parsing fails, but keeps it filled when the buffer is missing or short,
// so a caller can ask for the size first and decode in a second call.
uint32_t DecodeBmp(const uint8_t *pSrc, size_t nSrcLen, uint8_t *pDst, size_t nDstSize, ImageInfo &info) {
  info = ImageInfo{};
  if (pSrc == nullptr) return ZT_PL_ERR_PARAMETER;
  BmpLayout layout;
  ImageInfo parsed;
  const uint32_t nRet = ParseBmp(pSrc, nSrcLen, layout, parsed);
  if (nRet != ZT_PL_OK) return nRet;
  info = parsed;
  if (pDst == nullptr || nDstSize < info.nLength) return ZT_PL_ERR_BUFFER_TOO_SMALL;

  const uint64_t nOutRowBytes = info.nLength / layout.nHeight;
  for (uint64_t y = 0; y < layout.nHeight; ++y) {
    // Output is top-down, so a bottom-up file is read from its end: with height 3, output row 0
    // comes from file row 2.
    const uint64_t nFileRow = layout.bTopDown ? y : layout.nHeight - 1 - y;
    ConvertRow(layout, pSrc + layout.nPixelOffset + nFileRow * layout.nStride, pDst + y * nOutRowBytes);
  }
  return ZT_PL_OK;
}

}  // namespace zt::pelmora
