// Memory calls, aligned blocks and the grow-on-demand buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VurRuntime.h"

namespace {

// Bytes kept in front of an aligned block for the allocation start.
constexpr uint64_t kStartWord = sizeof(void *);
constexpr uint64_t kGrowAlignment = 64;

}  // namespace

void *VUR_Memset(void *pBuffer, int nValue, size_t nLength) {
  if (pBuffer != nullptr && nLength > 0) {
    memset(pBuffer, nValue, nLength);
  }
  return pBuffer;
}

void VUR_ZeroMemory(void *pBuffer, size_t nLength) { VUR_Memset(pBuffer, 0, nLength); }

void *VUR_Memcpy(void *pDest, const void *pSrc, size_t nLength) {
  if (pDest != nullptr && pSrc != nullptr && nLength > 0) {
    memcpy(pDest, pSrc, nLength);
  }
  return pDest;
}

void *VUR_Memmove(void *pDest, const void *pSrc, size_t nLength) {
  if (pDest != nullptr && pSrc != nullptr && nLength > 0) {
    memmove(pDest, pSrc, nLength);
  }
  return pDest;
}

// Keeps the malloc pointer in the word just before the returned block, where VUR_AlignedFree finds
// it. nAlignment must be a power of two; 0 passes the test too and is raised to the pointer size.
void *VUR_AlignedMalloc(uint64_t nSize, uint64_t nAlignment) {
  if ((nAlignment & (nAlignment - 1)) != 0) {
    return nullptr;
  }
  const uint64_t nAlign = nAlignment < kStartWord ? kStartWord : nAlignment;
  // The caller chooses the size: refuse any total that wraps or that no
  // allocation can satisfy.
  const uint64_t nLimit = static_cast<uint64_t>(PTRDIFF_MAX);
  // The first test must come first: it keeps the subtraction in the second from wrapping below
  // zero.
  if (nAlign > nLimit - kStartWord || nSize > nLimit - kStartWord - nAlign) {
    return nullptr;
  }
  unsigned char *pStart = static_cast<unsigned char *>(malloc(nSize + nAlign + kStartWord));
  if (pStart == nullptr) {
    return nullptr;
  }
  memset(pStart, 0, nAlign + kStartWord);
  // Skips the stored word, then rounds up. With 8-byte pointers, alignment 64 and a start of
  // 0x1010, 0x1018 becomes 0x1040 and the start is stored at 0x1038. The shift is at most 8 + 63
  // bytes, within the 72 added to nSize.
  uintptr_t nAddress = reinterpret_cast<uintptr_t>(pStart) + kStartWord;
  nAddress = (nAddress + nAlign - 1) & ~static_cast<uintptr_t>(nAlign - 1);
  unsigned char *pBlock = pStart + (nAddress - reinterpret_cast<uintptr_t>(pStart));
  memcpy(pBlock - kStartWord, &pStart, sizeof(pStart));
  return pBlock;
}

void VUR_AlignedFree(void *pBlock) {
  if (pBlock == nullptr) {
    return;
  }
  void *pStart = nullptr;
  memcpy(&pStart, static_cast<unsigned char *>(pBlock) - kStartWord, sizeof(pStart));
  free(pStart);
}

// Replaces the block rather than extending it: old contents are lost and pointers into it dangle.
// With capacity 100, a request for 80 keeps the block uncleared, while 200 brings a new zeroed
// one. *ppBuffer must be null or come from VUR_AlignedMalloc.
int VUR_GrowBuffer(void **ppBuffer, uint32_t nSize, uint32_t *pnCapacity) {
  if (ppBuffer == nullptr || pnCapacity == nullptr) {
    return -1;
  }
  if (*ppBuffer != nullptr && nSize <= *pnCapacity) {
    return 0;
  }
  VUR_AlignedFree(*ppBuffer);
  *ppBuffer = VUR_AlignedMalloc(nSize, kGrowAlignment);
  // The capacity keeps its old value here, but the null pointer makes the next call allocate
  // again.
  if (*ppBuffer == nullptr) {
    return -1;
  }
  *pnCapacity = nSize;
  VUR_ZeroMemory(*ppBuffer, nSize);
  return 0;
}

// A negative length copies nothing rather than being widened to a huge size.
int VUR_Strncpy(char *pDest, int nLength, const char *pSrc) {
  if (pDest != nullptr && pSrc != nullptr && nLength > 0) {
    strncpy(pDest, pSrc, static_cast<size_t>(nLength));
  }
  return 0;
}

char *VUR_Strncpy(char *pDest, const char *pSrc, int nLength) {
  VUR_Strncpy(pDest, nLength, pSrc);
  return pDest;
}
