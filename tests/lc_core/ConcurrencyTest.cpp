// The handle factory, the event-handle list and library start and stop with
// several threads at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "LcCoreFakes.h"
#include "TempWorkDir.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/EventHandleList.h"

namespace {

::testing::Environment *const g_pWorkDir = ::testing::AddGlobalTestEnvironment(new CTempWorkDir);

// Waits (bounded) until the condition holds; for observing another thread.
template <class Cond>
bool Eventually(Cond cond) {
  // At least five seconds in 1 ms steps, and the condition is tested once more after the last
  // sleep.
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// A module whose destruction is observable.
class CTracked : public CCounted<IIFModule> {
 public:
  // Keeps a pointer to the test's counter, so the counter must outlive the handle.
  explicit CTracked(std::atomic<int> *pDestroyed) : m_pDestroyed(pDestroyed) {}
  ~CTracked() override { ++*m_pDestroyed; }

 private:
  std::atomic<int> *m_pDestroyed;
};

class HandleFactoryTest : public ::testing::Test {
 protected:
  // Each test has to leave no fake module alive, also those whose handles were replaced along the
  // way.
  void TearDown() override { EXPECT_EQ(LiveFakes().load(), 0); }
};

}  // namespace

TEST_F(HandleFactoryTest, CloseWaitsForTheCallInsideAndLaterCallsFail) {
  std::atomic<int> nDestroyed{0};
  void *h = NewHandle<CTracked>(&nDestroyed);
  ASSERT_NE(h, nullptr);
  CTracked *pInside = nullptr;
  // This successful look-up counts as a use, and it keeps the object alive until ReleaseHandle
  // gives it back.
  ASSERT_EQ(FindHandle(h, &pInside), GC_ERR_SUCCESS);
  // The close needs a thread of its own: it blocks until the use taken above is released, which
  // this thread does later.
  std::thread closer([h] { EXPECT_EQ(DestroyHandle(h), GC_ERR_SUCCESS); });
  // Once the close has begun, look-ups answer -1006 while the call inside runs on.
  ASSERT_TRUE(Eventually([h] {
    CHandleObject *p = nullptr;
    const int nRet = FindHandle(h, &p);
    // A probe that still succeeds has taken a use too; without this release the close would wait
    // for it for ever.
    if (nRet == GC_ERR_SUCCESS) (void)ReleaseHandle(h);
    return nRet == GC_ERR_INVALID_HANDLE;
  }));
  EXPECT_EQ(nDestroyed.load(), 0);
  // The release still works although new look-ups are already refused; otherwise the closer could
  // not finish.
  EXPECT_EQ(ReleaseHandle(h), GC_ERR_SUCCESS);
  closer.join();
  EXPECT_EQ(nDestroyed.load(), 1);
  CHandleObject *p = nullptr;
  EXPECT_EQ(FindHandle(h, &p), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(ReleaseHandle(h), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(DestroyHandle(h), GC_ERR_INVALID_HANDLE);
}

TEST_F(HandleFactoryTest, WrongKindLeavesTheCountsAlone) {
  void *h = NewHandle<CFakeTL>();
  IIFModule *pIF = nullptr;
  // The fake exists but is no IIFModule, so the answer differs from that for an unknown handle,
  // the pointer stays null and no use is counted.
  EXPECT_EQ(FindHandle(h, &pIF), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(pIF, nullptr);
  EXPECT_EQ(HandleUseCount(h), 0u);
  IGenTLPort *pPort = nullptr;
  IGenTLEventSrc *pSource = nullptr;
  EXPECT_EQ(FindHandle(h, &pPort), GC_ERR_SUCCESS);
  EXPECT_EQ(FindHandle(h, &pSource), GC_ERR_SUCCESS);
  // Uses are counted for each handle, not for each interface: the port and the event source
  // look-ups add up to 2 and need two releases.
  EXPECT_EQ(HandleUseCount(h), 2u);
  EXPECT_EQ(ReleaseHandle(h), GC_ERR_SUCCESS);
  EXPECT_EQ(ReleaseHandle(h), GC_ERR_SUCCESS);
  // Null is answered differently by the two calls: an invalid parameter here, an invalid handle
  // from DestroyHandle.
  EXPECT_EQ(ReleaseHandle(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(DestroyHandle(nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(DestroyHandle(h), GC_ERR_SUCCESS);
}

TEST_F(HandleFactoryTest, TwoClosersDestroyOnceAndNeverAReusedRecord) {
  std::atomic<int> nDestroyed{0};
  void *h = NewHandle<CTracked>(&nDestroyed);
  CTracked *pInside = nullptr;
  ASSERT_EQ(FindHandle(h, &pInside), GC_ERR_SUCCESS);
  // Both closers are expected to succeed, but the object may be destroyed once only. The test
  // waits for a count of 3, so that both are inside before the use is released.
  std::thread first([h] { EXPECT_EQ(DestroyHandle(h), GC_ERR_SUCCESS); });
  std::thread second([h] { EXPECT_EQ(DestroyHandle(h), GC_ERR_SUCCESS); });
  // The caller inside and both closers hold a use of the record.
  ASSERT_TRUE(Eventually([h] { return HandleUseCount(h) == 3; }));
  EXPECT_EQ(ReleaseHandle(h), GC_ERR_SUCCESS);
  // New objects made while the second closer may still wait must survive it,
  // also one that lands at the freed address.
  std::atomic<int> nOthersDestroyed{0};
  std::vector<void *> others;
  for (int i = 0; i < 50; ++i) others.push_back(NewHandle<CTracked>(&nOthersDestroyed));
  first.join();
  second.join();
  EXPECT_EQ(nDestroyed.load(), 1);
  // A second closer that acted on a reused record would destroy one of the new objects and raise
  // this count.
  EXPECT_EQ(nOthersDestroyed.load(), 0);
  for (void *pOther : others) EXPECT_EQ(DestroyHandle(pOther), GC_ERR_SUCCESS);
  EXPECT_EQ(nOthersDestroyed.load(), 50);
}

TEST_F(HandleFactoryTest, FreedRecordsAreReused) {
  std::vector<void *> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(NewHandle<CFakeDS>());
  // Eight live handles fix the number of records; closing them and creating eight more must not
  // raise it, nor does DestroyAllHandles lower it.
  const size_t nRecords = HandleRecordCount();
  for (void *h : handles) EXPECT_EQ(DestroyHandle(h), GC_ERR_SUCCESS);
  handles.clear();
  for (int i = 0; i < 8; ++i) handles.push_back(NewHandle<CFakeDS>());
  EXPECT_EQ(HandleRecordCount(), nRecords);
  DestroyAllHandles();
  EXPECT_EQ(HandleRecordCount(), nRecords);
}

TEST_F(HandleFactoryTest, ManyThreadsCreateFindAndClose) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::atomic<void *> shared{nullptr};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &shared] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding t staggers the threads: thread 0 creates in rounds 0, 3, 6 and thread 1 in rounds
        // 2, 5, 8, so creating and finding overlap.
        if ((i + t) % 3 == 0) {
          void *h = NewHandle<CFakeDS>();
          // The exchange hands each old handle to a single thread, so no handle is closed twice
          // here.
          void *pOld = shared.exchange(h);
          if (pOld != nullptr) (void)DestroyHandle(pOld);
        } else {
          void *h = shared.load();
          IGenTLPort *pPort = nullptr;
          // The handle may be null or closed by now. Then the look-up fails and the round is
          // skipped; on success the object must survive the Read until the release.
          if (FindHandle(h, &pPort) == GC_ERR_SUCCESS) {
            size_t nSize = 4;
            uint32_t nValue = 0;
            EXPECT_EQ(pPort->Read(0, &nValue, &nSize), GC_ERR_NOT_IMPLEMENTED);
            EXPECT_EQ(ReleaseHandle(h), GC_ERR_SUCCESS);
          }
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  // The last handle stored in the shared slot is still open, and TearDown expects no live fakes.
  DestroyAllHandles();
}

namespace {

// An event whose GetData waits until it is killed.
class CWaitingEvent : public IGenTLEvent {
 public:
  // Both counters belong to the test. Returning calls and the deletion draw numbers from the same
  // sequence, so their order can be compared afterwards.
  CWaitingEvent(std::atomic<int> *pSequence, std::atomic<int> *pDeletedAt)
      : m_pSequence(pSequence), m_pDeletedAt(pDeletedAt) {}
  ~CWaitingEvent() override { *m_pDeletedAt = ++*m_pSequence; }
  // The wait gives up the mutex, so Kill and Waiting can get in. The killed flag is not reset, so
  // a call made after Kill returns at once.
  int GetData(void *, size_t *, uint64_t) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nWaiting;
    m_cv.wait(lock, [this] { return m_bKilled; });
    --m_nWaiting;
    m_nReturnedAt = ++*m_pSequence;
    return GC_ERR_ABORT;
  }
  int Kill() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bKilled = true;
    m_cv.notify_all();
    return 0;
  }
  // A waiter holds the mutex from its increment until the wait gives it up, so a count of 3 means
  // that three calls are really blocked.
  int Waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nWaiting;
  }
  std::atomic<int> m_nReturnedAt{0};

 private:
  std::atomic<int> *m_pSequence;
  std::atomic<int> *m_pDeletedAt;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_nWaiting = 0;
  bool m_bKilled = false;
};

class EventListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
  void TearDown() override { EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS); }
};

}  // namespace

TEST_F(EventListTest, RemovalWakesWaitersAndTheLastCallDeletes) {
  // With bWait the removal returns after the deletion; without it the deletion may come later,
  // with the last call to leave.
  for (bool bWait : {false, true}) {
    SCOPED_TRACE(bWait);
    std::atomic<int> nSequence{0}, nDeletedAt{0};
    auto *pEvent = new CWaitingEvent(&nSequence, &nDeletedAt);
    // From here the list owns the event and deletes it on removal; the test does not. A second
    // entry for the same pointer is refused.
    ASSERT_EQ(AddEventHandle(pEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(AddEventHandle(pEvent), GC_ERR_RESOURCE_IN_USE);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([pEvent] {
        size_t nSize = 0;
        EXPECT_EQ(EventGetData(pEvent, nullptr, &nSize, GENTL_INFINITE), GC_ERR_ABORT);
      });
    }
    // Without this wait a late thread could find the event already removed and get an invalid
    // handle instead of the abort.
    ASSERT_TRUE(Eventually([pEvent] { return pEvent->Waiting() == 3; }));
    EXPECT_EQ(RemoveEventHandle(pEvent, bWait), GC_ERR_SUCCESS);
    if (bWait) {
      EXPECT_NE(nDeletedAt.load(), 0);
    }
    for (std::thread &waiter : waiters) waiter.join();
    EXPECT_NE(nDeletedAt.load(), 0);
    // Deleted only after the calls inside it had returned.
    EXPECT_GT(nDeletedAt.load(), 3);
    // The event is gone, so pEvent serves merely as a key that the list must no longer find.
    EXPECT_EQ(EventGetData(pEvent, nullptr, nullptr, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(RemoveEventHandle(pEvent, false), GC_ERR_INVALID_HANDLE);
  }
}

TEST_F(EventListTest, CallsOnOtherEventsDoNotWaitForAWaitingOne) {
  std::atomic<int> nSequence{0}, nDeletedAt{0}, nOtherDeletedAt{0};
  auto *pWaiting = new CWaitingEvent(&nSequence, &nDeletedAt);
  auto *pOther = new CWaitingEvent(&nSequence, &nOtherDeletedAt);
  ASSERT_EQ(AddEventHandle(pWaiting), GC_ERR_SUCCESS);
  ASSERT_EQ(AddEventHandle(pOther), GC_ERR_SUCCESS);
  std::thread waiter([pWaiting] { EXPECT_EQ(EventGetData(pWaiting, nullptr, nullptr, 0), GC_ERR_ABORT); });
  ASSERT_TRUE(Eventually([pWaiting] { return pWaiting->Waiting() == 1; }));
  // Would hang if the list kept its lock during the blocked EventGetData. The result is the plain
  // answer of an event without a flush of its own.
  EXPECT_EQ(EventFlush(pOther), GC_ERR_NOT_IMPLEMENTED);
  // Kill wakes the waiter but leaves the event in the list, so it still has to be removed below.
  EXPECT_EQ(EventKill(pWaiting), GC_ERR_SUCCESS);
  waiter.join();
  EXPECT_EQ(RemoveEventHandle(pWaiting, true), GC_ERR_SUCCESS);
  EXPECT_EQ(RemoveEventHandle(pOther, true), GC_ERR_SUCCESS);
  EXPECT_NE(nOtherDeletedAt.load(), 0);
}

TEST(LibraryThreads, InitAndCloseFromSeveralThreads) {
  InstallFakeCreators();
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) {
        // Each round pairs one start with one close. As the rounds overlap, the library may stop
        // and start again at any point between threads, and each open must still succeed.
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE hTL = nullptr;
        ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
        uint32_t nCount = 0;
        EXPECT_EQ(TLGetNumInterfaces(hTL, &nCount), GC_ERR_SUCCESS);
        EXPECT_EQ(TLClose(hTL), GC_ERR_SUCCESS);
        EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(GetInitCount(), 0u);
  // With the count back at zero, one more close is refused and does not wrap below zero.
  EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(LiveFakes().load(), 0);
  // Puts the default creators back, because they are shared by the tests that follow in this
  // process.
  SetModuleCreators(SModuleCreators{});
}

TEST(LibraryThreads, LastCloseWaitsForACallInsideAModule) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  std::atomic<int> nDestroyed{0};
  void *h = NewHandle<CTracked>(&nDestroyed);
  CTracked *pInside = nullptr;
  ASSERT_EQ(FindHandle(h, &pInside), GC_ERR_SUCCESS);
  // As the last close it has to destroy the open handle, so it blocks on the use held here and
  // needs its own thread.
  std::thread closer([] { EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS); });
  ASSERT_TRUE(Eventually([h] {
    CHandleObject *p = nullptr;
    const int nRet = FindHandle(h, &p);
    if (nRet == GC_ERR_SUCCESS) (void)ReleaseHandle(h);
    return nRet == GC_ERR_INVALID_HANDLE;
  }));
  EXPECT_EQ(nDestroyed.load(), 0);
  // A start while the last close runs waits for it and then starts afresh.
  std::thread starter([] { EXPECT_EQ(GCInitLib(), GC_ERR_SUCCESS); });
  EXPECT_EQ(ReleaseHandle(h), GC_ERR_SUCCESS);
  closer.join();
  starter.join();
  EXPECT_EQ(nDestroyed.load(), 1);
  // The count of 1 comes from the starter thread: its start took effect after the close and was
  // not undone by it.
  EXPECT_EQ(GetInitCount(), 1u);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

// A consumer that never calls GCCloseLib and exits while its threads still
// call in: the factory's, the event list's and the start locks outlive exit.
TEST(LibraryThreads, ExitWhileCallsRunDoesNotCrash) {
  // This style runs the test binary again for the child process instead of forking straight into
  // the statement, which suits a program that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallFakeCreators();
        if (GCInitLib() != GC_ERR_SUCCESS) std::_Exit(3);
        for (int t = 0; t < 4; ++t) {
          // The threads are detached and loop without end, so they are still calling the library
          // while exit runs the static destructors.
          std::thread([] {
            int nDummy = 0;
            for (;;) {
              TL_HANDLE hTL = nullptr;
              if (TLOpen(&hTL) == GC_ERR_SUCCESS) {
                uint32_t nCount = 0;
                (void)TLGetNumInterfaces(hTL, &nCount);
                (void)TLClose(hTL);
              }
              (void)IsEventHandleListed(&nDummy);
              (void)GetInitCount();
            }
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
