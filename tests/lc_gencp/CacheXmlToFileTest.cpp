/*
 * Drives the on-disk XML cache through real files in a temporary folder and checks which of them
 * are loaded, refused or replaced. Most tests follow one path: a key yields the file names, Store
 * or WriteFile puts bytes and an MD5 side file in place, Rescan makes the manager list the folder
 * again, and ReadBack gives the return code and the bytes. The rescan matters because a name
 * written after a scan is not in that scan's list. The manager is one object per process, so a
 * test that points it at another folder sets the default folder again before it ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tools/CacheXmlToFile.h"
#include "Tools/InnerTool.h"
#include "ZtGenTL.h"

namespace {

// A file that cannot be opened gives an empty string, not an error, so comparing with non-empty
// bytes also proves that the file exists.
std::string ReadFile(const std::string &strPath) {
  std::ifstream file(strPath, std::ios::binary);
  std::stringstream ss;
  ss << file.rdbuf();
  return ss.str();
}
// The temporary stream is closed at the end of the statement, so the bytes can be read back as
// soon as this returns. An existing file is emptied first, never appended to.
void WriteFile(const std::string &strPath, const std::string &strData) {
  std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strData;
}
// Returns bare names in directory order, links and subfolders included. A folder that cannot be
// opened gives an empty list, the same as an empty folder.
std::vector<std::string> ListFolder(const std::string &strFolder) {
  std::vector<std::string> vecNames;
  DIR *pDir = opendir(strFolder.c_str());
  if (pDir == nullptr) return vecNames;
  for (dirent *p = readdir(pDir); p != nullptr; p = readdir(pDir)) {
    if (!CacheManager::IsDotOrDotDot(p->d_name)) vecNames.push_back(p->d_name);
  }
  closedir(pDir);
  return vecNames;
}
// The buffer holds the 32 hex digits of an MD5 digest and the closing zero that the conversion to
// std::string relies on.
std::string Md5(const std::string &strData) {
  char chDigest[33];
  ZtLcTools::GetMD5String(chDigest, sizeof(chDigest), strData.data(), strData.size());
  return chDigest;
}
// Overwrites the first four fill bytes with the zip signature, so the size stays nSize: 16 gives 4
// signature bytes and 12 fill bytes. nSize must be at least 4, since a shorter string would grow
// to 4.
std::string ZipLike(size_t nSize, char chFill) {
  std::string str(nSize, chFill);
  str.replace(0, 4, "PK\x03\x04", 4);
  return str;
}

}  // namespace

// Every test shares one cache folder below a temporary ALLUSERSPROFILE, set
// before the process's manager is first used; a test that needs a fresh scan
// moves the manager away and back (a forced rescan, as a new process does).
class XmlCache : public ::testing::Test {
 protected:
  // Set in the second process that FileWrittenByOneProcessIsFoundByTheNext
  // starts: it reads the cache its parent wrote.
  static bool IsChild() { return getenv("ZT_XML_CACHE_CHILD") != nullptr; }

  static void SetUpTestSuite() {
    if (IsChild()) {
      s_strRoot = getenv("ALLUSERSPROFILE");
    } else {
      // mkdtemp writes the generated name over the X's, so this has to be a writable array and is
      // copied to s_strRoot only after the call.
      char chRoot[] = "/tmp/zt_xml_cache_XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(chRoot));
      s_strRoot = chRoot;
      setenv("ALLUSERSPROFILE", chRoot, 1);
    }
    s_strFolder = s_strRoot + "/GenICam/xml/cache/";
    ASSERT_EQ(s_strFolder, CacheManager::Instance().GetCacheDirectory());
    // What every entry's Init sets, for the tests that use the manager alone.
    CacheManager::Instance().SetValidPattern(kCacheValidPattern);
    ASSERT_TRUE(CacheManager::IsDirectory(s_strFolder));
  }
  // The second process leaves the tree alone: it belongs to the parent, which is still running and
  // removes it itself.
  static void TearDownTestSuite() {
    if (IsChild()) return;
    const std::string strCommand = "rm -rf '" + s_strRoot + "'";
    ASSERT_EQ(0, system(strCommand.c_str()));
  }
  // The second process must not empty the folder, because its content is what that process has to
  // read. unlink removes files and links but not subfolders, so a test that makes a folder in here
  // has to remove it itself.
  void SetUp() override {
    if (IsChild()) return;
    for (const std::string &strName : ListFolder(s_strFolder)) unlink((s_strFolder + strName).c_str());
    Rescan();
  }
  static void Rescan() {
    CacheManager::Instance().SetCacheDirectory(s_strRoot + "/other/");
    CacheManager::Instance().SetCacheDirectory(kCacheDefaultFolder);
  }
  // The fixed fields are the ones spelled out in m_strName and m_strSide. The size is not part of
  // the name, so Key(64) and Key(1000) mean the same file; format 1 gives the ending .zip and
  // format 0 gives .xml.
  static CACHE_DEV_INFO Key(uint64_t nSize, uint32_t nFormat = 1) {
    CACHE_DEV_INFO stKey;
    stKey.strIdentity1 = "A";
    stKey.strIdentity2 = "LC";
    stKey.strIdentity3 = "C";
    stKey.strIdentity4 = "D";
    stKey.strSchemaVersion = "1.1";
    stKey.strFileVersion = "1.2.3";
    stKey.nFileFormat = nFormat;
    stKey.nFileSize = nSize;
    return stKey;
  }
  // Stores the bytes as the card would: an entry filled, dirty, released.
  static void Store(const CACHE_DEV_INFO &stKey, const std::string &strData) {
    // The read has to miss, even where an older file of that name exists: the callers store names
    // that the current scan does not list. A fatal assertion in here ends Store but not the test
    // that called it.
    CXmlCacheInfo entry(stKey);
    ASSERT_EQ(GC_ERR_SUCCESS, entry.Init());
    EXPECT_NE(GC_ERR_SUCCESS, entry.ReadCacheFile());
    uint64_t nSize = 0;
    uint8_t *pBuffer = entry.GetBuffer(&nSize);
    ASSERT_GE(nSize, strData.size());
    std::copy(strData.begin(), strData.end(), pBuffer);
    // Comes after the copy and before Release, because this state is what makes Release write the
    // buffer.
    entry.SetCacheState(true, true);
    EXPECT_EQ(GC_ERR_SUCCESS, entry.Release());
  }
  // Returns -1 when Init refuses the key, otherwise the code of ReadCacheFile. *pstrData is
  // assigned on success only, so after a miss it still holds its earlier content.
  static int ReadBack(const CACHE_DEV_INFO &stKey, std::string *pstrData = nullptr) {
    CXmlCacheInfo entry(stKey);
    if (entry.Init() != GC_ERR_SUCCESS) return -1;
    const int nRet = entry.ReadCacheFile();
    if (nRet == GC_ERR_SUCCESS && pstrData != nullptr) {
      pstrData->assign(reinterpret_cast<const char *>(entry.Data()), entry.GetExpectedSize());
    }
    return nRet;
  }

  // The root has no slash at its end and the folder has one, so paths are built as s_strRoot +
  // "/x" but as s_strFolder + name.
  static std::string s_strRoot;
  static std::string s_strFolder;
  const std::string m_strName = "SchemaVersion.1.1@A#LC#C#D@XMLVersion.1.2.3.zip";
  const std::string m_strSide = "SchemaVersion.1.1@A#LC#C#D@XMLVersion.1.2.3.md5";
};
std::string XmlCache::s_strRoot;
std::string XmlCache::s_strFolder;

// Shows how the key's texts turn into one name. An empty schema version becomes 1.0, while spaces,
// dashes and inner dots stay. Leading dots, both kinds of slash and control characters become '_':
// "../../etc" has two leading dots and a slash, giving "___", then ".." is kept and the next slash
// makes it "___.._etc".
TEST_F(XmlCache, NamesAreBuiltFromTheKeyAndMadeSafe) {
  const struct {
    const char *pIdentity1;
    const char *pModel;
    const char *pSchema;
    uint32_t nFormat;
    const char *pName;
  } aCases[] = {
      {"A", "C", "1.1", 1, "SchemaVersion.1.1@A#LC#C#D@XMLVersion.1.2.3.zip"},
      {"A", "C", "1.1", 0, "SchemaVersion.1.1@A#LC#C#D@XMLVersion.1.2.3.xml"},
      {"A", "C", "", 1, "SchemaVersion.1.0@A#LC#C#D@XMLVersion.1.2.3.zip"},
      {"ZTLC Inc.", "LC-A 4", "1.1", 1, "SchemaVersion.1.1@ZTLC Inc.#LC#LC-A 4#D@XMLVersion.1.2.3.zip"},
      {"../../etc", "C", "1.1", 1, "SchemaVersion.1.1@___.._etc#LC#C#D@XMLVersion.1.2.3.zip"},
      {"a\\b\x01", "x/y", "1.1", 1, "SchemaVersion.1.1@a_b_#LC#x_y#D@XMLVersion.1.2.3.zip"},
  };
  for (const auto &c : aCases) {
    CACHE_DEV_INFO stKey = Key(16, c.nFormat);
    stKey.strIdentity1 = c.pIdentity1;
    stKey.strIdentity3 = c.pModel;
    stKey.strSchemaVersion = c.pSchema;
    CXmlCacheInfo entry(stKey);
    EXPECT_EQ(c.pName, entry.GetFileName());
  }
  CXmlCacheInfo entry(Key(16));
  EXPECT_EQ(m_strSide, entry.GetMD5FileName());
  EXPECT_EQ(1u, entry.GetFileFormat());

  // A name that is still no safe file name ("..": "x/.." became "x_..") is
  // neither read nor written.
  CACHE_DEV_INFO stKey = Key(16);
  stKey.strIdentity3 = "x/..";
  Store(stKey, ZipLike(16, 'q'));
  EXPECT_EQ(0u, ListFolder(s_strFolder).size());
}

TEST_F(XmlCache, MissWritesAtReleaseAndTheNextScanFindsIt) {
  const std::string strData = ZipLike(3000, 'z');
  Store(Key(strData.size()), strData);
  EXPECT_EQ(strData, ReadFile(s_strFolder + m_strName));
  EXPECT_EQ(Md5(strData), ReadFile(s_strFolder + m_strSide));
  // Not listed in this process's scan ...
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, ReadBack(Key(strData.size())));
  // ... but found by the next one, and loaded clean (not written again).
  Rescan();
  std::string strBack;
  EXPECT_EQ(GC_ERR_SUCCESS, ReadBack(Key(strData.size()), &strBack));
  EXPECT_EQ(strData, strBack);
  CXmlCacheInfo entry(Key(strData.size()));
  ASSERT_EQ(GC_ERR_SUCCESS, entry.ReadCacheFile());
  EXPECT_TRUE(entry.IsLoaded());
  EXPECT_EQ(s_strFolder + m_strName, entry.GetFilePathName());
  // An entry whose bytes failed to parse is not written.
  CACHE_DEV_INFO stOther = Key(100);
  stOther.strIdentity4 = "E";
  CXmlCacheInfo bad(stOther);
  bad.SetCacheState(false, false);
  bad.Release();
  // The two files are the zip and the side file of the first Store; the entry released with a
  // false state added nothing.
  EXPECT_EQ(2u, ListFolder(s_strFolder).size());
}

// The child has to exec and not merely fork: a forked copy would inherit the manager with the scan
// it already made, while a new program image starts without one. ALLUSERSPROFILE reaches it
// through the environment.
TEST_F(XmlCache, FileWrittenByOneProcessIsFoundByTheNext) {
  const std::string strData = ZipLike(5000, 'p');
  Store(Key(strData.size()), strData);
  const pid_t nChild = fork();
  ASSERT_GE(nChild, 0);
  if (nChild == 0) {
    setenv("ZT_XML_CACHE_CHILD", "1", 1);
    execl("/proc/self/exe", "lc_xml_cache_test", "--gtest_filter=XmlCache.ChildReadsTheCache", nullptr);
    // Reached only if execl fails. _exit skips the exit handlers copied from the parent, and 127
    // then fails the exit status check there.
    _exit(127);
  }
  int nStatus = 0;
  ASSERT_EQ(nChild, waitpid(nChild, &nStatus, 0));
  ASSERT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(0, WEXITSTATUS(nStatus));
}

// The size 5000 and the fill 'p' must stay the same as in the test that starts this one.
TEST_F(XmlCache, ChildReadsTheCache) {
  if (!IsChild()) GTEST_SKIP() << "runs in the second process only";
  // The first use of the cache in this process scans the folder.
  std::string strBack;
  ASSERT_EQ(GC_ERR_SUCCESS, ReadBack(Key(5000), &strBack));
  EXPECT_EQ(ZipLike(5000, 'p'), strBack);
}

// Each row differs from a good file in one respect, so its code belongs to one check. In "one byte
// short" the digest fits the 63 bytes, which leaves the expected size of 64 as the reason to
// refuse. The last row repeats the bytes of the one before it with format 0, where no zip
// signature is asked for.
TEST_F(XmlCache, DamagedFilesAreMisses) {
  const std::string strData = ZipLike(64, 'd');
  const struct {
    const char *pCase;
    std::string strFile;
    std::string strSide;
    bool bSide;
    uint64_t nExpected;
    uint32_t nFormat;
    int nCode;
  } aCases[] = {
      {"good", strData, Md5(strData), true, 64, 1, GC_ERR_SUCCESS},
      {"one byte short", strData.substr(0, 63), Md5(strData.substr(0, 63)), true, 64, 1, GC_ERR_ERROR},
      {"other digest", strData, Md5("x"), true, 64, 1, GC_ERR_INVALID_PARAMETER},
      {"digest and line end", strData, Md5(strData) + "\n", true, 64, 1, GC_ERR_INVALID_PARAMETER},
      {"no side file", strData, "", false, 64, 1, GC_ERR_INVALID_PARAMETER},
      {"no zip signature", std::string(64, 'd'), Md5(std::string(64, 'd')), true, 64, 1, GC_ERR_INVALID_PARAMETER},
      {"plain needs none", std::string(64, 'd'), Md5(std::string(64, 'd')), true, 64, 0, GC_ERR_SUCCESS},
  };
  for (const auto &c : aCases) {
    // Empties the folder again, so no file of the previous row can satisfy this one.
    SetUp();
    CXmlCacheInfo probe(Key(c.nExpected, c.nFormat));
    WriteFile(s_strFolder + probe.GetFileName(), c.strFile);
    if (c.bSide) WriteFile(s_strFolder + probe.GetMD5FileName(), c.strSide);
    Rescan();
    EXPECT_EQ(c.nCode, ReadBack(Key(c.nExpected, c.nFormat))) << c.pCase;
  }
  // A damaged file is replaced at release by the bytes from the card.
  CXmlCacheInfo entry(Key(64));
  EXPECT_NE(GC_ERR_SUCCESS, entry.ReadCacheFile());
  uint64_t nSize = 0;
  std::copy(strData.begin(), strData.end(), entry.GetBuffer(&nSize));
  entry.SetCacheState(true, true);
  entry.Release();
  Rescan();
  EXPECT_EQ(GC_ERR_SUCCESS, ReadBack(Key(64)));
}

// Being valid and being listed are separate questions. strShort has three fields between the '@'
// signs where the pattern wants four, so it is neither. The folder's name fits the pattern but is
// no regular file, so CheckFileName refuses it. "SchemaVersion.@###@" shows that fields may be
// empty.
TEST_F(XmlCache, OnlyNamesOfThePatternAreListed) {
  CacheManager &rManager = CacheManager::Instance();
  const std::string strData = ZipLike(32, 'n');
  const std::string strShort = "SchemaVersion.1.1@A#LC#C@XMLVersion.1.2.3.zip";
  WriteFile(s_strFolder + strShort, strData);
  WriteFile(s_strFolder + m_strName, strData);
  mkdir((s_strFolder + "SchemaVersion.9@A#B#C#D@XMLVersion.1.zip").c_str(), 0700);
  Rescan();
  EXPECT_EQ(GC_ERR_SUCCESS, rManager.CheckFileName(m_strName));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, rManager.CheckFileName(strShort));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, rManager.CheckFileName("SchemaVersion.9@A#B#C#D@XMLVersion.1.zip"));
  EXPECT_FALSE(rManager.IsValidFileName(strShort));
  EXPECT_TRUE(rManager.IsValidFileName("SchemaVersion.@###@"));
  std::string strPath;
  EXPECT_EQ(GC_ERR_SUCCESS, rManager.GetFilePath(m_strName, strPath));
  EXPECT_EQ(s_strFolder + m_strName, strPath);
  // A pattern that does not compile leaves the old one in force.
  rManager.SetValidPattern("SchemaVersion.(*");
  EXPECT_TRUE(rManager.IsValidFileName(m_strName));
  EXPECT_EQ(GC_ERR_SUCCESS, rManager.CheckFileName(m_strName));
  // SetUp cannot unlink a folder, so without this it would stay for the tests that follow.
  rmdir((s_strFolder + "SchemaVersion.9@A#B#C#D@XMLVersion.1.zip").c_str());
}

TEST_F(XmlCache, LinksAreNeverFollowed) {
  const std::string strData = ZipLike(48, 'l');
  const std::string strElsewhere = s_strRoot + "/elsewhere";
  WriteFile(strElsewhere, strData);
  ASSERT_EQ(0, symlink(strElsewhere.c_str(), (s_strFolder + m_strName).c_str()));
  WriteFile(s_strFolder + m_strSide, Md5(strData));
  Rescan();
  // A link is not listed, so not read ...
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, ReadBack(Key(48)));
  // ... and a write replaces the link instead of writing through it.
  const std::string strNew = ZipLike(48, 'N');
  Store(Key(48), strNew);
  EXPECT_EQ(strData, ReadFile(strElsewhere));
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report its target as a regular
  // file, hiding the difference.
  ASSERT_EQ(0, lstat((s_strFolder + m_strName).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(strNew, ReadFile(s_strFolder + m_strName));

  // The side file as a link is not read either.
  unlink((s_strFolder + m_strSide).c_str());
  WriteFile(s_strRoot + "/side", Md5(strNew));
  ASSERT_EQ(0, symlink((s_strRoot + "/side").c_str(), (s_strFolder + m_strSide).c_str()));
  Rescan();
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, ReadBack(Key(48)));

  // A cache folder that is a link is neither scanned nor written.
  const std::string strReal = s_strRoot + "/real";
  // The real folder gets a matching pair of files, so the link on the way to it is the one reason
  // left for a miss.
  ASSERT_EQ(0, mkdir(strReal.c_str(), 0755));
  WriteFile(strReal + "/" + m_strName, strNew);
  WriteFile(strReal + "/" + m_strSide, Md5(strNew));
  ASSERT_EQ(0, symlink(strReal.c_str(), (s_strRoot + "/linked").c_str()));
  CacheManager::Instance().SetCacheDirectory(s_strRoot + "/linked/");
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, ReadBack(Key(48)));
  Store(Key(48), ZipLike(48, 'X'));
  EXPECT_EQ(strNew, ReadFile(strReal + "/" + m_strName));
  // Still the two files written above, so no temporary file was left behind the link either.
  EXPECT_EQ(2u, ListFolder(strReal).size());
  CacheManager::Instance().SetCacheDirectory(kCacheDefaultFolder);
}

// ALLUSERSPROFILE in a folder everyone may write: a link or another user's
// folder anywhere on the way makes the cache unused, and nothing is created
// or written behind it.
TEST_F(XmlCache, LinksAndForeignFoldersOnTheWayAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::string strShared = s_strRoot + "/shared";
  const std::string strElsewhere = s_strRoot + "/elsewhere";
  ASSERT_EQ(0, mkdir(strShared.c_str(), 01777));
  // mkdir's mode is cut by the umask, for example 01777 to 01755 with umask 022, so the mode is
  // set again explicitly.
  ASSERT_EQ(0, chmod(strShared.c_str(), 01777));
  ASSERT_EQ(0, mkdir(strElsewhere.c_str(), 0755));
  const std::string strGenICam = strShared + "/GenICam";
  const std::string strCache = strGenICam + "/xml/cache/";
  // GenICam -> elsewhere.
  ASSERT_EQ(0, symlink(strElsewhere.c_str(), strGenICam.c_str()));
  CacheManager::Instance().SetCacheDirectory(strCache);
  // Store expects Init and Release to succeed here too: a folder that is refused switches the
  // cache off without an error to the caller.
  Store(Key(32), ZipLike(32, 'a'));
  EXPECT_TRUE(ListFolder(strElsewhere).empty());
  // Another user owns GenICam and links xml.
  ASSERT_EQ(0, unlink(strGenICam.c_str()));
  ASSERT_EQ(0, mkdir(strGenICam.c_str(), 0755));
  ASSERT_EQ(0, symlink(strElsewhere.c_str(), (strGenICam + "/xml").c_str()));
  // lchown changes the link itself, where chown would change the folder it points to.
  ASSERT_EQ(0, lchown((strGenICam + "/xml").c_str(), 65534, 65534));
  ASSERT_EQ(0, chown(strGenICam.c_str(), 65534, 65534));
  // The path text is the same as before, so the detour through another folder is needed to have it
  // examined again.
  CacheManager::Instance().SetCacheDirectory(s_strRoot + "/other/");
  CacheManager::Instance().SetCacheDirectory(strCache);
  Store(Key(32), ZipLike(32, 'b'));
  EXPECT_TRUE(ListFolder(strElsewhere).empty());
  EXPECT_EQ(1u, ListFolder(strGenICam).size());
  // Another user's GenICam without links: not used either.
  ASSERT_EQ(0, unlink((strGenICam + "/xml").c_str()));
  CacheManager::Instance().SetCacheDirectory(s_strRoot + "/other/");
  CacheManager::Instance().SetCacheDirectory(strCache);
  // Root could create folders here whoever owns the parent, so the empty list shows that the owner
  // is checked and not just the permission.
  EXPECT_TRUE(ListFolder(strGenICam).empty());
  // Our own folders there are fine.
  ASSERT_EQ(0, chown(strGenICam.c_str(), 0, 0));
  CacheManager::Instance().SetCacheDirectory(s_strRoot + "/other/");
  CacheManager::Instance().SetCacheDirectory(strCache);
  const std::string strData = ZipLike(32, 'c');
  Store(Key(32), strData);
  CacheManager::Instance().SetCacheDirectory(s_strRoot + "/other/");
  CacheManager::Instance().SetCacheDirectory(strCache);
  std::string strRead;
  EXPECT_EQ(GC_ERR_SUCCESS, ReadBack(Key(32), &strRead));
  EXPECT_EQ(strData, strRead);
  CacheManager::Instance().SetCacheDirectory(kCacheDefaultFolder);
}

// The files are a valid pair, so the folder's mode alone decides. In a 0777 folder other users may
// replace files; with the sticky bit of 01777 they may not rename or delete files they do not own.
// The mode goes back to 0755 for the later tests.
TEST_F(XmlCache, FolderOthersCanWriteIsNotUsedUnlessSticky) {
  const std::string strData = ZipLike(40, 'w');
  WriteFile(s_strFolder + m_strName, strData);
  WriteFile(s_strFolder + m_strSide, Md5(strData));
  ASSERT_EQ(0, chmod(s_strFolder.c_str(), 0777));
  Rescan();
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, ReadBack(Key(40)));
  ASSERT_EQ(0, chmod(s_strFolder.c_str(), 01777));
  Rescan();
  EXPECT_EQ(GC_ERR_SUCCESS, ReadBack(Key(40)));
  ASSERT_EQ(0, chmod(s_strFolder.c_str(), 0755));
}

TEST_F(XmlCache, FailedWriteLeavesTheOldFileWhole) {
  const std::string strOld = ZipLike(1000, 'o');
  Store(Key(1000), strOld);
  // A file-size limit below the new bytes makes the write fail part-way.
  const std::string strNew = ZipLike(1000, 'n');
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with an error that the code can handle.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit stOld;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &stOld));
  struct rlimit stSmall = stOld;
  // 512 is below the 1000 new bytes. Only the soft limit is lowered, so it can be raised again
  // without privileges.
  stSmall.rlim_cur = 512;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stSmall));
  Store(Key(1000), strNew);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stOld));
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(strOld, ReadFile(s_strFolder + m_strName));
  EXPECT_EQ(Md5(strOld), ReadFile(s_strFolder + m_strSide));
  // The old zip and its side file, with no partly written temporary file beside them.
  EXPECT_EQ(2u, ListFolder(s_strFolder).size());
  Rescan();
  EXPECT_EQ(GC_ERR_SUCCESS, ReadBack(Key(1000)));
}

// Zero bytes and 8 GiB (1 << 33) are both refused by Init. The calls after a refused Init must
// stay harmless: no buffer, no read, and a Release that has nothing to do and succeeds.
TEST_F(XmlCache, SizesOutsideTheLimitsAreRefused) {
  CXmlCacheInfo empty(Key(0));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, empty.Init());
  CXmlCacheInfo huge(Key(uint64_t{1} << 33));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, huge.Init());
  EXPECT_EQ(nullptr, huge.GetBuffer(nullptr));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, huge.ReadCacheFile());
  EXPECT_EQ(GC_ERR_SUCCESS, huge.Release());
}

TEST_F(XmlCache, FolderTreeAndTheUnsetVariable) {
  const std::string strBase = s_strRoot + "/tree";
  // Backslashes count as separators, and the part after the last separator is not created: a and b
  // become folders, c does not. A folder path therefore has to end in a slash to be created whole.
  EXPECT_TRUE(CacheManager::CreateDirectoryTree(strBase + "\\a\\b/c", 0755));
  EXPECT_TRUE(CacheManager::IsDirectory(strBase + "/a/b"));
  EXPECT_FALSE(CacheManager::IsDirectory(strBase + "/a/b/c"));

  // Without the variable the folder is relative to the working directory.
  char chOld[4096];
  // The working directory belongs to the whole process, so it is saved here and restored below
  // before other tests run.
  ASSERT_NE(nullptr, getcwd(chOld, sizeof(chOld)));
  ASSERT_EQ(0, chdir(strBase.c_str()));
  // An unknown variable is left as written, so a folder literally named
  // "$(ZT_TEST_NO_SUCH_VARIABLE)" appears below the working directory.
  CacheManager::Instance().SetCacheDirectory("$(ZT_TEST_NO_SUCH_VARIABLE)/GenICam/xml/cache/");
  EXPECT_TRUE(CacheManager::IsDirectory(strBase + "/$(ZT_TEST_NO_SUCH_VARIABLE)/GenICam/xml/cache"));
  EXPECT_EQ("$(ZT_TEST_NO_SUCH_VARIABLE)/GenICam/xml/cache/", CacheManager::Instance().GetCacheDirectory());
  ASSERT_EQ(0, chdir(chOld));
  CacheManager::Instance().SetCacheDirectory(kCacheDefaultFolder);
}

// One thread forces 200 rescans while this one keeps looking up a name that exists throughout. A
// miss would mean that a lookup saw the list emptied but not yet filled again.
TEST_F(XmlCache, LookupsRaceForcedRescans) {
  const std::string strData = ZipLike(32, 'r');
  WriteFile(s_strFolder + m_strName, strData);
  WriteFile(s_strFolder + m_strSide, Md5(strData));
  Rescan();
  std::atomic<bool> bStop{false};
  std::thread scanner([&] {
    for (int i = 0; i < 200; ++i) CacheManager::Instance().Refresh("", true);
    bStop = true;
  });
  // A lookup never sees the name set half rebuilt.
  int nMissed = 0;
  while (!bStop) {
    std::string strPath;
    if (CacheManager::Instance().GetFilePath(m_strName, strPath) != GC_ERR_SUCCESS) ++nMissed;
  }
  scanner.join();
  EXPECT_EQ(0, nMissed);
  EXPECT_EQ(GC_ERR_SUCCESS, ReadBack(Key(32)));
}
