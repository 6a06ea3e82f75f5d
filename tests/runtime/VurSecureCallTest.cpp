// The bounded-call report hook and its reporting forms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <functional>
#include <string>
#include <thread>

#include "VurRuntime.h"

namespace {

// Holds the arguments of the latest report as copies, while nCount adds up all reports since the
// fixture last reset it.
struct Report {
  int nCount = 0;
  std::string sFile;
  int nLine = 0;
  std::string sFunction;
  std::string sCall;
  int nCode = 0;
};

// The callback has no context argument, so it can hand its data to the tests only through a
// global.
Report g_report;

void Capture(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode) {
  g_report.nCount++;
  g_report.sFile = pFile;
  g_report.nLine = nLine;
  g_report.sFunction = pFunction;
  g_report.sCall = pCall;
  g_report.nCode = nCode;
}

// A reporter that fails a bounded call itself, as a logging reporter might.
void CaptureAndFail(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode) {
  // Records first, so that a nested report, if one came through, would show as a second count.
  Capture(pFile, nLine, pFunction, pCall, nCode);
  char ach[2];
  // Two bytes cannot hold the text, so this call fails while a report is already being delivered.
  VUR_STRCPY_S(ach, sizeof(ach), "does not fit");
}

// Each test starts with an empty report and the capturing hook. TearDown removes the hook, so
// failures in other tests of the same program do not land in g_report.
class VurSecureCall : public testing::Test {
 protected:
  void SetUp() override {
    g_report = Report();
    VUR_SetSecureCallReport(Capture);
  }
  void TearDown() override { VUR_SetSecureCallReport(nullptr); }
};

// Supplies the va_list that the VUR_VSPRINTF_S form needs, and hands back the line of the call
// through pnLine.
int CallVsprintf(int *pnLine, char *pDest, size_t nDestMax, const char *pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  // Each line number must be the reporting call's own line.
  // clang-format off
  *pnLine = __LINE__; const int nRet = VUR_VSPRINTF_S(pDest, nDestMax, pFormat, args);
  // clang-format on
  va_end(args);
  return nRet;
}

TEST_F(VurSecureCall, EachFormReportsItsFailureWithTheCallSite) {
  char ach[4];
  // Appending achOverlap + 1 to achOverlap makes source and destination share memory, which
  // triggers the overlap error.
  char achOverlap[8] = "abcdef";
  int nLine = 0;
  struct Case {
    const char *pCall;
    int nExpected;
    // Makes one failing call and stores its line in nLine. Both must sit on one source line, which
    // is why formatting is switched off around the table.
    std::function<int()> fnFail;
  };
  // clang-format off
  const Case aCases[] = {
      {"VUR_MEMSET_S", ERANGE, [&] { nLine = __LINE__; return VUR_MEMSET_S(ach, 0, 0, 1); }},
      {"VUR_MEMCPY_S", ERANGE_AND_RESET, [&] { nLine = __LINE__; return VUR_MEMCPY_S(ach, sizeof(ach), "abcdef", 6); }},
      {"VUR_STRCPY_S", ERANGE_AND_RESET, [&] { nLine = __LINE__; return VUR_STRCPY_S(ach, sizeof(ach), "abcdef"); }},
      {"VUR_STRNCPY_S", EINVAL_AND_RESET, [&] { nLine = __LINE__; return VUR_STRNCPY_S(ach, sizeof(ach), nullptr, 2); }},
      {"VUR_STRCAT_S", EOVERLAP_AND_RESET, [&] { nLine = __LINE__; return VUR_STRCAT_S(achOverlap, sizeof(achOverlap), achOverlap + 1); }},
      {"VUR_SPRINTF_S", -1, [&] { nLine = __LINE__; return VUR_SPRINTF_S(ach, sizeof(ach), "%d", 12345); }},
      {"VUR_VSPRINTF_S", -1, [&] { return CallVsprintf(&nLine, ach, sizeof(ach), "%s", "long text"); }},
      {"VUR_SSCANF_S", -1, [&] { nLine = __LINE__; return VUR_SSCANF_S(nullptr, "%d", &nLine); }},
  };
  // clang-format on
  int nReports = 0;
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pCall);
    // Runs first, because it sets nLine and fills g_report for the checks that follow.
    EXPECT_EQ(c.nExpected, c.fnFail());
    // The running count shows that each failure gives exactly one report, neither none nor two.
    EXPECT_EQ(++nReports, g_report.nCount);
    EXPECT_EQ(__FILE__, g_report.sFile);
    EXPECT_EQ(nLine, g_report.nLine);
    EXPECT_EQ(c.pCall, g_report.sCall);
    EXPECT_EQ(c.nExpected, g_report.nCode);
    EXPECT_EQ(c.nExpected, VUR_GetLastSecureCallResult());
  }
}

// "abc" needs 4 bytes with its terminator, so 3 are too few. The call sits in a function of its
// own, so the reported name can differ from the test body's.
void CopyIntoSmallBuffer() {
  char ach[3];
  VUR_STRCPY_S(ach, sizeof(ach), "abc");
}

TEST_F(VurSecureCall, ReportsTheEnclosingFunctionName) {
  CopyIntoSmallBuffer();
  EXPECT_EQ(1, g_report.nCount);
  EXPECT_EQ("CopyIntoSmallBuffer", g_report.sFunction);
  char ach[2];
  int nLine = 0;
  CallVsprintf(&nLine, ach, sizeof(ach), "%d", 100);
  EXPECT_EQ("CallVsprintf", g_report.sFunction);
}

TEST_F(VurSecureCall, SuccessIsStoredButNotReported) {
  char ach[8];
  EXPECT_EQ(3, VUR_SPRINTF_S(ach, sizeof(ach), "%d", 123));
  // The stored result is the call's own return value, here the 3 characters written, so a last
  // result other than 0 does not by itself mean failure.
  EXPECT_EQ(3, VUR_GetLastSecureCallResult());
  int nValue = 0;
  EXPECT_EQ(0, VUR_SSCANF_S("x", "%d", &nValue));  // no field converted is no error
  EXPECT_EQ(0, VUR_STRCPY_S(ach, sizeof(ach), "abc"));
  EXPECT_EQ(0, VUR_GetLastSecureCallResult());
  EXPECT_EQ(0, g_report.nCount);
}

TEST_F(VurSecureCall, WithoutCallbackOnlyTheLastResultChanges) {
  VUR_SetSecureCallReport(nullptr);
  char ach[4] = "abc";
  EXPECT_EQ(-1, VUR_SPRINTF_S(ach, sizeof(ach), "%s", "too long"));
  EXPECT_EQ(-1, VUR_GetLastSecureCallResult());
  // The buffer held "abc" before, so the empty string shows that a failed print clears its
  // destination.
  EXPECT_STREQ("", ach);
  // Calling the report function directly with no hook installed must simply return.
  VUR_ReportSecureCallError("file", 1, "function", "VUR_MEMCPY_S", 34);
  EXPECT_EQ(0, g_report.nCount);
}

TEST_F(VurSecureCall, AReporterThatFailsIsNotReportedAgain) {
  VUR_SetSecureCallReport(CaptureAndFail);
  char ach[4];
  EXPECT_EQ(-1, VUR_SPRINTF_S(ach, sizeof(ach), "%s", "too long"));
  // The reporter's own failing copy is not counted, which shows that the nested report was held
  // back.
  EXPECT_EQ(1, g_report.nCount);
  EXPECT_EQ("VUR_SPRINTF_S", g_report.sCall);
  // The caller still sees its own call's result.
  EXPECT_EQ(-1, VUR_GetLastSecureCallResult());
  // The guard is released afterwards.
  EXPECT_EQ(ERANGE_AND_RESET, VUR_STRCPY_S(ach, sizeof(ach), "abcdef"));
  // A second failure is reported again, so the guard did not stay set after the first.
  EXPECT_EQ(2, g_report.nCount);
}

TEST_F(VurSecureCall, LastResultIsPerThread) {
  char ach[4];
  EXPECT_EQ(0, VUR_STRCPY_S(ach, sizeof(ach), "ab"));
  int nOtherResult = 0;
  std::thread other([&] {
    char achOther[2];
    VUR_STRCPY_S(achOther, sizeof(achOther), "abc");
    nOtherResult = VUR_GetLastSecureCallResult();
  });
  // Join before reading nOtherResult and g_report, which the thread writes without a lock.
  other.join();
  EXPECT_EQ(ERANGE_AND_RESET, nOtherResult);
  EXPECT_EQ(0, VUR_GetLastSecureCallResult());
  // The hook is shared by all threads, unlike the last result, so the other thread's failure is
  // counted here.
  EXPECT_EQ(1, g_report.nCount);
}

}  // namespace
