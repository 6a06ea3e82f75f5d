// Range overlap test shared by the bounded copy calls.
#ifndef ZT_SECURE_OVERLAP_H
#define ZT_SECURE_OVERLAP_H

#include <cstddef>
#include <cstdint>

namespace zt_secure {

// True when [pA, pA + nLenA) and [pB, pB + nLenB) share at least one byte.
inline bool RangesOverlap(const void *pA, size_t nLenA, const void *pB, size_t nLenB) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(pA);
  const uintptr_t b = reinterpret_cast<uintptr_t>(pB);
  if (nLenA == 0 || nLenB == 0) {
    return false;
  }
  return a < b ? b - a < nLenA : a - b < nLenB;
}

}  // namespace zt_secure

#endif
