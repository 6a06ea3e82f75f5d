// The bytes that every request hands the driver, captured at the system-call
// seam and compared field by field with the record layouts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "LcDriver/LibLCRequests.h"
#include "LibLightController/LibLightController.h"

namespace {

// CaptureOpen hands out this one descriptor and CaptureIoctl refuses any other with EBADF, so a
// request sent on a wrong descriptor is never captured.
constexpr int kFd = 7;

// Holds the latest request; each new one overwrites it and raises nCalls. The tests assign a fresh
// CCapture before the call they examine, because SetUp already sends requests of its own.
struct CCapture {
  unsigned long nRequest = 0;
  uint64_t nAddress = 0;
  std::vector<uint8_t> vecBytes;
  int nCalls = 0;
};
CCapture g_stCapture;

// Stands in for ioctl. The record arrives without a length, so the number of bytes to copy is
// looked up from the request code.
int CaptureIoctl(int nFd, unsigned long nRequest, void *pRecord) {
  if (nFd != kFd) {
    errno = EBADF;
    return -1;
  }
  ++g_stCapture.nCalls;
  g_stCapture.nRequest = nRequest;
  // Kept as a plain number, so that a test can tell a null record or a particular buffer apart
  // without touching the memory.
  g_stCapture.nAddress = reinterpret_cast<uint64_t>(pRecord);
  size_t nSize = LibLCRecordSize(nRequest);
  const uint8_t *p = static_cast<const uint8_t *>(pRecord);
  // The copy is made before the answers are written below, so the capture shows what the caller
  // sent and not 0x11, 0x22 and 1024. A null record gives an empty range.
  g_stCapture.vecBytes.assign(p, p + (pRecord != nullptr ? nSize : 0));
  // Answers of a driver that opens channel 0x11:0x22 with 1024 bytes.
  if (nRequest == LIBLC_REQ_INIT_CHANNEL) {
    auto *pParam = static_cast<INIT_CHANNEL_PARAM *>(pRecord);
    pParam->nPortOrIdA = 0x11;
    pParam->nChannelIdB = 0x22;
    pParam->nMaxWriteLength = 1024;
  }
  return 0;
}
int CaptureOpen(const char *, int) { return kFd; }
int CaptureClose(int) { return 0; }
// A "/dev/" with one card node.
int g_nDirPos = 0;
void *OneCardDir(const char *) {
  g_nDirPos = 0;
  return &g_nDirPos;
}
// Gives the card name once and then the null that ends the listing. The position is shared with
// OneCardDir and OneCardRewind, which both start the listing again.
const char *OneCardRead(void *) { return g_nDirPos++ == 0 ? "ztfglc0" : nullptr; }
void OneCardRewind(void *) { g_nDirPos = 0; }
int OneCardClose(void *) { return 0; }
int NoFcntl(int, int, int) {
  errno = EBADF;
  return -1;
}
// The entries are matched to the members by position, so their order has to follow the declaration
// of LIBLC_OS_CALLS.
const LIBLC_OS_CALLS g_stCaptureCalls = {OneCardDir,  OneCardRead,  OneCardRewind, OneCardClose,
                                         CaptureOpen, CaptureClose, CaptureIoctl,  NoFcntl};

// Puts a little-endian field together, lowest byte first: the bytes 00 00 35 00 give 0x35 << 16 =
// 0x350000. The width may be at most 8, and at() throws when a field runs past the captured
// record.
uint64_t Field(const std::vector<uint8_t> &vecBytes, size_t nOffset, size_t nWidth) {
  uint64_t nValue = 0;
  for (size_t i = 0; i < nWidth; ++i) nValue |= uint64_t{vecBytes.at(nOffset + i)} << (8 * i);
  return nValue;
}

struct FIELD {
  size_t nOffset;
  size_t nWidth;
  uint64_t nValue;
};

class RecordTest : public ::testing::Test {
 protected:
  // The capturing calls go in before the library is initialised and the device opened, so nothing
  // here reaches a real card. A failed ASSERT leaves the later pointers null, which TearDown
  // relies on.
  void SetUp() override {
    LibLC_SetOsCalls(&g_stCaptureCalls);
    LibLC_Init();
    m_stInfo.pchDevicePath = m_szPath;
    m_stInfo.nPortCount = 4;
    m_pstDevice = LibLC_OpenDevice(&m_stInfo);
    ASSERT_NE(m_pstDevice, nullptr);
    m_pstPort = LibLC_InitPort(m_pstDevice, 3);
    ASSERT_NE(m_pstPort, nullptr);
    m_pstChannel = LibLC_InitChannel(m_pstPort);
    ASSERT_NE(m_pstChannel, nullptr);
  }
  // Releases in the reverse order of SetUp and skips what was never opened. The system calls are
  // restored last, so that the closing requests still go to the capture.
  void TearDown() override {
    if (m_pstChannel != nullptr) LibLC_FreeChannel(m_pstChannel);
    if (m_pstPort != nullptr) LibLC_DeInitPort(m_pstPort);
    if (m_pstDevice != nullptr) LibLC_CloseDevice(m_pstDevice);
    LibLC_DeInit();
    LibLC_SetOsCalls(nullptr);
  }

  char m_szPath[16] = "/dev/ztfglc0";
  DEVICE_INFO m_stInfo{};
  DEVICE_CONTEXT *m_pstDevice = nullptr;
  PORT_CONTEXT *m_pstPort = nullptr;
  CHANNEL_CONTEXT *m_pstChannel = nullptr;
};

// Each case runs one library call and compares the last captured record with the listed fields.
TEST_F(RecordTest, EveryRequestCarriesItsRecordLayout) {
  uint8_t abyData[16] = {};
  uint8_t abyBuffer[64];
  CHANNEL_CONFIG stConfig{};
  // The 5 is expected at offset 12. The 1 ends up in the low byte of the word at offset 16, below
  // the two channel IDs: 0x110000 | 0x2200 | 1 = 0x112201.
  const CHANNEL_CONFIG stSet{{0, 0, 5, 1}};
  CHANNEL_PROCESS_INFO stProcess[3];
  const uint32_t nLevel = 6;
  struct CASE {
    const char *pName;
    // Stored as a function, so that the capture can be emptied right before the call. The lambdas
    // refer to the locals above and must not outlive this test body.
    std::function<void()> fnCall;
    unsigned long nRequest;
    size_t nSize;
    std::vector<FIELD> vecFields;  // every byte not listed must be zero
  };
  // The channel records carry the address of the caller's buffer, not its contents, so the
  // addresses are what the 8-byte fields at offset 8 are compared with.
  const uint64_t nData = reinterpret_cast<uint64_t>(abyData);
  const uint64_t nBuffer = reinterpret_cast<uint64_t>(abyBuffer);
  std::vector<CASE> vecCases = {
      {"driver version", [&] { LibLC_GetDriverVersion(m_pstDevice); }, 0xC0040000, 4, {}},
      {"write register",
       [&] { LibLC_WriteRegister(m_pstDevice, 0, 0x350000, 0x10000); },
       0xC0040002,
       40,
       {{4, 8, 0x350000}, {12, 4, 0x10000}}},
      {"read register",
       [&] {
         uint32_t v;
         LibLC_ReadRegister(m_pstDevice, 0, 0x31518, &v);
       },
       0xC0040003,
       40,
       {{4, 8, 0x31518}}},
      {"driver log level", [&] { LibLC_SetDriverLogLevel(m_pstDevice, &nLevel); }, 0xC0040018, 4, {{0, 4, 6}}},
      {"free channel",
       [&] {
         // This case sends two requests, open and free, and the capture keeps the second. That is
         // why the loop asks for at least one call and not exactly one.
         CHANNEL_CONTEXT *p = LibLC_InitChannel(m_pstPort);
         LibLC_FreeChannel(p);
       },
       0xC0040008,
       8,
       {{0, 4, 0x11}, {4, 4, 0x22}}},
      {"channel info",
       [&] { LibLC_ControlChannel(m_pstChannel, 0, &stConfig, 16); },
       0xC0040005,
       72,
       {{0, 4, 0x11}, {4, 4, 0x22}}},
      {"channel config",
       [&] { LibLC_ControlChannel(m_pstChannel, 1, const_cast<CHANNEL_CONFIG *>(&stSet), 16); },
       0xC0040007,
       36,
       {{0, 4, 0x11}, {4, 4, 0x22}, {12, 4, 5}, {16, 4, (0x11u << 16) | (0x22u << 8) | 1}}},
      {"process info",
       [&] { LibLC_ControlChannel(m_pstChannel, 2, stProcess, 28); },
       0xC0040025,
       36,
       {{0, 4, 0x11}, {4, 4, 0x22}}},
      {"write channel",
       [&] { LibLC_WriteChannel(m_pstChannel, abyData, 16, 300); },
       0xC004000A,
       80,
       {{0, 4, 0x11}, {4, 4, 0x22}, {8, 8, nData}, {16, 4, 300}, {20, 4, 16}}},
      {"read channel",
       [&] { LibLC_ReadChannel(m_pstChannel, abyBuffer, 64, 50); },
       0xC004000B,
       52,
       {{0, 4, 0x11}, {4, 4, 0x22}, {8, 8, nBuffer}, {16, 4, 64}, {20, 4, 50}}},
  };
  for (const CASE &rCase : vecCases) {
    SCOPED_TRACE(rCase.pName);
    g_stCapture = CCapture{};
    rCase.fnCall();
    ASSERT_GE(g_stCapture.nCalls, 1);
    EXPECT_EQ(g_stCapture.nRequest, rCase.nRequest);
    // Has to stop the test on a mismatch, since the loops below index the bytes up to nSize.
    ASSERT_EQ(g_stCapture.vecBytes.size(), rCase.nSize);
    // Marks the bytes that a field accounts for. For "write register" the fields cover bytes 4 to
    // 15, so bytes 0 to 3 and 16 to 39 must be zero.
    std::vector<bool> vecListed(rCase.nSize, false);
    for (const FIELD &rField : rCase.vecFields) {
      EXPECT_EQ(Field(g_stCapture.vecBytes, rField.nOffset, rField.nWidth), rField.nValue)
          << "offset " << rField.nOffset;
      for (size_t i = 0; i < rField.nWidth; ++i) vecListed[rField.nOffset + i] = true;
    }
    for (size_t i = 0; i < rCase.nSize; ++i) {
      if (!vecListed[i]) {
        EXPECT_EQ(g_stCapture.vecBytes[i], 0) << "byte " << i;
      }
    }
  }
}

TEST_F(RecordTest, ChannelOpenSendsThePortIndexAndTheRecordLessRequestNoAddress) {
  g_stCapture = CCapture{};
  CHANNEL_CONTEXT *pstOther = LibLC_InitChannel(m_pstPort);
  ASSERT_NE(pstOther, nullptr);
  EXPECT_EQ(g_stCapture.nRequest, 0xC0040006UL);
  ASSERT_EQ(g_stCapture.vecBytes.size(), 104u);
  // The 3 is the port index given to LibLC_InitPort in SetUp.
  EXPECT_EQ(Field(g_stCapture.vecBytes, 0, 4), 3u);
  // These three values are the answers CaptureIoctl wrote into the record; the library has to
  // carry them over into the new channel context.
  EXPECT_EQ(pstOther->nChannelIdA, 0x11u);
  EXPECT_EQ(pstOther->nChannelIdB, 0x22u);
  EXPECT_EQ(pstOther->nMaxWriteLength, 1024u);
  LibLC_FreeChannel(pstOther);

  g_stCapture = CCapture{};
  EXPECT_EQ(LibLC_IssueNoDataRequest(m_pstDevice), 0);
  EXPECT_EQ(g_stCapture.nRequest, 0xC0040004UL);
  EXPECT_EQ(g_stCapture.nAddress, 0u);

  // The version text goes to the library's own scratch buffer.
  char szText[64];
  uint32_t nSize = sizeof(szText);
  g_stCapture = CCapture{};
  EXPECT_EQ(LibLC_GetPciInfo(m_pstDevice, szText, &nSize), 0);
  EXPECT_EQ(g_stCapture.nRequest, 0xC0040020UL);
  EXPECT_NE(g_stCapture.nAddress, reinterpret_cast<uint64_t>(szText));
}

TEST_F(RecordTest, PciInformationCarriesTheDescriptionBuffer) {
  g_stCapture = CCapture{};
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  DEVICE_INFO *pstEntry = LibLC_GetDeviceList();
  EXPECT_EQ(g_stCapture.nRequest, 0xC0040001UL);
  ASSERT_EQ(g_stCapture.vecBytes.size(), 96u);
  for (size_t i = 0; i < 96; ++i) {
    // Bytes 28 to 39 hold the buffer address (8 bytes) and its size (4 bytes), which are checked
    // after the loop.
    if (i >= 28 && i < 40) continue;
    EXPECT_EQ(g_stCapture.vecBytes[i], 0) << "byte " << i;
  }
  // The list entry must still hold the very buffer whose address went to the driver, as the
  // description is written there.
  EXPECT_EQ(Field(g_stCapture.vecBytes, 28, 8), reinterpret_cast<uint64_t>(pstEntry->pchDescription));
  EXPECT_EQ(Field(g_stCapture.vecBytes, 36, 4), 1024u);
  EXPECT_STREQ(pstEntry->pchDevicePath, "/dev/ztfglc0");
}

// Pins sizes and offsets that default alignment would change: on a 64-bit build the pointer
// pchDevicePath would move from offset 36 to 40.
TEST(RecordLayout, ContextsArePacked) {
  EXPECT_EQ(sizeof(DEVICE_CONTEXT), 12u);
  EXPECT_EQ(sizeof(PORT_CONTEXT), 16u);
  EXPECT_EQ(sizeof(CHANNEL_CONTEXT), 28u);
  EXPECT_EQ(offsetof(DEVICE_INFO, nPciLocation), 16u);
  EXPECT_EQ(offsetof(DEVICE_INFO, nPortCount), 28u);
  EXPECT_EQ(offsetof(DEVICE_INFO, nPciLocationCopy), 32u);
  EXPECT_EQ(offsetof(DEVICE_INFO, pchDevicePath), 36u);
  EXPECT_EQ(offsetof(DEVICE_INFO, nDescriptionSize), 52u);
}

}  // namespace
