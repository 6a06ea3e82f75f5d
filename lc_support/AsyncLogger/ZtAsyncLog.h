// The one logger object of a process: callers hand it finished lines, a
// writer thread takes them out of the message ring and writes them to
// rotating log files or, when the local log server runs, sends each line to
// it as one datagram. The writer also re-reads the log configuration.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/BufList.h"
#include "AsyncLogger/LogServerPort.h"
#include "AsyncLogger/UdpWorkModule.h"
#include "Ini/IniProfile.h"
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
  // Library name shown in the lines the logger writes of its own.
  void SetLibraryName(const char *pName);
  void DebugInfo(const char *pSource, int nLine, const char *pFormat, ...) __attribute__((format(printf, 4, 5)));

  // A level mirror receives every level the logger takes (also from a
  // configuration reload), so that callers can filter without the logger.
  void SetLevelMirror(std::atomic<int> *pMirror) { m_pLevelMirror.store(pMirror, std::memory_order_release); }

  bool IsServerMode() const { return m_bServerMode != 0; }
  // Who held the log server's port when the start looked (after a log server was found).
  ELogServerPort GetServerPort() const { return m_eServerPort; }
  bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire) != 0; }
  int GetFileNum();
  uint64_t GetMaxFileSize() const { return m_nMaxFileSize.load(std::memory_order_relaxed); }
  const std::string &GetLogDir() const { return m_strLogDir; }
  const std::string &GetServerName() const { return m_strServerName; }
  std::string GetFileName(int nIndex);
  // Lines lost and not yet reported in the output: refused because the ring
  // was full, and lost because writing or sending them failed.
  uint64_t GetRingFullDrops() const { return m_nRingFullDrops.load(std::memory_order_relaxed); }
  uint64_t GetWriteDrops() const { return m_nWriteDrops.load(std::memory_order_relaxed); }

  // Internal test seams.
  // Lines queued and not yet written or sent.
  int GetQueuedForTest() const { return m_pRing != nullptr ? m_pRing->GetCount() : 0; }
  void SetMaxFileSizeBytesForTest(uint64_t nBytes) { m_nMaxFileSize.store(nBytes, std::memory_order_relaxed); }
  // Names relative to the log folder's descriptor.
  using RenameFn = int (*)(int nFromDir, const char *pFrom, int nToDir, const char *pTo);
  static void SetRenameForTest(RenameFn pfnRename);
  // Takes the place of write for the log file (null: write).
  using WriteFn = ssize_t (*)(int nFd, const void *pData, size_t nLength);
  static void SetWriteForTest(WriteFn pfnWrite);
  // Takes the place of the log link's batch send (null: the link's own).
  using SendFn = uint32_t (*)(CUdpWorkModule *pUdp, UdpPacket *pPackets, uint32_t nCount, uint32_t *pnSent);
  static void SetSendForTest(SendFn pfnSend);
  // Folder taken in place of the library's own for CommonParameters.ini (empty: the library's).
  static void SetModuleDirForTest(const char *pDir);

 private:
  int StartWriter(char *pLogDir, const char *pBaseName);
  static void *WriterEntry(void *pArg);
  void RunFileWriter();
  void RunServerWriter();
  void CheckConfig(int &nPass, int64_t &nConfigTime);
  // Writes what the ring holds (up to the next rotation) with one write,
  // after the report of lost lines when there is one: false when the write
  // failed (the lines not written whole are then counted as lost).
  bool WriteBatch(int nQueued);
  // Sends what the ring holds, one datagram a line, in one sendmmsg: false
  // when a datagram did not leave (the lines not sent are then counted as lost).
  bool SendBatch(int nQueued);
  // Formats the report of lost lines when there is one: its length or 0.
  uint32_t FormatDropReport(uint64_t *pnRingFull, uint64_t *pnWrite, const char *pFunction, int nLine);
  // Marks the report as written: what it counted is no longer pending.
  void DropReportDone(uint64_t nRingFull, uint64_t nWrite);
  // Formats a line of the logger's own in the standard format: its length.
  int FormatOwnLine(char *pLine, int nLevel, int nLine, const char *pFunction, const char *pFormat, ...)
      __attribute__((format(printf, 6, 7)));
  int OpenLogFolder(CVurUniqueFd *pDir);
  void RotateFile();
  void DropQueued();
  // Queues the line that says why a running log server is not used.
  void QueueServerRefusal();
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
  std::atomic<uint64_t> m_nRingFullDrops{0};
  std::atomic<uint64_t> m_nWriteDrops{0};
  std::string m_strLibraryName;
  // Who holds the log server's port, as found at the start.
  ELogServerPort m_eServerPort = ZT_LOG_PORT_NONE;
  uid_t m_nServerPortUid = 0;
  char m_chProcessName[260];
  long m_nProcessId = 0;
  // The writer's scratch: the report of lost lines and one pass's lines.
  char m_chDropReport[1024];
  std::unique_ptr<char[]> m_pBatch;
  uint64_t m_nBatchSize = 0;
};

// Helpers of the logger and its C interface.
// Modification time in seconds (lstat); 0 for a null or empty path or a failed call.
int64_t ZtLogGetModifyTime(const char *pPath);
// The part after the last "/" (the whole text without one).
const char *ZtLogPathFileName(const char *pPath);
// Opens the folder pPath, relative to the working folder or absolute, one
// component at a time without following a link, making missing components
// with mode 0775: 0; -5 null or empty; -6 when a component is a link, no
// folder, or cannot be made or opened.
int ZtLogOpenFolder(const char *pPath, CVurUniqueFd *pFd);
// Moves a descriptor of 0 to 2 above 2 (a consumer that closed its standard
// streams would otherwise have them written to): the descriptor, or -1.
int ZtLogAboveStdio(int nFd);
// The recursive form, stopping at "." and "/": 0 or -6.
int ZtLogMkdirP(const char *pPath);
// A decimal number (blanks around it allowed) into *pnValue: true when the
// whole text is one.
bool ZtLogParseDecimal(const char *pText, long *pnValue);
// A decimal value of the INI file from nMin to nMax, read whole (leading
// zeros or blanks do not cut it): true and *pnValue, else false.
bool ZtLogReadRanged(const CIniFile &ini, const char *pSection, const char *pKey, long nMin, long nMax, long *pnValue);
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
