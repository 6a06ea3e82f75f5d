// The one logger object of a process: callers hand it finished lines, a
// writer thread takes them out of the message ring and writes them to
// rotating log files or, when the local log server runs, sends each line to
// it as one datagram. The writer also re-reads the log configuration.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/BufList.h"
#include "AsyncLogger/UdpWorkModule.h"
#include "VurRuntime.h"
#include "VurUniqueFd.h"

constexpr int kLogMaxFiles = 100;
constexpr int kLogFileNameSize = 256;
constexpr int kLogBaseNameSize = 128;
constexpr int kLogDirSize = 256;
constexpr int kLogCallbackNameSize = 64;
constexpr int kLogServerNameSize = 64;
constexpr const char *kLogDefaultServerName = "ZtLogServer";
constexpr uint32_t kLogServerPort = 12345;
constexpr uint16_t kLogClientPort = 54321;
constexpr uint32_t kLogOutputServerOrFiles = 2;
// Writer passes between two looks at the configuration file's time.
constexpr int kLogConfigCheckPasses = 300;

class CAsyncLogger {
 public:
  CAsyncLogger();
  ~CAsyncLogger();
  CAsyncLogger(const CAsyncLogger &) = delete;
  CAsyncLogger &operator=(const CAsyncLogger &) = delete;

  void ResetMember();
  int SetFileSize(int nMiB);
  int SetFileNum(int nCount);
  void SetLevel(int nLevel);
  int GetLevel() const { return m_nLevel.load(std::memory_order_relaxed); }
  int SetRingEntries(uint32_t nEntries);
  int SetEntrySize(uint32_t nSize);
  int SetOutputType(uint32_t nType);
  int RegisterLogLevelCallBack(ZT_LOG_LEVEL_CALLBACK pfnCallback, const char *pName, uint64_t nUserValue);
  int SetConfigPath(const char *pPath);
  // pLogDir is a kLogDirSize-byte buffer that CommonParameters.ini may rewrite.
  int Start(char *pLogDir, const char *pBaseName);
  // Drains the ring, then closes the file or the link. Not from the writer thread.
  void Stop();
  // Queues one line: 0; -2 not running; -6 ring full; -5 longer than an entry.
  int AddtoList(const char *pLine, uint32_t nLength);
  int CreateLogFileName(const char *pBaseName);
  int CreateLogFile(const char *pFileName, int nAppend);
  int BackUpLogFile();
  void UpdateFilePathFromConfig(char *pLogDir, uint32_t nDirSize, char *pServerName, uint32_t nNameSize);
  int ReloadConfig();
  void DebugInfo(const char *pSource, int nLine, const char *pFormat, ...) __attribute__((format(printf, 4, 5)));

  // A level mirror receives every level the logger takes (also from a
  // configuration reload), so that callers can filter without the logger.
  void SetLevelMirror(std::atomic<int> *pMirror) { m_pLevelMirror.store(pMirror, std::memory_order_release); }

  bool IsServerMode() const { return m_bServerMode != 0; }
  bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire) != 0; }
  int GetFileNum();
  uint64_t GetMaxFileSize() const { return m_nMaxFileSize.load(std::memory_order_relaxed); }
  const std::string &GetLogDir() const { return m_strLogDir; }
  const std::string &GetServerName() const { return m_strServerName; }
  std::string GetFileName(int nIndex);

  // Internal test seams.
  void SetMaxFileSizeBytesForTest(uint64_t nBytes) { m_nMaxFileSize.store(nBytes, std::memory_order_relaxed); }
  using RenameFn = int (*)(const char *pFrom, const char *pTo);
  static void SetRenameForTest(RenameFn pfnRename);
  // Folder taken in place of the library's own for CommonParameters.ini (empty: the library's).
  static void SetModuleDirForTest(const char *pDir);

 private:
  int StartWriter(char *pLogDir, const char *pBaseName);
  static void *WriterEntry(void *pArg);
  void RunFileWriter();
  void RunServerWriter();
  void CheckConfig(int &nPass, int64_t &nConfigTime);
  bool WriteEntry(const BufNode &node);
  void RotateFile();
  void DropQueued();
  std::string ConfigPath();

  CVurUniqueFd m_logFile;
  uint64_t m_nFilePos = 0;
  // After a failed rotation: the size at which it is tried again.
  uint64_t m_nRetryPos = 0;
  std::unique_ptr<CUdpWorkModule> m_pUdp;
  int m_bServerMode = 0;
  std::unique_ptr<CMessageRing> m_pRing;
  std::atomic<int> m_bRunning{0};
  VUR_THREAD *m_pThread = nullptr;
  char m_chBaseName[kLogBaseNameSize];
  char m_chFileNames[kLogMaxFiles][kLogFileNameSize];
  int m_nFileNum = 2;
  std::atomic<uint64_t> m_nMaxFileSize{0x1400000};
  EventObject *m_pEvent = nullptr;
  std::string m_strLogDir;
  uint32_t m_nRingEntries = 1024;
  uint32_t m_nEntrySize = 1024;
  uint32_t m_nOutputType = kLogOutputServerOrFiles;
  // Guards the file names, the file count, the configuration path, file
  // creation and rotation. Never held while a line is written or the level
  // callback runs.
  pthread_mutex_t m_mutex;
  std::string m_strConfigPath;
  // The configuration file's time when the writer started.
  int64_t m_nStartConfigTime = 0;
  std::string m_strServerName;
  std::atomic<int> m_nLevel{4};
  char m_chCallbackName[kLogCallbackNameSize];
  ZT_LOG_LEVEL_CALLBACK m_pfnCallback = nullptr;
  uint64_t m_nCallbackUser = 0;
  std::atomic<std::atomic<int> *> m_pLevelMirror{nullptr};
};

// Helpers of the logger and its C interface.
// Modification time in seconds (lstat); 0 for a null or empty path or a failed call.
int64_t ZtLogGetModifyTime(const char *pPath);
// The part after the last "/" (the whole text without one).
const char *ZtLogPathFileName(const char *pPath);
// mkdir of every missing prefix before a "/" or "\\", mode 0775, then of the
// whole path: 0; -5 null; -6 when a folder cannot be made.
int ZtLogMakeDirPath(const char *pPath);
// The recursive form, stopping at "." and "/": 0 or -6.
int ZtLogMkdirP(const char *pPath);
// A decimal number (blanks around it allowed) into *pnValue: true when the
// whole text is one.
bool ZtLogParseDecimal(const char *pText, long *pnValue);
// A name that may be given to pidof: 1 to 63 letters, digits, ".", "_" or
// "-", not beginning with "-".
bool ZtLogIsPlainProcessName(const char *pName);
// The first process id that pidof reports for the name, 0 when none runs,
// -1 when the name is refused or pidof cannot run.
long ZtLogFindProcess(const char *pName);
// Formats one line into a 1024-byte buffer; answers its length (0 when the
// header does not fit). pNow is the wall-clock time of the line.
int ZtLogFormatLine(char *pLine, int nLevel, const char *pSourceFile, int nLine, const char *pFunction,
                    const char *pDevId, const char *pLibraryName, const char *pProcessName, long nProcessId,
                    const struct timespec *pNow, const char *pFormat, va_list args)
    __attribute__((format(printf, 11, 0)));

// Marks the running thread as inside the logger: lines it raises (for
// example through a bounded-call report) are dropped, never logged again.
class CLogReentryScope {
 public:
  CLogReentryScope();
  ~CLogReentryScope();
  CLogReentryScope(const CLogReentryScope &) = delete;
  CLogReentryScope &operator=(const CLogReentryScope &) = delete;
  static bool IsInside();

 private:
  bool m_bWasInside;
};
