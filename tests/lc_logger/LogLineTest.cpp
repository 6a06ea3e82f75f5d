// The byte-exact line of the logger, the runtime sink and the re-entry guard.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/ZtAsyncLog.h"
#include "LogTestSupport.h"
#include "System/SystemInfo.h"
#include "VurRuntime.h"

namespace {

using lc_log_test::CTempDir;
using lc_log_test::ReadFile;
using lc_log_test::SplitLines;

// The sixth parameter is the format and the values start at the seventh, so the compiler checks
// the calls below. The attribute needs a declaration of its own because GCC does not take it at
// this place in a definition.
std::string Format(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pDevId,
                   const char *pFormat, ...) __attribute__((format(printf, 6, 7)));

std::string Format(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pDevId,
                   const char *pFormat, ...) {
  // The stamp is in local time; with the zone set to UTC the fixed time below prints the same on
  // every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm tmFixed {};
  tmFixed.tm_year = 2026 - 1900;
  // Months count from 0, so 2 is March.
  tmFixed.tm_mon = 2;
  tmFixed.tm_mday = 4;
  tmFixed.tm_hour = 5;
  tmFixed.tm_min = 6;
  tmFixed.tm_sec = 7;
  struct timespec now {};
  now.tv_sec = timegm(&tmFixed);
  // One nanosecond short of 90 ms: the stamp must show 089, so the fraction is cut and not
  // rounded.
  now.tv_nsec = 89999999;
  char chLine[1024];
  va_list args;
  va_start(args, pFormat);
  const int nLength = ZtLogFormatLine(chLine, nLevel, pFile, nLine, pFunction, pDevId, "ZtLCProducer.dll", "demo", 1234,
                                      &now, pFormat, args);
  va_end(args);
  // Built from the returned length and not up to a terminator, so a stray zero byte inside the
  // line would show. A length of 0 gives an empty string.
  return std::string(chLine, static_cast<size_t>(nLength));
}

const std::string kStamp = "2026-03-04 05:06:07:089";

// True when the text has the shape of a time stamp ("9" stands for a digit).
bool LooksLikeStamp(const std::string &strText) {
  const std::string strMask = "9999-99-99 99:99:99:999";
  if (strText.size() != strMask.size()) return false;
  for (size_t i = 0; i < strMask.size(); ++i) {
    const bool bDigit = strText[i] >= '0' && strText[i] <= '9';
    // Where the mask has a 9 the text needs a digit; elsewhere it must have the very same
    // character.
    if (strMask[i] == '9' ? !bDigit : strText[i] != strMask[i]) return false;
  }
  return true;
}

TEST(LogLine, HeaderFieldsByteExact) {
  struct Case {
    std::string strGot;
    std::string strWant;
  };
  // Levels 1 to 6 have their own names, padded to eight characters, and 9, 0 and -1 come out as
  // Trace. The path is cut to the file name and the function to what follows its last "::". Line
  // numbers are padded to four digits, while 12345 keeps all five. A null function or device
  // leaves its field empty.
  const Case cases[] = {
      {Format(4, "/src/lc/IFLightController.cpp", 42, "CInterfaceLayerLC::Init", "IF0", "open %d", 3),
       "Info    " + kStamp +
           "  DevID:IF0  Source-Line:ZtLCProducer.dll(IFLightController.cpp-L0042)  ProcessName:demo(1234)     "
           "Description:[Init]open 3\r\n"},
      {Format(9, "x.cpp", 12345, "A::B::Run", "", "%s", "t"),
       "Trace   " + kStamp +
           "  DevID:  Source-Line:ZtLCProducer.dll(x.cpp-L12345)  ProcessName:demo(1234)     Description:[Run]t\r\n"},
      {Format(0, "a/b/c.cpp", 7, nullptr, nullptr, "zero"),
       "Trace   " + kStamp +
           "  DevID:  Source-Line:ZtLCProducer.dll(c.cpp-L0007)  ProcessName:demo(1234)     Description:[]zero\r\n"},
      {Format(3, "w.cpp", 1, "Plain", "d", "%s", ""),
       "Warning " + kStamp +
           "  DevID:d  Source-Line:ZtLCProducer.dll(w.cpp-L0001)  ProcessName:demo(1234)     Description:[Plain]\r\n"},
      {Format(-1, "e.cpp", 2, "::Lead", "", "m"),
       "Trace   " + kStamp +
           "  DevID:  Source-Line:ZtLCProducer.dll(e.cpp-L0002)  ProcessName:demo(1234)     Description:[Lead]m\r\n"},
      {Format(1, "f.cpp", 3, "F", "", "m"), "Fatal   " + kStamp +
                                                "  DevID:  Source-Line:ZtLCProducer.dll(f.cpp-L0003)  "
                                                "ProcessName:demo(1234)     Description:[F]m\r\n"},
      {Format(2, "f.cpp", 3, "F", "", "m"), "Error   " + kStamp +
                                                "  DevID:  Source-Line:ZtLCProducer.dll(f.cpp-L0003)  "
                                                "ProcessName:demo(1234)     Description:[F]m\r\n"},
      {Format(5, "f.cpp", 3, "F", "", "m"), "Debug   " + kStamp +
                                                "  DevID:  Source-Line:ZtLCProducer.dll(f.cpp-L0003)  "
                                                "ProcessName:demo(1234)     Description:[F]m\r\n"},
      {Format(6, "f.cpp", 3, "F", "", "m"), "Trace   " + kStamp +
                                                "  DevID:  Source-Line:ZtLCProducer.dll(f.cpp-L0003)  "
                                                "ProcessName:demo(1234)     Description:[F]m\r\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.strWant, c.strGot);
}

TEST(LogLine, LengthsAroundTheLimit) {
  const std::string strHeader = Format(4, "f.cpp", 3, "F", "", "%s", "");
  // An empty message leaves the header and CR LF, so two bytes less is the header alone.
  const size_t nHeader = strHeader.size() - 2;
  struct Case {
    size_t nText;      // characters of message
    size_t nWant;      // bytes of the line
    bool bTextIntact;  // the whole message before the CR LF
  };
  // The line is header, text and CR LF, at most 1023 bytes. A text of 1021 - nHeader fills it
  // exactly: 1021 + 2 = 1023. One character more is cut from the text, so that the line still ends
  // in CR LF.
  const Case cases[] = {
      {1020 - nHeader, 1022, true},  {1021 - nHeader, 1023, true}, {1022 - nHeader, 1023, false},
      {1023 - nHeader, 1023, false}, {2000, 1023, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nText);
    const std::string strText(c.nText, 'x');
    const std::string strLine = Format(4, "f.cpp", 3, "F", "", "%s", strText.c_str());
    ASSERT_EQ(c.nWant, strLine.size());
    EXPECT_EQ("\r\n", strLine.substr(strLine.size() - 2));
    // Cutting takes characters from the message only, never from the header.
    EXPECT_EQ(strHeader.substr(0, nHeader), strLine.substr(0, nHeader));
    if (c.bTextIntact) {
      EXPECT_EQ(strText, strLine.substr(nHeader, c.nText));
    }
    EXPECT_EQ(std::string::npos, strLine.find('\0'));
  }
}

TEST(LogLine, HeaderOf511FitsAndLongerLeavesTheLineEmpty) {
  const size_t nBase = Format(4, "f.cpp", 3, "F", "", "%s", "").size() - 2;
  // Each character of the device tag lengthens the header by one, so this tag brings it to exactly
  // 511. With "tail" and CR LF the line has 517 bytes.
  const std::string strFits(511 - nBase, 'd');
  const std::string strLine = Format(4, "f.cpp", 3, "F", strFits.c_str(), "tail");
  EXPECT_EQ(511u + 4 + 2, strLine.size());
  const std::string strTooLong(512 - nBase, 'd');
  // At 512 the header is not cut as a message would be; the whole line is given up.
  EXPECT_EQ("", Format(4, "f.cpp", 3, "F", strTooLong.c_str(), "tail"));
}

// A logger writing to files in a temporary folder for one test.
class LoggerToFiles : public ::testing::Test {
 protected:
  // Uses the global logger, so each test has to leave it stopped for the next one. Folder, library
  // name and output type are set before the logger is created.
  void SetUp() override {
    ASSERT_EQ(0, ZT_LOG_SetLogLocalConfig(m_dir.Path().c_str(), "ZTFGCTI_LC"));
    ASSERT_EQ(0, ZT_LOG_SetLogLibraryName("ZtLCProducer.dll"));
    ASSERT_EQ(0, ZT_LOG_SetLogOutputType(1));
    ASSERT_EQ(0, ZT_LOG_CreateLogger());
  }
  // The hooks go first, so that nothing calls into the logger through them while it stops. After
  // Finish this is a second destroy, which has to do no harm.
  void TearDown() override {
    VUR_SetSecureCallReport(nullptr);
    VUR_SetLogSink(nullptr);
    ZT_LOG_DestroyLogger();
  }
  // Stops the logger and answers the lines of file 00.
  std::vector<std::string> Finish() {
    // Must come before the read, since lines may still wait in the queue.
    ZT_LOG_DestroyLogger();
    return SplitLines(ReadFile(m_dir / "ZTFGCTI_LC_00.log"));
  }
  CTempDir m_dir;
};

TEST_F(LoggerToFiles, WrittenLineCarriesProcessAndClock) {
  ZT_LOG_WriteLog(4, "/x/y/Tool.cpp", 88, "CTool::Run", "IF7", "value %d", 5);
  const std::vector<std::string> vecLines = Finish();
  ASSERT_EQ(1u, vecLines.size());
  char chName[260];
  pid_t nPid = 0;
  ASSERT_EQ(0, GetCurrentProcessInfo(chName, sizeof(chName), &nPid));
  // The time of the call is not known here, so the line is compared in three parts: level, shape
  // of the stamp, and this exact tail.
  const std::string strTail =
      "  DevID:IF7  Source-Line:ZtLCProducer.dll(Tool.cpp-L0088)  ProcessName:" + std::string(chName) + "(" +
      std::to_string(nPid) + ")     Description:[Run]value 5";
  // Eight characters of level, 23 of stamp, then the tail. SplitLines has removed the CR LF. The
  // exact sum rules out extra text between the parts.
  ASSERT_EQ(8 + kStamp.size() + strTail.size(), vecLines[0].size()) << vecLines[0];
  EXPECT_EQ("Info    ", vecLines[0].substr(0, 8));
  EXPECT_TRUE(LooksLikeStamp(vecLines[0].substr(8, kStamp.size()))) << vecLines[0];
  EXPECT_EQ(strTail, vecLines[0].substr(vecLines[0].size() - strTail.size()));
}

TEST_F(LoggerToFiles, RuntimeSinkForwardsWithEmptyTag) {
  VUR_SetLogSink(&ZT_LOG_RuntimeSink);
  VUR_LOG(3, "sink %d", 7);
  // Must be dropped by the level check, so that only the first line is in the file.
  VUR_LOG(5, "above the level");
  const std::vector<std::string> vecLines = Finish();
  ASSERT_EQ(1u, vecLines.size());
  EXPECT_EQ(0u, vecLines[0].find("Warning "));
  EXPECT_NE(std::string::npos, vecLines[0].find("  DevID:  Source-Line:ZtLCProducer.dll(LogLineTest.cpp-L"));
  // TestBody is the method into which GoogleTest puts the body of a test, and the macro passes its
  // name on.
  EXPECT_NE(std::string::npos, vecLines[0].find("Description:[TestBody]sink 7"));
}

int g_nReports = 0;

// The producer's reporter: logs every failed bounded call at Error level.
void LoggingReporter(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode) {
  ++g_nReports;
  // Calls back into the logger. When the report comes from inside ZT_LOG_WriteLog, this is the
  // nested call that the guard has to stop.
  ZT_LOG_WriteLog(2, pFile, nLine, pFunction, "", "%s return error %d", pCall, nCode);
}

TEST_F(LoggerToFiles, ReportRaisedInsideTheLoggerIsNotLoggedAgain) {
  VUR_SetSecureCallReport(&LoggingReporter);
  g_nReports = 0;
  // A header that does not fit fails the bounded print inside the logger.
  const std::string strDevId(600, 'd');
  ZT_LOG_WriteLog(4, "a.cpp", 1, "F", strDevId.c_str(), "lost");
  EXPECT_EQ(1, g_nReports);
  // The same reporter outside the logger logs as usual.
  char chSmall[4];
  // Eight characters and a terminator do not fit into four bytes, so the call fails and reports.
  EXPECT_LT(VUR_SPRINTF_S(chSmall, sizeof(chSmall), "%s", "too long"), 0);
  EXPECT_EQ(2, g_nReports);
  // Two reports but one line: the nested call wrote nothing, and the guard was released again so
  // that the second report got through.
  const std::vector<std::string> vecLines = Finish();
  ASSERT_EQ(1u, vecLines.size());
  EXPECT_NE(std::string::npos, vecLines[0].find("VUR_SPRINTF_S return error"));
  EXPECT_EQ(std::string::npos, vecLines[0].find("lost"));
}

TEST_F(LoggerToFiles, RawStringIsQueuedAsItIs) {
  ZT_LOG_WriteRawString("raw text");
  // Null adds nothing to the file and does not disturb the text queued before it.
  ZT_LOG_WriteRawString(nullptr);
  ZT_LOG_DestroyLogger();
  // No header and no CR LF are added, so the whole file is compared and not its lines.
  EXPECT_EQ("raw text", ReadFile(m_dir / "ZTFGCTI_LC_00.log"));
}

}  // namespace
