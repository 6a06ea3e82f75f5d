// Walking a whole folder path without links, creating missing folders and
// holding every folder to the owner rule (as root, another local user is
// played by uid 65534).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Files/PathWalk.h"

namespace {

constexpr uid_t kOtherUser = 65534;

class CFolderPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char chRoot[] = "/tmp/zt_folder_path_XXXXXX";
    ASSERT_NE(mkdtemp(chRoot), nullptr);
    m_strRoot = chRoot;
  }
  void TearDown() override {
    const std::string strCommand = "rm -rf '" + m_strRoot + "'";
    EXPECT_EQ(system(strCommand.c_str()), 0);
  }
  static bool IsFolder(const std::string &strPath) {
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  static int Walk(const std::string &strPath, bool bCreate, bool bTrusted) {
    ZT_FOLDER_RULES stRules;
    stRules.bCreate = bCreate;
    stRules.nMode = 0750;
    stRules.bTrusted = bTrusted;
    CVurUniqueFd fd;
    const int nRet = OpenFolderPath(strPath.c_str(), stRules, &fd);
    EXPECT_EQ(nRet == ZT_WALK_OK, static_cast<bool>(fd)) << strPath;
    return nRet;
  }

  std::string m_strRoot;
};

}  // namespace

TEST_F(CFolderPath, CreatesMissingFoldersOnlyWhenAsked) {
  const std::string strPath = m_strRoot + "/a//./b/c/";
  EXPECT_EQ(Walk(strPath, false, true), ZT_WALK_CANNOT_OPEN);
  EXPECT_FALSE(IsFolder(m_strRoot + "/a"));
  EXPECT_EQ(Walk(strPath, true, true), ZT_WALK_OK);
  EXPECT_TRUE(IsFolder(m_strRoot + "/a/b/c"));
  struct stat st;
  ASSERT_EQ(stat((m_strRoot + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0750u, 0u);
  // Existing folders are opened as they are; ".." and empty paths are refused.
  EXPECT_EQ(Walk(strPath, true, true), ZT_WALK_OK);
  EXPECT_EQ(Walk(m_strRoot + "/a/../a", false, false), ZT_WALK_BAD_PATH);
  EXPECT_EQ(Walk("", true, false), ZT_WALK_BAD_PATH);
  // A relative path starts at the working folder.
  char chOld[4096];
  ASSERT_NE(getcwd(chOld, sizeof(chOld)), nullptr);
  ASSERT_EQ(chdir(m_strRoot.c_str()), 0);
  EXPECT_EQ(Walk("rel/x", true, true), ZT_WALK_OK);
  ASSERT_EQ(chdir(chOld), 0);
  EXPECT_TRUE(IsFolder(m_strRoot + "/rel/x"));
}

TEST_F(CFolderPath, LinkAtAnyComponentIsRefusedAndNothingIsMadeBehindIt) {
  const std::string strElsewhere = m_strRoot + "/elsewhere";
  ASSERT_EQ(mkdir(strElsewhere.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((m_strRoot + "/base").c_str(), 0755), 0);
  ASSERT_EQ(symlink(strElsewhere.c_str(), (m_strRoot + "/base/GenICam").c_str()), 0);
  for (const bool bTrusted : {false, true}) {
    EXPECT_EQ(Walk(m_strRoot + "/base/GenICam/xml/cache", true, bTrusted), ZT_WALK_CANNOT_OPEN);
    EXPECT_FALSE(IsFolder(strElsewhere + "/xml"));
  }
  // A link as the last component is refused as well.
  EXPECT_EQ(Walk(m_strRoot + "/base/GenICam", false, false), ZT_WALK_CANNOT_OPEN);
}

TEST_F(CFolderPath, EveryFolderOnTheWayFollowsTheOwnerRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::string strBase = m_strRoot + "/base";
  ASSERT_EQ(mkdir(strBase.c_str(), 0755), 0);
  // Another user's folder in the middle of the path.
  const std::string strTheirs = strBase + "/GenICam";
  ASSERT_EQ(mkdir(strTheirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(strTheirs.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Walk(strTheirs + "/xml/cache", true, true), ZT_WALK_UNTRUSTED);
  EXPECT_EQ(errno, EPERM);
  EXPECT_FALSE(IsFolder(strTheirs + "/xml"));
  // Without the rule the same path is walked (and made).
  EXPECT_EQ(Walk(strTheirs + "/xml/cache", true, false), ZT_WALK_OK);
  ASSERT_EQ(chown(strTheirs.c_str(), 0, 0), 0);
  // Writable by others: refused unless sticky.
  ASSERT_EQ(chmod(strTheirs.c_str(), 0777), 0);
  EXPECT_EQ(Walk(strTheirs + "/xml/cache", false, true), ZT_WALK_UNTRUSTED);
  ASSERT_EQ(chmod(strTheirs.c_str(), 01777), 0);
  EXPECT_EQ(Walk(strTheirs + "/xml/cache", false, true), ZT_WALK_OK);
  // The last component is checked too.
  ASSERT_EQ(chown((strTheirs + "/xml/cache").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Walk(strTheirs + "/xml/cache", false, true), ZT_WALK_UNTRUSTED);
}
