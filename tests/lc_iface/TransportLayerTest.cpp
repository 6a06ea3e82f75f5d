// The system module's register port: the embedded archive window, the
// register map, URL and URL information, and TLOpen through the exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "InterfaceLayerLC/InterfaceLayer.h"
#include "TransportLayer/SystemModuleArchive.h"
#include "TransportLayer/TransportLayer.h"
#include "ZtZipReader.h"

namespace {

// The same address appears in ExpectedURL as the hexadecimal text 10000 and must be changed there
// too.
constexpr uint64_t kXmlAddress = 0x10000;

// Works on a CTransportLayer object directly, without handles or exported functions. Each test
// gets a fresh one, and a failed Init in SetUp keeps the test body from running.
class CTransportLayerPort : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_tl.Init(), GC_ERR_SUCCESS); }
  uint64_t ArchiveLength() const { return SystemModuleArchiveSize(); }
  // Rounds the archive length up to a multiple of four: 1001 gives 1004, while 1004 stays 1004.
  // The extra bytes, three at most, belong to the window and read as zeros.
  uint64_t Window() const { return (ArchiveLength() + 3) & ~uint64_t{3}; }
  // Address and length are hexadecimal without a prefix: an archive of 1234 bytes gives
  // Local:SystemModule.zip;10000;4d2.
  std::string ExpectedURL() const {
    char chURL[128];
    std::snprintf(chURL, sizeof(chURL), "Local:SystemModule.zip;10000;%llx",
                  static_cast<unsigned long long>(ArchiveLength()));
    return chURL;
  }
  CTransportLayer m_tl;
};

}  // namespace

TEST_F(CTransportLayerPort, ArchiveIsTheZippedDescription) {
  const std::string strXml = ZtGenApiImpl::ExtractZippedXml(SystemModuleArchive(), SystemModuleArchiveSize());
  std::ifstream file(ZT_SYSTEM_MODULE_XML);
  std::stringstream text;
  text << file.rdbuf();
  // A missing file reads as empty text. Without this check, it could match an extraction that also
  // came back empty.
  ASSERT_FALSE(text.str().empty());
  EXPECT_EQ(strXml, text.str());
}

TEST(SystemModuleXml, ValidAgainstItsSchema) {
  // The macro is joined to the file name by the compiler, so it must expand to a string literal;
  // the same holds for ZT_SYSTEM_MODULE_XML below.
  const std::string strSchema = ZT_GENAPI_SCHEMA_DIR "/GenApiSchema_Version_1_0.xsd";
  if (std::ifstream(strSchema).fail()) GTEST_SKIP() << "no GenApi schema folder";
  // The shell's exit status tells whether the tool exists. A machine without it skips the test
  // instead of failing it.
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  const std::string strCommand =
      "xmllint --noout --schema '" + strSchema + "' '" ZT_SYSTEM_MODULE_XML "' > /dev/null 2>&1";
  // xmllint exits with 0 only if the document is valid. Its messages are discarded, so to see the
  // reason for a failure the command has to be run by hand.
  EXPECT_EQ(std::system(strCommand.c_str()), 0);
}

TEST_F(CTransportLayerPort, WindowServesArchiveThenZeros) {
  uint8_t abyData[8] = {0};
  size_t nSize = 4;
  ASSERT_EQ(m_tl.Read(kXmlAddress, abyData, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::memcmp(abyData, "PK\x03\x04", 4), 0);
  EXPECT_EQ(nSize, 4u);

  // Eight bytes ending exactly at the window's end: the archive's tail, then zeros.
  const uint64_t nStart = kXmlAddress + Window() - 8;
  // The filler is not zero, so the zeros expected behind the archive must have been written by the
  // read.
  std::memset(abyData, 0xAA, sizeof(abyData));
  nSize = 8;
  ASSERT_EQ(m_tl.Read(nStart, abyData, &nSize), GC_ERR_SUCCESS);
  // Counts the archive bytes among the last eight of the window. With 1001 bytes and a window of
  // 1004, the read starts at offset 996, so 1001 - 996 = 5 bytes are archive and 3 are zeros.
  // Padding never exceeds three bytes, so the result is between 5 and 8.
  const uint64_t nTail = ArchiveLength() - (Window() - 8);
  EXPECT_EQ(std::memcmp(abyData, SystemModuleArchive() + ArchiveLength() - nTail, nTail), 0);
  for (uint64_t nByte = nTail; nByte < 8; ++nByte) EXPECT_EQ(abyData[nByte], 0) << nByte;

  nSize = 8;
  // Four of the eight bytes lie past the window. The read is refused as a whole and not shortened.
  EXPECT_EQ(m_tl.Read(nStart + 4, abyData, &nSize), GC_ERR_INVALID_ADDRESS);
}

TEST_F(CTransportLayerPort, HostileAddressesAndSizesAreRefused) {
  uint8_t abyData[16] = {0};
  // The sums show why each case matters: the first wraps round to 4, and the second, with 64-bit
  // sizes, to 0x10001, which would look like an end inside the window. The third ends inside the
  // window but starts four bytes too early.
  const struct {
    uint64_t nAddress;
    size_t nSize;
  } kCases[] = {
      {UINT64_MAX - 3, 8},              // address + size wraps
      {kXmlAddress + 4, SIZE_MAX - 2},  // size wraps the window end
      {kXmlAddress - 4, 8},             // starts before the window
  };
  for (const auto &c : kCases) {
    // Read takes a pointer to the size, so it gets a copy and the constant table stays untouched.
    size_t nSize = c.nSize;
    EXPECT_EQ(m_tl.Read(c.nAddress, abyData, &nSize), GC_ERR_INVALID_ADDRESS) << std::hex << c.nAddress;
  }
  size_t nSize = 4;
  EXPECT_EQ(m_tl.Read(kXmlAddress, nullptr, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_tl.Read(kXmlAddress, abyData, nullptr), GC_ERR_INVALID_PARAMETER);
  // 0x1000 is a register that can be read, so the refusal is about writing and not about the
  // address.
  EXPECT_EQ(m_tl.Write(0x1000, abyData, &nSize), GC_ERR_ACCESS_DENIED);
}

TEST_F(CTransportLayerPort, RegisterMap) {
  char chText[600];
  size_t nSize = 64;
  // The caller must offer the register's full 64 bytes, although the answer uses only 5: four
  // characters and the terminator. The size then reports the bytes used.
  ASSERT_EQ(m_tl.Read(0x1008, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, "ZTLC");
  EXPECT_EQ(nSize, 5u);
  nSize = 63;
  // One byte less than the register is refused even though the text would fit, and the size then
  // tells the length needed.
  EXPECT_EQ(m_tl.Read(0x1008, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 64u);
  nSize = 4;
  // 0x1002 lies inside the register at 0x1000. A register is read from its start, not from the
  // middle.
  EXPECT_EQ(m_tl.Read(0x1002, chText, &nSize), GC_ERR_INVALID_ADDRESS);

  // The text registers follow one another without gaps: 0x1008 + 64 = 0x1048, 0x1088 + 64 =
  // 0x10C8, 0x10C8 + 256 = 0x11C8, and 0x11C8 + 512 = 0x13C8. A changed length therefore moves
  // those behind it.
  const struct {
    uint64_t nAddress;
    size_t nLength;
    const char *pText;
  } kTexts[] = {
      {0x1048, 64, "ZtLCProducer"}, {0x1088, 64, "1.1.0.1"}, {0x10C8, 256, "ZtLCProducer.dll"}, {0x13C8, 16, "LC"}};
  for (const auto &t : kTexts) {
    nSize = t.nLength;
    ASSERT_EQ(m_tl.Read(t.nAddress, chText, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chText, t.pText);
    EXPECT_EQ(nSize, std::strlen(t.pText) + 1);
  }
  nSize = 512;
  ASSERT_EQ(m_tl.Read(0x11C8, chText, &nSize), GC_ERR_SUCCESS);
  // Only a non-empty text is required here; its content is not compared.
  EXPECT_GT(std::strlen(chText), 0u);

  uint8_t abyValue[4];
  // The first element names the pair type and the braced ones after it take theirs from it. The
  // value stands in the lowest byte, and comparing single bytes keeps the check independent of the
  // host's byte order.
  for (const auto &r : {std::pair<uint64_t, uint8_t>{0x1000, 1}, {0x1004, 6}}) {
    nSize = 4;
    ASSERT_EQ(m_tl.Read(r.first, abyValue, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(abyValue[0], r.second);
    EXPECT_EQ(abyValue[1] | abyValue[2] | abyValue[3], 0);
  }
}

TEST_F(CTransportLayerPort, UrlFromTheRealArchiveLength) {
  size_t nSize = 0;
  ASSERT_EQ(m_tl.GetURL(nullptr, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, ExpectedURL().size() + 2);
  std::vector<char> vecURL(nSize - 1, 'x');
  size_t nShort = vecURL.size();
  EXPECT_EQ(m_tl.GetURL(vecURL.data(), &nShort), GC_ERR_BUFFER_TOO_SMALL);
  // Unlike a register read, a URL query with a short buffer leaves the size as the caller set it.
  // The needed size comes from the query with a null buffer.
  EXPECT_EQ(nShort, vecURL.size());
  // Eight bytes more than needed let the check on nFull tell the length of the answer from the
  // capacity of the buffer.
  vecURL.assign(nSize + 8, 'x');
  size_t nFull = vecURL.size();
  ASSERT_EQ(m_tl.GetURL(vecURL.data(), &nFull), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(vecURL.data()), ExpectedURL());
  EXPECT_EQ(nFull, nSize);
  EXPECT_EQ(m_tl.GetURL(vecURL.data(), nullptr), GC_ERR_INVALID_PARAMETER);

  uint32_t nURLs = 0;
  ASSERT_EQ(m_tl.GetNumURLs(&nURLs), GC_ERR_SUCCESS);
  EXPECT_EQ(nURLs, 1u);
}

TEST_F(CTransportLayerPort, UrlInfo) {
  INFO_DATATYPE iType = 0;
  int64_t nValue = 0;
  size_t nSize = sizeof(nValue);
  ASSERT_EQ(m_tl.GetURLInfo(0, URL_INFO_FILE_SIZE, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iType, INFO_DATATYPE_INT64);
  EXPECT_EQ(static_cast<uint64_t>(nValue), SystemModuleArchiveSize());
  nSize = sizeof(nValue);
  ASSERT_EQ(m_tl.GetURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nValue, 0x10000);
  // These answers are 32-bit, whereas file size and register address above are 64-bit, so buffer
  // and expected type differ.
  const struct {
    int32_t iCmd;
    int32_t nExpected;
  } kInts[] = {{URL_INFO_SCHEMA_VER_MAJOR, 0}, {URL_INFO_SCHEMA_VER_MINOR, 0},  {URL_INFO_FILE_VER_MAJOR, 1},
               {URL_INFO_FILE_VER_MINOR, 1},   {URL_INFO_FILE_VER_SUBMINOR, 0}, {URL_INFO_SCHEME, 0}};
  for (const auto &c : kInts) {
    // Several expected answers are 0, so the variable starts at a value that none of them has.
    int32_t nInt = -1;
    nSize = sizeof(nInt);
    ASSERT_EQ(m_tl.GetURLInfo(0, c.iCmd, &iType, &nInt, &nSize), GC_ERR_SUCCESS) << c.iCmd;
    EXPECT_EQ(iType, INFO_DATATYPE_INT32);
    EXPECT_EQ(nInt, c.nExpected) << c.iCmd;
  }
  char chURL[128];
  nSize = sizeof(chURL);
  ASSERT_EQ(m_tl.GetURLInfo(0, URL_INFO_FILENAME, &iType, chURL, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(chURL), ExpectedURL());
  nSize = sizeof(nValue);
  EXPECT_EQ(m_tl.GetURLInfo(1, URL_INFO_URL, &iType, &nValue, &nSize), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(m_tl.GetURLInfo(0, URL_INFO_FILE_SHA1_HASH, &iType, &nValue, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_tl.GetURLInfo(0, 11, &iType, &nValue, &nSize), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(CTransportLayerPort, PortInfo) {
  INFO_DATATYPE iType = 0;
  char chText[64];
  const struct {
    int32_t iCmd;
    const char *pText;
  } kTexts[] = {{PORT_INFO_ID, "ZtLCProducer.dll"},      {PORT_INFO_VENDOR, "ZTLC"},
                {PORT_INFO_MODEL, "ZtLCProducer"},       {PORT_INFO_TLTYPE, "LC"},
                {PORT_INFO_MODULE, "TLSystem"},          {PORT_INFO_VERSION, "1.1.0.1"},
                {PORT_INFO_PORTNAME, "ZtLCProducer.dll"}};
  for (const auto &t : kTexts) {
    size_t nSize = sizeof(chText);
    ASSERT_EQ(m_tl.GetInfo(t.iCmd, &iType, chText, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chText, t.pText);
  }
  for (const auto &b : {std::pair<int32_t, uint8_t>{PORT_INFO_LITTLE_ENDIAN, 0},
                        {PORT_INFO_BIG_ENDIAN, 1},
                        {PORT_INFO_ACCESS_READ, 1},
                        {PORT_INFO_ACCESS_WRITE, 1},
                        {PORT_INFO_ACCESS_NA, 0},
                        {PORT_INFO_ACCESS_NI, 0}}) {
    // Starts as neither 0 nor 1, so an answer that was not written cannot pass.
    uint8_t bValue = 9;
    size_t nSize = 1;
    ASSERT_EQ(m_tl.GetInfo(b.first, &iType, &bValue, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(bValue, b.second) << b.first;
  }
  size_t nSize = sizeof(chText);
  EXPECT_EQ(m_tl.GetInfo(13, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(CTransportLayerPort, StackedReadAnswersTheFirstFailure) {
  uint8_t abyBad[4] = {0};
  uint8_t abyGood[4] = {0};
  // The first entry fails because 0x1002 is not the start of a register; the second reads the
  // register that holds 6.
  PORT_REGISTER_STACK_ENTRY aEntries[2] = {{0x1002, abyBad, 4}, {0x1004, abyGood, 4}};
  size_t nEntries = 2;
  EXPECT_EQ(m_tl.ReadStacked(aEntries, &nEntries), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(abyGood[0], 6);  // the later entry was still read
  // An empty list is a success, but the missing array below is refused even with a count of zero.
  nEntries = 0;
  EXPECT_EQ(m_tl.ReadStacked(aEntries, &nEntries), GC_ERR_SUCCESS);
  EXPECT_EQ(m_tl.ReadStacked(nullptr, &nEntries), GC_ERR_INVALID_PARAMETER);
}

// The table slots that nothing calls answer their fixed values.
TEST_F(CTransportLayerPort, SlotsWithoutCallerAnswerTheirFixedValues) {
  // These three return nothing, so the test can show only that the calls come back.
  m_tl.UnusedOperation6();
  m_tl.UnusedOperation7();
  m_tl.UnusedOperation8();
  // The order must match the expected list: slot 9 follows slot 5 because 6 to 8 have no value.
  // Slot 5 is the one that answers 1.
  const int anTransport[] = {m_tl.UnusedOperation1(), m_tl.UnusedOperation2(), m_tl.UnusedOperation3(),
                             m_tl.UnusedOperation4(), m_tl.UnusedOperation5(), m_tl.UnusedOperation9()};
  EXPECT_EQ(std::vector<int>(std::begin(anTransport), std::end(anTransport)),
            (std::vector<int>{-1003, -1003, -1003, -1003, 1, -1003}));
  // A bare object is enough: no card is added and nothing is opened, since the answers are
  // constants.
  CInterfaceLayer iface;
  const int anInterface[] = {iface.UnusedOperation1(), iface.UnusedOperation2(), iface.UnusedOperation3(),
                             iface.UnusedOperation4(), iface.UnusedOperation5(), iface.UnusedOperation6(),
                             iface.UnusedOperation7(), iface.UnusedOperation8(), iface.SetValue(7)};
  // Comparing whole vectors makes a failure print all the values at once.
  EXPECT_EQ(std::vector<int>(std::begin(anInterface), std::end(anInterface)),
            (std::vector<int>{0, -1003, 1, -1003, -1003, -1003, -1003, -1003, -1003}));
}
