#include "AsyncLogger/ZtAsyncLog.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "AsyncLogger/LogServerPort.h"
#include "Files/PathWalk.h"
#include "Ini/IniProfile.h"
#include "System/SystemInfo.h"

namespace {

// Source name under which bounded-call failures of this file are reported.
constexpr const char *kSourceName = "../../src/ZtAsyncLog";
// This has to be a macro: __LINE__ and __func__ must expand where the call stands, so that a
// report names the failing caller.
#define LOG_SPRINTF_S(d, m, ...) VUR_SprintfS(kSourceName, __LINE__, __func__, (d), (m), __VA_ARGS__)

constexpr int kFileWaitMs = 5;
constexpr int kReopenWaitMs = 100;
constexpr int kPidofTimeoutMs = 2000;
constexpr int kLogLevelWarning = 3;
// The writer's buffer of one pass: half a ring of 1024 lines of 1 KiB.
constexpr uint64_t kLogBatchBytes = 512 * 1024;

// Kept per thread, so marking the writer as inside the logger does not silence the lines of other
// threads.
thread_local bool t_bInsideLogger = false;

std::atomic<CAsyncLogger::RenameFn> g_pfnRename{&renameat};
std::atomic<CAsyncLogger::WriteFn> g_pfnWrite{&write};
// The log link's own batch send.
uint32_t SendOnLink(CUdpWorkModule *pUdp, UdpPacket *pPackets, uint32_t nCount, uint32_t *pnSent) {
  return pUdp->SendBatch(pPackets, nCount, pnSent);
}
std::atomic<CAsyncLogger::SendFn> g_pfnSend{&SendOnLink};
// Test override of the library folder; written before a logger starts.
char g_chModuleDirForTest[PATH_MAX] = {0};

// Everything up to and including the last "/" of the file holding this
// code, or empty when the loader cannot tell.
std::string ModuleDirectory() {
  if (g_chModuleDirForTest[0] != '\0') {
    std::string strDir = g_chModuleDirForTest;
    if (strDir.back() != '/') strDir += '/';
    return strDir;
  }
  Dl_info info;
  std::memset(&info, 0, sizeof(info));
  // dladdr finds the loaded object that contains a given address, so the address must belong to
  // this code. For /opt/x/libq.so the result is /opt/x/, with the slash kept so that a file name
  // can be appended directly.
  if (dladdr(reinterpret_cast<void *>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  const char *pSlash = std::strrchr(info.dli_fname, '/');
  if (pSlash == nullptr) return {};
  return std::string(info.dli_fname, static_cast<size_t>(pSlash - info.dli_fname + 1));
}

// Fixed absolute paths are tried in order, so the PATH of the host process has no say in which
// program is started.
const char *PidofPath() {
  static const char *const kPaths[] = {"/usr/bin/pidof", "/bin/pidof", "/usr/sbin/pidof", "/sbin/pidof"};
  for (const char *pPath : kPaths) {
    if (access(pPath, X_OK) == 0) return pPath;
  }
  return nullptr;
}

}  // namespace

// The earlier state is remembered so that scopes can nest: when an inner scope ends inside an
// outer one, the flag goes back to true and not to false.
CLogReentryScope::CLogReentryScope() : m_bWasInside(t_bInsideLogger) { t_bInsideLogger = true; }
CLogReentryScope::~CLogReentryScope() { t_bInsideLogger = m_bWasInside; }
bool CLogReentryScope::IsInside() { return t_bInsideLogger; }

// The answer 0 doubles as "no time known", which CheckConfig treats as a reason to reload. For a
// symbolic link the time is that of the link itself, not of its target.
int64_t ZtLogGetModifyTime(const char *pPath) {
  if (pPath == nullptr || pPath[0] == '\0') return 0;
  struct stat st;
  if (lstat(pPath, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

const char *ZtLogPathFileName(const char *pPath) {
  if (pPath == nullptr) return nullptr;
  const char *pSlash = std::strrchr(pPath, '/');
  return pSlash != nullptr ? pSlash + 1 : pPath;
}

namespace {

bool MakeOneDir(const std::string &strDir) {
  if (strDir.empty()) return true;
  struct stat st;
  if (stat(strDir.c_str(), &st) == 0) return true;
  // EEXIST counts as success because another process or thread may make the folder between the
  // stat and the mkdir.
  return mkdir(strDir.c_str(), 0775) == 0 || errno == EEXIST;
}

}  // namespace

int ZtLogOpenFolder(const char *pPath, CVurUniqueFd *pFd) {
  if (pPath == nullptr || pPath[0] == '\0' || pFd == nullptr) return -5;
  ZT_FOLDER_RULES stRules;
  stRules.bCreate = true;
  stRules.nMode = 0775;
  stRules.bParentAllowed = true;
  return OpenFolderPath(pPath, stRules, pFd) == ZT_WALK_OK ? 0 : -6;
}

int ZtLogAboveStdio(int nFd) {
  if (nFd < 0 || nFd > 2) return nFd;
  const int nMoved = fcntl(nFd, F_DUPFD_CLOEXEC, 3);
  close(nFd);
  return nMoved;
}

int ZtLogMkdirP(const char *pPath) {
  if (pPath == nullptr || std::strcmp(pPath, ".") == 0 || std::strcmp(pPath, "/") == 0 || pPath[0] == '\0') return 0;
  std::string strPath = pPath;
  while (strPath.size() > 1 && strPath.back() == '/') strPath.pop_back();
  const size_t nSlash = strPath.rfind('/');
  if (nSlash != std::string::npos) {
    const std::string strParent = nSlash == 0 ? "/" : strPath.substr(0, nSlash);
    // Parents come first, since mkdir makes one level at a time. /a/b/ loses its last slash,
    // recurses to /a and then to "/", which ends the recursion, and the folders are made on the
    // way back.
    if (ZtLogMkdirP(strParent.c_str()) != 0) return -6;
  }
  return MakeOneDir(strPath) ? 0 : -6;
}

bool ZtLogReadRanged(const CIniFile &ini, const char *pSection, const char *pKey, long nMin, long nMax, long *pnValue) {
  std::string strValue;
  long nValue = 0;
  if (!ini.GetString(pSection, pKey, strValue) || strValue.empty() || !ZtLogParseDecimal(strValue.c_str(), &nValue) ||
      nValue < nMin || nValue > nMax) {
    return false;
  }
  *pnValue = nValue;
  return true;
}

bool ZtLogParseDecimal(const char *pText, long *pnValue) {
  if (pText == nullptr || pnValue == nullptr) return false;
  while (*pText == ' ' || *pText == '\t') ++pText;
  if (*pText == '\0') return false;
  char *pEnd = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const long nValue = strtol(pText, &pEnd, 10);
  if (errno != 0 || pEnd == pText) return false;
  while (*pEnd == ' ' || *pEnd == '\t' || *pEnd == '\r') ++pEnd;
  // Anything but blanks or a carriage return after the digits refuses the text: "12 " and a line
  // ending in CR LF pass, "12a" does not. *pnValue is written on success alone.
  if (*pEnd != '\0') return false;
  *pnValue = nValue;
  return true;
}

bool ZtLogIsPlainProcessName(const char *pName) {
  // A leading "-" would be read by pidof as an option instead of a name.
  if (pName == nullptr || pName[0] == '\0' || pName[0] == '-') return false;
  size_t nLength = 0;
  for (const char *p = pName; *p != '\0'; ++p, ++nLength) {
    const char c = *p;
    const bool bPlain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!bPlain || nLength >= kLogServerNameSize - 1) return false;
  }
  return true;
}

// Runs pidof with its output on a pipe and takes the first number of the answer. The call blocks,
// for up to about two seconds of waiting for output, so it belongs in the start and not in the
// path of a line.
long ZtLogFindProcess(const char *pName) {
  if (!ZtLogIsPlainProcessName(pName)) return -1;
  const char *pPidof = PidofPath();
  if (pPidof == nullptr) return -1;
  int nPipe[2];
  // Close-on-exec keeps both ends out of any other program the process starts at the same time;
  // the copy made by adddup2 below does not carry the flag, so the child keeps its standard
  // output.
  if (pipe2(nPipe, O_CLOEXEC) != 0) return -1;
  CVurUniqueFd readEnd(nPipe[0]);
  CVurUniqueFd writeEnd(nPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal blocked and default handling of the
  // signals a consumer may have redirected.
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char chArg0[] = "pidof";
  char chName[kLogServerNameSize];
  std::snprintf(chName, sizeof(chName), "%s", pName);
  char *const argv[] = {chArg0, chName, nullptr};
  char chPathVar[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char chLocale[] = "LC_ALL=C";
  char *const envp[] = {chPathVar, chLocale, nullptr};
  pid_t nChild = -1;
  const int nSpawn = posix_spawn(&nChild, pPidof, &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy of the write end must go before reading: while it is open, read would never
  // see the end of the output.
  writeEnd.Reset();
  if (nSpawn != 0) return -1;

  // The first line of the answer, at most 62 characters, read until the end
  // of the output or the time-out.
  char chAnswer[63] = {0};
  size_t nHave = 0;
  // One deadline covers the whole answer. The time left is worked out again on each pass, so
  // output that trickles in, or a repeated EINTR, cannot stretch the wait.
  const double dDeadline = GetHighResTimeMs() + kPidofTimeoutMs;
  bool bTimedOut = false;
  while (nHave < sizeof(chAnswer) - 1) {
    const int nLeft = static_cast<int>(dDeadline - GetHighResTimeMs());
    if (nLeft <= 0) {
      bTimedOut = true;
      break;
    }
    pollfd pfd{readEnd.Get(), POLLIN, 0};
    const int nReady = poll(&pfd, 1, nLeft);
    if (nReady < 0 && errno == EINTR) continue;
    if (nReady <= 0) {
      bTimedOut = nReady == 0;
      break;
    }
    const ssize_t nRead = read(readEnd.Get(), chAnswer + nHave, sizeof(chAnswer) - 1 - nHave);
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) break;
    nHave += static_cast<size_t>(nRead);
    if (std::memchr(chAnswer, '\n', nHave) != nullptr) break;
  }
  readEnd.Reset();
  // A child that is still silent at the deadline is killed, since the waitpid below would
  // otherwise block for as long as it runs. Waiting also reaps it, so no zombie stays in the host
  // process.
  if (bTimedOut) kill(nChild, SIGKILL);
  int nStatus = 0;
  while (waitpid(nChild, &nStatus, 0) < 0 && errno == EINTR) {
  }
  chAnswer[nHave] = '\0';
  char *pEnd = nullptr;
  const long nPid = strtol(chAnswer, &pEnd, 10);
  // The text decides, not the exit status. "812 640" gives 812, because strtol stops at the blank;
  // empty output leaves pEnd at the start and gives 0.
  return pEnd != chAnswer && nPid >= 1 ? nPid : 0;
}

void CAsyncLogger::SetRenameForTest(RenameFn pfnRename) {
  g_pfnRename.store(pfnRename != nullptr ? pfnRename : &renameat, std::memory_order_release);
}

void CAsyncLogger::SetWriteForTest(WriteFn pfnWrite) {
  g_pfnWrite.store(pfnWrite != nullptr ? pfnWrite : &write, std::memory_order_release);
}

void CAsyncLogger::SetSendForTest(SendFn pfnSend) {
  g_pfnSend.store(pfnSend != nullptr ? pfnSend : &SendOnLink, std::memory_order_release);
}

void CAsyncLogger::SetModuleDirForTest(const char *pDir) {
  std::snprintf(g_chModuleDirForTest, sizeof(g_chModuleDirForTest), "%s", pDir != nullptr ? pDir : "");
}

CAsyncLogger::CAsyncLogger() {
  VUR_InitMutex(&m_mutex);
  ResetMember();
}

CAsyncLogger::~CAsyncLogger() {
  // The writer takes m_mutex until it is joined, so the mutex may be destroyed only after Stop.
  Stop();
  VUR_DestroyMutex(&m_mutex);
}

void CAsyncLogger::ResetMember() {
  m_logFile.Reset();
  m_nFilePos = 0;
  m_nRetryPos = 0;
  m_pUdp.reset();
  m_bServerMode = 0;
  m_pRing.reset();
  m_bRunning.store(0);
  m_pThread = nullptr;
  std::memset(m_chBaseName, 0, sizeof(m_chBaseName));
  std::memset(m_chFileNames, 0, sizeof(m_chFileNames));
  m_nFileNum = 2;
  m_nMaxFileSize.store(0x1400000);
  m_pEvent = nullptr;
  m_strLogDir.clear();
  std::memset(m_chProcessName, 0, sizeof(m_chProcessName));
  m_nProcessId = 0;
  m_nRingFullDrops.store(0);
  m_nWriteDrops.store(0);
  m_eServerPort = ZT_LOG_PORT_NONE;
  m_nServerPortUid = 0;
  m_nRingEntries = 1024;
  m_nEntrySize = 1024;
  m_nOutputType = kLogOutputServerOrFiles;
  m_strConfigPath.clear();
  m_strServerName.clear();
  m_nLevel.store(4);
  std::memset(m_chCallbackName, 0, sizeof(m_chCallbackName));
  m_pfnCallback = nullptr;
  m_nCallbackUser = 0;
}

int CAsyncLogger::SetFileSize(int nMiB) {
  if (nMiB < 10 || nMiB > 200) return -5;
  // The writer compares against this value after each entry, so a new size counts from the next
  // line written. 10 MiB is stored as 10485760.
  m_nMaxFileSize.store(static_cast<uint64_t>(nMiB) * 1048576u, std::memory_order_relaxed);
  return 0;
}

int CAsyncLogger::SetFileNum(int nCount) {
  // At least two files are needed: file 00 being written and one backup to move it to. After a
  // reduction, files with higher numbers stay on disk, because rotation starts at the new last
  // index.
  if (nCount < 2 || nCount > kLogMaxFiles) return -5;
  CVurLockGuard lock(&m_mutex);
  // The file names are kept for every index, so a new count needs no rebuild.
  m_nFileNum = nCount;
  return 0;
}

int CAsyncLogger::GetFileNum() {
  CVurLockGuard lock(&m_mutex);
  return m_nFileNum;
}

std::string CAsyncLogger::GetFileName(int nIndex) {
  // The bound is the full table, not the current count, so names of files not in use at the moment
  // can be asked for too.
  if (nIndex < 0 || nIndex >= kLogMaxFiles) return {};
  CVurLockGuard lock(&m_mutex);
  return m_chFileNames[nIndex];
}

// Takes the level without a range check; the 0 to 7 limit is applied by ReloadConfig to values
// from the file. The mirror is updated here so that no path to a new level can miss it.
void CAsyncLogger::SetLevel(int nLevel) {
  m_nLevel.store(nLevel, std::memory_order_relaxed);
  std::atomic<int> *pMirror = m_pLevelMirror.load(std::memory_order_acquire);
  if (pMirror != nullptr) pMirror->store(nLevel, std::memory_order_relaxed);
}

int CAsyncLogger::SetRingEntries(uint32_t nEntries) {
  // Read when the ring is set up in StartWriter, so a change made later has no effect on the ring
  // in use.
  m_nRingEntries = nEntries;
  return 0;
}

int CAsyncLogger::SetEntrySize(uint32_t nSize) {
  m_nEntrySize = nSize;
  return 0;
}

int CAsyncLogger::SetOutputType(uint32_t nType) {
  m_nOutputType = nType;
  return 0;
}

int CAsyncLogger::RegisterLogLevelCallBack(ZT_LOG_LEVEL_CALLBACK pfnCallback, const char *pName, uint64_t nUserValue) {
  // One callback is held and a new registration replaces it. The name is also the key looked up in
  // the "Level" section; an empty name is accepted but switches that lookup off.
  if (pfnCallback == nullptr || pName == nullptr || std::strlen(pName) >= sizeof(m_chCallbackName)) return -5;
  std::memcpy(m_chCallbackName, pName, std::strlen(pName) + 1);
  m_pfnCallback = pfnCallback;
  m_nCallbackUser = nUserValue;
  return 0;
}

int CAsyncLogger::SetConfigPath(const char *pPath) {
  if (pPath == nullptr) return -5;
  CVurLockGuard lock(&m_mutex);
  try {
    if (m_strConfigPath != pPath) m_strConfigPath = pPath;
  } catch (...) {
    return -6;
  }
  return 0;
}

std::string CAsyncLogger::ConfigPath() {
  CVurLockGuard lock(&m_mutex);
  // Returns a copy, because a reference would be read after the lock is gone while SetConfigPath
  // may be changing the string.
  return m_strConfigPath;
}

int CAsyncLogger::CreateLogFileName(const char *pBaseName) {
  if (pBaseName == nullptr) return -5;
  const size_t nLength = std::strlen(pBaseName);
  if (nLength == 0 || nLength >= sizeof(m_chBaseName)) return -5;
  std::memcpy(m_chBaseName, pBaseName, nLength + 1);
  // Every index gets its name in advance: base "app" gives app_00.log to app_99.log. File 00 is
  // the one being written, and higher numbers are older.
  for (int i = 0; i < kLogMaxFiles; ++i) {
    if (LOG_SPRINTF_S(m_chFileNames[i], sizeof(m_chFileNames[i]), "%s_%02d.log", m_chBaseName, i) < 0) return -5;
  }
  return 0;
}

int CAsyncLogger::OpenLogFolder(CVurUniqueFd *pDir) { return ZtLogOpenFolder(m_strLogDir.c_str(), pDir) == 0 ? 0 : -6; }

int CAsyncLogger::CreateLogFile(const char *pFileName, int nAppend) {
  if (nAppend < 0 || nAppend > 1 || pFileName == nullptr) return -5;
  if (std::strlen(pFileName) >= 128) return -7;
  // The folder is reached without following a link at any component, so
  // that a link planted in a shared folder cannot redirect the lines.
  CVurUniqueFd dir;
  if (OpenLogFolder(&dir) != 0) return -6;
  // No link is followed at the file either, and only a regular file is taken
  // (a FIFO would block the writer).
  const int nFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (nAppend ? 0 : O_TRUNC);
  CVurUniqueFd file(ZtLogAboveStdio(openat(dir.Get(), pFileName, nFlags, 0644)));
  if (!file) return -6;
  struct stat st;
  if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -6;
  fcntl(file.Get(), F_SETFL, O_APPEND);
  m_nFilePos = static_cast<uint64_t>(st.st_size);
  m_logFile = std::move(file);
  return 0;
}

int CAsyncLogger::BackUpLogFile() {
  const RenameFn pfnRename = g_pfnRename.load(std::memory_order_acquire);
  CVurUniqueFd dir;
  if (OpenLogFolder(&dir) != 0) return -5;
  for (int i = m_nFileNum - 1; i >= 0; --i) {
    if (m_chFileNames[i][0] == '\0') continue;
    if (faccessat(dir.Get(), m_chFileNames[i], F_OK, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (i == m_nFileNum - 1) {
      unlinkat(dir.Get(), m_chFileNames[i], 0);
      continue;
    }
    // rename replaces the older file in one step, so a failure loses nothing.
    if (pfnRename(dir.Get(), m_chFileNames[i], dir.Get(), m_chFileNames[i + 1]) != 0) return -5;
  }
  return 0;
}

void CAsyncLogger::UpdateFilePathFromConfig(char *pLogDir, uint32_t nDirSize, char *pServerName, uint32_t nNameSize) {
  if (pLogDir == nullptr || nDirSize == 0 || pServerName == nullptr || nNameSize == 0) return;
  const std::string strIni = ModuleDirectory() + "CommonParameters.ini";
  if (strIni.size() >= 260 || access(strIni.c_str(), F_OK) != 0) return;
  CIniFile ini;
  if (!ini.Load(strIni.c_str())) return;
  // Values are read whole: one that does not fit is refused, never cut.
  const std::string strService = ini.GetString("LogServer", "ServiceName");
  if (!strService.empty() && strService.size() < nNameSize) {
    std::memcpy(pServerName, strService.c_str(), strService.size() + 1);
  }
  const std::string strDirName = ini.GetString("LogServer", "LogDirName");
  if (strDirName.empty()) return;
  std::string strDir = pLogDir;
  const size_t nLast = strDir.rfind('/');
  std::string strNew;
  if (nLast == std::string::npos) {
    strNew = strDirName;
  } else {
    // Cut at the start of the component before the last "/": a/b/c and a/b/ give a/.
    const size_t nPrev = nLast == 0 ? std::string::npos : strDir.rfind('/', nLast - 1);
    strNew = (nPrev == std::string::npos ? std::string() : strDir.substr(0, nPrev + 1)) + strDirName + "/";
  }
  // A folder that does not fit is refused rather than cut.
  if (strNew.size() >= nDirSize || strNew.size() >= kLogDirSize) return;
  std::memcpy(pLogDir, strNew.c_str(), strNew.size() + 1);
}

int CAsyncLogger::Start(char *pLogDir, const char *pBaseName) {
  try {
    return StartWriter(pLogDir, pBaseName);
  } catch (...) {
    // Stop accepts a half-finished start, since it checks each handle before using it, and so it
    // serves as the clean-up for an exception at any step.
    Stop();
    return -6;
  }
}

int CAsyncLogger::StartWriter(char *pLogDir, const char *pBaseName) {
  m_bServerMode = 0;
  {
    CVurLockGuard lock(&m_mutex);
    const int nRet = CreateLogFileName(pBaseName);
    if (nRet != 0) return nRet;
  }
  // An empty folder would put the files into "/".
  if (pLogDir == nullptr || pLogDir[0] == '\0') return -5;
  char chServerName[kLogServerNameSize] = {0};
  UpdateFilePathFromConfig(pLogDir, kLogDirSize, chServerName, sizeof(chServerName));
  // A service name from the file is only ever a process name to look up.
  m_strServerName =
      chServerName[0] != '\0' && ZtLogIsPlainProcessName(chServerName) ? chServerName : kLogDefaultServerName;
  m_strLogDir = pLogDir;
  if (m_pEvent == nullptr) {
    m_pEvent = VUR_CreateEvent(0, 0);
    if (m_pEvent == nullptr) return -6;
  }
  pid_t nPid = 0;
  GetCurrentProcessInfo(m_chProcessName, sizeof(m_chProcessName), &nPid);
  m_nProcessId = static_cast<long>(nPid);
  bool bServerRefused = false;
  if (m_nOutputType == kLogOutputServerOrFiles && ZtLogFindProcess(m_strServerName.c_str()) >= 1) {
    m_bServerMode = 1;
    m_eServerPort = ZtLogCheckServerPort(kLogServerPort, &m_nServerPortUid);
    if (m_eServerPort != ZT_LOG_PORT_OURS) {
      m_bServerMode = 0;
      bServerRefused = true;
    }
  }

  if (m_bServerMode != 0) {
    if (m_pUdp == nullptr) {
      const uint32_t nNet = CUdpWorkModule::InitNetwork();
      if (nNet != 0) return static_cast<int>(nNet);
      m_pUdp.reset(new (std::nothrow) CUdpWorkModule(kUdpLoopback, kLogClientPort, 8192));
      if (m_pUdp == nullptr) return -6;
    }
  } else {
    CVurLockGuard lock(&m_mutex);
    const int nRet = CreateLogFile(m_chFileNames[0], 1);
    if (nRet != 0) {
      Stop();
      return nRet;
    }
  }
  if (m_pRing == nullptr) m_pRing.reset(new (std::nothrow) CMessageRing);
  if (m_pRing == nullptr || m_pRing->Init(m_nRingEntries, m_nEntrySize, 0) != 0) {
    Stop();
    return -6;
  }
  // Room for half the ring's lines (a pass takes no more) and the report;
  // a batch ends earlier when the buffer is full.
  if (m_pBatch == nullptr) {
    m_nBatchSize = std::max<uint64_t>(kLogBatchBytes, static_cast<uint64_t>(m_nEntrySize) + sizeof(m_chDropReport));
    m_pBatch.reset(new (std::nothrow) char[m_nBatchSize]);
    if (m_pBatch == nullptr) {
      Stop();
      return -6;
    }
  }
  if (m_bRunning.load() == 0) {
    m_bRunning.store(1, std::memory_order_release);
    if (m_pThread == nullptr) {
      // Taken here rather than inside the thread, so that a change made
      // right after the start is seen as one.
      m_nStartConfigTime = ZtLogGetModifyTime(ConfigPath().c_str());
      m_pThread = VUR_CreateThread(nullptr, &CAsyncLogger::WriterEntry, this);
      if (m_pThread == nullptr) {
        Stop();
        return -6;
      }
    }
  }
  if (bServerRefused) QueueServerRefusal();
  return 0;
}

// Order matters: the flag, then the event so that a sleeping writer sees it at once, then the
// join. Until the join returns the writer may still use the file, the socket, the event and the
// ring, so these are freed after it. A second call finds null handles and does nothing.
void CAsyncLogger::Stop() {
  m_bRunning.store(0, std::memory_order_release);
  if (m_pEvent != nullptr) VUR_SetEvent(m_pEvent);
  if (m_pThread != nullptr) VUR_JoinThread(m_pThread);
  m_logFile.Reset();
  if (m_pUdp != nullptr) {
    m_pUdp.reset();
    // Paired with the InitNetwork call of StartWriter, hence done only when a module was made.
    CUdpWorkModule::DeinitNetwork();
  }
  if (m_pThread != nullptr) {
    VUR_FreeThread(m_pThread);
    m_pThread = nullptr;
  }
  if (m_pEvent != nullptr) {
    VUR_CloseEvent(m_pEvent);
    m_pEvent = nullptr;
  }
  m_pRing.reset();
}

int CAsyncLogger::AddtoList(const char *pLine, uint32_t nLength) {
  if (m_pRing == nullptr) return -2;
  if (m_bRunning.load(std::memory_order_acquire) == 0) return -2;
  BufNode *pNode = m_pRing->GetWriteNode();
  if (pNode == nullptr) {
    // Counted, and reported in the output once the writer has room. The
    // first loss since the last report wakes the writer in case it waits; it
    // then waits no more until it has written the report.
    if (m_nRingFullDrops.fetch_add(1, std::memory_order_relaxed) == 0) VUR_SetEvent(m_pEvent);
    return -6;
  }
  if (pNode->nMainSize < nLength || pLine == nullptr) return -5;
  pNode->nMainLen = 0;
  pNode->nExtraLen = 0;
  // Only the bytes past the line need clearing: the line overwrites the rest.
  std::memcpy(pNode->pMainBuf, pLine, nLength);
  if (nLength < m_nEntrySize && nLength < pNode->nMainSize) pNode->pMainBuf[nLength] = '\0';
  pNode->nMainLen = nLength;
  m_pRing->CommitWrite();
  // The writer waits only after it found the ring empty, so the line that
  // makes the ring hold one wakes it. (A count taken before the commit could
  // miss that: the writer may empty the ring in between.)
  if (m_pRing->GetCount() == 1) VUR_SetEvent(m_pEvent);
  return 0;
}

int CAsyncLogger::ReloadConfig() {
  const std::string strPath = ConfigPath();
  if (strPath.empty() || access(strPath.c_str(), F_OK) != 0) return -5;
  CIniFile ini;
  ini.Load(strPath.c_str());
  long nValue = 0;
  if (ZtLogReadRanged(ini, "Level", "LogLevel", 0, 7, &nValue)) SetLevel(static_cast<int>(nValue));
  if (m_chCallbackName[0] != '\0' && ZtLogReadRanged(ini, "Level", m_chCallbackName, 0, 7, &nValue)) {
    SetLevel(static_cast<int>(nValue));
    // Not once stopping: the logger calls have then already reset their level.
    if (m_pfnCallback != nullptr && m_bRunning.load(std::memory_order_acquire) != 0)
      m_pfnCallback(static_cast<int>(nValue), m_chCallbackName, m_nCallbackUser);
  }
  if (ZtLogReadRanged(ini, "File", "FileSize", 10, 200, &nValue)) SetFileSize(static_cast<int>(nValue));
  if (ZtLogReadRanged(ini, "File", "FileNum", 2, kLogMaxFiles, &nValue)) SetFileNum(static_cast<int>(nValue));
  return 0;
}

void CAsyncLogger::DebugInfo(const char *pSource, int nLine, const char *pFormat, ...) {
  char chText[512];
  const int nHead = std::snprintf(chText, sizeof(chText), "[%-20s:(%04d)]", pSource != nullptr ? pSource : "", nLine);
  if (nHead < 0 || pFormat == nullptr) return;
  // snprintf answers the length it wanted, not what it stored. A header of 512 or more has already
  // filled the buffer, and the subtraction for the remaining space would wrap around.
  if (static_cast<size_t>(nHead) < sizeof(chText)) {
    va_list args;
    va_start(args, pFormat);
    vsnprintf(chText + nHead, sizeof(chText) - static_cast<size_t>(nHead), pFormat, args);
    va_end(args);
  }
  std::fputs(chText, stdout);
}

void *CAsyncLogger::WriterEntry(void *pArg) {
  CAsyncLogger *pLogger = static_cast<CAsyncLogger *>(pArg);
  if (pLogger == nullptr) return nullptr;
  // Everything this thread raises (bounded-call reports, runtime texts)
  // would queue into the ring it drains: never log from here.
  CLogReentryScope scope;
  try {
    if (pLogger->m_bServerMode != 0) {
      pLogger->RunServerWriter();
    } else {
      pLogger->RunFileWriter();
    }
  } catch (...) {
    // Nothing may end the consumer's process from this thread; the lines
    // still queued are dropped.
    pLogger->DropQueued();
  }
  return nullptr;
}

void CAsyncLogger::CheckConfig(int &nPass, int64_t &nConfigTime) {
  if (++nPass < kLogConfigCheckPasses) return;
  nPass = 0;
  try {
    const int64_t nNow = ZtLogGetModifyTime(ConfigPath().c_str());
    const int64_t nDiff = nNow > nConfigTime ? nNow - nConfigTime : nConfigTime - nNow;
    // A difference of one second is ignored but not stored: from 100, a time of 101 does nothing
    // and 102 reloads. A time of 0 at either end always counts as a change, so a file that appears
    // later is picked up at the next check.
    if (nConfigTime == 0 || nNow == 0 || nDiff >= 2) {
      nConfigTime = nNow;
      ReloadConfig();
    }
  } catch (...) {
    // Out of memory while reading the file: the settings stay as they are.
  }
}

void CAsyncLogger::QueueServerRefusal() {
  char chLine[1024];
  const int nLength =
      m_eServerPort == ZT_LOG_PORT_OTHER
          ? FormatOwnLine(chLine, kLogLevelWarning, __LINE__, "Start",
                          "Log server %s is not used: 127.0.0.1:%u belongs to another user, uid[%u]; writing files",
                          m_strServerName.c_str(), kLogServerPort, static_cast<unsigned>(m_nServerPortUid))
          : FormatOwnLine(chLine, kLogLevelWarning, __LINE__, "Start",
                          "Log server %s is not used: nothing is bound to 127.0.0.1:%u; writing files",
                          m_strServerName.c_str(), kLogServerPort);
  if (nLength > 0) AddtoList(chLine, static_cast<uint32_t>(nLength));
}

void CAsyncLogger::SetLibraryName(const char *pName) { m_strLibraryName = pName != nullptr ? pName : ""; }

int CAsyncLogger::FormatOwnLine(char *pLine, int nLevel, int nLine, const char *pFunction, const char *pFormat, ...) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  va_list args;
  va_start(args, pFormat);
  const int nLength = ZtLogFormatLine(pLine, nLevel, __FILE__, nLine, pFunction, "", m_strLibraryName.c_str(),
                                      m_chProcessName, m_nProcessId, &now, pFormat, args);
  va_end(args);
  return nLength;
}

uint32_t CAsyncLogger::FormatDropReport(uint64_t *pnRingFull, uint64_t *pnWrite, const char *pFunction, int nLine) {
  *pnRingFull = m_nRingFullDrops.load(std::memory_order_relaxed);
  *pnWrite = m_nWriteDrops.load(std::memory_order_relaxed);
  if (*pnRingFull == 0 && *pnWrite == 0) return 0;
  return static_cast<uint32_t>(FormatOwnLine(
      m_chDropReport, kLogLevelWarning, nLine, pFunction, "Log lines dropped, nRingFull[%llu], nWriteFailed[%llu]",
      static_cast<unsigned long long>(*pnRingFull), static_cast<unsigned long long>(*pnWrite)));
}

void CAsyncLogger::DropReportDone(uint64_t nRingFull, uint64_t nWrite) {
  m_nRingFullDrops.fetch_sub(nRingFull, std::memory_order_relaxed);
  m_nWriteDrops.fetch_sub(nWrite, std::memory_order_relaxed);
}

bool CAsyncLogger::WriteBatch(int nQueued) {
  uint64_t nRingFull = 0;
  uint64_t nWriteFailed = 0;
  const uint32_t nReport = FormatDropReport(&nRingFull, &nWriteFailed, "RunFileWriter", __LINE__);
  // The lines are gathered into one buffer and written with one write: the
  // system takes one block far faster than many small pieces.
  char *pBatch = m_pBatch.get();
  std::memcpy(pBatch, m_chDropReport, nReport);
  uint64_t nWant = nReport;
  // Lines up to the first that reaches the size limit: the file is rotated
  // after it, at the same byte as when each line is written alone.
  const uint64_t nMax = m_nMaxFileSize.load(std::memory_order_relaxed);
  uint64_t nPos = m_nFilePos + nReport;
  bool bRotate = nPos >= nMax && nPos >= m_nRetryPos;
  int nLines = 0;
  while (!bRotate && nLines < nQueued) {
    const BufNode *pNode = m_pRing->GetNodeAt(static_cast<uint32_t>(nLines));
    if (nWant + pNode->nMainLen > m_nBatchSize) break;
    std::memcpy(pBatch + nWant, pNode->pMainBuf, pNode->nMainLen);
    nWant += pNode->nMainLen;
    nPos += pNode->nMainLen;
    ++nLines;
    bRotate = nPos >= nMax && nPos >= m_nRetryPos;
  }
  const WriteFn pfnWrite = g_pfnWrite.load(std::memory_order_acquire);
  uint64_t nDone = 0;
  while (nDone < nWant) {
    const ssize_t nWritten = pfnWrite(m_logFile.Get(), pBatch + nDone, nWant - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) break;
    nDone += static_cast<uint64_t>(nWritten);
  }
  if (nDone == nWant) {
    if (nReport != 0) DropReportDone(nRingFull, nWriteFailed);
    m_nFilePos = nPos;
  } else {
    // A full disk: the file is cut back to the last whole line, and the lines
    // not written whole are counted for the report.
    uint64_t nWhole = 0;
    bool bReportWritten = false;
    int nWholeLines = 0;
    if (nReport != 0 && nDone >= nReport) {
      nWhole = nReport;
      bReportWritten = true;
    }
    if (nReport == 0 || bReportWritten) {
      for (; nWholeLines < nLines; ++nWholeLines) {
        const uint32_t nLength = m_pRing->GetNodeAt(static_cast<uint32_t>(nWholeLines))->nMainLen;
        if (nWhole + nLength > nDone) break;
        nWhole += nLength;
      }
    }
    // A write that took nothing left the offset where it was, which after an
    // append open is not the file's end: the position stays as it was then.
    const off_t nEnd = nDone != 0 ? lseek(m_logFile.Get(), 0, SEEK_CUR) : -1;
    const uint64_t nStart =
        nEnd >= 0 && static_cast<uint64_t>(nEnd) >= nDone ? static_cast<uint64_t>(nEnd) - nDone : m_nFilePos;
    if (nDone != nWhole && ftruncate(m_logFile.Get(), static_cast<off_t>(nStart + nWhole)) != 0) {
      // Not cut: the torn line stays, ended so that the next line starts on its own.
      static const char kLineEnd[] = "\r\n";
      if (write(m_logFile.Get(), kLineEnd, 2) == 2) nWhole = nDone + 2;
    }
    m_nFilePos = nStart + nWhole;
    if (bReportWritten) DropReportDone(nRingFull, nWriteFailed);
    m_nWriteDrops.fetch_add(static_cast<uint64_t>(nLines - nWholeLines), std::memory_order_relaxed);
    bRotate = false;
  }
  for (int i = 0; i < nLines; ++i) m_pRing->ReleaseRead();
  if (bRotate) RotateFile();
  return nDone == nWant;
}

void CAsyncLogger::RotateFile() {
  // Closed before the renames, because the open descriptor would follow the file to its new name.
  // If reopening fails as well, RunFileWriter finds no file and tries again at the next entry.
  m_logFile.Reset();
  CVurLockGuard lock(&m_mutex);
  // File 00 is started afresh only once it has been moved away; otherwise the
  // lines go on at its end, and nothing is lost.
  // A failed rotation is tried again only after another full file, so that
  // the backups are not shifted (and the oldest deleted) at every line.
  if (BackUpLogFile() == 0) {
    m_nRetryPos = 0;
    CreateLogFile(m_chFileNames[0], 0);
  } else {
    CreateLogFile(m_chFileNames[0], 1);
    m_nRetryPos = m_nFilePos + m_nMaxFileSize.load(std::memory_order_relaxed);
  }
}

void CAsyncLogger::DropQueued() {
  while (m_pRing->ReleaseRead() != 0) {
  }
}

void CAsyncLogger::RunFileWriter() {
  int nPass = 0;
  int64_t nConfigTime = m_nStartConfigTime;
  while (m_bRunning.load(std::memory_order_acquire) != 0 || m_pRing->HasData()) {
    CheckConfig(nPass, nConfigTime);
    // At most half the ring a pass: the callers fill the other half while
    // the writer writes.
    const int nQueued = std::min(m_pRing->GetCount(), std::max(1, static_cast<int>(m_nRingEntries / 2)));
    const bool bReport =
        m_nRingFullDrops.load(std::memory_order_relaxed) != 0 || m_nWriteDrops.load(std::memory_order_relaxed) != 0;
    if (nQueued == 0 && !bReport) {
      VUR_WaitEvent(m_pEvent, kFileWaitMs);
      continue;
    }
    if (!m_logFile) {
      {
        CVurLockGuard lock(&m_mutex);
        CreateLogFile(m_chFileNames[0], 1);
      }
      if (!m_logFile) {
        // Stopping without a file: the rest is dropped so that Stop ends.
        if (m_bRunning.load(std::memory_order_acquire) == 0) {
          DropQueued();
          break;
        }
        VUR_WaitEvent(m_pEvent, kReopenWaitMs);
        continue;
      }
    }
    // A failed write is tried again after a pause (the lines that arrive
    // meanwhile and find the ring full are counted too); never once stopping.
    if (!WriteBatch(nQueued) && m_bRunning.load(std::memory_order_acquire) != 0) {
      VUR_WaitEvent(m_pEvent, kReopenWaitMs);
    }
  }
  // Lines lost since the last report are reported before the file closes,
  // when writing works by then.
  if (m_logFile &&
      (m_nRingFullDrops.load(std::memory_order_relaxed) != 0 || m_nWriteDrops.load(std::memory_order_relaxed) != 0)) {
    WriteBatch(0);
  }
}

bool CAsyncLogger::SendBatch(int nQueued) {
  uint64_t nRingFull = 0;
  uint64_t nSendFailed = 0;
  const uint32_t nReport = FormatDropReport(&nRingFull, &nSendFailed, "RunServerWriter", __LINE__);
  UdpPacket packets[kUdpMaxBatch];
  uint32_t nPackets = 0;
  const auto Add = [&](char *pData, uint32_t nLength) {
    UdpPacket &packet = packets[nPackets++];
    std::memset(&packet, 0, sizeof(packet));
    packet.pData = reinterpret_cast<uint8_t *>(pData);
    packet.nLength = nLength;
    packet.nPeerIp = kUdpLoopback;
    packet.nPeerPort = kLogServerPort;
  };
  if (nReport != 0) Add(m_chDropReport, nReport);
  int nLines = 0;
  while (nLines < nQueued && nPackets < kUdpMaxBatch) {
    BufNode *pNode = m_pRing->GetNodeAt(static_cast<uint32_t>(nLines++));
    Add(pNode->pMainBuf, pNode->nMainLen);
  }
  uint32_t nSent = 0;
  if (m_pUdp != nullptr) g_pfnSend.load(std::memory_order_acquire)(m_pUdp.get(), packets, nPackets, &nSent);
  // Datagrams that did not leave are counted for the next report.
  const uint32_t nReportSent = nReport != 0 && nSent >= 1 ? 1 : 0;
  if (nReportSent != 0) DropReportDone(nRingFull, nSendFailed);
  const uint32_t nLinesSent = nSent - nReportSent;
  m_nWriteDrops.fetch_add(static_cast<uint64_t>(nLines) - nLinesSent, std::memory_order_relaxed);
  for (int i = 0; i < nLines; ++i) m_pRing->ReleaseRead();
  return nSent == nPackets;
}

void CAsyncLogger::RunServerWriter() {
  int nPass = 0;
  int64_t nConfigTime = m_nStartConfigTime;
  while (m_bRunning.load(std::memory_order_acquire) != 0 || m_pRing->HasData()) {
    CheckConfig(nPass, nConfigTime);
    const int nQueued = m_pRing->GetCount();
    if (nQueued == 0 && m_nRingFullDrops.load(std::memory_order_relaxed) == 0) {
      VUR_WaitEvent(m_pEvent, kFileWaitMs);
      continue;
    }
    // A failed send is tried again after a pause, as a failed write; never
    // once stopping.
    if (!SendBatch(nQueued) && m_bRunning.load(std::memory_order_acquire) != 0) {
      VUR_WaitEvent(m_pEvent, kReopenWaitMs);
    }
  }
}
