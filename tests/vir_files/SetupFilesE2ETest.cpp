// The setup under a world-writable /var/tmp as another local user may shape
// it: a base folder that user owns, links planted anywhere below it (also
// between an open and a save), and a consumer killed while it holds a
// camera. A root consumer still works with the user's setup, and nothing
// outside the setup is read or written. Runs only in a private mount
// namespace with its own /var/tmp.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FixtureKit.h"
#include "Ini/IniProfile.h"
#include "ProducerLib.h"

namespace {

namespace fs = std::filesystem;
using zt_e2e::CProducerLib;

const char kCameraRoot[] = "/var/tmp/VirtualCamera";
const char kGrabberRoot[] = "/var/tmp/VirtualFrameGrabber";
const char kOutside[] = "/var/tmp/outside";
const char kOtherUser[] = "4242";

std::string CameraIni() { return std::string(kCameraRoot) + "/VirtualCameraConfig.ini"; }
std::string CameraFolder() { return std::string(kCameraRoot) + "/Cameras/G1"; }

std::string IniValue(const char *pKey) {
  char chValue[128] = {};
  Linux_GetPrivateProfileString("G1", pKey, "", chValue, sizeof(chValue), CameraIni().c_str());
  return chValue;
}

// Runs a shell command as the other user, with no groups of root's.
void AsOtherUser(const std::string &strCommand) {
  const std::string strLine = std::string("setpriv --reuid=") + kOtherUser + " --regid=" + kOtherUser +
                              " --clear-groups /bin/sh -ec '" + strCommand + "'";
  ASSERT_EQ(std::system(strLine.c_str()), 0) << strLine;
}

// Every file below the folder with its contents, links as their targets.
std::map<std::string, std::string> Snapshot(const std::string &strFolder) {
  std::map<std::string, std::string> mapFiles;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(strFolder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    if (fs::is_symlink(it->symlink_status()))
      mapFiles[path] = "-> " + fs::read_symlink(path).string();
    else if (it->is_regular_file())
      mapFiles[path] = zt_fixture::ReadFile(path);
    else
      mapFiles[path] = "<folder>";
  }
  return mapFiles;
}

std::vector<std::string> WorkFilesBelow(const std::string &strFolder) {
  std::vector<std::string> vecNames;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(strFolder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().find(".ztwork-") != std::string::npos) vecNames.push_back(it->path());
  }
  return vecNames;
}

class SetupFilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zt_e2e::InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    ASSERT_TRUE(m_lib.Load(ZT_VIR_LIBRARY)) << dlerror();
    // The private /var/tmp may hold an earlier test's files.
    std::error_code error;
    for (const char *pPath : {kCameraRoot, kGrabberRoot, kOutside, "/var/tmp/VirtualCamera.real"})
      fs::remove_all(pPath, error);
    zt_fixture::CameraSpec cam;
    cam.strSerial = "G1";
    cam.strModel = "MG1";
    cam.nTLayerType = 1;
    cam.strUserDefinedName = "Before";
    cam.files.strXml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
        "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
        "<Category Name=\"Root\"><pFeature>Width</pFeature></Category>\n"
        "<Integer Name=\"Width\"><pValue>WidthReg</pValue><Min>1</Min><Max>65535</Max></Integer>\n"
        "<IntReg Name=\"WidthReg\"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian"
        "</Endianess></IntReg>\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    cam.files.mapIntRegs = {{0x100, 1}, {0x3180C, 0}};
    cam.files.mapStrRegs = {{0xD8, "serial"}, {0xE8, "Before"}, {0x200, "text"}};
    m_kit.AddCamera(cam);
    ASSERT_TRUE(m_kit.Write());
    // The other user made the setup: both base folders and all below are theirs.
    ASSERT_EQ(
        std::system((std::string("chown -R ") + kOtherUser + ":" + kOtherUser + " " + kCameraRoot + " " + kGrabberRoot)
                        .c_str()),
        0);
    // Root's own files beside the setup, which the user may point links at.
    fs::create_directories(std::string(kOutside) + "/images");
    fs::copy(CameraFolder(), std::string(kOutside) + "/G1", fs::copy_options::recursive);
    fs::copy_file(CameraIni(), std::string(kOutside) + "/VirtualCameraConfig.ini");
    ASSERT_TRUE(zt_fixture::WriteFile(std::string(kOutside) + "/images/a.bmp", "BM not really"));
    m_mapOutside = Snapshot(kOutside);
  }
  void TearDown() override {
    if (m_lib.GCCloseLib != nullptr) m_lib.GCCloseLib();
    if (!m_mapOutside.empty()) {
      EXPECT_EQ(Snapshot(kOutside), m_mapOutside) << "a file outside the setup changed";
    }
  }
  void Start() {
    m_hTL = m_lib.Start();
    ASSERT_NE(m_hTL, nullptr);
    m_hIface = m_lib.OpenInterface(m_hTL, "Virtual GigE Vision");
    ASSERT_NE(m_hIface, nullptr);
  }
  uint32_t DeviceCount() {
    uint32_t nNum = 0;
    EXPECT_EQ(m_lib.IFGetNumDevices(m_hIface, &nNum), GC_ERR_SUCCESS);
    return nNum;
  }
  GC_ERROR Open(DEV_HANDLE *phDevice, PORT_HANDLE *phPort) {
    *phDevice = nullptr;
    const GC_ERROR nRet = m_lib.IFOpenDevice(m_hIface, "G1", DEVICE_ACCESS_CONTROL, phDevice);
    if (nRet == GC_ERR_SUCCESS) {
      EXPECT_EQ(m_lib.DevGetPort(*phDevice, phPort), GC_ERR_SUCCESS);
    }
    return nRet;
  }
  int32_t AccessStatus() {
    int32_t nStatus = -1;
    size_t nSize = sizeof(nStatus);
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(m_lib.IFGetDeviceInfo(m_hIface, "G1", DEVICE_INFO_ACCESS_STATUS, &iType, &nStatus, &nSize),
              GC_ERR_SUCCESS);
    return nStatus;
  }
  // Writes Width, saves and renames the camera.
  void WriteSaveAndRename(PORT_HANDLE hPort, const std::string &strName) {
    EXPECT_EQ(m_lib.Write(hPort, 0x100, {0, 0, 0x02, 0x80}), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.Write(hPort, 0x3180C, {0, 0, 0, 1}), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.WriteText(hPort, 0xE8, strName, 16), GC_ERR_SUCCESS);
  }

  CProducerLib m_lib;
  zt_fixture::CFixtureKit m_kit{kCameraRoot, kGrabberRoot};
  std::map<std::string, std::string> m_mapOutside;
  TL_HANDLE m_hTL = nullptr;
  IF_HANDLE m_hIface = nullptr;
};

TEST_F(SetupFilesE2E, RootConsumerWorksWithASetupAnotherUserOwns) {
  Start();
  ASSERT_EQ(DeviceCount(), 1u);
  DEV_HANDLE hDevice = nullptr;
  PORT_HANDLE hPort = nullptr;
  ASSERT_EQ(Open(&hDevice, &hPort), GC_ERR_SUCCESS);
  EXPECT_NE(m_lib.ReadDescription(hPort).find("<RegisterDescription"), std::string::npos);
  WriteSaveAndRename(hPort, "After");
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);

  EXPECT_NE(zt_fixture::ReadFile(CameraFolder() + "/MG1_regfile.dat").find("100 640\r\n"), std::string::npos);
  EXPECT_NE(zt_fixture::ReadFile(CameraFolder() + "/MG1_strRegFile.dat").find("e8 After\r\n"), std::string::npos);
  EXPECT_EQ(IniValue("chUserDefinedName"), "After");
  EXPECT_EQ(IniValue("bIsConnect"), "0");
  EXPECT_TRUE(WorkFilesBelow(kCameraRoot).empty());
  // What root made or rewrote in the user's folders is the user's, so the
  // user's own consumer goes on working with the setup.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(kCameraRoot, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat st;
    ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u) << it->path();
  }
  AsOtherUser("echo >> " + CameraIni() + " && : >> " + std::string(kCameraRoot) + "/G1.inuse");
  std::set<std::string> setTop;
  for (const auto &entry : fs::directory_iterator("/var/tmp")) setTop.insert(entry.path().filename());
  EXPECT_EQ(setTop, (std::set<std::string>{"VirtualCamera", "VirtualFrameGrabber", "outside"}));
}

// Each link the other user may plant below the base, or at the base itself:
// the camera is not listed or cannot be opened, and what the link points at
// is neither read into the camera nor written.
TEST_F(SetupFilesE2E, LinksAnywhereBelowTheBaseAreRefused) {
  const std::string strOutside = kOutside;
  const struct Case {
    const char *pName;
    std::string strCommand;  // run as the other user
    bool bListed;
  } kCases[] = {
      {"base folder",
       "mv /var/tmp/VirtualCamera /var/tmp/VirtualCamera.real && ln -s " + strOutside + " /var/tmp/VirtualCamera",
       false},
      {"INI file", "rm " + CameraIni() + " && ln -s " + strOutside + "/VirtualCameraConfig.ini " + CameraIni(), false},
      {"Cameras folder",
       "mv " + std::string(kCameraRoot) + "/Cameras " + std::string(kCameraRoot) + "/Cameras.real && ln -s " +
           strOutside + " " + std::string(kCameraRoot) + "/Cameras",
       true},
      {"camera folder", "rm -r " + CameraFolder() + " && ln -s " + strOutside + "/G1 " + CameraFolder(), true},
      {"description",
       "rm " + CameraFolder() + "/MG1.xml && ln -s " + strOutside + "/G1/MG1.xml " + CameraFolder() + "/MG1.xml", true},
      {"register file",
       "rm " + CameraFolder() + "/MG1_regfile.dat && ln -s " + strOutside + "/G1/MG1_regfile.dat " + CameraFolder() +
           "/MG1_regfile.dat",
       true},
  };
  const std::string strSetup = zt_fixture::ReadFile(CameraIni());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pName);
    // A fresh setup of the other user's for each case.
    std::error_code error;
    fs::remove_all(kCameraRoot, error);
    fs::remove_all(std::string(kCameraRoot) + ".real", error);
    ASSERT_TRUE(m_kit.Write());
    ASSERT_EQ(std::system((std::string("chown -R ") + kOtherUser + ":" + kOtherUser + " " + kCameraRoot).c_str()), 0);
    AsOtherUser(c.strCommand);

    Start();
    EXPECT_EQ(DeviceCount(), c.bListed ? 1u : 0u);
    DEV_HANDLE hDevice = nullptr;
    PORT_HANDLE hPort = nullptr;
    if (c.bListed) {
      const GC_ERROR nRet = Open(&hDevice, &hPort);
      EXPECT_NE(nRet, GC_ERR_SUCCESS);
      if (nRet == GC_ERR_SUCCESS) {
        WriteSaveAndRename(hPort, "Attack");
        m_lib.DevClose(hDevice);
      }
      // The mark went back to 0 in the user's own INI file.
      EXPECT_EQ(IniValue("bIsConnect"), "0");
    }
    ASSERT_EQ(m_lib.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(Snapshot(kOutside), m_mapOutside);
  }
}

// The camera folder is swapped for a link after the open: the save and the
// rename still go to the folder that was read, which the user moved aside.
TEST_F(SetupFilesE2E, CameraFolderSwappedForALinkBetweenOpenAndSave) {
  Start();
  DEV_HANDLE hDevice = nullptr;
  PORT_HANDLE hPort = nullptr;
  ASSERT_EQ(Open(&hDevice, &hPort), GC_ERR_SUCCESS);
  AsOtherUser("mv " + CameraFolder() + " " + CameraFolder() + ".moved && ln -s " + std::string(kOutside) + "/G1 " +
              CameraFolder());
  WriteSaveAndRename(hPort, "Swapped");
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_NE(zt_fixture::ReadFile(CameraFolder() + ".moved/MG1_regfile.dat").find("100 640\r\n"), std::string::npos);
  EXPECT_NE(zt_fixture::ReadFile(CameraFolder() + ".moved/MG1_strRegFile.dat").find("e8 Swapped\r\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(CameraFolder()));
}

// A consumer killed while it holds the camera leaves bIsConnect=1, but the
// kernel released its lock: the mark reads as free and the next open takes it.
TEST_F(SetupFilesE2E, KilledHolderLeavesAStaleMarkThatTheNextOpenTakes) {
  int nPipe[2];
  ASSERT_EQ(pipe(nPipe), 0);
  const pid_t nChild = fork();
  ASSERT_GE(nChild, 0);
  if (nChild == 0) {
    close(nPipe[0]);
    CProducerLib lib;
    TL_HANDLE hTL = lib.Load(ZT_VIR_LIBRARY) ? lib.Start() : nullptr;
    IF_HANDLE hIface = hTL != nullptr ? lib.OpenInterface(hTL, "Virtual GigE Vision") : nullptr;
    DEV_HANDLE hDevice = nullptr;
    const char chAnswer =
        hIface != nullptr && lib.IFOpenDevice(hIface, "G1", DEVICE_ACCESS_CONTROL, &hDevice) == GC_ERR_SUCCESS ? 'y'
                                                                                                               : 'n';
    if (write(nPipe[1], &chAnswer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(nPipe[1]);
  char chAnswer = 0;
  ASSERT_EQ(read(nPipe[0], &chAnswer, 1), 1);
  close(nPipe[0]);
  ASSERT_EQ(chAnswer, 'y');

  Start();
  // A live holder keeps the camera.
  EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_BUSY);
  DEV_HANDLE hDevice = nullptr;
  PORT_HANDLE hPort = nullptr;
  EXPECT_EQ(Open(&hDevice, &hPort), GC_ERR_ACCESS_DENIED);

  ASSERT_EQ(kill(nChild, SIGKILL), 0);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_EQ(IniValue("bIsConnect"), "1");
  EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE);
  ASSERT_EQ(Open(&hDevice, &hPort), GC_ERR_SUCCESS);
  EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_BUSY);
  GC_ERROR nRet = GC_ERR_ERROR;
  m_lib.Read(hPort, 0x100, 4, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(IniValue("bIsConnect"), "0");
}

}  // namespace
