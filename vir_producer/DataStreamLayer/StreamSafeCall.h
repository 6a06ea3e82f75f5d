// Bounded calls of the data stream, reported through the safe-call hook under
// the stream's source name.
#pragma once

#include "VurRuntime.h"

#define ZT_DS_SOURCE "../../src/DataStreamLayer/DataStreamLayer"
#define DS_STRCPY_S(d, m, s) VUR_StrcpyS(ZT_DS_SOURCE, __LINE__, __func__, (d), (m), (s))
#define DS_SPRINTF_S(d, m, ...) VUR_SprintfS(ZT_DS_SOURCE, __LINE__, __func__, (d), (m), __VA_ARGS__)
