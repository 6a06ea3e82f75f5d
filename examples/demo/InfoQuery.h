// Reading GenTL info answers: ask for the size, then fetch the value, and
// turn it into text whatever its INFO_DATATYPE.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZtGenTL.h"

struct CInfoAnswer {
  GC_ERROR nRet = GC_ERR_SUCCESS;
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  std::vector<unsigned char> value;  // the bytes the producer wrote
};

// One GetInfo call with the command and handle bound: (type out, buffer, size in/out).
using InfoCall = std::function<GC_ERROR(INFO_DATATYPE *, void *, size_t *)>;

CInfoAnswer QueryInfo(const InfoCall &call);

// The text of a string answer, up to its terminating zero.
std::string AnswerText(const CInfoAnswer &answer);
// The value of a number or boolean answer; false for other answers.
bool AnswerNumber(const CInfoAnswer &answer, int64_t &iValue);
// "\"text\"", a number, true/false, or "(GC_ERR_NOT_IMPLEMENTED -1003)".
std::string FormatAnswer(const CInfoAnswer &answer);
