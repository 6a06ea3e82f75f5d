// Handle registries: slot reuse, stale handles, wait gates, and look-ups that
// run without a lock while other objects come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "GenTLImp/ModuleRegistries.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/StreamGate.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Counts its live instances, which lets the tests see whether the registry really built or
// destroyed an object. The value has no protection of its own; the reader threads change it only
// while they hold the object's handle lock.
struct Widget {
  static std::atomic<int> s_nAlive;
  Widget() { ++s_nAlive; }
  ~Widget() { --s_nAlive; }
  int m_nValue = 0;
};
std::atomic<int> Widget::s_nAlive{0};

// A type of its own, because the registry is one per type and lives on in the process: if another
// test created the registry for this type, the first check below would no longer find null.
struct Unused {};

TEST(HandleRegistry, CurrentDoesNotCreate) {
  EXPECT_EQ(CHandleRegistry<Unused>::Current(), nullptr);
  CHandleRegistry<Unused> *pRegistry = CHandleRegistry<Unused>::Instance();
  ASSERT_NE(pRegistry, nullptr);
  EXPECT_EQ(CHandleRegistry<Unused>::Current(), pRegistry);
  EXPECT_EQ(CHandleRegistry<Unused>::Instance(), pRegistry);
}

TEST(HandleRegistry, SlotsAreReusedAndStaleHandlesAreRejected) {
  auto *pRegistry = CHandleRegistry<Widget>::Instance();
  Widget *pFirst = pRegistry->CreateObject();
  ASSERT_NE(pFirst, nullptr);
  // The lock and the wait gate belong to the slot, not to the object, so the second object is
  // expected to come back with these same two addresses.
  pthread_mutex_t *pFirstLock = pRegistry->FindLock(pFirst);
  HandleWaitGate *pFirstGate = pRegistry->FindWaitGate(pFirst);
  ASSERT_NE(pFirstLock, nullptr);
  ASSERT_NE(pFirstGate, nullptr);
  // Leaves the gate as if a stop were still running. Reuse of the slot must set the count back to
  // 0, or waiters on the new object would be kept out.
  pFirstGate->m_nStopping = 1;
  pRegistry->DestroyObject(pFirst);
  EXPECT_EQ(pRegistry->FindLock(pFirst), nullptr);
  EXPECT_EQ(pRegistry->FindByLock(pFirstLock), nullptr);

  Widget *pSecond = pRegistry->CreateObject();
  ASSERT_NE(pSecond, nullptr);
  EXPECT_EQ(pRegistry->FindLock(pSecond), pFirstLock);
  EXPECT_EQ(pRegistry->FindWaitGate(pSecond), pFirstGate);
  EXPECT_EQ(pFirstGate->m_nStopping.load(), 0);
  EXPECT_EQ(pRegistry->FindObjectByLock(pFirstLock), pSecond);

  // A caller that found the first handle's lock before it went away now
  // finds another object in the slot.
  if (pSecond != pFirst) {
    // Runs only if the allocator gave the second object another address. With the same address the
    // old handle equals the new one and there is nothing to tell them apart.
    CHandleLock<Widget> late(pRegistry, pFirst);
    EXPECT_EQ(late.Get(), nullptr);
  }
  CHandleLock<Widget> live(pRegistry, pSecond);
  EXPECT_EQ(live.Get(), pSecond);
  // The lock named live is still held by this thread here, so the destroy has to work from inside
  // the holder of the object's own lock.
  pRegistry->DestroyObject(pSecond);
  EXPECT_EQ(Widget::s_nAlive.load(), 0);
}

TEST(HandleRegistry, DestroyOnlyWhatWasRegistered) {
  auto *pRegistry = CHandleRegistry<Widget>::Instance();
  Widget stranger;
  EXPECT_FALSE(pRegistry->Unregister(&stranger));
  // The count already includes the stranger on the stack. Had DestroyObject deleted the heap
  // object, the count would fall back to this number and the delete below would free it twice.
  const int nAlive = Widget::s_nAlive.load();
  Widget *pHeap = new Widget();
  pRegistry->DestroyObject(pHeap);  // never registered: left to its owner
  EXPECT_EQ(Widget::s_nAlive.load(), nAlive + 1);
  delete pHeap;
  pRegistry->DestroyObject(nullptr);
}

// Three readers keep looking up one object that stays registered while 2000 others are created,
// locked and destroyed around it. A reader that gets anything but the stable object has been
// misled by a change to another slot.
TEST(HandleRegistry, LookupsRaceRegistration) {
  auto *pRegistry = CHandleRegistry<Widget>::Instance();
  Widget *pStable = pRegistry->CreateObject();
  ASSERT_NE(pStable, nullptr);
  std::atomic<bool> bStop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!bStop.load()) {
        CHandleLock<Widget> lock(pRegistry, pStable);
        ASSERT_EQ(lock.Get(), pStable);
        ++lock.Get()->m_nValue;
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    Widget *pObject = pRegistry->CreateObject();
    ASSERT_NE(pObject, nullptr);
    {
      CHandleLock<Widget> lock(pRegistry, pObject);
      EXPECT_EQ(lock.Get(), pObject);
    }
    pRegistry->DestroyObject(pObject);
  }
  bStop = true;
  // The readers must be gone before the stable object is destroyed, since their lookups expect to
  // find it each time.
  for (auto &t : readers) t.join();
  pRegistry->DestroyObject(pStable);
}

// Stands in for a stream with a blocked waiter. The flags are atomic because the unregistering
// thread sets them while the waiter reads; a call with false leaves the woken flag set.
class WaitingStream : public CDataStreamLayer {
 public:
  void ReleaseEventWait(bool bSet) override {
    if (bSet) m_bWoken = true;
  }
  int UnregisterEvent(EVENT_TYPE) override {
    m_bUnregistered = true;
    return GC_ERR_SUCCESS;
  }
  std::atomic<bool> m_bWoken{false};
  std::atomic<bool> m_bUnregistered{false};
};

// GCUnregisterEvent wakes a caller blocked under the wait gate and waits for it
// to leave before the event goes away.
TEST(WaitGate, UnregisterWakesTheWaiterAndWaitsForIt) {
  ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
  WaitingStream stream;
  // The stream lives on the stack, so it is registered and later unregistered, never handed to
  // DestroyObject, which would delete it.
  ASSERT_TRUE(DataStreamRegistry::Instance()->Register(&stream));
  HandleWaitGate *pGate = DataStreamRegistry::Current()->FindWaitGate(&stream);
  ASSERT_NE(pGate, nullptr);

  std::atomic<bool> bInside{false};
  std::atomic<bool> bLeft{false};
  std::thread waiter([&] {
    CVurLockGuard guard(&pGate->m_Mutex);
    bInside = true;
    while (!stream.m_bWoken.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bLeft = true;
  });
  while (!bInside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // With the waiter inside, this call can finish only if it wakes the stream first: the waiter
  // then leaves its loop, sets bLeft and drops the gate's mutex. Reading bLeft before the join
  // proves that the call waited for that.
  EXPECT_EQ(ZT_GenTL_GCUnregisterEvent(&stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_TRUE(bLeft.load());
  EXPECT_TRUE(stream.m_bUnregistered.load());
  EXPECT_EQ(pGate->m_nStopping.load(), 0);
  waiter.join();

  DataStreamRegistry::Current()->Unregister(&stream);
  EXPECT_EQ(ZT_GenTL_GCUnregisterEvent(&stream, EVENT_NEW_BUFFER), GC_ERR_INVALID_HANDLE);
  ZT_GenTL_GCCloseLib();
}

// A waiter that comes while a stop runs stays outside (it blocks, never
// polls) until the stop's work is done, then enters.
TEST(WaitGate, ALateWaiterEntersOnlyAfterTheStop) {
  CWaitGate gate;
  std::atomic<int> nStep{0};
  std::thread waiter;
  const int nRet = gate.RunWithWaitersOut([](bool) {},
                                          [&] {
                                            // The waiter is started from within the stop's own
                                            // work, so it cannot reach the gate before the stop
                                            // has begun. The step count runs 0, then 1 at the end
                                            // of the stop, then 2 in the waiter.
                                            waiter = std::thread([&] {
                                              gate.RunAsWaiter([&] {
                                                EXPECT_EQ(nStep.load(), 1);
                                                nStep = 2;
                                                return 0;
                                              });
                                            });
                                            // Gives the new thread time to reach the gate. A slow
                                            // thread only makes the check weaker; it cannot make
                                            // it fail.
                                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                            EXPECT_EQ(nStep.load(), 0);
                                            nStep = 1;
                                            return 7;
                                          });
  EXPECT_EQ(nRet, 7);
  waiter.join();
  EXPECT_EQ(nStep.load(), 2);
  EXPECT_EQ(gate.m_nStopping.load(), 0);
}

}  // namespace
