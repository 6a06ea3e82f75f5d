/*
 * Reduces an RGB24 image to one byte per pixel by keeping, at each position, the single component
 * that a table picks from the order and the parity of row and column.
 */
#include "Pixels/Bayer.h"

#include <cstddef>

#include "ZtGenTL.h"

int ConvertRGB24ToBayer8(const uint8_t *pRGB, uint8_t *pBayer, uint32_t nWidth, uint32_t nHeight, EBayerOrder eOrder) {
  // Component (0 R, 1 G, 2 B) per order: even row even/odd column, odd row even/odd column.
  static const uint8_t kComponent[4][2][2] = {
      {{1, 0}, {2, 1}},  // GR
      {{0, 1}, {1, 2}},  // RG
      {{1, 2}, {0, 1}},  // GB
      {{2, 1}, {1, 0}},  // BG
  };
  if (pRGB == nullptr || pBayer == nullptr || eOrder < BAYER_ORDER_GR || eOrder > BAYER_ORDER_BG)
    return GC_ERR_INVALID_PARAMETER;
  for (uint32_t y = 0; y < nHeight; ++y) {
    const uint8_t *pIn = pRGB + static_cast<size_t>(y) * nWidth * 3;
    uint8_t *pOut = pBayer + static_cast<size_t>(y) * nWidth;
    const uint8_t nEven = kComponent[eOrder][y & 1][0];
    const uint8_t nOdd = kComponent[eOrder][y & 1][1];
    uint32_t x = 0;
    for (; x + 1 < nWidth; x += 2) {
      pOut[x] = pIn[3 * x + nEven];
      // The odd pixel's bytes start at 3 * x + 3: for RG, row 0 and x = 2, bytes 6 (R) and 10 (G)
      // are kept.
      pOut[x + 1] = pIn[3 * x + 3 + nOdd];
    }
    // An odd width leaves one last pixel, always in an even column.
    if (x < nWidth) pOut[x] = pIn[3 * x + nEven];
  }
  return GC_ERR_SUCCESS;
}

bool IsBayer8PixelFormat(uint32_t nPixelFormat) { return nPixelFormat >= 0x01080008u && nPixelFormat <= 0x0108000Bu; }
