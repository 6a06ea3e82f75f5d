// Virtual frame grabbers with real cameras on their ports and recording
// streams: trigger routing, the trigger flag of the port sources, the
// registers that track listed and attached cameras, port count and attach
// limit, the port image height, the user-name rewrite and the port window.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CameraFakes.h"
#include "Ini/IniProfile.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "TempSetup.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

using Signals = std::vector<std::vector<uint32_t>>;

std::string GrabberDescription(const std::string &strNodes) {
  return "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
         "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">" +
         strNodes + "<Port Name=\"Device\"/></RegisterDescription>";
}

// Builds an enumeration whose entry values equal their index: two entries give E0 = 0 and E1 = 1.
// The number of entries is what the port count and attach limit are later checked against.
std::string Selector(const char *pName, int nEntries) {
  std::string strNode = std::string("<Enumeration Name=\"") + pName + "\">";
  for (int i = 0; i < nEntries; ++i)
    strNode += "<EnumEntry Name=\"E" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  // The current value is held in the description itself, so the selector needs no register in the
  // grabber's files.
  return strNode + "<Value>0</Value></Enumeration>";
}

// Serial and model are derived from the ID: FG_CXP gets serial SFG_CXP and model MFG_CXP. Tests
// that build file names or expect a serial rely on these prefixes.
zt_fixture::FrameGrabberSpec Grabber(const std::string &strID, uint32_t nType) {
  zt_fixture::FrameGrabberSpec fg;
  fg.strInterfaceID = strID;
  fg.strSerial = "S" + strID;
  fg.strModel = "M" + strID;
  fg.nTLayerType = nType;
  fg.strUserDefinedName = "GrabberName";
  // The texts at 0x144 and 0x184 differ from the serial and user name set above, so a read shows
  // which source won. The entry at 0x200 follows them and shows whether a rewrite of the name
  // disturbs its neighbours.
  fg.files.mapStrRegs = {{0x144, "FileSerial"}, {0x184, "FileName"}, {0x200, "after"}};
  return fg;
}

// Each text field gets its own prefix, so a register that reads ID-C1 or U-E0 reveals which field
// it was filled from.
zt_fixture::CameraSpec Camera(const std::string &strSerial, uint32_t nType, const std::string &strInterface) {
  zt_fixture::CameraSpec cam;
  cam.strSerial = strSerial;
  cam.strModel = "M" + strSerial;
  cam.nTLayerType = nType;
  cam.strInterfaceID = strInterface;
  cam.strDeviceID = "ID-" + strSerial;
  cam.strUserDefinedName = "U-" + strSerial;
  // Only cameras of type 0x40 get a big-endian description; the other types get a little-endian
  // one.
  cam.files.strXml = SmallDescription(nType == 0x40 ? "BigEndian" : "LittleEndian");
  cam.files.mapIntRegs = {{0x100, 1}};
  return cam;
}

// Tests first add grabbers and cameras to the kit, then call Start, then Interface, then Open.
// What is added after Start would miss the Write that Start performs.
class FrameGrabber : public ::testing::Test {
 protected:
  // The library holds state for the whole process, so it is closed on both sides of a test. The
  // result is ignored because the library need not be open at this point.
  void SetUp() override { ZT_GenTL_GCCloseLib(); }
  void TearDown() override { ZT_GenTL_GCCloseLib(); }
  void Start() {
    ASSERT_TRUE(m_setup.Kit().Write());
    ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(ZT_GenTL_TLOpen(&m_hTL), GC_ERR_SUCCESS);
    ASSERT_EQ(ZT_GenTL_TLUpdateInterfaceList(m_hTL, nullptr, 0), GC_ERR_SUCCESS);
  }
  // Opens an interface by ID and updates its device list, which Open needs to find a camera by
  // serial. It returns a pointer, so it has to use EXPECT, as a fatal ASSERT works only in void
  // functions; null comes back when the open fails.
  CInterfaceLayer *Interface(const char *pID) {
    IF_HANDLE hIface = nullptr;
    EXPECT_EQ(ZT_GenTL_TLOpenInterface(m_hTL, pID, &hIface), GC_ERR_SUCCESS) << pID;
    if (hIface != nullptr) {
      EXPECT_EQ(ZT_GenTL_IFUpdateDeviceList(hIface, nullptr, 0), GC_ERR_SUCCESS);
    }
    return static_cast<CInterfaceLayer *>(hIface);
  }
  // Expects an interface whose device list Interface has already updated. The handle is the device
  // object itself, so the cast gives tests its methods as well as the entry layer.
  CDeviceLayer *Open(CInterfaceLayer *pIface, const std::string &strSerial) {
    DEV_HANDLE hDevice = nullptr;
    EXPECT_EQ(ZT_GenTL_IFOpenDevice(pIface, strSerial.c_str(), DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
    return static_cast<CDeviceLayer *>(hDevice);
  }
  // 4-byte values through the entry layer: the grabber's port is big-endian.
  int Write(void *hPort, uint64_t iAddress, uint32_t nValue) {
    // On a little-endian host the swap puts the high byte first: 0x50 goes out as 00 00 00 50.
    const uint32_t nBig = __builtin_bswap32(nValue);
    size_t nSize = 4;
    return ZT_GenTL_GCWritePort(hPort, iAddress, &nBig, &nSize);
  }
  uint32_t Read(void *hPort, uint64_t iAddress, int *pnRet = nullptr) {
    // All four bytes are equal, so a read that leaves the buffer alone returns 0xEEEEEEEE even
    // after the swap, which no test expects as a value.
    uint32_t nBig = 0xEEEEEEEE;
    size_t nSize = 4;
    const int nRet = ZT_GenTL_GCReadPort(hPort, iAddress, &nBig, &nSize);
    if (pnRet != nullptr) *pnRet = nRet;
    return __builtin_bswap32(nBig);
  }
  // A failed read comes back as its code in angle brackets, such as <-1009>, so a text comparison
  // fails with the reason visible.
  std::string Text(void *hPort, uint64_t iAddress) {
    char chText[64] = {};
    size_t nSize = sizeof(chText);
    const int nRet = ZT_GenTL_GCReadPort(hPort, iAddress, chText, &nSize);
    return nRet == GC_ERR_SUCCESS ? std::string(chText) : "<" + std::to_string(nRet) + ">";
  }
  int WriteText(void *hPort, uint64_t iAddress, const std::string &strText) {
    char chText[80] = {};
    std::memcpy(chText, strText.data(), strText.size());
    // At least 16 bytes are sent, padded with zeros from the buffer: Left needs 5 and goes out as
    // 16, while 64 characters go out as 65 with the terminator. The text must stay below 80
    // characters to fit the buffer.
    size_t nSize = strText.size() + 1 > 16 ? strText.size() + 1 : 16;
    return ZT_GenTL_GCWritePort(hPort, iAddress, chText, &nSize);
  }

  CTempSetup m_setup;
  TL_HANDLE m_hTL = nullptr;
};

// The registers of a CoaXPress or XoF grabber's trigger routing, 0 or 255
// at the start; the command of port 1 is not in the file.
std::map<uint32_t, uint32_t> RoutingRegisters() {
  std::map<uint32_t, uint32_t> mapRegs;
  for (uint32_t k = 0; k < 4; ++k) {
    // Registers come in groups of four, 4 bytes apart. The sources of ports (0x309E0), lines
    // (0x312A0) and shared triggers (0x50000) start at 255; the matching commands at 0x30A40,
    // 0x31250 and 0x50080 start at 0.
    mapRegs[0x309E0 + 4 * k] = 255;
    mapRegs[0x312A0 + 4 * k] = 255;
    mapRegs[0x50000 + 4 * k] = 255;
    mapRegs[0x31250 + 4 * k] = 0;
    mapRegs[0x50080 + 4 * k] = 0;
    // Without 0x30A44 a write to that command has nowhere to be stored, which one case uses to
    // show that the camera is still triggered.
    if (k != 1) mapRegs[0x30A40 + 4 * k] = 0;
  }
  // These are the sixteen trigger inputs, 0x50130 up to 0x5016C.
  for (uint32_t n = 0; n < 16; ++n) mapRegs[0x50130 + 4 * n] = 0;
  return mapRegs;
}

// Each case sets sources, writes one command and checks three results: the signals each camera's
// stream got, the return code, and whether the command register kept the value.
TEST_F(FrameGrabber, TriggerCommandsReachTheStreamsTheSelectorsName) {
  zt_fixture::FrameGrabberSpec fg = Grabber("FG_CXP", 8);
  // The swap makes 255 read as 255 through the big-endian port; stored unswapped it would read as
  // 0xFF000000.
  for (const auto &entry : RoutingRegisters()) fg.files.mapIntRegs[entry.first] = __builtin_bswap32(entry.second);
  m_setup.Kit().AddFrameGrabber(fg).AddCamera(Camera("C0", 0x100, "FG_CXP")).AddCamera(Camera("C1", 0x100, "FG_CXP"));
  Start();

  struct Case {
    const char *pName;
    std::vector<std::pair<uint32_t, uint32_t>> vecSelectors;
    uint32_t nCommand;
    Signals camera0;
    Signals camera1;
    int nRet;
    bool bWritten;  // the command register takes the value
  };
  const Case cases[] = {
      {"port command of a software port", {{0x309E0, 0x50}}, 0x30A40, {{1}}, {}, 0, true},
      {"port command missing from the file", {{0x309E4, 0x50}}, 0x30A44, {}, {{1}}, GC_ERR_INVALID_PARAMETER, false},
      {"port command of a port that follows a line", {{0x309E0, 0x80}}, 0x30A40, {}, {}, 0, true},
      {"an unaligned address inside the group", {{0x309E4, 0x50}}, 0x30A47, {}, {{1}}, GC_ERR_INVALID_PARAMETER, false},
      {"an address past the group", {{0x309E0, 0x50}}, 0x30A4D, {}, {}, GC_ERR_INVALID_PARAMETER, false},
      {"line command", {{0x312A8, 0x50}}, 0x31258, {{4}}, {{4}}, 0, false},
      {"line that follows a shared trigger", {{0x312A4, 0x30}, {0x50000, 0x50}}, 0x50080, {{3}}, {{3}}, 0, false},
      {"shared trigger that fires ports", {{0x309E4, 0x31}, {0x50004, 0x50}}, 0x50084, {}, {{1}}, 0, true},
      {"shared command without software source", {{0x309E0, 0x30}}, 0x50080, {}, {}, 0, true},
      {"trigger input to ports, lines and shared triggers",
       {{0x309E4, 0x82}, {0x312A0, 0x82}, {0x50004, 0xC2}, {0x309E0, 0x31}},
       0x50138,
       {{1}, {2}},
       {{1}, {2}},
       0,
       false},
      {"trigger input nothing follows", {}, 0x5016C, {}, {}, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pName);
    // Every case reopens the grabber to begin from the values in its file. The case without
    // software source depends on it: an earlier case set 0x50000 to 0x50, and here it must be 255
    // again.
    CInterfaceLayer *pGrabber = Interface("FG_CXP");
    CDeviceLayer *pCameras[2] = {Open(pGrabber, "C0"), Open(pGrabber, "C1")};
    // The attached streams report into these logs, so the logs have to outlive the close at the
    // end of the loop body.
    StreamLog logs[2];
    for (int i = 0; i < 2; ++i) ASSERT_NE(AttachRecordingStream(pCameras[i], &logs[i]), nullptr);
    for (const auto &selector : c.vecSelectors) ASSERT_EQ(Write(pGrabber, selector.first, selector.second), 0);
    // The value itself does not steer the trigger; 0x1234 is just distinct from the initial 0, so
    // the read below can tell a stored command from one that was only acted upon.
    EXPECT_EQ(Write(pGrabber, c.nCommand, 0x1234), c.nRet);
    EXPECT_EQ(logs[0].Signals(), c.camera0);
    EXPECT_EQ(logs[1].Signals(), c.camera1);
    int nRet = 0;
    const uint32_t nStored = Read(pGrabber, c.nCommand, &nRet);
    if (c.bWritten) {
      EXPECT_EQ(nStored, 0x1234u);
    } else if (nRet == 0) {
      // A command that was not stored must still hold its initial 0. Where the address has no
      // readable register, the read fails and there is nothing to compare.
      EXPECT_EQ(nStored, 0u);
    }
    ASSERT_EQ(ZT_GenTL_IFClose(pGrabber), GC_ERR_SUCCESS);
  }
}

// The two grabber types read the source in opposite ways: 255 sets the flag of the GigE camera and
// clears that of the Camera Link camera, and 0 does the reverse. In both, source 0x50 with the
// command then signals the stream.
TEST_F(FrameGrabber, PortSourcesSetTheCamerasTriggerFlag) {
  zt_fixture::FrameGrabberSpec gev = Grabber("FG_GEV", 1);
  gev.files.mapIntRegs = {{0x3C208, 0}, {0x3C218, 0}, {0x32B80, 0}, {0x32D80, 0}};
  zt_fixture::FrameGrabberSpec cl = Grabber("FG_CL", 4);
  cl.files.mapIntRegs = {{0x309E0, 0}, {0x30A40, 0}};
  m_setup.Kit()
      .AddFrameGrabber(gev)
      .AddFrameGrabber(cl)
      .AddCamera(Camera("E0", 0x40, "FG_GEV"))
      .AddCamera(Camera("L0", 0x80, "FG_CL"));
  Start();
  const struct {
    const char *pID;
    const char *pSerial;
    uint32_t nSource;
    uint32_t nCommand;
    // Holds the flag expected after writing 255; its negation is expected after writing 0, so both
    // directions are checked from one field.
    bool bSetBy255;
  } cases[] = {{"FG_GEV", "E0", 0x3C208, 0x3C218, true}, {"FG_CL", "L0", 0x309E0, 0x30A40, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pID);
    CInterfaceLayer *pGrabber = Interface(c.pID);
    CDeviceLayer *pCamera = Open(pGrabber, c.pSerial);
    ASSERT_NE(pCamera, nullptr);
    ASSERT_EQ(Write(pGrabber, c.nSource, 255), 0);
    EXPECT_EQ(pCamera->GetFrameGrabberTrigger(), c.bSetBy255);
    ASSERT_EQ(Write(pGrabber, c.nSource, 0), 0);
    EXPECT_EQ(pCamera->GetFrameGrabberTrigger(), !c.bSetBy255);
    StreamLog log;
    ASSERT_NE(AttachRecordingStream(pCamera, &log), nullptr);
    ASSERT_EQ(Write(pGrabber, c.nSource, 0x50), 0);
    ASSERT_EQ(Write(pGrabber, c.nCommand, 1), 0);
    EXPECT_EQ(log.Signals(), (Signals{{1}}));
    ASSERT_EQ(ZT_GenTL_IFClose(pGrabber), GC_ERR_SUCCESS);
    // Closing the interface also destroys the stream of the camera still open on it, exactly once.
    EXPECT_EQ(log.nDestroyed.load(), 1);
  }
}

TEST_F(FrameGrabber, RegistersTrackTheListedAndAttachedCameras) {
  zt_fixture::FrameGrabberSpec cxp = Grabber("FG_CXP", 8);
  // Gives each of the four ports a text for its attached camera, 64 bytes apart. The start text
  // lets the test see that opening on one port leaves the others alone.
  for (uint32_t i = 0; i < 4; ++i) cxp.files.mapStrRegs[0x30830 + 64 * i] = "Not Connected";
  m_setup.Kit()
      .AddFrameGrabber(cxp)
      .AddFrameGrabber(Grabber("FG_XOF", 16))
      .AddFrameGrabber(Grabber("FG_CL", 4))
      .AddFrameGrabber(Grabber("FG_GEV", 1));
  // C1 and C10: the camera opened is the one whose serial is the ID.
  for (const char *pSerial : {"C1", "C10"}) m_setup.Kit().AddCamera(Camera(pSerial, 0x100, "FG_CXP"));
  for (const char *pSerial : {"X0", "X1"}) m_setup.Kit().AddCamera(Camera(pSerial, 0x200, "FG_XOF"));
  m_setup.Kit().AddCamera(Camera("L0", 0x80, "FG_CL")).AddCamera(Camera("E0", 0x40, "FG_GEV"));
  Start();

  CInterfaceLayer *pCxp = Interface("FG_CXP");
  // Updating the list is enough to fill 0x31090 + 64 * port. The attached flag at 0x31020 + 4 *
  // port stays 0 until a camera is opened.
  EXPECT_EQ(Text(pCxp, 0x31090), "ID-C1");
  EXPECT_EQ(Text(pCxp, 0x31090 + 64), "ID-C10");
  EXPECT_EQ(Read(pCxp, 0x31020 + 4), 0u);
  // C10 is the second camera, so it sits on port 1: its text appears 64 bytes on and its flag 4
  // bytes on, while port 0 stays untouched.
  CDeviceLayer *pCamera = Open(pCxp, "C10");
  EXPECT_STREQ(DeviceSerialNumber(*pCamera->GetDeviceRecord()), "C10");
  EXPECT_EQ(Text(pCxp, 0x30830 + 64), "ID-C10");
  EXPECT_EQ(Text(pCxp, 0x30830), "Not Connected");
  EXPECT_EQ(Read(pCxp, 0x31020 + 4), 1u);
  EXPECT_EQ(Read(pCxp, 0x31020), 0u);
  // Closing the camera must undo both marks of the open, the text and the flag.
  ASSERT_EQ(ZT_GenTL_DevClose(pCamera), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(pCxp, 0x30830 + 64), "Not Connected");
  EXPECT_EQ(Read(pCxp, 0x31020 + 4), 0u);

  // XoF without the CoaXPress registers uses its own, 128 bytes apart.
  CInterfaceLayer *pXof = Interface("FG_XOF");
  EXPECT_EQ(Text(pXof, 0x50200 + 128), "ID-X1");
  pCamera = Open(pXof, "X1");
  EXPECT_EQ(Text(pXof, 0x50600 + 128), "ID-X1");
  // The attached flag keeps the 4-byte spacing here too; only the texts use other addresses.
  EXPECT_EQ(Read(pXof, 0x31020 + 4), 1u);
  ASSERT_EQ(ZT_GenTL_DevClose(pCamera), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(pXof, 0x50600 + 128), "Not Connected");

  // Camera Link names the device ID, a GigE grabber the user-defined name.
  CInterfaceLayer *pCl = Interface("FG_CL");
  pCamera = Open(pCl, "L0");
  EXPECT_EQ(Text(pCl, 0x3B000), "ID-L0");
  ASSERT_EQ(ZT_GenTL_DevClose(pCamera), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(pCl, 0x3B000), "Not Connected");
  CInterfaceLayer *pGev = Interface("FG_GEV");
  pCamera = Open(pGev, "E0");
  EXPECT_EQ(Text(pGev, 0x3B000), "U-E0");

  // A camera whose serial the list no longer holds is matched by its device
  // ID, and is still closed with the interface.
  CDeviceLayer *pStray = new CDeviceLayer();
  // The stray camera does not come from IFOpenDevice, so the test registers it itself; the last
  // check looks it up in the same registry.
  ASSERT_TRUE(DeviceRegistry::Instance()->Register(pStray));
  DeviceInfoRecord stRecord = {};
  stRecord.nTLayerType = 0x100;
  // The serial matches no listed camera, but the device ID is that of C1 on port 0, so the text
  // has to appear at 0x30830.
  std::strcpy(stRecord.SpecialInfo.stGenTLInfo.chSerialNumber, "GONE");
  std::strcpy(stRecord.SpecialInfo.stGenTLInfo.chDeviceID, "ID-C1");
  pCxp->AttachDevice(pStray, stRecord);
  EXPECT_EQ(Text(pCxp, 0x30830), "ID-C1");
  ASSERT_EQ(ZT_GenTL_IFClose(pCxp), GC_ERR_SUCCESS);
  // The lookup finding nothing shows that the close reached the stray camera too. The pointer
  // serves only as a key here.
  EXPECT_EQ(DeviceRegistry::Current()->FindLock(pStray), nullptr);
}

TEST_F(FrameGrabber, PortCountAndAttachLimitComeFromTheDescription) {
  struct Case {
    const char *pID;
    uint32_t nType;
    std::string strNodes;
    const char *pFirmware;
    uint32_t nPorts;
    uint32_t nLimit;
  };
  const std::string strFirmware =
      "<StringReg Name=\"FirmwareVersionType\"><Address>0x30100</Address><Length>32</Length>"
      "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>";
  // Entries of LinkSelector give the port count and those of StreamSelector the attach limit, each
  // 4 when absent. Camera Link goes by the firmware text instead: Full gives 1 port, anything else
  // or no text gives 2. The GigE grabber keeps 4 ports despite a LinkSelector with one entry, yet
  // takes its limit of 2 from StreamSelector.
  const Case cases[] = {
      {"CXP_2_3", 8, Selector("LinkSelector", 2) + Selector("StreamSelector", 3), nullptr, 2, 3},
      {"CXP_NONE", 8, "", nullptr, 4, 4},
      {"XOF_1", 16, Selector("LinkSelector", 1), nullptr, 1, 4},
      {"CL_FULL", 4, strFirmware, "Full", 1, 4},
      {"CL_BASE", 4, strFirmware, "Base", 2, 4},
      {"CL_OTHER", 4, strFirmware, "Medium", 2, 4},
      {"CL_NONE", 4, "", nullptr, 2, 4},
      {"GEV", 1, Selector("LinkSelector", 1) + Selector("StreamSelector", 2), nullptr, 4, 2},
  };
  // All grabbers have to be in the kit before Start writes it, so a second loop over the same
  // cases does the checking.
  for (const Case &c : cases) {
    zt_fixture::FrameGrabberSpec fg = Grabber(c.pID, c.nType);
    fg.files.strXml = GrabberDescription(c.strNodes);
    if (c.pFirmware != nullptr) fg.files.mapStrRegs[0x30100] = c.pFirmware;
    m_setup.Kit().AddFrameGrabber(fg);
    for (int i = 0; i < 3; ++i) {
      // The camera type has to suit the grabber: 1 takes 0x40, 4 takes 0x80, 8 takes 0x100 and 16
      // takes 0x200.
      const uint32_t nCameraType = c.nType == 1 ? 0x40 : c.nType == 4 ? 0x80 : c.nType == 8 ? 0x100 : 0x200;
      m_setup.Kit().AddCamera(Camera(std::string(c.pID) + "_" + std::to_string(i), nCameraType, c.pID));
    }
  }
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pID);
    CInterfaceLayer *pGrabber = Interface(c.pID);
    ASSERT_NE(pGrabber, nullptr);
    EXPECT_EQ(pGrabber->GetPortNum(), c.nPorts);
    EXPECT_EQ(pGrabber->GetAttachLimit(), c.nLimit);
    uint32_t nDevices = 0;
    ASSERT_EQ(ZT_GenTL_IFGetNumDevices(pGrabber, &nDevices), GC_ERR_SUCCESS);
    // Cameras beyond the port count are not listed: XOF_1 shows one of its three, while GEV with
    // four ports shows all three.
    EXPECT_EQ(nDevices, std::min(3u, c.nPorts));
  }
}

TEST_F(FrameGrabber, PortImageHeightOfTheCamerasPort) {
  zt_fixture::FrameGrabberSpec fg = Grabber("FG_CXP", 8);
  // Heights lie at 0x30980 + 4 * port. Only port 1 has one in the file, so port 0 exercises the
  // missing register.
  fg.files.mapIntRegs = {{0x30980 + 4, __builtin_bswap32(768)}};
  m_setup.Kit()
      .AddFrameGrabber(fg)
      .AddCamera(Camera("C0", 0x100, "FG_CXP"))
      .AddCamera(Camera("C1", 0x100, "FG_CXP"))
      .AddCamera(Camera("G0", 0x1, ""));
  Start();
  CInterfaceLayer *pGrabber = Interface("FG_CXP");
  CDeviceLayer *pFirst = Open(pGrabber, "C0");
  CDeviceLayer *pSecond = Open(pGrabber, "C1");
  uint32_t nHeight = 0;
  ASSERT_EQ(pGrabber->GetPortImageHeight(pSecond, &nHeight), GC_ERR_SUCCESS);
  EXPECT_EQ(nHeight, 768u);
  // A nonzero start value proves that the 0 expected below was written by the call.
  nHeight = 5;
  ASSERT_EQ(pGrabber->GetPortImageHeight(pFirst, &nHeight), GC_ERR_SUCCESS);
  EXPECT_EQ(nHeight, 0u);  // made with 0
  EXPECT_EQ(Read(pGrabber, 0x30980), 0u);
  EXPECT_EQ(pGrabber->GetPortImageHeight(nullptr, &nHeight), GC_ERR_INVALID_PARAMETER);
  // A camera on no port of a grabber: the value handed in comes back reversed.
  CInterfaceLayer *pFixed = Interface("Virtual GigE Vision");
  CDeviceLayer *pOther = Open(pFixed, "G0");
  nHeight = 0x01020304;
  ASSERT_EQ(pFixed->GetPortImageHeight(pOther, &nHeight), GC_ERR_SUCCESS);
  EXPECT_EQ(nHeight, 0x04030201u);
}

TEST_F(FrameGrabber, UserNameGoesToTheStringFileAndTheGrabbersSection) {
  zt_fixture::FrameGrabberSpec fg = Grabber("FG_CXP", 8);
  fg.strSection = "FirstGrabber";  // a section not named by the serial number
  m_setup.Kit().AddFrameGrabber(fg);
  Start();
  CInterfaceLayer *pGrabber = Interface("FG_CXP");
  // The folder is named by the grabber's serial and the file by its model, both made in Grabber
  // from the ID.
  const std::string strPath = m_setup.Kit().GrabberFolder("SFG_CXP") + "/MFG_CXP_strRegFile.dat";
  // On open, the configured user name and serial take the place of the file's FileName and
  // FileSerial in what the port reads.
  EXPECT_EQ(Text(pGrabber, 0x184), "GrabberName");
  EXPECT_EQ(Text(pGrabber, 0x144), "SFG_CXP");
  // Both names must be refused before the file is touched: a line break would split the file's
  // one-line-per-register layout, and 64 characters need 65 bytes with the terminator.
  for (const std::string &strName : {std::string("Bad\nName"), std::string(64, 'n')})
    EXPECT_EQ(WriteText(pGrabber, 0x184, strName), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_fixture::ReadFile(strPath), "144 FileSerial\r\n184 FileName\r\n200 after\r\n");
  ASSERT_EQ(WriteText(pGrabber, 0x184, "Left"), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(pGrabber, 0x184), "Left");
  // Only the line of 0x184 changes; the lines before and after it keep their text and order.
  EXPECT_EQ(zt_fixture::ReadFile(strPath), "144 FileSerial\r\n184 Left\r\n200 after\r\n");
  char chName[64] = {};
  Linux_GetPrivateProfileString("FirstGrabber", "chUserDefinedName", "", chName, sizeof(chName),
                                m_setup.Kit().GrabberIniPath().c_str());
  EXPECT_STREQ(chName, "Left");
  // The next list and open take the new name.
  ASSERT_EQ(ZT_GenTL_IFClose(pGrabber), GC_ERR_SUCCESS);
  ASSERT_EQ(ZT_GenTL_TLUpdateInterfaceList(m_hTL, nullptr, 0), GC_ERR_SUCCESS);
  pGrabber = Interface("FG_CXP");
  EXPECT_EQ(Text(pGrabber, 0x184), "Left");
}

TEST_F(FrameGrabber, DescriptionWindowAndRegisterByteOrder) {
  zt_fixture::FrameGrabberSpec fg = Grabber("FG", 8);
  fg.files.strXml = GrabberDescription(Selector("LinkSelector", 2));
  fg.files.mapIntRegs = {{0x30000, 52000}};
  m_setup.Kit().AddFrameGrabber(fg);
  Start();
  CInterfaceLayer *pGrabber = Interface("FG");
  const std::string strXml = fg.files.strXml;
  const uint32_t nSize = static_cast<uint32_t>(strXml.size());
  // Before the URL is built no read falls into the window.
  int nRet = 0;
  // The description is mapped at 0x100000, but only once GCGetPortURL has been called.
  Read(pGrabber, 0x100000, &nRet);
  EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER);
  char chURL[128] = {};
  size_t nURLSize = sizeof(chURL);
  ASSERT_EQ(ZT_GenTL_GCGetPortURL(pGrabber, chURL, &nURLSize), GC_ERR_SUCCESS);
  char chExpected[64];
  // Address and size in the URL are hexadecimal without a 0x prefix.
  std::snprintf(chExpected, sizeof(chExpected), "local:MFG.xml;100000;%x", nSize);
  EXPECT_STREQ(chURL, chExpected);
  // The reported size is one more than the text and its terminator take up.
  EXPECT_EQ(nURLSize, std::strlen(chExpected) + 2);
  char chTail[16] = {};
  size_t nTail = 12;
  // These 12 bytes end exactly at the end of the window. Starting one byte later, as the next read
  // does, runs one byte past it and must fail as a whole.
  ASSERT_EQ(ZT_GenTL_GCReadPort(pGrabber, 0x100000 + nSize - 12, chTail, &nTail), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(chTail), strXml.substr(nSize - 12));
  nTail = 12;
  EXPECT_EQ(ZT_GenTL_GCReadPort(pGrabber, 0x100000 + nSize - 11, chTail, &nTail), GC_ERR_INVALID_PARAMETER);
  nTail = 8;
  // Address plus size wraps around 64 bits here: 0xFFFFFFFFFFFFFFFC + 8 is 4. A range check that
  // only compares the sum would let it through.
  EXPECT_EQ(ZT_GenTL_GCReadPort(pGrabber, 0xFFFFFFFFFFFFFFFCull, chTail, &nTail), GC_ERR_INVALID_PARAMETER);

  // File words are the port's bytes: 52000 in the file reads back reversed;
  // a written value reads back as written.
  EXPECT_EQ(Read(pGrabber, 0x30000), __builtin_bswap32(52000u));
  ASSERT_EQ(Write(pGrabber, 0x30000, 0x0A0B0C0D), GC_ERR_SUCCESS);
  // Reading raw bytes goes around the swap in Read, so this shows the port's real byte order, high
  // byte first.
  uint8_t chBytes[4];
  size_t nBytes = 4;
  ASSERT_EQ(ZT_GenTL_GCReadPort(pGrabber, 0x30000, chBytes, &nBytes), GC_ERR_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(chBytes, chBytes + 4), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
  // A string read gives the text and its terminator, nothing after them.
  char chText[12];
  // The fill makes untouched bytes visible: of 12 bytes, 5 become the text, 1 the terminator, and
  // 6 must still be x.
  std::memset(chText, 'x', sizeof(chText));
  size_t nText = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_GCReadPort(pGrabber, 0x200, chText, &nText), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(chText, sizeof(chText)), std::string("after") + std::string(1, '\0') + std::string(6, 'x'));
}

// Register addresses are 32 bits wide: an address above them answers -1009
// and never reaches the register its low 32 bits name.
TEST_F(FrameGrabber, PortAccessAbove32BitAddressesIsRefused) {
  zt_fixture::FrameGrabberSpec fg = Grabber("FG", 8);
  fg.files.strXml = GrabberDescription(Selector("LinkSelector", 2));
  fg.files.mapIntRegs = {{0x30000, 52000}};
  m_setup.Kit().AddFrameGrabber(fg);
  Start();
  CInterfaceLayer *pGrabber = Interface("FG");
  int nRet = 0;
  // The low 32 bits of both addresses are 0x00030000, an existing register, so cutting the address
  // to 32 bits would succeed and show up here.
  for (const uint64_t iAddress : {0x100030000ull, 0xFFFFFFFF00030000ull}) {
    Read(pGrabber, iAddress, &nRet);
    EXPECT_EQ(nRet, GC_ERR_INVALID_PARAMETER) << std::hex << iAddress;
    EXPECT_EQ(Write(pGrabber, iAddress, 7), GC_ERR_INVALID_PARAMETER) << std::hex << iAddress;
  }
  char chText[8] = {};
  size_t nText = sizeof(chText);
  EXPECT_EQ(ZT_GenTL_GCReadPort(pGrabber, 0x100000200ull, chText, &nText), GC_ERR_INVALID_PARAMETER);
  nText = sizeof(chText);
  EXPECT_EQ(ZT_GenTL_GCWritePort(pGrabber, 0x100000200ull, "abcdefg", &nText), GC_ERR_INVALID_PARAMETER);
  // The register still holds the file's value, so none of the refused writes of 7 got through.
  EXPECT_EQ(Read(pGrabber, 0x30000), __builtin_bswap32(52000u));
}

}  // namespace
