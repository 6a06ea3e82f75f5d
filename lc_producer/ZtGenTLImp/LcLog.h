// One log call for the producer's own lines, with an empty device tag.
#pragma once

#include "AsyncLogger/AsyncLogger.h"

#define LC_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, "", __VA_ARGS__)
