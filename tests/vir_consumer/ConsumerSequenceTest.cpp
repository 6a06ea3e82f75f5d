// The shipped sample setup under a consumer that behaves as the common ones
// do: enumerate, open by known IDs on a new transport-layer handle, buffers
// of the remote device's PayloadSize in every mode a camera offers, free
// run, stop from another thread, EventKill, close; and a consumer that
// starts before its stream thread queues the buffers.
#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "OneCpu.h"
#include "TestConsumer.h"

namespace {

using namespace zt_consumer;
using namespace std::chrono_literals;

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

  // Opens a camera the enumeration found by its known IDs on a new
  // transport-layer handle, without list updates, with its node map and its
  // first stream.
  void OpenCamera(const char *pSerial) {
    const KnownDevice *pKnown = Known(pSerial);
    ASSERT_NE(pKnown, nullptr);
    ASSERT_EQ(m_lib.TLOpen(&m_hTL), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.TLOpenInterface(m_hTL, pKnown->strInterfaceID.c_str(), &m_hIface), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.IFOpenDevice(m_hIface, pKnown->strDeviceID.c_str(), DEVICE_ACCESS_CONTROL, &m_hDevice),
              GC_ERR_SUCCESS);
    PORT_HANDLE hPort = nullptr;
    ASSERT_EQ(m_lib.DevGetPort(m_hDevice, &hPort), GC_ERR_SUCCESS);
    m_pPort = std::make_unique<CGenTLPort>(m_lib, hPort);
    ASSERT_TRUE(LoadNodeMap(m_lib, hPort, m_nodeMap, *m_pPort));
    char chStreamID[64] = {};
    size_t nSize = sizeof(chStreamID);
    ASSERT_EQ(m_lib.DevGetDataStreamID(m_hDevice, 0, chStreamID, &nSize), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DevOpenDataStream(m_hDevice, chStreamID, &m_hStream), GC_ERR_SUCCESS);
  }
  void CloseCamera() {
    EXPECT_EQ(m_lib.DSClose(m_hStream), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.DevClose(m_hDevice), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.IFClose(m_hIface), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.TLClose(m_hTL), GC_ERR_SUCCESS);
  }

  CProducer m_lib;
  std::vector<KnownDevice> m_vecKnown;
  TL_HANDLE m_hTL = nullptr;
  IF_HANDLE m_hIface = nullptr;
  DEV_HANDLE m_hDevice = nullptr;
  DS_HANDLE m_hStream = nullptr;
  std::unique_ptr<CGenTLPort> m_pPort;
  GenApi::CNodeMapRef m_nodeMap;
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

TEST_P(CameraSequence, StreamsEveryModeAndStopsWithEventKill) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(GetParam()));
  GenApi::CNodeMapRef &nodeMap = m_nodeMap;
  const DS_HANDLE hStream = m_hStream;

  GenApi::CEnumerationPtr pPixelFormat = nodeMap._GetNode("PixelFormat");
  GenApi::CBooleanPtr pChunkMode = nodeMap._GetNode("ChunkModeActive");
  GenApi::CIntegerPtr pPayload = nodeMap._GetNode("PayloadSize");
  ASSERT_TRUE(pPixelFormat.IsValid() && pChunkMode.IsValid() && pPayload.IsValid());
  const bool b3DCamera = nodeMap._GetNode("Scan3dImageMode") != nullptr;
  std::vector<Mode> vecModes;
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
  ASSERT_GE(vecModes.size(), 6u);

  for (const Mode &mode : vecModes) {
    SCOPED_TRACE(mode.strPixelFormat + (mode.bChunk ? " chunks " : " no chunks ") + mode.strImageMode);
    try {
      pPixelFormat->FromString(mode.strPixelFormat.c_str());
      pChunkMode->SetValue(mode.bChunk);
      if (!mode.strImageMode.empty())
        GenApi::CEnumerationPtr(nodeMap._GetNode("Scan3dImageMode"))->FromString(mode.strImageMode.c_str());
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const size_t nPayload = static_cast<size_t>(pPayload->GetValue());
    ASSERT_GT(nPayload, 0u);
    // The stream's own figure fits the consumer's buffers.
    size_t nStreamPayload = 0;
    size_t nSize = sizeof(nStreamPayload);
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    if (m_lib.DSGetInfo(hStream, STREAM_INFO_PAYLOAD_SIZE, &iType, &nStreamPayload, &nSize) == GC_ERR_SUCCESS) {
      EXPECT_LE(nStreamPayload, nPayload);
    }

    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(m_lib.GCRegisterEvent(hStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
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
    if (b3DCamera && !mode.bChunk && b3DFormat) {
      EXPECT_EQ(nStart, GC_ERR_NOT_IMPLEMENTED);
    } else {
      ASSERT_EQ(nStart, GC_ERR_SUCCESS);
      CGrabThread grab(m_lib, hStream, hEvent, nPayload);
      EXPECT_TRUE(grab.WaitFrames(3, 10s)) << grab.Frames() << " frames";
      // Stop, then the consumer's own cancel flag and EventKill: the thread
      // may be back inside EventGetData by then.
      std::thread stopper([&] { EXPECT_EQ(m_lib.DSStopAcquisition(hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS); });
      stopper.join();
      grab.Cancel();
      EXPECT_EQ(m_lib.EventKill(hEvent), GC_ERR_SUCCESS);
      if (!grab.Join(10s)) {
        ADD_FAILURE() << "the grabbing thread still waits after EventKill";
        std::_Exit(1);
      }
      EXPECT_EQ(grab.Error(), "");
    }
    ASSERT_EQ(m_lib.DSFlushQueue(hStream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE hBuffer : vecBuffers)
      EXPECT_EQ(m_lib.DSRevokeBuffer(hStream, hBuffer, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.GCUnregisterEvent(hStream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  }
  CloseCamera();
}

// The same four serials as in the enumeration test; a new sample camera has to be added in both
// places.
INSTANTIATE_TEST_SUITE_P(SampleCameras, CameraSequence,
                         ::testing::Values("ZU324B0042", "ZGE24A0017", "ZCX24C0101", "ZLJ24D0007"));

// What one EventGetData of the consumer's stream thread answered.
struct Delivery {
  GC_ERROR nRet;
  BUFFER_HANDLE hBuffer;
  uint64_t nFrameID;
};

uint64_t StreamCount(CProducer &lib, DS_HANDLE hStream, STREAM_INFO_CMD iCmd) {
  uint64_t nCount = 0;
  size_t nSize = sizeof(nCount);
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  EXPECT_EQ(lib.DSGetInfo(hStream, iCmd, &iType, &nCount, &nSize), GC_ERR_SUCCESS);
  return nCount;
}

// A consumer that starts before it queues, as a widespread one does: its
// stream thread waits at a gate that opens only once DSStartAcquisition has
// returned on the main thread, then queues the buffers and waits in
// EventGetData without limit; the main thread ends that wait by EventKill.
// The whole process runs on one CPU. With a software trigger and no buffer
// queued yet, the trigger's frame is lost and counted as an underrun; a
// trigger after the queuing gives one frame.
class StartBeforeQueue : public SampleConsumer, public ::testing::WithParamInterface<bool> {};

TEST_P(StartBeforeQueue, FramesGoToTheBuffersQueuedAfterTheStart) {
  const bool bTrigger = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenCamera("ZGE24A0017"));
  GenApi::CIntegerPtr pPayload = m_nodeMap._GetNode("PayloadSize");
  GenApi::CCommandPtr pTriggerSoftware = m_nodeMap._GetNode("TriggerSoftware");
  ASSERT_TRUE(pPayload.IsValid() && pTriggerSoftware.IsValid());
  try {
    GenApi::CEnumerationPtr(m_nodeMap._GetNode("TriggerSelector"))->FromString("FrameStart");
    GenApi::CEnumerationPtr(m_nodeMap._GetNode("TriggerSource"))->FromString("Software");
    GenApi::CEnumerationPtr(m_nodeMap._GetNode("TriggerMode"))->FromString(bTrigger ? "On" : "Off");
  } catch (const std::exception &e) {
    FAIL() << e.what();
  }
  const size_t nPayload = static_cast<size_t>(pPayload->GetValue());
  ASSERT_GT(nPayload, 0u);
  EVENT_HANDLE hEvent = nullptr;
  ASSERT_EQ(m_lib.GCRegisterEvent(m_hStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
  std::vector<std::vector<uint8_t>> vecMemory(3, std::vector<uint8_t>(nPayload));
  std::vector<BUFFER_HANDLE> vecAnnounced;
  for (std::vector<uint8_t> &memory : vecMemory) {
    BUFFER_HANDLE hBuffer = nullptr;
    ASSERT_EQ(m_lib.DSAnnounceBuffer(m_hStream, memory.data(), memory.size(), nullptr, &hBuffer), GC_ERR_SUCCESS);
    vecAnnounced.push_back(hBuffer);
  }
  // Queued in another order than announced, so that the first delivery
  // shows which rule picked its buffer; under the trigger one buffer.
  std::vector<BUFFER_HANDLE> vecQueue(vecAnnounced.rbegin(), vecAnnounced.rend());
  if (bTrigger) vecQueue.resize(1);

  std::mutex mutex;
  std::condition_variable cond;
  bool bGateOpen = false;
  bool bQueued = false;
  bool bEnded = false;
  std::vector<Delivery> vecDelivered;
  const auto Set = [&](bool &bFlag) {
    std::lock_guard<std::mutex> lock(mutex);
    bFlag = true;
    cond.notify_all();
  };
  const auto WaitFor = [&](auto pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, timeout, pred);
  };
  // Nothing may throw while the stream thread runs.
  const auto Trigger = [&] {
    try {
      pTriggerSoftware->Execute();
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
  };
  {
    COneCpu oneCpu;
    ASSERT_TRUE(oneCpu.Pinned());
    std::thread stream([&] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return bGateOpen; });
      }
      for (BUFFER_HANDLE hBuffer : vecQueue) EXPECT_EQ(m_lib.DSQueueBuffer(m_hStream, hBuffer), GC_ERR_SUCCESS);
      Set(bQueued);
      for (;;) {
        EVENT_NEW_BUFFER_DATA stData = {};
        size_t nSize = sizeof(stData);
        const GC_ERROR nRet = m_lib.EventGetData(hEvent, &stData, &nSize, GENTL_INFINITE);
        uint64_t nFrameID = 0;
        if (nRet == GC_ERR_SUCCESS) {
          size_t nInfo = sizeof(nFrameID);
          INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
          m_lib.DSGetBufferInfo(m_hStream, stData.BufferHandle, BUFFER_INFO_FRAMEID, &iType, &nFrameID, &nInfo);
          m_lib.DSQueueBuffer(m_hStream, stData.BufferHandle);
        }
        std::lock_guard<std::mutex> lock(mutex);
        vecDelivered.push_back({nRet, stData.BufferHandle, nFrameID});
        cond.notify_all();
        if (nRet != GC_ERR_SUCCESS) break;
      }
      Set(bEnded);
    });
    EXPECT_EQ(m_lib.DSStartAcquisition(m_hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    if (bTrigger) {
      Trigger();
      bool bUnderrun = false;
      for (auto end = std::chrono::steady_clock::now() + 10s; !bUnderrun && std::chrono::steady_clock::now() < end;
           std::this_thread::sleep_for(1ms))
        bUnderrun = StreamCount(m_lib, m_hStream, STREAM_INFO_NUM_UNDERRUN) == 1;
      EXPECT_TRUE(bUnderrun) << "the trigger without a queued buffer counts no underrun";
    }
    Set(bGateOpen);
    EXPECT_TRUE(WaitFor([&] { return bQueued; }));
    if (bTrigger) {
      // The spent trigger fills nothing once a buffer is queued: no frame
      // comes until the next trigger. A fault shows as a frame within the
      // window; a sound stream passes however long the window lasts.
      EXPECT_FALSE(WaitFor([&] { return !vecDelivered.empty(); }, 200ms)) << "a frame without a trigger";
      Trigger();
    }
    const size_t nWanted = bTrigger ? 1 : 5;
    EXPECT_TRUE(WaitFor([&] { return vecDelivered.size() >= nWanted; })) << vecDelivered.size() << " deliveries";
    EXPECT_EQ(m_lib.DSStopAcquisition(m_hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.EventKill(hEvent), GC_ERR_SUCCESS);
    if (!WaitFor([&] { return bEnded; })) {
      ADD_FAILURE() << "the stream thread still waits after EventKill";
      std::_Exit(1);
    }
    stream.join();
  }

  ASSERT_GE(vecDelivered.size(), 2u);
  EXPECT_EQ(vecDelivered.back().nRet, GC_ERR_ABORT);
  vecDelivered.pop_back();
  EXPECT_EQ(vecDelivered.front().hBuffer, vecQueue.front());
  for (size_t i = 0; i < vecDelivered.size(); ++i) {
    EXPECT_EQ(vecDelivered[i].nRet, GC_ERR_SUCCESS) << i;
    if (i > 0) {
      EXPECT_EQ(vecDelivered[i].nFrameID, vecDelivered[i - 1].nFrameID + 1) << i;
    }
  }
  if (bTrigger) {
    EXPECT_EQ(vecDelivered.size(), 1u);
    EXPECT_EQ(StreamCount(m_lib, m_hStream, STREAM_INFO_NUM_DELIVERED), 1u);
    EXPECT_EQ(StreamCount(m_lib, m_hStream, STREAM_INFO_NUM_UNDERRUN), 1u);
  } else {
    EXPECT_GE(vecDelivered.size(), 5u);
  }
  ASSERT_EQ(m_lib.DSFlushQueue(m_hStream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  for (BUFFER_HANDLE hBuffer : vecAnnounced)
    EXPECT_EQ(m_lib.DSRevokeBuffer(m_hStream, hBuffer, nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(m_lib.GCUnregisterEvent(m_hStream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  CloseCamera();
}

INSTANTIATE_TEST_SUITE_P(FreeRunAndSoftwareTrigger, StartBeforeQueue, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "SoftwareTrigger" : "FreeRun";
                         });

}  // namespace
