// Loading descriptions (text and zip), reloading, the facade, the shared
// description fixture and the rewrite of all features.
#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

#include "NodeMapTestSupport.h"
#include "Tools/InnerTool.h"

namespace {

const std::string kSmall = Doc("<Integer Name=\"N\"><Value>11</Value></Integer>");

// Offsets of the fields of a zip's first local header and its central entry.
size_t CentralEntry(const std::string &strZip) { return strZip.find(std::string("PK\x01\x02", 4)); }

void Patch32(std::string &strZip, size_t nOffset, uint32_t nValue) {
  for (int i = 0; i < 4; ++i) strZip[nOffset + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

TEST(LcNodeMapLoad, TextIsParsedExactlyTheGivenLength) {
  CMap map;
  const std::string strText = kSmall + "garbage that is not XML <<<";
  EXPECT_EQ(map.imp.LoadXml(strText.data(), static_cast<uint32_t>(kSmall.size())), 0);
  EXPECT_EQ(map.Int("N"), 11);
  EXPECT_EQ(map.imp.LoadXml(strText.data(), static_cast<uint32_t>(strText.size())), NODEMAP_ERR_BAD_XML);
  int nRet = 0;
  map.Int("N", &nRet);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_FOUND);
  EXPECT_EQ(map.Load("<Other><Integer Name=\"N\"/></Other>"), NODEMAP_ERR_BAD_XML);
  EXPECT_EQ(map.imp.LoadXml(nullptr, 5), NODEMAP_ERR_INVALID_PARAMETER);
  EXPECT_EQ(map.imp.LoadXml(kSmall.data(), 0), NODEMAP_ERR_INVALID_PARAMETER);
  CXmlParserImp noPort(nullptr);
  EXPECT_EQ(noPort.LoadXml(kSmall.data(), static_cast<uint32_t>(kSmall.size())), NODEMAP_ERR_INVALID_PARAMETER);
}

TEST(LcNodeMapLoad, ReloadClearsTheCache) {
  CMap map;
  ASSERT_EQ(map.Load(kSmall), 0);
  EXPECT_EQ(map.Int("N"), 11);
  EXPECT_EQ(map.imp.NodeCacheSize(), 1u);
  ASSERT_EQ(map.Load(Doc("<Integer Name=\"N\"><Value>22</Value></Integer>")), 0);
  EXPECT_EQ(map.imp.NodeCacheSize(), 0u);
  EXPECT_EQ(map.Int("N"), 22);
  EXPECT_EQ(map.Load("not xml"), NODEMAP_ERR_BAD_XML);
  EXPECT_EQ(map.imp.NodeCacheSize(), 0u);
}

TEST(LcNodeMapLoad, ZipArchives) {
  const std::string strXml = FixtureXml();
  ASSERT_FALSE(strXml.empty());
  for (bool bDeflate : {true, false}) {
    const std::string strZip = MakeZip("LightControllerInterface.xml", strXml, bDeflate);
    ASSERT_FALSE(strZip.empty());
    CMap map;
    EXPECT_EQ(map.imp.LoadXmlFromZip(strZip.data(), static_cast<uint32_t>(strZip.size())), 0);
    EXPECT_EQ(map.Int("InterfaceRevision"), 3);

    // Cut short: no end of the central directory.
    EXPECT_EQ(map.imp.LoadXmlFromZip(strZip.data(), static_cast<uint32_t>(strZip.size() / 2)), NODEMAP_ERR_BAD_ZIP);
    // Not a zip at all.
    EXPECT_EQ(map.imp.LoadXmlFromZip(strXml.data(), static_cast<uint32_t>(strXml.size())), NODEMAP_ERR_BAD_ZIP);

    // A CRC that does not match the data.
    std::string strBadCrc = strZip;
    Patch32(strBadCrc, 14, 0x12345678);
    Patch32(strBadCrc, CentralEntry(strBadCrc) + 16, 0x12345678);
    EXPECT_EQ(map.imp.LoadXmlFromZip(strBadCrc.data(), static_cast<uint32_t>(strBadCrc.size())), NODEMAP_ERR_BAD_ZIP);

    // A declared size beyond the cap.
    std::string strHuge = strZip;
    Patch32(strHuge, 22, 0xFFFFFF00u);
    Patch32(strHuge, CentralEntry(strHuge) + 24, 0xFFFFFF00u);
    EXPECT_EQ(map.imp.LoadXmlFromZip(strHuge.data(), static_cast<uint32_t>(strHuge.size())), NODEMAP_ERR_BAD_ZIP);

    // A declared size smaller than the data: the entry read is short and fails its CRC.
    std::string strShort = strZip;
    Patch32(strShort, 22, 100);
    Patch32(strShort, CentralEntry(strShort) + 24, 100);
    EXPECT_EQ(map.imp.LoadXmlFromZip(strShort.data(), static_cast<uint32_t>(strShort.size())), NODEMAP_ERR_BAD_ZIP);

    // The map keeps working after the failures.
    EXPECT_EQ(map.imp.LoadXmlFromZip(strZip.data(), static_cast<uint32_t>(strZip.size())), 0);
    EXPECT_EQ(map.Int("InterfaceRevision"), 3);
  }
  CMap map;
  EXPECT_EQ(map.imp.LoadXmlFromZip(nullptr, 10), NODEMAP_ERR_INVALID_PARAMETER);
  const std::string strNotXml = MakeZip("a.xml", "not xml", true);
  EXPECT_EQ(map.imp.LoadXmlFromZip(strNotXml.data(), static_cast<uint32_t>(strNotXml.size())), NODEMAP_ERR_BAD_XML);
}

TEST(LcNodeMapFacade, AnswersThroughTheImplementation) {
  CFakePort port;
  CXmlParser parser(&port);
  EXPECT_TRUE(ZtLcTools::IsSecureCallReportInit());
  const std::string strXml = FixtureXml();
  ASSERT_EQ(parser.LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size())), 0);
  int64_t nValue = 0;
  EXPECT_EQ(parser.GetIntValue("InterfaceRevision", &nValue, true), 0);
  EXPECT_EQ(nValue, 3);
  EXPECT_EQ(parser.SetIntValue("SeqExpNumber", 4, true), 0);
  EXPECT_EQ(port.GetBe32(0x101C), 4u);
  EXPECT_EQ(parser.SetEnumValue("StreamSelector", 1, false), 0);
  char szName[16];
  uint32_t nCount = 0;
  EXPECT_EQ(parser.GetEnumValue("StreamSelector", szName, sizeof szName, &nValue, &nCount, false), 0);
  EXPECT_STREQ(szName, "Stream1");
  ENUM_VALUE_EX record;
  EXPECT_EQ(parser.GetEnumValueEx("MultiLightControl", &record, false), 0);
  EXPECT_EQ(record.nSupportedNum, 3u);
  EXPECT_EQ(parser.ExecuteCommand("ResetCommand", false), 0);
  EXPECT_EQ(port.GetBe32(0x1020), 1u);
  REGISTER_INFO info;
  EXPECT_EQ(parser.GetRegisterInfo("StreamSelector", &info, false), 0);
  EXPECT_EQ(info.nAddress, 0x1000u);
  EXPECT_EQ(parser.RewriteAllFeatures(), 0);
  const std::string strZip = MakeZip("x.xml", strXml, true);
  EXPECT_EQ(parser.LoadXmlFromZip(strZip.data(), static_cast<uint32_t>(strZip.size())), 0);
}

// The description that the interface and device modules read.
class LcNodeMapFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_map.Load(FixtureXml()), 0);
    CFakePort &port = m_map.port;
    port.SetBe32(0x1000, 0);           // StreamSelector
    port.SetBe32(0x1004, 1);           // FrameChunkSource
    port.SetBe32(0x1008, 0);           // TLParamsLocked
    port.SetBe32(0x100C, 0x05000001);  // FTOMode 5, FrameMerge 1
    port.SetBe32(0x1010, 0x14);        // MultiLightControl
    port.SetBe32(0x1014, 2);           // MultiISPSelector
    port.SetBe32(0x1018, 1);           // SeqExpEnable
    port.SetBe32(0x101C, 3);           // SeqExpNumber
    port.SetBe32(0x1024, 50);          // ExposureRaw
    port.SetBe32(0x1100, 0xA0000000);  // FTO and chunk supported; multi-ISP and counter not
    port.ResetCounters();
  }
  CMap m_map;
};

TEST_F(LcNodeMapFixture, FeaturesThatTheModulesRead) {
  const struct {
    const char *pName;
    bool bVerify;
    int nRet;
    int64_t nValue;
  } kIntegers[] = {{"TLParamsLocked", false, 0, 0}, {"FrameMerge", false, 0, 1},  {"FTOMode", true, 0, 5},
                   {"SeqExpEnable", true, 0, 1},    {"SeqExpNumber", true, 0, 3}, {"ExposureTime", false, 0, 100}};
  for (const auto &c : kIntegers) {
    int nRet = 1;
    EXPECT_EQ(m_map.Int(c.pName, &nRet, c.bVerify), c.nValue) << c.pName;
    EXPECT_EQ(nRet, c.nRet) << c.pName;
  }
  char szName[64];
  int64_t nValue = 0;
  EXPECT_EQ(m_map.imp.GetEnumValue("MultiLightControl", nullptr, 0, &nValue, nullptr, false), 0);
  EXPECT_EQ(nValue & 0xF, 4);
  // Not implemented on this card: a verified read stops.
  EXPECT_EQ(m_map.imp.GetEnumValue("MultiISPSelector", szName, sizeof szName, &nValue, nullptr, true),
            NODEMAP_ERR_NOT_FOUND);
  EXPECT_EQ(m_map.imp.GetEnumValue("FrameChunkSource", szName, sizeof szName, &nValue, nullptr, true), 0);
  EXPECT_STREQ(szName, "Timestamp");
  ENUM_VALUE_EX record;
  EXPECT_EQ(m_map.imp.GetEnumValueEx("FrameChunkSource", &record, false), 0);
  EXPECT_EQ(record.nSupportedNum, 2u);  // Counter is not implemented
  // Select, read and restore as the interface module does.
  EXPECT_EQ(m_map.imp.SetEnumValue("StreamSelector", 1, false), 0);
  EXPECT_EQ(m_map.imp.SetIntValue("TLParamsLocked", 1, false), 0);
  EXPECT_EQ(m_map.imp.SetEnumValue("StreamSelector", 0, false), 0);
  EXPECT_EQ(m_map.port.GetBe32(0x1008), 1u);
  // Masked fields sharing one register keep each other's bits.
  EXPECT_EQ(m_map.imp.SetIntValue("FTOMode", 9, true), 0);
  EXPECT_EQ(m_map.port.GetBe32(0x100C), 0x09000001u);
  EXPECT_EQ(m_map.imp.SetIntValue("FrameMerge", 0, false), 0);
  EXPECT_EQ(m_map.port.GetBe32(0x100C), 0x09000000u);
}

TEST_F(LcNodeMapFixture, PortTransactionsPerOperation) {
  int nRet = 0;
  m_map.Int("SeqExpNumber", &nRet, false);
  EXPECT_EQ(m_map.port.m_nReads, 1u);
  m_map.port.ResetCounters();
  m_map.Int("FTOMode", &nRet, true);  // one read for the test, one for the value
  EXPECT_EQ(m_map.port.m_nReads, 2u);
  m_map.port.ResetCounters();
  EXPECT_EQ(m_map.imp.SetIntValue("SeqExpNumber", 5, false), 0);
  EXPECT_EQ(m_map.port.m_nReads, 0u);
  EXPECT_EQ(m_map.port.m_nWrites, 1u);
  m_map.port.ResetCounters();
  EXPECT_EQ(m_map.imp.SetIntValue("FrameMerge", 1, false), 0);  // read-modify-write
  EXPECT_EQ(m_map.port.m_nReads, 1u);
  EXPECT_EQ(m_map.port.m_nWrites, 1u);
}

TEST_F(LcNodeMapFixture, RewriteAllFeaturesWritesBackEveryWritableFeature) {
  EXPECT_EQ(m_map.imp.RewriteAllFeatures(), 0);
  std::set<uint64_t> setWritten(m_map.port.m_vecWrites.begin(), m_map.port.m_vecWrites.end());
  // Visible, writable, unlocked features; TLParamsLocked is invisible, the
  // command and the unimplemented MultiISPSelector are left out, and so is
  // ExposureTime, whose pValue (a converter) carries no AccessMode.
  for (uint64_t nAddress : {0x1000u, 0x1004u, 0x100Cu, 0x1010u, 0x1018u, 0x101Cu})
    EXPECT_EQ(setWritten.count(nAddress), 1u) << std::hex << nAddress;
  for (uint64_t nAddress : {0x1008u, 0x1014u, 0x1020u, 0x1024u})
    EXPECT_EQ(setWritten.count(nAddress), 0u) << std::hex << nAddress;
  // The selector went through its entries and was put back; values are unchanged.
  EXPECT_EQ(m_map.port.GetBe32(0x1000), 0u);
  EXPECT_EQ(m_map.port.GetBe32(0x100C), 0x05000001u);
  EXPECT_EQ(m_map.port.GetBe32(0x1024), 50u);
  // A failed read is not written back as 0.
  m_map.port.ResetCounters();
  m_map.port.m_setFailReadAt.insert(0x101C);
  EXPECT_EQ(m_map.imp.RewriteAllFeatures(), m_map.port.m_nReadError);
  std::set<uint64_t> setAgain(m_map.port.m_vecWrites.begin(), m_map.port.m_vecWrites.end());
  EXPECT_EQ(setAgain.count(0x101Cu), 0u);
  EXPECT_EQ(setAgain.count(0x1010u), 1u);
  EXPECT_EQ(m_map.port.GetBe32(0x101C), 3u);
}

}  // namespace
