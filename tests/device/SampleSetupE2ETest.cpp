// The shipped sample setup, installed into the private /var/tmp, driven as a
// consumer drives it: every interface and camera is listed, opened and
// closed, each description is read through its port URL into a node map,
// and settings written and saved are found again after reopening.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProducerLib.h"

namespace {

using zt_e2e::CConsumerNodeMap;
using zt_e2e::CProducerLib;

// Serial number to model name, for the four cameras of the sample setup. The first test looks
// names up with at(), which throws on an unknown key, so a camera added to its expected table
// needs an entry here too.
const std::map<std::string, std::string> kModels = {
    {"ZGE24A0017", "ZT-GE640C"}, {"ZU324B0042", "ZT-U3M512"}, {"ZLJ24D0007", "ZT-LJ320"}, {"ZCX24C0101", "ZT-CX640C"}};

class SampleSetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check has to come first: GTEST_SKIP returns from SetUp, and the lines below delete and
    // replace folders under /var/tmp, which belong to the real system unless the mount namespace
    // is private.
    if (!zt_e2e::InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    namespace fs = std::filesystem;
    for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"}) {
      std::error_code error;
      // Removing a folder that does not exist is no error. Without the removal, the recursive copy
      // would report an error at the first file already there, and settings saved by an earlier
      // test would leak into this one.
      fs::remove_all(fs::path("/var/tmp") / pFolder, error);
      fs::copy(fs::path(ZT_SAMPLE_SETUP_DIR) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive,
               error);
      ASSERT_FALSE(error) << error.message();
    }
    ASSERT_TRUE(m_lib.Load(ZT_VIR_LIBRARY)) << dlerror();
    m_hTL = m_lib.Start();
    ASSERT_NE(m_hTL, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown after a skipped or failed SetUp as well, so the library may not have
    // been loaded and the function pointer is tested before the call.
    if (m_lib.GCCloseLib != nullptr) m_lib.GCCloseLib();
  }
  std::vector<std::string> Devices(IF_HANDLE hIface) {
    // Asks for the count, then fetches each ID by index. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value; nSize is set anew in each round since the
    // call may write to it.
    uint32_t nNum = 0;
    EXPECT_EQ(m_lib.IFGetNumDevices(hIface, &nNum), GC_ERR_SUCCESS);
    std::vector<std::string> vecIDs;
    for (uint32_t i = 0; i < nNum; ++i) {
      char chID[64] = {};
      size_t nSize = sizeof(chID);
      EXPECT_EQ(m_lib.IFGetDeviceID(hIface, i, chID, &nSize), GC_ERR_SUCCESS);
      vecIDs.push_back(chID);
    }
    return vecIDs;
  }

  CProducerLib m_lib;
  TL_HANDLE m_hTL = nullptr;
};

TEST_F(SampleSetupE2E, EveryCameraOpensReadsItsDescriptionAndKeepsItsSettings) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Virtual GigE Vision", {"ZGE24A0017", "ZLJ24D0007"}},
      {"Virtual USB3 Vision", {"ZU324B0042"}},
      {"ZTFG-CXP-FG24C0005", {"ZCX24C0101"}}};
  uint32_t nInterfaces = 0;
  ASSERT_EQ(m_lib.TLGetNumInterfaces(m_hTL, &nInterfaces), GC_ERR_SUCCESS);
  // The loop below visits only the expected names, so an extra interface would show up nowhere but
  // in this count.
  ASSERT_EQ(nInterfaces, 3u);
  for (const auto &entry : expected) {
    SCOPED_TRACE(entry.first);
    IF_HANDLE hIface = m_lib.OpenInterface(m_hTL, entry.first);
    ASSERT_NE(hIface, nullptr);
    ASSERT_EQ(Devices(hIface), entry.second);
    for (const std::string &strSerial : entry.second) {
      SCOPED_TRACE(strSerial);
      DEV_HANDLE hDevice = nullptr;
      PORT_HANDLE hPort = nullptr;
      ASSERT_EQ(m_lib.IFOpenDevice(hIface, strSerial.c_str(), DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
      ASSERT_EQ(m_lib.DevGetPort(hDevice, &hPort), GC_ERR_SUCCESS);
      {
        // The node map works through the port of the open device, so this block ends its life
        // before DevClose takes the port away.
        CConsumerNodeMap nodeMap(m_lib, hPort);
        ASSERT_EQ(nodeMap.Load(), 0);
        EXPECT_EQ(nodeMap.Text("DeviceSerialNumber"), strSerial);
        EXPECT_EQ(nodeMap.Text("DeviceModelName"), kModels.at(strSerial));
        EXPECT_GT(nodeMap.Int("WidthMax"), 0);
        // Full width and trigger mode 0 are the starting values. The 0 matters later: the 1 read
        // after reopening can then come only from what this test saved.
        EXPECT_EQ(nodeMap.Int("Width"), nodeMap.Int("WidthMax"));
        EXPECT_EQ(nodeMap.Enum("TriggerMode"), 0);
        ASSERT_EQ(nodeMap.Map().SetEnumValue("TriggerMode", 1), 0);
        ASSERT_EQ(nodeMap.Map().SetStringValue("DeviceUserID", "Renamed"), 0);
        // Both changes are made before the save, since UserSetSave stores the settings as they
        // stand at that moment. The second opening below finds them again without a load command.
        ASSERT_EQ(nodeMap.Map().SetEnumValue("UserSetSelector", 1), 0);
        ASSERT_EQ(nodeMap.Map().ExecuteCommand("UserSetSave"), 0);
      }
      ASSERT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);

      ASSERT_EQ(m_lib.IFUpdateDeviceList(hIface, nullptr, 0), GC_ERR_SUCCESS);
      ASSERT_EQ(m_lib.IFOpenDevice(hIface, strSerial.c_str(), DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
      ASSERT_EQ(m_lib.DevGetPort(hDevice, &hPort), GC_ERR_SUCCESS);
      {
        // A new node map holds no values from the first one, so what it reads has come through the
        // reopened port.
        CConsumerNodeMap nodeMap(m_lib, hPort);
        ASSERT_EQ(nodeMap.Load(), 0);
        EXPECT_EQ(nodeMap.Enum("TriggerMode"), 1);
        EXPECT_EQ(nodeMap.Text("DeviceUserID"), "Renamed");
      }
      ASSERT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(m_lib.IFClose(hIface), GC_ERR_SUCCESS);
  }
}

TEST_F(SampleSetupE2E, TheFrameGrabberPortIsBigEndianAndTracksItsCamera) {
  IF_HANDLE hGrabber = m_lib.OpenInterface(m_hTL, "ZTFG-CXP-FG24C0005");
  ASSERT_NE(hGrabber, nullptr);
  bool8_t bBig = 0;
  size_t nSize = sizeof(bBig);
  INFO_DATATYPE iType = 0;
  ASSERT_EQ(m_lib.GCGetPortInfo(hGrabber, PORT_INFO_BIG_ENDIAN, &iType, &bBig, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(bBig, 1);

  // This one node map sits on the interface's own handle and stays in use while the camera opens
  // and closes, so the later reads also show that link values are fetched again and not kept from
  // the first read.
  CConsumerNodeMap grabber(m_lib, hGrabber);
  ASSERT_EQ(grabber.Load(), 0);
  EXPECT_EQ(grabber.Text("DeviceSerialNumber"), "FG24C0005");
  EXPECT_EQ(grabber.Text("DeviceUserID"), "Grabber-A");
  EXPECT_EQ(grabber.Enum("PortTriggerSource"), 255);
  EXPECT_EQ(grabber.Text("DeviceID"), "CXP-ZCX24C0101");
  EXPECT_EQ(grabber.Text("ConnectedDeviceID"), "Not Connected");
  // A feature write lands in the port as big-endian bytes.
  ASSERT_EQ(grabber.Map().SetEnumValue("PortTriggerSource", 0x50), 0);
  // Reads the raw register past the node map: 0x50 in four big-endian bytes is 00 00 00 50, where
  // little-endian order would give 50 00 00 00.
  EXPECT_EQ(m_lib.Read(hGrabber, 0x309E0, 4), (std::vector<uint8_t>{0, 0, 0, 0x50}));
  EXPECT_EQ(grabber.Enum("PortTriggerSource"), 0x50);

  // The opened camera holds link 0.
  DEV_HANDLE hDevice = nullptr;
  ASSERT_EQ(m_lib.IFOpenDevice(hGrabber, "ZCX24C0101", DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(grabber.Text("ConnectedDeviceID"), "CXP-ZCX24C0101");
  bool bConnected = false;
  ASSERT_EQ(grabber.Map().GetBoolValue("LinkDeviceConnected", &bConnected), 0);
  EXPECT_TRUE(bConnected);
  ASSERT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(grabber.Text("ConnectedDeviceID"), "Not Connected");
  ASSERT_EQ(grabber.Map().GetBoolValue("LinkDeviceConnected", &bConnected), 0);
  EXPECT_FALSE(bConnected);
}

}  // namespace
