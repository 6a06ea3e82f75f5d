// Acquisition over a camera that answers from tables: start and stop codes,
// frame IDs, triggers and bursts, frame-grabber trigger indexes, the frame
// rate rules, and stop and close that never wait out a frame period.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <future>

#include "OneCpu.h"
#include "StreamTestKit.h"

using namespace zt_stream_test;

namespace {

using Clock = std::chrono::steady_clock;

class Acquisition : public ::testing::Test {
 protected:
  Acquisition() { m_camera.SetImage(32, 16, kMono8); }
  ~Acquisition() override {
    m_camera.m_gate.Release();
    m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
  }

  int Start() { return m_stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE); }
  // Hands a delivered buffer back.
  void Requeue(uint64_t nHandle) { ASSERT_EQ(m_stream.QueueBuffer(H(nHandle)), GC_ERR_SUCCESS); }
  // Frames delivered within the time, each handed back at once.
  int FramesWithin(int nMilliseconds) {
    int nFrames = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (Clock::now() < deadline) {
      EVENT_NEW_BUFFER_DATA stData;
      size_t nSize = sizeof(stData);
      if (m_stream.GetEventData(&stData, &nSize, 10) != GC_ERR_SUCCESS) continue;
      ++nFrames;
      Requeue(HandleValue(stData.BufferHandle));
    }
    return nFrames;
  }
  // Waits until the receive thread holds a buffer for filling.
  bool AwaitAcquiring(uint64_t nHandle) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      if (BufferInfo<bool8_t>(m_stream, nHandle, BUFFER_INFO_IS_ACQUIRING)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  CFakeCamera m_camera;
  StreamFixture m_fixture{m_camera};
  CDataStreamLayer &m_stream = m_fixture.stream;
};

TEST_F(Acquisition, StartAndStopCodes) {
  m_camera.SetEnum("TriggerMode", 1);  // no frames take the buffers away
  EXPECT_EQ(m_stream.StartAcquisition(1, 1), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Start(), GC_ERR_INVALID_BUFFER);
  m_fixture.AddBuffers(2, 32 * 16);
  EXPECT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_IS_GRABBING) & 0xFF, 1u);
  EXPECT_EQ(Start(), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(m_stream.StopAcquisition(2), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_NOT_INITIALIZED);
  // A stop leaves the buffers where they are.
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_ANNOUNCED), 2u);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_QUEUED) + StreamCount(m_stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);

  // A format the stream cannot make leaves it stopped.
  m_camera.SetEnum("PixelFormat", 0x0110000C);
  EXPECT_EQ(Start(), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_IS_GRABBING) & 0xFF, 0u);
  EXPECT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_NOT_INITIALIZED);
}

// A consumer that announces its buffers, starts, and queues them from its
// own stream thread afterwards gets its frames, the first in the first
// buffer it queued. On one CPU the start returns before the other thread
// queues anything.
TEST_F(Acquisition, BuffersQueuedAfterTheStart) {
  COneCpu oneCpu;
  ASSERT_TRUE(oneCpu.Pinned());
  const std::vector<uint64_t> vecHandles = m_fixture.AddBuffers(3, 32 * 16, false);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_IS_GRABBING) & 0xFF, 1u);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_QUEUED), 0u);
  std::thread consumer([&] {
    for (auto it = vecHandles.rbegin(); it != vecHandles.rend(); ++it) Requeue(*it);
  });
  consumer.join();
  for (uint64_t i = 0; i < 6; ++i) {
    const uint64_t nHandle = NextFrame(m_stream, 60000);
    ASSERT_NE(nHandle, 0u) << "frame " << i;
    if (i == 0) {
      EXPECT_EQ(nHandle, vecHandles.back());
    }
    EXPECT_EQ(BufferInfo<uint64_t>(m_stream, nHandle, BUFFER_INFO_FRAMEID), i);
    Requeue(nHandle);
  }
  ASSERT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Announced and revoked again: nothing to fill.
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  for (uint64_t nHandle : vecHandles) ASSERT_EQ(m_stream.RevokeBuffer(H(nHandle), nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(Start(), GC_ERR_INVALID_BUFFER);
}

TEST_F(Acquisition, FrameIdsCountFromTheCameraTypesFirstId) {
  for (uint32_t nType : {ZT_DEV_TLTYPE_VIR_GEV, ZT_DEV_TLTYPE_VIR_U3V}) {
    CFakeCamera camera(nType);
    camera.SetImage(16, 8, kMono8);
    StreamFixture fixture(camera);
    fixture.AddBuffers(3, 16 * 8);
    ASSERT_EQ(fixture.stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, 10), GC_ERR_SUCCESS);
    const uint64_t nFirstID = nType == ZT_DEV_TLTYPE_VIR_GEV ? 1 : 0;
    for (uint64_t i = 0; i < 5; ++i) {
      const uint64_t nHandle = NextFrame(fixture.stream);
      ASSERT_NE(nHandle, 0u);
      EXPECT_EQ(BufferInfo<uint64_t>(fixture.stream, nHandle, BUFFER_INFO_FRAMEID), nFirstID + i) << nType;
      EXPECT_TRUE(BufferInfo<bool8_t>(fixture.stream, nHandle, BUFFER_INFO_NEW_DATA));
      EXPECT_FALSE(BufferInfo<bool8_t>(fixture.stream, nHandle, BUFFER_INFO_IS_QUEUED));
      ASSERT_EQ(fixture.stream.QueueBuffer(H(nHandle)), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(fixture.stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_GE(StreamCount(fixture.stream, STREAM_INFO_NUM_DELIVERED), 5u);
  }
}

TEST_F(Acquisition, PatternFramesCarryTheirGeometry) {
  m_fixture.AddBuffers(2, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  const uint64_t nHandle = NextFrame(m_stream);
  ASSERT_NE(nHandle, 0u);
  EXPECT_EQ(BufferInfo<size_t>(m_stream, nHandle, BUFFER_INFO_WIDTH), 32u);
  EXPECT_EQ(BufferInfo<size_t>(m_stream, nHandle, BUFFER_INFO_HEIGHT), 16u);
  EXPECT_EQ(BufferInfo<uint64_t>(m_stream, nHandle, BUFFER_INFO_PIXELFORMAT), kMono8);
  EXPECT_EQ(BufferInfo<size_t>(m_stream, nHandle, BUFFER_INFO_SIZE_FILLED), 32u * 16u);
  // The first frame highlights the top band.
  EXPECT_EQ(m_fixture.Data(nHandle)[0], 255);
  EXPECT_EQ(m_fixture.Data(nHandle)[32 * 2], 223);
}

// One software trigger, one frame; also when the next trigger follows the
// frame at once.
TEST_F(Acquisition, OneFramePerSoftwareTrigger) {
  m_camera.SetEnum("TriggerMode", 1);
  m_camera.SetEnum("TriggerSource", 7);
  m_fixture.AddBuffers(4, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  EXPECT_EQ(FramesWithin(100), 0);
  const uint32_t nSoftware = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    const uint64_t nHandle = NextFrame(m_stream, 2000);
    ASSERT_NE(nHandle, 0u) << "trigger " << i;
    Requeue(nHandle);
  }
  EXPECT_EQ(FramesWithin(100), 0);
  EXPECT_EQ(m_camera.GetTriggerMode(), 1);
  EXPECT_EQ(m_camera.GetTriggerSource(), 7u);
}

// Triggers sent while a frame or a burst is being made, from taking the
// buffer to the end of the frame period, are dropped when it ends: the
// receive thread is held inside a frame (reading the frame rate after it took
// the buffer) while they are sent. More buffers are queued than a burst
// takes, so a trigger that survived would give a frame.
TEST_F(Acquisition, TriggersDuringOneFillGiveOneFrame) {
  struct Case {
    int64_t nBurst;
    int nHeldFrame;  // the frame of the burst, from 0, held while triggers come
  };
  const Case cases[] = {{1, 0}, {3, 0}, {3, 1}, {3, 2}};
  m_camera.SetEnum("TriggerMode", 1);
  m_camera.SetEnum("TriggerSource", 7);
  m_fixture.AddBuffers(4, 32 * 16);
  const uint32_t nSoftware = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "burst " << c.nBurst << ", frame " << c.nHeldFrame);
    m_camera.SetInt("AcquisitionBurstFrameCount", c.nBurst);
    ASSERT_EQ(Start(), GC_ERR_SUCCESS);
    m_camera.m_gate.Hold("ResultingFrameRate", c.nHeldFrame);
    ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    ASSERT_TRUE(m_camera.m_gate.AwaitHeld());
    EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_DELIVERED), static_cast<uint64_t>(c.nHeldFrame));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    m_camera.m_gate.Release();
    for (int64_t i = 0; i < c.nBurst; ++i) {
      const uint64_t nHandle = NextFrame(m_stream, 60000);
      ASSERT_NE(nHandle, 0u) << "frame " << i;
      Requeue(nHandle);
    }
    EXPECT_EQ(FramesWithin(300), 0);
    ASSERT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

// Triggers sent while the receive thread is between two trigger waits (held
// in its trigger-feature reads) are not lost: they start the next frame, all
// of them one frame.
TEST_F(Acquisition, TriggersBetweenTwoWaitsStartOneFrame) {
  m_camera.SetEnum("TriggerMode", 1);
  m_camera.SetEnum("TriggerSource", 7);
  m_fixture.AddBuffers(2, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  const uint32_t nSoftware = 0;
  for (int nTriggers : {1, 3}) {
    SCOPED_TRACE(testing::Message() << nTriggers << " triggers");
    m_camera.m_gate.Hold("TriggerSource");
    ASSERT_TRUE(m_camera.m_gate.AwaitHeld());
    for (int i = 0; i < nTriggers; ++i) ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    m_camera.m_gate.Release();
    const uint64_t nHandle = NextFrame(m_stream, 60000);
    ASSERT_NE(nHandle, 0u);
    Requeue(nHandle);
    EXPECT_EQ(FramesWithin(300), 0);
  }
}

// A trigger taken while no buffer is queued is spent, and says so: the frame
// is dropped, as by a camera with no buffer ready. The buffer queued
// afterwards waits for the next trigger.
TEST_F(Acquisition, ATriggerWithNoBufferQueuedIsSpent) {
  CTraceRecorder trace;
  m_camera.SetEnum("TriggerMode", 1);
  m_camera.SetEnum("TriggerSource", 7);
  const uint64_t nBuffer = m_fixture.AddBuffers(1, 32 * 16, false).front();
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  const uint32_t nSoftware = 0;
  ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
  ASSERT_TRUE(trace.AwaitCount("no buffer queued: the triggered frame is dropped", 1));
  Requeue(nBuffer);
  EXPECT_EQ(FramesWithin(300), 0);
  ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(NextFrame(m_stream, 60000), nBuffer);
  EXPECT_EQ(trace.Count("no buffer queued"), 1u);
  // The consumer sees the lost frame as an underrun.
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  uint64_t nUnderrun = 0;
  size_t nSize = sizeof(nUnderrun);
  ASSERT_EQ(m_stream.GetInfo(STREAM_INFO_NUM_UNDERRUN, &iType, &nUnderrun, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nUnderrun, 1u);
}

TEST_F(Acquisition, BurstsOfTheBurstFrameCount) {
  m_camera.SetEnum("TriggerMode", 1);
  m_camera.SetEnum("TriggerSource", 0);
  m_fixture.AddBuffers(6, 32 * 16);
  const uint32_t nSoftware = 0;
  for (int64_t nCount : {3, 0, 1}) {
    m_camera.SetInt("AcquisitionBurstFrameCount", nCount);
    ASSERT_EQ(Start(), GC_ERR_SUCCESS);
    EXPECT_EQ(FramesWithin(60), 0);
    ASSERT_EQ(m_stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    for (int64_t i = 0; i < std::max<int64_t>(nCount, 1); ++i) {
      const uint64_t nHandle = NextFrame(m_stream, 2000);
      ASSERT_NE(nHandle, 0u) << "burst " << nCount << ", frame " << i;
      Requeue(nHandle);
    }
    EXPECT_EQ(FramesWithin(100), 0) << "burst " << nCount;
    ASSERT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

struct TriggerCase {
  uint32_t nMode;
  uint32_t nSource;
  bool bGrabberFlag;
  uint32_t nIndex;  // 99: runs free
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const TriggerCase &c, std::ostream *pOut) {
  *pOut << "mode" << c.nMode << "_source" << c.nSource << (c.bGrabberFlag ? "_grabber" : "") << "_index" << c.nIndex;
}

class TriggerIndexes : public Acquisition, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerIndexes, TheSelectedEventReleasesFrames) {
  const TriggerCase &c = GetParam();
  m_camera.SetEnum("TriggerMode", c.nMode);
  m_camera.SetEnum("TriggerSource", c.nSource);
  m_camera.m_bFrameGrabberTrigger.store(c.bGrabberFlag);
  uint32_t nIndex = 99;
  ASSERT_EQ(m_stream.WaitTrigger(&nIndex), GC_ERR_SUCCESS);
  EXPECT_EQ(nIndex, c.nIndex);

  m_fixture.AddBuffers(3, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  if (c.nIndex == 99) {
    EXPECT_GT(FramesWithin(100), 1);
    return;
  }
  EXPECT_EQ(FramesWithin(60), 0);
  const uint32_t nOther = (c.nIndex + 1) % CDataStreamLayer::TRIGGER_EVENT_COUNT;
  const uint32_t nOutside[] = {nOther, 6, 1000};
  ASSERT_EQ(m_stream.SignalTriggerEvents(nOutside, 3), GC_ERR_SUCCESS);
  EXPECT_EQ(FramesWithin(60), 0);
  ASSERT_EQ(m_stream.SignalTriggerEvents(&c.nIndex, 1), GC_ERR_SUCCESS);
  EXPECT_NE(NextFrame(m_stream, 2000), 0u);
  EXPECT_EQ(FramesWithin(60), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, TriggerIndexes,
                         ::testing::Values(TriggerCase{1, 7, false, 0}, TriggerCase{1, 3, false, 0},
                                           TriggerCase{0, 0, true, 1}, TriggerCase{1, 0x15, false, 2},
                                           TriggerCase{1, 0x1A, false, 3}, TriggerCase{1, 0x1B, false, 4},
                                           TriggerCase{1, 0x1C, true, 5}, TriggerCase{1, 5, false, 99},
                                           TriggerCase{0, 7, false, 99}));

TEST_F(Acquisition, FrameRateRules) {
  struct RateCase {
    const char *pName;
    float fResulting;  // < 0: no such feature
    int nEnable;       // -1: no such feature
    float fAcquisition;
    int64_t nLineRate;  // < 0: no INI key
    uint32_t nHeight;
    float fExpected;
  };
  const RateCase cases[] = {
      {"defaults", -1, -1, 0, -1, 16, 2.0f},
      {"resulting", 10, -1, 0, -1, 16, 10.0f},
      {"enable off", 10, 0, 25, -1, 16, 10.0f},
      {"enable on", 10, 1, 25, -1, 16, 25.0f},
      {"line rate", 10, 1, 25, 10000, 100, 100.0f},
      {"line rate, odd height", 10, -1, 0, 1000, 3, 1000.0f / 3.0f},
      {"line rate without height", 10, -1, 0, 10000, 0, 10.0f},
  };
  for (const RateCase &c : cases) {
    CFakeCamera camera;
    camera.SetInt("Height", c.nHeight);
    if (c.fResulting >= 0) camera.SetFloat("ResultingFrameRate", c.fResulting);
    if (c.nEnable >= 0) camera.SetBool("AcquisitionFrameRateEnable", c.nEnable == 1);
    camera.SetFloat("AcquisitionFrameRate", c.fAcquisition);
    if (c.nLineRate >= 0) camera.SetIni("AcquisitionLineRate", c.nLineRate);
    CDataStreamLayer stream;
    ASSERT_EQ(stream.Init(&camera, nullptr), GC_ERR_SUCCESS);
    ASSERT_EQ(stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
    float fRate = -1;
    ASSERT_EQ(stream.ControlFrameRate(&fRate), GC_ERR_SUCCESS);
    EXPECT_FLOAT_EQ(fRate, c.fExpected) << c.pName;
    EXPECT_FLOAT_EQ(stream.GetKeyInfo().fFrameRate, c.fExpected) << c.pName;
  }
}

TEST_F(Acquisition, KeyInformationAndItsFallbacks) {
  CFakeGrabber grabber;
  grabber.m_nHeight = 77;
  CFakeCamera camera(ZT_DEV_TLTYPE_CXP);
  camera.m_pParent = &grabber;
  camera.SetInt("Width", 0x100000040);  // the low 32 bits count
  camera.SetString("DeviceModelName", "ZT-LJ320");
  CDataStreamLayer stream;
  ASSERT_EQ(stream.GetDeviceKeyInfo(), GC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(stream.Init(&camera, nullptr), GC_ERR_SUCCESS);
  ASSERT_EQ(stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  const DeviceKeyInfo stKey = stream.GetKeyInfo();
  EXPECT_EQ(stKey.nWidth, 0x40u);
  EXPECT_EQ(stKey.nHeight, 77u);
  EXPECT_EQ(stKey.nWidthMax, 0x40u);
  EXPECT_EQ(stKey.nHeightMax, 77u);
  EXPECT_EQ(stKey.nPixelFormat, kMono8);
  EXPECT_EQ(stKey.nBurstFrameCount, 1u);
  EXPECT_FLOAT_EQ(stKey.fFrameRate, 2.0f);
  EXPECT_STREQ(stKey.chDeviceModelName, "ZT-LJ320");
  // A 3D model name counts only in chunk mode.
  EXPECT_FALSE(stream.Is3DCamera());
  camera.SetBool("ChunkModeActive", true);
  ASSERT_EQ(stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  EXPECT_TRUE(stream.Is3DCamera());
  camera.SetString("DeviceModelName", "ZT-GE640C");
  ASSERT_EQ(stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  EXPECT_FALSE(stream.Is3DCamera());
}

// Stop and close end a long frame period at once, a buffer being filled
// can be neither revoked nor lost, and a stop delivers the filled frame.
TEST_F(Acquisition, StopAndCloseDoNotWaitOutTheFramePeriod) {
  m_camera.SetFloat("ResultingFrameRate", 0.05f);  // 20 s per frame
  m_fixture.AddBuffers(1, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  ASSERT_TRUE(AwaitAcquiring(6));

  // Taken out of the input queue while it is being filled: not revocable.
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.RevokeBuffer(H(6), nullptr, nullptr), GC_ERR_BUSY);
  Requeue(6);

  auto start = Clock::now();
  ASSERT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(BufferInfo<bool8_t>(m_stream, 6, BUFFER_INFO_IS_ACQUIRING));
  // The frame of the flushed buffer is dropped; queued again, it stays queued.
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_QUEUED), 1u);

  // A stop loses no filled frame: the frame waiting out its period is
  // delivered at once.
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  ASSERT_TRUE(AwaitAcquiring(6));
  start = Clock::now();
  ASSERT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_QUEUED), 0u);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
  ASSERT_EQ(NextFrame(m_stream), 6u);
  EXPECT_TRUE(BufferInfo<bool8_t>(m_stream, 6, BUFFER_INFO_NEW_DATA));
  EXPECT_EQ(BufferInfo<size_t>(m_stream, 6, BUFFER_INFO_SIZE_FILLED), 32u * 16u);
  EXPECT_EQ(m_fixture.Data(6)[0], 255);  // the first pattern frame
  Requeue(6);

  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  ASSERT_TRUE(AwaitAcquiring(6));
  start = Clock::now();
  ASSERT_EQ(m_stream.Close(), GC_ERR_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A frame filled while a flush took its buffer away is dropped, and the
// buffer queued again gets the next frame whole.
TEST_F(Acquisition, AFlushDuringTheFillDropsTheFrame) {
  m_camera.SetFloat("ResultingFrameRate", 4.0f);
  m_fixture.AddBuffers(1, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  ASSERT_TRUE(AwaitAcquiring(6));
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  Requeue(6);
  const uint64_t nHandle = NextFrame(m_stream);
  ASSERT_EQ(nHandle, 6u);
  EXPECT_EQ(BufferInfo<size_t>(m_stream, 6, BUFFER_INFO_SIZE_FILLED), 32u * 16u);
  EXPECT_FALSE(BufferInfo<bool8_t>(m_stream, 6, BUFFER_INFO_IS_INCOMPLETE));
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_QUEUED), 0u);
}

// The buffer flushed away while its frame was filling and queued again gets
// a frame begun after the queueing: the next frame ID, not the one that was
// being filled (frame IDs count from 0 on this camera type).
TEST_F(Acquisition, ABufferQueuedAgainAfterAFlushGetsALaterFrame) {
  m_camera.SetFloat("ResultingFrameRate", 0.5f);  // 2 s per frame: the flush lands in the fill
  m_fixture.AddBuffers(1, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  ASSERT_TRUE(AwaitAcquiring(6));
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  ASSERT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_DELIVERED), 0u) << "the first frame ended before the flush";
  Requeue(6);
  const uint64_t nHandle = NextFrame(m_stream, 20000);
  ASSERT_EQ(nHandle, 6u);
  EXPECT_EQ(BufferInfo<uint64_t>(m_stream, 6, BUFFER_INFO_FRAMEID), 1u);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_DELIVERED), 1u);
}

// After a stall of many frame periods the frames resume at the frame rate,
// without a burst that catches up on the missed periods: a stall with no
// buffer queued, and a long wait for the trigger of a burst. The first frame
// after the stall may go out at once; the later ones come at least one period
// apart, so a window of four periods holds at most five of them.
TEST_F(Acquisition, NoCatchUpBurstAfterAStall) {
  const float fRate = 4.0f;
  const int nWindowMs = 1000;
  const int nAllowed = 5;
  for (bool bTriggered : {false, true}) {
    SCOPED_TRACE(bTriggered ? "long wait for a trigger" : "no buffer queued");
    CFakeCamera camera;
    camera.SetImage(32, 16, kMono8);
    camera.SetFloat("ResultingFrameRate", fRate);
    if (bTriggered) {
      camera.SetEnum("TriggerMode", 1);
      camera.SetEnum("TriggerSource", 0);
      camera.SetInt("AcquisitionBurstFrameCount", 40);
    }
    StreamFixture fixture(camera);
    CDataStreamLayer &stream = fixture.stream;
    const uint64_t nBuffer = fixture.AddBuffers(1, 32 * 16).front();
    ASSERT_EQ(stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    uint64_t nHandle = 0;
    if (!bTriggered) {
      nHandle = NextFrame(stream, 20000);
      ASSERT_EQ(nHandle, nBuffer);
    }
    // Three seconds, twelve periods, without a frame: no buffer is queued, or
    // no trigger comes.
    EVENT_NEW_BUFFER_DATA stData;
    size_t nSize = sizeof(stData);
    EXPECT_EQ(stream.GetEventData(&stData, &nSize, 3000), GC_ERR_TIMEOUT);
    if (bTriggered) {
      const uint32_t nSoftware = 0;
      ASSERT_EQ(stream.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    } else {
      ASSERT_EQ(stream.QueueBuffer(H(nHandle)), GC_ERR_SUCCESS);
    }
    nHandle = NextFrame(stream, 20000);
    ASSERT_EQ(nHandle, nBuffer);
    ASSERT_EQ(stream.QueueBuffer(H(nHandle)), GC_ERR_SUCCESS);
    int nFrames = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nWindowMs);
    while (Clock::now() < deadline) {
      nSize = sizeof(stData);
      if (stream.GetEventData(&stData, &nSize, 50) != GC_ERR_SUCCESS) continue;
      ++nFrames;
      ASSERT_EQ(stream.QueueBuffer(stData.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_LE(nFrames, nAllowed);
    ASSERT_EQ(stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

// A delivered buffer has left the input queue: queuing the unqueued
// buffers does not put it in a second queue.
TEST_F(Acquisition, DeliveredBuffersStayInOneQueue) {
  m_fixture.AddBuffers(3, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (StreamCount(m_stream, STREAM_INFO_NUM_AWAIT_DELIVERY) < 3 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 3u);
  EXPECT_FALSE(BufferInfo<bool8_t>(m_stream, 6, BUFFER_INFO_IS_QUEUED));
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_NUM_QUEUED), 0u);
  EXPECT_EQ(m_stream.QueueBuffer(H(22)), GC_ERR_RESOURCE_IN_USE);
  // Handed out, it is the consumer's to queue again.
  EXPECT_EQ(NextFrame(m_stream), 6u);
  EXPECT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(Acquisition, WaitersWakeForEachFrame) {
  m_fixture.AddBuffers(3, 32 * 16);
  ASSERT_EQ(Start(), GC_ERR_SUCCESS);
  for (int i = 0; i < 50; ++i) {
    EVENT_NEW_BUFFER_DATA stData;
    size_t nSize = sizeof(stData);
    ASSERT_EQ(m_stream.GetEventData(&stData, &nSize, GENTL_INFINITE), GC_ERR_SUCCESS);
    Requeue(HandleValue(stData.BufferHandle));
  }
}

}  // namespace
