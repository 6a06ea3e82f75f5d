// The interface module over the in-process emulated card: access values and
// the process limit, the manifest, URL and URL information, the XML window,
// GenCP reads and writes, trigger bits, stacked access and version strings.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IfaceTestKit.h"
#include "HandleFactory/HandleFactory.h"
#include "ZtGenApi.h"
#include "ZtZipReader.h"

namespace {

// This is the ID the list gives a card of model LC-A with serial S1 at location 0x300. The
// fixture's card and the configurations opened through it must keep those three values, or the
// opens below answer an invalid ID.
constexpr const char *kID = "LC-A-S1-300";

// Binary mode keeps line ends as they are, so results can be compared byte for byte. A file that
// cannot be opened gives an empty string rather than an error.
std::string ReadFile(const std::string &strPath) {
  std::ifstream file(strPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Holds one emulated card, but SetUp opens nothing: each test calls Open itself, so it can first
// choose the access value, queue faults or replace the card.
class CIfaceOpenTest : public CIfaceTest {
 protected:
  void SetUp() override {
    CIfaceTest::SetUp();
    m_pCard = AddCard("ztfglc0", "S1", 0x300);
  }
  void TearDown() override {
    // A test that closes m_hIface itself must set it back to nullptr, as AccessValues does;
    // otherwise this closes a dead handle and the test fails here.
    if (m_hIface != nullptr) {
      EXPECT_EQ(IFClose(m_hIface), GC_ERR_SUCCESS);
    }
    m_pCard.reset();
    CIfaceTest::TearDown();
  }
  // The assertion returns from this helper only, so after a failed open the calling test goes on
  // with a null handle. The default 3 is the highest access value that is accepted, and the port
  // can be written with it.
  void Open(int32_t iAccess = 3) {
    ASSERT_EQ(TLOpenInterfaceWithAccessFlag(m_hTL, kID, &m_hIface, iAccess), GC_ERR_SUCCESS);
  }
  uint8_t PortBool(PORT_INFO_CMD iCmd) {
    // 9 is neither false nor true, so a call that reports success without writing the answer is
    // noticed by the caller's comparison.
    uint8_t bValue = 9;
    size_t nSize = 1;
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(GCGetPortInfo(m_hIface, iCmd, &iType, &bValue, &nSize), GC_ERR_SUCCESS);
    return bValue;
  }
  // Asks about URL 0, the only one there is. On failure it records the error and returns 0, so a
  // caller that sizes a buffer by the result gets an empty one.
  int64_t UrlInt64(URL_INFO_CMD iCmd) {
    int64_t nValue = 0;
    size_t nSize = sizeof(nValue);
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(GCGetPortURLInfo(m_hIface, 0, iCmd, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
    return nValue;
  }
  // The count serves in two ways: an unchanged value proves that a call caused no card traffic,
  // and a value taken before a call is the log index of the first request that call sends.
  size_t GenCPCount() const { return m_pCard->GenCPLog().size(); }

  std::shared_ptr<CEmuCard> m_pCard;
  IF_HANDLE m_hIface = nullptr;
};

// A GenApi port over an interface's register port.
class CInterfacePort : public GenApi::IPort {
 public:
  // The handle is borrowed: the port does not close it, so whoever opened the interface must do
  // so.
  explicit CInterfacePort(IF_HANDLE hIface) : m_hIface(hIface) {}
  GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
  // This signature has no return value, so a failure leaves as a thrown GC_ERROR. That is a plain
  // code and not a std::exception, which is why the test around the node map catches everything.
  void Read(void *pBuffer, int64_t nAddress, int64_t nLength) override {
    size_t nSize = static_cast<size_t>(nLength);
    const GC_ERROR nRet = GCReadPort(m_hIface, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
    if (nRet != GC_ERR_SUCCESS) throw nRet;
  }
  void Write(const void *pBuffer, int64_t nAddress, int64_t nLength) override {
    size_t nSize = static_cast<size_t>(nLength);
    const GC_ERROR nRet = GCWritePort(m_hIface, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
    if (nRet != GC_ERR_SUCCESS) throw nRet;
  }

 private:
  IF_HANDLE m_hIface;
};

}  // namespace

// The card's own description in a GenICam engine: each light output has its
// own brightness and enable, chosen by LightChannelSelector, and the count
// of outputs is the card's, not its port count.
TEST_F(CIfaceTest, LightFeaturesAreSelectedPerOutput) {
  // Port count and light channels differ on purpose: a description that took its count from the
  // ports would answer 4 instead of 6.
  EMU_CARD_CONFIG stConfig;
  stConfig.strSerial = "S1";
  stConfig.nPortCount = 4;
  stConfig.nLightChannels = 6;
  AddCard(stConfig);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_SUCCESS);
  char chURL[256] = {0};
  size_t nSize = sizeof(chURL);
  ASSERT_EQ(GCGetPortURL(hIface, chURL, &nSize), GC_ERR_SUCCESS);
  unsigned long long nAddress = 0;
  unsigned long long nLength = 0;
  // The file name is skipped by %*[^;], which does not count as a conversion, so a full match
  // yields 2: address and length, both hexadecimal without a prefix.
  ASSERT_EQ(std::sscanf(chURL, "local:%*[^;];%llx;%llx", &nAddress, &nLength), 2) << chURL;
  std::vector<uint8_t> vecZip(nLength);
  nSize = vecZip.size();
  ASSERT_EQ(GCReadPort(hIface, nAddress, vecZip.data(), &nSize), GC_ERR_SUCCESS);
  // The node map is given a pointer to this port. Declared before the map, the port is destroyed
  // after it.
  CInterfacePort port(hIface);
  GenApi::CNodeMapRef nodeMap("Interface");
  try {
    nodeMap._LoadXMLFromZIPData(vecZip.data(), vecZip.size());
    // "Device" is the name that the interface also answers for PORT_INFO_PORTNAME.
    ASSERT_TRUE(nodeMap._Connect(&port, "Device"));
    // Each cast gives null both when the node is missing and when it is not an integer node, so
    // the one assertion below covers both cases.
    auto *pCount = dynamic_cast<GenApi::IInteger *>(nodeMap._GetNode("LightChannelCount"));
    auto *pSelector = dynamic_cast<GenApi::IInteger *>(nodeMap._GetNode("LightChannelSelector"));
    auto *pBrightness = dynamic_cast<GenApi::IInteger *>(nodeMap._GetNode("LightBrightness"));
    auto *pEnable = dynamic_cast<GenApi::IInteger *>(nodeMap._GetNode("LightEnable"));
    ASSERT_TRUE(pCount != nullptr && pSelector != nullptr && pBrightness != nullptr && pEnable != nullptr);
    EXPECT_EQ(pCount->GetValue(), 6);
    // The selector counts from zero, so six outputs end at 5.
    EXPECT_EQ(pSelector->GetMax(), 5);
    // Each value goes to the output selected at that moment, so the order matters: output 2 gets
    // brightness 77 and is enabled, then output 5 gets 900 and its enable is left alone.
    pSelector->SetValue(2);
    pBrightness->SetValue(77);
    pEnable->SetValue(1);
    pSelector->SetValue(5);
    pBrightness->SetValue(900);
    // Outputs 0 and 3 were never written and must still read 0. Output 5 has its own brightness
    // but enable 0, which shows that the enable set for output 2 did not spread. 900 also needs
    // more than one byte.
    const struct {
      int64_t nChannel;
      int64_t nBrightness;
      int64_t nEnable;
    } kChannels[] = {{0, 0, 0}, {2, 77, 1}, {3, 0, 0}, {5, 900, 0}};
    for (const auto &c : kChannels) {
      pSelector->SetValue(c.nChannel);
      EXPECT_EQ(pBrightness->GetValue(), c.nBrightness) << "channel " << c.nChannel;
      EXPECT_EQ(pEnable->GetValue(), c.nEnable) << "channel " << c.nChannel;
    }
  } catch (...) {
    // Exceptions of the GenApi library and codes thrown by the port both end here, so the
    // interface is still closed below.
    ADD_FAILURE() << "the description does not evaluate";
  }
  EXPECT_EQ(IFClose(hIface), GC_ERR_SUCCESS);
}

TEST_F(CIfaceOpenTest, AccessValues) {
  // These values lie just outside the accepted range 1 to 3, plus a negative one. The local handle
  // keeps m_hIface null, so nothing is left for TearDown to close.
  for (int32_t iAccess : {0, 4, -1}) {
    IF_HANDLE hIface = nullptr;
    EXPECT_EQ(TLOpenInterfaceWithAccessFlag(m_hTL, kID, &hIface, iAccess), GC_ERR_ACCESS_DENIED) << iAccess;
  }
  Open(1);
  // Read-only: reads work and are reported, writes are refused.
  EXPECT_EQ(PortBool(PORT_INFO_ACCESS_READ), 1);
  EXPECT_EQ(PortBool(PORT_INFO_ACCESS_WRITE), 0);
  uint32_t nValue = 0;
  size_t nSize = 4;
  EXPECT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_SUCCESS);
  // Writes back the value just read, so even a write that got through would leave the register as
  // it was.
  EXPECT_EQ(GCWritePort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(IFClose(m_hIface), GC_ERR_SUCCESS);
  m_hIface = nullptr;
  Open(2);
  EXPECT_EQ(PortBool(PORT_INFO_ACCESS_READ), 1);
  EXPECT_EQ(PortBool(PORT_INFO_ACCESS_WRITE), 1);
  EXPECT_EQ(PortBool(PORT_INFO_BIG_ENDIAN), 1);
  EXPECT_EQ(PortBool(PORT_INFO_LITTLE_ENDIAN), 0);
}

TEST_F(CIfaceOpenTest, ProcessLimitRefusesTheOpen) {
  // The numbers 2, 2, 0 make the open fail; 1, 2, 1 below let it pass.
  m_pCard->OverrideProcessInfo(2, 2, 0);
  IF_HANDLE hIface = nullptr;
  EXPECT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_ACCESS_DENIED);
  // The record is free again for a later open.
  m_pCard->OverrideProcessInfo(1, 2, 1);
  // Had the refused open left its record marked as taken, this one would answer
  // GC_ERR_RESOURCE_IN_USE.
  Open();
}

TEST_F(CIfaceOpenTest, ManifestReadFailureRefusesTheOpen) {
  // Listing first gets the identity reads out of the way. An open of an ID not yet listed has to
  // read the card's identity too, and those reads would use up the faults queued below.
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  // The first GenCP request of the open is the manifest pointer.
  // A read is sent up to three times: every send is refused.
  for (int nSend = 0; nSend < 3; ++nSend) m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, 0x8003});
  IF_HANDLE hIface = nullptr;
  EXPECT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_NOT_AVAILABLE);
  // The three faults are spent and the failed open must have let go of the card, so the same ID
  // opens now.
  Open();
}

TEST_F(CIfaceOpenTest, UrlAndUrlInfo) {
  Open();
  size_t nSize = 0;
  ASSERT_EQ(GCGetPortURL(m_hIface, nullptr, &nSize), GC_ERR_SUCCESS);
  std::vector<char> vecURL(nSize);
  // One byte less than the size query asked for is the tightest case that must fail.
  size_t nShort = nSize - 1;
  EXPECT_EQ(GCGetPortURL(m_hIface, vecURL.data(), &nShort), GC_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(GCGetPortURL(m_hIface, vecURL.data(), &nSize), GC_ERR_SUCCESS);
  const int64_t nFileSize = UrlInt64(URL_INFO_FILE_SIZE);
  char chExpected[128];
  std::snprintf(chExpected, sizeof(chExpected), "local:protocol_interface_xml.zip;%llx;%llx",
                static_cast<unsigned long long>(EMU_XML_ADDRESS), static_cast<unsigned long long>(nFileSize));
  EXPECT_STREQ(vecURL.data(), chExpected);
  // The answer counts two terminators, one for the string and one that ends the list of URLs: a
  // URL of 50 characters needs 52 bytes.
  EXPECT_EQ(nSize, std::strlen(chExpected) + 2);
  EXPECT_EQ(UrlInt64(URL_INFO_FILE_REGISTER_ADDRESS), static_cast<int64_t>(EMU_XML_ADDRESS));
  int64_t nValue = 0;
  size_t nValueSize = sizeof(nValue);
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(GCGetPortURLInfo(m_hIface, 1, URL_INFO_URL, &iType, &nValue, &nValueSize), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(GCGetPortURLInfo(m_hIface, 0, URL_INFO_FILE_SHA1_HASH, &iType, &nValue, &nValueSize),
            GC_ERR_NOT_IMPLEMENTED);
  uint32_t nURLs = 0;
  ASSERT_EQ(GCGetNumPortURLs(m_hIface, &nURLs), GC_ERR_SUCCESS);
  EXPECT_EQ(nURLs, 1u);
}

TEST_F(CIfaceOpenTest, PlainDescriptionIsNamedXml) {
  // The card and backend made by SetUp are given up before the new backend exists. Assigning the
  // new one directly would build it while the old one was still alive.
  m_pCard.reset();
  m_pBackend.reset();
  m_pBackend = std::make_unique<CEmuBackend>();
  m_pBackend->Install();
  // The serial and location stay at their defaults, which must give kID because Open looks the
  // card up by it.
  EMU_CARD_CONFIG stConfig;
  stConfig.bZippedXml = false;
  m_pCard = AddCard(stConfig);
  Open();
  char chURL[128] = {0};
  size_t nSize = sizeof(chURL);
  ASSERT_EQ(GCGetPortURL(m_hIface, chURL, &nSize), GC_ERR_SUCCESS);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // address and length after the second semicolon are left open.
  EXPECT_EQ(std::string(chURL).rfind("local:protocol_interface_xml.xml;", 0), 0u) << chURL;
  const int64_t nFileSize = UrlInt64(URL_INFO_FILE_SIZE);
  std::vector<char> vecXml(static_cast<size_t>(nFileSize));
  nSize = vecXml.size();
  ASSERT_EQ(GCReadPort(m_hIface, EMU_XML_ADDRESS, vecXml.data(), &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(vecXml.data(), vecXml.size()), ReadFile(ZT_CARD_XML_FILE));
}

TEST_F(CIfaceOpenTest, XmlWindowServesTheDescriptionFromMemory) {
  Open();
  const int64_t nFileSize = UrlInt64(URL_INFO_FILE_SIZE);
  std::vector<uint8_t> vecZip(static_cast<size_t>(nFileSize));
  // Taken after the open, which sends GenCP requests of its own.
  const size_t nBefore = GenCPCount();
  size_t nSize = vecZip.size();
  ASSERT_EQ(GCReadPort(m_hIface, EMU_XML_ADDRESS, vecZip.data(), &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(GenCPCount(), nBefore);  // no card traffic for the window
  // These four bytes are the signature of a zip archive's first local file header.
  EXPECT_EQ(std::memcmp(vecZip.data(), "PK\x03\x04", 4), 0);
  EXPECT_EQ(ZtGenApiImpl::ExtractZippedXml(vecZip.data(), vecZip.size()), ReadFile(ZT_CARD_XML_FILE));

  // Two bytes at the window's start are served; two bytes elsewhere are refused.
  uint8_t abyData[8] = {0};
  nSize = 2;
  EXPECT_EQ(GCReadPort(m_hIface, EMU_XML_ADDRESS, abyData, &nSize), GC_ERR_SUCCESS);
  nSize = 2;
  EXPECT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES, abyData, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GenCPCount(), nBefore);
  // Eight bytes across the window's end go to the card.
  nSize = 8;
  (void)GCReadPort(m_hIface, EMU_XML_ADDRESS + nFileSize - 4, abyData, &nSize);
  // Four of the eight bytes lie past the window, so memory cannot serve the read. Its result is
  // ignored; what counts is the first request logged after nBefore, whose address must be the
  // unchanged start.
  ASSERT_GT(GenCPCount(), nBefore);
  EXPECT_EQ(m_pCard->GenCPLog()[nBefore].nAddress, EMU_XML_ADDRESS + nFileSize - 4);
  // A size that would wrap the window's end is not a window read.
  nSize = SIZE_MAX - 2;
  // With 64-bit sizes, start + 4 plus 2^64 - 3 wraps to start + 1, which a check on the plain sum
  // would take for an end inside the window.
  EXPECT_NE(GCReadPort(m_hIface, EMU_XML_ADDRESS + 4, abyData, &nSize), GC_ERR_SUCCESS);
}

TEST_F(CIfaceOpenTest, RegisterReadsAndWritesOverGenCP) {
  Open();
  uint8_t abyValue[4] = {0x12, 0x34, 0x56, 0x78};
  size_t nSize = 4;
  ASSERT_EQ(GCWritePort(m_hIface, EMU_REG_FEATURES + 4, abyValue, &nSize), GC_ERR_SUCCESS);
  uint8_t abyBack[4] = {0};
  nSize = 4;
  ASSERT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES + 4, abyBack, &nSize), GC_ERR_SUCCESS);
  // Four different bytes come back in the order they were sent, so the port does not swap them on
  // the way.
  EXPECT_EQ(std::memcmp(abyBack, abyValue, 4), 0);
  // The card's model name over GenCP.
  char chModel[64] = {0};
  nSize = sizeof(chModel);
  ASSERT_EQ(GCReadPort(m_hIface, EMU_REG_MODEL, chModel, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chModel, "LC-A");
}

TEST_F(CIfaceOpenTest, TriggerBitsGoToTheCardRegister) {
  Open();
  // The bit number is the distance from 0x50130 divided by 4, rounded down: 0x50131 gives 0,
  // 0x50134 gives 1, 0x50150 gives 0x20 / 4 = 8 and 0x50170 gives 0x40 / 4 = 16.
  const struct {
    uint64_t nAddress;
    uint32_t nBits;
  } kCases[] = {{0x50130, 0x1}, {0x50131, 0x1}, {0x50134, 0x2}, {0x50150, 0x100}, {0x50170, 0x10000}};
  // Zero is written each time, so the trigger bit follows from the address alone.
  uint32_t nData = 0;
  for (const auto &c : kCases) {
    size_t nSize = 4;
    ASSERT_EQ(GCWritePort(m_hIface, c.nAddress, &nData, &nSize), GC_ERR_SUCCESS) << std::hex << c.nAddress;
    ASSERT_FALSE(m_pCard->TriggerLog().empty());
    EXPECT_EQ(m_pCard->TriggerLog().back(), c.nBits) << std::hex << c.nAddress;
  }
  const size_t nTriggers = m_pCard->TriggerLog().size();
  const size_t nBefore = GenCPCount();
  size_t nSize = 4;
  (void)GCWritePort(m_hIface, 0x50174, &nData, &nSize);
  // 0x50174 would be bit 17, one past the last trigger address. It fires nothing and goes out as a
  // single ordinary GenCP write.
  EXPECT_EQ(m_pCard->TriggerLog().size(), nTriggers);
  ASSERT_EQ(GenCPCount(), nBefore + 1);
  EXPECT_EQ(m_pCard->GenCPLog().back().nAddress, 0x50174u);
}

TEST_F(CIfaceOpenTest, StackedAccessAnswersTheFirstFailure) {
  Open();
  uint32_t nGood = 0x11223344;
  uint8_t abyTwo[2] = {0};
  // Only the first entry is bad. Its size is refused, while the second is a normal four-byte
  // write.
  PORT_REGISTER_STACK_ENTRY aWrites[2] = {{EMU_REG_FEATURES + 8, &nGood, SIZE_MAX}, {EMU_REG_FEATURES + 12, &nGood, 4}};
  size_t nEntries = 2;
  EXPECT_EQ(GCWritePortStacked(m_hIface, aWrites, &nEntries), GC_ERR_INVALID_PARAMETER);
  uint32_t nBack = 0;
  size_t nSize = 4;
  ASSERT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES + 12, &nBack, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nBack, nGood);  // the later entry was still written

  uint32_t nRead = 0;
  PORT_REGISTER_STACK_ENTRY aReads[2] = {{EMU_REG_FEATURES, abyTwo, 2}, {EMU_REG_FEATURES + 12, &nRead, 4}};
  // nEntries is carried over from the stacked write, so this also relies on that call leaving it
  // at 2 although an entry failed.
  EXPECT_EQ(GCReadPortStacked(m_hIface, aReads, &nEntries), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(nRead, nGood);
}

TEST_F(CIfaceOpenTest, VersionStrings) {
  Open();
  char chProducer[64] = {0};
  char chDriver[256] = {0};
  // The producer text has 32 characters, so 32 bytes lack room for the terminator and 33 are just
  // enough.
  EXPECT_EQ(IFGetVersionString(m_hIface, chProducer, 32, chDriver, sizeof(chDriver)), GC_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(IFGetVersionString(m_hIface, chProducer, 33, chDriver, sizeof(chDriver)), GC_ERR_SUCCESS);
  EXPECT_STREQ(chProducer, " V1.1.0.1 Baseline Build20251111");
  EXPECT_STREQ(chDriver, "ZTLC LC driver 1.1.0.7");
  // A driver buffer too small for the driver's text.
  char chTiny[4] = {'x', 'x', 'x', 'x'};
  // The producer buffer is large enough here, so the error can come only from the driver text,
  // which needs 23 bytes.
  EXPECT_EQ(IFGetVersionString(m_hIface, chProducer, 33, chTiny, sizeof(chTiny)), GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(CIfaceOpenTest, InfoAnswers) {
  Open();
  char chText[128] = {0};
  size_t nSize = sizeof(chText);
  INFO_DATATYPE iType = 0;
  ASSERT_EQ(IFGetInfo(m_hIface, INTERFACE_INFO_ID, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, kID);
  const struct {
    PORT_INFO_CMD iCmd;
    const char *pText;
  } kTexts[] = {{PORT_INFO_ID, kID},           {PORT_INFO_VENDOR, "ZTLC"},        {PORT_INFO_MODEL, "LC-A"},
                {PORT_INFO_TLTYPE, "LC"},      {PORT_INFO_MODULE, "TLInterface"}, {PORT_INFO_VERSION, "1.0.3"},
                {PORT_INFO_PORTNAME, "Device"}};
  for (const auto &t : kTexts) {
    // The size is both input and output: after a call it no longer holds the buffer's capacity and
    // must be set again.
    nSize = sizeof(chText);
    ASSERT_EQ(GCGetPortInfo(m_hIface, t.iCmd, &iType, chText, &nSize), GC_ERR_SUCCESS) << t.iCmd;
    EXPECT_STREQ(chText, t.pText);
  }
  uint32_t nDevices = 9;
  ASSERT_EQ(IFGetNumDevices(m_hIface, &nDevices), GC_ERR_SUCCESS);
  EXPECT_EQ(nDevices, 0u);
  TL_HANDLE hParent = nullptr;
  ASSERT_EQ(IFGetParentTL(m_hIface, &hParent), GC_ERR_SUCCESS);
  EXPECT_EQ(hParent, m_hTL);
}

TEST_F(CIfaceOpenTest, StreamFeaturesThroughTheNodeMap) {
  Open();
  // Finds the layer object behind the exported handle, so that its methods can be called directly.
  CHandleUse<CInterfaceLayerLC> iface;
  ASSERT_EQ(iface.Find(m_hIface), GC_ERR_SUCCESS);
  // Starts below the accepted range, so the check for at least 0 fails if nothing is written.
  int64_t nSource = -1;
  ASSERT_EQ(iface->GetFrameAdditionInfoSource(0, &nSource), GC_ERR_SUCCESS);
  EXPECT_GE(nSource, 0);
  EXPECT_EQ(iface->GetFrameAdditionInfoSource(0, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(iface->SetISPParamsLockState(0, true), GC_ERR_SUCCESS);
  // Only the success of the call is checked; either value is accepted.
  bool bMerge = true;
  EXPECT_EQ(iface->GetFrameMergeEnable(&bMerge), GC_ERR_SUCCESS);
}
