// The logger calls of the light-controller library: settings kept until the
// logger is created, a reference count, a level filter and the line format.
// Internal to the library (hidden visibility), never exported.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Log levels.
enum {
  ZT_LOG_LEVEL_FATAL = 1,
  ZT_LOG_LEVEL_ERROR = 2,
  ZT_LOG_LEVEL_WARNING = 3,
  ZT_LOG_LEVEL_INFO = 4,
  ZT_LOG_LEVEL_DEBUG = 5,
  ZT_LOG_LEVEL_TRACE = 6,
};

// Result codes.
#define ZT_LOG_OK 0
#define ZT_LOG_ERR_CREATED (-3)
#define ZT_LOG_ERR_ARGUMENT (-5)
#define ZT_LOG_ERR_RESOURCE (-6)

// Called by the writer thread when the log configuration sets a new level
// under the callback's name.
typedef int (*ZT_LOG_LEVEL_CALLBACK)(int nLevel, const char *pName, uint64_t nUserValue);

int ZT_LOG_RegisterLogLevelCallBack(ZT_LOG_LEVEL_CALLBACK pfnCallback, const char *pName, uint64_t nUserValue);
int ZT_LOG_SetLogConfigFilePath(const char *pPath);
int ZT_LOG_SetLogLocalConfig(const char *pLogDir, const char *pFileBaseName);
int ZT_LOG_SetLogOutputType(uint32_t nOutputType);
int ZT_LOG_SetLogFileSize(int nMiB);
int ZT_LOG_SetLogFileNum(int nCount);
int ZT_LOG_SetLogLevel(int nLevel);
int ZT_LOG_GetLogLevel(int *pnLevel);
int ZT_LOG_SetLogLibraryName(const char *pName);
int ZT_LOG_SetLogBufferNum(int nCount);
int ZT_LOG_SetLogMessageSize(uint32_t nCount);
int ZT_LOG_CreateLogger(void);
int ZT_LOG_DestroyLogger(void);
void ZT_LOG_WriteLog(int nLevel, const char *pSourceFile, int nLine, const char *pFunction, const char *pDevId,
                     const char *pFormat, ...) __attribute__((format(printf, 6, 7)));
void ZT_LOG_WriteRawString(const char *pText);

// Sink for the runtime layer's VUR_SetLogSink: one text as a line with an
// empty device tag.
void ZT_LOG_RuntimeSink(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pText);

#ifdef __cplusplus
}
#endif
