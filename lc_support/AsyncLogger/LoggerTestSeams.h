// Internal seams for the logger's tests and benchmarks; not for production callers.
#pragma once

#include <stdint.h>

// Gives the running logger a maximum file size in bytes below the smallest
// that ZT_LOG_SetLogFileSize accepts.
int ZT_LOG_TestSetFileSizeBytes(uint64_t nBytes);
// The running logger's file count and maximum file size in bytes.
int ZT_LOG_TestGetFileSettings(int *pnFileNum, uint64_t *pnMaxFileSize);
// 1 when the running logger sends to the log server.
int ZT_LOG_TestIsServerMode(void);
// The log directory setting (as the logger's start may have rewritten it).
const char *ZT_LOG_TestGetLogDir(void);
