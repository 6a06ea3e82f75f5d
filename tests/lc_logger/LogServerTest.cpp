// Files or log server, fixed at start: with the real log server program on
// the loopback port every line arrives as it was formatted; without it the
// lines go to files. Both take the CTest lock on the port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/LoggerTestSeams.h"
#include "AsyncLogger/UdpWorkModule.h"
#include "AsyncLogger/ZtAsyncLog.h"
#include "LogTestSupport.h"

namespace {

using lc_log_test::CLogServerProcess;
using lc_log_test::CTempDir;
using lc_log_test::Exists;
using lc_log_test::ReadFile;
using lc_log_test::SequenceOf;
using lc_log_test::SplitLines;

constexpr int kLines = 200;

void WriteLines() {
  for (int i = 0; i < kLines; ++i) ZT_LOG_WriteLog(4, "Srv.cpp", 9, "CSrv::Send", "IF1", "seq=%d", i);
}

void ExpectAllLines(const std::string &strText) {
  const std::vector<std::string> vecLines = SplitLines(strText);
  ASSERT_EQ(static_cast<size_t>(kLines), vecLines.size());
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(i, SequenceOf(vecLines[static_cast<size_t>(i)]));
    EXPECT_EQ(0u, vecLines[static_cast<size_t>(i)].find("Info    "));
  }
  EXPECT_EQ("\r\n", strText.substr(strText.size() - 2));
}

TEST(LogServerMode, LinesGoToTheRunningLogServer) {
  CTempDir dir;
  CLogServerProcess server;
  ASSERT_TRUE(server.Start(ZT_LOG_SERVER_PROGRAM, dir / "server.log"));
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig((dir / "files").c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  EXPECT_EQ(1, ZT_LOG_TestIsServerMode());
  WriteLines();
  // A line of the longest size is one datagram too.
  const std::string strLong(1500, 'L');
  ZT_LOG_WriteLog(4, "Srv.cpp", 9, "Send", "", "%s", strLong.c_str());
  ZT_LOG_DestroyLogger();
  EXPECT_EQ(0, server.Stop());
  EXPECT_FALSE(Exists(dir / "files/ZTFGCTI_LC_00.log"));
  const std::string strText = ReadFile(dir / "server.log");
  ASSERT_GT(strText.size(), 1023u);
  const std::string strLast = strText.substr(strText.size() - 1023);
  EXPECT_EQ(0u, strLast.find("Info    "));
  EXPECT_EQ("\r\n", strLast.substr(1021));
  ExpectAllLines(strText.substr(0, strText.size() - 1023));
}

TEST(LogServerMode, FilesWhenNoLogServerRuns) {
  if (ZtLogFindProcess(kLogDefaultServerName) != 0) GTEST_SKIP() << "a log server runs on this machine";
  CTempDir dir;
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  EXPECT_EQ(0, ZT_LOG_TestIsServerMode());
  WriteLines();
  ZT_LOG_DestroyLogger();
  ExpectAllLines(ReadFile(dir / "ZTFGCTI_LC_00.log"));
}

// The log server program run as the user "nobody" (uid 65534), through
// setpriv, on the same port.
pid_t StartServerAsNobody(const std::string &strLogFile) {
  int nPipe[2];
  if (pipe2(nPipe, O_CLOEXEC) != 0) return -1;
  const pid_t nPid = fork();
  if (nPid == 0) {
    dup2(nPipe[1], 1);
    execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZT_LOG_SERVER_PROGRAM,
          strLogFile.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(nPipe[1]);
  char chReady[16] = {0};
  const bool bReady = nPid > 0 && read(nPipe[0], chReady, sizeof(chReady) - 1) > 0;
  close(nPipe[0]);
  if (!bReady && nPid > 0) {
    kill(nPid, SIGKILL);
    waitpid(nPid, nullptr, 0);
    return -1;
  }
  return nPid;
}

TEST(LogServerMode, LogServerOfAnotherUserIsNotUsed) {
  if (access("/usr/bin/setpriv", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and setpriv";
  CTempDir dir;
  const std::string strServerLog = dir / "server.log";
  lc_log_test::WriteFile(strServerLog, "");
  ASSERT_EQ(0, chown(strServerLog.c_str(), 65534, 65534));
  ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
  const pid_t nServer = StartServerAsNobody(strServerLog);
  ASSERT_GT(nServer, 0);
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig((dir / "files").c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  EXPECT_EQ(0, ZT_LOG_TestIsServerMode());
  WriteLines();
  ZT_LOG_DestroyLogger();
  kill(nServer, SIGTERM);
  waitpid(nServer, nullptr, 0);
  EXPECT_EQ("", ReadFile(strServerLog));
  // The files say once why the running log server was not used.
  std::string strText = ReadFile(dir / "files/ZTFGCTI_LC_00.log");
  const std::vector<std::string> vecLines = SplitLines(strText);
  ASSERT_EQ(static_cast<size_t>(kLines) + 1, vecLines.size());
  EXPECT_NE(std::string::npos, vecLines[0].find("Log server ZtLogServer is not used: 127.0.0.1:12345 belongs to "
                                                "another user, uid[65534]; writing files"))
      << vecLines[0];
  ExpectAllLines(strText.substr(vecLines[0].size() + 2));
}

// The link seam: the first send waits until the test lets it go on; it and
// every later one fail.
std::mutex g_linkMutex;
std::condition_variable g_linkCv;
bool g_bSenderInside = false;
bool g_bLinkGoesOn = false;
int g_nSends = 0;

uint32_t SendHeldThenFailing(CUdpWorkModule *, UdpPacket *, uint32_t, uint32_t *pnSent) {
  *pnSent = 0;
  std::unique_lock<std::mutex> lock(g_linkMutex);
  ++g_nSends;
  g_bSenderInside = true;
  g_linkCv.notify_all();
  g_linkCv.wait(lock, [] { return g_bLinkGoesOn; });
  return UDP_ERR_SEND;
}

TEST(LogServerMode, FailingSendsAreTriedAgainAfterAPause) {
  g_bSenderInside = false;
  g_bLinkGoesOn = false;
  g_nSends = 0;
  CTempDir dir;
  CLogServerProcess server;
  ASSERT_TRUE(server.Start(ZT_LOG_SERVER_PROGRAM, dir / "server.log"));
  CAsyncLogger::SetSendForTest(&SendHeldThenFailing);
  CAsyncLogger logger;
  logger.SetRingEntries(10);
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s", (dir / "files").c_str());
  ASSERT_EQ(0, logger.Start(chDir, "ZTFGCTI_LC"));
  ASSERT_TRUE(logger.IsServerMode());
  const std::string strLine = "seq=1\r\n";
  ASSERT_EQ(0, logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size())));
  {
    // The writer holds the first line in its send: the ring fills behind it
    // and the rest is refused, to be reported.
    std::unique_lock<std::mutex> lock(g_linkMutex);
    g_linkCv.wait(lock, [] { return g_bSenderInside; });
  }
  for (int i = 0; i < 20; ++i) logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size()));
  ASSERT_GT(logger.GetRingFullDrops(), 0u);
  int nSends = 0;
  {
    std::unique_lock<std::mutex> lock(g_linkMutex);
    g_bLinkGoesOn = true;
    g_linkCv.notify_all();
    // A writer that waits between failed sends makes a few in this time, one
    // that spins twenty at once.
    g_linkCv.wait_for(lock, std::chrono::milliseconds(300), [] { return g_nSends >= 20; });
    nSends = g_nSends;
  }
  logger.Stop();
  CAsyncLogger::SetSendForTest(nullptr);
  EXPECT_LT(nSends, 20);
}

TEST(LogServerProgram, RefusesAPathThatIsNoRegularFile) {
  CTempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  CLogServerProcess server;
  // Without a reader the open would block for ever; the server ends at once.
  EXPECT_FALSE(server.Start(ZT_LOG_SERVER_PROGRAM, dir / "fifo"));
  EXPECT_EQ(1, server.Stop());
}

TEST(LogServerProgram, FullFileDropsWholeDatagramsAndKeepsServing) {
  CTempDir dir;
  const std::string strLog = dir / "server.log";
  int nPipe[2];
  ASSERT_EQ(0, pipe2(nPipe, O_CLOEXEC));
  // At most 1000 bytes in the file.
  const pid_t nPid = fork();
  if (nPid == 0) {
    const struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    dup2(nPipe[1], 1);
    execl(ZT_LOG_SERVER_PROGRAM, ZT_LOG_SERVER_PROGRAM, strLog.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(nPipe[1]);
  char chReady[16] = {0};
  ASSERT_GT(read(nPipe[0], chReady, sizeof(chReady) - 1), 0);
  close(nPipe[0]);
  CUdpWorkModule udp(kUdpLoopback, 0, 64);
  const auto Send = [&udp](const std::string &strData) {
    UdpPacket packet{};
    packet.pData = reinterpret_cast<uint8_t *>(const_cast<char *>(strData.data()));
    packet.nLength = static_cast<uint32_t>(strData.size());
    packet.nPeerIp = kUdpLoopback;
    packet.nPeerPort = kLogServerPort;
    return udp.Send(&packet);
  };
  const std::string strBig(298, 'b');
  for (int i = 0; i < 5; ++i) ASSERT_EQ(UDP_OK, Send(strBig + "\r\n"));
  const std::string strSmall(98, 's');
  ASSERT_EQ(UDP_OK, Send(strSmall + "\r\n"));
  // The server still serves: it ends on the stop request with success.
  kill(nPid, SIGTERM);
  int nStatus = 0;
  waitpid(nPid, &nStatus, 0);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  // Three datagrams fit, the fourth and fifth are dropped whole, the small one fits after them.
  EXPECT_EQ(strBig + "\r\n" + strBig + "\r\n" + strBig + "\r\n" + strSmall + "\r\n", ReadFile(strLog));
}

}  // namespace
