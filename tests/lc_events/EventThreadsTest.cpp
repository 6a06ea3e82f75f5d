// Interface events under concurrent callers: unregistration and interface
// close while a consumer thread waits inside EventGetData without a time-out,
// and events produced by the card while another thread consumes them.
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "EventModule/EventModule.h"
#include "lc_iface/IfaceTestKit.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

// Holds the serial and the hexadecimal location that SetUp gives to AddCard; keep them in step.
constexpr const char *kID = "LC-A-S1-300";

// A hang is a deadlock: end the program instead of waiting for ever.
int WaitOrDie(std::future<int> &future) {
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock";
    // Leaves without running destructors. The destructor of a future from std::async waits for its
    // thread, so returning from here would hang on the very call that is stuck.
    std::_Exit(3);
  }
  return future.get();
}

class CEventThreadsTest : public CIfaceTest {
 protected:
  void SetUp() override {
    CIfaceTest::SetUp();
    m_pCard = AddCard("ztfglc0", "S1", 0x300);
    ASSERT_EQ(TLOpenInterfaceWithAccessFlag(m_hTL, kID, &m_hIface, 3), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    if (m_hIface != nullptr) {
      EXPECT_EQ(IFClose(m_hIface), GC_ERR_SUCCESS);
    }
    m_pCard.reset();
    CIfaceTest::TearDown();
  }
  // The launch policy is needed: a deferred task would not start until get(), and WaitOrDie would
  // take it for a hang. The handle is captured by value and the buffer lives on the thread's own
  // stack, so the task depends on nothing in the test's frame.
  std::future<int> Waiter(EVENT_HANDLE hEvent) {
    return std::async(std::launch::async, [hEvent] {
      uint8_t abyBuffer[2056];
      size_t nSize = sizeof(abyBuffer);
      return static_cast<int>(EventGetData(hEvent, abyBuffer, &nSize, GENTL_INFINITE));
    });
  }

  std::shared_ptr<CEmuCard> m_pCard;
  IF_HANDLE m_hIface = nullptr;
};

}  // namespace

// Two waiters per event, so that ending just one of them is not enough. Both event types go
// through the same steps on one interface, which also needs the first to be fully unregistered
// before the second is registered.
TEST_F(CEventThreadsTest, UnregisterWhileEventGetDataWaits) {
  for (EVENT_TYPE iType : {EVENT_TYPE(IF_EVENT_TRIGGER), EVENT_TYPE(IF_EVENT_PLAIN)}) {
    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_hIface, iType, &hEvent), GC_ERR_SUCCESS);
    std::future<int> first = Waiter(hEvent);
    std::future<int> second = Waiter(hEvent);
    // Gives the waiters time to enter the call but cannot guarantee it, which is why two results
    // are accepted below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Runs on a thread of its own so that WaitOrDie can put a time limit on it.
    std::future<int> unregister =
        std::async(std::launch::async, [&] { return static_cast<int>(GCUnregisterEvent(m_hIface, iType)); });
    EXPECT_EQ(WaitOrDie(unregister), GC_ERR_SUCCESS) << iType;
    // A call that had not entered yet finds no event; one inside was ended.
    for (std::future<int> *pFuture : {&first, &second}) {
      const int nRet = WaitOrDie(*pFuture);
      EXPECT_TRUE(nRet == GC_ERR_ABORT || nRet == GC_ERR_INVALID_HANDLE) << iType << " " << nRet;
    }
  }
}

TEST_F(CEventThreadsTest, CloseWhileEventGetDataWaits) {
  EVENT_HANDLE hEvent = nullptr;
  ASSERT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_TRIGGER, &hEvent), GC_ERR_SUCCESS);
  std::future<int> waiter = Waiter(hEvent);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::future<int> close = std::async(std::launch::async, [&] { return static_cast<int>(IFClose(m_hIface)); });
  EXPECT_EQ(WaitOrDie(close), GC_ERR_SUCCESS);
  // The handle is gone after the close; clearing it keeps TearDown from closing it again.
  m_hIface = nullptr;
  const int nRet = WaitOrDie(waiter);
  EXPECT_TRUE(nRet == GC_ERR_ABORT || nRet == GC_ERR_INVALID_HANDLE) << nRet;
}

// 200 packets of 5 items give 1000 events, stamped with their running number: item 2 of packet 3
// carries 3 * 5 + 2 = 17. The reader compares each stamp with its own counter, so a lost, doubled
// or reordered event ends it with -1. Its time-out of 5000 ms keeps a missing event from blocking
// it for ever.
TEST_F(CEventThreadsTest, EventsFromTheCardWhileAConsumerReads) {
  EVENT_HANDLE hEvent = nullptr;
  ASSERT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_TRIGGER, &hEvent), GC_ERR_SUCCESS);
  constexpr uint32_t kPackets = 200;
  constexpr uint32_t kPerPacket = 5;
  std::future<int> reader = std::async(std::launch::async, [&] {
    for (uint32_t i = 0; i < kPackets * kPerPacket; ++i) {
      EventNode stNode{};
      size_t nSize = sizeof(stNode);
      const int nRet = EventGetData(hEvent, &stNode, &nSize, 5000);
      if (nRet != GC_ERR_SUCCESS) return nRet;
      if (stNode.nTimeStamp != i) return -1;
    }
    return 0;
  });
  for (uint32_t nPacket = 0; nPacket < kPackets; ++nPacket) {
    std::vector<EMU_EVENT_ITEM> vecItems;
    for (uint32_t i = 0; i < kPerPacket; ++i) vecItems.push_back({0x9000, nPacket * kPerPacket + i});
    ASSERT_EQ(m_pCard->PushEvents(vecItems), 1);
  }
  EXPECT_EQ(WaitOrDie(reader), 0);
  // Comes after the reader has finished; earlier, it could end a read that still expects events.
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_TRIGGER), GC_ERR_SUCCESS);
}
