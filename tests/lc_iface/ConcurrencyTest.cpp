// The interface list under concurrent consumers: updates racing interface
// information and register reads, and a card that vanishes while a consumer
// thread is inside its interface (the update closes it without deadlock).
#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "IfaceTestKit.h"
#include "LcDriver/LibLCRequests.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

constexpr const char *kID = "LC-A-S1-300";

// Waits for the future; a hang is a deadlock and ends the program.
void WaitOrDie(std::future<int> &future, int *pnResult) {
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
    bool8_t bChanged = 1;
    EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(bChanged, 0);
  }
  bStop.store(true);
  for (std::thread &thread : vecThreads) thread.join();
  EXPECT_EQ(nFailures.load(), 0);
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
      if (IFGetInfo(hIface, INTERFACE_INFO_ID, &iType, chText, &nSize) == GC_ERR_INVALID_HANDLE) break;
    }
  });
  while (!bStarted.load()) std::this_thread::yield();
  m_pBackend->RemoveNode("ztfglc0");
  std::future<int> update = std::async(std::launch::async, [&] { return TLUpdateInterfaceList(m_hTL, nullptr, 1000); });
  int nRet = -1;
  WaitOrDie(update, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  consumer.join();
  EXPECT_EQ(NumInterfaces(), 0u);
}

// Every TLOpen makes a transport layer, and each one's update enumerates into
// the driver library's one card list. An interface of the other transport
// layer opens its card through its own record, never through that list,
// which a failed enumeration (card 1's PCI information, every other update)
// clears in place.
TEST_F(CIfaceTest, SecondTransportLayerUpdatesWhileInterfacesOpen) {
  AddCard("ztfglc0", "S1", 0x300);
  std::shared_ptr<CEmuCard> pSecond = AddCard("ztfglc1", "S2", 0x200);
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  TL_HANDLE hOtherTL = nullptr;
  ASSERT_EQ(TLOpen(&hOtherTL), GC_ERR_SUCCESS);
  std::atomic<bool> bStop{false};
  std::thread updater([&] {
    while (!bStop.load()) {
      pSecond->FailRequest(LIBLC_REQ_PCI_INFO, EIO);
      (void)TLUpdateInterfaceList(hOtherTL, nullptr, 1000);
      EXPECT_EQ(TLUpdateInterfaceList(hOtherTL, nullptr, 1000), GC_ERR_SUCCESS);
    }
  });
  for (int nRound = 0; nRound < 40; ++nRound) {
    IF_HANDLE hIface = nullptr;
    const int nRet = TLOpenInterface(m_hTL, kID, &hIface);
    if (nRet != GC_ERR_SUCCESS) {
      ADD_FAILURE() << "open answered " << nRet;
      break;
    }
    // The serial number register of the card the interface opened.
    char chSerial[64] = {0};
    size_t nSize = sizeof(chSerial);
    EXPECT_EQ(GCReadPort(hIface, 0x144, chSerial, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chSerial, "S1");
    EXPECT_EQ(IFClose(hIface), GC_ERR_SUCCESS);
  }
  bStop.store(true);
  updater.join();
  EXPECT_EQ(TLClose(hOtherTL), GC_ERR_SUCCESS);
}
