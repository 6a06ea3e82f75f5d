// libZtLCProducer as a consumer drives it, against the card daemon: register
// the interface trigger event, set a trigger bit and receive its event, then
// load a firmware file and follow GCGetUpgradeProcess to 100 %; one upgrade
// per card across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"
#include "lc_card/CardControl.h"

namespace {

// Laid over the buffer that EventGetData fills, so order and width of the two fields matter; the
// test expects exactly these 16 bytes.
struct SEventNode {
  uint64_t nEventId;
  uint64_t nTimeStamp;
};

// Skips outside the card namespace; prepares the private folders.
bool PrepareCardNamespace(std::string *pstrSkip) {
  const char *pSkip = getenv("ZT_CARD_NS_SKIP");
  if (pSkip != nullptr) {
    *pstrSkip = std::string("card daemon not available: ") + pSkip;
    return false;
  }
  if (getenv("ZT_CARD_FUSE_DIR") == nullptr) {
    *pstrSkip = "not started through zt-card-namespace";
    return false;
  }
  // /var/tmp is a private tmpfs here.
  std::filesystem::create_directories("/var/tmp/lc_events_e2e/home");
  setenv("ALLUSERSPROFILE", "/var/tmp/lc_events_e2e/home", 1);
  return chdir("/var/tmp/lc_events_e2e") == 0;
}

std::string FirmwareFile(const std::string &strName, size_t nSize) {
  const std::string strPath = "/var/tmp/lc_events_e2e/" + strName;
  std::ofstream file(strPath, std::ios::binary);
  for (size_t i = 0; i < nSize; ++i) file.put(static_cast<char>(i * 31 + 7));
  return strPath;
}

class CEventsDaemonE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string strSkip;
    if (!PrepareCardNamespace(&strSkip)) GTEST_SKIP() << strSkip;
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
  // Opens card 0 and registers its trigger event.
  void OpenWithTriggerEvent(IF_HANDLE *phIface, EVENT_HANDLE *phEvent) {
    bool8_t bChanged = 0;
    ASSERT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.TLOpenInterface(m_hTL, "LC-A-S1-300", phIface), GC_ERR_SUCCESS);
    ASSERT_EQ(m_producer.GCRegisterEvent(*phIface, 1002, phEvent), GC_ERR_SUCCESS);
  }
  void SetTriggerBit(IF_HANDLE hIface, uint64_t nAddress) {
    const uint32_t nData = 0;
    size_t nSize = 4;
    ASSERT_EQ(m_producer.GCWritePort(hIface, nAddress, &nData, &nSize), GC_ERR_SUCCESS);
  }
  CGenTLProducer m_producer;
  TL_HANDLE m_hTL = nullptr;
};

}  // namespace

TEST_F(CEventsDaemonE2E, TriggerEventAndFirmwareUpgrade) {
  IF_HANDLE hIface = nullptr;
  EVENT_HANDLE hEvent = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTriggerEvent(&hIface, &hEvent));
  ASSERT_NO_FATAL_FAILURE(SetTriggerBit(hIface, 0x50138));
  SEventNode stNode{};
  size_t nSize = sizeof(stNode);
  ASSERT_EQ(m_producer.EventGetData(hEvent, &stNode, &nSize, 3000), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, sizeof(stNode));
  EXPECT_EQ(stNode.nEventId, 0x9002u);
  EXPECT_EQ(m_producer.GCUnregisterEvent(hIface, 1002), GC_ERR_SUCCESS);

  std::vector<char> vecImage(5000);
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<char>(i * 31 + 7);
  {
    std::ofstream file("/var/tmp/lc_events_e2e/fw.bin", std::ios::binary);
    file.write(vecImage.data(), static_cast<std::streamsize>(vecImage.size()));
  }
  ASSERT_EQ(m_producer.GCLoadUpgradeFile(hIface, "/var/tmp/lc_events_e2e/fw.bin"), GC_ERR_SUCCESS);
  int32_t nProgress = 0;
  int32_t nLast = 0;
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

// Through the real channel reads: a packet longer than one 1024-byte read
// ends the event thread (every read of it fails); the event received before
// it is delivered, then EventGetData answers -1010 instead of waiting.
TEST_F(CEventsDaemonE2E, PacketLongerThanAChannelReadEndsTheEvent) {
  IF_HANDLE hIface = nullptr;
  EVENT_HANDLE hEvent = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTriggerEvent(&hIface, &hEvent));
  ASSERT_NO_FATAL_FAILURE(SetTriggerBit(hIface, 0x50134));
  ASSERT_EQ(CardControlValues("packet ztfglc0 c0" + std::string(2 * 1099, '0')), std::vector<long long>{1});
  SEventNode stNode{};
  size_t nSize = sizeof(stNode);
  ASSERT_EQ(m_producer.EventGetData(hEvent, &stNode, &nSize, 3000), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, 0x9001u);
  nSize = sizeof(stNode);
  EXPECT_EQ(m_producer.EventGetData(hEvent, &stNode, &nSize, GENTL_INFINITE), GC_ERR_IO);
  nSize = sizeof(stNode);
  EXPECT_EQ(m_producer.EventGetData(hEvent, &stNode, &nSize, 0), GC_ERR_IO);
  EXPECT_EQ(m_producer.GCUnregisterEvent(hIface, 1002), GC_ERR_SUCCESS);
  EXPECT_EQ(m_producer.IFClose(hIface), GC_ERR_SUCCESS);
}

namespace {

constexpr const char *kKeepsProgramming = "LC-A-S7-500";

// The producer in this process with one interface of the card that keeps
// programming.
struct SConsumer {
  CGenTLProducer producer;
  TL_HANDLE hTL = nullptr;
  IF_HANDLE hIface = nullptr;
  bool Open() {
    bool8_t bChanged = 0;
    return producer.Load(ZT_LC_LIBRARY) && producer.GCInitLib() == GC_ERR_SUCCESS &&
           producer.TLOpen(&hTL) == GC_ERR_SUCCESS &&
           producer.TLUpdateInterfaceList(hTL, &bChanged, 1000) == GC_ERR_SUCCESS &&
           producer.TLOpenInterface(hTL, kKeepsProgramming, &hIface) == GC_ERR_SUCCESS;
  }
};

}  // namespace

// A second process cannot upgrade a card another process is upgrading: it
// answers -90002 and the card sees no chunk and no upgrade status from it;
// once the first upgrader is killed, its lock is gone.
TEST(CUpgradeLockE2E, OneUpgradePerCardAcrossProcesses) {
  std::string strSkip;
  if (!PrepareCardNamespace(&strSkip)) GTEST_SKIP() << strSkip;
  const std::string strFile = FirmwareFile("fw_lock.bin", 3000);
  int anReady[2];
  ASSERT_EQ(pipe(anReady), 0);
  const pid_t nChild = fork();
  if (nChild == 0) {
    // The first upgrader: sends the whole image, then the card programs.
    SConsumer consumer;
    char chAnswer = 'n';
    if (consumer.Open() && consumer.producer.GCLoadUpgradeFile(consumer.hIface, strFile.c_str()) == GC_ERR_SUCCESS) {
      int32_t nProgress = 0;
      while (consumer.producer.GCGetUpgradeProcess(consumer.hIface, &nProgress) == GC_ERR_SUCCESS && nProgress < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (nProgress >= 20) chAnswer = 'y';
    }
    if (write(anReady[1], &chAnswer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(nChild, 0);
  close(anReady[1]);
  char chAnswer = 0;
  ASSERT_EQ(read(anReady[0], &chAnswer, 1), 1);
  ASSERT_EQ(chAnswer, 'y');
  const std::vector<long long> vecFirmware = CardControlValues("firmware ztfglc1");
  const std::vector<long long> vecConfigs = CardControlValues("config-log ztfglc1");
  ASSERT_EQ(vecFirmware.size(), 4u);
  EXPECT_EQ(vecFirmware[1], 3000);
  EXPECT_EQ(vecConfigs, std::vector<long long>{1});

  SConsumer second;
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(second.producer.GCLoadUpgradeFile(second.hIface, strFile.c_str()), -90002);
  EXPECT_EQ(CardControlValues("firmware ztfglc1"), vecFirmware);
  EXPECT_EQ(CardControlValues("config-log ztfglc1"), vecConfigs);

  // The killed upgrader's lock goes with it.
  ASSERT_EQ(kill(nChild, SIGKILL), 0);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_EQ(second.producer.GCLoadUpgradeFile(second.hIface, strFile.c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(second.producer.IFClose(second.hIface), GC_ERR_SUCCESS);
  // Started and stopped by the second process.
  EXPECT_EQ(CardControlValues("config-log ztfglc1"), (std::vector<long long>{1, 1, 0}));
  EXPECT_EQ(second.producer.TLClose(second.hTL), GC_ERR_SUCCESS);
  EXPECT_EQ(second.producer.GCCloseLib(), GC_ERR_SUCCESS);
  close(anReady[0]);
}
