// The new-buffer event through the event exports over a test stream: the
// registration rules, the argument and time-out answers, the grab strategies,
// Kill, and teardown with waiting threads (zero, one, two; unregistration and
// stream destruction), and the upcoming strategy racing the event's
// destruction. Each threaded case runs under a watchdog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DataStreamLayer/NewBufferEvent.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

namespace {

class CEventStream : public CDataStreamLayer {
 public:
  // Puts the stream straight into the state that registration and queueing expect, without a
  // device. The payload size is what the event later reports as its largest size.
  CEventStream() {
    m_bInit = 1;
    m_iPayloadSize = 4096;
    m_pInputAvailable = VUR_CreateEvent(0, 0);
  }
  // Whether the input-available event was set since the last look.
  bool TakeInputAvailable() { return VUR_WaitEvent(m_pInputAvailable, 0) == 0; }
  // The handle is the record pointer itself, which is why a test can cast it back to look at the
  // flags. It is written only on success.
  int AnnounceBuffer(void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) override {
    BufferRecord *pRecord = nullptr;
    const int nRet = AnnounceRecord(pBuffer, iSize, pPrivate, &pRecord);
    if (nRet == GC_ERR_SUCCESS) *phBuffer = pRecord;
    return nRet;
  }
  // The receive procedure's step: fill the oldest input buffer and tell the event.
  void Fill() {
    // The buffer is completed before the event is told, so a woken getter finds it. If the
    // assertion fails it returns from here, and nothing is signalled.
    ASSERT_EQ(CompleteOldestInput(), GC_ERR_SUCCESS);
    std::lock_guard<std::recursive_mutex> event(m_mtxEvent);
    SignalNewBufferEvent();
  }
  // Returns a copy made under the input lock, so the caller can look at it without holding the
  // lock.
  std::vector<BUFFER_HANDLE> Input() {
    std::lock_guard<std::recursive_mutex> guard(m_mtxInput);
    return {m_lstInput.begin(), m_lstInput.end()};
  }
};

// Runs the body on a thread and fails (ending the program) when it hangs.
template <class F>
void WithWatchdog(F fnBody) {
  auto done = std::async(std::launch::async, fnBody);
  // The program has to be ended here: the destructor of a future from std::async waits for its
  // thread, so merely returning after the failure would hang as well. _Exit skips destructors for
  // the same reason.
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "hang";
    std::_Exit(3);
  }
  // Passes on an exception thrown by the body.
  done.get();
}

class CNewBufferEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger writes beside the working folder: a temporary one.
    char chTemplate[] = "/tmp/lc_devstream_XXXXXX";
    const char *pDir = mkdtemp(chTemplate);
    ASSERT_NE(pDir, nullptr);
    m_strDir = pDir;
    // The folder has to be changed before the library is initialised, so that the log lands in the
    // temporary one.
    ASSERT_EQ(chdir(pDir), 0);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    m_pStream = std::make_unique<CEventStream>();
    ASSERT_EQ(m_pStream->RegisterEvent(EVENT_NEW_BUFFER, &m_hEvent), GC_ERR_SUCCESS);
    // The handle is untyped, so it is first turned back into the event interface and then into the
    // wrapper. The same step is repeated after every new registration in these tests.
    static_cast<CDSEventNewBufferWrapper *>(static_cast<IGenTLEvent *>(m_hEvent))->SetEnable(true);
  }
  void TearDown() override {
    // The stream, and its event with it, goes before the library is closed.
    m_pStream.reset();
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    std::error_code error;
    // Leaves the temporary folder before removing it. The error code overloads keep a failed
    // clean-up from throwing.
    std::filesystem::current_path("/tmp", error);
    std::filesystem::remove_all(m_strDir, error);
  }
  // Takes at most 4, the number of data arrays. Handles are appended, so index i means the i-th
  // buffer only if m_vecBuffers was empty before the call.
  void AnnounceAndQueue(int nCount) {
    for (int i = 0; i < nCount; ++i) {
      BUFFER_HANDLE hBuffer = nullptr;
      ASSERT_EQ(m_pStream->AnnounceBuffer(m_achData[i], sizeof(m_achData[i]), &m_anPriv[i], &hBuffer), GC_ERR_SUCCESS);
      ASSERT_EQ(m_pStream->QueueBuffer(hBuffer), GC_ERR_SUCCESS);
      m_vecBuffers.push_back(hBuffer);
    }
  }
  int Get(BUFFER_HANDLE *phBuffer, uint64_t iTimeout) {
    // Zeroed first, so a call that delivers nothing does not hand an uninitialised handle to the
    // caller.
    EVENT_NEW_BUFFER_DATA stData{};
    size_t iSize = sizeof(stData);
    const int nRet = EventGetData(m_hEvent, &stData, &iSize, iTimeout);
    if (phBuffer != nullptr) *phBuffer = stData.BufferHandle;
    return nRet;
  }

  std::string m_strDir;
  std::unique_ptr<CEventStream> m_pStream;
  EVENT_HANDLE m_hEvent = nullptr;
  uint8_t m_achData[4][64] = {};
  int m_anPriv[4] = {};
  std::vector<BUFFER_HANDLE> m_vecBuffers;
};

}  // namespace

TEST_F(CNewBufferEventTest, RegistrationAndAnswers) {
  EVENT_HANDLE hSecond = nullptr;
  // A stream takes one new-buffer registration at a time.
  EXPECT_EQ(m_pStream->RegisterEvent(EVENT_NEW_BUFFER, &hSecond), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(m_pStream->RegisterEvent(EVENT_ERROR, &hSecond), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_pStream->RegisterEvent(EVENT_NEW_BUFFER, nullptr), GC_ERR_INVALID_PARAMETER);

  uint8_t chSmall[16];
  // One byte below the 16 that are needed. The endless time-out is deliberate: if the size were
  // checked after the wait, this call would never return, as no buffer is ever filled here.
  size_t iSize = 15;
  EXPECT_EQ(EventGetData(m_hEvent, chSmall, &iSize, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(iSize, 16u);
  EXPECT_EQ(EventGetData(m_hEvent, nullptr, &iSize, 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Get(nullptr, 0), GC_ERR_TIMEOUT);

  INFO_DATATYPE iType = 0;
  uint64_t iValue = 0;
  size_t iValueSize = sizeof(iValue);
  EXPECT_EQ(EventGetInfo(m_hEvent, EVENT_SIZE_MAX, &iType, &iValue, &iValueSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iValue, 4096u);
  iValueSize = sizeof(iValue);
  EXPECT_EQ(EventGetInfo(m_hEvent, EVENT_EVENT_TYPE, &iType, &iValue, &iValueSize), GC_ERR_SUCCESS);
  // Compared as 32 bits, the width of the event type, although the variable has 64.
  EXPECT_EQ(static_cast<int32_t>(iValue), EVENT_NEW_BUFFER);
  EXPECT_EQ(EventGetInfo(m_hEvent, EVENT_INFO_DATA_SIZE_MAX, &iType, &iValue, &iValueSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(EventGetDataInfo(m_hEvent, chSmall, 16, EVENT_DATA_ID, &iType, &iValue, &iValueSize),
            GC_ERR_NOT_IMPLEMENTED);

  // Unregistration takes the handle out; a new registration works again.
  EXPECT_EQ(m_pStream->UnRegisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(m_pStream->UnRegisterEvent(EVENT_NEW_BUFFER), GC_ERR_NOT_INITIALIZED);
  // The old handle is refused as invalid rather than leading to the destroyed event.
  EXPECT_EQ(Get(nullptr, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_pStream->RegisterEvent(EVENT_NEW_BUFFER, &m_hEvent), GC_ERR_SUCCESS);
  static_cast<CDSEventNewBufferWrapper *>(static_cast<IGenTLEvent *>(m_hEvent))->SetEnable(true);
  // The fresh event carries no wake of the old one.
  EXPECT_EQ(Get(nullptr, 0), GC_ERR_TIMEOUT);
}

TEST_F(CNewBufferEventTest, GrabStrategies) {
  struct SCase {
    uint32_t nStrategy;
    std::vector<int> vecOrder;  // indices delivered, in order
    size_t nBackInInput;
  };
  // Each row fills buffers 0 and 1 in that order. Strategies 0 and 7 deliver the oldest first, 2
  // the newest first, and 1 delivers buffer 1 alone and puts buffer 0 back into the input queue.
  const SCase cases[] = {{0, {0, 1}, 0}, {7, {0, 1}, 0}, {2, {1, 0}, 0}, {1, {1}, 1}};
  for (const SCase &stCase : cases) {
    // The flush comes first because a plain revoke of a buffer that is still queued answers busy.
    // In the first round there is nothing to flush or revoke.
    ASSERT_EQ(m_pStream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE h : m_vecBuffers) ASSERT_EQ(m_pStream->RevokeBuffer(h, nullptr, nullptr, 0), GC_ERR_SUCCESS);
    m_vecBuffers.clear();
    // Key 3 selects the grab strategy.
    ASSERT_EQ(m_pStream->SetConfigIntValue(3, stCase.nStrategy), GC_ERR_SUCCESS);
    AnnounceAndQueue(2);
    m_pStream->Fill();
    m_pStream->Fill();
    (void)m_pStream->TakeInputAvailable();
    for (int nIndex : stCase.vecOrder) {
      BUFFER_HANDLE hGot = nullptr;
      // The second call does not wait: the first set the event again.
      ASSERT_EQ(Get(&hGot, 0), GC_ERR_SUCCESS) << stCase.nStrategy;
      EXPECT_EQ(hGot, m_vecBuffers[nIndex]) << stCase.nStrategy;
    }
    EXPECT_EQ(Get(nullptr, 0), GC_ERR_TIMEOUT) << stCase.nStrategy;
    EXPECT_EQ(m_pStream->Input().size(), stCase.nBackInInput) << stCase.nStrategy;
    // Newest only puts the older buffers back and tells a receive thread.
    EXPECT_EQ(m_pStream->TakeInputAvailable(), stCase.nBackInInput != 0) << stCase.nStrategy;
    if (stCase.nBackInInput == 1) {
      EXPECT_EQ(m_pStream->Input()[0], m_vecBuffers[0]);
      // A buffer put back must lose its new-data mark, since its content was never delivered.
      EXPECT_EQ(static_cast<BufferRecord *>(m_vecBuffers[0])->nFlags & kBufNewData, 0u);
    }
  }
  // Upcoming: a buffer filled before the call is requeued, not delivered.
  ASSERT_EQ(m_pStream->SetConfigIntValue(3, 3), GC_ERR_SUCCESS);
  // The buffers of the last row are still announced, and buffer 0 is still in the input queue; the
  // flush takes it out so that it can be queued afresh.
  ASSERT_EQ(m_pStream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  ASSERT_EQ(m_pStream->QueueBuffer(m_vecBuffers[0]), GC_ERR_SUCCESS);
  m_pStream->Fill();
  EXPECT_EQ(Get(nullptr, 0), GC_ERR_TIMEOUT);
  EXPECT_EQ(m_pStream->Input().size(), 1u);
}

TEST_F(CNewBufferEventTest, KillEndsOneWaitAndTheNextCallWaitsAgain) {
  WithWatchdog([&] {
    std::thread waiter([&] { EXPECT_EQ(Get(nullptr, GENTL_INFINITE), GC_ERR_ABORT); });
    // Gives the waiter time to get into its wait, so that the kill meets a waiting call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(EventKill(m_hEvent), GC_ERR_SUCCESS);
    waiter.join();
    // A time-out and not an abort: the kill was used up by the first wait. The finite 10 ms still
    // lets a real wait take place.
    EXPECT_EQ(Get(nullptr, 10), GC_ERR_TIMEOUT);
  });
}

TEST_F(CNewBufferEventTest, TeardownReleasesEveryWaiter) {
  // Zero waiters shows that teardown does not itself wait for someone to leave; two and three show
  // that one wake is not enough and each waiter has to be released.
  for (int nWaiters : {0, 1, 2, 3}) {
    WithWatchdog([&] {
      std::vector<std::thread> waiters;
      for (int i = 0; i < nWaiters; ++i) {
        waiters.emplace_back([&] {
          // -1006 when the call comes after the unregistration.
          const int nRet = Get(nullptr, GENTL_INFINITE);
          EXPECT_TRUE(nRet == GC_ERR_ABORT || nRet == GC_ERR_INVALID_HANDLE) << nRet;
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(m_pStream->UnRegisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
      for (std::thread &t : waiters) t.join();
    });
    // The round destroyed the event, so the next one, and the check of the following count, needs
    // a new one.
    ASSERT_EQ(m_pStream->RegisterEvent(EVENT_NEW_BUFFER, &m_hEvent), GC_ERR_SUCCESS) << nWaiters;
    static_cast<CDSEventNewBufferWrapper *>(static_cast<IGenTLEvent *>(m_hEvent))->SetEnable(true);
  }
}

TEST_F(CNewBufferEventTest, StreamDestroyedWhileTwoThreadsWait) {
  WithWatchdog([&] {
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.emplace_back([&] {
        const int nRet = Get(nullptr, 0xFFFFFFFFull + 5);  // above 32 bits: for ever
        EXPECT_TRUE(nRet == GC_ERR_ABORT || nRet == GC_ERR_INVALID_HANDLE) << nRet;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The waiters use only m_hEvent, never m_pStream, so resetting the pointer here does not race
    // with them. The reset in TearDown then finds it empty.
    m_pStream.reset();
    for (std::thread &t : waiters) t.join();
  });
}

TEST_F(CNewBufferEventTest, UpcomingStrategyRacesTheEventsDestructionAndFlushes) {
  ASSERT_EQ(m_pStream->SetConfigIntValue(3, 3), GC_ERR_SUCCESS);
  AnnounceAndQueue(2);
  WithWatchdog([&] {
    for (int nRound = 0; nRound < 20; ++nRound) {
      std::atomic<bool> bStop{false};
      std::thread getter([&] {
        while (!bStop) {
          // The short time-out brings the loop back to bStop about every millisecond. An invalid
          // handle means the event is gone, so the getter leaves early.
          const int nRet = Get(nullptr, 1);
          if (nRet == GC_ERR_INVALID_HANDLE) break;
        }
      });
      // Works on the stream's queues and settings while the getter moves buffers between them and
      // the event is being destroyed; the results do not matter, only that nothing hangs or
      // breaks.
      std::thread flusher([&] {
        while (!bStop) {
          (void)m_pStream->FlushQueue(1001);
          (void)m_pStream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD);
          (void)m_pStream->SetConfigIntValue(2, nRound);
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(m_pStream->UnRegisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
      bStop = true;
      // Both threads are joined before the new registration, because that writes m_hEvent, which
      // the getter reads without a lock.
      getter.join();
      flusher.join();
      ASSERT_EQ(m_pStream->RegisterEvent(EVENT_NEW_BUFFER, &m_hEvent), GC_ERR_SUCCESS);
      static_cast<CDSEventNewBufferWrapper *>(static_cast<IGenTLEvent *>(m_hEvent))->SetEnable(true);
    }
  });
}
