// The size rules of GenTL information answers shared by the modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZtGenTL.h"

// Text answer: a null buffer asks for the size; a short buffer answers -1016
// with the needed size; otherwise the text and its zero are copied.
inline int AnswerText(const char *pText, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (piType != nullptr) *piType = INFO_DATATYPE_STRING;
  const size_t nNeeded = std::strlen(pText) + 1;
  if (pBuffer == nullptr) {
    *piSize = nNeeded;
    return GC_ERR_SUCCESS;
  }
  if (*piSize < nNeeded) {
    *piSize = nNeeded;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(pBuffer, pText, nNeeded);
  *piSize = nNeeded;
  return GC_ERR_SUCCESS;
}

// Number answer that copies as many bytes as the buffer holds: a null buffer
// asks for the size; a larger size is lowered to the value's size, a smaller
// one stays and receives only the low bytes.
inline int AnswerBytesTruncated(const void *pValue, size_t nValueSize, INFO_DATATYPE iType, INFO_DATATYPE *piType,
                                void *pBuffer, size_t *piSize) {
  if (piType != nullptr) *piType = iType;
  if (pBuffer == nullptr) {
    *piSize = nValueSize;
    return GC_ERR_SUCCESS;
  }
  const size_t nCopy = *piSize < nValueSize ? *piSize : nValueSize;
  std::memcpy(pBuffer, pValue, nCopy);
  if (*piSize > nValueSize) *piSize = nValueSize;
  return GC_ERR_SUCCESS;
}

template <class T>
inline int AnswerNumberTruncated(T value, INFO_DATATYPE iType, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return AnswerBytesTruncated(&value, sizeof(value), iType, piType, pBuffer, piSize);
}
