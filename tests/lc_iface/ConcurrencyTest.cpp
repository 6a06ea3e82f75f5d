// The interface list under concurrent consumers: updates racing interface
// information and register reads, a card that vanishes while a consumer
// thread is inside its interface (the update closes it without deadlock),
// another transport layer's updates, and card traffic (an update's, an
// open's) that no call on the list or on another interface waits for.
#include <errno.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "HandleFactory/HandleFactory.h"
#include "IfaceTestKit.h"
#include "LcDriver/LibLCRequests.h"
#include "TransportLayer/IdentitySource.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

// Model, serial number and version in hexadecimal digits, matching a card added as "S1" with
// 0x300.
constexpr const char *kID = "LC-A-S1-300";

// TLOpenInterface makes its interfaces with pfnCreate.
void UseInterfaceCreator(int (*pfnCreate)(IIFModule **)) {
  SModuleCreators creators{};
  creators.pfnCreateTransportLayer = &CreateTransportLayerLC;
  creators.pfnCreateInterface = pfnCreate;
  SetModuleCreators(creators);
}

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

namespace {

// An identity channel that a test holds: the list update's card traffic for a
// card that is not open waits in it until the test lets it go.
class CHeldIdentityPort : public IPort {
 public:
  explicit CHeldIdentityPort(std::string strSerial) : m_strSerial(std::move(strSerial)) {}
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    std::memset(pBuffer, 0, *piSize);
    const std::string strText = iAddress == EMU_REG_MODEL ? "LC-A" : iAddress == EMU_REG_SERIAL ? m_strSerial : "";
    std::memcpy(pBuffer, strText.data(), strText.size());
    return GC_ERR_SUCCESS;
  }
  int Write(uint64_t, const void *, size_t *) override { return GC_ERR_SUCCESS; }

 private:
  std::string m_strSerial;
};

// Card 0 (S1) is held; the other card (S2) answers at once.
class CHeldIdentityChannel : public IIdentityChannel {
 public:
  explicit CHeldIdentityChannel(std::string strSerial) : m_port(std::move(strSerial)) {}
  IPort *Port() override { return &m_port; }

 private:
  CHeldIdentityPort m_port;
};

std::mutex g_mtxHold;
std::condition_variable g_cvHold;
bool g_bHoldEntered = false;
bool g_bHoldReleased = false;
// The card whose identity channel is held (ztfglc0 holds S1, ztfglc1 S2).
std::string g_strHeldPath = "/dev/ztfglc0";

int OpenHeldChannel(const DEVICE_INFO *pstCard, std::unique_ptr<IIdentityChannel> *ppChannel) {
  const std::string strPath = pstCard->pchDevicePath;
  const char *pSerial = strPath == "/dev/ztfglc0" ? "S1" : "S2";
  if (strPath != g_strHeldPath) {
    ppChannel->reset(new CHeldIdentityChannel(pSerial));
    return GC_ERR_SUCCESS;
  }
  std::unique_lock<std::mutex> lock(g_mtxHold);
  g_bHoldEntered = true;
  g_cvHold.notify_all();
  g_cvHold.wait(lock, [] { return g_bHoldReleased; });
  ppChannel->reset(new CHeldIdentityChannel(pSerial));
  return GC_ERR_SUCCESS;
}

// Holds the next update in the held card's identity channel: the hold is armed
// here and ReleaseHold lets it go.
void ArmHold(const char *pPath) {
  std::lock_guard<std::mutex> lock(g_mtxHold);
  g_bHoldEntered = g_bHoldReleased = false;
  g_strHeldPath = pPath;
}

void WaitHoldEntered() {
  std::unique_lock<std::mutex> lock(g_mtxHold);
  g_cvHold.wait(lock, [] { return g_bHoldEntered; });
}

void ReleaseHold() {
  {
    std::lock_guard<std::mutex> lock(g_mtxHold);
    g_bHoldReleased = true;
  }
  g_cvHold.notify_all();
}

}  // namespace

// While an update waits for one card's identity, calls on the list and on
// another card's interface, its close and a new open do not wait for it.
TEST_F(CIfaceTest, ListCallsDoNotWaitForAnotherCardsIdentity) {
  AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  IF_HANDLE hSecond = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S2-200", &hSecond), GC_ERR_SUCCESS);
  ArmHold("/dev/ztfglc0");
  SetIdentityChannelOpener(&OpenHeldChannel);
  std::future<int> update = std::async(std::launch::async, [&] { return TLUpdateInterfaceList(m_hTL, nullptr, 1000); });
  WaitHoldEntered();
  std::future<int> calls = std::async(std::launch::async, [&] {
    char chText[64];
    size_t nSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    int nRet = IFGetInfo(hSecond, INTERFACE_INFO_DISPLAYNAME, &iType, chText, &nSize);
    nSize = sizeof(chText);
    if (nRet == GC_ERR_SUCCESS) nRet = TLGetInterfaceInfo(m_hTL, kID, 1005, &iType, chText, &nSize);
    uint32_t nCount = 0;
    if (nRet == GC_ERR_SUCCESS) nRet = TLGetNumInterfaces(m_hTL, &nCount);
    if (nRet == GC_ERR_SUCCESS) nRet = IFClose(hSecond);
    if (nRet == GC_ERR_SUCCESS) nRet = TLOpenInterface(m_hTL, "LC-A-S2-200", &hSecond);
    return nRet;
  });
  int nRet = -1;
  WaitOrDie(calls, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(update.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ReleaseHold();
  WaitOrDie(update, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  SetIdentityChannelOpener(nullptr);
  EXPECT_EQ(NumInterfaces(), 2u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S2-200");
  EXPECT_EQ(InterfaceID(1), "LC-A-S1-300");
  EXPECT_EQ(IFClose(hSecond), GC_ERR_SUCCESS);
}

namespace {

// The interfaces TLOpenInterface creates, as the test's creator saw them.
std::atomic<IIFModule *> g_pLastCreated{nullptr};

int CreateRecordedInterface(IIFModule **ppObject) {
  const int nRet = CreateInterfaceLC(ppObject);
  if (nRet == GC_ERR_SUCCESS) g_pLastCreated.store(*ppObject);
  return nRet;
}

}  // namespace

// An interface whose open is slow (its card answers late): while its Init
// runs, the list and the other interface answer at once, and the new
// object's handle reaches nothing until Init has worked.
TEST_F(CIfaceTest, SlowOpenBlocksNoOtherCallAndIsUnreachableUntilOpen) {
  std::shared_ptr<CEmuCard> pSlow = AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  UseInterfaceCreator(&CreateRecordedInterface);
  IF_HANDLE hSecond = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S2-200", &hSecond), GC_ERR_SUCCESS);
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  g_pLastCreated.store(nullptr);
  // Each of the open's first acknowledgements arrives 600 ms late (within the
  // client's three waits of 300 ms).
  for (int i = 0; i < 4; ++i) pSlow->QueueGenCPFault({EEmuGenCPFault::kDelay, 600});
  const size_t nBefore = pSlow->GenCPLog().size();
  IF_HANDLE hSlow = nullptr;
  std::future<int> open = std::async(std::launch::async, [&] { return TLOpenInterface(m_hTL, kID, &hSlow); });
  // The open is inside its card traffic once the card has its first request.
  while (pSlow->GenCPLog().size() == nBefore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  IIFModule *pOpening = g_pLastCreated.load();
  ASSERT_NE(pOpening, nullptr);
  void *hOpening = static_cast<CHandleObject *>(pOpening);
  std::future<int> calls = std::async(std::launch::async, [&] {
    char chText[64];
    size_t nSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    int nRet = IFGetInfo(hSecond, INTERFACE_INFO_DISPLAYNAME, &iType, chText, &nSize);
    nSize = sizeof(chText);
    if (nRet == GC_ERR_SUCCESS) nRet = TLGetInterfaceInfo(m_hTL, kID, 1005, &iType, chText, &nSize);
    // The handle of the object still opening answers as an unknown one.
    nSize = sizeof(chText);
    if (nRet == GC_ERR_SUCCESS &&
        IFGetInfo(hOpening, INTERFACE_INFO_ID, &iType, chText, &nSize) != GC_ERR_INVALID_HANDLE)
      nRet = GC_ERR_ERROR;
    return nRet;
  });
  int nRet = -1;
  WaitOrDie(calls, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(open.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  WaitOrDie(open, &nRet);
  ASSERT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(hSlow, hOpening);
  char chID[64];
  size_t nSize = sizeof(chID);
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(IFGetInfo(hSlow, INTERFACE_INFO_ID, &iType, chID, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(IFClose(hSlow), GC_ERR_SUCCESS);
  EXPECT_EQ(IFClose(hSecond), GC_ERR_SUCCESS);
}

namespace {

// An interface that always lives at one address: a closed interface's handle
// is the next one's, as a reused allocation would make it.
class CSlotInterface : public CInterfaceLayerLC {
 public:
  static void *operator new(size_t nSize) {
    if (nSize > sizeof(s_slot) || s_bTaken.exchange(true)) throw std::bad_alloc();
    return s_slot;
  }
  static void operator delete(void *) { s_bTaken.store(false); }

 private:
  alignas(CInterfaceLayerLC) static unsigned char s_slot[sizeof(CInterfaceLayerLC)];
  static std::atomic<bool> s_bTaken;
};

alignas(CInterfaceLayerLC) unsigned char CSlotInterface::s_slot[sizeof(CInterfaceLayerLC)];
std::atomic<bool> CSlotInterface::s_bTaken{false};

int CreateSlotInterface(IIFModule **ppObject) {
  CSlotInterface *pObject = nullptr;
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}

}  // namespace

// An update reads a record's interface handle before its card traffic; that
// interface closes meanwhile and another card's opens at the same address.
// The update refreshes the record through its own card, never through the
// other card's interface.
TEST_F(CIfaceTest, RefreshThroughAReusedHandleReadsTheRecordsOwnCard) {
  AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  UseInterfaceCreator(&CreateSlotInterface);
  IF_HANDLE hFirst = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, kID, &hFirst), GC_ERR_SUCCESS);
  // Card 1 (0x200) comes first in the list: the update waits in its identity
  // while it already holds card 0's record with its interface handle.
  ArmHold("/dev/ztfglc1");
  SetIdentityChannelOpener(&OpenHeldChannel);
  std::future<int> update = std::async(std::launch::async, [&] { return TLUpdateInterfaceList(m_hTL, nullptr, 1000); });
  WaitHoldEntered();
  EXPECT_EQ(IFClose(hFirst), GC_ERR_SUCCESS);
  IF_HANDLE hOther = nullptr;
  EXPECT_EQ(TLOpenInterface(m_hTL, "LC-A-S2-200", &hOther), GC_ERR_SUCCESS);
  EXPECT_EQ(hOther, hFirst);
  ReleaseHold();
  int nRet = -1;
  WaitOrDie(update, &nRet);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  SetIdentityChannelOpener(nullptr);
  ASSERT_EQ(NumInterfaces(), 2u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S2-200");
  EXPECT_EQ(InterfaceID(1), kID);
  EXPECT_EQ(InterfaceText(kID, 1001), "S1");
  EXPECT_EQ(IFClose(hOther), GC_ERR_SUCCESS);
}
