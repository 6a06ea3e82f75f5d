// The writer under faults and the inputs around it: batched writes give the
// same files as line by line, a full disk leaves whole lines and a report of
// the lost ones, the file never takes a standard descriptor, the folder is
// not reached through a link, INI values are read whole, and the log server's
// port is judged by who holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/LogServerPort.h"
#include "AsyncLogger/LoggerTestSeams.h"
#include "AsyncLogger/ZtAsyncLog.h"
#include "LogTestSupport.h"

namespace {

using lc_log_test::CTempDir;
using lc_log_test::Exists;
using lc_log_test::ReadFile;
using lc_log_test::SequenceOf;
using lc_log_test::SplitLines;
using lc_log_test::WriteFile;

std::string FileName(int nIndex) {
  char chName[32];
  std::snprintf(chName, sizeof(chName), "ZTFGCTI_LC_%02d.log", nIndex);
  return chName;
}

// Lines of varied length, numbered.
std::vector<std::string> NumberedLines(int nCount) {
  std::vector<std::string> vecLines;
  for (int i = 0; i < nCount; ++i) {
    vecLines.push_back("seq=" + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 37 % 300), 'x') + "\r\n");
  }
  return vecLines;
}

// A started logger of its own in pDir (files only, nFileNum files).
void StartLogger(CAsyncLogger &logger, const std::string &strDir, int nFileNum) {
  logger.SetOutputType(1);
  ASSERT_EQ(0, logger.SetFileNum(nFileNum));
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s", strDir.c_str());
  ASSERT_EQ(0, logger.Start(chDir, "ZTFGCTI_LC"));
}

// Queues every line, waiting while the ring is nearly full (a refused line
// would be reported as lost), so that the writer finds many lines at once.
void QueueAll(CAsyncLogger &logger, const std::vector<std::string> &vecLines) {
  for (const std::string &strLine : vecLines) {
    while (logger.GetQueuedForTest() >= 1000) sched_yield();
    ASSERT_EQ(0, logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size())));
  }
}

TEST(LogWriterBatches, FilesAreTheSameAsWrittenLineByLine) {
  constexpr uint64_t kMax = 20000;
  constexpr int kFiles = 4;
  const std::vector<std::string> vecLines = NumberedLines(3000);
  // The files as a writer of one line at a time makes them: a file takes
  // lines up to the first that reaches the limit, then the files move up.
  std::vector<std::string> vecWant(kFiles);
  for (const std::string &strLine : vecLines) {
    vecWant[0] += strLine;
    if (vecWant[0].size() >= kMax) {
      for (int i = kFiles - 1; i > 0; --i) vecWant[static_cast<size_t>(i)] = vecWant[static_cast<size_t>(i) - 1];
      vecWant[0].clear();
    }
  }
  CTempDir dir;
  CAsyncLogger logger;
  StartLogger(logger, dir.Path(), kFiles);
  logger.SetMaxFileSizeBytesForTest(kMax);
  QueueAll(logger, vecLines);
  logger.Stop();
  for (int i = 0; i < kFiles; ++i) {
    const std::string strHave = ReadFile(dir / FileName(i));
    EXPECT_TRUE(strHave == vecWant[static_cast<size_t>(i)])
        << i << ": " << strHave.size() << " bytes from " << SequenceOf(strHave) << ", want "
        << vecWant[static_cast<size_t>(i)].size() << " from " << SequenceOf(vecWant[static_cast<size_t>(i)]);
  }
  EXPECT_FALSE(Exists(dir / FileName(kFiles)));
}

// The disk seam: after nFullAfter bytes the disk is full until the test frees it.
std::atomic<int64_t> g_nRoomLeft{-1};

ssize_t WriteOnSmallDisk(int nFd, const void *pData, size_t nLength) {
  const int64_t nRoom = g_nRoomLeft.load();
  if (nRoom < 0) return write(nFd, pData, nLength);
  if (nRoom == 0) {
    errno = ENOSPC;
    return -1;
  }
  // A short write: as much as fits, cutting a line.
  const ssize_t nWritten = write(nFd, pData, std::min<size_t>(nLength, static_cast<size_t>(nRoom)));
  if (nWritten > 0) g_nRoomLeft.fetch_sub(nWritten);
  return nWritten;
}

TEST(LogWriterFaults, FullDiskKeepsWholeLinesAndReportsTheLostOnes) {
  CTempDir dir;
  const std::vector<std::string> vecLines = NumberedLines(400);
  g_nRoomLeft = 5000;
  CAsyncLogger::SetWriteForTest(&WriteOnSmallDisk);
  CAsyncLogger logger;
  StartLogger(logger, dir.Path(), 2);
  QueueAll(logger, std::vector<std::string>(vecLines.begin(), vecLines.begin() + 200));
  // The writer has met the full disk once the first lines are gone.
  while (logger.GetWriteDrops() == 0) sched_yield();
  g_nRoomLeft = -1;
  QueueAll(logger, std::vector<std::string>(vecLines.begin() + 200, vecLines.end()));
  logger.Stop();
  CAsyncLogger::SetWriteForTest(nullptr);

  const std::string strText = ReadFile(dir / FileName(0));
  ASSERT_EQ("\r\n", strText.substr(strText.size() - 2));
  long nReported = 0;
  std::vector<long> vecSeq;
  for (const std::string &strLine : SplitLines(strText)) {
    const size_t nAt = strLine.find("Log lines dropped, nRingFull[0], nWriteFailed[");
    if (nAt != std::string::npos) {
      EXPECT_EQ(0u, strLine.find("Warning "));
      nReported += std::strtol(strLine.c_str() + nAt + 46, nullptr, 10);
      continue;
    }
    // Every other line is one of ours, whole.
    const long nSeq = SequenceOf(strLine);
    ASSERT_GE(nSeq, 0) << strLine;
    ASSERT_EQ(vecLines[static_cast<size_t>(nSeq)], strLine + "\r\n");
    vecSeq.push_back(nSeq);
  }
  EXPECT_GT(nReported, 0);
  EXPECT_EQ(400u, vecSeq.size() + static_cast<size_t>(nReported));
  for (size_t i = 1; i < vecSeq.size(); ++i) EXPECT_LT(vecSeq[i - 1], vecSeq[i]);
  EXPECT_EQ(0u, logger.GetWriteDrops());
}

TEST(LogWriterFaults, WriteFailedWholeKeepsTheRotationByte) {
  constexpr uint64_t kMax = 20000;
  CTempDir dir;
  // File 00 of an earlier run, taken on at its end.
  const std::string strOld(15000, 'o');
  WriteFile(dir / FileName(0), strOld.substr(0, strOld.size() - 2) + "\r\n");
  // About 23 KB: one rotation when it comes at the limit.
  const std::vector<std::string> vecLines = NumberedLines(150);
  g_nRoomLeft = 0;
  CAsyncLogger::SetWriteForTest(&WriteOnSmallDisk);
  CAsyncLogger logger;
  StartLogger(logger, dir.Path(), 2);
  logger.SetMaxFileSizeBytesForTest(kMax);
  QueueAll(logger, std::vector<std::string>(vecLines.begin(), vecLines.begin() + 1));
  // The first write failed without writing anything.
  while (logger.GetWriteDrops() == 0) sched_yield();
  g_nRoomLeft = -1;
  QueueAll(logger, std::vector<std::string>(vecLines.begin() + 1, vecLines.end()));
  logger.Stop();
  CAsyncLogger::SetWriteForTest(nullptr);
  // The old file was moved away at the first line that took it to the limit.
  const std::string strMoved = ReadFile(dir / FileName(1));
  EXPECT_EQ(0u, strMoved.find(strOld.substr(0, 100)));
  EXPECT_GE(strMoved.size(), kMax);
  EXPECT_LT(strMoved.size(), kMax + 1024);
}

// The seam of a disk that is full for as long as the logger runs.
std::atomic<CAsyncLogger *> g_pFullWhileRunning{nullptr};

ssize_t WriteOnceStopping(int nFd, const void *pData, size_t nLength) {
  if (g_pFullWhileRunning.load()->IsRunning()) {
    errno = ENOSPC;
    return -1;
  }
  return write(nFd, pData, nLength);
}

TEST(LogWriterFaults, LinesLostBeforeTheStopAreReportedAtIt) {
  CTempDir dir;
  CAsyncLogger logger;
  g_pFullWhileRunning = &logger;
  CAsyncLogger::SetWriteForTest(&WriteOnceStopping);
  StartLogger(logger, dir.Path(), 2);
  const std::vector<std::string> vecLines = NumberedLines(5);
  QueueAll(logger, vecLines);
  while (logger.GetWriteDrops() != vecLines.size() || logger.GetQueuedForTest() != 0) sched_yield();
  logger.Stop();
  CAsyncLogger::SetWriteForTest(nullptr);
  const std::vector<std::string> vecHave = SplitLines(ReadFile(dir / FileName(0)));
  ASSERT_EQ(1u, vecHave.size());
  EXPECT_NE(std::string::npos, vecHave[0].find("Log lines dropped, nRingFull[0], nWriteFailed[5]")) << vecHave[0];
  EXPECT_EQ(0u, logger.GetWriteDrops());
}

// The slow-disk seam: a write waits until the test lets it go on.
std::mutex g_diskMutex;
std::condition_variable g_diskCv;
bool g_bWriterInside = false;
bool g_bDiskGoesOn = false;

ssize_t WriteWhenLetGo(int nFd, const void *pData, size_t nLength) {
  std::unique_lock<std::mutex> lock(g_diskMutex);
  g_bWriterInside = true;
  g_diskCv.notify_all();
  g_diskCv.wait(lock, [] { return g_bDiskGoesOn; });
  return write(nFd, pData, nLength);
}

TEST(LogWriterFaults, RingFullLossIsReported) {
  CTempDir dir;
  g_bWriterInside = false;
  g_bDiskGoesOn = false;
  CAsyncLogger::SetWriteForTest(&WriteWhenLetGo);
  CAsyncLogger logger;
  logger.SetRingEntries(10);
  StartLogger(logger, dir.Path(), 2);
  const std::string strLine = "seq=1\r\n";
  ASSERT_EQ(0, logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size())));
  {
    // The writer holds the first line in its write: the ring fills behind it.
    std::unique_lock<std::mutex> lock(g_diskMutex);
    g_diskCv.wait(lock, [] { return g_bWriterInside; });
  }
  int nQueued = 1;
  int nRefused = 0;
  for (int i = 0; i < 100; ++i) {
    if (logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size())) == -6) {
      ++nRefused;
    } else {
      ++nQueued;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_diskMutex);
    g_bDiskGoesOn = true;
  }
  g_diskCv.notify_all();
  logger.Stop();
  CAsyncLogger::SetWriteForTest(nullptr);
  EXPECT_EQ(10, nQueued);
  // One report of every refused line, before the lines after the first.
  const std::vector<std::string> vecLines = SplitLines(ReadFile(dir / FileName(0)));
  ASSERT_EQ(static_cast<size_t>(nQueued) + 1, vecLines.size());
  EXPECT_EQ("seq=1", vecLines[0]);
  EXPECT_NE(std::string::npos, vecLines[1].find("Description:[RunFileWriter]Log lines dropped, nRingFull[" +
                                                std::to_string(nRefused) + "], nWriteFailed[0]"))
      << vecLines[1];
  EXPECT_EQ(0u, logger.GetRingFullDrops());
}

TEST(LogFolder, LogFileNeverTakesAStandardDescriptor) {
  CTempDir dir;
  const int nSaved = dup(0);
  ASSERT_GE(nSaved, 0);
  close(0);
  CAsyncLogger logger;
  logger.SetOutputType(1);
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s", dir.Path().c_str());
  const int nStart = logger.Start(chDir, "ZTFGCTI_LC");
  const bool bZeroFree = fcntl(0, F_GETFD) < 0;
  logger.Stop();
  dup2(nSaved, 0);
  close(nSaved);
  ASSERT_EQ(0, nStart);
  EXPECT_TRUE(bZeroFree);
}

TEST(LogFolder, NoComponentIsReachedThroughALink) {
  CTempDir dir;
  CTempDir elsewhere;
  ASSERT_EQ(0, mkdir((dir / "real").c_str(), 0755));
  ASSERT_EQ(0, symlink(elsewhere.Path().c_str(), (dir / "real/link").c_str()));
  // A link at the folder itself and one in the middle of the path.
  for (const std::string &strDir : {dir / "real/link", dir / "real/link/ZtSdkLog"}) {
    SCOPED_TRACE(strDir);
    CAsyncLogger logger;
    logger.SetOutputType(1);
    char chDir[kLogDirSize];
    std::snprintf(chDir, sizeof(chDir), "%s", strDir.c_str());
    EXPECT_EQ(-6, logger.Start(chDir, "ZTFGCTI_LC"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  // Missing folders are made; "." and repeated "/" are taken as they are.
  CAsyncLogger logger;
  logger.SetOutputType(1);
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s/real//./a/b", dir.Path().c_str());
  ASSERT_EQ(0, logger.Start(chDir, "ZTFGCTI_LC"));
  logger.Stop();
  EXPECT_TRUE(Exists(dir / "real/a/b/ZTFGCTI_LC_00.log"));
}

TEST(LogSettingsFile, ValuesAreReadWholeAndOnesThatDoNotFitRefused) {
  CTempDir dir;
  const std::string strIni = dir / "LogServer.ini";
  WriteFile(strIni,
            "[Level]\nLogLevel=0000000000000000005\n[File]\nFileSize=000000000000000000050\n"
            "FileNum=99999999999999999999999\n");
  ASSERT_EQ(0, ZT_LOG_SetLogConfigFilePath(strIni.c_str()));
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  int nLevel = 0;
  int nFileNum = 0;
  uint64_t nMaxSize = 0;
  ASSERT_EQ(0, ZT_LOG_GetLogLevel(&nLevel));
  ASSERT_EQ(0, ZT_LOG_TestGetFileSettings(&nFileNum, &nMaxSize));
  ZT_LOG_DestroyLogger();
  EXPECT_EQ(5, nLevel);
  EXPECT_EQ(50u * 1048576u, nMaxSize);
  EXPECT_EQ(10, nFileNum);
}

TEST(LogServerPort, OnlyRootOrOurUserMayHoldThePort) {
  const std::string strHead =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const std::string strHead6 = "  sl  local_address                         remote_address                        st\n";
  const auto Line = [](const char *pLocal, unsigned nUid) {
    char chLine[256];
    std::snprintf(chLine, sizeof(chLine),
                  "  12: %s 00000000:0000 07 00000000:00000000 00:00000000 00000000 %5u        0 4242 2 0 0\n", pLocal,
                  nUid);
    return std::string(chLine);
  };
  const auto Line6 = [](const char *pLocal, unsigned nUid) {
    char chLine[256];
    std::snprintf(
        chLine, sizeof(chLine),
        "  3: %s 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000 %5u 0 99 2 0 0\n",
        pLocal, nUid);
    return std::string(chLine);
  };
  struct Case {
    std::string strUdp;
    std::string strUdp6;
    ELogServerPort eWant;
    uid_t nWantUid;
  };
  const Case cases[] = {
      {strHead, strHead6, ZT_LOG_PORT_NONE, 0},
      {strHead + Line("0100007F:3039", 0), strHead6, ZT_LOG_PORT_OURS, 0},
      {strHead + Line("0100007F:3039", 1000), strHead6, ZT_LOG_PORT_OURS, 0},
      {strHead + Line("0100007F:3039", 1001), strHead6, ZT_LOG_PORT_OTHER, 1001},
      {strHead + Line("00000000:3039", 1002), strHead6, ZT_LOG_PORT_OTHER, 1002},
      // Another port, another address: not where the lines go.
      {strHead + Line("0100007F:3038", 1001) + Line("0200007F:3039", 1001), strHead6, ZT_LOG_PORT_NONE, 0},
      {strHead + Line("0100007F:3039", 0), strHead6 + Line6("00000000000000000000000000000000:3039", 1003),
       ZT_LOG_PORT_OTHER, 1003},
      {strHead, strHead6 + Line6("0000000000000000FFFF00000100007F:3039", 1000), ZT_LOG_PORT_OURS, 0},
  };
  for (const Case &c : cases) {
    uid_t nUid = 0;
    EXPECT_EQ(c.eWant, ZtLogCheckServerPort(c.strUdp, c.strUdp6, 12345, 1000, &nUid)) << c.strUdp << c.strUdp6;
    EXPECT_EQ(c.nWantUid, nUid);
  }
}

}  // namespace
