// libZtLCProducer as a consumer drives it, against the card daemon: list the
// cards, open one by a known ID, download its description through the port
// URL and evaluate it with the project's GenICam engine, read and write
// registers, set a trigger bit, close; the description lands in the cache.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ZtGenApi.h"
#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"

namespace {

// The interface port as the GenICam engine's register port.
class CConsumerPort : public GenApi::IPort {
 public:
  CConsumerPort(CGenTLProducer &rProducer, PORT_HANDLE hPort) : m_rProducer(rProducer), m_hPort(hPort) {}
  GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
  void Read(void *pBuffer, int64_t nAddress, int64_t nLength) override {
    size_t nSize = static_cast<size_t>(nLength);
    const GC_ERROR nRet = m_rProducer.GCReadPort(m_hPort, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
    if (nRet != GC_ERR_SUCCESS) throw nRet;
  }
  void Write(const void *pBuffer, int64_t nAddress, int64_t nLength) override {
    size_t nSize = static_cast<size_t>(nLength);
    const GC_ERROR nRet = m_rProducer.GCWritePort(m_hPort, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
    if (nRet != GC_ERR_SUCCESS) throw nRet;
  }

 private:
  CGenTLProducer &m_rProducer;
  PORT_HANDLE m_hPort;
};

class CIfaceDaemonE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *pSkip = getenv("ZT_CARD_NS_SKIP");
    if (pSkip != nullptr) GTEST_SKIP() << "card daemon not available: " << pSkip;
    if (getenv("ZT_CARD_FUSE_DIR") == nullptr) GTEST_SKIP() << "not started through zt-card-namespace";
    // /var/tmp is a private tmpfs here: the cache and the logs stay in it.
    std::filesystem::create_directories("/var/tmp/lc_iface_e2e/home");
    setenv("ALLUSERSPROFILE", "/var/tmp/lc_iface_e2e/home", 1);
    ASSERT_EQ(chdir("/var/tmp/lc_iface_e2e"), 0);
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

TEST_F(CIfaceDaemonE2E, OpenReadDescriptionRegistersAndTrigger) {
  // A consumer that knows the ID opens it without listing first.
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(m_producer.TLOpenInterface(m_hTL, "LC-A-S1-300", &hIface), GC_ERR_SUCCESS);

  bool8_t bChanged = 0;
  ASSERT_EQ(m_producer.TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  uint32_t nCount = 0;
  ASSERT_EQ(m_producer.TLGetNumInterfaces(m_hTL, &nCount), GC_ERR_SUCCESS);
  ASSERT_EQ(nCount, 2u);
  char chID[64] = {0};
  size_t nSize = sizeof(chID);
  ASSERT_EQ(m_producer.TLGetInterfaceID(m_hTL, 0, chID, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chID, "LC-A-S2-200");

  // The description through the URL.
  char chURL[256] = {0};
  nSize = sizeof(chURL);
  ASSERT_EQ(m_producer.GCGetPortURL(hIface, chURL, &nSize), GC_ERR_SUCCESS);
  char chName[128] = {0};
  unsigned long long nAddress = 0;
  unsigned long long nLength = 0;
  ASSERT_EQ(std::sscanf(chURL, "local:%127[^;];%llx;%llx", chName, &nAddress, &nLength), 3) << chURL;
  EXPECT_STREQ(chName, "protocol_interface_xml.zip");
  std::vector<uint8_t> vecZip(nLength);
  nSize = vecZip.size();
  ASSERT_EQ(m_producer.GCReadPort(hIface, nAddress, vecZip.data(), &nSize), GC_ERR_SUCCESS);

  CConsumerPort port(m_producer, hIface);
  GenApi::CNodeMapRef nodeMap("Interface");
  try {
    nodeMap._LoadXMLFromZIPData(vecZip.data(), vecZip.size());
    ASSERT_TRUE(nodeMap._Connect(&port, "Device"));
    auto *pCount = dynamic_cast<GenApi::IInteger *>(nodeMap._GetNode("LightChannelCount"));
    ASSERT_NE(pCount, nullptr);
    EXPECT_EQ(pCount->GetValue(), 4);
  } catch (...) {
    FAIL() << "the description does not evaluate";
  }

  // Registers over GenCP (big-endian on the card), and a trigger bit.
  const uint8_t abyValue[4] = {0, 0, 0, 1};
  nSize = 4;
  ASSERT_EQ(m_producer.GCWritePort(hIface, 0x30028, abyValue, &nSize), GC_ERR_SUCCESS);
  uint8_t abyBack[4] = {0};
  nSize = 4;
  ASSERT_EQ(m_producer.GCReadPort(hIface, 0x30028, abyBack, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::memcmp(abyBack, abyValue, 4), 0);
  const uint32_t nData = 0;
  nSize = 4;
  EXPECT_EQ(m_producer.GCWritePort(hIface, 0x50134, &nData, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(m_producer.IFClose(hIface), GC_ERR_SUCCESS);

  // Fetched from the card, the description is in the cache after the close.
  bool bCached = false;
  for (const auto &entry : std::filesystem::directory_iterator("/var/tmp/lc_iface_e2e/home/GenICam/xml/cache"))
    bCached = bCached || entry.path().extension() == ".zip";
  EXPECT_TRUE(bCached);
}
