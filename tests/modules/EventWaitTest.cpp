// EventGetData waits under the stream's wait gate; DSStopAcquisition and
// DSClose from another thread wake it and wait for it to leave, also when a
// second waiter queues behind the first.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "GenTLImp/LibraryState.h"
#include "ModuleFakes.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Aborts the test program when the test does not finish in time, so that a
// deadlock fails the run instead of hanging it.
class CWatchdog {
 public:
  explicit CWatchdog(int nSeconds)
      : m_thread([this, nSeconds] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_cv.wait_for(lock, std::chrono::seconds(nSeconds), [this] { return m_bDone; })) {
            std::fprintf(stderr, "watchdog: the test hung\n");
            std::abort();
          }
        }) {}
  ~CWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bDone = false;
  std::thread m_thread;
};

class EventWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ZT_GenTL_GCCloseLib();
    ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
    m_pStream = new FakeStream(&m_log, nullptr);
    ASSERT_TRUE(DataStreamRegistry::Instance()->Register(m_pStream));
  }
  void TearDown() override {
    if (DataStreamRegistry::Instance()->FindLock(m_pStream) != nullptr) ZT_GenTL_DSClose(m_pStream);
    ZT_GenTL_GCCloseLib();
  }

  // A thread that waits for a buffer without a time-out.
  std::thread Waiter(int *pnRet) {
    return std::thread([this, pnRet] {
      uint8_t chData[16];
      size_t nSize = sizeof(chData);
      *pnRet = ZT_GenTL_EventGetData(m_pStream, chData, &nSize, GENTL_INFINITE);
    });
  }
  // Blocks until that many callers wait on the stream's event.
  void AwaitWaiting(int nCount) {
    while (m_pStream->m_nWaiting.load() != nCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  CWatchdog m_watchdog{60};
  FakeLog m_log;
  FakeStream *m_pStream = nullptr;
};

TEST_F(EventWait, StopWakesTheWaiter) {
  int nRet = 0;
  std::thread waiter = Waiter(&nRet);
  AwaitWaiting(1);
  EXPECT_EQ(ZT_GenTL_DSStopAcquisition(m_pStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  waiter.join();
  EXPECT_EQ(nRet, GC_ERR_ABORT);
  EXPECT_EQ(m_pStream->m_nLastTimeout, GENTL_INFINITE);
}

TEST_F(EventWait, CloseWakesTheWaiter) {
  int nRet = 0;
  std::thread waiter = Waiter(&nRet);
  AwaitWaiting(1);
  EXPECT_EQ(ZT_GenTL_DSClose(m_pStream), GC_ERR_SUCCESS);
  waiter.join();
  EXPECT_EQ(nRet, GC_ERR_ABORT);
  EXPECT_EQ(m_log.m_nDestroyed, 1);
  uint8_t chData[16];
  size_t nSize = sizeof(chData);
  EXPECT_EQ(ZT_GenTL_EventGetData(m_pStream, chData, &nSize, 0), GC_ERR_INVALID_HANDLE);
}

// The first waiter is woken and hands the gate to the second before the
// stopper asks for it: the second must step out rather than wait on the
// event that the first consumed.
TEST_F(EventWait, StopWithASecondWaiterQueuedCompletes) {
  m_pStream->m_nPauseAfterWakeMs = 100;
  int nFirst = 0;
  int nSecond = 0;
  std::thread first = Waiter(&nFirst);
  AwaitWaiting(1);
  std::thread second = Waiter(&nSecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets it queue on the gate
  EXPECT_EQ(ZT_GenTL_DSStopAcquisition(m_pStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  first.join();
  EXPECT_EQ(nFirst, GC_ERR_ABORT);

  // The second waits on after the stop, until the stream closes.
  AwaitWaiting(1);
  m_pStream->m_nPauseAfterWakeMs = 0;
  EXPECT_EQ(ZT_GenTL_DSClose(m_pStream), GC_ERR_SUCCESS);
  second.join();
  EXPECT_EQ(nSecond, GC_ERR_ABORT);
}

TEST_F(EventWait, CloseWithASecondWaiterQueuedReleasesBoth) {
  m_pStream->m_nPauseAfterWakeMs = 100;
  int nFirst = 0;
  int nSecond = 0;
  std::thread first = Waiter(&nFirst);
  AwaitWaiting(1);
  std::thread second = Waiter(&nSecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ZT_GenTL_DSClose(m_pStream), GC_ERR_SUCCESS);
  first.join();
  second.join();
  EXPECT_EQ(nFirst, GC_ERR_ABORT);
  EXPECT_EQ(nSecond, GC_ERR_INVALID_HANDLE);
}

}  // namespace
