// The shared whole-file reader: what it refuses (links, FIFOs, folders,
// files above the bound) and that it reads whole files, also relative to a
// folder descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FixtureKit.h"
#include "Files/FileReplace.h"
#include "Files/WholeFileReader.h"
#include "VurUniqueFd.h"

namespace {

using zt_fixture::CTempFolder;
using zt_fixture::ReadFile;
using zt_fixture::WriteFile;

class WholeFileReader : public ::testing::Test {
 protected:
  std::string File(const char *pName) const { return m_temp.Path() + "/" + pName; }
  CTempFolder m_temp;
};

TEST_F(WholeFileReader, RefusesWhatIsNoPlainRegularFileWithinTheBound) {
  ASSERT_TRUE(WriteFile(File("plain"), "0123456789"));
  ASSERT_EQ(symlink(File("plain").c_str(), File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(File("dir").c_str(), 0700), 0);

  // The bound is inclusive: the 10 bytes of "plain" pass with nMax 10 and fail with 9. The FIFO
  // has no writer, so a plain blocking open for reading would hang the test instead of answering.
  const struct {
    const char *pName;
    uint64_t nMax;
    EFileLinks eLinks;
    int nExpected;
  } cases[] = {
      {"plain", 10, EFileLinks::Refuse, ZT_FILE_OK},          {"plain", 9, EFileLinks::Refuse, ZT_FILE_TOO_LARGE},
      {"link", 100, EFileLinks::Refuse, ZT_FILE_CANNOT_OPEN}, {"link", 100, EFileLinks::Follow, ZT_FILE_OK},
      {"fifo", 100, EFileLinks::Refuse, ZT_FILE_NOT_REGULAR},  // and does not block
      {"dir", 100, EFileLinks::Refuse, ZT_FILE_NOT_REGULAR},  {"missing", 100, EFileLinks::Refuse, ZT_FILE_CANNOT_OPEN},
  };
  for (const auto &c : cases) {
    // The old text must survive every refusal, so a caller can keep its previous data when a read
    // fails.
    std::string strData = "old";
    EXPECT_EQ(ReadWholeFile(File(c.pName).c_str(), c.nMax, &strData, nullptr, c.eLinks), c.nExpected) << c.pName;
    EXPECT_EQ(strData, c.nExpected == ZT_FILE_OK ? "0123456789" : "old") << c.pName;
  }
  std::string strData;
  EXPECT_EQ(ReadWholeFile(nullptr, 100, &strData), ZT_FILE_CANNOT_OPEN);
  // The file itself is readable here, so the error comes from the missing output string alone.
  EXPECT_EQ(ReadWholeFile(File("plain").c_str(), 100, nullptr), ZT_FILE_READ_ERROR);
}

TEST_F(WholeFileReader, ReadsRelativeToAFolderDescriptor) {
  ASSERT_EQ(mkdir(File("base").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(File("base/inner"), std::string(200000, 'x') + "end"));
  // The link target is relative to "base", so it names an existing file; the refusal below is due
  // to the link, not to a missing target.
  ASSERT_EQ(symlink("inner", File("base/alias").c_str()), 0);
  CVurUniqueFd dir(open(File("base").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);

  std::string strData;
  struct stat st;
  // The bound of 1048576 leaves room for the 200003 bytes. The "end" after the x's shows that the
  // tail was read as well.
  ASSERT_EQ(ReadWholeFileAt(dir.Get(), "inner", 1 << 20, &strData, &st), ZT_FILE_OK);
  EXPECT_EQ(strData.size(), 200003u);
  EXPECT_EQ(strData.substr(strData.size() - 3), "end");
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 200003u);
  EXPECT_EQ(ReadWholeFileAt(dir.Get(), "alias", 1 << 20, &strData), ZT_FILE_CANNOT_OPEN);
}

TEST_F(WholeFileReader, ReadIntoStopsAtTheCapacity) {
  ASSERT_TRUE(WriteFile(File("plain"), "abcdef"));
  CWholeFileReader reader;
  // UINT64_MAX as the bound lets a file of any size through.
  ASSERT_EQ(reader.Open(File("plain").c_str(), UINT64_MAX), ZT_FILE_OK);
  EXPECT_EQ(reader.Size(), 6u);
  char chBuffer[4] = {};
  uint64_t nRead = 0;
  ASSERT_EQ(reader.ReadInto(chBuffer, sizeof(chBuffer), &nRead), ZT_FILE_OK);
  EXPECT_EQ(nRead, 4u);
  EXPECT_EQ(std::string(chBuffer, 4), "abcd");
  std::string strRest;
  // The reader keeps its position: ReadInto took 4 of the 6 bytes, so ReadAll gives the remaining
  // 2, not the file from its start.
  ASSERT_EQ(reader.ReadAll(&strRest), ZT_FILE_OK);
  EXPECT_EQ(strRest, "ef");
}

TEST_F(WholeFileReader, ReplaceGivesTheModeAndReportsAMissingFolder) {
  ASSERT_TRUE(WriteFile(File("kept"), "before"));
  // The new text is one byte shorter than the old: writing over "before" without cutting it would
  // leave "aftere".
  EXPECT_EQ(ReplaceFileWhole(File("kept").c_str(), "after", 5, 0640), ZT_REPLACE_OK);
  EXPECT_EQ(ReadFile(File("kept")), "after");
  struct stat st;
  ASSERT_EQ(stat(File("kept").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReplaceFileWhole(File("gone/kept").c_str(), "x", 1, 0644), ZT_REPLACE_NO_TEMP_FILE);
  EXPECT_EQ(ReplaceFileWhole(nullptr, "x", 1, 0644), ZT_REPLACE_NO_TEMP_FILE);
}

}  // namespace
