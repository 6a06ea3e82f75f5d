// EventGetData on a real stream: its answers, waits that stop, close and
// unregister end from another thread, long and endless time-outs, and no
// wake-up left over after a flush empties the output queue.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "GenTLImp/ModuleRegistries.h"
#include "StreamTestKit.h"
#include "GenTLImp/ZtGenTLImp.h"

using namespace zt_stream_test;

namespace {

// Checks how waiting for a new-buffer event ends: with a buffer, with a time-out, or with an
// abort. The first tests call the stream directly and use flushes to fill or empty its output
// queue. The later ones go through the exported library functions, with a second thread blocked in
// the wait while the test thread stops, closes or unregisters. For those the library must be
// initialised and the stream created in the registry before its handle works.
TEST(EventData, Answers) {
  CFakeCamera camera;
  StreamFixture fixture(camera);
  CDataStreamLayer &stream = fixture.stream;
  // The fixture delivers the stream with the event already registered, so it is removed first to
  // see the answers without one.
  ASSERT_EQ(stream.UnregisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  uint8_t chData[16];
  size_t nSize = 15;
  EXPECT_EQ(stream.GetEventData(chData, &nSize, 0), GC_ERR_BUFFER_TOO_SMALL);
  // The refused call writes back the size it needs, 16, which the calls below then use.
  EXPECT_EQ(nSize, 16u);
  EXPECT_EQ(stream.GetEventData(nullptr, &nSize, 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream.GetEventData(chData, nullptr, 0), GC_ERR_INVALID_PARAMETER);
  // Without a registered event there is nothing to wait on, even for ever.
  EXPECT_EQ(stream.GetEventData(chData, &nSize, GENTL_INFINITE), GC_ERR_TIMEOUT);

  EXPECT_EQ(stream.RegisterEvent(2), GC_ERR_NOT_IMPLEMENTED);
  ASSERT_EQ(stream.RegisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.RegisterEvent(EVENT_NEW_BUFFER), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(stream.GetEventData(chData, &nSize, 0), GC_ERR_TIMEOUT);

  fixture.AddBuffers(1, 64);
  ASSERT_EQ(stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  EVENT_NEW_BUFFER_DATA stData = {};
  // A size above 16 is accepted and comes back unchanged, unlike the one that was too small.
  nSize = 32;
  ASSERT_EQ(stream.GetEventData(&stData, &nSize, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(HandleValue(stData.BufferHandle), 6u);
  EXPECT_EQ(stData.pUserPointer, reinterpret_cast<void *>(0x1000));
  EXPECT_EQ(nSize, 32u);
  // A delivered buffer is in neither queue and belongs to the consumer until it is queued again.
  EXPECT_FALSE(BufferInfo<bool8_t>(stream, 6, BUFFER_INFO_IS_QUEUED));
  EXPECT_EQ(StreamCount(stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);

  EXPECT_EQ(stream.UnregisterEvent(2), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.UnregisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  // Unregistering twice succeeds, whereas registering twice is refused.
  EXPECT_EQ(stream.UnregisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
}

// A flush that leaves nothing to hand out also takes back the wake-up that
// the earlier flush gave: the wait times out instead of answering abort.
TEST(EventData, NoWakeUpLeftAfterAFlushEmptiesTheOutput) {
  const ACQ_QUEUE_TYPE iOperations[] = {ACQ_QUEUE_OUTPUT_DISCARD, ACQ_QUEUE_ALL_TO_INPUT, ACQ_QUEUE_ALL_DISCARD,
                                        CDataStreamLayer::FLUSH_OUTPUT_TO_INPUT};
  for (ACQ_QUEUE_TYPE iOperation : iOperations) {
    CFakeCamera camera;
    StreamFixture fixture(camera);
    fixture.AddBuffers(2, 64);
    ASSERT_EQ(fixture.stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(fixture.stream.FlushQueue(iOperation), GC_ERR_SUCCESS);
    // A short real wait is used because a leftover signal would end it at once with another answer
    // than the time-out.
    uint8_t chData[16];
    size_t nSize = sizeof(chData);
    EXPECT_EQ(fixture.stream.GetEventData(chData, &nSize, 30), GC_ERR_TIMEOUT) << "operation " << iOperation;
  }
}

// A flush that moves buffers to the output queue wakes a waiter.
TEST(EventData, InputToOutputWakesAWaiter) {
  CFakeCamera camera;
  StreamFixture fixture(camera);
  fixture.AddBuffers(1, 64);
  std::future<int> waiter = std::async(std::launch::async, [&] {
    uint8_t chData[16];
    size_t nSize = sizeof(chData);
    return fixture.stream.GetEventData(chData, &nSize, GENTL_INFINITE);
  });
  // Gives the waiter time to block, so that the flush has someone to wake. If the thread is late,
  // it finds the buffer already in the output queue and the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(fixture.stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  // Readiness is checked with a limit before get(), which would otherwise block for as long as the
  // waiter does.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), GC_ERR_SUCCESS);
}

// The three calls that have to end a wait from another thread.
enum class Waker { kStop, kClose, kUnregister };

struct WakeCase {
  Waker waker;
  uint64_t nTimeout;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const WakeCase &c, std::ostream *pOut) {
  static const char *const kNames[] = {"stop", "close", "unregister"};
  *pOut << kNames[static_cast<int>(c.waker)] << "_timeout" << c.nTimeout;
}

// Creates the stream through the registry and not on the stack, because the exported functions
// look up the handle they are given.
class EventWake : public ::testing::TestWithParam<WakeCase> {
 protected:
  void SetUp() override {
    // Closes whatever an earlier test may have left open, so that the initialisation after it
    // succeeds. Its result is ignored, as the library may not be open.
    ZT_GenTL_GCCloseLib();
    ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
    m_camera.SetImage(16, 16, kMono8);
    m_pStream = DataStreamRegistry::Instance()->CreateObject();
    ASSERT_NE(m_pStream, nullptr);
    ASSERT_EQ(m_pStream->Init(&m_camera, nullptr), GC_ERR_SUCCESS);
    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(ZT_GenTL_GCRegisterEvent(m_pStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
    // The event handle is the stream's own pointer, which is why the tests pass m_pStream to the
    // wait as well.
    ASSERT_EQ(hEvent, m_pStream);
  }
  void TearDown() override {
    // The close case has already removed the stream, so it is closed here just when the registry
    // still knows it. This has to happen before the library itself is closed.
    if (DataStreamRegistry::Instance()->FindLock(m_pStream) != nullptr) ZT_GenTL_DSClose(m_pStream);
    ZT_GenTL_GCCloseLib();
  }
  CFakeCamera m_camera;
  CDataStreamLayer *m_pStream = nullptr;
};

TEST_P(EventWake, TheWaiterReturnsAndTheCallCompletes) {
  const WakeCase &c = GetParam();
  std::atomic<bool> bReturned{false};
  std::future<int> waiter = std::async(std::launch::async, [&] {
    uint8_t chData[16];
    size_t nSize = sizeof(chData);
    const int nRet = ZT_GenTL_EventGetData(m_pStream, chData, &nSize, c.nTimeout);
    bReturned.store(true);
    return nRet;
  });
  // Time-outs beyond 32 bits wait as long as they say: the waiter is still
  // there long after their low half would have run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // For a time-out of 2^32 + 50 the low 32 bits are 50, and for 2^40 + 1 they are 1. Both would
  // have run out within the 200 ms slept.
  EXPECT_FALSE(bReturned.load());

  int nRet = GC_ERR_ERROR;
  switch (c.waker) {
    case Waker::kStop:
      // Stopping reports an error because acquisition was never started, yet it must still wake
      // the waiter.
      nRet = ZT_GenTL_DSStopAcquisition(m_pStream, ACQ_STOP_FLAGS_DEFAULT);
      EXPECT_EQ(nRet, GC_ERR_NOT_INITIALIZED);  // never started
      break;
    case Waker::kClose:
      EXPECT_EQ(ZT_GenTL_DSClose(m_pStream), GC_ERR_SUCCESS);
      break;
    case Waker::kUnregister:
      EXPECT_EQ(ZT_GenTL_GCUnregisterEvent(m_pStream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
      break;
  }
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The wait ends as aborted, so the caller can tell it from a time-out and from a delivered
  // buffer.
  EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
  if (c.waker == Waker::kClose) {
    uint8_t chData[16];
    size_t nSize = sizeof(chData);
    // After closing, the handle is no longer known, which is a different answer from the abort
    // given to the wait that was in progress.
    EXPECT_EQ(ZT_GenTL_EventGetData(m_pStream, chData, &nSize, 0), GC_ERR_INVALID_HANDLE);
  }
}

// Each way of waking is paired with an endless wait and with a long finite one: two beyond 32 bits
// and the largest signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    WakersAndTimeouts, EventWake,
    ::testing::Values(WakeCase{Waker::kStop, GENTL_INFINITE}, WakeCase{Waker::kClose, GENTL_INFINITE},
                      WakeCase{Waker::kUnregister, GENTL_INFINITE}, WakeCase{Waker::kStop, (1ULL << 32) + 50},
                      WakeCase{Waker::kClose, INT32_MAX}, WakeCase{Waker::kUnregister, (1ULL << 40) + 1}));

}  // namespace
