// Settings of the ZT_LOG_ calls: checks, freezing while created, the
// reference count, the reset at the last destroy and the level filter.
#include <gtest/gtest.h>

#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/LoggerTestSeams.h"
#include "LogTestSupport.h"

namespace {

using lc_log_test::CTempDir;
using lc_log_test::Exists;
using lc_log_test::ReadFile;
using lc_log_test::SplitLines;
using lc_log_test::WriteFile;

// Supplies a non-null function for the registration cases of ArgumentChecks, so that a rejected
// name is the one thing wrong with the call.
int DummyCallback(int, const char *, uint64_t) { return 0; }

// Sets folder and output type before the create, because both setters answer -3 once a logger
// exists. The values -100 and -101 tell a refused setter apart from the code of
// ZT_LOG_CreateLogger, which is passed through unchanged.
int StartFileLogger(const std::string &strDir) {
  if (ZT_LOG_SetLogLocalConfig(strDir.c_str(), "ZTFGCTI_LC") != 0) return -100;
  if (ZT_LOG_SetLogOutputType(1) != 0) return -101;
  return ZT_LOG_CreateLogger();
}

TEST(LogSettings, ArgumentChecks) {
  // The string pairs lie on both sides of a length limit: 63, 127 and 255 characters are accepted
  // where 64, 128 and 256 are refused with -5.
  const std::string str64(64, 'n');
  const std::string str63(63, 'n');
  const std::string str256(256, 'd');
  const std::string str255(255, 'd');
  const std::string str128(128, 'b');
  const std::string str127(127, 'b');
  struct Case {
    const char *pWhat;
    int nGot;
    int nWant;
  };
  // The calls run while this array is initialised, from top to bottom; the loop below merely
  // compares the stored results. No logger exists yet, so -5 here comes from the argument and not
  // from the frozen state.
  const Case cases[] = {
      {"callback null", ZT_LOG_RegisterLogLevelCallBack(nullptr, "n", 0), -5},
      {"callback name null", ZT_LOG_RegisterLogLevelCallBack(&DummyCallback, nullptr, 0), -5},
      {"callback name 64", ZT_LOG_RegisterLogLevelCallBack(&DummyCallback, str64.c_str(), 0), -5},
      {"callback name 63", ZT_LOG_RegisterLogLevelCallBack(&DummyCallback, str63.c_str(), 0), 0},
      {"dir null", ZT_LOG_SetLogLocalConfig(nullptr, "b"), -5},
      {"base null", ZT_LOG_SetLogLocalConfig("d", nullptr), -5},
      {"dir empty", ZT_LOG_SetLogLocalConfig("", "b"), -5},
      {"base empty", ZT_LOG_SetLogLocalConfig("d", ""), -5},
      {"dir 256", ZT_LOG_SetLogLocalConfig(str256.c_str(), "b"), -5},
      {"dir 255", ZT_LOG_SetLogLocalConfig(str255.c_str(), "b"), 0},
      {"base 128", ZT_LOG_SetLogLocalConfig("d", str128.c_str()), -5},
      {"base 127", ZT_LOG_SetLogLocalConfig("d", str127.c_str()), 0},
      {"size 9", ZT_LOG_SetLogFileSize(9), -5},
      {"size 10", ZT_LOG_SetLogFileSize(10), 0},
      {"size 200", ZT_LOG_SetLogFileSize(200), 0},
      {"size 201", ZT_LOG_SetLogFileSize(201), -5},
      {"num 1", ZT_LOG_SetLogFileNum(1), -5},
      {"num 2", ZT_LOG_SetLogFileNum(2), 0},
      {"num 100", ZT_LOG_SetLogFileNum(100), 0},
      {"num 101", ZT_LOG_SetLogFileNum(101), -5},
      {"level out null", ZT_LOG_GetLogLevel(nullptr), -5},
      {"library null", ZT_LOG_SetLogLibraryName(nullptr), -5},
      {"library 128", ZT_LOG_SetLogLibraryName(str128.c_str()), -5},
      {"library 127", ZT_LOG_SetLogLibraryName(str127.c_str()), 0},
      {"buffers 9", ZT_LOG_SetLogBufferNum(9), -5},
      {"buffers 1025", ZT_LOG_SetLogBufferNum(1025), -5},
      {"buffers 10", ZT_LOG_SetLogBufferNum(10), 0},
      {"config null", ZT_LOG_SetLogConfigFilePath(nullptr), -5},
      {"config missing", ZT_LOG_SetLogConfigFilePath("/nonexistent/zt/LogServer.ini"), -5},
      {"message size", ZT_LOG_SetLogMessageSize(77), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.nWant, c.nGot) << c.pWhat;
  ZT_LOG_DestroyLogger();
}

// Two creates share one logger. The first destroy must leave it running with its settings, the
// second ends it and restores the defaults.
TEST(LogSettings, FrozenWhileCreatedAndCountedReferences) {
  CTempDir dir;
  // Level 5 differs from the default 4, so reading it back after the first destroy shows that
  // nothing was reset.
  ASSERT_EQ(0, ZT_LOG_SetLogLevel(5));
  ASSERT_EQ(0, StartFileLogger(dir.Path()));
  // These arguments are not the reason for the refusal: 100 buffers, for example, lies between the
  // accepted 10 and the refused 1025. The -3 therefore comes from the running logger.
  EXPECT_EQ(-3, ZT_LOG_SetLogLocalConfig(dir.Path().c_str(), "X"));
  EXPECT_EQ(-3, ZT_LOG_SetLogOutputType(2));
  EXPECT_EQ(-3, ZT_LOG_SetLogLibraryName("x"));
  EXPECT_EQ(-3, ZT_LOG_SetLogBufferNum(100));
  EXPECT_EQ(-3, ZT_LOG_SetLogMessageSize(1));
  // Level, size and count still change.
  EXPECT_EQ(0, ZT_LOG_SetLogFileSize(50));
  EXPECT_EQ(0, ZT_LOG_SetLogFileNum(5));
  int nFileNum = 0;
  uint64_t nMaxSize = 0;
  ASSERT_EQ(0, ZT_LOG_TestGetFileSettings(&nFileNum, &nMaxSize));
  EXPECT_EQ(5, nFileNum);
  // The size is set in MiB and reported in bytes: 50 * 1048576 = 52428800.
  EXPECT_EQ(50u * 1048576u, nMaxSize);

  ASSERT_EQ(0, ZT_LOG_CreateLogger());
  ASSERT_EQ(0, ZT_LOG_DestroyLogger());
  int nLevel = 0;
  ASSERT_EQ(0, ZT_LOG_GetLogLevel(&nLevel));
  EXPECT_EQ(5, nLevel);
  // A level 5 line passes just because the level is still 5; at the default 4 it would be dropped.
  // Finding it in the file proves that both logger and level survived the first destroy.
  ZT_LOG_WriteLog(5, "f.cpp", 1, "F", "", "still running");
  ASSERT_EQ(0, ZT_LOG_DestroyLogger());
  // One destroy more than there were creates is accepted and returns 0.
  EXPECT_EQ(0, ZT_LOG_DestroyLogger());
  EXPECT_EQ(1u, SplitLines(ReadFile(dir / "ZTFGCTI_LC_00.log")).size());

  // Every setting is back at its default: the level is 4, there is no
  // folder, and a line is dropped.
  nLevel = -1;
  // Without a logger the call returns 0 but leaves the output untouched, hence the -1. The default
  // level can be read after the next start, further down.
  EXPECT_EQ(0, ZT_LOG_GetLogLevel(&nLevel));
  EXPECT_EQ(-1, nLevel);
  ZT_LOG_WriteLog(1, "f.cpp", 1, "F", "", "after destroy");
  EXPECT_EQ(-5, ZT_LOG_CreateLogger());
  CTempDir second;
  ASSERT_EQ(0, StartFileLogger(second.Path()));
  ASSERT_EQ(0, ZT_LOG_GetLogLevel(&nLevel));
  EXPECT_EQ(4, nLevel);
  ASSERT_EQ(0, ZT_LOG_TestGetFileSettings(&nFileNum, &nMaxSize));
  EXPECT_EQ(10, nFileNum);
  EXPECT_EQ(20u * 1048576u, nMaxSize);
  ZT_LOG_DestroyLogger();
}

// Values outside their range, or not numeric, leave that setting at its default: level 4, 10
// files, 20 MiB.
TEST(LogSettings, ConfigurationFileSetsOnlyValuesInRange) {
  CTempDir dir;
  struct Case {
    const char *pText;
    int nLevel;
    int nFileNum;
    uint64_t nMiB;
  };
  // The expected numbers are level, file count and MiB, while the text names FileSize before
  // FileNum: the second row has FileSize=30 and FileNum=3 and expects 6, 3, 30. The last row uses
  // the upper bounds 200 and 100 with level 0.
  const Case cases[] = {
      {"[Level]\nLogLevel=9\n[File]\nFileSize=5\nFileNum=1\n", 4, 10, 20},
      {"[Level]\nLogLevel=6\n[File]\nFileSize=30\nFileNum=3\n", 6, 3, 30},
      {"[Level]\nLogLevel=x\n[File]\nFileSize=201\nFileNum=abc\n", 4, 10, 20},
      {"[Level]\nLogLevel=0\n[File]\nFileSize=200\nFileNum=100\n", 0, 100, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pText);
    const std::string strIni = dir / "LogServer.ini";
    // The file has to exist before its path is set, since a missing path is refused with -5.
    WriteFile(strIni, c.pText);
    ASSERT_EQ(0, ZT_LOG_SetLogConfigFilePath(strIni.c_str()));
    ASSERT_EQ(0, StartFileLogger(dir.Path()));
    int nLevel = -1;
    int nFileNum = 0;
    uint64_t nMaxSize = 0;
    ASSERT_EQ(0, ZT_LOG_GetLogLevel(&nLevel));
    ASSERT_EQ(0, ZT_LOG_TestGetFileSettings(&nFileNum, &nMaxSize));
    EXPECT_EQ(c.nLevel, nLevel);
    EXPECT_EQ(c.nFileNum, nFileNum);
    EXPECT_EQ(c.nMiB * 1048576u, nMaxSize);
    // Returns the settings to their defaults, so a row with refused values does not inherit those
    // of the row before it.
    ZT_LOG_DestroyLogger();
  }
  // A path that does not fit the setting changes nothing.
  const std::string strLong = dir.Path() + "/" + std::string(255, 'p');
  // The name alone has 255 characters, while the whole path has 21 + 1 + 255 = 277, more than the
  // setting holds.
  WriteFile(strLong, "[Level]\nLogLevel=6\n");
  // A missing file gives -5 too, so the check makes sense only if the file system accepted the
  // long name.
  if (Exists(strLong)) {
    EXPECT_EQ(-5, ZT_LOG_SetLogConfigFilePath(strLong.c_str()));
  }
}

// A line is kept if its level is not above the current one, negative levels included: with 4 set,
// the file holds -1, 0, 1, 2, 3 and 4.
TEST(LogSettings, LevelFilterTable) {
  const int kLineLevels[] = {-1, 0, 1, 2, 3, 4, 5, 6, 9};
  const int kCurrent[] = {0, 2, 4, 6, 9};
  for (int nCurrent : kCurrent) {
    SCOPED_TRACE(nCurrent);
    CTempDir dir;
    ASSERT_EQ(0, StartFileLogger(dir.Path()));
    // The level may change after the create. The call takes 9 here, although LogLevel=9 in a
    // configuration file is ignored.
    ASSERT_EQ(0, ZT_LOG_SetLogLevel(nCurrent));
    for (int nLevel : kLineLevels) ZT_LOG_WriteLog(nLevel, "f.cpp", nLevel, "F", "", "level %d", nLevel);
    // A line without a source file must leave no trace. If it did, rfind would return npos, npos +
    // 6 would wrap to 5, and the rest of that line would spoil strGot.
    ZT_LOG_WriteLog(1, nullptr, 1, "F", "", "no source file");
    ZT_LOG_DestroyLogger();
    std::string strWant;
    std::string strGot;
    for (int nLevel : kLineLevels) {
      if (nLevel <= nCurrent) strWant += std::to_string(nLevel) + " ";
    }
    for (const std::string &strLine : SplitLines(ReadFile(dir / "ZTFGCTI_LC_00.log"))) {
      strGot += strLine.substr(strLine.rfind("level ") + 6) + " ";
    }
    EXPECT_EQ(strWant, strGot);
  }
}

TEST(LogSettings, FailedStartFreesTheLoggerAndAllowsAnotherCreate) {
  CTempDir dir;
  // The folder is a regular file: file 00 cannot be opened.
  WriteFile(dir / "blocked", "x");
  ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig((dir / "blocked").c_str(), "ZTFGCTI_LC"));
  ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
  // After this failure no reference may remain, or the setters in StartFileLogger below would
  // answer -3.
  EXPECT_EQ(-6, ZT_LOG_CreateLogger());
  ZT_LOG_WriteLog(1, "f.cpp", 1, "F", "", "dropped");
  EXPECT_EQ(0, ZT_LOG_DestroyLogger());
  ASSERT_EQ(0, StartFileLogger(dir.Path()));
  ZT_LOG_WriteLog(1, "f.cpp", 1, "F", "", "kept");
  ZT_LOG_DestroyLogger();
  EXPECT_EQ(1u, SplitLines(ReadFile(dir / "ZTFGCTI_LC_00.log")).size());
}

}  // namespace
