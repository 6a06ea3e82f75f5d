/*
 * Exercises the INI reader, the section and key lists, the parsed CIniFile and the INI writer
 * against real files in a temporary folder. A test writes a small text, calls one of the Linux_
 * functions on its path and compares the return value, the raw output bytes and, after a write,
 * the whole file. The reader is tested first, because the write tests read their values back
 * through it. The later tests make a write fail on purpose, through a blocked lock, a folder, a
 * link or a full disk, and check that the old contents survive.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ini/IniProfile.h"
#include "IniTestFiles.h"

namespace {

// Builds the string from an explicit byte count, because the lists hold zeros between the names
// and a plain C string comparison would stop at the first one.
std::string List(const char *pBuffer, size_t nBytes) { return std::string(pBuffer, nBytes); }

// GoogleTest makes a new fixture object for each test, so a test starts with its own folder and
// without Config.ini until it writes one.
class IniTest : public ::testing::Test {
 protected:
  // The path is the same on each call, so a pointer taken from an earlier result reads the new
  // text after a second call. KeyAndSectionLists relies on this.
  std::string Ini(const std::string &strText) {
    WriteText(m_strIni, strText);
    return m_strIni;
  }
  CTempDir m_dir;
  // Must stay below m_dir: members are initialised in declaration order, and this initialiser
  // already calls m_dir.
  std::string m_strIni = m_dir.File("Config.ini");
};

// ---- Reading one value ----

struct ReadCase {
  const char *pName;
  std::string strFile;
  const char *pSection;
  const char *pKey;
  const char *pDefault;
  // Size passed to the reader, counting the closing zero: with 64, at most 63 characters of the
  // value come back.
  uint64_t nSize;
  std::string strExpected;
  // Expected return value, the length of the text without its zero. It is 1 both for a found "1"
  // and for the default "d", so only strExpected tells those apart.
  int nExpected;
};

TEST_F(IniTest, ReadsValuesByTheMatchingRules) {
  const std::string strLong(300, 'v');
  // A line longer than a 256-byte read buffer whose tail looks like an entry.
  const std::string strTail = "a=" + std::string(253, 'y') + "k=bad";
  // The long-line cases place their bait exactly on a buffer edge. "a=" and 253 y make 255
  // characters, what fgets takes into 256 bytes, so a reader working in such pieces would see
  // "k=bad" as a line of its own. Read whole, the value of "a" is 253 + 5 = 258 characters. The
  // 255 x before "[Cam]" do the same for a header.
  const std::vector<ReadCase> vecCases = {
      {"spaces around equals", "[Cam]\nbIsConnect = 1\n", "Cam", "bIsConnect", "d", 64, "1", 1},
      {"longer key is no match", "[Cam]\nbIsConnectX=1\n", "Cam", "bIsConnect", "d", 64, "d", 1},
      {"prefix line skipped, later line found", "[Cam]\nkk=1\nk=2\n", "Cam", "k", "d", 64, "2", 1},
      {"section compared exactly", "[Cam1]\nk=1\n[ Cam]\nk=2\n", "Cam", "k", "d", 64, "d", 1},
      {"section is case-sensitive", "[cam]\nk=1\n", "Cam", "k", "d", 64, "d", 1},
      {"empty value", "[Cam]\nk=\nz=1\n", "Cam", "k", "d", 64, "", 0},
      {"empty value on last line without line end", "[Cam]\nk=", "Cam", "k", "d", 64, "", 0},
      {"value cut to size - 1", "[Cam]\nk=" + strLong + "\n", "Cam", "k", "d", 64, std::string(63, 'v'), 63},
      {"further spaces and equals skipped, trailing kept", "[Cam]\nk = = v  \n", "Cam", "k", "d", 64, "v  ", 3},
      {"CR LF line ends", "[Cam]\r\nk=v\r\nz=1\r\n", "Cam", "k", "d", 64, "v", 1},
      {"empty value with CR LF", "[Cam]\r\nk=\r\n", "Cam", "k", "d", 64, "", 0},
      {"header with CR LF and trailing text", "[Cam]x\r\nk=v\r\n", "Cam", "k", "d", 64, "v", 1},
      {"search ends at the next section", "[A]\n[B]\nk=1\n", "A", "k", "d", 64, "d", 1},
      {"missing section", "[A]\nk=1\n", "B", "k", "dflt", 64, "dflt", 4},
      {"default cut to size - 1", "[A]\n", "A", "k", "abcdef", 4, "abc", 3},
      {"long line read whole", "[Cam]\n" + strTail + "\n", "Cam", "k", "d", 64, "d", 1},
      {"long value read whole", "[Cam]\n" + strTail + "\n", "Cam", "a", "d", 512, strTail.substr(2), 258},
      {"header-like tail of a long line", std::string(255, 'x') + "[Cam]\nk=v\n", "Cam", "k", "d", 64, "d", 1},
  };
  for (const ReadCase &c : vecCases) {
    SCOPED_TRACE(c.pName);
    const std::string strPath = Ini(c.strFile);
    // Eight guard bytes follow the size given to the reader; the first of them, at index nSize,
    // must still be '#' afterwards.
    std::vector<char> vecOut(c.nSize + 8, '#');
    const int nRet =
        Linux_GetPrivateProfileString(c.pSection, c.pKey, c.pDefault, vecOut.data(), c.nSize, strPath.c_str());
    EXPECT_EQ(nRet, c.nExpected);
    EXPECT_EQ(std::string(vecOut.data()), c.strExpected);
    EXPECT_EQ(vecOut[c.nSize], '#') << "wrote past the output size";
    // The reader's other name answers the same.
    std::vector<char> vecOther(c.nSize + 8, '#');
    EXPECT_EQ(Linux_GetConfigFileString(c.pSection, c.pKey, c.pDefault, vecOther.data(), c.nSize, strPath.c_str()),
              nRet);
    // Compares the whole buffers, so the bytes behind the closing zero must match as well, not
    // just the text.
    EXPECT_EQ(vecOther, vecOut);
  }
}

TEST_F(IniTest, MissingFileOrKeyGivesTheDefaultOrLeavesTheBufferAlone) {
  char chOut[16] = "untouched";
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", "def", chOut, sizeof(chOut), m_dir.File("none.ini").c_str()), 3);
  EXPECT_STREQ(chOut, "def");

  Ini("[A]\nx=1\n");
  std::strcpy(chOut, "untouched");
  // With a null default and no such key there is nothing to copy: the answer is 0 and the buffer
  // keeps its old text, without even a zero at its start.
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", nullptr, chOut, sizeof(chOut), m_strIni.c_str()), 0);
  EXPECT_STREQ(chOut, "untouched");

  // A folder in the file's place reads as a missing file.
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", "def", chOut, sizeof(chOut), m_dir.Path().c_str()), 3);
  EXPECT_STREQ(chOut, "def");
}

TEST_F(IniTest, NullArgumentsAndTinySizesAreHarmless) {
  Ini("[A]\nk=v\n");
  const char *pIni = m_strIni.c_str();
  char chOut[4] = "xyz";
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", "d", nullptr, 16, pIni), 0);
  // Size 0 leaves no room for a closing zero, so the buffer stays "xyz". Size 1 below has room for
  // the zero alone, which gives an empty string and again 0.
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", "d", chOut, 0, pIni), 0);
  EXPECT_STREQ(chOut, "xyz");
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", "d", chOut, 1, pIni), 0);
  EXPECT_EQ(chOut[0], '\0');
  EXPECT_EQ(Linux_GetPrivateProfileString(nullptr, "k", "d", chOut, sizeof(chOut), pIni), 0);
  EXPECT_EQ(Linux_GetPrivateProfileString("A", nullptr, "d", chOut, sizeof(chOut), pIni), 0);
  // A null path acts like a missing file and yields the default, whereas a null section or key
  // above answers 0.
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "k", "d", chOut, sizeof(chOut), nullptr), 1);
  EXPECT_STREQ(chOut, "d");

  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(nullptr, 16, pIni), 0);
  chOut[0] = 'x';
  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(chOut, 1, pIni), 0);
  EXPECT_EQ(chOut[0], '\0');
  // The section list reports a null path as -1, distinct from the 0 for a null buffer or a list
  // with no room for names.
  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(chOut, sizeof(chOut), nullptr), -1);

  EXPECT_EQ(Linux_WritePrivateProfileString(nullptr, "k", "v", pIni), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("A", nullptr, "v", pIni), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("A", "k", nullptr, pIni), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("A", "k", "v", nullptr), 0);
  EXPECT_EQ(ReadText(m_strIni), "[A]\nk=v\n");
}

// ---- Lists ----

TEST_F(IniTest, KeyAndSectionLists) {
  char chOut[64];
  const std::string strPath = Ini("[A]\na=1\n\nb = 2\n[BC]\nc=3\n");
  const char *pIni = strPath.c_str();

  // Keys up to the first space or "="; the blank line gives an empty name.
  EXPECT_EQ(Linux_GetPrivateProfileString("A", "", "d", chOut, sizeof(chOut), pIni), 4);
  EXPECT_EQ(List(chOut, 7), std::string("a\0\0b\0\0", 7));

  // For a list the default is not used: an unknown section gives 0 and an empty buffer, not "d".
  EXPECT_EQ(Linux_GetPrivateProfileString("Z", "", "d", chOut, sizeof(chOut), pIni), 0);
  EXPECT_EQ(chOut[0], '\0');

  // With section and key both empty the section names are listed, counted the same way: A, zero,
  // B, C makes 4.
  EXPECT_EQ(Linux_GetPrivateProfileString("", "", "d", chOut, sizeof(chOut), pIni), 4);
  EXPECT_EQ(List(chOut, 6), std::string("A\0BC\0\0", 6));

  // The list stops at size - 2 bytes, a name cut there still gets its zero.
  std::vector<char> vecSmall(5 + 1, '#');
  Ini("[ABCDEF]\n[G]\n");
  // Size 5 leaves 5 - 2 = 3 bytes for names, so ABCDEF is cut to ABC, two zeros follow and G is
  // dropped. The sixth byte is the guard.
  EXPECT_EQ(Linux_GetPrivateProfileString("", "", nullptr, vecSmall.data(), 5, pIni), 3);
  EXPECT_EQ(List(vecSmall.data(), 6), std::string("ABC\0\0#", 6));
}

TEST_F(IniTest, SectionNamesAcceptIndentedHeaders) {
  char chOut[64];
  const std::string strPath = Ini("[Global]\nk=1\n  [Cam1]\r\nk=2\n[NoClose\n");
  // This function counts each name's zero too: 6 + 1 for Global and 4 + 1 for Cam1 make 12. It
  // takes the indented header but leaves out "[NoClose", which has no closing bracket.
  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(chOut, sizeof(chOut), strPath.c_str()), 12);
  EXPECT_EQ(List(chOut, 14), std::string("Global\0Cam1\0\0\0", 14));

  // The list from the value reader chooses the other way round: the indented header is passed over
  // and the unclosed one accepted. The count is 6 + 1 + 7 = 14, without the last zero.
  EXPECT_EQ(Linux_GetPrivateProfileString("", "", nullptr, chOut, sizeof(chOut), strPath.c_str()), 14);
  EXPECT_EQ(List(chOut, 16), std::string("Global\0NoClose\0\0", 16));

  // A name that does not fit with its zero and the closing zero is left out, and so are later ones.
  std::vector<char> vecOut(12, '#');
  // Global with its zero takes 7 bytes. Cam1 would need 5 more and the closing zero, 13 in all, so
  // at size 10 it is left out whole rather than cut. Size 8 below is the smallest that holds
  // Global: 7 + 1.
  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(vecOut.data(), 10, strPath.c_str()), 7);
  EXPECT_EQ(List(vecOut.data(), 10), std::string("Global\0\0\0#", 10));
  vecOut.assign(12, '#');
  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(vecOut.data(), 8, strPath.c_str()), 7);
  EXPECT_EQ(List(vecOut.data(), 9), std::string("Global\0\0#", 9));

  EXPECT_EQ(Linux_GetPrivateProfileSectionNames(chOut, sizeof(chOut), m_dir.File("none.ini").c_str()), -1);
}

TEST_F(IniTest, ParsedFileAnswersLikeTheFunctions) {
  CIniFile ini;
  EXPECT_FALSE(ini.Load(m_dir.File("none.ini").c_str()));
  EXPECT_FALSE(ini.IsLoaded());

  ASSERT_TRUE(ini.Load(Ini("[Global]\r\nn=2\r\n  [Cam1]\r\nbIsConnect = 1\r\n\r\nname=x\r\n").c_str()));
  // The checks run on a copy, so copying must carry the parsed contents along.
  const CIniFile copy = ini;
  // Only the section list accepts the indented header; for values and keys
  // it is an ordinary line of [Global].
  EXPECT_EQ(copy.GetString("Global", "n", "d"), "2");
  EXPECT_EQ(copy.GetString("Global", "bIsConnect", "d"), "1");
  EXPECT_EQ(copy.GetString("Cam1", "bIsConnect", "d"), "d");
  EXPECT_EQ(copy.GetSectionNames(), (std::vector<std::string>{"Global", "Cam1"}));
  EXPECT_EQ(copy.GetHeaderNames(), (std::vector<std::string>{"Global"}));
  // One name per line after the header: the indented "[Cam1]" starts with a space, so its name up
  // to the first space is empty, just like that of the blank line.
  EXPECT_EQ(copy.GetKeys("Global"), (std::vector<std::string>{"n", "", "bIsConnect", "", "name"}));

  // Parses text straight from memory and replaces what was loaded. Here "[Cam1]" starts its line,
  // so it opens a section for values too.
  ini.SetText("[Cam1]\nbIsConnect = 1\n\nname=x");
  std::string strValue;
  EXPECT_TRUE(ini.GetString("Cam1", "name", strValue));
  EXPECT_EQ(strValue, "x");
  // An empty key is simply not found here; the request for a key list belongs to GetKeys, unlike
  // in the Linux_ function.
  EXPECT_FALSE(ini.GetString("Cam1", "", strValue));
  EXPECT_EQ(ini.GetKeys("Cam1"), (std::vector<std::string>{"bIsConnect", "", "name"}));
}

// ---- Writing ----

struct WriteCase {
  const char *pName;
  std::string strBefore;
  const char *pSection;
  const char *pKey;
  const char *pValue;
  std::string strAfter;
};

TEST_F(IniTest, WritesByTheReadersMatchingRule) {
  // Expected texts are whole files, so a stray change elsewhere shows up. A rewritten line ends in
  // LF even among CR LF lines, and a new section is preceded by a blank line, also in an empty
  // file. With two [Cam] sections, the first lacks k and gets it at its end, while the second has
  // its k replaced.
  const std::vector<WriteCase> vecCases = {
      {"replace keeps the order", "[Global]\nn=2\n[Cam]\na=1\nbIsConnect=0\nc=3\n[Next]\nbIsConnect=0\n", "Cam",
       "bIsConnect", "1", "[Global]\nn=2\n[Cam]\na=1\nbIsConnect=1\nc=3\n[Next]\nbIsConnect=0\n"},
      {"spaced entry replaced, not duplicated", "[Cam]\nbIsConnect = 0\nc=3\n", "Cam", "bIsConnect", "1",
       "[Cam]\nbIsConnect=1\nc=3\n"},
      {"longer key left alone", "[Cam]\nbIsConnectX=0\n[B]\n", "Cam", "bIsConnect", "1",
       "[Cam]\nbIsConnectX=0\nbIsConnect=1\n[B]\n"},
      {"every occurrence in the section", "[Cam]\nk=0\nk=9\n", "Cam", "k", "1", "[Cam]\nk=1\nk=1\n"},
      {"added at the end of the last section", "[Cam]\na=1", "Cam", "k", "v", "[Cam]\na=1\nk=v\n"},
      {"new section appended", "[A]\na=1", "Cam", "k", "v", "[A]\na=1\n\n[Cam]\nk=v\n"},
      {"empty file", "", "Cam", "k", "v", "\n[Cam]\nk=v\n"},
      {"CR LF lines kept", "[Cam]\r\nk=0\r\nz=1\r\n", "Cam", "k", "1", "[Cam]\r\nk=1\nz=1\r\n"},
      {"replaced last line without line end", "[Cam]\nk=0", "Cam", "k", "", "[Cam]\nk=\n"},
      {"second section of that name", "[Cam]\na=1\n[Cam]\nk=0\n", "Cam", "k", "1", "[Cam]\na=1\nk=1\n[Cam]\nk=1\n"},
  };
  for (const WriteCase &c : vecCases) {
    SCOPED_TRACE(c.pName);
    const std::string strPath = Ini(c.strBefore);
    EXPECT_EQ(Linux_WritePrivateProfileString(c.pSection, c.pKey, c.pValue, strPath.c_str()), 1);
    EXPECT_EQ(ReadText(strPath), c.strAfter);
    char chOut[16];
    // The default "?" is no case's value, so a key the reader cannot find again fails the
    // comparison, also where the written value is empty.
    Linux_GetPrivateProfileString(c.pSection, c.pKey, "?", chOut, sizeof(chOut), strPath.c_str());
    EXPECT_STREQ(chOut, c.pValue);
  }
  // The two lock files remain after writing; any further name would be a work file left behind.
  EXPECT_EQ(ListDir(m_dir.Path()), (std::set<std::string>{".ztwork.lock", "Config.ini", "Config.ini.lock"}));
}

TEST_F(IniTest, CreatesAMissingFileAndKeepsTheMode) {
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "v", m_strIni.c_str()), 1);
  EXPECT_EQ(ReadText(m_strIni), "\n[Cam]\nk=v\n");
  struct stat st;
  ASSERT_EQ(stat(m_strIni.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A mode other than that of a new file shows whether the rewrite takes over the old file's mode
  // instead of setting 0644 again.
  ASSERT_EQ(chmod(m_strIni.c_str(), 0600), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "w", m_strIni.c_str()), 1);
  ASSERT_EQ(stat(m_strIni.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadText(m_strIni), "\n[Cam]\nk=w\n");
}

TEST_F(IniTest, RefusesTextsThatWouldBreakTheFile) {
  const std::string strBefore = "[Cam]\nk=1\n";
  // These texts would be read back differently: a line break starts a new line, "a=b" would end
  // the key at a, "[k" looks like a header, and "C]am" would close the header after C. Empty names
  // are refused too, as the reader uses them to ask for lists.
  const struct {
    const char *pSection;
    const char *pKey;
    const char *pValue;
  } vecCases[] = {
      {"Cam", "k", "a\nb"}, {"Cam", "k", "a\r"}, {"Cam", "a=b", "v"}, {"Cam", "a]", "v"}, {"Cam", "a\rb", "v"},
      {"Cam", "a\nb", "v"}, {"Cam", "", "v"},    {"Cam", "[k", "v"},  {"C]am", "k", "v"}, {"C=am", "k", "v"},
      {"C\nam", "k", "v"},  {"Cam\r", "k", "v"}, {"", "k", "v"},
  };
  Ini(strBefore);
  for (const auto &c : vecCases) {
    SCOPED_TRACE(std::string(c.pSection) + "/" + c.pKey + "/" + c.pValue);
    EXPECT_EQ(Linux_WritePrivateProfileString(c.pSection, c.pKey, c.pValue, m_strIni.c_str()), 0);
    EXPECT_EQ(ReadText(m_strIni), strBefore);
  }
  // The same key twice in one call is refused as a whole, so not even the first value is written.
  EXPECT_EQ(Linux_WritePrivateProfileStrings("Cam", {{"a", "1"}, {"a", "2"}}, m_strIni.c_str()), 0);
  EXPECT_EQ(ReadText(m_strIni), strBefore);
}

TEST_F(IniTest, WritesSeveralKeysInOneRewrite) {
  Ini("[Cam]\na=0\n[B]\nx=1\n");
  // The existing a is replaced where it stands, while b and c are added at the section's end in
  // the order given, which makes a, b, c out of b, a, c.
  EXPECT_EQ(Linux_WritePrivateProfileStrings("Cam", {{"b", "2"}, {"a", "1"}, {"c", "3"}}, m_strIni.c_str()), 1);
  EXPECT_EQ(ReadText(m_strIni), "[Cam]\na=1\nb=2\nc=3\n[B]\nx=1\n");
  EXPECT_EQ(Linux_WritePrivateProfileStrings("New", {{"p", "1"}, {"q", "2"}}, m_strIni.c_str()), 1);
  EXPECT_EQ(ReadText(m_strIni), "[Cam]\na=1\nb=2\nc=3\n[B]\nx=1\n\n[New]\np=1\nq=2\n");
}

// ---- Failed writes keep the original ----

TEST_F(IniTest, OpenFailuresOtherThanMissingLeaveEverythingAlone) {
  const std::string strBefore = "[Cam]\nk=1\n";

  // A folder where the lock file belongs.
  Ini(strBefore);
  ASSERT_EQ(mkdir((m_strIni + ".lock").c_str(), 0755), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "2", m_strIni.c_str()), 0);
  EXPECT_EQ(ReadText(m_strIni), strBefore);
  // The missing .ztwork.lock shows that the write gives up at the file's own lock, before it makes
  // anything else in the folder.
  EXPECT_EQ(ListDir(m_dir.Path()), (std::set<std::string>{"Config.ini", "Config.ini.lock"}));

  // A folder in the INI file's place is neither replaced nor treated as missing.
  const std::string strFolderIni = m_dir.File("Folder.ini");
  ASSERT_EQ(mkdir(strFolderIni.c_str(), 0755), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "2", strFolderIni.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(strFolderIni.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // The INI file's folder is missing.
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "2", m_dir.File("gone/Config.ini").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("gone")));
}

TEST_F(IniTest, LinksAreNotFollowed) {
  CTempDir other;
  const std::string strTarget = other.File("Target.ini");
  const std::string strBefore = "[Cam]\nk=1\n";
  WriteText(strTarget, strBefore);

  // A link at the INI path: the link and its target stay as they are.
  ASSERT_EQ(symlink(strTarget.c_str(), m_strIni.c_str()), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "2", m_strIni.c_str()), 0);
  EXPECT_EQ(ReadText(strTarget), strBefore);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the target as a regular file.
  ASSERT_EQ(lstat(m_strIni.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Neither a lock nor a work file may appear beside the target.
  EXPECT_EQ(ListDir(other.Path()), (std::set<std::string>{"Target.ini"}));

  // A link at the lock position is not followed to create or lock its target.
  const std::string strIni2 = m_dir.File("Second.ini");
  WriteText(strIni2, strBefore);
  // The link's target does not exist, so opening the lock through it with O_CREAT would create
  // "planted", which the last check would find.
  ASSERT_EQ(symlink(other.File("planted").c_str(), (strIni2 + ".lock").c_str()), 0);
  EXPECT_EQ(Linux_WritePrivateProfileString("Cam", "k", "2", strIni2.c_str()), 0);
  EXPECT_EQ(ReadText(strIni2), strBefore);
  EXPECT_FALSE(std::filesystem::exists(other.File("planted")));
}

// Runs in a child with its own mount namespace: a tiny tmpfs holds the INI
// file and is filled up, so the rewrite fails while writing. Exit code 0
// when the original survives unchanged and no work file is left.
int RunFullFilesystemCheck(const std::string &strMount) {
  if (unshare(CLONE_NEWNS) != 0) return 100;
  // Mount points are often shared between namespaces; without making them private first, the tmpfs
  // could also appear in the parent's namespace. Code 100 stands for a missing ability to mount,
  // not for a failed check.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 100;
  if (mount("tmpfs", strMount.c_str(), "tmpfs", 0, "size=64k") != 0) return 100;
  const std::string strIni = strMount + "/Config.ini";
  const std::string strBefore = "[Cam]\nk=1\nname=small\n";
  WriteText(strIni, strBefore);
  // This write succeeds while there is room and already leaves the lock files in place. The text
  // to be preserved is therefore the one saved after it, with k=2.
  if (Linux_WritePrivateProfileString("Cam", "k", "2", strIni.c_str()) != 1) return 1;
  const std::string strSaved = ReadText(strIni);
  {
    std::ofstream fill(strMount + "/fill", std::ios::binary);
    const std::string strBlock(4096, 'f');
    // Up to 64 blocks of 4096 bytes, 256 KiB, go into 64 KiB, so the stream fails and ends the
    // loop early. The flush makes each block reach the file system at once.
    for (int i = 0; i < 64 && fill; ++i) fill << strBlock << std::flush;
  }
  // 16 KiB cannot fit into whatever little space is left, so the new contents fail while being
  // written.
  const std::string strBig(16384, 'x');
  if (Linux_WritePrivateProfileString("Cam", "name", strBig.c_str(), strIni.c_str()) != 0) return 2;
  if (ReadText(strIni) != strSaved) return 3;
  if (ListDir(strMount) != std::set<std::string>{".ztwork.lock", "Config.ini", "Config.ini.lock", "fill"}) return 4;
  return 0;
}

TEST_F(IniTest, FullFilesystemKeepsTheOriginal) {
  const std::string strMount = m_dir.File("mnt");
  ASSERT_EQ(mkdir(strMount.c_str(), 0755), 0);
  const pid_t nPid = fork();
  ASSERT_GE(nPid, 0);
  // The child leaves through _exit, so it does not return into the test runner or run the exit
  // handlers and buffered output inherited from the parent.
  if (nPid == 0) _exit(RunFullFilesystemCheck(strMount));
  int nStatus = 0;
  ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
  ASSERT_TRUE(WIFEXITED(nStatus));
  // Mounting usually needs privileges, so a refusal skips the test. New failure codes in the child
  // must avoid 100, or they would be reported as a skip.
  if (WEXITSTATUS(nStatus) == 100) GTEST_SKIP() << "cannot mount a private tmpfs here";
  EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "1 first write, 2 full write not refused, 3 original changed, 4 leftovers";
}

}  // namespace
