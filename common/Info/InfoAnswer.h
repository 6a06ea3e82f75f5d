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

// Boolean answer with the truncating number rule: one byte, size lowered to 1.
inline int AnswerBoolTruncated(bool bValue, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return AnswerNumberTruncated<bool8_t>(bValue ? 1 : 0, INFO_DATATYPE_BOOL8, piType, pBuffer, piSize);
}

// What a module's register port answers to GCGetPortInfo.
struct PortInfoAnswers {
  const char *pId;
  const char *pVendor;
  const char *pModel;
  const char *pTLType;
  const char *pModule;
  const char *pVersion;
  const char *pPortName;
  bool bBigEndian;
  bool bAccessible;  // read and write access; false: NA and NI
};

// Port information: -1009 for a null type or size or a buffer of size 0,
// -1003 for a command above PORT_INFO_PORTNAME; texts and booleans by the
// rules above.
inline int AnswerPortInfo(PORT_INFO_CMD iInfoCmd, const PortInfoAnswers &answers, INFO_DATATYPE *piType, void *pBuffer,
                          size_t *piSize) {
  if (piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0)) return GC_ERR_INVALID_PARAMETER;
  switch (static_cast<uint32_t>(iInfoCmd)) {
    case PORT_INFO_ID:
      return AnswerText(answers.pId, piType, pBuffer, piSize);
    case PORT_INFO_VENDOR:
      return AnswerText(answers.pVendor, piType, pBuffer, piSize);
    case PORT_INFO_MODEL:
      return AnswerText(answers.pModel, piType, pBuffer, piSize);
    case PORT_INFO_TLTYPE:
      return AnswerText(answers.pTLType, piType, pBuffer, piSize);
    case PORT_INFO_MODULE:
      return AnswerText(answers.pModule, piType, pBuffer, piSize);
    case PORT_INFO_LITTLE_ENDIAN:
      return AnswerBoolTruncated(!answers.bBigEndian, piType, pBuffer, piSize);
    case PORT_INFO_BIG_ENDIAN:
      return AnswerBoolTruncated(answers.bBigEndian, piType, pBuffer, piSize);
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE:
      return AnswerBoolTruncated(answers.bAccessible, piType, pBuffer, piSize);
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI:
      return AnswerBoolTruncated(!answers.bAccessible, piType, pBuffer, piSize);
    case PORT_INFO_VERSION:
      return AnswerText(answers.pVersion, piType, pBuffer, piSize);
    case PORT_INFO_PORTNAME:
      return AnswerText(answers.pPortName, piType, pBuffer, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Answer of nSize bytes that must fit whole: a null buffer asks for the size;
// a short buffer answers -1016 with the needed size. The type pointer may be
// null when the answer carries no type.
inline int AnswerBytes(const void *pData, size_t nSize, INFO_DATATYPE iType, INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize) {
  if (piType != nullptr) *piType = iType;
  if (pBuffer != nullptr) {
    if (*piSize < nSize) {
      *piSize = nSize;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(pBuffer, pData, nSize);
  }
  *piSize = nSize;
  return GC_ERR_SUCCESS;
}

// The info setters of the interface module's answers. All refuse a null type
// or size pointer and a buffer of size 0 with -1009.

// INT32: a 2-byte buffer (or a size query with size 2) takes the low two
// bytes; 1 or 3 bytes answer -1016 with size 4.
inline int SetInt32Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, int32_t nValue) {
  if (piType == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piType = INFO_DATATYPE_INT32;
  if (pBuffer == nullptr) {
    *piSize = *piSize == 2 ? 2 : 4;
    return GC_ERR_SUCCESS;
  }
  if (*piSize == 0) return GC_ERR_INVALID_PARAMETER;
  if (*piSize == 2) {
    const int16_t nLow = static_cast<int16_t>(nValue);
    std::memcpy(pBuffer, &nLow, sizeof(nLow));
    return GC_ERR_SUCCESS;
  }
  return AnswerBytes(&nValue, sizeof(nValue), INFO_DATATYPE_INT32, piType, pBuffer, piSize);
}

namespace zt_info_detail {
template <class T>
inline int SetFixedValue(T value, INFO_DATATYPE iType, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (piType == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piType = iType;
  if (pBuffer != nullptr && *piSize == 0) return GC_ERR_INVALID_PARAMETER;
  return AnswerBytes(&value, sizeof(value), iType, piType, pBuffer, piSize);
}
}  // namespace zt_info_detail

inline int SetInt64Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, int64_t nValue) {
  return zt_info_detail::SetFixedValue(nValue, INFO_DATATYPE_INT64, piType, pBuffer, piSize);
}

inline int SetUInt64Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint64_t nValue) {
  return zt_info_detail::SetFixedValue(nValue, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
}

inline int SetBool8Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, bool bValue) {
  return zt_info_detail::SetFixedValue(static_cast<bool8_t>(bValue ? 1 : 0), INFO_DATATYPE_BOOL8, piType, pBuffer,
                                       piSize);
}

// STRING with its terminating zero; a short buffer answers -1016 with the
// needed size.
inline int SetStringValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, const char *pValue) {
  if (piType == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piType = INFO_DATATYPE_STRING;
  if (pBuffer != nullptr && *piSize == 0) return GC_ERR_INVALID_PARAMETER;
  return AnswerText(pValue, piType, pBuffer, piSize);
}
