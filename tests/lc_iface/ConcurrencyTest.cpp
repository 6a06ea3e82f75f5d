// The interface list under concurrent consumers: updates racing interface
// information and register reads, and a card that vanishes while a consumer
// thread is inside its interface (the update closes it without deadlock).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "IfaceTestKit.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

// Model, serial number and version in hexadecimal digits, matching a card added as "S1" with
// 0x300.
constexpr const char *kID = "LC-A-S1-300";

// Waits for the future; a hang is a deadlock and ends the program.
void WaitOrDie(std::future<int> &future, int *pnResult) {
  // A future from std::async blocks in its destructor until the task ends, so returning after a
  // failure would hang as well. _Exit leaves without running destructors.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock";
    std::_Exit(3);
  }
  *pnResult = future.get();
}

}  // namespace

TEST_F(CIfaceTest, UpdatesRaceInformationAndReads) {
  AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_SUCCESS);
  std::atomic<bool> bStop{false};
  std::atomic<int> nFailures{0};
  std::vector<std::thread> vecThreads;
  for (int nThread = 0; nThread < 3; ++nThread) {
    vecThreads.emplace_back([&] {
      while (!bStop.load()) {
        char chText[64];
        size_t nSize = sizeof(chText);
        INFO_DATATYPE iType = 0;
        if (IFGetInfo(hIface, INTERFACE_INFO_DISPLAYNAME, &iType, chText, &nSize) != GC_ERR_SUCCESS) ++nFailures;
        // The size is both input and output, so it is set back to the full buffer before each
        // call.
        nSize = sizeof(chText);
        if (TLGetInterfaceInfo(m_hTL, "LC-A-S2-200", 1005, &iType, chText, &nSize) != GC_ERR_SUCCESS) ++nFailures;
        nSize = sizeof(chText);
        if (GCGetPortInfo(hIface, PORT_INFO_VENDOR, &iType, chText, &nSize) != GC_ERR_SUCCESS) ++nFailures;
        uint32_t nValue = 0;
        nSize = 4;
        if (GCReadPort(hIface, EMU_REG_FEATURES, &nValue, &nSize) != GC_ERR_SUCCESS) ++nFailures;
      }
    });
  }
  for (int nRound = 0; nRound < 30; ++nRound) {
    // Starts as 1 so that the 0 expected below must have been written by the update: the set of
    // cards does not change in this test.
    bool8_t bChanged = 1;
    EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(bChanged, 0);
  }
  bStop.store(true);
  for (std::thread &thread : vecThreads) thread.join();
  EXPECT_EQ(nFailures.load(), 0);
  // Closed only after the join, because the threads use this handle until they stop.
  EXPECT_EQ(IFClose(hIface), GC_ERR_SUCCESS);
}

TEST_F(CIfaceTest, VanishedCardClosesWhileAConsumerIsInside) {
  AddCard("ztfglc0", "S1", 0x300);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_SUCCESS);
  std::atomic<bool> bStarted{false};
  std::thread consumer([&] {
    // Interface information takes the list mutex from inside the interface.
    for (;;) {
      char chText[64];
      size_t nSize = sizeof(chText);
      INFO_DATATYPE iType = 0;
      bStarted.store(true);
      // The invalid handle is the only way out of the loop, so the thread ends once the update has
      // closed the interface.
      if (IFGetInfo(hIface, INTERFACE_INFO_ID, &iType, chText, &nSize) == GC_ERR_INVALID_HANDLE) break;
    }
  });
  while (!bStarted.load()) std::this_thread::yield();
  m_pBackend->RemoveNode("ztfglc0");
  // Runs on its own thread so that the wait can be limited in time.
  std::future<int> update = std::async(std::launch::async, [&] { return TLUpdateInterfaceList(m_hTL, nullptr, 1000); });
  int nRet = -1;
  WaitOrDie(update, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  // Must follow the update, since without it the consumer would not leave its loop.
  consumer.join();
  EXPECT_EQ(NumInterfaces(), 0u);
}
