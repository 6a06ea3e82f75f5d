// The light-controller data stream as it is constructed: its port over the
// embedded DataStreamModule.zip (URL, URL information, the archive window and
// the register map), the description loaded in the register node map through
// the stream's own window, the settings and the state refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "XmlParserImp/XmlParser.h"
#include "ZtGenTLImp/IPort.h"

namespace {

// A stream whose geometry a test sets (a stream-capable subclass's values).
class CTestStream : public CDataStreamLayer {
 public:
  // Counts the call and leaves the geometry as SetGeometry set it, so a test can tell that a
  // register read asked for fresh values and still get its own numbers back.
  int RefreshStreamInfo() override {
    ++m_nRefreshes;
    return GC_ERR_SUCCESS;
  }
  // Sets the flag directly, without a call to Init, so the answers that depend on it can be tested
  // without opening a device.
  void SetInitialised() { m_bInit = 1; }
  // Stands in for a running acquisition: while the flag is 1, changing the grab strategy answers
  // busy.
  void SetGrabbing(bool bOn) { m_bGrabbing = bOn ? 1 : 0; }
  int m_nRefreshes = 0;
};

// The node map's view of a stream port.
class CStreamPort : public IPort {
 public:
  explicit CStreamPort(CDataStreamLayer *pStream) : m_pStream(pStream) {}
  // The port interface carries a 64-bit length and the stream a size_t, so the length goes through
  // a local. It is copied back whatever the result, so the caller also sees the size the stream
  // reports on a refusal.
  int Read(uint64_t iAddress, void *pBuffer, uint64_t *piLength) override {
    size_t iSize = static_cast<size_t>(*piLength);
    const int nRet = m_pStream->Read(iAddress, pBuffer, &iSize);
    *piLength = iSize;
    return nRet;
  }
  // Unlike Read, the length is not copied back: whatever size the stream sets stays in the local.
  int Write(uint64_t iAddress, const void *pBuffer, uint64_t *piLength) override {
    size_t iSize = static_cast<size_t>(*piLength);
    return m_pStream->Write(iAddress, pBuffer, &iSize);
  }

 private:
  // Borrowed, not owned: the stream must outlive the port and any node map that reads through it.
  CDataStreamLayer *m_pStream;
};

// Builds the text as name, register address and archive size, parted by semicolons, with both
// numbers in hexadecimal and no prefix. A 4096-byte archive would end in ";10000;1000", where
// 10000 is the address 0x10000 that the URL information answers as a number.
std::string ExpectedUrl() {
  char chUrl[64];
  std::snprintf(chUrl, sizeof(chUrl), "Local:DataStreamModule.zip;10000;%llx",
                static_cast<unsigned long long>(DataStreamModuleArchiveSize()));
  return chUrl;
}

// Fetches the archive four bytes at a time. The window is the archive size rounded up to a
// multiple of 4, so the last read still fits the vector, and the padding is cut off afterwards. An
// archive of 1001 bytes has a window of 1004: 251 reads, then a resize to 1001.
std::vector<uint8_t> ReadArchiveThroughPort(CDataStreamLayer &stream) {
  const uint64_t iWindow = stream.WindowEnd() - CDataStreamLayer::kArchiveAddress;
  std::vector<uint8_t> data(iWindow);
  for (uint64_t i = 0; i < iWindow; i += 4) {
    size_t iSize = 4;
    EXPECT_EQ(stream.Read(CDataStreamLayer::kArchiveAddress + i, data.data() + i, &iSize), GC_ERR_SUCCESS) << i;
  }
  data.resize(DataStreamModuleArchiveSize());
  return data;
}

}  // namespace

TEST(LcDataStream, EmbeddedArchiveIsAZipOfTheDescription) {
  // 30 bytes is the fixed part of a zip local file header. This is an ASSERT because the
  // comparison below must not run on an archive shorter than that.
  ASSERT_GT(DataStreamModuleArchiveSize(), 30u);
  EXPECT_EQ(std::memcmp(DataStreamModuleArchive(), "PK\x03\x04", 4), 0);
  CDataStreamLayerLC stream;
  EXPECT_EQ(stream.ArchiveSize(), DataStreamModuleArchiveSize());
  // Adding 3 and clearing the two low bits rounds up to the next multiple of 4: 1001 becomes 1004,
  // while 1004 stays 1004.
  EXPECT_EQ(stream.WindowEnd(), CDataStreamLayer::kArchiveAddress + ((DataStreamModuleArchiveSize() + 3) & ~3ull));
  const std::vector<uint8_t> data = ReadArchiveThroughPort(stream);
  EXPECT_EQ(std::memcmp(data.data(), DataStreamModuleArchive(), data.size()), 0);
}

TEST(LcDataStream, UrlAnswers) {
  CDataStreamLayerLC stream;
  const std::string strUrl = ExpectedUrl();
  // With a null buffer the call is a size query. The answer is the text length plus 2, one byte
  // more than a single terminator needs, so callers must take the size from the query and not from
  // the string length.
  size_t iSize = 0;
  EXPECT_EQ(stream.GetURL(nullptr, &iSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iSize, strUrl.size() + 2);
  // Filled with 'x' so that a zero found later must have been written by the call.
  std::vector<char> text(iSize + 8, 'x');
  // One byte short is refused, and the size stays at what the caller passed; it is not raised to
  // the size needed.
  size_t iShort = iSize - 1;
  EXPECT_EQ(stream.GetURL(text.data(), &iShort), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(iShort, iSize - 1);
  size_t iExact = iSize;
  EXPECT_EQ(stream.GetURL(text.data(), &iExact), GC_ERR_SUCCESS);
  EXPECT_EQ(iExact, iSize);
  EXPECT_EQ(std::string(text.data()), strUrl);
  // The last counted byte is the second zero after the text. The string comparison above stops at
  // the first one and would not notice if this byte were left as 'x'.
  EXPECT_EQ(text[iSize - 1], '\0');
  EXPECT_EQ(stream.GetURL(text.data(), nullptr), GC_ERR_INVALID_PARAMETER);

  uint32_t nUrls = 0;
  EXPECT_EQ(stream.GetNumURLs(&nUrls), GC_ERR_SUCCESS);
  EXPECT_EQ(nUrls, 1u);
  EXPECT_EQ(stream.GetNumURLs(nullptr), GC_ERR_INVALID_PARAMETER);

  INFO_DATATYPE iType = 0;
  uint64_t iValue = 0;
  size_t iValueSize = sizeof(iValue);
  // The stream has a single URL, so index 0 is valid and index 1 is already out of range.
  EXPECT_EQ(stream.GetURLInfo(1, URL_INFO_FILE_SIZE, &iType, &iValue, &iValueSize), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(stream.GetURLInfo(0, URL_INFO_FILE_SHA1_HASH, &iType, &iValue, &iValueSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.GetURLInfo(0, 11, &iType, &iValue, &iValueSize), GC_ERR_NOT_IMPLEMENTED);
  struct SCase {
    int32_t iCmd;
    uint64_t iExpected;
  };
  const SCase cases[] = {
      {URL_INFO_SCHEMA_VER_MAJOR, 0},
      {URL_INFO_SCHEMA_VER_MINOR, 0},
      {URL_INFO_FILE_VER_MAJOR, 1},
      {URL_INFO_FILE_VER_MINOR, 1},
      {URL_INFO_FILE_VER_SUBMINOR, 0},
      {URL_INFO_FILE_REGISTER_ADDRESS, 0x10000},
      {URL_INFO_FILE_SIZE, DataStreamModuleArchiveSize()},
      {URL_INFO_SCHEME, 0},
  };
  for (const SCase &stCase : cases) {
    // All bits are set beforehand so that leftovers from the previous row cannot pass for an
    // answer, which matters for the rows that expect 0.
    iValue = 0xFFFFFFFFFFFFFFFFull;
    iValueSize = sizeof(iValue);
    ASSERT_EQ(stream.GetURLInfo(0, stCase.iCmd, &iType, &iValue, &iValueSize), GC_ERR_SUCCESS) << stCase.iCmd;
    // Answers come as 4 or 8 bytes. A 4-byte answer of 1 leaves the upper half as preset,
    // 0xFFFFFFFF00000001 on a little-endian machine, and the mask brings it back to 1.
    const uint64_t iGot = iValueSize == 4 ? (iValue & 0xFFFFFFFFu) : iValue;
    EXPECT_EQ(iGot, stCase.iExpected) << stCase.iCmd;
  }
  char chText[64] = {0};
  size_t iTextSize = sizeof(chText);
  EXPECT_EQ(stream.GetURLInfo(0, URL_INFO_URL, &iType, chText, &iTextSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(chText), strUrl);
}

TEST(LcDataStream, PortInformation) {
  CDataStreamLayerLC stream;
  struct SCase {
    int32_t iCmd;
    const char *pText;
    // Compared when pText is null; the text rows carry -1 here as a filler.
    int bValue;
  };
  const SCase cases[] = {
      {PORT_INFO_ID, "ZtLCProducer.dll", -1}, {PORT_INFO_PORTNAME, "ZtLCProducer.dll", -1},
      {PORT_INFO_VENDOR, "ZTLC", -1},         {PORT_INFO_MODEL, "ZtLCProducer", -1},
      {PORT_INFO_TLTYPE, "LC", -1},           {PORT_INFO_MODULE, "TLDataStream", -1},
      {PORT_INFO_VERSION, "1.1.0.1", -1},     {PORT_INFO_LITTLE_ENDIAN, nullptr, 0},
      {PORT_INFO_ACCESS_NA, nullptr, 0},      {PORT_INFO_ACCESS_NI, nullptr, 0},
      {PORT_INFO_BIG_ENDIAN, nullptr, 1},     {PORT_INFO_ACCESS_READ, nullptr, 1},
      {PORT_INFO_ACCESS_WRITE, nullptr, 1},
  };
  for (const SCase &stCase : cases) {
    char chBuffer[64] = {0};
    size_t iSize = sizeof(chBuffer);
    INFO_DATATYPE iType = 0;
    ASSERT_EQ(stream.GetInfo(stCase.iCmd, &iType, chBuffer, &iSize), GC_ERR_SUCCESS) << stCase.iCmd;
    if (stCase.pText != nullptr) {
      EXPECT_STREQ(chBuffer, stCase.pText);
    } else {
      // The flags are judged by their first byte alone, so this check does not pin the width of
      // the answer.
      EXPECT_EQ(chBuffer[0], stCase.bValue) << stCase.iCmd;
    }
  }
  char chBuffer[8];
  size_t iSize = sizeof(chBuffer);
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(stream.GetInfo(13, &iType, chBuffer, &iSize), GC_ERR_NOT_IMPLEMENTED);
}

TEST(LcDataStream, WindowAndRegisterMapReads) {
  CTestStream stream;
  // The arguments are width, height, X offset, Y offset, pixel format and payload size, in the
  // order of the registers from 0x1008 to 0x101C. The payload size is larger than 32 bits so that
  // a register cut to 4 bytes would show.
  stream.SetGeometry(640, 480, 16, 8, 0x01080001, 0x123456789ull);
  const uint64_t iBase = CDataStreamLayer::kArchiveAddress;
  const uint64_t iArchive = DataStreamModuleArchiveSize();
  const uint64_t iWindowEnd = stream.WindowEnd();

  // The last 8 bytes of the window: archive bytes, then zeros.
  {
    uint8_t chBuffer[8];
    std::memset(chBuffer, 0xAA, sizeof(chBuffer));
    size_t iSize = 8;
    ASSERT_EQ(stream.Read(iWindowEnd - 8, chBuffer, &iSize), GC_ERR_SUCCESS);
    EXPECT_EQ(iSize, 8u);
    // Position of the read within the archive. For 1001 bytes the window is 1004, so the read
    // starts at 996: 5 bytes come from the archive and the other 3 are padding that must read as
    // zero, not as the 0xAA set beforehand.
    const uint64_t iOffset = iWindowEnd - 8 - iBase;
    const uint64_t iFromArchive = iArchive - iOffset;
    EXPECT_EQ(std::memcmp(chBuffer, DataStreamModuleArchive() + iOffset, iFromArchive), 0);
    for (uint64_t i = iFromArchive; i < 8; ++i) EXPECT_EQ(chBuffer[i], 0) << i;
  }

  struct SCase {
    uint64_t iAddress;
    size_t iSize;
    int nExpected;
    // What the call leaves in the size. A success or a buffer that is too small gives the
    // register's width; an invalid address leaves the caller's value alone.
    size_t iSizeAfter;
    uint64_t iValue;
  };
  // A register read must start exactly at a register: 0x1002 lies inside the first one and 0x1020
  // inside the 8-byte payload size at 0x101C, and both are refused. A larger buffer is accepted
  // and the size is cut to the width, so 8 bytes at 0x1000 give 4. A smaller one is refused and
  // told the width, so 2 bytes at 0x1000 also give 4.
  const SCase cases[] = {
      {iWindowEnd - 2, 4, GC_ERR_INVALID_ADDRESS, 4, 0},       // past the window: the register map
      {iBase, SIZE_MAX, GC_ERR_INVALID_ADDRESS, SIZE_MAX, 0},  // address + size wraps
      {UINT64_MAX - 1, 4, GC_ERR_INVALID_ADDRESS, 4, 0},
      {0x1000, 4, GC_ERR_SUCCESS, 4, 1},
      {0x1004, 4, GC_ERR_SUCCESS, 4, 6},
      {0x1008, 4, GC_ERR_SUCCESS, 4, 640},
      {0x100C, 4, GC_ERR_SUCCESS, 4, 480},
      {0x1010, 4, GC_ERR_SUCCESS, 4, 16},
      {0x1014, 4, GC_ERR_SUCCESS, 4, 8},
      {0x1018, 4, GC_ERR_SUCCESS, 4, 0x01080001},
      {0x101C, 8, GC_ERR_SUCCESS, 8, 0x123456789ull},
      {0x1000, 8, GC_ERR_SUCCESS, 4, 1},
      {0x1000, 2, GC_ERR_BUFFER_TOO_SMALL, 4, 0},
      {0x101C, 4, GC_ERR_BUFFER_TOO_SMALL, 8, 0},
      {0x1002, 4, GC_ERR_INVALID_ADDRESS, 4, 0},
      {0x1020, 4, GC_ERR_INVALID_ADDRESS, 4, 0},
      {0x0, 4, GC_ERR_INVALID_ADDRESS, 4, 0},
  };
  for (const SCase &stCase : cases) {
    // Zeroed for each row, because a 4-byte register fills just half of the value and the
    // comparison covers all 64 bits.
    uint64_t iValue = 0;
    size_t iSize = stCase.iSize;
    // Wrapping sizes are refused before anything is copied.
    const int nRet = stream.Read(stCase.iAddress, &iValue, &iSize);
    EXPECT_EQ(nRet, stCase.nExpected) << std::hex << stCase.iAddress;
    EXPECT_EQ(iSize, stCase.iSizeAfter) << std::hex << stCase.iAddress;
    if (nRet == GC_ERR_SUCCESS) {
      EXPECT_EQ(iValue, stCase.iValue) << std::hex << stCase.iAddress;
    }
  }
  // Shows that reading goes through the refresh hook, which is where a subclass can bring the
  // geometry up to date.
  EXPECT_GT(stream.m_nRefreshes, 0);
  size_t iSize = 4;
  EXPECT_EQ(stream.Read(0x1000, nullptr, &iSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream.Read(0x1000, &iSize, nullptr), GC_ERR_INVALID_PARAMETER);
  uint32_t iWrite = 1;
  size_t iWriteSize = 4;
  // The register at 0x1000 can be read but not written, and the refusal is access denied rather
  // than invalid address.
  EXPECT_EQ(stream.Write(0x1000, &iWrite, &iWriteSize), GC_ERR_ACCESS_DENIED);
}

TEST(LcDataStream, StackedReadsAnswerTheFirstFailureAndReadEveryEntry) {
  CTestStream stream;
  stream.SetGeometry(640, 480, 0, 0, 0, 0);
  uint32_t iA = 0, iB = 0, iC = 0;
  // The middle entry points between two registers and fails. The entries around it must still be
  // filled, so the loop keeps the first error code and goes on instead of stopping.
  PORT_REGISTER_STACK_ENTRY entries[3] = {{0x1008, &iA, 4}, {0x1002, &iB, 4}, {0x100C, &iC, 4}};
  size_t nEntries = 3;
  EXPECT_EQ(stream.ReadStacked(entries, &nEntries), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(iA, 640u);
  EXPECT_EQ(iC, 480u);
  // An empty stack is a success with nothing to do, while a null entry list or a null count is a
  // wrong argument.
  size_t nZero = 0;
  EXPECT_EQ(stream.ReadStacked(entries, &nZero), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.ReadStacked(nullptr, &nEntries), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream.ReadStacked(entries, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST(LcDataStream, DescriptionLoadsThroughTheStreamWindowAndMatchesTheRegisterMap) {
  CTestStream stream;
  stream.SetGeometry(1280, 1024, 32, 64, 0x0108000A, 1280ull * 1024ull);
  CStreamPort port(&stream);
  const std::vector<uint8_t> archive = ReadArchiveThroughPort(stream);
  // Declared after the port and the stream, so it is destroyed before them and its reads never go
  // through an object that is gone.
  CXmlParser parser(&port);
  ASSERT_EQ(parser.LoadXmlFromZip(archive.data(), static_cast<uint32_t>(archive.size())), 0);
  struct SCase {
    const char *pName;
    int64_t iValue;
  };
  const SCase cases[] = {
      {"DSVersionMajor", 1},  {"DSVersionMinor", 6},  {"DSImageWidth", 1280},        {"DSImageHeight", 1024},
      {"DSImageOffsetX", 32}, {"DSImageOffsetY", 64}, {"DSPixelFormat", 0x0108000A}, {"DSPayloadSize", 1280 * 1024},
  };
  for (const SCase &stCase : cases) {
    // Preset to -1, a value no row expects, so an untouched output fails the comparison.
    int64_t iValue = -1;
    // The value travels from the node through CStreamPort::Read to the stream's register map. A
    // wrong address or length in the description therefore fails here even though the map itself
    // reads correctly in the test above.
    ASSERT_EQ(parser.GetIntValue(stCase.pName, &iValue, true), 0) << stCase.pName;
    EXPECT_EQ(iValue, stCase.iValue) << stCase.pName;
  }
  // Read-only: a write is refused.
  EXPECT_NE(parser.SetIntValue("DSImageWidth", 5, true), 0);
}

TEST(LcDataStream, SettingsAndStateRefusals) {
  CTestStream stream;
  // Setting 2 switches the trash buffer and setting 3 holds the grab strategy.
  EXPECT_EQ(stream.SetConfigIntValue(2, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.UseTrashBuffer(), 0);
  EXPECT_EQ(stream.SetConfigIntValue(2, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.UseTrashBuffer(), 1);
  // The value 7 is stored as given. It delivers in the same order as strategy 0 in the event test.
  EXPECT_EQ(stream.SetConfigIntValue(3, 7), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.GrabStrategy(), 7u);
  stream.SetGrabbing(true);
  // The strategy cannot change during acquisition, and the refused call must leave the old value 7
  // in place.
  EXPECT_EQ(stream.SetConfigIntValue(3, 1), GC_ERR_BUSY);
  EXPECT_EQ(stream.GrabStrategy(), 7u);
  stream.SetGrabbing(false);
  EXPECT_EQ(stream.SetConfigIntValue(5, 1), GC_ERR_NOT_IMPLEMENTED);

  // Never initialised: the event registration and the information answer -1002.
  EVENT_HANDLE hEvent = nullptr;
  EXPECT_EQ(stream.RegisterEvent(EVENT_NEW_BUFFER, &hEvent), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(stream.UnRegisterEvent(EVENT_NEW_BUFFER), GC_ERR_NOT_INITIALIZED);
  INFO_DATATYPE iType = 0;
  char chBuffer[16];
  size_t iSize = sizeof(chBuffer);
  EXPECT_EQ(stream.GetDSInfo(STREAM_INFO_ID, &iType, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);

  // Without a parent device these go nowhere.
  DEV_HANDLE hDevice = &hEvent;
  EXPECT_EQ(stream.GetParentDev(&hDevice), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(hDevice, nullptr);
  EXPECT_EQ(stream.ParseFrameAdditionInfoSource(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(stream.StopDriverStream(), GC_ERR_NOT_INITIALIZED);
  // The receive procedure must return 0 at once, both with no stream and with a stream that was
  // never started, or the test would hang here.
  EXPECT_EQ(CDataStreamLayer::RecvThread(nullptr), 0u);
  EXPECT_EQ(CDataStreamLayer::RecvThread(&stream), 0u);

  stream.SetInitialised();
  iSize = sizeof(chBuffer);
  EXPECT_EQ(stream.GetDSInfo(STREAM_INFO_ID, &iType, chBuffer, &iSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chBuffer, "Stream0");
  iSize = sizeof(chBuffer);
  // The flag alone is enough for the ID but not for the payload size, which still answers not
  // initialised on a stream without a parent device.
  EXPECT_EQ(stream.GetDSInfo(STREAM_INFO_PAYLOAD_SIZE, &iType, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(stream.GetDSInfo(11, &iType, chBuffer, &iSize), GC_ERR_NOT_IMPLEMENTED);
}

// The light-controller class refuses these calls by type and not by state. The base stream answers
// the same GetParentDev call with an invalid parameter and GetDSInfo with not initialised, so the
// codes tell the two classes apart.
TEST(LcDataStream, LightControllerStreamRefusesBufferAndAcquisitionCalls) {
  CDataStreamLayerLC stream;
  BUFFER_HANDLE hBuffer = nullptr;
  uint8_t chData[16];
  EXPECT_EQ(stream.AnnounceBuffer(chData, sizeof(chData), nullptr, &hBuffer), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(16, nullptr, &hBuffer), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_NOT_IMPLEMENTED);
  // No buffer was ever announced; the address just gives the call something non-null to refuse.
  EXPECT_EQ(stream.QueueBuffer(&hBuffer), GC_ERR_NOT_IMPLEMENTED);
  DEV_HANDLE hDevice = nullptr;
  EXPECT_EQ(stream.GetParentDev(&hDevice), GC_ERR_NOT_IMPLEMENTED);
  INFO_DATATYPE iType = 0;
  size_t iSize = 8;
  EXPECT_EQ(stream.GetDSInfo(STREAM_INFO_ID, &iType, chData, &iSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.Init(), GC_ERR_NOT_IMPLEMENTED);
}
