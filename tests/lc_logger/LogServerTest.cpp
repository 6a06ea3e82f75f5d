// Files or log server, fixed at start: with the real log server program on
// the loopback port every line arrives as it was formatted; without it the
// lines go to files. Both take the CTest lock on the port.
#include <gtest/gtest.h>

#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/LoggerTestSeams.h"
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

}  // namespace
