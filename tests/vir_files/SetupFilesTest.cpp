// Reaching and writing setup files without following links, the work files
// that killed writers leave, and the bounds on image files kept in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FixtureKit.h"
#include "Files/FileReplace.h"
#include "Files/PathWalk.h"
#include "Files/VirtualSetup.h"
#include "Ini/IniProfile.h"
#include "StreamTestKit.h"

using namespace zt_stream_test;

namespace {

namespace fs = std::filesystem;

// Exercises the file helpers on real temporary folders, then the image loader on top of them. The
// walk tests pair a base tree with an outside tree, so the contents of a file show which tree a
// call reached. The kill test forks writers that save two files in one folder, and this helper
// lists the work files they leave. The image tests put files in a camera's folder and load them
// through a stream; GetDeviceKeyInfo runs before the first LoadLocalImages of each stream.
std::vector<std::string> WorkFiles(const std::string &strFolder) {
  std::vector<std::string> vecNames;
  for (const auto &entry : fs::directory_iterator(strFolder)) {
    if (IsReplaceWorkFileName(entry.path().filename().c_str())) vecNames.push_back(entry.path().filename());
  }
  return vecNames;
}

// base/a/b/file.txt, base/a/linkdir -> outside, base/a/b/link.txt -> outside file.
class PathWalk : public ::testing::Test {
 protected:
  // Both trees hold b/file.txt with different contents. A link that was followed would therefore
  // find a file at the same relative path, and a refusal cannot be mistaken for a missing file.
  void SetUp() override {
    fs::create_directories(m_base.Path() + "/a/b");
    fs::create_directories(m_outside.Path() + "/b");
    ASSERT_TRUE(zt_fixture::WriteFile(m_base.Path() + "/a/b/file.txt", "inside"));
    ASSERT_TRUE(zt_fixture::WriteFile(m_outside.Path() + "/b/file.txt", "outside"));
    fs::create_directory_symlink(m_outside.Path(), m_base.Path() + "/a/linkdir");
    fs::create_symlink(m_outside.Path() + "/b/file.txt", m_base.Path() + "/a/b/link.txt");
    fs::create_directory_symlink(m_base.Path(), m_outside.Path() + "/baselink");
  }
  zt_fixture::CTempFolder m_base;
  zt_fixture::CTempFolder m_outside;
};

TEST_F(PathWalk, EveryComponentBelowTheBaseIsOpenedWithoutFollowingALink) {
  // Two kinds of refusal are kept apart. Absolute paths, "..", "." and empty components are
  // ZT_WALK_BAD_PATH for their form alone, even where the path would resolve to an existing file.
  // A link, or a file used as a folder, is ZT_WALK_CANNOT_OPEN. The empty path is valid and opens
  // the base itself.
  const struct {
    const char *pRelative;
    bool bFolder;
    int nExpected;
  } kCases[] = {
      {"a/b/file.txt", false, ZT_WALK_OK},
      {"a/b", true, ZT_WALK_OK},
      {"", true, ZT_WALK_OK},
      {"a/linkdir/b/file.txt", false, ZT_WALK_CANNOT_OPEN},
      {"a/linkdir", true, ZT_WALK_CANNOT_OPEN},
      {"a/b/link.txt", false, ZT_WALK_CANNOT_OPEN},
      {"a/../a/b/file.txt", false, ZT_WALK_BAD_PATH},
      {"/etc/passwd", false, ZT_WALK_BAD_PATH},
      {"a//b/file.txt", false, ZT_WALK_BAD_PATH},
      {"a/./b", true, ZT_WALK_BAD_PATH},
      {"a/b/file.txt/x", false, ZT_WALK_CANNOT_OPEN},
  };
  for (const auto &c : kCases) {
    // A new descriptor holder for each case, so the validity check below sees this case's result
    // and not an earlier one's.
    CVurUniqueFd fd;
    if (c.bFolder) {
      EXPECT_EQ(OpenFolderBelow(m_base.Path().c_str(), c.pRelative, &fd), c.nExpected) << c.pRelative;
    } else {
      CVurUniqueFd base;
      ASSERT_EQ(OpenBaseFolder(m_base.Path().c_str(), &base), ZT_WALK_OK);
      EXPECT_EQ(OpenFileAt(base.Get(), c.pRelative, O_RDONLY, 0, &fd), c.nExpected) << c.pRelative;
    }
    // A refused walk must leave the holder empty, so a caller never gets the descriptor of a
    // folder reached halfway.
    EXPECT_EQ(fd.IsValid(), c.nExpected == ZT_WALK_OK) << c.pRelative;
  }
  // The base itself may not be a link; the folders above it may.
  CVurUniqueFd fd;
  EXPECT_EQ(OpenBaseFolder((m_outside.Path() + "/baselink").c_str(), &fd), ZT_WALK_CANNOT_OPEN);
  // Here the link is a folder above the base: baselink leads to the base tree, and its "a" is a
  // real folder, so the open succeeds.
  EXPECT_EQ(OpenBaseFolder((m_outside.Path() + "/baselink/a").c_str(), &fd), ZT_WALK_OK);
  EXPECT_EQ(OpenBaseFolder(nullptr, &fd), ZT_WALK_BAD_PATH);
}

TEST_F(PathWalk, WritesInAHeldFolderStayThereWhenItsPathIsSwappedForALink) {
  CVurUniqueFd folder;
  // The folder is opened before the swap. From then on the descriptor stands for the folder
  // itself, not for the path a/b, which soon leads to the outside tree.
  ASSERT_EQ(OpenFolderBelow(m_base.Path().c_str(), "a/b", &folder), ZT_WALK_OK);
  fs::rename(m_base.Path() + "/a/b", m_base.Path() + "/a/moved");
  fs::create_directory_symlink(m_outside.Path() + "/b", m_base.Path() + "/a/b");
  ASSERT_EQ(ReplaceFileWholeAt(folder.Get(), "file.txt", "new", 3, 0644), ZT_REPLACE_OK);
  EXPECT_EQ(zt_fixture::ReadFile(m_base.Path() + "/a/moved/file.txt"), "new");
  EXPECT_EQ(zt_fixture::ReadFile(m_outside.Path() + "/b/file.txt"), "outside");
  // The INI writer: a link at the file is refused, in the held folder too.
  EXPECT_EQ(Linux_WritePrivateProfileStringsAt(folder.Get(), "link.txt", "S", {{"k", "v"}}), 0);
  EXPECT_EQ(Linux_WritePrivateProfileStringsAt(folder.Get(), "Config.ini", "S", {{"k", "v"}}), 1);
  CIniFile ini;
  ASSERT_TRUE(ini.LoadAt(folder.Get(), "Config.ini"));
  EXPECT_EQ(ini.GetString("S", "k"), "v");
  EXPECT_FALSE(ini.LoadAt(folder.Get(), "link.txt"));
  EXPECT_EQ(zt_fixture::ReadFile(m_outside.Path() + "/b/file.txt"), "outside");
}

// A register line as the producer takes it, and whether it has the form a
// setup check accepts: every line is taken, only some are well formed.
TEST(RegisterLines, ParseAsTheProducerTakesThemAndTellWellFormedOnes) {
  // The address is hexadecimal and reads as 0 when no digits lead the line. A line without a space
  // gives its whole text as the value, so "a0" yields address 0xA0 and value "a0". An integer line
  // is well formed only with one number as its value; a text line may hold spaces or an empty
  // value.
  const struct {
    const char *pLine;
    bool bInteger;
    uint32_t nAddress;
    const char *pValue;
    bool bWellFormed;
  } kCases[] = {
      {"a0 640", true, 0xA0, "640", true},  {"A0 -1", true, 0xA0, "-1", true},
      {"a0 1 2", true, 0xA0, "1 2", false}, {"a0", true, 0xA0, "a0", false},
      {"junk", true, 0, "junk", false},     {"a0 x", true, 0xA0, "x", false},
      {" 5", true, 0, "5", false},          {"1c text with spaces", false, 0x1C, "text with spaces", true},
      {"1c ", false, 0x1C, "", true},       {"zz text", false, 0, "text", false},
  };
  for (const auto &c : kCases) {
    const CRegisterEntry entry = ParseRegisterLine(c.pLine, c.bInteger);
    EXPECT_EQ(entry.nAddress, c.nAddress) << c.pLine;
    EXPECT_EQ(entry.strValue, c.pValue) << c.pLine;
    EXPECT_EQ(entry.bWellFormed, c.bWellFormed) << c.pLine;
  }
  // Lines end at LF with an optional CR; a last line without LF counts.
  const std::string strData = "1 2\r\n\n3 4";
  std::vector<std::string> vecLines;
  CRegisterLine line;
  // The data splits into characters 0 to 3, an empty line at 5, and 6 to 9. The empty line is
  // handed out too, so a caller has to expect it.
  for (size_t nPos = 0; NextRegisterLine(strData, nPos, &line); nPos = line.nNext)
    vecLines.push_back(strData.substr(line.nBegin, line.nEnd - line.nBegin));
  EXPECT_EQ(vecLines, (std::vector<std::string>{"1 2", "", "3 4"}));
}

TEST(WorkFiles, NamesAreRecognisable) {
  for (const char *pName : {"Config.ini.ztwork-AbC123", "x.ztwork-......"})
    EXPECT_TRUE(IsReplaceWorkFileName(pName)) << pName;
  // A work file name needs some text before ".ztwork-" and exactly six characters after it. The
  // refused names have nothing in front, five characters, seven characters, or no such marker.
  for (const char *pName : {"Config.ini", ".ztwork-AbC123", "a.ztwork-AbC12", "a.ztwork-AbC1234", ".ztwork.lock"})
    EXPECT_FALSE(IsReplaceWorkFileName(pName)) << pName;
}

// Writers killed at random points of their saves leave work files behind;
// the next write in the folder removes them, and the file is always whole.
TEST(WorkFiles, RandomKillsDuringSavesLeaveNoWorkFileAfterTheNextWrite) {
  zt_fixture::CTempFolder dir;
  const std::string strIni = dir.Path() + "/Config.ini";
  const std::string strRegs = dir.Path() + "/Model_regfile.dat";
  // A value of 256 KiB makes each save take longer, which gives a kill more chance to land inside
  // one.
  const std::string strBig(256 * 1024, 'x');
  ASSERT_EQ(Linux_WritePrivateProfileString("Cam", "big", strBig.c_str(), strIni.c_str()), 1);
  // Files of other names are left alone.
  ASSERT_TRUE(zt_fixture::WriteFile(dir.Path() + "/keep.me", "mine"));
  std::mt19937 random(20);
  int nLeft = 0;
  for (int i = 0; i < 120; ++i) {
    const pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    // The child never leaves this loop and ends only by SIGKILL, so it does not run the destructor
    // of dir or go on with the parent's tests.
    if (nPid == 0) {
      for (int n = 0;; ++n) {
        const std::string strValue = strBig + std::to_string(n);
        Linux_WritePrivateProfileString("Cam", "big", strValue.c_str(), strIni.c_str());
        ReplaceFileWhole(strRegs.c_str(), strValue.data(), strValue.size(), 0644);
      }
    }
    // The delay is 0 to 2999 microseconds. The fixed seed repeats the delays, but the point of the
    // save they hit still depends on scheduling.
    usleep(static_cast<useconds_t>(random() % 3000));
    kill(nPid, SIGKILL);
    int nStatus = 0;
    // Reaping the child first means no writer is running while the folder and the INI file are
    // examined.
    ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
    if (!WorkFiles(dir.Path()).empty()) ++nLeft;
    // Whatever the moment of the kill, both files are whole.
    const std::string strText = zt_fixture::ReadFile(strIni);
    // Both searches give the same position only if the full 256 KiB follow the key. With a value
    // cut short, the first search finds nothing and the positions differ.
    EXPECT_EQ(strText.find("big=" + strBig), strText.find("big="));
    EXPECT_EQ(strText.back(), '\n');
  }
  // Recorded and not asserted, because whether a kill leaves a work file is a matter of timing.
  RecordProperty("KillsThatLeftWorkFiles", nLeft);
  // One write of the INI file has to clear the folder, including work files from saves of the
  // register file.
  ASSERT_EQ(Linux_WritePrivateProfileString("Cam", "after", "1", strIni.c_str()), 1);
  EXPECT_TRUE(WorkFiles(dir.Path()).empty());
  EXPECT_EQ(zt_fixture::ReadFile(dir.Path() + "/keep.me"), "mine");
}

// ---- Image files ----

class ImageFiles : public ::testing::Test {
 protected:
  ImageFiles() : m_camera(ZT_DEV_TLTYPE_VIR_GEV, "CAM1") { m_camera.SetImage(64, 48, kMono8); }
  std::string Folder() { return m_folders.Folder("CAM1", "Mono8"); }
  CImageFolders m_folders;
  CFakeCamera m_camera;
};

// The bound comes from the key info, so stKey repeats the size and format of the fixture's camera.
// nBmpMax is taken before the maximum size is raised to 100000 by 100000, which would bring it to
// the 512 MiB cap.
TEST_F(ImageFiles, FilesLargerThanAnyFrameCouldNeedAreSkipped) {
  DeviceKeyInfo stKey = {};
  stKey.nWidth = 64;
  stKey.nHeight = 48;
  stKey.nPixelFormat = kMono8;
  const uint64_t nBmpMax = CDataStreamLayer::MaxImageFileBytes(stKey, "x.bmp");
  EXPECT_GE(nBmpMax, 64u * 48 * 4 + 54 + 1024);
  EXPECT_LE(nBmpMax, 2u << 20);
  EXPECT_GE(CDataStreamLayer::MaxImageFileBytes(stKey, "x.jpg"), 64u * 48 * 3);
  stKey.nWidthMax = 100000;
  stKey.nHeightMax = 100000;
  EXPECT_EQ(CDataStreamLayer::MaxImageFileBytes(stKey, "x.bmp"), 512ull << 20);  // the cap

  // Three sparse files of 3 GiB, one just over the bound, one within it.
  for (const char *pName : {"big1.bmp", "big2.jpg", "big3.bmp"}) {
    const int nFd = open((Folder() + "/" + pName).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(nFd, 0);
    // Sets the length without writing data. The ll suffix is needed, since 3 shifted by 30 does
    // not fit a 32-bit int.
    ASSERT_EQ(ftruncate(nFd, 3ll << 30), 0);
    close(nFd);
  }
  m_folders.Write("CAM1", "Mono8", "over.bmp", std::vector<uint8_t>(nBmpMax + 1, 1));
  m_folders.Write("CAM1", "Mono8", "fits.bmp", std::vector<uint8_t>(nBmpMax, 2));
  StreamFixture fixture(m_camera);
  ASSERT_EQ(fixture.stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  // All five files are listed, but only fits.bmp is loaded: the bound is inclusive, and one byte
  // more is too much. An oversized file is skipped without failing the load.
  EXPECT_EQ(fixture.stream.GetImagePathCount(), 5u);
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 1u);
}

TEST_F(ImageFiles, TheImageMemoryOfAStreamIsBounded) {
  for (int i = 0; i < 6; ++i)
    m_folders.Write("CAM1", "Mono8", "img" + std::to_string(i) + ".bmp", std::vector<uint8_t>(1000, 3));
  StreamFixture fixture(m_camera);
  ASSERT_EQ(fixture.stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  fixture.stream.SetImageMemoryLimit(3500);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  // Three files take 3000 of the 3500 bytes; a fourth would make 4000.
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 3u);
  // A second load reuses the blocks it holds and stays within the bound.
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 3u);
  fixture.stream.SetImageMemoryLimit(CDataStreamLayer::DEFAULT_IMAGE_MEMORY_LIMIT);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  // Files left out under the small limit are picked up by a later load once the limit allows them.
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 6u);
}

TEST_F(ImageFiles, LinkedImageFoldersAndCameraFoldersAreNotRead) {
  zt_fixture::CTempFolder outside;
  ASSERT_TRUE(zt_fixture::WriteFile(outside.Path() + "/a.bmp", "BM"));
  const std::string strCamera = fs::path(Folder()).parent_path();
  fs::remove_all(Folder());
  fs::create_directory_symlink(outside.Path(), strCamera + "/Mono8");
  StreamFixture fixture(m_camera);
  ASSERT_EQ(fixture.stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  // A refused link looks like an empty folder: the load succeeds with no paths.
  EXPECT_EQ(fixture.stream.GetImagePathCount(), 0u);

  // The camera's folder a link to a folder that holds a Mono8 folder.
  fs::remove(strCamera + "/Mono8");
  // A real Mono8 folder now exists in the outside tree, so the only link on the way to its image
  // is the camera's folder.
  fs::create_directories(outside.Path() + "/Mono8");
  ASSERT_TRUE(zt_fixture::WriteFile(outside.Path() + "/Mono8/a.bmp", "BM"));
  fs::rename(strCamera, strCamera + ".real");
  fs::create_directory_symlink(outside.Path(), strCamera);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  EXPECT_EQ(fixture.stream.GetImagePathCount(), 0u);
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 0u);
}

}  // namespace
