// libZtLCProducer as a consumer drives it, against the card daemon: register
// the interface trigger event, set a trigger bit and receive its event, then
// load a firmware file and follow GCGetUpgradeProcess to 100 %.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"

namespace {

// Laid over the buffer that EventGetData fills, so order and width of the two fields matter; the
// test expects exactly these 16 bytes.
struct SEventNode {
  uint64_t nEventId;
  uint64_t nTimeStamp;
};

class CEventsDaemonE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *pSkip = getenv("ZT_CARD_NS_SKIP");
    // Skipping returns from SetUp before anything is loaded, yet TearDown still runs. The null
    // check on m_hTL there keeps it from calling into a library that was not loaded.
    if (pSkip != nullptr) GTEST_SKIP() << "card daemon not available: " << pSkip;
    if (getenv("ZT_CARD_FUSE_DIR") == nullptr) GTEST_SKIP() << "not started through zt-card-namespace";
    // /var/tmp is a private tmpfs here.
    std::filesystem::create_directories("/var/tmp/lc_events_e2e/home");
    // Set before the library is loaded, so that the value is in place however early it is read.
    setenv("ALLUSERSPROFILE", "/var/tmp/lc_events_e2e/home", 1);
    ASSERT_EQ(chdir("/var/tmp/lc_events_e2e"), 0);
    ASSERT_TRUE(m_producer.Load(ZT_LC_LIBRARY));
    ASSERT_EQ(m_producer.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.TLOpen(&m_hTL), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    if (m_hTL != nullptr) {
      EXPECT_EQ(m_producer.TLClose(m_hTL), GC_ERR_SUCCESS);
      EXPECT_EQ(m_producer.GCCloseLib(), GC_ERR_SUCCESS);
    }
  }
  CGenTLProducer m_producer;
  TL_HANDLE m_hTL = nullptr;
};

}  // namespace

TEST_F(CEventsDaemonE2E, TriggerEventAndFirmwareUpgrade) {
  bool8_t bChanged = 0;
  ASSERT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(m_producer.TLOpenInterface(m_hTL, "LC-A-S1-300", &hIface), GC_ERR_SUCCESS);

  EVENT_HANDLE hEvent = nullptr;
  // Registered before the register write below, so that the event finds a receiver.
  ASSERT_EQ(m_producer.GCRegisterEvent(hIface, 1002, &hEvent), GC_ERR_SUCCESS);
  const uint32_t nData = 0;
  size_t nSize = 4;
  ASSERT_EQ(m_producer.GCWritePort(hIface, 0x50138, &nData, &nSize), GC_ERR_SUCCESS);
  SEventNode stNode{};
  // The size is both input and output. It still holds the 4 of the port write and must be set to
  // the 16 bytes of the node.
  nSize = sizeof(stNode);
  ASSERT_EQ(m_producer.EventGetData(hEvent, &stNode, &nSize, 3000), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, sizeof(stNode));
  EXPECT_EQ(stNode.nEventId, 0x9002u);
  EXPECT_EQ(m_producer.GCUnregisterEvent(hIface, 1002), GC_ERR_SUCCESS);

  std::vector<char> vecImage(5000);
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<char>(i * 31 + 7);
  {
    // The inner block closes the stream, so the whole image is on disk before the load.
    std::ofstream file("/var/tmp/lc_events_e2e/fw.bin", std::ios::binary);
    file.write(vecImage.data(), static_cast<std::streamsize>(vecImage.size()));
  }
  ASSERT_EQ(m_producer.GCLoadUpgradeFile(hIface, "/var/tmp/lc_events_e2e/fw.bin"), GC_ERR_SUCCESS);
  int32_t nProgress = 0;
  int32_t nLast = 0;
  // Up to 1000 polls with pauses of 10 ms, so about ten seconds at least before giving up.
  // Progress may stand still but not fall, and the check after the loop tells completion from
  // running out of polls.
  for (int i = 0; i < 1000 && nLast < 100; ++i) {
    ASSERT_EQ(m_producer.GCGetUpgradeProcess(hIface, &nProgress), GC_ERR_SUCCESS);
    EXPECT_GE(nProgress, nLast);
    nLast = nProgress;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(nLast, 100);
  // Reads work again once the upgrade reached 100 %.
  uint8_t abyValue[4] = {0};
  nSize = 4;
  EXPECT_EQ(m_producer.GCReadPort(hIface, 0x30028, abyValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(m_producer.IFClose(hIface), GC_ERR_SUCCESS);
}
