// The camera with its threads and its stream: the heartbeat that closes the
// stream of a disconnected camera, the registers that reach the stream, the
// 3D image mode, the attach limit, and port calls racing the camera's close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CameraFakes.h"
#include "Ini/IniProfile.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "TempSetup.h"
#include "Tools/XmlParse.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Runs cameras through the ZT_GenTL entry functions against INI files and register files in a
// temporary setup, with recording streams that log closes and signals. A Device test adds any
// further cameras first, then calls Start, which writes the files and opens the library, then
// Interface, which opens an interface and lists its cameras, then Open. The in-use mark is checked
// in the camera INI on disk, not through the library. The trigger and node map tests run in both
// byte orders: types 0x1 and 0x40 get a big-endian description from Camera, the other types a
// little-endian one.
zt_fixture::CameraSpec Camera(const std::string &strSerial, uint32_t nType, const std::string &strInterface = "") {
  zt_fixture::CameraSpec cam;
  cam.strSerial = strSerial;
  cam.strModel = "M" + strSerial;
  cam.nTLayerType = nType;
  cam.strInterfaceID = strInterface;
  cam.strDeviceID = "ID-" + strSerial;
  const bool bBig = nType == 0x1 || nType == 0x40;
  cam.files.strXml = SmallDescription(bBig ? "BigEndian" : "LittleEndian");
  cam.files.mapIntRegs = {{0x100, 1}, {0x30804, 0}, {0x30840, 0}, {0x308D8, 0}, {0x3180C, 0}, {0x35400, 7}};
  return cam;
}

uint32_t Word(const uint8_t (&chBytes)[4]) {
  uint32_t nWord;
  std::memcpy(&nWord, chBytes, 4);
  return nWord;
}

class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    ZT_GenTL_GCCloseLib();
    m_setup.Kit().AddCamera(Camera("G1", 0x1)).AddCamera(Camera("U1", 0x4));
  }
  // Runs before m_setup is destroyed, so the library is closed while the files still exist. The
  // tests that end with open handles rely on this.
  void TearDown() override { ZT_GenTL_GCCloseLib(); }
  // The order matters: the files must exist before the library reads them, and the interface list
  // must be built before an interface is opened by ID. A failed ASSERT leaves only Start, and the
  // calling test goes on.
  void Start() {
    ASSERT_TRUE(m_setup.Kit().Write());
    ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(ZT_GenTL_TLOpen(&m_hTL), GC_ERR_SUCCESS);
    ASSERT_EQ(ZT_GenTL_TLUpdateInterfaceList(m_hTL, nullptr, 0), GC_ERR_SUCCESS);
  }
  IF_HANDLE Interface(const char *pID) {
    IF_HANDLE hIface = nullptr;
    EXPECT_EQ(ZT_GenTL_TLOpenInterface(m_hTL, pID, &hIface), GC_ERR_SUCCESS) << pID;
    EXPECT_EQ(ZT_GenTL_IFUpdateDeviceList(hIface, nullptr, 0), GC_ERR_SUCCESS);
    return hIface;
  }
  CDeviceLayer *Open(IF_HANDLE hIface, const char *pSerial) {
    DEV_HANDLE hDevice = nullptr;
    EXPECT_EQ(ZT_GenTL_IFOpenDevice(hIface, pSerial, DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS) << pSerial;
    // The device handle is the CDeviceLayer object itself, which is why tests can call its methods
    // and also pass the same pointer to the ZT_GenTL functions as a handle.
    return static_cast<CDeviceLayer *>(hDevice);
  }
  std::string Connected(const char *pSerial) {
    char chValue[16] = {};
    Linux_GetPrivateProfileString(pSerial, "bIsConnect", "", chValue, sizeof(chValue),
                                  m_setup.Kit().CameraIniPath().c_str());
    return chValue;
  }
  // Writes a 4-byte value through the entry layer, in the port's byte order.
  int WriteValue(void *hPort, uint64_t iAddress, uint32_t nValue, bool bBigEndian) {
    uint8_t chBytes[4];
    // Big-endian sends the top byte first with shifts 24, 16, 8, 0; little-endian uses 0, 8, 16,
    // 24. So 0x15 goes out as 00 00 00 15 or as 15 00 00 00.
    for (int i = 0; i < 4; ++i) chBytes[i] = static_cast<uint8_t>(nValue >> (bBigEndian ? 24 - 8 * i : 8 * i));
    size_t nSize = 4;
    return ZT_GenTL_GCWritePort(hPort, iAddress, chBytes, &nSize);
  }

  CTempSetup m_setup;
  TL_HANDLE m_hTL = nullptr;
};

TEST_F(Device, HeartbeatClosesTheStreamOfADisconnectedCamera) {
  Start();
  IF_HANDLE hIface = Interface("Virtual USB3 Vision");
  CDeviceLayer *pDevice = Open(hIface, "U1");
  StreamLog log;
  ASSERT_NE(AttachRecordingStream(pDevice, &log), nullptr);
  ASSERT_EQ(Connected("U1"), "1");
  // The mark is cleared directly in the file, which makes the camera appear disconnected while the
  // library still has it open.
  ASSERT_EQ(Linux_WritePrivateProfileString("U1", "bIsConnect", "0", m_setup.Kit().CameraIniPath().c_str()), 1);
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the destruction rather than the close, so both counters can be read afterwards. The
  // loop ends as soon as the stream is gone; the ten seconds only bound a failing run.
  while (log.nDestroyed.load() == 0 && std::chrono::steady_clock::now() < tEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log.nCloses.load(), 1);
  EXPECT_EQ(log.nDestroyed.load(), 1);
  uint8_t chBytes[4];
  size_t nSize = 4;
  EXPECT_EQ(pDevice->ReadPort(0x100, chBytes, &nSize), GC_ERR_NOT_AVAILABLE);
  // The camera stays open until closed; its close finds no stream left.
  ASSERT_EQ(ZT_GenTL_DevClose(pDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(log.nCloses.load(), 1);
}

TEST_F(Device, CloseClosesTheAttachedStreamAndClearsTheMark) {
  Start();
  IF_HANDLE hIface = Interface("Virtual GigE Vision");
  CDeviceLayer *pDevice = Open(hIface, "G1");
  StreamLog log;
  CRecordingStream *pStream = AttachRecordingStream(pDevice, &log);
  ASSERT_NE(pStream, nullptr);
  EXPECT_EQ(pDevice->OpenDataStream("Other", pStream), GC_ERR_RESOURCE_IN_USE);
  // Only the interface is closed. It has to close the camera, and the camera its stream, before
  // the checks below can hold.
  ASSERT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_SUCCESS);
  EXPECT_EQ(log.nCloses.load(), 1);
  EXPECT_EQ(log.nDestroyed.load(), 1);
  // The stream is already destroyed, so the pointer serves only as a key to show that the registry
  // has dropped it.
  EXPECT_EQ(DataStreamRegistry::Current()->FindLock(pStream), nullptr);
  EXPECT_EQ(Connected("G1"), "0");
}

TEST_F(Device, TriggerRegistersReachTheStream) {
  Start();
  for (const char *pSerial : {"G1", "U1"}) {
    SCOPED_TRACE(pSerial);
    const bool bBig = pSerial[0] == 'G';
    IF_HANDLE hIface = Interface(bBig ? "Virtual GigE Vision" : "Virtual USB3 Vision");
    CDeviceLayer *pDevice = Open(hIface, pSerial);
    // Without a stream the software trigger goes nowhere and succeeds.
    EXPECT_EQ(WriteValue(pDevice, 0x30880, 1, bBig), GC_ERR_SUCCESS);
    StreamLog log;
    ASSERT_NE(AttachRecordingStream(pDevice, &log), nullptr);
    EXPECT_EQ(WriteValue(pDevice, 0x30880, 1, bBig), GC_ERR_SUCCESS);
    // The node map's command reaches the same register.
    ASSERT_EQ(pDevice->ExecuteCommand("TriggerSoftware"), GC_ERR_SUCCESS);
    // Two signals, each carrying the single value 0: one from the port write and one from the
    // command. The write made before the attach left none.
    EXPECT_EQ(log.Signals(), (std::vector<std::vector<uint32_t>>{{0}, {0}}));

    // Trigger mode follows the low 16 bits; the source takes the value.
    const struct {
      // 0x10000 has only an upper bit set and so reads as mode 0, while 0x10001 reads as 1. The
      // last case leaves the mode at 0, so the refused write below, whose bytes are all 1, would
      // show if it were stored.
      uint32_t nValue;
      int nMode;
    } modes[] = {{1, 1}, {0x10000, 0}, {0x10001, 1}, {0, 0}};
    for (const auto &c : modes) {
      ASSERT_EQ(WriteValue(pDevice, 0x30840, c.nValue, bBig), GC_ERR_SUCCESS);
      EXPECT_EQ(pDevice->GetTriggerMode(), c.nMode) << std::hex << c.nValue;
    }
    ASSERT_EQ(WriteValue(pDevice, 0x308D8, 0x15, bBig), GC_ERR_SUCCESS);
    EXPECT_EQ(pDevice->GetTriggerSource(), 0x15u);
    // A write that stores nothing changes nothing: one longer than 4 bytes
    // (no string register lies there) leaves mode and source as they were.
    const uint8_t chLong[5] = {1, 1, 1, 1, 1};
    size_t nLong = sizeof(chLong);
    EXPECT_EQ(ZT_GenTL_GCWritePort(pDevice, 0x30840, chLong, &nLong), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(pDevice->GetTriggerMode(), 0);
    nLong = sizeof(chLong);
    EXPECT_EQ(ZT_GenTL_GCWritePort(pDevice, 0x308D8, chLong, &nLong), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(pDevice->GetTriggerSource(), 0x15u);

    ASSERT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_SUCCESS);
  }
}

// The description window is what the port URL declares, cut to what the
// camera holds: with the file read again shorter under the open camera (its
// URL unchanged), reads inside the declared window but past the held end are
// refused, not served from memory beyond it.
TEST_F(Device, ReadsPastTheHeldDescriptionAreRefused) {
  Start();
  IF_HANDLE hIface = Interface("Virtual USB3 Vision");
  CDeviceLayer *pDevice = Open(hIface, "U1");
  ASSERT_NE(pDevice, nullptr);
  char chURL[256] = {};
  size_t nSize = sizeof(chURL);
  ASSERT_EQ(pDevice->GetPortURL(chURL, &nSize), GC_ERR_SUCCESS);
  const std::string strPath = m_setup.Kit().CameraFolder("U1") + "/MU1.xml";
  const std::string strOld = zt_fixture::ReadFile(strPath);
  const std::string strNew = strOld.substr(0, strOld.size() / 2);
  ASSERT_TRUE(zt_fixture::WriteFile(strPath, strNew));
  size_t nHeld = 0;
  pDevice->GetGenICamXML(nullptr, 0, &nHeld);
  ASSERT_EQ(nHeld, strNew.size());
  char chURLAfter[256] = {};
  nSize = sizeof(chURLAfter);
  ASSERT_EQ(pDevice->GetPortURL(chURLAfter, &nSize), GC_ERR_SUCCESS);
  // The URL must still declare the old length. Otherwise the reads below would fall outside the
  // declared window and would not reach the check on the held length.
  ASSERT_STREQ(chURLAfter, chURL);

  char chBytes[8] = {};
  nSize = 4;
  ASSERT_EQ(pDevice->ReadPort(0x100000 + strNew.size() - 4, chBytes, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(chBytes, 4), strNew.substr(strNew.size() - 4));
  // If the file went from 1000 to 500 bytes, these are reads at 500, which starts at the held end,
  // at 498, which starts inside and runs 2 bytes over, and at 996, the last 4 bytes of the
  // declared window.
  const struct {
    uint64_t nOffset;
    size_t nSize;
  } reads[] = {{strNew.size(), 1}, {strNew.size() - 2, 4}, {strOld.size() - 4, 4}};
  for (const auto &c : reads) {
    nSize = c.nSize;
    EXPECT_EQ(pDevice->ReadPort(0x100000 + c.nOffset, chBytes, &nSize), GC_ERR_INVALID_PARAMETER)
        << std::hex << c.nOffset << " " << c.nSize;
  }
  ASSERT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_SUCCESS);
}

TEST_F(Device, NodeMapAndConsumerAgreeOnRegisterValues) {
  Start();
  for (const char *pSerial : {"G1", "U1"}) {
    SCOPED_TRACE(pSerial);
    const bool bBig = pSerial[0] == 'G';
    IF_HANDLE hIface = Interface(bBig ? "Virtual GigE Vision" : "Virtual USB3 Vision");
    CDeviceLayer *pDevice = Open(hIface, pSerial);
    // A consumer's write is the number the camera's node map reads.
    ASSERT_EQ(WriteValue(pDevice, 0x100, 0x01020304, bBig), GC_ERR_SUCCESS);
    IntNodeValueEx stWidth = {};
    ASSERT_EQ(pDevice->GetIntValueEx("Width", &stWidth), GC_ERR_SUCCESS);
    EXPECT_EQ(stWidth.nValue, 0x01020304);
    // The node map's own write (a command) stores the number the consumer
    // then reads: 1, in the port's byte order.
    ASSERT_EQ(pDevice->ExecuteCommand("AcquisitionStart"), GC_ERR_SUCCESS);
    uint8_t chBytes[4];
    size_t nSize = 4;
    ASSERT_EQ(ZT_GenTL_GCReadPort(pDevice, 0x30804, chBytes, &nSize), GC_ERR_SUCCESS);
    // Word reads in host order, so on a little-endian host the big-endian port's 00 00 00 01 shows
    // as 0x01000000.
    EXPECT_EQ(Word(chBytes), bBig ? 0x01000000u : 1u);
    ASSERT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_SUCCESS);
  }
}

TEST_F(Device, ThreeDImageModeFollowsItsRegister) {
  Start();
  IF_HANDLE hIface = Interface("Virtual GigE Vision");
  CDeviceLayer *pDevice = Open(hIface, "G1");
  // The register already holds 7, which the table below maps to Range3DImage, yet the mode starts
  // as Mono. The open does not take the mode from the register; Get3DImageModeByValue does.
  EXPECT_STREQ(pDevice->Get3DImageMode(), "Mono");
  // 3 comes last, after Color, so that Mono has to be set again and cannot just be left over from
  // the start.
  const struct {
    uint32_t nValue;
    const char *pMode;
  } cases[] = {{1, "Origin"}, {2, "Depth"}, {4, "PointCloud3D"}, {7, "Range3DImage"}, {8, "Color"}, {3, "Mono"}};
  for (const auto &c : cases) {
    ASSERT_EQ(WriteValue(pDevice, 0x35400, c.nValue, true), GC_ERR_SUCCESS);
    ASSERT_EQ(pDevice->Get3DImageModeByValue(), GC_ERR_SUCCESS);
    EXPECT_STREQ(pDevice->Get3DImageMode(), c.pMode) << c.nValue;
  }
  ASSERT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_SUCCESS);
}

TEST_F(Device, AnInterfaceWithoutAFreePortRefusesTheCamera) {
  zt_fixture::FrameGrabberSpec fg;
  fg.strInterfaceID = "FG";
  fg.strSerial = "SFG";
  fg.strModel = "MFG";
  fg.nTLayerType = 8;
  // The StreamSelector has one entry, Stream0, and this grabber takes one camera at a time: C1
  // uses it up, and C2 has to wait until C1 is closed.
  fg.files.strXml =
      "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
      "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
      "<Enumeration Name=\"StreamSelector\"><EnumEntry Name=\"Stream0\"><Value>0</Value></EnumEntry>"
      "<Value>0</Value></Enumeration><Port Name=\"Device\"/></RegisterDescription>";
  m_setup.Kit().AddFrameGrabber(fg).AddCamera(Camera("C1", 0x100, "FG")).AddCamera(Camera("C2", 0x100, "FG"));
  Start();
  IF_HANDLE hIface = Interface("FG");
  CDeviceLayer *pFirst = Open(hIface, "C1");
  ASSERT_NE(pFirst, nullptr);
  DEV_HANDLE hSecond = nullptr;
  EXPECT_EQ(ZT_GenTL_IFOpenDevice(hIface, "C2", DEVICE_ACCESS_CONTROL, &hSecond), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(Connected("C2"), "0");
  ASSERT_EQ(ZT_GenTL_DevClose(pFirst), GC_ERR_SUCCESS);
  EXPECT_NE(Open(hIface, "C2"), nullptr);
}

// The stream's receive thread reads node features while consumer threads
// use the port through the port handle and the device handle, and one of
// them closes the camera.
TEST_F(Device, PortCallsRaceTheCameraClose) {
  Start();
  IF_HANDLE hIface = Interface("Virtual USB3 Vision");
  for (int nRound = 0; nRound < 20; ++nRound) {
    CDeviceLayer *pDevice = Open(hIface, "U1");
    ASSERT_NE(pDevice, nullptr);
    PORT_HANDLE hPort = nullptr;
    ASSERT_EQ(ZT_GenTL_DevGetPort(pDevice, &hPort), GC_ERR_SUCCESS);
    char chURL[256];
    size_t nURLSize = sizeof(chURL);
    ASSERT_EQ(ZT_GenTL_GCGetPortURL(hPort, chURL, &nURLSize), GC_ERR_SUCCESS);

    // A stream whose close stops its reader, as the real stream's does.
    struct CReadingStream : CRecordingStream {
      // The thread starts in the constructor body, when m_bStop and m_thread are already
      // initialised, and uses the device from then on.
      CReadingStream(StreamLog *pLog, CDeviceLayer *pDev) : CRecordingStream(pLog, pDev), m_pDev(pDev) {
        m_thread = std::thread([this] {
          while (!m_bStop.load()) {
            IntNodeValueEx stValue = {};
            m_pDev->GetIntValueEx("Width", &stValue);
            m_pDev->InvalidateNodes();
          }
        });
      }
      int Close() override {
        // The reader is stopped and joined before the base close, so it no longer uses the device
        // afterwards. If the device held a lock that GetIntValueEx needs while it closes the
        // stream, the join would never return. Close may run only once, since a second join would
        // throw.
        m_bStop.store(true);
        m_thread.join();
        return CRecordingStream::Close();
      }
      CDeviceLayer *m_pDev;
      std::atomic<bool> m_bStop{false};
      std::thread m_thread;
    };
    StreamLog log;
    // The test never deletes the stream. Closing the camera has to destroy it, which nDestroyed
    // confirms at the end of the round.
    auto *pStream = new CReadingStream(&log, pDevice);
    ASSERT_TRUE(DataStreamRegistry::Instance()->Register(pStream));
    ASSERT_EQ(pDevice->OpenDataStream("Stream0", pStream), GC_ERR_SUCCESS);

    std::atomic<bool> bClosed{false};
    std::atomic<int> nUnexpected{0};
    // Even steps write to 0x100 and odd steps read it, then each step reads 8 bytes of the
    // description. One thread does this through the port handle and one through the device handle.
    auto hammer = [&](void *hHandle, uint32_t nSeed) {
      for (uint32_t i = 0; i < 400; ++i) {
        uint8_t chBytes[8] = {};
        size_t nSize = 4;
        const uint32_t nValue = nSeed + i;
        int nRet = (i % 2 == 0) ? ZT_GenTL_GCWritePort(hHandle, 0x100, &nValue, &nSize)
                                : ZT_GenTL_GCReadPort(hHandle, 0x100, chBytes, &nSize);
        // Once the camera is closed the handles are dead, so an invalid handle is as good an
        // answer as success.
        if (nRet != GC_ERR_SUCCESS && nRet != GC_ERR_INVALID_HANDLE && nRet != GC_ERR_NOT_IMPLEMENTED) ++nUnexpected;
        nSize = 8;
        nRet = ZT_GenTL_GCReadPort(hHandle, 0x100000, chBytes, &nSize);
        if (nRet != GC_ERR_SUCCESS && nRet != GC_ERR_INVALID_HANDLE && nRet != GC_ERR_NOT_IMPLEMENTED) ++nUnexpected;
        // After an early close the loop still runs up to step 201, so calls on the closed handle
        // are part of the test.
        if (bClosed.load() && i > 200) break;
      }
    };
    std::thread portUser(hammer, hPort, 1u);
    std::thread deviceUser(hammer, pDevice, 1000u);
    std::thread closer([&] {
      // The delay steps through 0, 200, 400, 600 and 800 microseconds, so the close meets the
      // other threads at different points.
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (nRound % 5)));
      EXPECT_EQ(ZT_GenTL_DevClose(pDevice), GC_ERR_SUCCESS);
      bClosed.store(true);
    });
    portUser.join();
    deviceUser.join();
    closer.join();
    EXPECT_EQ(nUnexpected.load(), 0);
    EXPECT_EQ(log.nDestroyed.load(), 1);
    // The cleared mark matters for the next round, which opens the same camera again.
    EXPECT_EQ(Connected("U1"), "0");
  }
}

}  // namespace
