// A consumer drives the cameras of every kind through the built producer:
// register round trips in each camera's byte order, the description through
// the port URL, saving and reopening, the user-name rewrite, the heartbeat,
// port information, and the interface close. Runs only in a private mount
// namespace with its own /var/tmp.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FixtureKit.h"
#include "Ini/IniProfile.h"
#include "ProducerLib.h"

namespace {

using zt_e2e::CConsumerNodeMap;
using zt_e2e::CProducerLib;

// Start() passes no path to the library, so these must be the folders it looks in by itself. The
// fixture kit writes below both, and CameraIni() and CameraFile() build their paths from the
// first. They are absolute, which is why the tests need a /var/tmp of their own.
const char kCameraRoot[] = "/var/tmp/VirtualCamera";
const char kGrabberRoot[] = "/var/tmp/VirtualFrameGrabber";

// One row of expectations per camera type. The tests loop over the rows and take byte order,
// register addresses and texts from them, so a new camera type needs a row here and, if it hangs
// on a grabber, a matching AddFrameGrabber() call in SetUp().
struct Kind {
  const char *pSerial;
  // Values from 0x40 up mark cameras behind a frame grabber: CameraOf() gives those an interface
  // ID and leaves it unset for 0x1 and 0x4.
  uint32_t nType;
  const char *pInterface;
  const char *pTypeName;
  // Besides the register bytes this picks the expected vendor text: big-endian cameras answer with
  // the manufacturer name, the others with the vendor name.
  bool bBigEndian;
  uint32_t nUserAddress;
  uint32_t nSerialAddress;
  // The terminator has to fit as well, so a name of exactly this many characters is already
  // refused: 16 letters for G1 would need 17 bytes.
  size_t nUserField;  // bytes of the record's user-name field
};

// The order matters, because tests pick rows by index. Rows 0 and 1 stand for one big-endian and
// one little-endian camera, row 4 for one behind a grabber, and the tests on row 1 write 0x184 and
// little-endian values out literally.
const Kind kKinds[] = {
    {"G1", 0x1, "Virtual GigE Vision", "VIRGEV", true, 0xE8, 0xD8, 16},
    {"U1", 0x4, "Virtual USB3 Vision", "VIRU3V", false, 0x184, 0x144, 64},
    {"E1", 0x40, "FG_GEV", "VIRTLGEV", true, 0xE8, 0xD8, 16},
    {"L1", 0x80, "FG_CL", "VIRTLCL", false, 0x184, 0x144, 64},
    {"C1", 0x100, "FG_CXP", "VIRTLCXP", false, 0x20C0, 0x20B0, 64},
    {"X1", 0x200, "FG_XOF", "VIRTLXoF", false, 0x20C0, 0x20B0, 64},
};

// CameraOf() puts a string at each of these addresses in every camera, so a test can write to the
// user-name address of another type and find a register there.
const uint32_t kUserAddresses[] = {0xE8, 0x184, 0x20C0};

// Lower case without a prefix, as in the register files and the port URL: 0x20C0 becomes "20c0".
// The parameter has 32 bits, so at most eight digits and the terminator go into the buffer.
std::string Hex(uint32_t nValue) {
  char chText[16];
  std::snprintf(chText, sizeof(chText), "%x", nValue);
  return chText;
}

// A small description: Width at 0x100 in the camera's byte order, the user
// name at its type's address, and the save command.
std::string Description(bool bBigEndian, uint32_t nUserAddress) {
  // Both integer registers carry this byte order, so a node map over the text encodes numbers as
  // the camera does. If it disagreed with the kind's flag, Width would still be readable but with
  // its bytes swapped.
  const std::string strEndian = bBigEndian ? "BigEndian" : "LittleEndian";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
         "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
         "<Category Name=\"Root\"><pFeature>Width</pFeature><pFeature>DeviceUserID</pFeature>"
         "<pFeature>UserSetSave</pFeature></Category>\n"
         "<Integer Name=\"Width\"><pValue>WidthReg</pValue><Min>1</Min><Max>65535</Max></Integer>\n"
         "<IntReg Name=\"WidthReg\"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>"
         "<pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>" +
         strEndian +
         "</Endianess></IntReg>\n"
         "<StringReg Name=\"DeviceUserID\"><Address>0x" +
         Hex(nUserAddress) +
         "</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
         "<Cachable>NoCache</Cachable></StringReg>\n"
         "<Command Name=\"UserSetSave\"><pValue>UserSetSaveReg</pValue><CommandValue>1</CommandValue></Command>\n"
         "<IntReg Name=\"UserSetSaveReg\"><Address>0x3180C</Address><Length>4</Length><AccessMode>WO</AccessMode>"
         "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>" +
         strEndian + "</Endianess></IntReg>\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

// The names in the INI record and those in the string file differ on purpose ("UserG1" against
// "FileUser"), so a read shows which source the library answered from.
zt_fixture::CameraSpec CameraOf(const Kind &kind) {
  zt_fixture::CameraSpec cam;
  cam.strSerial = kind.pSerial;
  cam.strModel = std::string("M") + kind.pSerial;
  cam.nTLayerType = kind.nType;
  // Cameras without a grabber sit on the library's own interfaces, such as "Virtual GigE Vision",
  // and keep the default here.
  if (kind.nType >= 0x40) cam.strInterfaceID = kind.pInterface;
  cam.strUserDefinedName = std::string("User") + kind.pSerial;
  cam.strManufacturerName = std::string("Maker") + kind.pSerial;
  cam.strVendorName = std::string("Vendor") + kind.pSerial;
  cam.strDeviceID = std::string("ID-") + kind.pSerial;
  cam.files.strXml = Description(kind.bBigEndian, kind.nUserAddress);
  // The saving test expects exactly these five registers in the file, in this order. 0x108 is left
  // out because the round-trip test needs an address that is not listed.
  cam.files.mapIntRegs = {{0x100, 1}, {0x104, 7}, {0x30840, 0}, {0x308D8, 0}, {0x3180C, 0}};
  // The loop has to run before the two assignments below, which replace "Plain" at the camera's
  // own user-name and serial addresses.
  for (uint32_t nAddress : kUserAddresses) cam.files.mapStrRegs[nAddress] = "Plain";
  cam.files.mapStrRegs[kind.nUserAddress] = "FileUser";
  cam.files.mapStrRegs[kind.nSerialAddress] = "FileSerial";
  cam.files.mapStrRegs[0x200] = "text";
  cam.files.mapStrRegs[0x300] = "last line";
  return cam;
}

// The "S" and "M" prefixes return in the grabber's folder and file names: FG_CL has its strings in
// the folder of SFG_CL, in MFG_CL_strRegFile.dat.
zt_fixture::FrameGrabberSpec GrabberOf(const std::string &strID, uint32_t nType) {
  zt_fixture::FrameGrabberSpec fg;
  fg.strInterfaceID = strID;
  fg.strSerial = "S" + strID;
  fg.strModel = "M" + strID;
  fg.nTLayerType = nType;
  fg.strUserDefinedName = "Grabber" + strID;
  fg.files.mapIntRegs = {{0x30000, 0}};
  fg.files.mapStrRegs = {{0x144, "FileSerial"}, {0x184, "FileName"}, {0x200, "text"}};
  return fg;
}

// The cast keeps the lowest eight bits after each shift. For 640 (0x280) the big-endian shifts 24,
// 16, 8, 0 give 00 00 02 80, and the little-endian shifts 0, 8, 16, 24 give 80 02 00 00.
std::vector<uint8_t> Bytes(uint32_t nValue, bool bBigEndian) {
  std::vector<uint8_t> vecBytes(4);
  for (int i = 0; i < 4; ++i) vecBytes[i] = static_cast<uint8_t>(nValue >> (bBigEndian ? 24 - 8 * i : 8 * i));
  return vecBytes;
}

std::string CameraIni() { return std::string(kCameraRoot) + "/VirtualCameraConfig.ini"; }

// Looks the key up in the file at each call, so a test sees what the library has stored by then. A
// missing section or key gives an empty string, which differs from both "0" and "1".
std::string IniValue(const std::string &strSection, const char *pKey) {
  char chValue[128] = {};
  Linux_GetPrivateProfileString(strSection.c_str(), pKey, "", chValue, sizeof(chValue), CameraIni().c_str());
  return chValue;
}

// Relies on CameraOf() naming the model "M" plus the serial: U1 with "_regfile.dat" gives
// Cameras/U1/MU1_regfile.dat below the camera root. It does not fit cameras whose serial was
// changed afterwards, as in FailedOpensLeaveTheCameraFree.
std::string CameraFile(const Kind &kind, const char *pSuffix) {
  return std::string(kCameraRoot) + "/Cameras/" + kind.pSerial + "/M" + kind.pSerial + pSuffix;
}

// A folder that cannot be opened gives an empty set, which fails a comparison with expected names.
// Names that begin with a dot are left out, "." and ".." among them.
std::set<std::string> FolderEntries(const std::string &strFolder) {
  std::set<std::string> setNames;
  if (DIR *pDir = opendir(strFolder.c_str())) {
    while (dirent *pEntry = readdir(pDir)) {
      if (pEntry->d_name[0] != '.') setNames.insert(pEntry->d_name);
    }
    closedir(pDir);
  }
  return setNames;
}

// SetUp() only loads the library and collects the specifications in the kit; nothing is on disk
// until Start() or the test calls Write(). A test can therefore add cameras first, or change files
// between writing and starting.
class CameraE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes before anything is loaded or written. Skipping here also keeps the test
    // body from running, while TearDown() still runs.
    if (!zt_e2e::InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    ASSERT_TRUE(m_lib.Load(ZT_VIR_LIBRARY)) << dlerror();
    // These IDs must equal the pInterface texts of the grabber rows in kKinds, since that is how a
    // camera finds its grabber.
    m_kit.AddFrameGrabber(GrabberOf("FG_GEV", 1))
        .AddFrameGrabber(GrabberOf("FG_CL", 4))
        .AddFrameGrabber(GrabberOf("FG_CXP", 8))
        .AddFrameGrabber(GrabberOf("FG_XOF", 16));
    for (const Kind &kind : kKinds) m_kit.AddCamera(CameraOf(kind));
  }
  void TearDown() override {
    // The pointer is null when SetUp() skipped before loading. The result is ignored because a
    // test may already have closed the library itself.
    if (m_lib.GCCloseLib != nullptr) m_lib.GCCloseLib();
  }
  void Start() {
    // The files come first so that the library finds a complete set when it starts. The files of a
    // single camera can still be replaced later, as long as that happens before it is opened.
    ASSERT_TRUE(m_kit.Write());
    m_hTL = m_lib.Start();
    ASSERT_NE(m_hTL, nullptr);
  }
  // Opens each interface once per test and hands out the same handle afterwards, so it can be
  // compared with what DevGetParentIF returns. A test that closes interfaces must clear the map,
  // or later calls would return closed handles.
  IF_HANDLE Interface(const std::string &strID) {
    auto it = m_mapInterfaces.find(strID);
    if (it != m_mapInterfaces.end()) return it->second;
    IF_HANDLE hIface = m_lib.OpenInterface(m_hTL, strID);
    EXPECT_NE(hIface, nullptr) << strID;
    m_mapInterfaces[strID] = hIface;
    return hIface;
  }
  // Failures are reported without ending the test, and the device handle may come back null. The
  // port is asked for only when the open gave a handle, so *phPort otherwise keeps its old value.
  DEV_HANDLE Open(const Kind &kind, PORT_HANDLE *phPort = nullptr, GC_ERROR nExpected = GC_ERR_SUCCESS) {
    DEV_HANDLE hDevice = nullptr;
    EXPECT_EQ(m_lib.IFOpenDevice(Interface(kind.pInterface), kind.pSerial, DEVICE_ACCESS_CONTROL, &hDevice), nExpected)
        << kind.pSerial;
    if (phPort != nullptr && hDevice != nullptr) {
      EXPECT_EQ(m_lib.DevGetPort(hDevice, phPort), GC_ERR_SUCCESS);
    }
    return hDevice;
  }

  CProducerLib m_lib;
  zt_fixture::CFixtureKit m_kit{kCameraRoot, kGrabberRoot};
  TL_HANDLE m_hTL = nullptr;
  std::map<std::string, IF_HANDLE> m_mapInterfaces;
};

TEST_F(CameraE2E, RegisterRoundTripsInTheCameraByteOrder) {
  Start();
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.pSerial);
    PORT_HANDLE hPort = nullptr;
    DEV_HANDLE hDevice = Open(kind, &hPort);
    ASSERT_NE(hPort, nullptr);
    GC_ERROR nRet = GC_ERR_ERROR;
    EXPECT_EQ(m_lib.Read(hPort, 0x100, 4, &nRet), Bytes(1, kind.bBigEndian));
    EXPECT_EQ(nRet, GC_ERR_SUCCESS);
    // The device handle is accepted in place of the port handle and reads the same register.
    EXPECT_EQ(m_lib.Read(hDevice, 0x100, 4, &nRet), Bytes(1, kind.bBigEndian));

    // What is written comes back, in the port's byte order.
    const std::vector<uint8_t> vecWritten = {0x11, 0x22, 0x33, 0x44};
    // These are raw bytes, so the comparison holds in either byte order. The order itself is
    // checked below, where numbers pass through the node map.
    ASSERT_EQ(m_lib.Write(hPort, 0x104, vecWritten), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.Read(hPort, 0x104, 4), vecWritten);

    // A consumer's node map over the description agrees on the numbers.
    CConsumerNodeMap nodeMap(m_lib, hPort);
    ASSERT_EQ(nodeMap.Load(), 0);
    EXPECT_EQ(nodeMap.Int("Width"), 1);
    // The number goes in through the node map and is read back raw: 640 must be stored as 00 00 02
    // 80 in a big-endian camera and as 80 02 00 00 in a little-endian one.
    ASSERT_EQ(nodeMap.Map().SetIntValue("Width", 640), 0);
    EXPECT_EQ(m_lib.Read(hPort, 0x100, 4), Bytes(640, kind.bBigEndian));
    EXPECT_EQ(nodeMap.Int("Width"), 640);

    // Registers the files do not list, and addresses above 32 bits.
    m_lib.Read(hPort, 0x108, 4, &nRet);
    EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_lib.Write(hPort, 0x108, vecWritten), GC_ERR_INVALID_PARAMETER);
    // Cut to 32 bits this address would be 0x100, a register that exists, so a library that
    // dropped the upper half would answer with success.
    m_lib.Read(hPort, 0x100000100ull, 4, &nRet);
    EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER);

    // A string read gives the text and its terminator; the rest of the
    // buffer stays as it was.
    std::vector<uint8_t> vecText = m_lib.Read(hPort, 0x200, 16, &nRet);
    EXPECT_EQ(nRet, GC_ERR_SUCCESS);
    // Of the 16 bytes asked for, four are the text and one the terminator, and eleven still hold
    // the 0xAA fill.
    EXPECT_EQ(std::string(vecText.begin(), vecText.end()),
              std::string("text") + std::string(1, '\0') + std::string(11, '\xAA'));
    ASSERT_EQ(m_lib.WriteText(hPort, 0x200, "new", 8), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.ReadText(hPort, 0x200, 16), "new");
    // The serial register gives the INI serial number, not the file's text.
    EXPECT_EQ(m_lib.ReadText(hPort, kind.nSerialAddress, 16), kind.pSerial);
    // The user name comes from the INI record too: "UserG1", not the "FileUser" of the string
    // file.
    EXPECT_EQ(m_lib.ReadText(hPort, kind.nUserAddress, 16), std::string("User") + kind.pSerial);

    // Port information: the camera's own byte order and type.
    for (PORT_INFO_CMD iCmd : {PORT_INFO_LITTLE_ENDIAN, PORT_INFO_BIG_ENDIAN}) {
      // 9 counts as true, so a call that returned success without storing anything would fail on
      // the query whose answer is false.
      bool8_t bValue = 9;
      size_t nSize = sizeof(bValue);
      INFO_DATATYPE iType = 0;
      ASSERT_EQ(m_lib.GCGetPortInfo(hPort, iCmd, &iType, &bValue, &nSize), GC_ERR_SUCCESS);
      EXPECT_EQ(iType, INFO_DATATYPE_BOOL8);
      // Exactly one of the two queries is true per camera. For G1 the big-endian query gives true
      // == true and the little-endian one false == true; for U1 both results are reversed.
      EXPECT_EQ(bValue != 0, (iCmd == PORT_INFO_BIG_ENDIAN) == kind.bBigEndian) << iCmd;
    }
    char chText[64] = {};
    size_t nSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    ASSERT_EQ(m_lib.GCGetPortInfo(hPort, PORT_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chText, kind.pTypeName);
    // The size goes in as room and comes back as length, so it has to be set again before the
    // buffer is reused.
    nSize = sizeof(chText);
    ASSERT_EQ(m_lib.GCGetPortInfo(hPort, PORT_INFO_VENDOR, &iType, chText, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(chText), std::string(kind.bBigEndian ? "Maker" : "Vendor") + kind.pSerial);
    EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  }
}

// The grabbers answer as big-endian for all four IDs, even where the cameras behind them are
// little-endian.
TEST_F(CameraE2E, FrameGrabberRegistersRoundTripBigEndian) {
  Start();
  for (const char *pID : {"FG_GEV", "FG_CL", "FG_CXP", "FG_XOF"}) {
    SCOPED_TRACE(pID);
    IF_HANDLE hGrabber = Interface(pID);
    const std::vector<uint8_t> vecWritten = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(m_lib.Write(hGrabber, 0x30000, vecWritten), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.Read(hGrabber, 0x30000, 4), vecWritten);
    EXPECT_EQ(m_lib.Write(hGrabber, 0x30004, vecWritten), GC_ERR_INVALID_PARAMETER);
    // As with the cameras, the serial comes from the INI record, while the file keeps its
    // "FileSerial" line, as the next comparison shows.
    EXPECT_EQ(m_lib.ReadText(hGrabber, 0x144, 16), std::string("S") + pID);
    ASSERT_EQ(m_lib.WriteText(hGrabber, 0x184, "Renamed", 16), GC_ERR_SUCCESS);
    // A write to the user name reaches the file at once, without a save command, and replaces just
    // its own line.
    EXPECT_EQ(zt_fixture::ReadFile(m_kit.GrabberFolder(std::string("S") + pID) + "/M" + pID + "_strRegFile.dat"),
              "144 FileSerial\r\n184 Renamed\r\n200 text\r\n");
    // The file holds one register per line, so a line break inside the text would start a new
    // entry. Such text is refused.
    EXPECT_EQ(m_lib.WriteText(hGrabber, 0x184, "Two\r\nLines", 16), GC_ERR_INVALID_PARAMETER);
    for (PORT_INFO_CMD iCmd : {PORT_INFO_LITTLE_ENDIAN, PORT_INFO_BIG_ENDIAN}) {
      bool8_t bValue = 9;
      size_t nSize = sizeof(bValue);
      INFO_DATATYPE iType = 0;
      ASSERT_EQ(m_lib.GCGetPortInfo(hGrabber, iCmd, &iType, &bValue, &nSize), GC_ERR_SUCCESS);
      EXPECT_EQ(bValue != 0, iCmd == PORT_INFO_BIG_ENDIAN);
    }
    EXPECT_EQ(m_lib.ReadDescription(hGrabber), "<RegisterDescription/>");
  }
}

TEST_F(CameraE2E, SavedRegistersAreFoundAfterReopening) {
  Start();
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.pSerial);
    PORT_HANDLE hPort = nullptr;
    DEV_HANDLE hDevice = Open(kind, &hPort);
    // This changes the open camera only; the write to 0x3180C below is what puts it into the file.
    ASSERT_EQ(m_lib.Write(hPort, 0x104, Bytes(0x12345678, kind.bBigEndian)), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.Write(hPort, 0x30840, Bytes(1, kind.bBigEndian)), GC_ERR_SUCCESS);
    // The save register saves whatever is written to it and keeps nothing.
    ASSERT_EQ(m_lib.Write(hPort, 0x3180C, Bytes(0xDEAD, kind.bBigEndian)), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.Read(hPort, 0x3180C, 4), Bytes(0, kind.bBigEndian));
    // Addresses are hexadecimal and values decimal: 0x12345678 appears as 305419896. The text is
    // the same for both byte orders, because the file stores the number and not the bytes.
    EXPECT_EQ(zt_fixture::ReadFile(CameraFile(kind, "_regfile.dat")),
              "100 1\r\n104 305419896\r\n30840 1\r\n308d8 0\r\n3180c 0\r\n");
    // Only the camera's own files are in its folder: no work file is left.
    const std::string strModel = std::string("M") + kind.pSerial;
    // The sets must match exactly, so a temporary file left behind by the save would fail here
    // just as a missing file would.
    EXPECT_EQ(FolderEntries(std::string(kCameraRoot) + "/Cameras/" + kind.pSerial),
              (std::set<std::string>{strModel + ".xml", strModel + "_regfile.dat", strModel + "_strRegFile.dat",
                                     "Bayer8", "Chunk", "Mono8", "RGB24"}));
    // A write after the save is not kept.
    ASSERT_EQ(m_lib.Write(hPort, 0x100, Bytes(99, kind.bBigEndian)), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);

    // Opening again loads the registers from disk. 0x104 and 0x30840 carry the saved values, while
    // 0x100 is back at 1 because 99 was written after the save.
    hDevice = Open(kind, &hPort);
    EXPECT_EQ(m_lib.Read(hPort, 0x104, 4), Bytes(0x12345678, kind.bBigEndian));
    EXPECT_EQ(m_lib.Read(hPort, 0x30840, 4), Bytes(1, kind.bBigEndian));
    EXPECT_EQ(m_lib.Read(hPort, 0x100, 4), Bytes(1, kind.bBigEndian));
    EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  }
}

TEST_F(CameraE2E, DescriptionThroughThePortUrl) {
  Start();
  for (const Kind &kind : {kKinds[0], kKinds[1]}) {
    SCOPED_TRACE(kind.pSerial);
    PORT_HANDLE hPort = nullptr;
    DEV_HANDLE hDevice = Open(kind, &hPort);
    const std::string strXml = Description(kind.bBigEndian, kind.nUserAddress);
    const uint64_t nSize = strXml.size();
    // The last two fields are the start address and the length in hexadecimal, so the window
    // covers 0x100000 up to, but not including, 0x100000 + nSize.
    EXPECT_EQ(m_lib.PortURL(hPort), "local:M" + std::string(kind.pSerial) + ".xml;100000;" + Hex(nSize));
    EXPECT_EQ(m_lib.ReadDescription(hPort), strXml);
    EXPECT_EQ(m_lib.ReadDescription(hPort, 7), strXml);

    // Window edges: the last bytes are served; one byte past the end, before
    // the start, or a sum that would wrap falls to the registers.
    GC_ERROR nRet = GC_ERR_ERROR;
    const std::vector<uint8_t> vecTail = m_lib.Read(hPort, 0x100000 + nSize - 4, 4, &nRet);
    EXPECT_EQ(nRet, GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(vecTail.begin(), vecTail.end()), strXml.substr(nSize - 4));
    // Each read is four bytes long. The first ends one byte past the window, the second starts one
    // byte before it, and the third wraps: 0xFFFFFFFFFFFFFFFE + 4 is 2 in 64 bits, which a plain
    // end-address comparison would take for a small address.
    for (uint64_t iAddress : {0x100000 + nSize - 3, uint64_t{0xFFFFF}, uint64_t{0xFFFFFFFFFFFFFFFEull}}) {
      m_lib.Read(hPort, iAddress, 4, &nRet);
      EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER) << std::hex << iAddress;
    }
    m_lib.Read(hPort, 0x100000, nSize + 1, &nRet);
    EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER);

    // URL information.
    struct UrlCase {
      URL_INFO_CMD iCmd;
      INFO_DATATYPE iType;
      uint64_t nValue;
    } numbers[] = {{URL_INFO_SCHEMA_VER_MAJOR, INFO_DATATYPE_INT32, 1},
                   {URL_INFO_SCHEMA_VER_MINOR, INFO_DATATYPE_INT32, 0},
                   {URL_INFO_FILE_VER_MAJOR, INFO_DATATYPE_INT32, 1},
                   {URL_INFO_FILE_VER_MINOR, INFO_DATATYPE_INT32, 0},
                   {URL_INFO_FILE_VER_SUBMINOR, INFO_DATATYPE_INT32, 0},
                   {URL_INFO_FILE_REGISTER_ADDRESS, INFO_DATATYPE_UINT64, 0x100000},
                   {URL_INFO_FILE_SIZE, INFO_DATATYPE_UINT64, nSize},
                   {URL_INFO_SCHEME, INFO_DATATYPE_INT32, 0}};
    for (const UrlCase &c : numbers) {
      // Zeroed and eight bytes wide, so that a four-byte answer also compares correctly: on a
      // little-endian host the upper half stays zero.
      uint64_t nValue = 0;
      size_t nValueSize = sizeof(nValue);
      INFO_DATATYPE iType = 0;
      ASSERT_EQ(m_lib.GCGetPortURLInfo(hPort, 0, c.iCmd, &iType, &nValue, &nValueSize), GC_ERR_SUCCESS) << c.iCmd;
      EXPECT_EQ(iType, c.iType) << c.iCmd;
      // Eight bytes are offered each time, and the call must bring the size down to 4 for the
      // 32-bit answers.
      EXPECT_EQ(nValueSize, c.iType == INFO_DATATYPE_INT32 ? 4u : 8u) << c.iCmd;
      EXPECT_EQ(nValue, c.nValue) << c.iCmd;
    }
    char chText[128] = {};
    size_t nTextSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    ASSERT_EQ(m_lib.GCGetPortURLInfo(hPort, 0, URL_INFO_FILENAME, &iType, chText, &nTextSize), GC_ERR_SUCCESS);
    // The file name comes without the ".xml" that the URL carries.
    EXPECT_EQ(std::string(chText), std::string("M") + kind.pSerial);
    // The element type is spelled out because the named constant and the plain 11 need not have
    // the same type, and the loop could then not deduce one.
    for (URL_INFO_CMD iCmd : std::initializer_list<URL_INFO_CMD>{URL_INFO_FILE_SHA1_HASH, 11}) {
      nTextSize = sizeof(chText);
      EXPECT_EQ(m_lib.GCGetPortURLInfo(hPort, 0, iCmd, &iType, chText, &nTextSize), GC_ERR_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(m_lib.GCGetPortURLInfo(hPort, 1, URL_INFO_URL, &iType, chText, &nTextSize), GC_ERR_INVALID_INDEX);
    uint32_t nURLs = 0;
    EXPECT_EQ(m_lib.GCGetNumPortURLs(hPort, &nURLs), GC_ERR_SUCCESS);
    EXPECT_EQ(nURLs, 1u);

    // Port information by the kind of handle asking.
    struct InfoCase {
      PORT_HANDLE h;
      PORT_INFO_CMD iCmd;
      const char *pText;
    } texts[] = {{hPort, PORT_INFO_ID, "Device Port"},    {hPort, PORT_INFO_MODULE, "Device"},
                 {hDevice, PORT_INFO_MODULE, "TLDevice"}, {hPort, PORT_INFO_VERSION, "1.0.0.2"},
                 {hPort, PORT_INFO_PORTNAME, "Device"},   {hDevice, PORT_INFO_ID, "Device Port"}};
    // The module text depends on the handle: "Device" for the port and "TLDevice" for the device,
    // though both give the same ID. Sizes include the terminator, so "Device" counts 7.
    for (const InfoCase &c : texts) {
      nTextSize = sizeof(chText);
      ASSERT_EQ(m_lib.GCGetPortInfo(c.h, c.iCmd, &iType, chText, &nTextSize), GC_ERR_SUCCESS) << c.iCmd;
      EXPECT_STREQ(chText, c.pText);
      EXPECT_EQ(nTextSize, std::strlen(c.pText) + 1);
    }
    for (PORT_INFO_CMD iCmd :
         {PORT_INFO_ACCESS_READ, PORT_INFO_ACCESS_WRITE, PORT_INFO_ACCESS_NA, PORT_INFO_ACCESS_NI}) {
      for (PORT_HANDLE h : {static_cast<PORT_HANDLE>(hPort), static_cast<PORT_HANDLE>(hDevice)}) {
        bool8_t bValue = 9;
        size_t nBoolSize = 4;
        ASSERT_EQ(m_lib.GCGetPortInfo(h, iCmd, &iType, &bValue, &nBoolSize), GC_ERR_SUCCESS);
        EXPECT_EQ(nBoolSize, 1u);
        const bool bAccess = iCmd == PORT_INFO_ACCESS_READ || iCmd == PORT_INFO_ACCESS_WRITE;
        // The two handles answer in opposite ways. The port is readable and writable and denies
        // the NA and NI queries; the device handle denies read and write and confirms NA and NI.
        EXPECT_EQ(bValue != 0, bAccess == (h == hPort)) << iCmd;
      }
    }
    nTextSize = sizeof(chText);
    EXPECT_EQ(m_lib.GCGetPortInfo(hPort, 13, &iType, chText, &nTextSize), GC_ERR_NOT_IMPLEMENTED);
    nTextSize = 3;
    EXPECT_EQ(m_lib.GCGetPortInfo(hPort, PORT_INFO_ID, &iType, chText, &nTextSize), GC_ERR_BUFFER_TOO_SMALL);
    // A refused call still reports the room it needs: eleven characters of "Device Port" and the
    // terminator.
    EXPECT_EQ(nTextSize, 12u);
    EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  }
}

// A description rewritten shorter on disk: the open camera keeps serving the
// copy its URL describes, and after a reopen the port URL names the new size
// and reads past the new end fail instead of answering the old bytes.
TEST_F(CameraE2E, ADescriptionRewrittenShorterEndsItsWindow) {
  Start();
  const Kind &kind = kKinds[1];
  PORT_HANDLE hPort = nullptr;
  DEV_HANDLE hDevice = Open(kind, &hPort);
  ASSERT_NE(hDevice, nullptr);
  const std::string strOld = Description(kind.bBigEndian, kind.nUserAddress);
  ASSERT_EQ(m_lib.PortURL(hPort), "local:M" + std::string(kind.pSerial) + ".xml;100000;" + Hex(strOld.size()));

  std::string strNew = strOld;
  // The line feeds stand between elements, so removing them leaves the same description, ten bytes
  // shorter.
  strNew.erase(std::remove(strNew.begin(), strNew.end(), '\n'), strNew.end());
  // More than four bytes must go, so that the last four bytes of the old window lie wholly past
  // the new end. One of the reads below depends on it.
  ASSERT_LT(strNew.size() + 4, strOld.size());
  {
    // Rewrites the file in place while the camera is open. It must be closed before the reopen
    // below, because buffered text might not be on disk until then.
    std::FILE *pFile = std::fopen(CameraFile(kind, ".xml").c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    ASSERT_EQ(std::fwrite(strNew.data(), 1, strNew.size(), pFile), strNew.size());
    ASSERT_EQ(std::fclose(pFile), 0);
  }
  GC_ERROR nRet = GC_ERR_ERROR;
  const std::vector<uint8_t> vecOldTail = m_lib.Read(hPort, 0x100000 + strOld.size() - 4, 4, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(vecOldTail.begin(), vecOldTail.end()), strOld.substr(strOld.size() - 4));
  ASSERT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);

  hDevice = Open(kind, &hPort);
  ASSERT_NE(hDevice, nullptr);
  EXPECT_EQ(m_lib.PortURL(hPort), "local:M" + std::string(kind.pSerial) + ".xml;100000;" + Hex(strNew.size()));
  EXPECT_EQ(m_lib.ReadDescription(hPort), strNew);
  // Reads that the old URL allowed but that pass the new end.
  const uint64_t nNew = strNew.size();
  // The reads cover a start exactly at the new end, a read that crosses it by two bytes, the old
  // last four bytes, and the whole old length from the start.
  struct PastEnd {
    uint64_t iAddress;
    size_t nSize;
  } reads[] = {{0x100000 + nNew, 1},
               {0x100000 + nNew - 2, 4},
               {0x100000 + strOld.size() - 4, 4},
               {0x100000, static_cast<size_t>(strOld.size())}};
  for (const PastEnd &c : reads) {
    // Set to success before each read, so that a call that left the code alone would fail the
    // check.
    nRet = GC_ERR_SUCCESS;
    m_lib.Read(hPort, c.iAddress, c.nSize, &nRet);
    EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER) << std::hex << c.iAddress << " " << c.nSize;
  }
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
}

TEST_F(CameraE2E, UserNameRewritesTheStringFileAndTheIni) {
  Start();
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.pSerial);
    const std::string strPath = CameraFile(kind, "_strRegFile.dat");
    // Taken before the camera is opened, as the reference for both the refused and the accepted
    // names.
    const std::string strBefore = zt_fixture::ReadFile(strPath);
    PORT_HANDLE hPort = nullptr;
    DEV_HANDLE hDevice = Open(kind, &hPort);

    // Refused names change nothing: line breaks, control characters, and
    // names longer than the record's field.
    for (const std::string &strName :
         {std::string("A\r\nbIsConnect=1"), std::string("Tab\tName"), std::string(kind.nUserField, 'L')}) {
      // The size includes the terminator. Written to the INI as it stands, the first name would
      // add a bIsConnect line of its own, and the last one, nUserField letters long, leaves no
      // room for the terminator.
      EXPECT_EQ(m_lib.WriteText(hPort, kind.nUserAddress, strName, strName.size() + 1), GC_ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(zt_fixture::ReadFile(strPath), strBefore);
    EXPECT_EQ(IniValue(kind.pSerial, "chUserDefinedName"), std::string("User") + kind.pSerial);

    // The user-name address of another camera type is a plain register.
    const uint32_t nOther = kind.nUserAddress == 0x184 ? 0xE8 : 0x184;
    // The write succeeds but stays out of the file, unlike a write to the camera's own user-name
    // address.
    ASSERT_EQ(m_lib.WriteText(hPort, nOther, "Other", 16), GC_ERR_SUCCESS);
    EXPECT_EQ(zt_fixture::ReadFile(strPath), strBefore);

    // A long name, then a short one: only the user-name line changes.
    ASSERT_EQ(m_lib.WriteText(hPort, kind.nUserAddress, "Quite-Long1", 16), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.WriteText(hPort, kind.nUserAddress, "Nm", 16), GC_ERR_SUCCESS);
    std::string strExpected = strBefore;
    // Relies on the "FileUser" text that CameraOf() stores. For X1 the replaced line is "20c0
    // FileUser" with its line ending; the other lines must stay identical.
    const std::string strOld = Hex(kind.nUserAddress) + " FileUser\r\n";
    strExpected.replace(strExpected.find(strOld), strOld.size(), Hex(kind.nUserAddress) + " Nm\r\n");
    EXPECT_EQ(zt_fixture::ReadFile(strPath), strExpected);
    EXPECT_EQ(IniValue(kind.pSerial, "chUserDefinedName"), "Nm");
    ASSERT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);

    // The new name is the camera's name from now on.
    IF_HANDLE hIface = Interface(kind.pInterface);
    // The list is refreshed before the interface is asked, so the answer reflects the INI as it is
    // after the rename.
    ASSERT_EQ(m_lib.IFUpdateDeviceList(hIface, nullptr, 0), GC_ERR_SUCCESS);
    char chName[64] = {};
    size_t nSize = sizeof(chName);
    INFO_DATATYPE iType = 0;
    ASSERT_EQ(m_lib.IFGetDeviceInfo(hIface, kind.pSerial, DEVICE_INFO_USER_DEFINED_NAME, &iType, chName, &nSize),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(chName, "Nm");
    hDevice = Open(kind, &hPort);
    EXPECT_EQ(m_lib.ReadText(hPort, kind.nUserAddress, 16), "Nm");
    EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  }
}

TEST_F(CameraE2E, StringFilesWithLineFeedEndingsLoseNothing) {
  Start();
  const Kind &kind = kKinds[1];
  const std::string strPath = CameraFile(kind, "_strRegFile.dat");
  // Each line ends in one character instead of two. A reader that cut off two would return "every
  // characte", and the last line shows that the end of the file is handled alike.
  const std::string strLF = "144 ignored\n184 FileUser\n200 every character\n300 last line\n";
  ASSERT_TRUE(zt_fixture::WriteFile(strPath, strLF));
  ASSERT_TRUE(zt_fixture::WriteFile(CameraFile(kind, "_regfile.dat"), "100 1\n104 7\n30840 0\n308d8 0\n3180c 0\n"));
  PORT_HANDLE hPort = nullptr;
  // The files were replaced after Start() but before this call, which is early enough because a
  // camera's registers are read when it is opened.
  DEV_HANDLE hDevice = Open(kind, &hPort);
  EXPECT_EQ(m_lib.ReadText(hPort, 0x200, 32), "every character");
  EXPECT_EQ(m_lib.ReadText(hPort, 0x300, 32), "last line");
  EXPECT_EQ(m_lib.Read(hPort, 0x104, 4), Bytes(7, false));
  ASSERT_EQ(m_lib.WriteText(hPort, 0x184, "Renamed", 16), GC_ERR_SUCCESS);
  // The rewrite keeps the single line feeds and changes nothing but the 184 line.
  EXPECT_EQ(zt_fixture::ReadFile(strPath), "144 ignored\n184 Renamed\n200 every character\n300 last line\n");
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
}

TEST_F(CameraE2E, PortRefusesAccessOnceTheIniSaysDisconnected) {
  Start();
  const Kind &kind = kKinds[1];
  PORT_HANDLE hPort = nullptr;
  DEV_HANDLE hDevice = Open(kind, &hPort);
  GC_ERROR nRet = GC_ERR_ERROR;
  m_lib.Read(hPort, 0x100, 4, &nRet);
  ASSERT_EQ(nRet, GC_ERR_SUCCESS);
  // Changes the INI behind the open camera's back, as another process could. The call returns 1 on
  // success.
  ASSERT_EQ(Linux_WritePrivateProfileString(kind.pSerial, "bIsConnect", "0", CameraIni().c_str()), 1);
  // The heartbeat looks once a second.
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends at the first refused read or after ten seconds. That leaves room for several looks of the
  // heartbeat on a slow machine, and the check below tells the two endings apart.
  while (nRet == GC_ERR_SUCCESS && std::chrono::steady_clock::now() < tEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_lib.Read(hPort, 0x100, 4, &nRet);
  }
  EXPECT_EQ(nRet, GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(m_lib.Write(hPort, 0x100, Bytes(2, false)), GC_ERR_NOT_AVAILABLE);
  // Closing still works on a camera that has lost its connection, and the INI entry stays "0".
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(IniValue(kind.pSerial, "bIsConnect"), "0");
}

TEST_F(CameraE2E, InterfaceCloseClosesTheCamerasOfEveryKind) {
  Start();
  std::vector<DEV_HANDLE> vecDevices;
  for (const Kind &kind : kKinds) {
    vecDevices.push_back(Open(kind));
    EXPECT_EQ(IniValue(kind.pSerial, "bIsConnect"), "1") << kind.pSerial;
  }
  for (const auto &entry : m_mapInterfaces) ASSERT_EQ(m_lib.IFClose(entry.second), GC_ERR_SUCCESS) << entry.first;
  // The cached handles are closed now. Without this the Open() calls below would use them instead
  // of opening the interfaces again.
  m_mapInterfaces.clear();
  for (size_t i = 0; i < vecDevices.size(); ++i) {
    uint32_t nStreams = 0;
    // Closing the interface must also invalidate the handles of its cameras, not merely reset the
    // INI entries.
    EXPECT_EQ(m_lib.DevGetNumDataStreams(vecDevices[i], &nStreams), GC_ERR_INVALID_HANDLE) << kKinds[i].pSerial;
    EXPECT_EQ(IniValue(kKinds[i].pSerial, "bIsConnect"), "0") << kKinds[i].pSerial;
  }
  // Every camera opens again; the library's close closes them too.
  for (const Kind &kind : kKinds) Open(kind);
  // Called here rather than left to TearDown(), because the INI entries have to be checked after
  // the library has closed.
  ASSERT_EQ(m_lib.GCCloseLib(), GC_ERR_SUCCESS);
  for (const Kind &kind : kKinds) EXPECT_EQ(IniValue(kind.pSerial, "bIsConnect"), "0") << kind.pSerial;
}

TEST_F(CameraE2E, DeviceModuleAnswers) {
  Start();
  const Kind &kind = kKinds[4];
  DEV_HANDLE hDevice = Open(kind);
  uint32_t nStreams = 0;
  ASSERT_EQ(m_lib.DevGetNumDataStreams(hDevice, &nStreams), GC_ERR_SUCCESS);
  EXPECT_EQ(nStreams, 1u);
  EXPECT_EQ(m_lib.DevGetNumDataStreams(hDevice, nullptr), GC_ERR_INVALID_PARAMETER);
  char chText[64] = {};
  size_t nSize = sizeof(chText);
  ASSERT_EQ(m_lib.DevGetDataStreamID(hDevice, 0, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, "Stream0");
  // Seven characters and the terminator. The call with too little room below reports the same
  // size.
  EXPECT_EQ(nSize, 8u);
  nSize = 4;
  EXPECT_EQ(m_lib.DevGetDataStreamID(hDevice, 0, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 8u);
  EXPECT_EQ(m_lib.DevGetDataStreamID(hDevice, 1, chText, &nSize), GC_ERR_INVALID_INDEX);
  IF_HANDLE hParent = nullptr;
  ASSERT_EQ(m_lib.DevGetParentIF(hDevice, &hParent), GC_ERR_SUCCESS);
  EXPECT_EQ(hParent, Interface(kind.pInterface));
  INFO_DATATYPE iType = 0;
  nSize = sizeof(chText);
  ASSERT_EQ(m_lib.DevGetInfo(hDevice, DEVICE_INFO_ID, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, kind.pSerial);
  int32_t nStatus = 0;
  nSize = sizeof(nStatus);
  ASSERT_EQ(m_lib.DevGetInfo(hDevice, DEVICE_INFO_ACCESS_STATUS, &iType, &nStatus, &nSize), GC_ERR_SUCCESS);
  // The camera counts as busy even when asked through the handle that holds it.
  EXPECT_EQ(nStatus, DEVICE_ACCESS_STATUS_BUSY);
  // The camera is in use: a second open is refused and changes nothing.
  DEV_HANDLE hSecond = nullptr;
  EXPECT_EQ(m_lib.IFOpenDevice(Interface(kind.pInterface), kind.pSerial, DEVICE_ACCESS_CONTROL, &hSecond),
            GC_ERR_ACCESS_DENIED);
  // The refused open must not release the camera for its present owner.
  EXPECT_EQ(IniValue(kind.pSerial, "bIsConnect"), "1");
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_INVALID_HANDLE);
}

// Start() is not used here, because it would write and start in one go, and the files have to be
// damaged in between.
TEST_F(CameraE2E, FailedOpensLeaveTheCameraFree) {
  // Missing description, missing string file, a link at the register file,
  // and names that cannot name files.
  zt_fixture::CameraSpec noXml = CameraOf(kKinds[0]);
  // Only the serial is changed in these copies of G1. The model stays "MG1", which is why the file
  // names below start with it.
  noXml.strSerial = "NOXML";
  noXml.files.bWriteXml = false;
  zt_fixture::CameraSpec noStrings = CameraOf(kKinds[0]);
  noStrings.strSerial = "NOSTR";
  zt_fixture::CameraSpec linked = CameraOf(kKinds[0]);
  linked.strSerial = "LINKED";
  zt_fixture::CameraSpec hostile = CameraOf(kKinds[0]);
  hostile.strSerial = "HOSTILE";
  // The model name becomes part of file paths, and this one would lead out of the camera's folder.
  // It is refused with its own code, before any file error.
  hostile.strModel = "../../evil";
  m_kit.AddCamera(noXml).AddCamera(noStrings).AddCamera(linked).AddCamera(hostile);
  ASSERT_TRUE(m_kit.Write());
  const std::string strBase = std::string(kCameraRoot) + "/Cameras/";
  ASSERT_EQ(unlink((strBase + "NOSTR/MG1_strRegFile.dat").c_str()), 0);
  const std::string strLinkTarget = "/var/tmp/elsewhere.dat";
  // The target holds a well-formed register line, so a library that followed the link could not
  // fail on the content and the open would not be refused for that reason.
  ASSERT_TRUE(zt_fixture::WriteFile(strLinkTarget, "100 5\r\n"));
  ASSERT_EQ(unlink((strBase + "LINKED/MG1_regfile.dat").c_str()), 0);
  ASSERT_EQ(symlink(strLinkTarget.c_str(), (strBase + "LINKED/MG1_regfile.dat").c_str()), 0);
  m_hTL = m_lib.Start();
  ASSERT_NE(m_hTL, nullptr);

  IF_HANDLE hIface = Interface("Virtual GigE Vision");
  const struct {
    const char *pSerial;
    GC_ERROR nRet;
  } cases[] = {{"NOXML", ZT_ERR_NODEMAP_ACCESS},
               {"NOSTR", GC_ERR_INVALID_HANDLE},
               {"LINKED", GC_ERR_INVALID_HANDLE},
               {"HOSTILE", GC_ERR_INVALID_ID}};
  for (const auto &c : cases) {
    DEV_HANDLE hDevice = nullptr;
    EXPECT_EQ(m_lib.IFOpenDevice(hIface, c.pSerial, DEVICE_ACCESS_CONTROL, &hDevice), c.nRet) << c.pSerial;
    EXPECT_EQ(hDevice, nullptr);
    // A failed open must not leave the camera marked as connected, or later opens would find it in
    // use.
    EXPECT_EQ(IniValue(c.pSerial, "bIsConnect"), "0") << c.pSerial;
  }
  // The refused open must not have written through the link either.
  EXPECT_EQ(zt_fixture::ReadFile(strLinkTarget), "100 5\r\n");
}

}  // namespace
