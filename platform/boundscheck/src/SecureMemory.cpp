// memcpy_s and memset_s: bounded memory calls that reset the destination on
// every failure that leaves it reachable.
#include <cerrno>
#include <cstring>

#include "SecureOverlap.h"
#include "ZtBoundsCheck.h"

errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
  if (destMax == 0 || destMax > SECUREC_MEM_MAX_LEN) {
    return ERANGE;
  }
  if (dest == nullptr) {
    return EINVAL;
  }
  if (src == nullptr) {
    memset(dest, 0, destMax);
    return EINVAL_AND_RESET;
  }
  if (count > destMax) {
    memset(dest, 0, destMax);
    return ERANGE_AND_RESET;
  }
  if (dest == src || count == 0) {
    return EOK;
  }
  if (zt_secure::RangesOverlap(dest, count, src, count)) {
    memset(dest, 0, destMax);
    return EOVERLAP_AND_RESET;
  }
  memcpy(dest, src, count);
  return EOK;
}

errno_t memset_s(void *dest, size_t destMax, int c, size_t count) {
  if (destMax == 0 || destMax > SECUREC_MEM_MAX_LEN) {
    return ERANGE;
  }
  if (dest == nullptr) {
    return EINVAL;
  }
  if (count > destMax) {
    // The whole destination is still filled, so no byte of it keeps stale data.
    memset(dest, c, destMax);
    return ERANGE_AND_RESET;
  }
  memset(dest, c, count);
  return EOK;
}
