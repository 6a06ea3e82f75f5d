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

// Tools without callers: two that do nothing, the text after the last
// backslash (null for a null text or one without backslash), and the
// Internet checksum (ones' complement of the ones'-complement sum of
// big-endian 16-bit words, an odd last byte as high byte).
void InnerToolNoOp();
void InnerToolNoOpEx();
const char *AfterLastBackslash(const char *pText);
uint16_t InternetChecksum(const void *pData, size_t nLength);
