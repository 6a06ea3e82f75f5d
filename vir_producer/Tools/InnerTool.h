// Small tools of the virtual producer: trace calls and the safe-call set-up;
// with the shared clocks, byte swaps, CRC and Bayer mosaic.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Bytes/ByteSwap.h"
#include "Bytes/Crc32.h"
#include "Pixels/Bayer.h"
#include "System/SystemInfo.h"
#include "VurRuntime.h"

// Trace calls go to the runtime's log sink at Trace level. This library
// installs no sink, so their texts are discarded unformatted.
#define TraceLog(...) VUR_LOG(6, __VA_ARGS__)
#define TraceLogAt(pFile, nLine, ...) VUR_Log(6, (pFile), (nLine), __func__, __VA_ARGS__)

// Marks the safe-call set-up as done; this library registers no reporter.
void InitSecureCallReport();
bool IsSecureCallReportInit();
