/*
 * Reverses four bytes in place; a null pointer or a size outside 1 to 4 leaves them as they are.
 */
#include "Bytes/ByteSwap.h"

#include <utility>

void SwapDword(uint32_t *pnWord, size_t nSize) {
  if (pnWord != nullptr && nSize >= 1 && nSize <= 4) *pnWord = __builtin_bswap32(*pnWord);
}

void SwapPortBuffer(void *pBuffer, size_t nSize) {
  if (pBuffer == nullptr || nSize < 1 || nSize > 4) return;
  uint8_t *p = static_cast<uint8_t *>(pBuffer);
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
