/*
 * Runs the two-step query of GenTL info functions and interprets the bytes that come back.
 * QueryInfo asks for the size with a null buffer, fetches the value and returns code, type and
 * bytes together; AnswerText and AnswerNumber decode that answer, and FormatAnswer picks between
 * them by type. A failed query travels in the same struct, so a caller can print an answer without
 * checking it first.
 */
#include "InfoQuery.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "GenTLLibrary.h"

namespace {

// Answers larger than this are taken as broken rather than allocated.
constexpr size_t kMaxAnswerSize = 1 << 20;

}  // namespace

CInfoAnswer QueryInfo(const InfoCall &call) {
  CInfoAnswer answer;
  size_t nSize = 0;
  answer.nRet = call(&answer.iType, nullptr, &nSize);
  if (answer.nRet != GC_ERR_SUCCESS) return answer;
  // A producer may answer -1016 with a larger size when the value grew
  // between the two calls; try again a few times.
  for (int iAttempt = 0; iAttempt < 3; ++iAttempt) {
    if (nSize == 0) nSize = 1;  // a buffer of size 0 is refused
    // The size comes from the producer, so it is bounded on every attempt before memory is
    // allocated for it.
    if (nSize > kMaxAnswerSize) {
      answer.nRet = GC_ERR_INVALID_VALUE;
      return answer;
    }
    answer.value.assign(nSize, 0);
    size_t nFilled = nSize;
    answer.nRet = call(&answer.iType, answer.value.data(), &nFilled);
    // Only a larger size is worth another try; the same code with an unchanged size is returned as
    // a failure.
    if (answer.nRet == GC_ERR_BUFFER_TOO_SMALL && nFilled > nSize) {
      nSize = nFilled;
      continue;
    }
    if (answer.nRet != GC_ERR_SUCCESS) {
      answer.value.clear();
      return answer;
    }
    if (nFilled < answer.value.size()) answer.value.resize(nFilled);
    return answer;
  }
  // Three attempts were all too small: nRet still holds GC_ERR_BUFFER_TOO_SMALL, and the partial
  // bytes are dropped.
  answer.value.clear();
  return answer;
}

std::string AnswerText(const CInfoAnswer &answer) {
  if (answer.nRet != GC_ERR_SUCCESS) return std::string();
  const char *pText = reinterpret_cast<const char *>(answer.value.data());
  // The search is limited to the bytes received; without a terminating zero the whole value
  // becomes the text.
  const void *pEnd = std::memchr(pText, '\0', answer.value.size());
  const size_t nLength =
      pEnd != nullptr ? static_cast<size_t>(static_cast<const char *>(pEnd) - pText) : answer.value.size();
  return std::string(pText, nLength);
}

bool AnswerNumber(const CInfoAnswer &answer, int64_t &iValue) {
  if (answer.nRet != GC_ERR_SUCCESS) return false;
  size_t nWidth = 0;
  bool bSigned = false;
  switch (answer.iType) {
    case INFO_DATATYPE_BOOL8:
      nWidth = 1;
      break;
    case INFO_DATATYPE_INT16:
      bSigned = true;
      nWidth = 2;
      break;
    case INFO_DATATYPE_UINT16:
      nWidth = 2;
      break;
    case INFO_DATATYPE_INT32:
      bSigned = true;
      nWidth = 4;
      break;
    case INFO_DATATYPE_UINT32:
      nWidth = 4;
      break;
    case INFO_DATATYPE_INT64:
    case INFO_DATATYPE_PTRDIFF:
      bSigned = true;
      nWidth = 8;
      break;
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_SIZET:
    case INFO_DATATYPE_PTR:
      nWidth = 8;
      break;
    default:
      return false;
  }
  if (answer.value.empty()) return false;
  // Little-endian host: a shorter answer holds the low bytes.
  const size_t nBytes = answer.value.size() < nWidth ? answer.value.size() : nWidth;
  uint64_t iRaw = 0;
  std::memcpy(&iRaw, answer.value.data(), nBytes);
  // Extends the sign to 64 bits. An INT16 of -2 arrives as FE FF, giving 0xFFFE; bit 15 is set, so
  // the upper 48 bits are filled and the result is -2. Eight-byte values need no filling, and a
  // shift by 64 would be undefined.
  if (bSigned && nBytes < 8 && (iRaw >> (nBytes * 8 - 1)) != 0) iRaw |= ~uint64_t{0} << (nBytes * 8);
  iValue = static_cast<int64_t>(iRaw);
  return true;
}

std::string FormatAnswer(const CInfoAnswer &answer) {
  char text[96];
  if (answer.nRet != GC_ERR_SUCCESS) {
    if (answer.nRet == CGenTLLibrary::kNotExported) return "(not exported)";
    std::snprintf(text, sizeof(text), "(%s %d)", ErrorName(answer.nRet), answer.nRet);
    return text;
  }
  if (answer.iType == INFO_DATATYPE_STRING) return "\"" + AnswerText(answer) + "\"";
  int64_t iValue = 0;
  if (!AnswerNumber(answer, iValue)) {
    std::snprintf(text, sizeof(text), "(%zu bytes of type %d)", answer.value.size(), answer.iType);
    return text;
  }
  switch (answer.iType) {
    case INFO_DATATYPE_BOOL8:
      return iValue != 0 ? "true" : "false";
    case INFO_DATATYPE_PTR:
      // AnswerNumber returns pointers and unsigned values through int64_t; the cast back restores
      // the upper half of their range for printing.
      std::snprintf(text, sizeof(text), "0x%" PRIx64, static_cast<uint64_t>(iValue));
      break;
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_SIZET:
      std::snprintf(text, sizeof(text), "%" PRIu64, static_cast<uint64_t>(iValue));
      break;
    default:
      std::snprintf(text, sizeof(text), "%" PRId64, iValue);
      break;
  }
  return text;
}
