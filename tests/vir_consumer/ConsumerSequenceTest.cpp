// The shipped sample setup under a consumer that behaves as the common ones
// do: enumerate, open by known IDs on a new transport-layer handle, buffers
// of the remote device's PayloadSize in every mode a camera offers, free
// run, stop from another thread, EventKill, close.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestConsumer.h"

namespace {

using namespace zt_consumer;
using namespace std::chrono_literals;

// Each test gets a freshly installed setup and its own initialised library, with the devices found
// by one enumeration kept in m_vecKnown.
class SampleConsumer : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes first so that nothing is installed when the test runs outside the runner.
    if (!InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    ASSERT_TRUE(InstallSampleSetup(ZT_SAMPLE_SETUP_DIR));
    ASSERT_TRUE(m_lib.Load(ZT_VIR_LIBRARY)) << dlerror();
    ASSERT_EQ(m_lib.GCInitLib(), GC_ERR_SUCCESS);
    m_vecKnown = Enumerate(m_lib);
    ASSERT_FALSE(m_vecKnown.empty());
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped or failed SetUp too. The function pointer is then
    // still null if the library was never loaded.
    if (m_lib.GCCloseLib != nullptr) m_lib.GCCloseLib();
  }
  // Null when no device has exactly this ID. The pointer refers into m_vecKnown and holds only
  // while that vector is unchanged.
  const KnownDevice *Known(const std::string &strDeviceID) const {
    for (const KnownDevice &device : m_vecKnown) {
      if (device.strDeviceID == strDeviceID) return &device;
    }
    return nullptr;
  }

  CProducer m_lib;
  std::vector<KnownDevice> m_vecKnown;
};

// Every sample camera is found by the first enumeration.
TEST_F(SampleConsumer, EnumerationFindsEverySampleCamera) {
  for (const char *pSerial : {"ZU324B0042", "ZGE24A0017", "ZCX24C0101", "ZLJ24D0007"})
    EXPECT_NE(Known(pSerial), nullptr) << pSerial;
}

// A new transport-layer handle opens interfaces and devices by the IDs
// learnt before, without list updates; what is open cannot be opened twice
// and unknown IDs stay -1007.
TEST_F(SampleConsumer, OpensByKnownIDsOnANewHandle) {
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(m_lib.TLOpen(&hTL), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  IF_HANDLE hOther = nullptr;
  EXPECT_EQ(m_lib.TLOpenInterface(hTL, "NoSuchInterface", &hOther), GC_ERR_INVALID_ID);
  ASSERT_EQ(m_lib.TLOpenInterface(hTL, "ZTFG-CXP-FG24C0005", &hIface), GC_ERR_SUCCESS);
  // The implicit update kept the open interface's in-use mark.
  EXPECT_EQ(m_lib.TLOpenInterface(hTL, "NoSuchInterface", &hOther), GC_ERR_INVALID_ID);
  EXPECT_EQ(m_lib.TLOpenInterface(hTL, "ZTFG-CXP-FG24C0005", &hOther), GC_ERR_RESOURCE_IN_USE);
  uint32_t nIfaces = 0;
  ASSERT_EQ(m_lib.TLGetNumInterfaces(hTL, &nIfaces), GC_ERR_SUCCESS);
  // No list update was called on this handle, so the count comes from what opening by ID filled
  // in.
  EXPECT_EQ(nIfaces, 3u);

  DEV_HANDLE hDevice = nullptr;
  DEV_HANDLE hOtherDevice = nullptr;
  EXPECT_EQ(m_lib.IFOpenDevice(hIface, "NoSuchDevice", DEVICE_ACCESS_CONTROL, &hOtherDevice), GC_ERR_INVALID_ID);
  ASSERT_EQ(m_lib.IFOpenDevice(hIface, "ZCX24C0101", DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
  // Any error will do for the second open; only success would be wrong.
  EXPECT_NE(m_lib.IFOpenDevice(hIface, "ZCX24C0101", DEVICE_ACCESS_CONTROL, &hOtherDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.IFOpenDevice(hIface, "NoSuchDevice", DEVICE_ACCESS_CONTROL, &hOtherDevice), GC_ERR_INVALID_ID);
  uint32_t nDevices = 0;
  ASSERT_EQ(m_lib.IFGetNumDevices(hIface, &nDevices), GC_ERR_SUCCESS);
  EXPECT_EQ(nDevices, 1u);
  // Closed from the inside out: device, interface, then the transport layer.
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.IFClose(hIface), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.TLClose(hTL), GC_ERR_SUCCESS);
}

// The modes a camera offers: each available pixel format with chunk mode
// on and off and, on a 3D camera in chunk mode, each 3D image mode.
struct Mode {
  std::string strPixelFormat;
  bool bChunk;
  // Empty leaves the camera's 3D image mode untouched.
  std::string strImageMode;
};

// A missing node, or one that is no enumeration, gives an empty list, so callers simply loop zero
// times.
std::vector<std::string> Symbolics(GenApi::CNodeMapRef &nodeMap, const char *pName) {
  std::vector<std::string> vecNames;
  GenApi::CEnumerationPtr pEnum = nodeMap._GetNode(pName);
  if (!pEnum.IsValid()) return vecNames;
  GenApi::StringList_t names;
  pEnum->GetSymbolics(names);
  for (const auto &name : names) vecNames.emplace_back(name.c_str());
  return vecNames;
}

// The parameter is the device ID; the whole fixture is set up anew for each camera.
class CameraSequence : public SampleConsumer, public ::testing::WithParamInterface<const char *> {};

// Opens the chain from transport layer to data stream once, then runs one full cycle per mode on
// that same stream: set the mode, register the event, announce and queue buffers, start, grab,
// stop, kill, and release everything again. Each pass must leave the stream without buffers or
// events for the next one.
TEST_P(CameraSequence, StreamsEveryModeAndStopsWithEventKill) {
  const KnownDevice *pKnown = Known(GetParam());
  ASSERT_NE(pKnown, nullptr);
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(m_lib.TLOpen(&hTL), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(m_lib.TLOpenInterface(hTL, pKnown->strInterfaceID.c_str(), &hIface), GC_ERR_SUCCESS);
  DEV_HANDLE hDevice = nullptr;
  ASSERT_EQ(m_lib.IFOpenDevice(hIface, pKnown->strDeviceID.c_str(), DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
  PORT_HANDLE hPort = nullptr;
  ASSERT_EQ(m_lib.DevGetPort(hDevice, &hPort), GC_ERR_SUCCESS);
  GenApi::CNodeMapRef nodeMap;
  CGenTLPort port(m_lib, hPort);
  ASSERT_TRUE(LoadNodeMap(m_lib, hPort, nodeMap, port));
  char chStreamID[64] = {};
  // In and out: the capacity on the call, the used size afterwards. It is therefore set again
  // before each later query.
  size_t nSize = sizeof(chStreamID);
  ASSERT_EQ(m_lib.DevGetDataStreamID(hDevice, 0, chStreamID, &nSize), GC_ERR_SUCCESS);
  DS_HANDLE hStream = nullptr;
  ASSERT_EQ(m_lib.DevOpenDataStream(hDevice, chStreamID, &hStream), GC_ERR_SUCCESS);

  GenApi::CEnumerationPtr pPixelFormat = nodeMap._GetNode("PixelFormat");
  GenApi::CBooleanPtr pChunkMode = nodeMap._GetNode("ChunkModeActive");
  GenApi::CIntegerPtr pPayload = nodeMap._GetNode("PayloadSize");
  ASSERT_TRUE(pPixelFormat.IsValid() && pChunkMode.IsValid() && pPayload.IsValid());
  // The presence of this node alone marks a 3D camera.
  const bool b3DCamera = nodeMap._GetNode("Scan3dImageMode") != nullptr;
  std::vector<Mode> vecModes;
  // With F pixel formats and M image modes a 3D camera gives F * (M + 1) modes, other cameras F *
  // 2: 2 formats and 3 image modes would make 8.
  for (const std::string &strFormat : Symbolics(nodeMap, "PixelFormat")) {
    for (bool bChunk : {true, false}) {
      if (b3DCamera && bChunk) {
        for (const std::string &strImageMode : Symbolics(nodeMap, "Scan3dImageMode"))
          vecModes.push_back({strFormat, bChunk, strImageMode});
      } else {
        vecModes.push_back({strFormat, bChunk, ""});
      }
    }
  }
  // Also keeps the loop below from passing without streaming anything. A camera without 3D modes
  // needs at least 3 pixel formats to reach 6.
  ASSERT_GE(vecModes.size(), 6u);

  for (const Mode &mode : vecModes) {
    SCOPED_TRACE(mode.strPixelFormat + (mode.bChunk ? " chunks " : " no chunks ") + mode.strImageMode);
    // The setters throw when the camera refuses a value. Nothing is registered or announced yet,
    // so the loop can go on to the next mode without cleaning up.
    try {
      pPixelFormat->FromString(mode.strPixelFormat.c_str());
      pChunkMode->SetValue(mode.bChunk);
      if (!mode.strImageMode.empty())
        GenApi::CEnumerationPtr(nodeMap._GetNode("Scan3dImageMode"))->FromString(mode.strImageMode.c_str());
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Read only after the mode is set, as format and chunk mode can change the size.
    const size_t nPayload = static_cast<size_t>(pPayload->GetValue());
    ASSERT_GT(nPayload, 0u);
    // The stream's own figure fits the consumer's buffers.
    size_t nStreamPayload = 0;
    nSize = sizeof(nStreamPayload);
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    // A producer that does not answer this query is not failed for it.
    if (m_lib.DSGetInfo(hStream, STREAM_INFO_PAYLOAD_SIZE, &iType, &nStreamPayload, &nSize) == GC_ERR_SUCCESS) {
      EXPECT_LE(nStreamPayload, nPayload);
    }

    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(m_lib.GCRegisterEvent(hStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
    // The test owns the frame memory and the producer only gets pointers to it. The vectors must
    // be neither resized nor destroyed before the buffers are revoked at the end of the pass.
    std::vector<std::vector<uint8_t>> vecMemory(3, std::vector<uint8_t>(nPayload));
    std::vector<BUFFER_HANDLE> vecBuffers;
    for (std::vector<uint8_t> &memory : vecMemory) {
      BUFFER_HANDLE hBuffer = nullptr;
      ASSERT_EQ(m_lib.DSAnnounceBuffer(hStream, memory.data(), memory.size(), nullptr, &hBuffer), GC_ERR_SUCCESS);
      ASSERT_EQ(m_lib.DSQueueBuffer(hStream, hBuffer), GC_ERR_SUCCESS);
      vecBuffers.push_back(hBuffer);
    }
    const GC_ERROR nStart = m_lib.DSStartAcquisition(hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    // A 3D camera streams only in chunk mode.
    const bool b3DFormat = mode.strPixelFormat.rfind("Coord3D", 0) == 0;
    // Only formats whose names begin with "Coord3D" are refused with chunks off; the same camera's
    // other formats must still start.
    if (b3DCamera && !mode.bChunk && b3DFormat) {
      EXPECT_EQ(nStart, GC_ERR_NOT_IMPLEMENTED);
    } else {
      ASSERT_EQ(nStart, GC_ERR_SUCCESS);
      CGrabThread grab(m_lib, hStream, hEvent, nPayload);
      // A failed wait is recorded without leaving the test, so the stop and the join below still
      // run.
      EXPECT_TRUE(grab.WaitFrames(3, 10s)) << grab.Frames() << " frames";
      // Stop, then the consumer's own cancel flag and EventKill: the thread
      // may be back inside EventGetData by then.
      std::thread stopper([&] { EXPECT_EQ(m_lib.DSStopAcquisition(hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS); });
      // Joined at once: the stop is issued from another thread, yet it is complete before the
      // cancel and the kill.
      stopper.join();
      // The flag is set before the kill, so that a thread woken by EventKill can see it instead of
      // waiting again.
      grab.Cancel();
      EXPECT_EQ(m_lib.EventKill(hEvent), GC_ERR_SUCCESS);
      if (!grab.Join(10s)) {
        ADD_FAILURE() << "the grabbing thread still waits after EventKill";
        // A thread stuck in the producer could never be joined and would hang the run. _Exit ends
        // the process without running destructors.
        std::_Exit(1);
      }
      // Looked at only after the join, when the thread no longer writes to it.
      EXPECT_EQ(grab.Error(), "");
    }
    // Takes the buffers out of the queues so that they can be revoked. After a refused start all
    // three are still queued, so this path needs it as well.
    ASSERT_EQ(m_lib.DSFlushQueue(hStream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE hBuffer : vecBuffers)
      EXPECT_EQ(m_lib.DSRevokeBuffer(hStream, hBuffer, nullptr, nullptr), GC_ERR_SUCCESS);
    // The next pass registers the same event type on this stream again.
    EXPECT_EQ(m_lib.GCUnregisterEvent(hStream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(m_lib.DSClose(hStream), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.DevClose(hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.IFClose(hIface), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.TLClose(hTL), GC_ERR_SUCCESS);
}

// The same four serials as in the enumeration test; a new sample camera has to be added in both
// places.
INSTANTIATE_TEST_SUITE_P(SampleCameras, CameraSequence,
                         ::testing::Values("ZU324B0042", "ZGE24A0017", "ZCX24C0101", "ZLJ24D0007"));

}  // namespace
