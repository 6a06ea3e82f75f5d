// Ports and channels of the card driver library against the emulated card:
// configuration, process accounting, writes and reads with time-outs, ids
// that the driver changes, GenCP on port 0 and events on the last port.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes/Crc32.h"
#include "CardTestKit.h"
#include "LcDriver/LibLCRequests.h"

namespace {

// Builds the 20-byte GenCP read command by hand, most significant byte first: 8 header bytes, 8
// address bytes, two zero bytes and the length to read. The 12 in the header counts what follows
// it, 8 + 2 + 2. Callers pass 20 as the write length, so a change of layout here must change them
// too.
std::vector<uint8_t> ReadMemCommand(uint16_t nRequestId, uint64_t nAddress, uint16_t nLength) {
  std::vector<uint8_t> v = {
      0x40, 0x00, 0x08, 0x00, 0x00, 12, static_cast<uint8_t>(nRequestId >> 8), static_cast<uint8_t>(nRequestId)};
  for (int i = 7; i >= 0; --i) v.push_back(static_cast<uint8_t>(nAddress >> (8 * i)));
  v.push_back(0);
  v.push_back(0);
  v.push_back(static_cast<uint8_t>(nLength >> 8));
  v.push_back(static_cast<uint8_t>(nLength));
  return v;
}

uint16_t BE16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Gives each test one enumerated 4-port card. Tests reach the library through the device list and
// script the card's answers through m_pCard.
class ChannelTest : public CCardTest {
 protected:
  void SetUp() override {
    CCardTest::SetUp();
    EMU_CARD_CONFIG stConfig;
    stConfig.nPortCount = 4;
    // The limit of one lets a single extra process id go past it in the process accounting test.
    stConfig.nMaxProcesses = 1;
    m_pCard = AddCard(stConfig);
    ASSERT_EQ(LibLC_EnumDevices(), 1);
  }
  std::shared_ptr<CEmuCard> m_pCard;
};

// The library checks a port index against the fixed bound of 5 and not against the card. Index 5
// therefore gives a usable context on this 4-port card and fails when a channel is asked for,
// while index 6 is refused at once.
TEST_F(ChannelTest, PortIndexesAboveFiveAreRefused) {
  DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(LibLC_GetDeviceList());
  ASSERT_NE(pstDevice, nullptr);
  PORT_CONTEXT *pstPort = LibLC_InitPort(pstDevice, 5);
  ASSERT_NE(pstPort, nullptr);
  EXPECT_EQ(pstPort->nPortIndex, 5u);
  // The port borrows the descriptor of its device, so the device has to stay open as long as the
  // port is in use.
  EXPECT_EQ(pstPort->nFd, pstDevice->nFd);
  EXPECT_EQ(LibLC_InitPort(pstDevice, 6), nullptr);
  EXPECT_EQ(LibLC_GetLastError(), -2);
  // Port 5 does not exist on a 4-port card: the driver refuses the channel.
  EXPECT_EQ(LibLC_InitChannel(pstPort), nullptr);
  EXPECT_EQ(LibLC_GetLastError(), -5);
  uint8_t aby[4];
  EXPECT_EQ(LibLC_PortControl(pstPort, aby, 4), -12);
  // With a null buffer the answer changes from -12 to -2, so the argument check comes first.
  EXPECT_EQ(LibLC_PortControl(pstPort, nullptr, 4), -2);
  EXPECT_EQ(LibLC_DeInitPort(pstPort), 0);
  EXPECT_EQ(LibLC_CloseDevice(pstDevice), 0);
}

TEST_F(ChannelTest, ControlChannelChecksAndConfiguration) {
  CCardChannel stOpen;
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList(), 0));
  // Words 0 to 2 start at 9 so that the query below shows it overwrote them with 0, 1024 and 0.
  // Word 3 carries a mark that has to survive.
  CHANNEL_CONFIG stConfig{{9, 9, 9, 0xABCD}};
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 0, nullptr, 16), -2);
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 0, &stConfig, 0), -2);
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 3, &stConfig, 16), -12);
  // One byte short of the 16-byte structure gives -8, while a size of 0 above counts as a bad
  // argument and gives -2.
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 0, &stConfig, 15), -8);
  LibLC_SetLogLevel(1);
  testing::internal::CaptureStdout();
  // Code 2 needs a larger buffer than code 0: 16 bytes are refused here and 28 are accepted below.
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 2, &stConfig, 16), -8);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Buffer too small\n"), std::string::npos);
  LibLC_SetLogLevel(0);

  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 0, &stConfig, 16), 0);
  EXPECT_EQ(stConfig.anWord[0], 0u);
  EXPECT_EQ(stConfig.anWord[1], 1024u);
  EXPECT_EQ(stConfig.anWord[2], 0u);
  EXPECT_EQ(stConfig.anWord[3], 0xABCDu);  // left as the caller had it

  CHANNEL_CONFIG stUpgrade{{0, 0, 0, 1}};
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 1, &stUpgrade, 16), 0);
  // Code 1 sends the words to the card, so the check looks at what the card received and not at
  // the caller's copy.
  EXPECT_EQ(m_pCard->LastConfigWord3(), 1u);

  // Seven words make the 28 bytes passed below. Word 0 is the number of processes and word 1 the
  // limit; word 2 is non-zero while the number is within the limit. Here that is 1 of 1, and after
  // the second process 2 of 1, which turns word 2 to 0.
  uint32_t anInfo[7] = {};
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 2, anInfo, 28), 0);
  EXPECT_EQ(anInfo[0], 1u);
  EXPECT_EQ(anInfo[1], 1u);
  EXPECT_NE(anInfo[2], 0u);

  // A second process on the same card goes past the limit of one.
  m_pBackend->SetProcessId(4242);
  CCardChannel stSecond;
  ASSERT_TRUE(stSecond.Open(LibLC_GetDeviceList(), 0));
  EXPECT_EQ(LibLC_ControlChannel(stSecond.pstChannel, 2, anInfo, 28), 0);
  EXPECT_EQ(anInfo[0], 2u);
  EXPECT_EQ(anInfo[2], 0u);
}

TEST_F(ChannelTest, WritesUpToTheMaximumLength) {
  CCardChannel stOpen;
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList(), 1));
  // One byte more than the maximum, so the refused call with 1025 still points at memory that
  // exists.
  std::vector<uint8_t> vecData(1025, 0x5A);
  uint32_t nWrites = m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL);
  EXPECT_EQ(LibLC_WriteChannel(stOpen.pstChannel, vecData.data(), 1024, 100), 1024);
  EXPECT_EQ(LibLC_GetLastError(), 0);
  EXPECT_EQ(LibLC_WriteChannel(stOpen.pstChannel, vecData.data(), 1025, 100), -8);
  EXPECT_EQ(LibLC_WriteChannel(stOpen.pstChannel, vecData.data(), 0, 100), -2);
  EXPECT_EQ(LibLC_WriteChannel(stOpen.pstChannel, nullptr, 4, 100), -2);
  // Four calls were made but the card saw one more write: the three refused ones were stopped in
  // the library and sent no request.
  EXPECT_EQ(m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL), nWrites + 1);

  // The scripted errno comes back as the library's own code and text, here EBUSY as -6.
  m_pCard->FailRequest(LIBLC_REQ_WRITE_CHANNEL, EBUSY);
  EXPECT_EQ(LibLC_WriteChannel(stOpen.pstChannel, vecData.data(), 4, 100), -6);
  EXPECT_STREQ(LibLC_GetLastErrorString(), "Resource busy");
}

// Keeps two outcomes apart that a caller might merge: no data within the time is -7, while a
// driver that answers with zero bytes gives 0 and leaves no error set.
TEST_F(ChannelTest, TimeOutIsAnErrorAndAnEmptyReadIsZero) {
  CCardChannel stOpen;
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList(), 0));
  uint8_t abyBuffer[1024];
  // No command was written before this read, so nothing can arrive and the 20 ms run out.
  EXPECT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyBuffer, sizeof(abyBuffer), 20), -7);
  EXPECT_STREQ(LibLC_GetLastErrorString(), "Operation timed out");
  m_pCard->ScriptReadCount(0);
  EXPECT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyBuffer, sizeof(abyBuffer), 20), 0);
  EXPECT_EQ(LibLC_GetLastError(), 0);
  EXPECT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyBuffer, 0, 20), -2);
  EXPECT_EQ(LibLC_ReadChannel(stOpen.pstChannel, nullptr, 4, 20), -2);
}

TEST_F(ChannelTest, ByteCountOutsideTheBufferIsRefused) {
  CCardChannel stOpen;
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList(), 0));
  uint8_t abyBuffer[64];
  // The count comes from the driver and is checked against the 64-byte buffer: a negative one, one
  // byte too many and a huge one all give -8. The -1 must not be passed on, since it would read as
  // another error code. Exactly 64, tried after the loop, is accepted.
  for (int nCount : {-1, 65, 1 << 30}) {
    SCOPED_TRACE(nCount);
    m_pCard->ScriptReadCount(nCount);
    EXPECT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyBuffer, sizeof(abyBuffer), 20), -8);
  }
  m_pCard->ScriptReadCount(64);
  EXPECT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyBuffer, sizeof(abyBuffer), 20), 64);
}

TEST_F(ChannelTest, GenCPReadOfAnIdentityRegister) {
  CCardChannel stOpen;
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList(), 0));
  std::vector<uint8_t> vecCommand = ReadMemCommand(7, 0x44, 64);
  ASSERT_EQ(LibLC_WriteChannel(stOpen.pstChannel, vecCommand.data(), 20, 300), 20);
  uint8_t abyAck[1024];
  // The acknowledgement is 8 header bytes plus the 64 bytes asked for, so 72. The header holds
  // status, acknowledgement id, data length and the request id 7 sent above.
  ASSERT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyAck, sizeof(abyAck), 300), 72);
  EXPECT_EQ(BE16(abyAck), 0);
  EXPECT_EQ(BE16(abyAck + 2), 0x0801);
  EXPECT_EQ(BE16(abyAck + 4), 64);
  EXPECT_EQ(BE16(abyAck + 6), 7);
  EXPECT_STREQ(reinterpret_cast<const char *>(abyAck + 8), "LC-A");
}

// The driver may hand out new ids with a request. The library has to store them in the channel
// context, because the read, the control call and the release that follow would otherwise name a
// channel the card no longer knows.
TEST_F(ChannelTest, ChannelIdsChangedByTheDriverAreUsedFromThenOn) {
  EMU_CARD_CONFIG stConfig;
  stConfig.strNodeName = "ztfglc9";
  stConfig.bChangeIds = true;
  auto pCard = AddCard(stConfig);
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  CCardChannel stOpen;
  // The fixture's own card is first in the list, and the one that changes ids is second.
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList()->pNext, 0));
  uint32_t nFirstB = stOpen.pstChannel->nChannelIdB;
  std::vector<uint8_t> vecCommand = ReadMemCommand(1, 0x144, 64);
  ASSERT_EQ(LibLC_WriteChannel(stOpen.pstChannel, vecCommand.data(), 20, 300), 20);
  EXPECT_NE(stOpen.pstChannel->nChannelIdB, nFirstB);
  uint8_t abyAck[1024];
  ASSERT_EQ(LibLC_ReadChannel(stOpen.pstChannel, abyAck, sizeof(abyAck), 300), 72);
  EXPECT_STREQ(reinterpret_cast<const char *>(abyAck + 8), "S1");
  CHANNEL_CONFIG stWords{};
  EXPECT_EQ(LibLC_ControlChannel(stOpen.pstChannel, 0, &stWords, 16), 0);
  EXPECT_EQ(LibLC_FreeChannel(stOpen.pstChannel), 0);
  // The context is gone after the successful release; a pointer left here would be freed again by
  // the destructor of stOpen.
  stOpen.pstChannel = nullptr;
  EXPECT_EQ(pCard->ChannelCount(), 0u);
}

// A release that fails with EBADFD returns -16 and leaves the context valid, so the caller still
// owns it and may try again. After EIO the call also reports failure, yet the context is released
// and must not be used.
TEST_F(ChannelTest, FreeChannelKeepsTheContextOnHandleStateError) {
  CCardChannel stOpen;
  ASSERT_TRUE(stOpen.Open(LibLC_GetDeviceList(), 0));
  m_pCard->FailRequest(LIBLC_REQ_FREE_CHANNEL, EBADFD);
  LibLC_SetLogLevel(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LibLC_FreeChannel(stOpen.pstChannel), -16);
  const std::string strOut = testing::internal::GetCapturedStdout();
  LibLC_SetLogLevel(0);
  // The status text ends the output: the line adds no newline of its own.
  const std::string strLine = "Free channel error, Handle state error";
  // Guards the subtraction in the next check, which would wrap around if the output were shorter
  // than the line.
  ASSERT_GE(strOut.size(), strLine.size()) << strOut;
  EXPECT_EQ(strOut.substr(strOut.size() - strLine.size()), strLine) << strOut;
  EXPECT_EQ(stOpen.pstChannel->nTag, LIBLC_TAG_CHANNEL);
  EXPECT_EQ(m_pCard->ChannelCount(), 1u);
  // Another failure still releases the context.
  m_pCard->FailRequest(LIBLC_REQ_FREE_CHANNEL, EIO);
  EXPECT_EQ(LibLC_FreeChannel(stOpen.pstChannel), -1);
  stOpen.pstChannel = nullptr;
}

TEST_F(ChannelTest, TriggerWritesReachTheEventPort) {
  CCardChannel stEvents;
  // The event channel is open before the register write, so that the packet has a channel to
  // arrive on.
  ASSERT_TRUE(stEvents.Open(LibLC_GetDeviceList(), m_pCard->EventPort()));
  EXPECT_EQ(m_pCard->EventPort(), 3u);
  EXPECT_EQ(LibLC_WriteRegister(stEvents.pstDevice, 0, 0x350000, 0x5), 4);
  uint8_t abyPacket[2056];
  int nRead = LibLC_ReadChannel(stEvents.pstChannel, abyPacket, sizeof(abyPacket), 50);
  // The value 0x5 has bits 0 and 2 set, giving events 0x9000 and 0x9002 in one packet: 8 header
  // bytes, two events of 12 bytes and 4 bytes of CRC, 36 in all. The second event starts at byte
  // 20, so its id is at 22.
  ASSERT_EQ(nRead, 8 + 24 + 4);
  EXPECT_EQ(abyPacket[0], 0xC0);
  EXPECT_EQ(BE16(abyPacket + 6), 24);
  EXPECT_EQ(BE16(abyPacket + 8), 12);
  EXPECT_EQ(BE16(abyPacket + 10), 0x9000);
  EXPECT_EQ(BE16(abyPacket + 22), 0x9002);
  // The CRC skips the first 4 bytes and stops before its own field: bytes 4 to 31, which is 28. It
  // is stored least significant byte first, unlike the other fields.
  uint32_t nCrc = Crc32Update(0xFFFFFFFFu, abyPacket + 4, 28);
  uint32_t nStored = abyPacket[32] | (abyPacket[33] << 8) | (abyPacket[34] << 16) | (uint32_t{abyPacket[35]} << 24);
  EXPECT_EQ(nCrc, nStored);
  EXPECT_EQ(LibLC_ReadChannel(stEvents.pstChannel, abyPacket, sizeof(abyPacket), 10), -7);
}

}  // namespace
