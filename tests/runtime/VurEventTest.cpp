// Event objects: reset modes, time-outs, endless waits and signals.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "VurRuntime.h"

namespace {

// Waits answer 0 for a set event and this value when their time runs out. The number is written
// out here, so the tests pin the exact value that callers get.
constexpr int kTimedOut = 110;

// Lets unique_ptr close the event on every way out of a test, including the early return of a
// failed ASSERT.
struct EventCloser {
  void operator()(EventObject *pEvent) const { VUR_CloseEvent(pEvent); }
};
using EventPtr = std::unique_ptr<EventObject, EventCloser>;

// Holds null when the creation fails, so each test asserts the pointer before using it.
EventPtr MakeEvent(int bManualReset, int nInitialCount) {
  return EventPtr(VUR_CreateEvent(bManualReset, nInitialCount));
}

TEST(VurEvent, AutoResetConsumesOneSet) {
  EventPtr pEvent = MakeEvent(0, 0);
  ASSERT_TRUE(pEvent);
  EXPECT_EQ(kTimedOut, VUR_WaitEvent(pEvent.get(), 0));
  // Setting twice leaves the event set once.
  EXPECT_EQ(1, VUR_SetEvent(pEvent.get()));
  EXPECT_EQ(1, VUR_SetEvent(pEvent.get()));
  EXPECT_EQ(0, VUR_WaitEvent(pEvent.get(), 0));
  EXPECT_EQ(kTimedOut, VUR_WaitEvent(pEvent.get(), 0));

  // A reset takes back a set that no wait has consumed yet, so the wait after it runs out.
  EXPECT_EQ(1, VUR_SetEvent(pEvent.get()));
  EXPECT_EQ(1, VUR_ResetEvent(pEvent.get()));
  EXPECT_EQ(kTimedOut, VUR_WaitEvent(pEvent.get(), 10));

  // An initial count of 1 acts like one earlier set: the first wait takes it and the second times
  // out.
  EventPtr pInitiallySet = MakeEvent(0, 1);
  ASSERT_TRUE(pInitiallySet);
  EXPECT_EQ(0, VUR_WaitEvent(pInitiallySet.get(), 0));
  EXPECT_EQ(kTimedOut, VUR_WaitEvent(pInitiallySet.get(), 0));
}

TEST(VurEvent, ManualResetStaysSetUntilReset) {
  EventPtr pEvent = MakeEvent(1, 0);
  ASSERT_TRUE(pEvent);
  EXPECT_EQ(1, VUR_SetEvent(pEvent.get()));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, VUR_WaitEvent(pEvent.get(), 0));
  }
  // The endless wait returns at once because the event is still set. Had one of the polls above
  // consumed the set, this line would hang.
  EXPECT_EQ(0, VUR_WaitEvent(pEvent.get(), VUR_WAIT_INFINITE));
  EXPECT_EQ(1, VUR_ResetEvent(pEvent.get()));
  EXPECT_EQ(kTimedOut, VUR_WaitEvent(pEvent.get(), 0));
}

// The single set may come before some threads have reached their wait. They still pass, because a
// manual-reset event stays set; an auto-reset event would let one thread through and leave the
// joins blocked.
TEST(VurEvent, ManualResetReleasesEveryWaiter) {
  EventPtr pEvent = MakeEvent(1, 0);
  ASSERT_TRUE(pEvent);
  std::atomic<int> nPassed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (VUR_WaitEvent(pEvent.get(), VUR_WAIT_INFINITE) == 0) {
        nPassed++;
      }
    });
  }
  VUR_SetEvent(pEvent.get());
  for (std::thread &t : waiters) {
    t.join();
  }
  EXPECT_EQ(4, nPassed.load());
}

TEST(VurEvent, SetBeforeWaitIsNotLost) {
  EventPtr pEvent = MakeEvent(0, 0);
  ASSERT_TRUE(pEvent);
  VUR_SetEvent(pEvent.get());
  int nResult = -100;
  std::thread waiter([&] { nResult = VUR_WaitEvent(pEvent.get(), VUR_WAIT_INFINITE); });
  // The join orders the thread's write before the check below, so nResult needs no atomic.
  waiter.join();
  EXPECT_EQ(0, nResult);
}

// Each form of an endless wait blocks until another thread sets the event.
TEST(VurEvent, EndlessWaitsEndOnlyWhenSet) {
  enum EForm { Infinite, Int32Max, Uint64Max };
  for (EForm eForm : {Infinite, Int32Max, Uint64Max}) {
    SCOPED_TRACE(eForm);
    EventPtr pEvent = MakeEvent(0, 0);
    ASSERT_TRUE(pEvent);
    // Read while the waiter still runs, hence atomic, unlike a result that is read only after a
    // join.
    std::atomic<bool> bDone{false};
    std::atomic<int> nResult{-100};
    std::thread waiter([&] {
      nResult = eForm == Infinite   ? VUR_WaitEvent(pEvent.get(), VUR_WAIT_INFINITE)
                : eForm == Int32Max ? VUR_WaitEvent64(pEvent.get(), INT32_MAX)
                                    : VUR_WaitEvent64(pEvent.get(), UINT64_MAX);
      bDone = true;
    });
    // Gives the waiter time to enter the wait and, if its form were taken for a short time-out, to
    // come back and raise bDone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(1, VUR_SetEvent(pEvent.get()));
    waiter.join();
    EXPECT_EQ(0, nResult.load());
  }
}

TEST(VurEvent, BadArguments) {
  EventPtr pEvent = MakeEvent(0, 0);
  ASSERT_TRUE(pEvent);
  // Being negative is not enough to mean endless: -2 and INT_MIN are refused.
  EXPECT_EQ(EINVAL, VUR_WaitEvent(pEvent.get(), -2));
  EXPECT_EQ(EINVAL, VUR_WaitEvent(pEvent.get(), INT_MIN));
  EXPECT_EQ(EINVAL, VUR_WaitEvent(nullptr, 0));
  EXPECT_EQ(EINVAL, VUR_WaitEvent(nullptr, VUR_WAIT_INFINITE));
  EXPECT_EQ(EINVAL, VUR_WaitEvent64(nullptr, 5));
  EXPECT_EQ(kTimedOut, VUR_WaitEvent64(pEvent.get(), 5));
  // Set and reset answer 1 on success, so 0 is their failure value, the reverse of the wait calls.
  EXPECT_EQ(0, VUR_SetEvent(nullptr));
  EXPECT_EQ(0, VUR_ResetEvent(nullptr));
  EXPECT_EQ(0, VUR_CloseEvent(nullptr));
  EXPECT_EQ(nullptr, VUR_CreateEvent(0, -1));
  // Check errno directly after the failed creation, since later calls may overwrite it.
  EXPECT_EQ(ENOMEM, errno);
}

// A signal handler receives nothing but the signal number, so its counter has to be global.
std::atomic<int> g_nSignals{0};

void CountSignal(int) { g_nSignals++; }

// A signal handled while a thread waits neither ends an endless wait nor cuts
// a timed one short.
TEST(VurEvent, SignalsDoNotEndAWait) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a system call interrupted by the handler can fail with EINTR, which is the
  // case the wait has to absorb.
  action.sa_flags = 0;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  for (int nTimeout : {VUR_WAIT_INFINITE, 400}) {
    SCOPED_TRACE(nTimeout);
    EventPtr pEvent = MakeEvent(0, 0);
    ASSERT_TRUE(pEvent);
    g_nSignals = 0;
    std::atomic<bool> bStarted{false};
    std::atomic<bool> bSet{false};
    std::atomic<bool> bEndedBeforeSet{false};
    std::atomic<int> nResult{-100};
    std::thread waiter([&] {
      bStarted = true;
      nResult = VUR_WaitEvent(pEvent.get(), nTimeout);
      // bSet is raised before the event is set, so a waiter woken by the set reads true here and
      // stores false.
      bEndedBeforeSet = !bSet.load();
    });
    while (!bStarted.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Twelve signals 5 ms apart take about 60 ms, so even if the first arrive before the thread
    // blocks, later ones hit the wait, and the 400 ms case is still running.
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    if (nTimeout == VUR_WAIT_INFINITE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(bEndedBeforeSet.load());
      // Must come before VUR_SetEvent; otherwise the woken thread could still read false and
      // report an early end.
      bSet = true;
      VUR_SetEvent(pEvent.get());
      waiter.join();
      EXPECT_EQ(0, nResult.load());
      EXPECT_FALSE(bEndedBeforeSet.load());
    } else {
      waiter.join();
      EXPECT_EQ(kTimedOut, nResult.load());
    }
    // Shows that the handler really ran; without this the test could pass with no signal
    // delivered.
    EXPECT_GT(g_nSignals.load(), 0);
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
