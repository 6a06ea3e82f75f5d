// libZtLCProducer as a consumer drives it, against the card daemon, with card
// faults scripted through the daemon's control socket: a transient error of
// one card during a list update closes no open interface, and a card that
// answers late stalls no call on another card's interface.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"
#include "lc_card/CardControl.h"

namespace {

constexpr const char *kCard0 = "LC-A-S1-300";  // ztfglc0
constexpr const char *kCard1 = "LC-A-S2-200";  // ztfglc1, listed first (lower PCI location)

// Both cards listed and open.
class CListFaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *pSkip = getenv("ZT_CARD_NS_SKIP");
    if (pSkip != nullptr) GTEST_SKIP() << "card daemon not available: " << pSkip;
    if (getenv("ZT_CARD_FUSE_DIR") == nullptr) GTEST_SKIP() << "not started through zt-card-namespace";
    // /var/tmp is a private tmpfs here: the cache and the logs stay in it.
    std::filesystem::create_directories("/var/tmp/lc_faults_e2e/home");
    setenv("ALLUSERSPROFILE", "/var/tmp/lc_faults_e2e/home", 1);
    ASSERT_EQ(chdir("/var/tmp/lc_faults_e2e"), 0);
    ASSERT_TRUE(m_producer.Load(ZT_LC_LIBRARY));
    ASSERT_EQ(m_producer.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.TLOpen(&m_hTL), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.TLOpenInterface(m_hTL, kCard0, &m_hCard0), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.TLOpenInterface(m_hTL, kCard1, &m_hCard1), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    if (m_hTL != nullptr) {
      EXPECT_EQ(m_producer.TLClose(m_hTL), GC_ERR_SUCCESS);
      EXPECT_EQ(m_producer.GCCloseLib(), GC_ERR_SUCCESS);
    }
  }
  // The interface's ID as IFGetInfo answers it, or the error code.
  std::string InterfaceID(IF_HANDLE hIface) {
    char chID[64] = {0};
    size_t nSize = sizeof(chID);
    INFO_DATATYPE iType = 0;
    const GC_ERROR nRet = m_producer.IFGetInfo(hIface, INTERFACE_INFO_ID, &iType, chID, &nSize);
    return nRet == GC_ERR_SUCCESS ? std::string(chID) : "error " + std::to_string(nRet);
  }
  // Both interfaces answer and the list holds both cards in PCI order.
  void ExpectBothOpenAndListed() {
    EXPECT_EQ(InterfaceID(m_hCard0), kCard0);
    EXPECT_EQ(InterfaceID(m_hCard1), kCard1);
    uint32_t nCount = 0;
    EXPECT_EQ(m_producer.TLGetNumInterfaces(m_hTL, &nCount), GC_ERR_SUCCESS);
    EXPECT_EQ(nCount, 2u);
    std::vector<std::string> vecIDs;
    for (uint32_t i = 0; i < nCount; ++i) {
      char chID[64] = {0};
      size_t nSize = sizeof(chID);
      EXPECT_EQ(m_producer.TLGetInterfaceID(m_hTL, i, chID, &nSize), GC_ERR_SUCCESS);
      vecIDs.push_back(chID);
    }
    EXPECT_EQ(vecIDs, (std::vector<std::string>{kCard1, kCard0}));
  }
  CGenTLProducer m_producer;
  TL_HANDLE m_hTL = nullptr;
  IF_HANDLE m_hCard0 = nullptr;
  IF_HANDLE m_hCard1 = nullptr;
};

}  // namespace

// A transient error is no evidence that a card is gone: a failed enumeration
// answers its error and keeps the list and both open interfaces; an open card
// whose identity refresh fails keeps its record and its interface.
TEST_F(CListFaultsE2E, TransientCardErrorsCloseNothing) {
  // One EIO on card 0's PCI-information request fails the enumeration.
  ASSERT_EQ(CardControl("fail ztfglc0 pci-info " + std::to_string(EIO) + " 1"), "ok");
  bool8_t bChanged = 7;
  EXPECT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_IO);
  EXPECT_EQ(bChanged, 7);
  ExpectBothOpenAndListed();
  EXPECT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 0);
  ExpectBothOpenAndListed();

  // Three dropped acknowledgements (every send of one read) fail card 0's
  // identity refresh through its open interface.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CardControl("gencp ztfglc0 drop"), "ok");
  EXPECT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 0);
  ExpectBothOpenAndListed();
  uint8_t abyValue[4] = {0};
  size_t nSize = sizeof(abyValue);
  EXPECT_EQ(m_producer.GCReadPort(m_hCard0, 0x30028, abyValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  ExpectBothOpenAndListed();
}

// While an update waits for card 0's late acknowledgement, a call on card 1's
// interface answers at once: the daemon still holds card 0's answer back when
// the call has returned. The delay (2 s) stays within the GenCP client's
// patience for one read (three sends of three 300 ms waits), so the update
// waits it out and then succeeds.
TEST_F(CListFaultsE2E, LateCardStallsNoCallOnAnotherInterface) {
  ASSERT_EQ(CardControlValues("late ztfglc0"), std::vector<long long>{0});
  ASSERT_EQ(CardControl("gencp ztfglc0 delay 2000"), "ok");
  std::future<GC_ERROR> update =
      std::async(std::launch::async, [&] { return m_producer.TLUpdateInterfaceList(m_hTL, nullptr, 1000); });
  // The update is inside card 0's traffic once the card holds its answer back.
  const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (CardControlValues("late ztfglc0") != std::vector<long long>{1}) {
    ASSERT_LT(std::chrono::steady_clock::now(), tGiveUp) << "the update never reached card 0";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(InterfaceID(m_hCard1), kCard1);
  EXPECT_EQ(CardControlValues("late ztfglc0"), std::vector<long long>{1}) << "the call waited for card 0";
  EXPECT_EQ(update.get(), GC_ERR_SUCCESS);
  ExpectBothOpenAndListed();
}
