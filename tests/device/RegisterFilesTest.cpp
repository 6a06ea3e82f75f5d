// The register files of cameras and frame grabbers: loading (whole lines,
// either line end, first line wins, INI names), refusing what cannot be a
// device's own file, saving and renaming through a replaced file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "Files/DescriptionFile.h"
#include "FixtureKit.h"
#include "Device/RegisterFiles.h"
#include "ZtGenTL.h"

namespace {

using zt_fixture::ReadFile;
using zt_fixture::WriteFile;

class RegisterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strFolder = m_temp.Path() + "/Cameras/SER1";
    // mkdir -p also creates the Cameras folder above.
    ASSERT_EQ(system(("mkdir -p " + m_strFolder).c_str()), 0);
  }
  RegisterFileSpec Spec(const char *pSerial = "SER1", const char *pModel = "Model") const {
    // The base path comes from a member, so the pointer stays valid after this call. 0xE8 and 0xD8
    // are the addresses of user name and serial number, and the last two strings are their values
    // from the INI.
    return {m_strBase.c_str(), "Cameras", pSerial, pModel, 0xE8, 0xD8, "IniName", "IniSerial"};
  }
  void WriteFiles(const std::string &strInt, const std::string &strStr) {
    ASSERT_TRUE(WriteFile(IntPath(), strInt));
    ASSERT_TRUE(WriteFile(StrPath(), strStr));
  }
  std::string IntPath() const { return m_strFolder + "/Model_regfile.dat"; }
  std::string StrPath() const { return m_strFolder + "/Model_strRegFile.dat"; }
  std::set<std::string> Entries() const {
    std::set<std::string> setNames;
    DIR *pDir = opendir(m_strFolder.c_str());
    while (dirent *pEntry = readdir(pDir)) {
      // Leaves out "." and "..", and with them every other name that starts with a dot. The folder
      // must exist when this is called.
      if (pEntry->d_name[0] != '.') setNames.insert(pEntry->d_name);
    }
    closedir(pDir);
    return setNames;
  }

  zt_fixture::CTempFolder m_temp;
  // Initialised from m_temp, so it has to stay declared after it.
  std::string m_strBase = m_temp.Path();
  std::string m_strFolder;
  CRegisterFiles m_files;
};

TEST_F(RegisterFiles, LinesAreReadWholeWithEitherLineEnd) {
  const struct {
    const char *pName;
    const char *pEnd;
  } ends[] = {{"CR LF", "\r\n"}, {"LF", "\n"}};
  for (const auto &c : ends) {
    SCOPED_TRACE(c.pName);
    const std::string e = c.pEnd;
    // A long text passes the old line-buffer sizes; the last line has no end.
    const std::string strLong(200, 'x');
    // Addresses are hexadecimal and integer values decimal. 4294967297 is 2^32 + 1, of which the
    // low 32 bits leave 1. The line of 80 digits must count as one line and not be split into two.
    WriteFiles(
        "3180c 5" + e + "3180c 6" + e + "30840 4294967297" + e + "100 " + std::string(80, '1') + e + "7ff 12",
        "e8 FromFile" + e + "d8 FromFile" + e + "100 a b  c" + e + "200 " + strLong + e + "e8 Second" + e + "300 end");
    ASSERT_EQ(m_files.Load(Spec()), GC_ERR_SUCCESS);
    const std::map<uint32_t, uint32_t> mapInt(m_files.IntRegs().begin(), m_files.IntRegs().end());
    EXPECT_EQ(mapInt.at(0x3180C), 5u);  // the first line of an address wins
    EXPECT_EQ(mapInt.at(0x30840), 1u);  // the low 32 bits of the number
    EXPECT_EQ(mapInt.at(0x7FF), 12u);   // a last line without its end
    // 3180c, 30840, 100 and 7ff: the repeated address adds no entry, and neither does the overlong
    // line.
    EXPECT_EQ(mapInt.size(), 4u);
    EXPECT_EQ(m_files.StrRegs().at(0xE8), "IniName");    // the user name from the INI
    EXPECT_EQ(m_files.StrRegs().at(0xD8), "IniSerial");  // the serial number from the INI
    // The value is everything up to the line end, with the double space kept.
    EXPECT_EQ(m_files.StrRegs().at(0x100), "a b  c");
    EXPECT_EQ(m_files.StrRegs().at(0x200), strLong);
    EXPECT_EQ(m_files.StrRegs().at(0x300), "end");
    // Says that the file has such a line, even though the value in use came from the INI.
    EXPECT_TRUE(m_files.HasUserNameLine());
  }
}

TEST_F(RegisterFiles, OnlyTheDevicesOwnRegularFilesLoad) {
  WriteFiles("100 1\r\n", "e8 Name\r\n");
  // Serial number and model both become parts of the path, so each bad name is tried in both
  // places: empty, with either kind of slash, with a control character, or starting with two dots.
  for (const char *pName : {"", "..", "a/b", "a\\b", "x\x01y", "..hidden"}) {
    EXPECT_EQ(m_files.Load(Spec(pName)), GC_ERR_INVALID_PARAMETER) << pName;
    EXPECT_EQ(m_files.Load(Spec("SER1", pName)), GC_ERR_INVALID_PARAMETER) << pName;
  }
  // A proper name without a folder gives a different code from a refused name.
  EXPECT_EQ(m_files.Load(Spec("OTHER")), GC_ERR_INVALID_HANDLE);

  // The integer file is still good, so from here on each refusal is due to the text file alone.
  ASSERT_EQ(unlink(StrPath().c_str()), 0);
  EXPECT_EQ(m_files.Load(Spec()), GC_ERR_INVALID_HANDLE);
  // A link, a folder or a FIFO at a file's place is refused (and a FIFO does
  // not hold the load).
  ASSERT_TRUE(WriteFile(m_strFolder + "/target", "e8 Name\r\n"));
  // The target holds valid lines, so only the link itself can be the reason for the refusal.
  ASSERT_EQ(symlink((m_strFolder + "/target").c_str(), StrPath().c_str()), 0);
  EXPECT_EQ(m_files.Load(Spec()), GC_ERR_INVALID_HANDLE);
  ASSERT_EQ(unlink(StrPath().c_str()), 0);
  ASSERT_EQ(mkdir(StrPath().c_str(), 0755), 0);
  EXPECT_EQ(m_files.Load(Spec()), GC_ERR_INVALID_HANDLE);
  ASSERT_EQ(rmdir(StrPath().c_str()), 0);
  // A plain open of a FIFO for reading waits until someone writes to it, which would hang this
  // test.
  ASSERT_EQ(mkfifo(StrPath().c_str(), 0644), 0);
  EXPECT_EQ(m_files.Load(Spec()), GC_ERR_INVALID_HANDLE);
  // The integer file was valid in these loads, but a load that fails on the other file must not
  // leave its registers behind.
  EXPECT_TRUE(m_files.IntRegs().empty());
}

TEST_F(RegisterFiles, SaveReplacesTheIntegerFileWhole) {
  WriteFiles("3180c 0\r\n30840 0\r\n100 7\r\n", "e8 Name\r\n");
  // An unusual mode, so that a new file made with default permissions would be noticed.
  ASSERT_EQ(chmod(IntPath().c_str(), 0640), 0);
  ASSERT_EQ(m_files.Load(Spec()), GC_ERR_SUCCESS);
  m_files.IntRegs()[0x30840] = 1;
  m_files.IntRegs()[0x100] = 4294967295u;
  ASSERT_EQ(m_files.SaveIntegerFile(), GC_ERR_SUCCESS);
  // The lines come out sorted by address and not in their old order, with lower-case hexadecimal
  // addresses, decimal values and CR LF ends. 4294967295 shows that the largest value is written
  // unsigned.
  EXPECT_EQ(ReadFile(IntPath()), "100 4294967295\r\n30840 1\r\n3180c 0\r\n");
  struct stat st;
  ASSERT_EQ(stat(IntPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The file used for the replacement must not remain under a visible name.
  EXPECT_EQ(Entries(), (std::set<std::string>{"Model_regfile.dat", "Model_strRegFile.dat"}));

  // A link put at the path later is replaced, never written through.
  ASSERT_TRUE(WriteFile(m_strFolder + "/victim", "keep"));
  ASSERT_EQ(unlink(IntPath().c_str()), 0);
  ASSERT_EQ(symlink((m_strFolder + "/victim").c_str(), IntPath().c_str()), 0);
  ASSERT_EQ(m_files.SaveIntegerFile(), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadFile(m_strFolder + "/victim"), "keep");
  // lstat looks at the path itself. stat would follow a link and report the regular file behind
  // it, hiding the failure.
  ASSERT_EQ(lstat(IntPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A folder that is gone: the save fails and says so.
  ASSERT_EQ(system(("rm -rf " + m_strFolder).c_str()), 0);
  EXPECT_EQ(m_files.SaveIntegerFile(), GC_ERR_INVALID_HANDLE);
}

TEST_F(RegisterFiles, RenameChangesOnlyTheUserNameLine) {
  const struct {
    const char *pName;
    std::string strBefore;
    std::string strAfter;
  } cases[] = {
      {"long to short, duplicates after it kept", "d8 S\r\ne8 A-Rather-Long-Name\r\n100 x\r\ne8 again\r\n",
       "d8 S\r\ne8 Nm\r\n100 x\r\ne8 again\r\n"},
      {"LF line ends kept", "e8 Old\n100 x\n", "e8 Nm\n100 x\n"},
      {"last line without an end", "100 x\r\ne8 Old", "100 x\r\ne8 Nm\r\n"},
      {"no user-name line: untouched", "100 x\r\n", "100 x\r\n"},
      {"a user-name line without a value: untouched", "e8\r\n100 x\r\n", "e8\r\n100 x\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pName);
    // Both files are written anew, so no case sees the result of the one before.
    WriteFiles("100 1\r\n", c.strBefore);
    ASSERT_EQ(m_files.Load(Spec()), GC_ERR_SUCCESS);
    // Succeeds even where there is no line to change; only the file's content tells the cases
    // apart.
    EXPECT_EQ(m_files.RewriteUserName("Nm"), GC_ERR_SUCCESS);
    // Only the first e8 line changes: "e8 again" stays. A last line without an end gains CR LF,
    // while an LF file keeps its LF.
    EXPECT_EQ(ReadFile(StrPath()), c.strAfter);
    EXPECT_EQ(Entries(), (std::set<std::string>{"Model_regfile.dat", "Model_strRegFile.dat"}));
  }
}

TEST(UserNames, ControlCharactersAndOverlongNamesAreRefused) {
  const struct {
    std::string strName;
    bool bValid;
  } cases[] = {{"Plain name-1", true},        {std::string(15, 'a'), true},
               {std::string(16, 'a'), false}, {"", true},
               {"Line\r\nbreak", false},      {"Tab\t", false},
               {std::string("\x7f"), false},  {"Umlaut \xc3\xa4", true}};
  // The limit of 16 leaves room for a closing zero, so 15 characters pass and 16 do not. The bytes
  // C3 A4 are negative where char is signed, and must not be taken for control characters.
  for (const auto &c : cases) EXPECT_EQ(CRegisterFiles::IsValidUserName(c.strName, 16), c.bValid) << c.strName;
}

// The description's path comes from INI fields: a link there is not followed.
TEST_F(RegisterFiles, DescriptionFileRefusesALinkAndReadsUpToItsCapacity) {
  const std::string strXml = m_strFolder + "/Model.xml";
  ASSERT_TRUE(WriteFile(m_strFolder + "/real.xml", "<RegisterDescription/>"));
  ASSERT_EQ(symlink((m_strFolder + "/real.xml").c_str(), strXml.c_str()), 0);
  CDescriptionFile description;
  // The same content loads through its real path just below, so the link is the only reason for
  // this error.
  EXPECT_EQ(description.Read(strXml.c_str()), GC_ERR_RESOURCE_IN_USE);
  ASSERT_EQ(description.Read((m_strFolder + "/real.xml").c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(description.Data()), "<RegisterDescription/>");

  // Ten bytes too many: the read still succeeds, and Size reports the bytes kept rather than the
  // file's length.
  ASSERT_TRUE(WriteFile(m_strFolder + "/big.xml", std::string(CDescriptionFile::CAPACITY + 10, 'x')));
  ASSERT_EQ(description.Read((m_strFolder + "/big.xml").c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(description.Size(), static_cast<uint32_t>(CDescriptionFile::CAPACITY));
}

}  // namespace
