// Log files: rotation, draining at stop, a writer without a file, the
// configuration reload and the folder taken from CommonParameters.ini.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/LoggerTestSeams.h"
#include "AsyncLogger/ZtAsyncLog.h"
#include "LogTestSupport.h"
#include "System/SystemInfo.h"

namespace {

using lc_log_test::CTempDir;
using lc_log_test::Exists;
using lc_log_test::ReadFile;
using lc_log_test::SequenceOf;
using lc_log_test::SplitLines;
using lc_log_test::WriteFile;

// Rotation limit in bytes for the tests that need small files. A file passes it by at most the
// rest of its last line, because a line is not split between files.
constexpr uint64_t kSmallFile = 2000;

// The index is padded to two digits, so 0 gives ZTFGCTI_LC_00.log, the file being written. Higher
// numbers are older backups.
std::string FileName(int nIndex) {
  char chName[32];
  std::snprintf(chName, sizeof(chName), "ZTFGCTI_LC_%02d.log", nIndex);
  return chName;
}

// Folder, output type and file count are set before the logger is created; the byte limit is set
// on the running logger, so it has to be in place before the first line is written. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void StartRotatingLogger(const std::string &strDir, int nFileNum) {
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(strDir.c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  ASSERT_EQ(0, ZT_LOG_SetLogFileNum(nFileNum));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  ASSERT_EQ(0, ZT_LOG_TestSetFileSizeBytes(kSmallFile));
}

// Writes the lines seq=0 .. nCount-1 and stops the logger.
void WriteSequence(int nCount) {
  for (int i = 0; i < nCount; ++i) ZT_LOG_WriteLog(4, "Rot.cpp", 1, "Run", "", "seq=%d", i);
  // The files may be read only after this call: until the logger has stopped, lines can still be
  // waiting in its queue.
  ZT_LOG_DestroyLogger();
}

// The sequence numbers of files count-1 down to 00, oldest first.
std::vector<long> SequencesOldestFirst(const CTempDir &dir, int nFileNum) {
  std::vector<long> vecSeq;
  // With three files the order is 02, 01, 00, because each rotation moves a file one number up.
  for (int i = nFileNum - 1; i >= 0; --i) {
    for (const std::string &strLine : SplitLines(ReadFile(dir / FileName(i)))) vecSeq.push_back(SequenceOf(strLine));
  }
  return vecSeq;
}

// No line twice, none missing between the oldest kept and the last.
void ExpectContiguousTail(const std::vector<long> &vecSeq, long nLast) {
  ASSERT_FALSE(vecSeq.empty());
  EXPECT_EQ(nLast, vecSeq.back());
  // 37, 38, 39 passes; 37, 39 (a gap) and 38, 38 (a repeat) both fail. The first number is left
  // open, since rotation may have dropped the oldest lines.
  for (size_t i = 1; i < vecSeq.size(); ++i) ASSERT_EQ(vecSeq[i - 1] + 1, vecSeq[i]) << "at " << i;
}

TEST(LogFiles, RotationKeepsCountFilesAndFillsEachToTheLimit) {
  CTempDir dir;
  StartRotatingLogger(dir.Path(), 3);
  WriteSequence(100);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Exists(dir / FileName(i))) << i;
  EXPECT_FALSE(Exists(dir / FileName(3)));
  ExpectContiguousTail(SequencesOldestFirst(dir, 3), 99);
  // A backup holds lines up to the first that reaches the limit.
  for (int i = 1; i < 3; ++i) {
    const std::string strText = ReadFile(dir / FileName(i));
    const std::vector<std::string> vecLines = SplitLines(strText);
    ASSERT_FALSE(vecLines.empty());
    EXPECT_GE(strText.size(), kSmallFile);
    // The size without the last line must still be under the limit; the 2 is the "\r\n" that
    // SplitLines takes off. For example, 2050 bytes ending in a line of 98 give 2050 - 98 - 2 =
    // 1950, which is below 2000, so that line was the one that reached the limit. File 00 is left
    // out because it may still be short.
    EXPECT_LT(strText.size() - vecLines.back().size() - 2, kSmallFile);
  }
}

// Counts every attempt to move file 00, not just the one that is refused.
std::atomic<int> g_nRenameFailures{0};

// Fails the first move of file 00, lets every other rename through.
int RenameFailingOnce(int nFromDir, const char *pFrom, int nToDir, const char *pTo) {
  const size_t nLength = std::strlen(pFrom);
  // The length test keeps the pointer inside the string, as "_00.log" has 7 characters. The
  // counter comes last in the condition, so moves of other files do not touch it, and only the
  // attempt that finds it at 0 fails.
  if (nLength > 7 && std::strcmp(pFrom + nLength - 7, "_00.log") == 0 && g_nRenameFailures.fetch_add(1) == 0) {
    errno = EACCES;
    return -1;
  }
  return renameat(nFromDir, pFrom, nToDir, pTo);
}

TEST(LogFiles, FailedRotationNeitherRepeatsNorTruncates) {
  CTempDir dir;
  // The counter is global: without the reset a repeated run of this test would start above 0 and
  // no move would fail.
  g_nRenameFailures = 0;
  CAsyncLogger::SetRenameForTest(&RenameFailingOnce);
  StartRotatingLogger(dir.Path(), 3);
  WriteSequence(40);
  // The seam is shared by all loggers, so it is taken out only after WriteSequence has stopped the
  // one using it.
  CAsyncLogger::SetRenameForTest(nullptr);
  // One refused move and at least one later attempt: the rotation was tried again after the
  // failure.
  EXPECT_GE(g_nRenameFailures.load(), 2);
  const std::vector<long> vecSeq = SequencesOldestFirst(dir, 3);
  ExpectContiguousTail(vecSeq, 39);
  const std::set<long> setSeq(vecSeq.begin(), vecSeq.end());
  // ExpectContiguousTail stops at its first mismatch; this check still looks for repeats over the
  // whole list.
  EXPECT_EQ(vecSeq.size(), setSeq.size());
}

TEST(LogFiles, StopDrainsEveryQueuedLine) {
  CTempDir dir;
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  WriteSequence(1000);
  const std::vector<long> vecSeq = SequencesOldestFirst(dir, 1);
  // 1000 numbers that end at 999 and rise by one can only be 0 to 999, so together with the next
  // check nothing is missing at the start either.
  ASSERT_EQ(1000u, vecSeq.size());
  ExpectContiguousTail(vecSeq, 999);
}

TEST(LogFiles, StopEndsWhenTheFileCannotBeOpenedAgain) {
  CTempDir dir;
  CAsyncLogger logger;
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s/logs", dir.Path().c_str());
  logger.SetOutputType(1);
  ASSERT_EQ(0, logger.Start(chDir, "ZTFGCTI_LC"));
  // With a limit of one byte any written line reaches it and calls for a rotation.
  logger.SetMaxFileSizeBytesForTest(1);
  // The folder turns into a file: after the first rotation no file opens.
  ASSERT_EQ(0, unlink((dir / "logs/ZTFGCTI_LC_00.log").c_str()));
  // rmdir takes only an empty folder, so the log file has to be unlinked first.
  ASSERT_EQ(0, rmdir((dir / "logs").c_str()));
  WriteFile(dir / "logs", "not a folder");
  const char chLine[] = "line\r\n";
  for (int i = 0; i < 20; ++i) logger.AddtoList(chLine, sizeof(chLine) - 1);
  logger.Stop();
  // Getting here is the main check: a Stop that waited for lines that can no longer be written
  // would hang the test.
  EXPECT_FALSE(logger.IsRunning());
  EXPECT_EQ(-2, logger.AddtoList(chLine, sizeof(chLine) - 1));
}

TEST(LogFiles, LogFileIsNotOpenedThroughALink) {
  CTempDir dir;
  // The target exists, so an open that followed the link would succeed and the refusal below can
  // only come from the link itself.
  WriteFile(dir / "target", "");
  ASSERT_EQ(0, symlink((dir / "target").c_str(), (dir / "ZTFGCTI_LC_00.log").c_str()));
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  EXPECT_EQ(-6, ZT_LOG_CreateLogger());
  ZT_LOG_DestroyLogger();
  EXPECT_EQ("", ReadFile(dir / "target"));
}

// Guards the level and name below, which the callbacks fill in and the tests wait for.
std::mutex g_callbackMutex;
std::condition_variable g_callbackCv;
int g_nCallbackLevel = -1;
std::string g_strCallbackName;

// As the producer's callback: hands the level back to the logger calls.
int LevelCallback(int nLevel, const char *pName, uint64_t) {
  // The level goes to the logger before it is published below, so a test woken by the callback
  // already finds it in ZT_LOG_GetLogLevel. The call also re-enters the logger from its own
  // callback, which would block if the logger held a non-recursive lock that this call needs.
  const int nRet = ZT_LOG_SetLogLevel(nLevel);
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  g_nCallbackLevel = nLevel;
  g_strCallbackName = pName;
  g_callbackCv.notify_all();
  return nRet;
}

bool WaitForCallback() {
  std::unique_lock<std::mutex> lock(g_callbackMutex);
  // The predicate is checked before waiting, so a callback that came earlier is not missed. After
  // 30 seconds without one the result is false.
  return g_callbackCv.wait_for(lock, std::chrono::seconds(30), [] { return g_nCallbackLevel >= 0; });
}

void SetModifyTime(const std::string &strPath, time_t nSeconds) {
  const timespec times[2] = {{nSeconds, 0}, {nSeconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, strPath.c_str(), times, 0));
}

TEST(LogFiles, ChangedConfigurationIsReloadedByTheWriter) {
  CTempDir dir;
  const std::string strIni = dir / "LogServer.ini";
  WriteFile(strIni, "[Level]\nLogLevel=4\n");
  // A base in the past keeps nBase + 10 out of the future, and the two set times differ by whole
  // seconds however fast the test runs.
  const time_t nBase = time(nullptr) - 1000;
  SetModifyTime(strIni, nBase);
  // Left over from another test, a level of 0 or more would end WaitForCallback at once.
  g_nCallbackLevel = -1;
  ASSERT_EQ(0, ZT_LOG_SetLogConfigFilePath(strIni.c_str()));
  ASSERT_EQ(0, ZT_LOG_RegisterLogLevelCallBack(&LevelCallback, "CTI_LCLogLevel", 0));
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  WriteFile(strIni, "[Level]\nLogLevel=5\nCTI_LCLogLevel=6\n[File]\nFileSize=50\nFileNum=3\n");
  SetModifyTime(strIni, nBase + 10);
  ASSERT_TRUE(WaitForCallback());
  // The file holds both LogLevel=5 and CTI_LCLogLevel=6; the key registered with the callback wins
  // over the general one.
  EXPECT_EQ(6, g_nCallbackLevel);
  EXPECT_EQ("CTI_LCLogLevel", g_strCallbackName);
  int nLevel = 0;
  ASSERT_EQ(0, ZT_LOG_GetLogLevel(&nLevel));
  EXPECT_EQ(6, nLevel);
  // The new level lets a Trace line through without any further call.
  ZT_LOG_WriteLog(6, "f.cpp", 1, "F", "", "trace now");
  ZT_LOG_DestroyLogger();
  EXPECT_EQ(1u, SplitLines(ReadFile(dir / "ZTFGCTI_LC_00.log")).size());
}

TEST(LogFiles, ReloadTakesFileCountAndSize) {
  CTempDir dir;
  const std::string strIni = dir / "LogServer.ini";
  WriteFile(strIni, "[Level]\nLogLevel=4\n");
  const time_t nBase = time(nullptr) - 1000;
  SetModifyTime(strIni, nBase);
  g_nCallbackLevel = -1;
  CAsyncLogger logger;
  logger.SetOutputType(1);
  ASSERT_EQ(0, logger.RegisterLogLevelCallBack(
                   [](int nLevel, const char *pName, uint64_t nUser) -> int {
                     std::lock_guard<std::mutex> lock(g_callbackMutex);
                     g_nCallbackLevel = nLevel;
                     // The name and the user value are joined, so one comparison with
                     // "CTI_LCLogLevel7" checks both.
                     g_strCallbackName = pName + std::to_string(nUser);
                     g_callbackCv.notify_all();
                     return 0;
                   },
                   "CTI_LCLogLevel", 7));
  ASSERT_EQ(0, logger.SetConfigPath(strIni.c_str()));
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s", dir.Path().c_str());
  ASSERT_EQ(0, logger.Start(chDir, "ZTFGCTI_LC"));
  WriteFile(strIni, "[Level]\nCTI_LCLogLevel=2\n[File]\nFileSize=50\nFileNum=3\n");
  SetModifyTime(strIni, nBase + 2);
  ASSERT_TRUE(WaitForCallback());
  // Stop joins the writer, so the whole reload has run.
  logger.Stop();
  EXPECT_EQ("CTI_LCLogLevel7", g_strCallbackName);
  // This callback does not call SetLogLevel, so the 2 was taken over by the logger itself.
  EXPECT_EQ(2, logger.GetLevel());
  EXPECT_EQ(3, logger.GetFileNum());
  // FileSize is in units of 1048576 bytes: 50 gives 52428800.
  EXPECT_EQ(50u * 1048576u, logger.GetMaxFileSize());
}

TEST(LogFiles, CommonParametersRewritesTheFolder) {
  CTempDir moduleDir;
  CTempDir target;
  CAsyncLogger::SetModuleDirForTest(moduleDir.Path().c_str());
  struct Case {
    const char *pDir;
    std::string strLogDirName;
    std::string strWant;
  };
  // In a folder with slashes, everything after the last but one is replaced by the name and a
  // slash: "/var/log/zt" with Y keeps "/var/" and becomes "/var/Y/", and the end slash of "a/b/"
  // counts too. A folder without a slash becomes the name as it stands, and an empty name changes
  // nothing.
  const Case cases[] = {
      {"ZtSdkLog", target / "xyz", target / "xyz"},
      {"a/b/c", "X", "a/X/"},
      {"a/b/", "X", "a/X/"},
      {"/var/log/zt", "Y", "/var/Y/"},
      {"ZtSdkLog", "", "ZtSdkLog"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pDir);
    WriteFile(moduleDir / "CommonParameters.ini",
              "[LogServer]\nServiceName=MyServer\nLogDirName=" + c.strLogDirName + "\n");
    CAsyncLogger logger;
    char chDir[kLogDirSize];
    char chServer[kLogServerNameSize] = {0};
    std::snprintf(chDir, sizeof(chDir), "%s", c.pDir);
    logger.UpdateFilePathFromConfig(chDir, sizeof(chDir), chServer, sizeof(chServer));
    EXPECT_EQ(c.strWant, chDir);
    EXPECT_STREQ("MyServer", chServer);
  }
  // A folder that does not fit is left as it was.
  WriteFile(moduleDir / "CommonParameters.ini", "[LogServer]\nLogDirName=" + std::string(60, 'n') + "\n");
  CAsyncLogger logger;
  char chDir[kLogDirSize];
  char chServer[kLogServerNameSize] = {0};
  // These 204 characters must fit in chDir themselves; the rewritten folder would take 200 + 1 +
  // 60 + 1 = 262.
  const std::string strLongDir = std::string(200, 'a') + "/b/c";
  std::snprintf(chDir, sizeof(chDir), "%s", strLongDir.c_str());
  logger.UpdateFilePathFromConfig(chDir, sizeof(chDir), chServer, sizeof(chServer));
  EXPECT_EQ(strLongDir, chDir);
  CAsyncLogger::SetModuleDirForTest(nullptr);
}

TEST(LogFiles, ProducerFolderGoesToLogDirName) {
  CTempDir moduleDir;
  CTempDir target;
  CAsyncLogger::SetModuleDirForTest(moduleDir.Path().c_str());
  // The service name has a space and a semicolon, so it is not a plain process name; the logger
  // must still start and use LogDirName.
  WriteFile(moduleDir / "CommonParameters.ini",
            "[LogServer]\nServiceName=bad name;x\nLogDirName=" + (target / "xyz") + "\n");
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig("ZtSdkLog", "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  EXPECT_EQ(target / "xyz", ZT_LOG_TestGetLogDir());
  ZT_LOG_WriteLog(4, "f.cpp", 1, "F", "", "moved");
  ZT_LOG_DestroyLogger();
  CAsyncLogger::SetModuleDirForTest(nullptr);
  EXPECT_EQ(1u, SplitLines(ReadFile(target / "xyz/ZTFGCTI_LC_00.log")).size());
}

TEST(LogFiles, ServerNamesGivenToPidofArePlainProcessNames) {
  const char *const kRefused[] = {"", "-s", "a b", "a/b", "../x", "x;y", "$(id)", "a\nb"};
  for (const char *pName : kRefused) {
    EXPECT_FALSE(ZtLogIsPlainProcessName(pName)) << pName;
    // -1 stands for a refused name, as distinct from 0 for a plain name that no process has.
    EXPECT_EQ(-1, ZtLogFindProcess(pName)) << pName;
  }
  EXPECT_FALSE(ZtLogIsPlainProcessName(std::string(64, 'a').c_str()));
  EXPECT_TRUE(ZtLogIsPlainProcessName(std::string(63, 'a').c_str()));
  EXPECT_TRUE(ZtLogIsPlainProcessName("ZtLogServer"));
  char chName[260];
  pid_t nPid = 0;
  ASSERT_EQ(0, GetCurrentProcessInfo(chName, sizeof(chName), &nPid));
  // The name depends on how the test program is called, so the search is tried only when that name
  // is plain.
  if (ZtLogIsPlainProcessName(chName)) {
    EXPECT_GE(ZtLogFindProcess(chName), 1);
  }
  EXPECT_EQ(0, ZtLogFindProcess("zt_no_such_process_here"));
}

}  // namespace
