// sprintf_s and vsprintf_s: formatted print that either fits whole or leaves
// the destination empty.
#include <cstdio>

#include "ZtBoundsCheck.h"

int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList) {
  const bool bDestUsable = strDest != nullptr && destMax > 0 && destMax <= SECUREC_STRING_MAX_LEN;
  if (!bDestUsable || format == nullptr) {
    if (bDestUsable) {
      strDest[0] = '\0';
    }
    return -1;
  }
  va_list args;
  // The caller's list is left unconsumed because a copy is walked.
  va_copy(args, argList);
  const int nLen = vsnprintf(strDest, destMax, format, args);
  va_end(args);
  // vsnprintf returns the length of the full text, even if cut. With destMax 8, seven characters
  // fit beside the terminator; eight return 8, and the cut text is discarded.
  if (nLen < 0 || static_cast<size_t>(nLen) >= destMax) {
    strDest[0] = '\0';
    return -1;
  }
  return nLen;
}

int sprintf_s(char *strDest, size_t destMax, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int nRet = vsprintf_s(strDest, destMax, format, args);
  va_end(args);
  return nRet;
}
