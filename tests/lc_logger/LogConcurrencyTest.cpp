// Many threads log at once while the level changes: every accepted line
// arrives whole and in each thread's order (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AsyncLogger/AsyncLogger.h"
#include "LogTestSupport.h"

namespace {

using lc_log_test::CTempDir;
using lc_log_test::ReadFile;
using lc_log_test::SequenceOf;
using lc_log_test::SplitLines;

// Info lines have level 4 and the level only moves between 4 and 5, so none of them may be
// dropped: 4 threads with 200 lines each must give 800.
TEST(LogConcurrency, ThreadsWriteWholeLinesInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  CTempDir dir;
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < kThreads; ++t) {
    vecThreads.emplace_back([t] {
      // The tag must stay two characters long, because the check below cuts out exactly two.
      const std::string strTag = "T" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) ZT_LOG_WriteLog(4, "C.cpp", 1, "Run", strTag.c_str(), "seq=%d", i);
    });
  }
  // These Debug lines pass or not depending on the moment, so they carry the tag L and are not
  // counted.
  std::thread levels([] {
    for (int i = 0; i < 200; ++i) {
      ZT_LOG_SetLogLevel(4 + i % 2);
      int nLevel = 0;
      ZT_LOG_GetLogLevel(&nLevel);
      ZT_LOG_WriteLog(5, "C.cpp", 2, "Level", "L", "debug %d", i);
    }
  });
  for (std::thread &thread : vecThreads) thread.join();
  levels.join();
  // Stopping the logger writes out what is still queued, so the file is read only after this.
  ZT_LOG_DestroyLogger();
  std::map<std::string, long> mapNext;
  size_t nInfo = 0;
  for (const std::string &strLine : SplitLines(ReadFile(dir / "ZTFGCTI_LC_00.log"))) {
    const size_t nTag = strLine.find("DevID:");
    ASSERT_NE(std::string::npos, nTag) << strLine;
    const std::string strTag = strLine.substr(nTag + 6, 2);
    if (strTag[0] != 'T') continue;
    ++nInfo;
    // A new tag starts at 0 in the map, so a lost, doubled or swapped line shows as a wrong
    // number.
    EXPECT_EQ(mapNext[strTag]++, SequenceOf(strLine)) << strLine;
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), nInfo);
}

}  // namespace
