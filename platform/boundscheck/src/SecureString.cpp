// strcpy_s, strncpy_s and strcat_s: bounded string calls; every failure with a
// usable destination leaves it empty.
#include <cerrno>
#include <cstring>

#include "SecureOverlap.h"
#include "ZtBoundsCheck.h"

namespace {

// Common argument checks; returns EOK when the call may go on.
errno_t CheckStringArgs(char *strDest, size_t destMax, const char *strSrc) {
  // The size is judged before either pointer, so an unusable destMax returns plain ERANGE and
  // leaves strDest untouched: no byte of it is known to be writable.
  if (destMax == 0 || destMax > SECUREC_STRING_MAX_LEN) {
    return ERANGE;
  }
  if (strDest == nullptr) {
    return EINVAL;
  }
  if (strSrc == nullptr) {
    strDest[0] = '\0';
    return EINVAL_AND_RESET;
  }
  return EOK;
}

}  // namespace

errno_t strcpy_s(char *strDest, size_t destMax, const char *strSrc) {
  const errno_t nRet = CheckStringArgs(strDest, destMax, strSrc);
  if (nRet != EOK) {
    return nRet;
  }
  // The scan stops at destMax, so an unterminated source is not read further. With destMax 4,
  // "abc" gives 3 and fits with its terminator, while "abcd" gives 4 and is refused.
  const size_t nLen = strnlen(strSrc, destMax);
  if (nLen >= destMax) {
    strDest[0] = '\0';
    return ERANGE_AND_RESET;
  }
  // Copying a string onto itself is a success, and memcpy must not see the same range twice.
  if (strDest == strSrc) {
    return EOK;
  }
  if (zt_secure::RangesOverlap(strDest, nLen + 1, strSrc, nLen + 1)) {
    strDest[0] = '\0';
    return EOVERLAP_AND_RESET;
  }
  memcpy(strDest, strSrc, nLen + 1);
  return EOK;
}

errno_t strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count) {
  const errno_t nRet = CheckStringArgs(strDest, destMax, strSrc);
  if (nRet != EOK) {
    return nRet;
  }
  if (count > SECUREC_STRING_MAX_LEN) {
    strDest[0] = '\0';
    return ERANGE_AND_RESET;
  }
  if (count == 0) {
    strDest[0] = '\0';
    return EOK;
  }
  size_t nLen;
  // A count below destMax truncates; otherwise the source itself must end within destMax. With
  // destMax 4 and source "abcdef", count 3 stores "abc" but count 10 fails and empties the
  // destination.
  if (count < destMax) {
    nLen = strnlen(strSrc, count);
  } else {
    nLen = strnlen(strSrc, destMax);
    if (nLen == destMax) {
      strDest[0] = '\0';
      return ERANGE_AND_RESET;
    }
  }
  // Even in place the string is still cut to count characters.
  if (strDest == strSrc) {
    strDest[nLen] = '\0';
    return EOK;
  }
  if (zt_secure::RangesOverlap(strDest, nLen + 1, strSrc, nLen + 1)) {
    strDest[0] = '\0';
    return EOVERLAP_AND_RESET;
  }
  memcpy(strDest, strSrc, nLen);
  strDest[nLen] = '\0';
  return EOK;
}

errno_t strcat_s(char *strDest, size_t destMax, const char *strSrc) {
  const errno_t nRet = CheckStringArgs(strDest, destMax, strSrc);
  if (nRet != EOK) {
    return nRet;
  }
  const size_t nDestLen = strnlen(strDest, destMax);
  if (nDestLen == destMax) {
    // The destination holds no terminator within its size.
    strDest[0] = '\0';
    return EINVAL_AND_RESET;
  }
  // The room includes the terminator: destMax 8 holding "abc" leaves 5, so at most 4 characters
  // can be appended.
  const size_t nRoom = destMax - nDestLen;
  const size_t nSrcLen = strnlen(strSrc, nRoom);
  // Overlap is tested before the room, so a source that both overlaps and is too long reports
  // EOVERLAP_AND_RESET.
  if (zt_secure::RangesOverlap(strDest, nDestLen + nSrcLen + 1, strSrc, nSrcLen + 1)) {
    strDest[0] = '\0';
    return EOVERLAP_AND_RESET;
  }
  if (nSrcLen >= nRoom) {
    strDest[0] = '\0';
    return ERANGE_AND_RESET;
  }
  memcpy(strDest + nDestLen, strSrc, nSrcLen + 1);
  return EOK;
}
