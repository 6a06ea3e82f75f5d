// The interface table and the device tables built from the two INI files,
// and the camera's in-use mark in the camera INI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "GenTLImp/LibraryState.h"
#include "DeviceCtrl/DeviceDriver.h"
#include "Ini/IniProfile.h"
#include "DeviceCtrl/InterfaceDriver.h"
#include "Files/SafeName.h"
#include "TempSetup.h"

namespace {

using zt_fixture::CameraSpec;
using zt_fixture::FrameGrabberSpec;

// Fills camera and grabber INI files through the fixture kit, lets CInterfaceDriver and
// CDeviceDriver read them, and compares the records, error codes and marks they give back. The
// interface table is shared by the drivers, so a test rebuilds it after writing the files and
// before opening an interface; ListDevices then opens one on a driver of its own and copies out
// the cameras. The DeviceDriver tests take such a record, open the camera with it and read the
// mark back from the file. The last test checks the file name rule by itself.
std::vector<InterfaceInfoRecord> ListInterfaces() {
  std::vector<InterfaceInfoRecord> vecRecords;
  bool8_t bChanged = 0;
  EXPECT_EQ(CInterfaceDriver::UpdateInterfaceList(LibState(), &bChanged), GC_ERR_SUCCESS);
  // The flag is expected at each call of this helper, also when the grabber file has not changed
  // since the last rebuild.
  EXPECT_EQ(bChanged, 1);
  uint32_t nNum = 0;
  EXPECT_EQ(CInterfaceDriver::GetNumInterfaces(&nNum), GC_ERR_SUCCESS);
  for (uint32_t i = 0; i < nNum; ++i) {
    InterfaceInfoRecord stRecord;
    EXPECT_EQ(CInterfaceDriver::GetInterfaceInfo(i, &stRecord), GC_ERR_SUCCESS);
    vecRecords.push_back(stRecord);
  }
  InterfaceInfoRecord stRecord;
  EXPECT_EQ(CInterfaceDriver::GetInterfaceInfo(nNum, &stRecord), GC_ERR_INVALID_INDEX);
  return vecRecords;
}

// Opens the interface on the driver and lists its cameras: their count.
uint32_t OpenAndListDevices(CInterfaceDriver &driver, const char *pInterfaceID) {
  driver.SetBaseFolders(&LibState());
  InterfaceInfoRecord stInterface;
  EXPECT_EQ(driver.OpenInterface(pInterfaceID, &stInterface), GC_ERR_SUCCESS) << pInterfaceID;
  EXPECT_EQ(driver.UpdateDeviceListInner(nullptr), GC_ERR_SUCCESS);
  uint32_t nNum = 0;
  EXPECT_EQ(driver.GetNumDevices(&nNum), GC_ERR_SUCCESS);
  return nNum;
}

// The cameras of one interface; the interface table must list it.
std::vector<DeviceInfoRecord> ListDevices(const char *pInterfaceID) {
  std::vector<DeviceInfoRecord> vecRecords;
  // The driver lives only in this call. Its destruction gives the interface back, so the same
  // interface can be listed again or opened by a test afterwards.
  CInterfaceDriver driver;
  const uint32_t nNum = OpenAndListDevices(driver, pInterfaceID);
  for (uint32_t i = 0; i < nNum; ++i) {
    DeviceInfoRecord stRecord;
    EXPECT_EQ(driver.GetDeviceInfo(i, &stRecord), GC_ERR_SUCCESS);
    vecRecords.push_back(stRecord);
  }
  DeviceInfoRecord stRecord;
  EXPECT_EQ(driver.GetDeviceInfo(nNum, &stRecord), GC_ERR_INVALID_PARAMETER);
  return vecRecords;
}

// Keeps the table's order, so comparing the result also checks the order of the cameras.
std::vector<std::string> Serials(const std::vector<DeviceInfoRecord> &vecRecords) {
  std::vector<std::string> vecSerials;
  for (const DeviceInfoRecord &stRecord : vecRecords) vecSerials.push_back(DeviceSerialNumber(stRecord));
  return vecSerials;
}

class Enumeration : public ::testing::Test {
 protected:
  CTempSetup m_setup;
};

TEST_F(Enumeration, InterfaceTableHoldsTheFixedInterfacesAndOnlineGrabbers) {
  FrameGrabberSpec cxp = zt_fixture::MakeFrameGrabber("FG_CXP", 8);
  cxp.strSerial = "SN1";
  cxp.strModel = "Grab";
  cxp.strManufacturer = "Maker";
  cxp.strDeviceVersion = "V2";
  cxp.strUserDefinedName = "Left";
  FrameGrabberSpec off = zt_fixture::MakeFrameGrabber("FG_OFF", 8);
  // An offline grabber is left out, so six grabbers and the two fixed interfaces give seven
  // entries.
  off.bOffLine = true;
  m_setup.Kit()
      .AddFrameGrabber(cxp)
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_ODD", 2))
      .AddFrameGrabber(off)
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_XOF", 16))
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_CL", 4))
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_GEV", 1));
  ASSERT_TRUE(m_setup.Kit().Write());

  // The fixed interfaces come first, then the grabbers in the order they were added. The display
  // name is the model with the serial in brackets, as in Grab(SN1). FG_ODD has type 2, which has
  // no type name: it is listed all the same, with an empty one.
  const struct {
    const char *pID, *pDisplay, *pSerial, *pType;
  } expected[] = {
      {"Virtual GigE Vision", "Virtual GigE Vision", "01234567890", "VIRGEV"},
      {"Virtual USB3 Vision", "Virtual USB3 Vision", "01234567891", "VIRU3V"},
      {"FG_CXP", "Grab(SN1)", "SN1", "VIRTLCXP"},
      {"FG_ODD", "MFG_ODD(SFG_ODD)", "SFG_ODD", ""},
      {"FG_XOF", "MFG_XOF(SFG_XOF)", "SFG_XOF", "VIRTLXoF"},
      {"FG_CL", "MFG_CL(SFG_CL)", "SFG_CL", "VIRTLCL"},
      {"FG_GEV", "MFG_GEV(SFG_GEV)", "SFG_GEV", "VIRTLGEV"},
  };
  const std::vector<InterfaceInfoRecord> vecRecords = ListInterfaces();
  ASSERT_EQ(vecRecords.size(), std::size(expected));
  for (size_t i = 0; i < vecRecords.size(); ++i) {
    EXPECT_STREQ(vecRecords[i].chInterfaceID, expected[i].pID);
    EXPECT_STREQ(vecRecords[i].chDisplayName, expected[i].pDisplay);
    EXPECT_STREQ(vecRecords[i].chSerialNumber, expected[i].pSerial);
    EXPECT_STREQ(vecRecords[i].chTLType, expected[i].pType);
    EXPECT_EQ(vecRecords[i].bInUse, 0);
  }
  EXPECT_STREQ(vecRecords[2].chModelName, "Grab");
  EXPECT_STREQ(vecRecords[2].chManufacturer, "Maker");
  EXPECT_STREQ(vecRecords[2].chDeviceVersion, "V2");
  EXPECT_STREQ(vecRecords[2].chUserDefinedName, "Left");
}

// The drivers read the folders they were handed, not the library's: a
// second setup elsewhere is listed and marked while the library's stays.
TEST_F(Enumeration, DriversReadTheFoldersTheyAreHanded) {
  // FG_LIB stands in the library's own folders, so the entry at index 2, the first after the fixed
  // interfaces, tells which folders were read.
  m_setup.Kit().AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_LIB", 8));
  ASSERT_TRUE(m_setup.Kit().Write());
  zt_fixture::CTempFolder other;
  zt_fixture::CFixtureKit otherKit(other.Path() + "/Cams", other.Path() + "/Grabbers");
  otherKit.AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_OTHER", 8)).AddCamera(zt_fixture::MakeCamera("CAM9", 1));
  ASSERT_TRUE(otherKit.Write());
  // driver and device are given the address of this object. It is declared before them and so is
  // destroyed after them.
  CBaseFolders folders;
  folders.Set((other.Path() + "/Cams").c_str(), (other.Path() + "/Grabbers").c_str());

  ASSERT_EQ(CInterfaceDriver::UpdateInterfaceList(folders, nullptr), GC_ERR_SUCCESS);
  InterfaceInfoRecord stRecord;
  ASSERT_EQ(CInterfaceDriver::GetInterfaceInfo(2, &stRecord), GC_ERR_SUCCESS);
  EXPECT_STREQ(stRecord.chInterfaceID, "FG_OTHER");

  CInterfaceDriver driver;
  driver.SetBaseFolders(&folders);
  ASSERT_EQ(driver.OpenInterface("Virtual GigE Vision", &stRecord), GC_ERR_SUCCESS);
  ASSERT_EQ(driver.UpdateDeviceListInner(nullptr), GC_ERR_SUCCESS);
  DeviceInfoRecord stCamera;
  ASSERT_EQ(driver.GetDeviceInfo(0, &stCamera), GC_ERR_SUCCESS);
  EXPECT_STREQ(DeviceSerialNumber(stCamera), "CAM9");

  // Taken before the open, to show that the mark goes to the other camera INI and that the
  // library's file keeps its bytes.
  const std::string strLibraryIni = zt_fixture::ReadFile(m_setup.Kit().CameraIniPath());
  CDeviceDriver device(&folders);
  ASSERT_EQ(device.OpenDevice(&stCamera), GC_ERR_SUCCESS);
  EXPECT_NE(zt_fixture::ReadFile(otherKit.CameraIniPath()).find("bIsConnect=1"), std::string::npos);
  EXPECT_EQ(zt_fixture::ReadFile(m_setup.Kit().CameraIniPath()), strLibraryIni);
  EXPECT_EQ(device.CloseDevice(), GC_ERR_SUCCESS);
}

TEST_F(Enumeration, MissingFilesListOnlyTheFixedInterfacesAndNoCameras) {
  // No kit is written in this test. ListInterfaces has to come first, as ListDevices needs the
  // table to find the fixed interface.
  EXPECT_EQ(ListInterfaces().size(), 2u);
  EXPECT_TRUE(ListDevices("Virtual GigE Vision").empty());
}

// Both entries of Init give the interface back and empty the device table;
// the second also leaves the context pointer null.
TEST_F(Enumeration, BothInitEntriesEmptyTheDriver) {
  m_setup.Kit().AddCamera(zt_fixture::MakeCamera("CAM1", 1));
  ASSERT_TRUE(m_setup.Kit().Write());
  ListInterfaces();
  for (bool bSecondEntry : {false, true}) {
    SCOPED_TRACE(bSecondEntry ? "Init(true)" : "Init()");
    CInterfaceDriver driver;
    ASSERT_EQ(OpenAndListDevices(driver, "Virtual GigE Vision"), 1u);
    ASSERT_EQ(bSecondEntry ? driver.Init(true) : driver.Init(), GC_ERR_SUCCESS);
    uint32_t nNum = 1;
    ASSERT_EQ(driver.GetNumDevices(&nNum), GC_ERR_SUCCESS);
    EXPECT_EQ(nNum, 0u);
    EXPECT_STREQ(driver.Record().chInterfaceID, "");
    EXPECT_EQ(driver.GetContext(), nullptr);
    // driver is still alive here, so this open can succeed only because Init gave the interface
    // back.
    CInterfaceDriver other;
    InterfaceInfoRecord stInterface;
    EXPECT_EQ(other.OpenInterface("Virtual GigE Vision", &stInterface), GC_ERR_SUCCESS);
  }
}

TEST_F(Enumeration, TablesStopAt256Entries) {
  for (int i = 0; i < 300; ++i) {
    m_setup.Kit().AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG" + std::to_string(i), 8));
    CameraSpec cam = zt_fixture::MakeCamera("CAM" + std::to_string(i), 1);
    // Leaves out the files of each camera; the listing works from the INI entry alone.
    cam.files.bWrite = false;
    m_setup.Kit().AddCamera(cam);
  }
  ASSERT_TRUE(m_setup.Kit().Write());
  const std::vector<InterfaceInfoRecord> vecRecords = ListInterfaces();
  ASSERT_EQ(vecRecords.size(), 256u);
  // Two fixed interfaces take places 0 and 1, so 254 grabbers fit, FG0 to FG253. The cameras have
  // no fixed entries and run from CAM0 to CAM255. What goes beyond is dropped without an error.
  EXPECT_STREQ(vecRecords[255].chInterfaceID, "FG253");
  const std::vector<DeviceInfoRecord> vecDevices = ListDevices("Virtual GigE Vision");
  ASSERT_EQ(vecDevices.size(), 256u);
  EXPECT_STREQ(DeviceSerialNumber(vecDevices[255]), "CAM255");
}

TEST_F(Enumeration, CamerasAreListedUnderTheirInterfaceByType) {
  CameraSpec offline = zt_fixture::MakeCamera("OFF1", 1);
  offline.bOffLine = true;
  CameraSpec noSerial = zt_fixture::MakeCamera("", 1);
  // The section needs a name of its own here, as the serial that serves as the section name
  // elsewhere is empty.
  noSerial.strSection = "NOSERIAL";
  m_setup.Kit()
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_GEV", 1))
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_CL", 4))
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_CXP", 8))
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_XOF", 16))
      .AddCamera(zt_fixture::MakeCamera("G1", 0x1))
      .AddCamera(zt_fixture::MakeCamera("U1", 0x4))
      .AddCamera(zt_fixture::MakeCamera("E1", 0x40, "FG_GEV"))
      .AddCamera(zt_fixture::MakeCamera("L1", 0x80, "FG_CL"))
      .AddCamera(zt_fixture::MakeCamera("C1", 0x100, "FG_CXP"))
      .AddCamera(zt_fixture::MakeCamera("X1", 0x200, "FG_XOF"))
      .AddCamera(zt_fixture::MakeCamera("G2", 0x1, "FG_GEV"))  // a virtual GigE camera stays on the fixed interface
      .AddCamera(zt_fixture::MakeCamera("L2", 0x80, "FG_NONE"))
      .AddCamera(zt_fixture::MakeCamera("Q1", 0x2))
      .AddCamera(offline)
      .AddCamera(noSerial);
  ASSERT_TRUE(m_setup.Kit().Write());
  ListInterfaces();

  // Four cameras appear nowhere: L2 names a grabber that does not exist, Q1 has type 0x2, which
  // belongs to none of these interfaces, OFF1 is offline, and the last one has no serial.
  const struct {
    const char *pInterface;
    std::vector<std::string> vecSerials;
    uint32_t nType;
  } expected[] = {
      {"Virtual GigE Vision", {"G1", "G2"}, 0x1},
      {"Virtual USB3 Vision", {"U1"}, 0x4},
      {"FG_GEV", {"E1"}, 0x40},
      {"FG_CL", {"L1"}, 0x80},
      {"FG_CXP", {"C1"}, 0x100},
      {"FG_XOF", {"X1"}, 0x200},
  };
  for (const auto &c : expected) {
    const std::vector<DeviceInfoRecord> vecDevices = ListDevices(c.pInterface);
    EXPECT_EQ(Serials(vecDevices), c.vecSerials) << c.pInterface;
    for (const DeviceInfoRecord &stRecord : vecDevices) {
      EXPECT_EQ(stRecord.nTLayerType, c.nType);
      EXPECT_STREQ(DeviceModelName(stRecord), ("Model" + std::string(DeviceSerialNumber(stRecord))).c_str());
      // Only grabber cameras are checked for an interface ID in stGenTLInfo; the GigE and USB3
      // types use other members of SpecialInfo.
      if (IsGrabberDeviceType(c.nType)) {
        EXPECT_STREQ(stRecord.SpecialInfo.stGenTLInfo.chInterfaceID, c.pInterface);
      }
    }
  }
}

TEST_F(Enumeration, RecordFieldsFollowTheKeys) {
  CameraSpec gige = zt_fixture::MakeCamera("G1", 0x1);
  gige.strModel = std::string(40, 'm');
  gige.strUserDefinedName = "A-name-of-twenty-chr";
  // The numbers are read as hexadecimal, with or without 0x: 10 becomes 0x10 and 0x21 stays 0x21.
  // A value too wide for its field keeps its low part, so ABCD1234 gives the high word 0x1234.
  gige.vecExtraKeys = {{"nMacAddrHigh", "ABCD1234"}, {"nMacAddrLow", "12345678"}, {"nCurrentIp", "C0A80001"},
                       {"nMajorVer", "2"},           {"nMinorVer", "10"},         {"nDevTypeInfo", "0x21"}};
  gige.files.bWrite = false;
  CameraSpec usb3 = zt_fixture::MakeCamera("USB3-SERIAL-NUMBER-0123456789", 0x4);
  usb3.vecExtraKeys = {
      {"CrtlInEndPoint", "181"}, {"idVendor", "2BDF"}, {"nDeviceAddress", "123456"}, {"nbcdUSB", "300"}};
  m_setup.Kit().AddCamera(gige).AddCamera(usb3);
  ASSERT_TRUE(m_setup.Kit().Write());
  ListInterfaces();

  const std::vector<DeviceInfoRecord> vecGigE = ListDevices("Virtual GigE Vision");
  ASSERT_EQ(vecGigE.size(), 1u);
  const DeviceInfoRecord &g = vecGigE[0];
  EXPECT_EQ(g.nMacAddrHigh, 0x1234u);
  EXPECT_EQ(g.nMacAddrLow, 0x12345678u);  // the whole 32-bit low word of the MAC address
  EXPECT_EQ(g.SpecialInfo.stGigEInfo.nCurrentIp, 0xC0A80001u);
  EXPECT_EQ(g.nMajorVer, 2u);
  EXPECT_EQ(g.nMinorVer, 0x10u);
  EXPECT_EQ(g.nDevTypeInfo, 0x21u);
  // A long name is cut to fit with its closing zero, and the camera is still listed: 40 characters
  // become 31 in the model field, and 20 become 15 in the user-defined name.
  EXPECT_EQ(std::string(g.SpecialInfo.stGigEInfo.chModelName), std::string(31, 'm'));
  EXPECT_STREQ(g.SpecialInfo.stGigEInfo.chUserDefinedName, "A-name-of-twent");

  const std::vector<DeviceInfoRecord> vecUsb3 = ListDevices("Virtual USB3 Vision");
  ASSERT_EQ(vecUsb3.size(), 1u);
  const Usb3DeviceInfo &u = vecUsb3[0].SpecialInfo.stUsb3Info;
  // Same rule as for the MAC address: 181 is read as 0x181 and keeps the low byte 0x81, and 123456
  // keeps 0x3456.
  EXPECT_EQ(u.CrtlInEndPoint, 0x81u);
  EXPECT_EQ(u.idVendor, 0x2BDFu);
  EXPECT_EQ(u.nDeviceAddress, 0x3456u);
  EXPECT_EQ(u.nbcdUSB, 0x300u);
  EXPECT_STREQ(u.chSerialNumber, "USB3-SERIAL-NUMBER-0123456789");
}

TEST_F(Enumeration, NamesThatCannotNameAFolderAreNotListed) {
  const char *const kBad[] = {"../evil", "a/b", "a\\b", "..", "tab\tname", "bell\x07"};
  // Each bad name is tried in four places, as serial and as model of a camera and of a grabber, so
  // that a check missing in one place would add an entry.
  for (size_t i = 0; i < std::size(kBad); ++i) {
    m_setup.Kit().AddCamera(zt_fixture::MakeCamera(kBad[i], 1));
    CameraSpec byModel = zt_fixture::MakeCamera("BADMODEL" + std::to_string(i), 1);
    byModel.strModel = kBad[i];
    m_setup.Kit().AddCamera(byModel);
    FrameGrabberSpec bySerial = zt_fixture::MakeFrameGrabber("FGBAD" + std::to_string(i), 8);
    bySerial.strSerial = kBad[i];
    m_setup.Kit().AddFrameGrabber(bySerial);
    FrameGrabberSpec byGrabberModel = zt_fixture::MakeFrameGrabber("FGBADMODEL" + std::to_string(i), 8);
    byGrabberModel.strModel = kBad[i];
    m_setup.Kit().AddFrameGrabber(byGrabberModel);
  }
  CameraSpec emptyModel = zt_fixture::MakeCamera("NOMODEL", 1);
  emptyModel.strModel = "";
  m_setup.Kit()
      .AddCamera(emptyModel)
      .AddCamera(zt_fixture::MakeCamera("GOOD", 1))
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_GOOD", 8));
  ASSERT_TRUE(m_setup.Kit().Write());

  const std::vector<InterfaceInfoRecord> vecInterfaces = ListInterfaces();
  ASSERT_EQ(vecInterfaces.size(), 3u);
  EXPECT_STREQ(vecInterfaces[2].chInterfaceID, "FG_GOOD");
  EXPECT_EQ(Serials(ListDevices("Virtual GigE Vision")), std::vector<std::string>{"GOOD"});

  // A record that names a path outside its folder is refused and leaves the
  // INI file as it was.
  const std::string strBefore = zt_fixture::ReadFile(m_setup.Kit().CameraIniPath());
  // A record made by hand skips the listing, so the driver has to check the name itself before it
  // touches the file.
  DeviceInfoRecord stRecord = {};
  stRecord.nTLayerType = ZT_DEV_TLTYPE_VIR_GEV;
  std::strcpy(stRecord.SpecialInfo.stGigEInfo.chSerialNumber, "../evil");
  CDeviceDriver driver(&LibState());
  // The open treats a name it cannot use like an offline camera, while the query reports the bad
  // argument itself.
  EXPECT_EQ(driver.OpenDevice(&stRecord), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(driver.IsDeviceAccessible(&stRecord), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_fixture::ReadFile(m_setup.Kit().CameraIniPath()), strBefore);
}

TEST_F(Enumeration, DuplicateSerialsAndInterfaceIDsAreListedOnce) {
  CameraSpec second = zt_fixture::MakeCamera("DUP", 1);
  // The sections differ but the serial is the same, and the serial decides. The first entry in the
  // file wins: the model stays ModelDUP and, for the grabbers, the type name stays that of type 8.
  second.strSection = "OtherSection";
  second.strModel = "Second";
  FrameGrabberSpec twin = zt_fixture::MakeFrameGrabber("FG1", 4);
  twin.strSerial = "OTHER";
  m_setup.Kit()
      .AddCamera(zt_fixture::MakeCamera("DUP", 1))
      .AddCamera(second)
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG1", 8))
      .AddFrameGrabber(twin);
  ASSERT_TRUE(m_setup.Kit().Write());
  const std::vector<InterfaceInfoRecord> vecInterfaces = ListInterfaces();
  ASSERT_EQ(vecInterfaces.size(), 3u);
  EXPECT_STREQ(vecInterfaces[2].chTLType, "VIRTLCXP");
  const std::vector<DeviceInfoRecord> vecDevices = ListDevices("Virtual GigE Vision");
  ASSERT_EQ(vecDevices.size(), 1u);
  EXPECT_STREQ(DeviceModelName(vecDevices[0]), "ModelDUP");
}

TEST_F(Enumeration, AnOpenInterfaceStaysInUseAcrossRebuilds) {
  m_setup.Kit().AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_CXP", 8));
  ASSERT_TRUE(m_setup.Kit().Write());
  ListInterfaces();

  CInterfaceDriver first;
  first.SetBaseFolders(&LibState());
  CInterfaceDriver second;
  second.SetBaseFolders(&LibState());
  InterfaceInfoRecord stRecord;
  ASSERT_EQ(first.OpenInterface("FG_CXP", &stRecord), GC_ERR_SUCCESS);
  EXPECT_EQ(stRecord.bInUse, 1);
  // The table is shared, so a second driver is told that the interface is taken, not that it does
  // not exist; an unknown ID gives a different error.
  EXPECT_EQ(second.OpenInterface("FG_CXP", &stRecord), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(second.OpenInterface("NoSuchInterface", &stRecord), GC_ERR_INVALID_ID);

  EXPECT_EQ(ListInterfaces()[2].bInUse, 1);
  EXPECT_EQ(second.OpenInterface("FG_CXP", &stRecord), GC_ERR_RESOURCE_IN_USE);

  // Gone from the file and back again: still held by the first driver.
  zt_fixture::CFixtureKit(m_setup.CameraRoot(), m_setup.GrabberRoot()).Write();
  // The empty kit wrote files without entries, so FG_CXP has left the table. The hold must be kept
  // apart from the table entry, or the open further down would succeed.
  EXPECT_EQ(ListInterfaces().size(), 2u);
  ASSERT_TRUE(m_setup.Kit().Write());
  ListInterfaces();
  EXPECT_EQ(second.OpenInterface("FG_CXP", &stRecord), GC_ERR_RESOURCE_IN_USE);

  EXPECT_EQ(first.CloseInterface(), GC_ERR_SUCCESS);
  EXPECT_EQ(ListInterfaces()[2].bInUse, 0);
  EXPECT_EQ(second.OpenInterface("FG_CXP", &stRecord), GC_ERR_SUCCESS);
}

class DeviceDriver : public Enumeration {
 protected:
  DeviceInfoRecord Record(const char *pInterface, const std::string &strSerial) {
    ListInterfaces();
    for (const DeviceInfoRecord &stRecord : ListDevices(pInterface)) {
      if (strSerial == DeviceSerialNumber(stRecord)) return stRecord;
    }
    ADD_FAILURE() << strSerial << " not listed";
    return DeviceInfoRecord{};
  }
  std::string Value(const std::string &strSection, const char *pKey) {
    char chValue[64] = {};
    // The default text tells a key that is absent from one that is empty, which the test on long
    // serials relies on.
    Linux_GetPrivateProfileString(strSection.c_str(), pKey, "<missing>", chValue, sizeof(chValue),
                                  m_setup.Kit().CameraIniPath().c_str());
    return chValue;
  }
};

TEST_F(DeviceDriver, OpenMarksTheCameraInUseAndCloseClearsIt) {
  CameraSpec busy = zt_fixture::MakeCamera("BUSY", 1);
  // Writes the in-use mark into the file although no driver holds the camera, like a mark left
  // behind by a program that ended without closing.
  busy.bConnect = true;
  busy.vecExtraKeys = {{"nWidth", "1920"}};
  m_setup.Kit().AddCamera(zt_fixture::MakeCamera("CAM1", 1)).AddCamera(busy);
  ASSERT_TRUE(m_setup.Kit().Write());
  const DeviceInfoRecord stCam = Record("Virtual GigE Vision", "CAM1");

  CDeviceDriver driver(&LibState());
  // Despite the name, 0 is the answer for a free camera and 1 for one that is held.
  EXPECT_EQ(driver.IsDeviceAccessible(&stCam), 0);
  ASSERT_EQ(driver.OpenDevice(&stCam), GC_ERR_SUCCESS);
  EXPECT_TRUE(driver.IsOpened());
  EXPECT_STREQ(driver.GetSectionName(), "CAM1");
  EXPECT_EQ(Value("CAM1", "bIsConnect"), "1");
  EXPECT_EQ(driver.IsDeviceAccessible(&stCam), 1);

  CDeviceDriver other(&LibState());
  EXPECT_EQ(other.OpenDevice(&stCam), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(other.OpenDevice(nullptr), GC_ERR_INVALID_PARAMETER);
  DeviceInfoRecord stUnknown = stCam;
  stUnknown.nTLayerType = 2;
  EXPECT_EQ(other.OpenDevice(&stUnknown), GC_ERR_NOT_AVAILABLE);  // no section: read as offline
  EXPECT_EQ(other.IsDeviceOffLine(&stUnknown), GC_ERR_INVALID_PARAMETER);
  // A mark that no live holder backs is stale: the camera is taken over.
  const DeviceInfoRecord stBusy = Record("Virtual GigE Vision", "BUSY");
  EXPECT_EQ(other.IsDeviceInUse(&stBusy), 0);
  EXPECT_EQ(other.IsDeviceInUse(&stCam), 1);
  {
    // The end of the block destroys the taker, and its destructor clears the mark, so the file
    // reads 0 afterwards although it started with 1.
    CDeviceDriver taker(&LibState());
    EXPECT_EQ(taker.OpenDevice(&stBusy), GC_ERR_SUCCESS);
    EXPECT_EQ(Value("BUSY", "bIsConnect"), "1");
    EXPECT_EQ(other.IsDeviceInUse(&stBusy), 1);
  }
  EXPECT_EQ(Value("BUSY", "bIsConnect"), "0");

  EXPECT_EQ(driver.CloseDevice(), GC_ERR_SUCCESS);
  EXPECT_FALSE(driver.IsOpened());
  EXPECT_EQ(Value("CAM1", "bIsConnect"), "0");
  // The earlier refusals left this driver usable. Release clears the mark just as CloseDevice
  // does.
  EXPECT_EQ(other.OpenDevice(&stCam), GC_ERR_SUCCESS);
  other.Release();
  EXPECT_EQ(Value("CAM1", "bIsConnect"), "0");

  int64_t nValue = 0;
  // Works on a closed driver, because the section is named in the call. This value is read as
  // decimal, unlike the hexadecimal keys of the device record. A missing key and a null key give
  // different errors.
  EXPECT_EQ(driver.GetIniIntValue("BUSY", "nWidth", &nValue), GC_ERR_SUCCESS);
  EXPECT_EQ(nValue, 1920);
  EXPECT_EQ(driver.GetIniIntValue("BUSY", "nHeight", &nValue), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(driver.GetIniIntValue("BUSY", nullptr, &nValue), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DeviceDriver, OfflineCameraIsRefusedAndTheFileIsLeftAlone) {
  m_setup.Kit().AddCamera(zt_fixture::MakeCamera("CAM1", 1));
  ASSERT_TRUE(m_setup.Kit().Write());
  const DeviceInfoRecord stCam = Record("Virtual GigE Vision", "CAM1");
  // The camera goes offline after its record was made, so the open cannot rely on the listing and
  // has to read the file again.
  ASSERT_EQ(Linux_WritePrivateProfileString("CAM1", "bIsOffLine", "1", m_setup.Kit().CameraIniPath().c_str()), 1);
  const std::string strBefore = zt_fixture::ReadFile(m_setup.Kit().CameraIniPath());
  CDeviceDriver driver(&LibState());
  EXPECT_EQ(driver.IsDeviceOffLine(&stCam), 1);
  EXPECT_EQ(driver.OpenDevice(&stCam), GC_ERR_NOT_AVAILABLE);
  EXPECT_FALSE(driver.IsOpened());
  EXPECT_EQ(zt_fixture::ReadFile(m_setup.Kit().CameraIniPath()), strBefore);
  EXPECT_TRUE(ListDevices("Virtual GigE Vision").empty());
}

TEST_F(DeviceDriver, LongSerialNumberUsesItsWholeSection) {
  // 29 characters, longer than a GigE serial may be. Cut to 16 it would name the section
  // USB3-SERIAL-NUMB, and the check below shows that no such section was created.
  const std::string strSerial = "USB3-SERIAL-NUMBER-0123456789";
  m_setup.Kit().AddCamera(zt_fixture::MakeCamera(strSerial, 4));
  ASSERT_TRUE(m_setup.Kit().Write());
  const DeviceInfoRecord stCam = Record("Virtual USB3 Vision", strSerial);
  {
    CDeviceDriver driver(&LibState());
    ASSERT_EQ(driver.OpenDevice(&stCam), GC_ERR_SUCCESS);
    EXPECT_EQ(Value(strSerial, "bIsConnect"), "1");
  }
  EXPECT_EQ(Value(strSerial, "bIsConnect"), "0");
  EXPECT_EQ(Value(strSerial.substr(0, 16), "bIsConnect"), "<missing>");
  // Succeeds only if the first driver's destructor released the camera at the end of the block.
  CDeviceDriver again(&LibState());
  EXPECT_EQ(again.OpenDevice(&stCam), GC_ERR_SUCCESS);
}

TEST_F(DeviceDriver, SerialNumbersLongerThanTheirFieldAreNotListedAndNeverNameASection) {
  // The longest serial of each field is listed; one more character is not.
  const struct {
    uint32_t nType;
    const char *pInterface;
    size_t nMax;
  } kCases[] = {{1, "Virtual GigE Vision", 15}, {4, "Virtual USB3 Vision", 63}};
  for (const auto &c : kCases) {
    // The type shifts the letter, so the serials of the two cases differ: B and b for type 1, E
    // and e for type 4. The capital one fits its field, the small one is a character too long.
    m_setup.Kit().AddCamera(zt_fixture::MakeCamera(std::string(c.nMax, 'A' + static_cast<char>(c.nType)), c.nType));
    m_setup.Kit().AddCamera(zt_fixture::MakeCamera(std::string(c.nMax + 1, 'a' + static_cast<char>(c.nType)), c.nType));
  }
  ASSERT_TRUE(m_setup.Kit().Write());
  ListInterfaces();
  for (const auto &c : kCases) {
    EXPECT_EQ(Serials(ListDevices(c.pInterface)),
              (std::vector<std::string>{std::string(c.nMax, 'A' + static_cast<char>(c.nType))}))
        << c.nType;
  }
  // A record carrying the cut serial, made by hand, opens nothing and adds
  // no section.
  const std::string strLong(16, 'b');
  DeviceInfoRecord stCut = {};
  stCut.nTLayerType = 1;
  // The record starts as zeros, so the 16th byte closes the string. The 15 letters b are the start
  // of a serial that is in the file with 16, and a match on the beginning alone would open that
  // camera.
  std::memcpy(stCut.SpecialInfo.stGigEInfo.chSerialNumber, strLong.data(), 15);
  const std::string strBefore = zt_fixture::ReadFile(m_setup.Kit().CameraIniPath());
  CDeviceDriver driver(&LibState());
  EXPECT_EQ(driver.OpenDevice(&stCut), GC_ERR_NOT_AVAILABLE);  // no section of that name: offline
  DeviceInfoRecord stUsb = {};
  stUsb.nTLayerType = 4;
  // 63 characters and the closing zero fill the field, and the name is accepted with the answer 0,
  // although no section has it. One more character takes the zero away, and the query then refuses
  // the record.
  std::memset(stUsb.SpecialInfo.stUsb3Info.chSerialNumber, 'c', 63);
  EXPECT_EQ(driver.IsDeviceOffLine(&stUsb), 0);
  stUsb.SpecialInfo.stUsb3Info.chSerialNumber[63] = 'c';  // no zero in the field
  EXPECT_EQ(driver.IsDeviceOffLine(&stUsb), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_fixture::ReadFile(m_setup.Kit().CameraIniPath()), strBefore);
}

TEST_F(DeviceDriver, AnInUseMarkThatCannotBeWrittenFailsTheOpen) {
  m_setup.Kit().AddCamera(zt_fixture::MakeCamera("CAM1", 1));
  ASSERT_TRUE(m_setup.Kit().Write());
  const DeviceInfoRecord stCam = Record("Virtual GigE Vision", "CAM1");
  // A folder where the lock file belongs: the lock cannot be taken.
  ASSERT_EQ(mkdir((LibState().m_chCameraDir + std::string("/CAM1.inuse")).c_str(), 0755), 0);
  CDeviceDriver driver(&LibState());
  EXPECT_EQ(driver.OpenDevice(&stCam), GC_ERR_IO);
  EXPECT_FALSE(driver.IsOpened());
  // Removed so that the next refusal can come only from the link.
  ASSERT_EQ(rmdir((LibState().m_chCameraDir + std::string("/CAM1.inuse")).c_str()), 0);
  // Neither the reader nor the writer follows a link at the INI file: the
  // camera has no readable entry.
  const std::string strIni = m_setup.Kit().CameraIniPath();
  // The link leads to the same, complete file, so the contents are not the reason for the refusal.
  ASSERT_EQ(rename(strIni.c_str(), (strIni + ".real").c_str()), 0);
  ASSERT_EQ(symlink((strIni + ".real").c_str(), strIni.c_str()), 0);
  EXPECT_EQ(driver.OpenDevice(&stCam), GC_ERR_NOT_AVAILABLE);
  EXPECT_FALSE(driver.IsOpened());
}

// Two dots in a row are refused anywhere, also inside a..b, while a single dot passes. The
// backslash is refused although Linux allows it in file names. Bytes above 0x7f pass, as the
// accented letters in UTF-8 show; where char is signed these are negative, so a plain comparison
// with 0x20 would refuse them.
TEST(SafeName, OnlyPlainFileNamesPass) {
  const struct {
    const char *pName;
    bool bSafe;
  } cases[] = {
      {"CAM-01_x.y", true},
      {"a b", true},
      {nullptr, false},
      {"", false},
      {"..", false},
      {"a..b", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"\xc3\xa9t\xc3\xa9", true},
  };
  for (const auto &c : cases) EXPECT_EQ(IsSafePathComponent(c.pName), c.bSafe) << (c.pName ? c.pName : "(null)");
}

}  // namespace
