// The shipped sample setup driven through the exports as a consumer drives
// it: each camera's stream is opened, buffers announced and queued, frames
// grabbed free-running, on the software-trigger register and on a frame
// grabber's port trigger, and the frames checked against the camera.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PrivateNamespace.h"
#include "ZtGenTL.h"

namespace {

// Resolves the exports at run time, as a consumer that has no import library does.
// ZT_GENTL_FUNCTIONS is expanded twice, once to declare a typed pointer per function and once to
// look each one up, so a function added to that list gets both without further edits here.
struct Producer {
  void *pLib = nullptr;
#define ZT_E2E_FN(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_E2E_FN)
#undef ZT_E2E_FN
  bool Load() {
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. RTLD_NODELETE
    // keeps the library mapped, so static state inside it outlives one test within a process;
    // GCInitLib and GCCloseLib in SetUp and TearDown bracket each use.
    pLib = dlopen(ZT_VIR_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (pLib == nullptr) return false;
// The pointer has the same name as the export, so the stringized macro argument serves as the
// symbol to look up. dlsym gives null for a name that is not exported.
#define ZT_E2E_FN(name, args) name = reinterpret_cast<P##name>(dlsym(pLib, #name));
    ZT_GENTL_FUNCTIONS(ZT_E2E_FN)
#undef ZT_E2E_FN
    return DSStartAcquisition != nullptr && EventGetData != nullptr && DevOpenDataStream != nullptr;
  }
};

// One opened camera with its stream and its registered new-buffer event.
struct Camera {
  IF_HANDLE hIface = nullptr;
  DEV_HANDLE hDevice = nullptr;
  PORT_HANDLE hPort = nullptr;
  DS_HANDLE hStream = nullptr;
  EVENT_HANDLE hEvent = nullptr;
  size_t nPayload = 0;
};

class SampleStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steps below delete and rewrite folders under /var/tmp, which must not happen to the real
    // ones. A skip here also keeps the test body from running.
    if (!InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    namespace fs = std::filesystem;
    for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"}) {
      std::error_code error;
      // The old folder has to go first: copy without an overwrite option reports an error for a
      // file that already exists, and changes left by an earlier test would leak into this one.
      // The copy sets the error code anew, so the assertion below judges the copy alone.
      fs::remove_all(fs::path("/var/tmp") / pFolder, error);
      fs::copy(fs::path(ZT_SAMPLE_SETUP_DIR) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive,
               error);
      ASSERT_FALSE(error) << error.message();
    }
    ASSERT_TRUE(m_lib.Load()) << dlerror();
    // The order is fixed: library, then system module, then the interface list, which must be
    // filled before Open can find an interface by its ID.
    ASSERT_EQ(m_lib.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.TLOpen(&m_hTL), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.TLUpdateInterfaceList(m_hTL, nullptr, 0), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp. If Load was never reached the pointer is
    // still null, hence the check.
    if (m_lib.GCCloseLib != nullptr) m_lib.GCCloseLib();
  }

  // Opens the camera and its stream with nBuffers buffers of the payload
  // size queued.
  void Open(const char *pIface, const char *pSerial, Camera &cam, size_t nBuffers = 4) {
    // A failing ASSERT leaves only this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, so that they do not go on with null handles.
    ASSERT_EQ(m_lib.TLOpenInterface(m_hTL, pIface, &cam.hIface), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.IFUpdateDeviceList(cam.hIface, nullptr, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.IFOpenDevice(cam.hIface, pSerial, DEVICE_ACCESS_CONTROL, &cam.hDevice), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DevGetPort(cam.hDevice, &cam.hPort), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DevOpenDataStream(cam.hDevice, "Stream0", &cam.hStream), GC_ERR_SUCCESS);
    char chID[16] = {};
    size_t nSize = sizeof(chID);
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(m_lib.DSGetInfo(cam.hStream, STREAM_INFO_ID, &iType, chID, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chID, "Stream0");
    // The size argument is passed by address and may have been changed by the call before, so it
    // is set to the capacity of the new target each time.
    nSize = sizeof(cam.nPayload);
    ASSERT_EQ(m_lib.DSGetInfo(cam.hStream, STREAM_INFO_PAYLOAD_SIZE, &iType, &cam.nPayload, &nSize), GC_ERR_SUCCESS);
    ASSERT_GT(cam.nPayload, 0u);
    for (size_t i = 0; i < nBuffers; ++i) {
      BUFFER_HANDLE hBuffer = nullptr;
      // Both ways of providing memory are mixed in one stream: with four buffers, 0 and 2 are
      // allocated by the stream, 1 and 3 belong to the test.
      if (i % 2 == 0) {
        ASSERT_EQ(m_lib.DSAllocAndAnnounceBuffer(cam.hStream, cam.nPayload, nullptr, &hBuffer), GC_ERR_SUCCESS);
      } else {
        m_vecOwnMemory.emplace_back(cam.nPayload);
        ASSERT_EQ(m_lib.DSAnnounceBuffer(cam.hStream, m_vecOwnMemory.back().data(), cam.nPayload, nullptr, &hBuffer),
                  GC_ERR_SUCCESS);
      }
      ASSERT_EQ(m_lib.DSQueueBuffer(cam.hStream, hBuffer), GC_ERR_SUCCESS);
    }
    // Registered before any test starts the acquisition, so Next has its event from the first
    // frame on. This also happens with nBuffers 0.
    ASSERT_EQ(m_lib.GCRegisterEvent(cam.hStream, EVENT_NEW_BUFFER, &cam.hEvent), GC_ERR_SUCCESS);
  }
  // Goes from child to parent. Buffers are still announced and the event still registered at this
  // point, so DSClose has to succeed with both in place. EXPECT instead of ASSERT lets the later
  // closes run even if one fails.
  void Close(Camera &cam) {
    EXPECT_EQ(m_lib.DSClose(cam.hStream), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.DevClose(cam.hDevice), GC_ERR_SUCCESS);
    EXPECT_EQ(m_lib.IFClose(cam.hIface), GC_ERR_SUCCESS);
  }
  // The next delivered buffer, or null after the time-out.
  BUFFER_HANDLE Next(Camera &cam, uint64_t nTimeoutMs) {
    EVENT_NEW_BUFFER_DATA stData = {};
    size_t nSize = sizeof(stData);
    // Any error gives null, not just the time-out. A test that waits without limit relies on this
    // to see null when the stream is closed under it.
    if (m_lib.EventGetData(cam.hEvent, &stData, &nSize, nTimeoutMs) != GC_ERR_SUCCESS) return nullptr;
    return stData.BufferHandle;
  }
  // T must have the size of the value the command delivers, since sizeof(T) is announced as the
  // capacity. If the call fails, the test is marked as failed and the zero-initialized value comes
  // back.
  template <class T>
  T Info(Camera &cam, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iCmd) {
    T value{};
    size_t nSize = sizeof(value);
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(m_lib.DSGetBufferInfo(cam.hStream, hBuffer, iCmd, &iType, &value, &nSize), GC_ERR_SUCCESS);
    return value;
  }
  // Copies the filled part of the buffer. Call it before the buffer is queued again, because from
  // then on the stream may write the next frame into the same memory.
  std::vector<uint8_t> Bytes(Camera &cam, BUFFER_HANDLE hBuffer) {
    const uint8_t *pBase = static_cast<const uint8_t *>(Info<void *>(cam, hBuffer, BUFFER_INFO_BASE));
    return {pBase, pBase + Info<size_t>(cam, hBuffer, BUFFER_INFO_SIZE_FILLED)};
  }
  // A 32-bit register write of the value as the port's bytes.
  GC_ERROR Write32(PORT_HANDLE hPort, uint64_t iAddress, uint32_t nValue, bool bBigEndian) {
    uint8_t chBytes[4];
    // Shifting makes the result independent of the host's byte order. 0x01100003 becomes 03 00 10
    // 01 in little-endian and 01 10 00 03 in big-endian order, where i = 0 puts the lowest byte at
    // index 3.
    for (int i = 0; i < 4; ++i) chBytes[bBigEndian ? 3 - i : i] = static_cast<uint8_t>(nValue >> (8 * i));
    size_t nSize = sizeof(chBytes);
    return m_lib.GCWritePort(hPort, iAddress, chBytes, &nSize);
  }

  Producer m_lib;
  TL_HANDLE m_hTL = nullptr;
  // Memory behind the odd-numbered buffers. Growing the outer vector moves the inner ones but
  // leaves their heap blocks where they are, so announced addresses stay valid. As a fixture
  // member it is destroyed only after TearDown has closed the library.
  std::vector<std::vector<uint8_t>> m_vecOwnMemory;
};

struct SampleCase {
  const char *pIface;
  const char *pSerial;
  size_t nWidth, nHeight;
  uint64_t nPixelFormat;
  // Selects the size check: frames with chunks must list at least one chunk, the others must fill
  // exactly the payload size.
  bool bChunks;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const SampleCase &c, std::ostream *pOut) { *pOut << c.pSerial << (c.bChunks ? "_chunks" : ""); }

class SampleCameraStreams : public SampleStreams, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleCameraStreams, FramesFromTheCamerasFolder) {
  const SampleCase &c = GetParam();
  Camera cam;
  ASSERT_NO_FATAL_FAILURE(Open(c.pIface, c.pSerial, cam));
  ASSERT_EQ(m_lib.DSStartAcquisition(cam.hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  std::vector<std::vector<uint8_t>> vecFrames;
  for (int i = 0; i < 4; ++i) {
    BUFFER_HANDLE hBuffer = Next(cam, 10000);
    ASSERT_NE(hBuffer, nullptr) << "frame " << i;
    EXPECT_EQ(Info<size_t>(cam, hBuffer, BUFFER_INFO_WIDTH), c.nWidth);
    EXPECT_EQ(Info<size_t>(cam, hBuffer, BUFFER_INFO_HEIGHT), c.nHeight);
    EXPECT_EQ(Info<uint64_t>(cam, hBuffer, BUFFER_INFO_PIXELFORMAT), c.nPixelFormat);
    EXPECT_EQ(Info<bool8_t>(cam, hBuffer, BUFFER_INFO_CONTAINS_CHUNKDATA) != 0, c.bChunks);
    if (c.bChunks) {
      size_t nChunks = 0;
      // With a null array the call only reports the number of chunks.
      ASSERT_EQ(m_lib.DSGetBufferChunkData(cam.hStream, hBuffer, nullptr, &nChunks), GC_ERR_SUCCESS);
      EXPECT_GT(nChunks, 0u);
    } else {
      EXPECT_EQ(Info<size_t>(cam, hBuffer, BUFFER_INFO_SIZE_FILLED), cam.nPayload);
    }
    // Taken before the buffer goes back, as the frames are compared after the loop.
    vecFrames.push_back(Bytes(cam, hBuffer));
    ASSERT_EQ(m_lib.DSQueueBuffer(cam.hStream, hBuffer), GC_ERR_SUCCESS);
  }
  // Two image files take turns.
  EXPECT_NE(vecFrames[0], vecFrames[1]);
  // With image files A and B the frames run A, B, A, B, so frame 0 equals frame 2 byte for byte
  // and differs from frame 1.
  EXPECT_EQ(vecFrames[0], vecFrames[2]);
  ASSERT_EQ(m_lib.DSStopAcquisition(cam.hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  Close(cam);
}

INSTANTIATE_TEST_SUITE_P(Cameras, SampleCameraStreams,
                         ::testing::Values(SampleCase{"Virtual USB3 Vision", "ZU324B0042", 512, 384, 0x01080001, false},
                                           SampleCase{"Virtual GigE Vision", "ZGE24A0017", 640, 480, 0x01080009, false},
                                           SampleCase{"ZTFG-CXP-FG24C0005", "ZCX24C0101", 640, 512, 0x02180014, false},
                                           SampleCase{"Virtual GigE Vision", "ZLJ24D0007", 320, 240, 0x011000B8,
                                                      true}));

// One frame per write of the software-trigger register, on a 2D camera and
// on the 3D camera, whose chunk folder holds frames of other modes than the
// current one: those are passed over under the same trigger.
TEST_F(SampleStreams, OneFramePerSoftwareTriggerWrite) {
  struct TriggerCase {
    const char *pIface;
    const char *pSerial;
    bool bBigEndian;
    uint64_t nFirstFrameID;  // a GigE Vision camera counts from 1
    int nTriggers;
  };
  // Both trigger counts exceed the four queued buffers, so buffers must be reused within a run.
  // Expected frame IDs are 0 to 4 for the first camera and 1 to 9 for the second.
  const TriggerCase cases[] = {{"Virtual USB3 Vision", "ZU324B0042", false, 0, 5},
                               {"Virtual GigE Vision", "ZLJ24D0007", true, 1, 9}};
  for (const TriggerCase &c : cases) {
    SCOPED_TRACE(c.pSerial);
    Camera cam;
    ASSERT_NO_FATAL_FAILURE(Open(c.pIface, c.pSerial, cam));
    // The trigger mode is set before the start; otherwise free-running frames would arrive and the
    // check for silence below would fail.
    ASSERT_EQ(Write32(cam.hPort, 0x30840, 1, c.bBigEndian), GC_ERR_SUCCESS);  // TriggerMode On
    ASSERT_EQ(Write32(cam.hPort, 0x308D8, 7, c.bBigEndian), GC_ERR_SUCCESS);  // TriggerSource Software
    ASSERT_EQ(m_lib.DSStartAcquisition(cam.hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(Next(cam, 300), nullptr);
    for (int i = 0; i < c.nTriggers; ++i) {
      ASSERT_EQ(Write32(cam.hPort, 0x30880, 1, c.bBigEndian), GC_ERR_SUCCESS);
      BUFFER_HANDLE hBuffer = Next(cam, 60000);
      ASSERT_NE(hBuffer, nullptr) << "trigger " << i;
      // IDs count delivered frames without gaps: the third trigger (i = 2) on the camera that
      // starts at 1 must give 3, even if frames of other modes were passed over.
      EXPECT_EQ(Info<uint64_t>(cam, hBuffer, BUFFER_INFO_FRAMEID), c.nFirstFrameID + i);
      ASSERT_EQ(m_lib.DSQueueBuffer(cam.hStream, hBuffer), GC_ERR_SUCCESS);
    }
    // No surplus frame may follow the last trigger.
    EXPECT_EQ(Next(cam, 300), nullptr);
    ASSERT_EQ(m_lib.DSStopAcquisition(cam.hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    Close(cam);
  }
}

// The grabber's software port trigger on link 0 reaches the stream of the
// camera attached there.
TEST_F(SampleStreams, FrameGrabberPortTriggerReachesTheAttachedCamera) {
  Camera cam;
  ASSERT_NO_FATAL_FAILURE(Open("ZTFG-CXP-FG24C0005", "ZCX24C0101", cam));
  // The trigger registers belong to the grabber, so the write goes to the interface handle and not
  // to the camera's port. The camera's own trigger registers stay untouched in this test.
  ASSERT_EQ(Write32(cam.hIface, 0x309E0, 0x50, true), GC_ERR_SUCCESS);  // PortTriggerSource[0] Software
  ASSERT_EQ(m_lib.DSStartAcquisition(cam.hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(Next(cam, 300), nullptr);
  for (int i = 0; i < 3; ++i) {
    Write32(cam.hIface, 0x30A40, 1, true);  // port command 0
    BUFFER_HANDLE hBuffer = Next(cam, 5000);
    ASSERT_NE(hBuffer, nullptr) << "trigger " << i;
    ASSERT_EQ(m_lib.DSQueueBuffer(cam.hStream, hBuffer), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(Next(cam, 300), nullptr);
  // Back to Off: the camera runs free again.
  ASSERT_EQ(Write32(cam.hIface, 0x309E0, 255, true), GC_ERR_SUCCESS);
  // The acquisition was not restarted, so this frame shows that the new source takes effect on a
  // running stream.
  EXPECT_NE(Next(cam, 5000), nullptr);
  ASSERT_EQ(m_lib.DSStopAcquisition(cam.hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  Close(cam);
}

// Without image folder for the format, a camera shows the test pattern.
TEST_F(SampleStreams, Mono10ShowsTheTestPattern) {
  Camera cam;
  // No buffers yet: the format change below alters the payload size, and buffers made for the old
  // size would not fit.
  ASSERT_NO_FATAL_FAILURE(Open("Virtual USB3 Vision", "ZU324B0042", cam, 0));
  ASSERT_EQ(Write32(cam.hPort, 0x30120, 0x01100003, false), GC_ERR_SUCCESS);  // PixelFormat Mono10
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  size_t nSize = sizeof(cam.nPayload);
  ASSERT_EQ(m_lib.DSGetInfo(cam.hStream, STREAM_INFO_PAYLOAD_SIZE, &iType, &cam.nPayload, &nSize), GC_ERR_SUCCESS);
  // Mono10 occupies two bytes per pixel, which makes 393216 bytes.
  ASSERT_EQ(cam.nPayload, 512u * 384u * 2u);
  BUFFER_HANDLE hBuffer = nullptr;
  // Eight bytes are far below the payload size, so the announcement must be refused. The handle
  // variable merely lends its address as memory.
  ASSERT_EQ(m_lib.DSAnnounceBuffer(cam.hStream, &hBuffer, 8, nullptr, &hBuffer), GC_ERR_BUFFER_TOO_SMALL);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(m_lib.DSAllocAndAnnounceBuffer(cam.hStream, cam.nPayload, nullptr, &hBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DSQueueBuffer(cam.hStream, hBuffer), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(m_lib.DSStartAcquisition(cam.hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  hBuffer = Next(cam, 10000);
  ASSERT_NE(hBuffer, nullptr);
  const std::vector<uint8_t> frame = Bytes(cam, hBuffer);
  ASSERT_EQ(frame.size(), cam.nPayload);
  // Pixels are little-endian, so the low byte comes first: FF 03 reads as 0x03FF, the largest
  // 10-bit value.
  EXPECT_EQ(frame[0], 0xFF);  // the first frame highlights the top band: 0x03FF
  EXPECT_EQ(frame[1], 0x03);
  // One row is 512 * 2 = 1024 bytes, so the offset 49152 is the low byte of the first pixel in row
  // 48, where the second band begins.
  EXPECT_EQ(frame[512 * 2 * 48], 0x7F);  // band 1: 0x037F
  ASSERT_EQ(m_lib.DSStopAcquisition(cam.hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Closing the device closes its stream too.
  EXPECT_EQ(m_lib.DevClose(cam.hDevice), GC_ERR_SUCCESS);
  // The old handle must be recognized as stale and answered with an error.
  EXPECT_EQ(m_lib.DSGetInfo(cam.hStream, STREAM_INFO_ID, &iType, nullptr, &nSize), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_lib.IFClose(cam.hIface), GC_ERR_SUCCESS);
}

// Software triggers keep arriving while the stream is closed and opened
// again: none reaches a stream that is gone.
TEST_F(SampleStreams, TriggersWhileTheStreamCloses) {
  Camera cam;
  ASSERT_NO_FATAL_FAILURE(Open("Virtual USB3 Vision", "ZU324B0042", cam, 2));
  ASSERT_EQ(Write32(cam.hPort, 0x30840, 1, false), GC_ERR_SUCCESS);
  std::atomic<bool> bDone{false};
  // The thread uses only the camera's port, which stays the same throughout. It must not use
  // cam.hStream, which the main thread replaces in every round.
  std::thread trigger([&] {
    while (!bDone.load()) {
      Write32(cam.hPort, 0x30880, 1, false);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(m_lib.DSStartAcquisition(cam.hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Closed without a stop before it, so the close has to end a running acquisition while trigger
    // writes come in.
    ASSERT_EQ(m_lib.DSClose(cam.hStream), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DevOpenDataStream(cam.hDevice, "Stream0", &cam.hStream), GC_ERR_SUCCESS);
    BUFFER_HANDLE hBuffer = nullptr;
    // Announced buffers went away with the old stream, so each new one needs its own before the
    // next start. The payload size is still valid because the format does not change.
    ASSERT_EQ(m_lib.DSAllocAndAnnounceBuffer(cam.hStream, cam.nPayload, nullptr, &hBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(m_lib.DSQueueBuffer(cam.hStream, hBuffer), GC_ERR_SUCCESS);
  }
  bDone.store(true);
  // Joined before Close, since the thread writes through the device's port.
  trigger.join();
  Close(cam);
}

// Closing the camera, or its interface, while its stream grabs and a waiter
// waits ends the stream with it.
TEST_F(SampleStreams, ClosingTheCameraWhileItsStreamGrabs) {
  for (bool bCloseInterface : {false, true}) {
    Camera cam;
    ASSERT_NO_FATAL_FAILURE(Open("Virtual USB3 Vision", "ZU324B0042", cam));
    ASSERT_EQ(Write32(cam.hPort, 0x30840, 1, false), GC_ERR_SUCCESS);  // waits for a trigger
    ASSERT_EQ(m_lib.DSStartAcquisition(cam.hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Nothing triggers the camera and the wait has no limit, so only the close below can end it.
    // If it did not, the join would hang.
    std::thread waiter([&] { EXPECT_EQ(Next(cam, GENTL_INFINITE), nullptr); });
    // Gives the waiter time to be inside the wait when the close comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One round closes the device and then the interface, the other the interface alone, which
    // must take device and stream with it. Close(cam) would not do here, because it expects the
    // stream handle to be still valid.
    if (bCloseInterface) {
      EXPECT_EQ(m_lib.IFClose(cam.hIface), GC_ERR_SUCCESS);
    } else {
      EXPECT_EQ(m_lib.DevClose(cam.hDevice), GC_ERR_SUCCESS);
      EXPECT_EQ(m_lib.IFClose(cam.hIface), GC_ERR_SUCCESS);
    }
    waiter.join();
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    size_t nSize = 0;
    EXPECT_EQ(m_lib.DSGetInfo(cam.hStream, STREAM_INFO_ID, &iType, nullptr, &nSize), GC_ERR_INVALID_HANDLE);
  }
}

}  // namespace
