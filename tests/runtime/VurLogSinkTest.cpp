/*
 * Checks that formatted log texts reach only the sink installed at that moment, and that a
 * descriptor owner closes once, moves and releases. The log test gathers its calls in a shared
 * list, which it clears before use.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VurRuntime.h"
#include "VurUniqueFd.h"

namespace {

// Copies the strings, so the checks do not depend on how long the sink's pointers stay valid.
struct Line {
  int nLevel;
  std::string strFunction;
  int nLine;
  std::string strText;
};
std::vector<Line> g_lines;

void Collect(int nLevel, const char *, int nLine, const char *pFunction, const char *pText) {
  g_lines.push_back({nLevel, pFunction, nLine, pText});
}

}  // namespace

TEST(VurLogSink, TextsReachTheInstalledSinkOnlyAndLongTextsAreCut) {
  g_lines.clear();
  VUR_LOG(6, "dropped %d", 1);
  EXPECT_EQ(0, VUR_HasLogSink());
  VUR_SetLogSink(Collect);
  // The log call must stay on the very next line for this number to match.
  const int nLine = __LINE__ + 1;
  VUR_LOG(3, "value[%d] name[%s]", 7, "x");
  const std::string strLong(3000, 'a');
  VUR_LOG(2, "%s", strLong.c_str());
  VUR_SetLogSink(nullptr);
  VUR_LOG(2, "after");
  ASSERT_EQ(2u, g_lines.size());
  EXPECT_EQ(3, g_lines[0].nLevel);
  EXPECT_EQ(nLine, g_lines[0].nLine);
  EXPECT_EQ("TestBody", g_lines[0].strFunction);
  EXPECT_EQ("value[7] name[x]", g_lines[0].strText);
  // The limit counts the terminator, so one character less is kept.
  EXPECT_EQ(std::string(VUR_LOG_TEXT_MAX - 1, 'a'), g_lines[1].strText);
}

TEST(VurUniqueFd, ClosesOnceAndMovesOwnership) {
  int nRaw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nRaw, 0);
  {
    CVurUniqueFd fd(nRaw);
    CVurUniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd.IsValid());
    EXPECT_EQ(nRaw, moved.Get());
  }
  // F_GETFD fails on a closed descriptor. This has to run before the next open, which may reuse
  // the number.
  EXPECT_EQ(-1, fcntl(nRaw, F_GETFD));
  CVurUniqueFd released(open("/dev/null", O_RDONLY | O_CLOEXEC));
  nRaw = released.Release();
  EXPECT_FALSE(released);
  EXPECT_NE(-1, fcntl(nRaw, F_GETFD));
  close(nRaw);
}
