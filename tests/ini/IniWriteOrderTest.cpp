// The INI writer's file replacement, watched through interposed fsync and
// renameat: the new contents are on disk before they take the file's place.
// A program of its own, since the interposition is process-wide.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "Ini/IniProfile.h"
#include "IniTestFiles.h"

namespace {

// Order of the calls seen: 'f' for fsync, 'r' for renameat.
char g_chCalls[64];
std::atomic<int> g_nCalls{0};

void Record(char chCall) {
  const int n = g_nCalls.fetch_add(1);
  if (n < static_cast<int>(sizeof(g_chCalls)) - 1) g_chCalls[n] = chCall;
}

}  // namespace

extern "C" int fsync(int nFd) {
  using Fn = int (*)(int);
  static Fn s_pfnReal = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  Record('f');
  return s_pfnReal != nullptr ? s_pfnReal(nFd) : 0;
}

extern "C" int renameat(int nOldDir, const char *pOld, int nNewDir, const char *pNew) {
  using Fn = int (*)(int, const char *, int, const char *);
  static Fn s_pfnReal = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat"));
  Record('r');
  return s_pfnReal != nullptr ? s_pfnReal(nOldDir, pOld, nNewDir, pNew) : -1;
}

namespace {

std::string Calls() { return std::string(g_chCalls, std::min<int>(g_nCalls.load(), sizeof(g_chCalls) - 1)); }

TEST(IniWriteOrder, FsyncBeforeRename) {
  CTempDir dir;
  const std::string strPath = dir.File("a.ini");
  WriteText(strPath, "[Cam1]\nbIsOpen=0\n");
  g_nCalls = 0;
  ASSERT_EQ(Linux_WritePrivateProfileString("Cam1", "bIsOpen", "1", strPath.c_str()), 1);
  const std::string strCalls = Calls();
  ASSERT_NE(strCalls.find('r'), std::string::npos) << strCalls;
  ASSERT_NE(strCalls.find('f'), std::string::npos) << strCalls;
  EXPECT_LT(strCalls.find('f'), strCalls.find('r')) << strCalls;
  EXPECT_EQ(ReadText(strPath), "[Cam1]\nbIsOpen=1\n");
}

// Serials that share a prefix never share a key: a write to [Cam1] leaves
// [Cam12], listed first, as it was.
TEST(IniWriteOrder, SectionsSharingAPrefixStayApart) {
  CTempDir dir;
  const std::string strPath = dir.File("b.ini");
  WriteText(strPath, "[Cam12]\nbIsOpen=0\n[Cam1]\nbIsOpen=0\n");
  ASSERT_EQ(Linux_WritePrivateProfileString("Cam1", "bIsOpen", "1", strPath.c_str()), 1);
  EXPECT_EQ(ReadText(strPath), "[Cam12]\nbIsOpen=0\n[Cam1]\nbIsOpen=1\n");
  // A section missing its key gets it there, not in its longer namesake.
  WriteText(strPath, "[Cam12]\nbIsOpen=0\n[Cam1]\nchName=x\n");
  ASSERT_EQ(Linux_WritePrivateProfileString("Cam1", "bIsOpen", "1", strPath.c_str()), 1);
  char chValue[16] = {};
  Linux_GetPrivateProfileString("Cam12", "bIsOpen", "", chValue, sizeof(chValue), strPath.c_str());
  EXPECT_STREQ(chValue, "0");
  Linux_GetPrivateProfileString("Cam1", "bIsOpen", "", chValue, sizeof(chValue), strPath.c_str());
  EXPECT_STREQ(chValue, "1");
}

}  // namespace
