#include "AsyncLogger/AsyncLogger.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "AsyncLogger/LoggerTestSeams.h"
#include "AsyncLogger/ZtAsyncLog.h"
#include "Ini/IniProfile.h"
#include "System/SystemInfo.h"
#include "VurRuntime.h"

namespace {

constexpr const char *kSourceName = "../../src/AsyncLogger";
#define API_SPRINTF_S(d, m, ...) VUR_SprintfS(kSourceName, __LINE__, __func__, (d), (m), __VA_ARGS__)

constexpr int kLineSize = 1024;
constexpr int kHeaderSize = 512;
// 1021 characters plus CR and LF make 1023, one less than kLineSize.
constexpr int kMaxTextBeforeCrLf = 1021;
constexpr int kLibraryNameSize = 128;
constexpr int kProcessNameSize = 260;
constexpr int kConfigPathSize = 256;

// Process-wide settings. The mutex and every setting live for the whole
// process (never destroyed at exit: a consumer's thread may still log).
pthread_mutex_t g_apiMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Owned by this pointer and used under g_apiMutex; it is moved into a unique_ptr when the logger
// has to go.
CAsyncLogger *g_pLogger = nullptr;
// Nonzero only while a started logger is in place. Changed under g_apiMutex, but atomic so that
// ZT_LOG_WriteLog can test it without the mutex.
std::atomic<int> g_bCreated{0};
// Successful ZT_LOG_CreateLogger calls not yet matched by ZT_LOG_DestroyLogger.
int g_nRefCount = 0;
// Also the logger's mirror: every level the logger takes lands here, so a
// line above it is refused without the mutex.
std::atomic<int> g_nLevel{4};
// In MiB; the setter and the configuration file accept 10 to 200.
int g_nFileSize = 20;
int g_nFileNum = 10;
uint32_t g_nOutputType = 2;
int g_nRingEntries = 1024;
uint32_t g_nSpareCount = 1024;
ZT_LOG_LEVEL_CALLBACK g_pfnCallback = nullptr;
char g_chCallbackName[kLogCallbackNameSize] = {0};
uint64_t g_nCallbackUser = 0;
char g_chConfigPath[kConfigPathSize] = {0};
char g_chLogDir[kLogDirSize] = {0};
char g_chBaseName[kLogBaseNameSize] = {0};
char g_chLibraryName[kLibraryNameSize] = {0};
char g_chProcessName[kProcessNameSize] = {0};
long g_nProcessId = 0;

// Repeats the initial values of the globals above, so a changed default has to be changed in both
// places. Runs under g_apiMutex when the last reference goes; whoever creates a logger afterwards
// has to make the settings again.
void ResetSettings() {
  g_bCreated.store(0, std::memory_order_release);
  g_nLevel.store(4, std::memory_order_relaxed);
  g_nFileSize = 20;
  g_nFileNum = 10;
  g_nOutputType = 2;
  g_nRingEntries = 1024;
  g_nSpareCount = 1024;
  g_pfnCallback = nullptr;
  memset(g_chCallbackName, 0, sizeof(g_chCallbackName));
  g_nCallbackUser = 0;
  memset(g_chConfigPath, 0, sizeof(g_chConfigPath));
  memset(g_chLogDir, 0, sizeof(g_chLogDir));
  memset(g_chBaseName, 0, sizeof(g_chBaseName));
  memset(g_chLibraryName, 0, sizeof(g_chLibraryName));
  memset(g_chProcessName, 0, sizeof(g_chProcessName));
  g_nProcessId = 0;
}

// Copies a text that must fit its buffer with its terminating zero.
bool CopyFitting(char *pDest, size_t nDestSize, const char *pSrc) {
  const size_t nLength = strlen(pSrc);
  // An equal length is refused too, since the terminating zero needs a byte: the 128-byte library
  // name takes at most 127 characters. A refused text leaves the destination as it was.
  if (nLength >= nDestSize) return false;
  memcpy(pDest, pSrc, nLength + 1);
  return true;
}

const char *LevelName(int nLevel) {
  static const char *const kNames[] = {"Fatal", "Error", "Warning", "Info", "Debug", "Trace"};
  // Levels count from 1, so 1 gives "Fatal" and 4 gives "Info". Values outside 1 to 6 are shown as
  // "Trace".
  return nLevel >= 1 && nLevel <= 6 ? kNames[nLevel - 1] : "Trace";
}

const char *BareFunction(const char *pFunction) {
  if (pFunction == nullptr) return "";
  const char *pBare = pFunction;
  // Steps past each "::" and keeps the last position, so "A::B::Run" gives "Run"; a name without
  // "::" comes back whole.
  for (const char *p = strstr(pFunction, "::"); p != nullptr; p = strstr(p + 2, "::")) pBare = p + 2;
  return pBare;
}

}  // namespace

// Builds header, message and line end in pLine, which must hold kLineSize bytes, and returns the
// length including CR and LF, or 0 when there is nothing to write. The CR replaces the terminating
// zero and no new one is added, so the caller must go by the returned length.
int ZtLogFormatLine(char *pLine, int nLevel, const char *pSourceFile, int nLine, const char *pFunction,
                    const char *pDevId, const char *pLibraryName, const char *pProcessName, long nProcessId,
                    const struct timespec *pNow, const char *pFormat, va_list args) {
  // localtime_r: lines are formatted on many threads at once. It takes the
  // C library's time-zone lock, so each thread keeps the last second's answer.
  thread_local time_t t_nCachedSecond = -1;
  thread_local struct tm t_tmCached;
  if (pNow->tv_sec != t_nCachedSecond) {
    memset(&t_tmCached, 0, sizeof(t_tmCached));
    if (localtime_r(&pNow->tv_sec, &t_tmCached) == nullptr) {
      memset(&t_tmCached, 0, sizeof(t_tmCached));
      // Offsets the 1900 and 1 added below, so a time that cannot be converted prints as 0-00-00
      // 00:00:00.
      t_tmCached.tm_year = -1900;
      t_tmCached.tm_mon = -1;
    }
    t_nCachedSecond = pNow->tv_sec;
  }
  const struct tm &tmNow = t_tmCached;
  const long nMilliseconds = pNow->tv_nsec / 1000000L;
  // The header is limited to kHeaderSize, half of the line buffer, which keeps a long file or
  // process name from using up the room for the message.
  const int nHeader = API_SPRINTF_S(
      pLine, kHeaderSize,
      "%-7s %d-%02d-%02d %02d:%02d:%02d:%03ld  DevID:%s  Source-Line:%s(%s-L%04d)  ProcessName:%s(%ld)     "
      "Description:[%s]",
      LevelName(nLevel), tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min,
      tmNow.tm_sec, nMilliseconds, pDevId != nullptr ? pDevId : "", pLibraryName, ZtLogPathFileName(pSourceFile), nLine,
      pProcessName, nProcessId, BareFunction(pFunction));
  if (nHeader < 0) {
    pLine[0] = '\0';
    return 0;
  }
  if (pFormat != nullptr) {
    if (vsnprintf(pLine + nHeader, static_cast<size_t>(kLineSize - nHeader), pFormat, args) < 0) pLine[nHeader] = '\0';
  }
  // Measured from the buffer because vsnprintf returns the length the message would have had,
  // which for a cut message is more than was stored.
  int nLength = static_cast<int>(strnlen(pLine, kLineSize - 1));
  if (nLength == 0) return 0;
  if (nLength <= kMaxTextBeforeCrLf) {
    pLine[nLength] = '\r';
    pLine[nLength + 1] = '\n';
    nLength += 2;
  } else {
    // A text of 1022 or 1023 characters loses its tail to the line end, so a cut line still ends
    // in CR and LF and has length 1023.
    pLine[kMaxTextBeforeCrLf] = '\r';
    pLine[kMaxTextBeforeCrLf + 1] = '\n';
    nLength = kMaxTextBeforeCrLf + 2;
  }
  return nLength;
}

extern "C" {

int ZT_LOG_RegisterLogLevelCallBack(ZT_LOG_LEVEL_CALLBACK pfnCallback, const char *pName, uint64_t nUserValue) {
  // Marks this thread as inside the logger, so a line raised by something called from here is
  // dropped by ZT_LOG_WriteLog instead of re-entering it.
  CLogReentryScope scope;
  if (pfnCallback == nullptr || pName == nullptr) return ZT_LOG_ERR_ARGUMENT;
  CVurLockGuard lock(&g_apiMutex);
  // The name is copied first: if it is too long, the earlier callback, name and user value all
  // stay in force. ZT_LOG_CreateLogger is what hands them to the logger.
  if (!CopyFitting(g_chCallbackName, sizeof(g_chCallbackName), pName)) return ZT_LOG_ERR_ARGUMENT;
  g_pfnCallback = pfnCallback;
  g_nCallbackUser = nUserValue;
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogConfigFilePath(const char *pPath) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (pPath == nullptr || access(pPath, F_OK) != 0) return ZT_LOG_ERR_ARGUMENT;
  // A path that cannot be kept is refused before any setting changes.
  const size_t nLength = strlen(pPath);
  if (nLength == 0 || nLength >= sizeof(g_chConfigPath)) return ZT_LOG_ERR_ARGUMENT;
  CIniFile ini;
  // A file that cannot be read changes no setting.
  ini.Load(pPath);
  long nValue = 0;
  // With a running logger the level stays the logger's (every line copies it back).
  if (ZtLogReadRanged(ini, "Level", "LogLevel", 0, 7, &nValue) && g_pLogger == nullptr) {
    g_nLevel.store(static_cast<int>(nValue), std::memory_order_relaxed);
  }
  if (ZtLogReadRanged(ini, "File", "FileSize", 10, 200, &nValue)) g_nFileSize = static_cast<int>(nValue);
  if (ZtLogReadRanged(ini, "File", "FileNum", 2, 100, &nValue)) g_nFileNum = static_cast<int>(nValue);
  memcpy(g_chConfigPath, pPath, nLength + 1);
  if (g_pLogger != nullptr) {
    g_pLogger->SetFileSize(g_nFileSize);
    g_pLogger->SetFileNum(g_nFileNum);
  }
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogLocalConfig(const char *pLogDir, const char *pFileBaseName) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0) return ZT_LOG_ERR_CREATED;
  if (pLogDir == nullptr || pFileBaseName == nullptr || pLogDir[0] == '\0' || pFileBaseName[0] == '\0' ||
      strlen(pLogDir) >= sizeof(g_chLogDir) || strlen(pFileBaseName) >= sizeof(g_chBaseName)) {
    return ZT_LOG_ERR_ARGUMENT;
  }
  // Both lengths were checked above, so neither copy can fail and the two names change together or
  // not at all.
  CopyFitting(g_chLogDir, sizeof(g_chLogDir), pLogDir);
  CopyFitting(g_chBaseName, sizeof(g_chBaseName), pFileBaseName);
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogOutputType(uint32_t nOutputType) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0) return ZT_LOG_ERR_CREATED;
  g_nOutputType = nOutputType;
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogFileSize(int nMiB) {
  CLogReentryScope scope;
  if (nMiB < 10 || nMiB > 200) return ZT_LOG_ERR_ARGUMENT;
  CVurLockGuard lock(&g_apiMutex);
  g_nFileSize = nMiB;
  // The value is kept for a logger still to be created, and a running one takes it now and
  // supplies the answer.
  return g_pLogger != nullptr ? g_pLogger->SetFileSize(nMiB) : ZT_LOG_OK;
}

int ZT_LOG_SetLogFileNum(int nCount) {
  CLogReentryScope scope;
  if (nCount < 2 || nCount > 100) return ZT_LOG_ERR_ARGUMENT;
  CVurLockGuard lock(&g_apiMutex);
  g_nFileNum = nCount;
  return g_pLogger != nullptr ? g_pLogger->SetFileNum(nCount) : ZT_LOG_OK;
}

int ZT_LOG_SetLogLevel(int nLevel) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  // Without a logger this store is all that happens, and ZT_LOG_CreateLogger passes the level on.
  g_nLevel.store(nLevel, std::memory_order_relaxed);
  if (g_pLogger != nullptr) g_pLogger->SetLevel(nLevel);
  return ZT_LOG_OK;
}

int ZT_LOG_GetLogLevel(int *pnLevel) {
  CLogReentryScope scope;
  if (pnLevel == nullptr) return ZT_LOG_ERR_ARGUMENT;
  CVurLockGuard lock(&g_apiMutex);
  if (g_pLogger != nullptr) *pnLevel = g_pLogger->GetLevel();
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogLibraryName(const char *pName) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0) return ZT_LOG_ERR_CREATED;
  if (pName == nullptr || !CopyFitting(g_chLibraryName, sizeof(g_chLibraryName), pName)) return ZT_LOG_ERR_ARGUMENT;
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogBufferNum(int nCount) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0) return ZT_LOG_ERR_CREATED;
  if (nCount < 10 || nCount > 1024) return ZT_LOG_ERR_ARGUMENT;
  g_nRingEntries = nCount;
  return ZT_LOG_OK;
}

int ZT_LOG_SetLogMessageSize(uint32_t nCount) {
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0) return ZT_LOG_ERR_CREATED;
  g_nSpareCount = nCount;
  return ZT_LOG_OK;
}

int ZT_LOG_CreateLogger(void) {
  CLogReentryScope scope;
  // A logger that fails to start is freed after the mutex is left.
  std::unique_ptr<CAsyncLogger> pFailed;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0) {
    ++g_nRefCount;
    return ZT_LOG_OK;
  }
  if (g_pLogger == nullptr) {
    g_pLogger = new (std::nothrow) CAsyncLogger;
    if (g_pLogger == nullptr) return ZT_LOG_ERR_RESOURCE;
  }
  CAsyncLogger *pLogger = g_pLogger;
  pLogger->SetLevelMirror(&g_nLevel);
  pLogger->SetLevel(g_nLevel.load(std::memory_order_relaxed));
  int nRet = pLogger->SetFileNum(g_nFileNum);
  if (nRet == 0) nRet = pLogger->SetFileSize(g_nFileSize);
  if (nRet == 0) {
    pLogger->SetRingEntries(static_cast<uint32_t>(g_nRingEntries));
    pLogger->SetEntrySize(kLineSize);
    if (g_pfnCallback != nullptr && g_chCallbackName[0] != '\0') {
      nRet = pLogger->RegisterLogLevelCallBack(g_pfnCallback, g_chCallbackName, g_nCallbackUser);
    }
  }
  if (nRet == 0) {
    if (g_chConfigPath[0] != '\0') pLogger->SetConfigPath(g_chConfigPath);
    pLogger->SetOutputType(g_nOutputType);
    pLogger->SetLibraryName(g_chLibraryName);
    nRet = pLogger->Start(g_chLogDir, g_chBaseName);
  }
  if (nRet != 0) {
    pLogger->SetLevelMirror(nullptr);
    pFailed.reset(pLogger);
    g_pLogger = nullptr;
    return nRet;
  }
  pid_t nPid = 0;
  GetCurrentProcessInfo(g_chProcessName, sizeof(g_chProcessName), &nPid);
  g_nProcessId = static_cast<long>(nPid);
  ++g_nRefCount;
  g_bCreated.store(1, std::memory_order_release);
  return ZT_LOG_OK;
}

int ZT_LOG_DestroyLogger(void) {
  CLogReentryScope scope;
  std::unique_ptr<CAsyncLogger> pDetached;
  {
    CVurLockGuard lock(&g_apiMutex);
    // After two creations the first call goes from 2 to 1 and the logger keeps running; the second
    // reaches 0 and detaches it. A call with the count already at 0 still resets the settings.
    if (g_nRefCount > 0) --g_nRefCount;
    if (g_nRefCount == 0) {
      // Without this the logger, still running until it is deleted below, could overwrite the
      // default level that ResetSettings restores.
      if (g_pLogger != nullptr) g_pLogger->SetLevelMirror(nullptr);
      pDetached.reset(g_pLogger);
      g_pLogger = nullptr;
      ResetSettings();
    }
  }
  // Stopped outside the mutex: the writer thread may be in the level
  // callback, which takes it.
  pDetached.reset();
  return ZT_LOG_OK;
}

void ZT_LOG_WriteLog(int nLevel, const char *pSourceFile, int nLine, const char *pFunction, const char *pDevId,
                     const char *pFormat, ...) {
  // Refuses most unwanted lines without the mutex. A higher number means more detail: at the
  // default level 4 an Info line (4) goes on and a Debug line (5) returns here.
  if (g_bCreated.load(std::memory_order_acquire) == 0 || nLevel > g_nLevel.load(std::memory_order_relaxed)) return;
  // A line raised while this thread is inside the logger is dropped.
  if (CLogReentryScope::IsInside() || pSourceFile == nullptr) return;
  CLogReentryScope scope;
  char chLibrary[kLibraryNameSize];
  char chProcess[kProcessNameSize];
  long nProcessId = 0;
  {
    CVurLockGuard lock(&g_apiMutex);
    // Tested again because the last ZT_LOG_DestroyLogger may have run since the check without the
    // mutex.
    if (g_bCreated.load(std::memory_order_relaxed) == 0 || g_pLogger == nullptr) return;
    // The logger's own level decides; copying it back keeps the early check in step for the next
    // line.
    const int nCurrent = g_pLogger->GetLevel();
    g_nLevel.store(nCurrent, std::memory_order_relaxed);
    if (nLevel > nCurrent) return;
    // Local copies let the formatting run outside the mutex, so threads do not wait for each
    // other's lines and a reset cannot change the names halfway.
    memcpy(chLibrary, g_chLibraryName, sizeof(chLibrary));
    memcpy(chProcess, g_chProcessName, sizeof(chProcess));
    nProcessId = g_nProcessId;
  }
  // One clock read for seconds and milliseconds.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char chLine[kLineSize];
  va_list args;
  va_start(args, pFormat);
  const int nLength = ZtLogFormatLine(chLine, nLevel, pSourceFile, nLine, pFunction, pDevId, chLibrary, chProcess,
                                      nProcessId, &now, pFormat, args);
  va_end(args);
  if (nLength == 0) return;
  // The mutex was free during formatting, so the logger may be gone by now; the line is then
  // dropped.
  CVurLockGuard lock(&g_apiMutex);
  if (g_pLogger != nullptr) g_pLogger->AddtoList(chLine, static_cast<uint32_t>(nLength));
}

// Queues the text as it stands: no level check, no header and no line end added. It is dropped
// when no logger is running or this thread is already inside one.
void ZT_LOG_WriteRawString(const char *pText) {
  if (pText == nullptr || CLogReentryScope::IsInside()) return;
  CLogReentryScope scope;
  CVurLockGuard lock(&g_apiMutex);
  if (g_bCreated.load(std::memory_order_relaxed) != 0 && g_pLogger != nullptr) {
    g_pLogger->AddtoList(pText, static_cast<uint32_t>(strlen(pText)));
  }
}

void ZT_LOG_RuntimeSink(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pText) {
  // The text is passed as an argument to "%s", so percent signs in it are printed and not read as
  // conversions.
  ZT_LOG_WriteLog(nLevel, pFile, nLine, pFunction, "", "%s", pText != nullptr ? pText : "");
}

}  // extern "C"

// Takes bytes, so a test can set a limit below the 10 MiB that ZT_LOG_SetLogFileSize requires.
int ZT_LOG_TestSetFileSizeBytes(uint64_t nBytes) {
  CVurLockGuard lock(&g_apiMutex);
  if (g_pLogger == nullptr) return ZT_LOG_ERR_ARGUMENT;
  g_pLogger->SetMaxFileSizeBytesForTest(nBytes);
  return ZT_LOG_OK;
}

int ZT_LOG_TestGetFileSettings(int *pnFileNum, uint64_t *pnMaxFileSize) {
  CVurLockGuard lock(&g_apiMutex);
  if (g_pLogger == nullptr || pnFileNum == nullptr || pnMaxFileSize == nullptr) return ZT_LOG_ERR_ARGUMENT;
  *pnFileNum = g_pLogger->GetFileNum();
  *pnMaxFileSize = g_pLogger->GetMaxFileSize();
  return ZT_LOG_OK;
}

int ZT_LOG_TestIsServerMode(void) {
  CVurLockGuard lock(&g_apiMutex);
  // Also 0 when there is no logger.
  return g_pLogger != nullptr && g_pLogger->IsServerMode() ? 1 : 0;
}

// Points at the live setting and not at a copy: the text becomes empty once the last
// ZT_LOG_DestroyLogger has reset the settings.
const char *ZT_LOG_TestGetLogDir(void) { return g_chLogDir; }
