// The emulated card itself: its interface description, the GenCP responder
// with its fault scripts, the manifest, the firmware sink with the progress
// register, raw event packets and the card file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CardTestKit.h"
#include "LcDriver/LibLCRequests.h"

namespace {

// Appends the low nBytes of the value, most significant first: 0x0802 in two bytes gives 08 02.
// GetBE reads the same order back.
void PutBE(std::vector<uint8_t> *pvec, uint64_t nValue, int nBytes) {
  for (int i = nBytes - 1; i >= 0; --i) pvec->push_back(static_cast<uint8_t>(nValue >> (8 * i)));
}
uint64_t GetBE(const uint8_t *p, int nBytes) {
  uint64_t n = 0;
  for (int i = 0; i < nBytes; ++i) n = (n << 8) | p[i];
  return n;
}

// The same 20-byte command as in the channel tests; the 12 counts the address, the two zero bytes
// and the length.
std::vector<uint8_t> ReadMem(uint16_t nRequestId, uint64_t nAddress, uint16_t nLength) {
  std::vector<uint8_t> v;
  PutBE(&v, 0x4000, 2);
  PutBE(&v, 0x0800, 2);
  PutBE(&v, 12, 2);
  PutBE(&v, nRequestId, 2);
  PutBE(&v, nAddress, 8);
  PutBE(&v, 0, 2);
  PutBE(&v, nLength, 2);
  return v;
}

std::vector<uint8_t> WriteMem(uint16_t nRequestId, uint64_t nAddress, const std::vector<uint8_t> &vecData) {
  std::vector<uint8_t> v;
  PutBE(&v, 0x4000, 2);
  PutBE(&v, 0x0802, 2);
  // The length field counts the 8 address bytes along with the data.
  PutBE(&v, vecData.size() + 8, 2);
  PutBE(&v, nRequestId, 2);
  PutBE(&v, nAddress, 8);
  v.insert(v.end(), vecData.begin(), vecData.end());
  return v;
}

// A firmware chunk as the producer sends it.
std::vector<uint8_t> Chunk(const std::vector<uint8_t> &vecImage, size_t nOffset, size_t nLength) {
  // A chunk has 20 header bytes before its data. Offset and total size are sent with each one, and
  // the CRC covers the data of this chunk alone.
  std::vector<uint8_t> v;
  PutBE(&v, 1, 2);
  PutBE(&v, nLength, 2);
  PutBE(&v, EmuCrc32Signed(0, vecImage.data() + nOffset, nLength), 4);
  PutBE(&v, 0, 4);
  PutBE(&v, vecImage.size(), 4);
  PutBE(&v, nOffset, 4);
  v.insert(v.end(), vecImage.begin() + static_cast<long>(nOffset),
           vecImage.begin() + static_cast<long>(nOffset + nLength));
  return v;
}

// On a time-out or a read below 8 bytes, nRead holds the result and the other fields stay 0. A
// status of 0 is therefore no proof that an acknowledgement came; check nRead or the data as well.
struct CAck {
  int nRead = 0;
  uint16_t nStatus = 0;
  uint16_t nAckId = 0;
  uint16_t nLength = 0;
  uint16_t nRequestId = 0;
  std::vector<uint8_t> vecData;
};

// Opens the GenCP channel on port 0 for all its tests. Send and Receive are separate so that a
// test can look at late, extra or missing acknowledgements; Read joins them for the plain case.
class EmulatorTest : public CCardTest {
 protected:
  void SetUp() override {
    CCardTest::SetUp();
    EMU_CARD_CONFIG stConfig;
    stConfig.nProgramMs = 0;
    m_pCard = AddCard(stConfig);
    ASSERT_EQ(LibLC_EnumDevices(), 1);
    ASSERT_TRUE(m_stGenCP.Open(LibLC_GetDeviceList(), 0));
  }
  void Send(const std::vector<uint8_t> &vecCommand) {
    // A failed ASSERT leaves this helper but not the test that called it, which goes on to
    // Receive.
    ASSERT_EQ(LibLC_WriteChannel(m_stGenCP.pstChannel, vecCommand.data(), static_cast<int>(vecCommand.size()), 300),
              static_cast<int>(vecCommand.size()));
  }
  CAck Receive(int nTimeoutMs = 300) {
    CAck stAck;
    uint8_t aby[1024];
    stAck.nRead = LibLC_ReadChannel(m_stGenCP.pstChannel, aby, sizeof(aby), nTimeoutMs);
    if (stAck.nRead >= 8) {
      stAck.nStatus = static_cast<uint16_t>(GetBE(aby, 2));
      stAck.nAckId = static_cast<uint16_t>(GetBE(aby + 2, 2));
      stAck.nLength = static_cast<uint16_t>(GetBE(aby + 4, 2));
      stAck.nRequestId = static_cast<uint16_t>(GetBE(aby + 6, 2));
      stAck.vecData.assign(aby + 8, aby + stAck.nRead);
    }
    return stAck;
  }
  // Takes the next request id and returns the data. It is empty when no acknowledgement arrives,
  // so callers check the size before they index it.
  std::vector<uint8_t> Read(uint64_t nAddress, uint16_t nLength) {
    Send(ReadMem(++m_nRequestId, nAddress, nLength));
    CAck stAck = Receive();
    EXPECT_EQ(stAck.nStatus, 0);
    return stAck.vecData;
  }
  std::shared_ptr<CEmuCard> m_pCard;
  CCardChannel m_stGenCP;
  uint16_t m_nRequestId = 0;
};

TEST(EmuCardXml, InterfaceDescriptionValidatesAgainstTheSchema) {
  // A missing schema or tool skips the test, since neither says anything about the description.
  if (std::string(ZT_GENAPI_SCHEMA).empty()) GTEST_SKIP() << "GenApi schema folder not found";
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  std::string strCommand =
      std::string("xmllint --noout --schema '") + ZT_GENAPI_SCHEMA + "' '" + ZT_CARD_XML_FILE + "' 2>&1";
  EXPECT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
}

// Takes the archive apart by hand and unpacks it, to show that the zipped and the plain
// description built into the emulator are the same text.
TEST(EmuCardXml, ZippedDescriptionHoldsThePlainOne) {
  const unsigned char *pZip = g_abyEmuInterfaceZip;
  ASSERT_GT(g_abyEmuInterfaceZipSize, 30u);
  ASSERT_EQ(std::memcmp(pZip, "PK\x03\x04", 4), 0);
  // Fields of the zip local header are stored least significant byte first. The header has 30
  // fixed bytes, followed by the name and the extra field, and the packed data starts after both.
  uint16_t nMethod = static_cast<uint16_t>(pZip[8] | (pZip[9] << 8));
  uint32_t nCompressed = pZip[18] | (pZip[19] << 8) | (pZip[20] << 16) | (uint32_t{pZip[21]} << 24);
  uint16_t nName = static_cast<uint16_t>(pZip[26] | (pZip[27] << 8));
  uint16_t nExtra = static_cast<uint16_t>(pZip[28] | (pZip[29] << 8));
  ASSERT_EQ(nMethod, 8);  // deflated
  // The 16 spare bytes let an oversized description show up as a wrong total and not just as a
  // full buffer.
  std::vector<uint8_t> vecPlain(g_abyEmuInterfaceXmlSize + 16);
  z_stream stZ{};
  // A negative window size selects raw deflate data, which is how a zip holds it, without the zlib
  // header.
  ASSERT_EQ(inflateInit2(&stZ, -15), Z_OK);
  stZ.next_in = const_cast<unsigned char *>(pZip + 30 + nName + nExtra);
  stZ.avail_in = nCompressed;
  stZ.next_out = vecPlain.data();
  stZ.avail_out = static_cast<uInt>(vecPlain.size());
  EXPECT_EQ(inflate(&stZ, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stZ.total_out, g_abyEmuInterfaceXmlSize);
  inflateEnd(&stZ);
  EXPECT_EQ(std::memcmp(vecPlain.data(), g_abyEmuInterfaceXml, g_abyEmuInterfaceXmlSize), 0);
}

// Follows the path a client takes to the description: the bootstrap block gives the address of the
// manifest table, the table gives address and size of the file, and the file is then read in
// pieces.
TEST_F(EmulatorTest, BootstrapManifestAndInterfaceFile) {
  std::vector<uint8_t> vecBoot = Read(0, 0x200);
  ASSERT_EQ(vecBoot.size(), 0x200u);
  EXPECT_STREQ(reinterpret_cast<const char *>(&vecBoot[0x4]), "ZTLC");
  EXPECT_STREQ(reinterpret_cast<const char *>(&vecBoot[0xC4]), "1.0.3");
  EXPECT_EQ(GetBE(&vecBoot[0x1D0], 8), EMU_MANIFEST_TABLE);
  // The table is an 8-byte entry count followed by 64 bytes for its one entry.
  std::vector<uint8_t> vecTable = Read(EMU_MANIFEST_TABLE, 8 + 64);
  ASSERT_EQ(vecTable.size(), 72u);
  EXPECT_EQ(GetBE(&vecTable[0], 8), 1u);
  EXPECT_EQ(GetBE(&vecTable[8], 4), 0x01000000u);
  uint32_t nFormat = static_cast<uint32_t>(GetBE(&vecTable[12], 4));
  // Three fields are cut out of one word; 0x01010400, for example, passes all three checks.
  EXPECT_EQ((nFormat >> 10) & 0x3F, 1u);
  EXPECT_EQ(nFormat >> 24, 1u);
  EXPECT_EQ((nFormat >> 16) & 0xFF, 1u);
  uint64_t nAddress = GetBE(&vecTable[16], 8);
  uint64_t nSize = GetBE(&vecTable[24], 8);
  EXPECT_EQ(nSize, g_abyEmuInterfaceZipSize);
  std::vector<uint8_t> vecFile;
  while (vecFile.size() < nSize) {
    // An acknowledgement of 1024 bytes leaves 1016 for data after its 8-byte header. One byte more
    // is refused, as the register map test shows.
    uint16_t nChunk = static_cast<uint16_t>(std::min<uint64_t>(1016, nSize - vecFile.size()));
    std::vector<uint8_t> vecPart = Read(nAddress + vecFile.size(), nChunk);
    // Also ends the loop when a read fails, since an empty part would leave the size unchanged for
    // ever.
    ASSERT_EQ(vecPart.size(), nChunk);
    vecFile.insert(vecFile.end(), vecPart.begin(), vecPart.end());
  }
  EXPECT_EQ(std::memcmp(vecFile.data(), g_abyEmuInterfaceZip, nSize), 0);
}

TEST_F(EmulatorTest, RegisterMapAnswersGenCPStatuses) {
  // One command with the status and acknowledgement id expected for it. Refused commands are still
  // answered with the id of their kind, 0x0801 for reads and 0x0803 for writes.
  struct CASE {
    const char *pName;
    std::vector<uint8_t> vecCommand;
    uint16_t nStatus;
    uint16_t nAckId;
  };
  std::vector<uint8_t> vecWord = {0, 0, 0, 1};
  std::vector<CASE> vecCases = {
      {"unmapped read", ReadMem(1, 0x900000, 4), 0x8003, 0x0801},
      {"read past a region", ReadMem(2, 0x3003C, 8), 0x8003, 0x0801},
      {"read too long", ReadMem(3, 0, 1017), 0x8002, 0x0801},
      {"write protected", WriteMem(4, 0x44, vecWord), 0x8004, 0x0803},
      {"writable feature", WriteMem(5, 0x30000, vecWord), 0, 0x0803},
      {"identity block", WriteMem(6, 0x50100, std::vector<uint8_t>(32, 0)), 0, 0x0803},
  };
  for (const CASE &rCase : vecCases) {
    SCOPED_TRACE(rCase.pName);
    Send(rCase.vecCommand);
    CAck stAck = Receive();
    EXPECT_EQ(stAck.nStatus, rCase.nStatus);
    EXPECT_EQ(stAck.nAckId, rCase.nAckId);
    // The request id sits at the same place, bytes 6 and 7, in command and acknowledgement.
    EXPECT_EQ(stAck.nRequestId, GetBE(&rCase.vecCommand[6], 2));
  }
  EXPECT_EQ(m_pCard->PeekRegister(0x30000), 1u);
  // A malformed header: the length field does not match.
  std::vector<uint8_t> vecBad = ReadMem(9, 0, 4);
  // Byte 5 is the low byte of the length, which now claims 13 bytes while 12 follow.
  vecBad[5] = 13;
  Send(vecBad);
  EXPECT_EQ(Receive().nStatus, 0x800E);
}

// Each queued fault affects the next command and is then used up. The steps depend on each other,
// because the stale answer repeats the id of the command before it.
TEST_F(EmulatorTest, ScriptedAcknowledgementFaults) {
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kDrop, 0});
  Send(ReadMem(10, 0x44, 4));
  EXPECT_EQ(Receive(30).nRead, -7);

  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStale, 0});
  Send(ReadMem(11, 0x44, 4));
  CAck stStale = Receive();
  // The old id 10 arrives ahead of the right answer, so a client has to compare ids and read on.
  EXPECT_EQ(stStale.nRequestId, 10);
  CAck stRight = Receive();
  EXPECT_EQ(stRight.nRequestId, 11);
  EXPECT_EQ(stRight.nAckId, 0x0801);

  m_pCard->QueueGenCPFault({EEmuGenCPFault::kPending, 2});
  Send(ReadMem(12, 0x44, 4));
  // The fault's value is the number of pending answers sent before the real one. Each carries the
  // request id and, in its last two data bytes, the value 500.
  for (int i = 0; i < 2; ++i) {
    CAck stPending = Receive();
    EXPECT_EQ(stPending.nAckId, 0x0805);
    EXPECT_EQ(stPending.nRequestId, 12);
    ASSERT_EQ(stPending.vecData.size(), 4u);
    EXPECT_EQ(GetBE(&stPending.vecData[2], 2), 500u);
  }
  EXPECT_EQ(Receive().nAckId, 0x0801);

  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, 0x8007});
  Send(ReadMem(13, 0x44, 4));
  CAck stBusy = Receive();
  EXPECT_EQ(stBusy.nStatus, 0x8007);
  EXPECT_EQ(stBusy.nLength, 0);

  m_pCard->QueueGenCPFault({EEmuGenCPFault::kDelay, 150});
  Send(ReadMem(14, 0x44, 4));
  // The 150 ms delay outlasts this read, and the longer one after it still gets the answer.
  EXPECT_EQ(Receive(20).nRead, -7);
  EXPECT_EQ(Receive(1000).nRequestId, 14);

  // One entry for each of the five commands, including the one whose answer was dropped.
  EXPECT_EQ(m_pCard->GenCPLog().size(), 5u);
}

TEST_F(EmulatorTest, FirmwareSinkChecksChunksAndReportsProgress) {
  // Chunk uses this function for its CRC, so a fixed value pins it independently. The usual CRC-32
  // of "abc" is 0x352441C2, so zlib's function cannot replace it.
  EXPECT_EQ(EmuCrc32Signed(0, reinterpret_cast<const uint8_t *>("abc"), 3), 0x356598D0u);
  std::vector<uint8_t> vecImage(2000);
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<uint8_t>(i * 7 + 3);
  EXPECT_EQ(GetBE(Read(EMU_REG_PROGRESS, 4).data(), 4), 0u);

  std::vector<uint8_t> vecBroken = Chunk(vecImage, 0, 988);
  // Byte 25 is data byte 5, after the 20 header bytes, so the stored CRC no longer fits. The
  // refused chunk must not move the sink on, as the same offset 0 is accepted next.
  vecBroken[25] ^= 0xFF;
  Send(WriteMem(20, EMU_REG_FIRMWARE, vecBroken));
  EXPECT_EQ(Receive().nStatus, 0x8002);
  EXPECT_EQ(m_pCard->Firmware().nBadCrc, 1u);

  const size_t anOffsets[] = {0, 988, 1976};
  // A chunk of 988 fills a write exactly: 8 command header, 8 address, 20 chunk header and 988
  // data bytes make 1024. The image of 2000 bytes leaves 24 for the last one.
  const size_t anLengths[] = {988, 988, 24};
  for (int i = 0; i < 3; ++i) {
    Send(WriteMem(static_cast<uint16_t>(21 + i), EMU_REG_FIRMWARE, Chunk(vecImage, anOffsets[i], anLengths[i])));
    CAck stAck = Receive();
    EXPECT_EQ(stAck.nStatus, 0);
    ASSERT_EQ(stAck.vecData.size(), 4u);
    // The acknowledgement returns the bytes written with the chunk header counted, so 1008, 1008
    // and 44.
    EXPECT_EQ(GetBE(&stAck.vecData[2], 2), anLengths[i] + 20);
  }
  // Out of order: refused.
  Send(WriteMem(30, EMU_REG_FIRMWARE, Chunk(vecImage, 988, 988)));
  EXPECT_EQ(Receive().nStatus, 0x8002);

  EMU_FIRMWARE_STATE stFw = m_pCard->Firmware();
  // Neither the broken chunk nor the one out of order appears in these totals.
  EXPECT_EQ(stFw.nReceived, 2000u);
  EXPECT_EQ(stFw.nChunks, 3u);
  EXPECT_EQ(stFw.vecImage, vecImage);
  EXPECT_TRUE(stFw.bProgramming);
  m_pCard->SetUpgradeStatus(3);
  // The status set above is in the upper half, and the lower half is 0x64, or 100, once the whole
  // image has arrived.
  EXPECT_EQ(GetBE(Read(EMU_REG_PROGRESS, 4).data(), 4), 0x00030064u);
}

TEST_F(EmulatorTest, RawEventPacketsReachEveryEventChannel) {
  CCardChannel stA;
  CCardChannel stB;
  ASSERT_TRUE(stA.Open(LibLC_GetDeviceList(), 3));
  ASSERT_TRUE(stB.Open(LibLC_GetDeviceList(), 3));
  std::vector<uint8_t> vecPacket = EmuBuildEventPacket({{0x9001, 77}});
  vecPacket.back() ^= 0x01;  // a bad CRC is delivered as it is
  // The return value is the number of open event channels that got the packet.
  EXPECT_EQ(m_pCard->PushEventPacket(vecPacket), 2);
  EXPECT_EQ(m_pCard->PushEventPacket({0x7F, 1, 2}), 2);
  for (CCardChannel *p : {&stA, &stB}) {
    uint8_t aby[64];
    // Each channel receives its own copy of both packets in the order they were pushed, so reading
    // on one takes nothing from the other.
    ASSERT_EQ(LibLC_ReadChannel(p->pstChannel, aby, sizeof(aby), 100), static_cast<int>(vecPacket.size()));
    EXPECT_EQ(std::vector<uint8_t>(aby, aby + vecPacket.size()), vecPacket);
    EXPECT_EQ(LibLC_ReadChannel(p->pstChannel, aby, sizeof(aby), 100), 3);
  }
  // Port 0 carries no events.
  uint8_t aby[64];
  EXPECT_EQ(LibLC_ReadChannel(m_stGenCP.pstChannel, aby, sizeof(aby), 10), -7);
}

TEST(EmuCardModel, EventsTravelOnTheLastPortUpToPortFive) {
  // The event port is the last port but at most 5, the highest index the library accepts: 4 ports
  // give 3, and 8 ports still give 5. A card with one port carries events on port 0.
  const uint32_t anPorts[][2] = {{1, 0}, {4, 3}, {6, 5}, {8, 5}};
  for (const auto &rCase : anPorts) {
    EMU_CARD_CONFIG stConfig;
    stConfig.nPortCount = rCase[0];
    EXPECT_EQ(CEmuCard(stConfig).EventPort(), rCase[1]) << rCase[0] << " ports";
  }
}

// Pins the contents of the card file that the daemon tests also rely on, such as the location
// 0x300 and the 4 ports of the first card.
TEST(EmuCardFile, ReadsEveryCardOfTheFile) {
  std::vector<EMU_CARD_CONFIG> vecCards;
  ASSERT_EQ(EmuReadCardFile(ZT_CARD_FILE, &vecCards), 0);
  ASSERT_EQ(vecCards.size(), 2u);
  EXPECT_EQ(vecCards[0].strNodeName, "ztfglc0");
  EXPECT_EQ(vecCards[0].nPciLocation, 0x300u);
  EXPECT_EQ(vecCards[0].nPortCount, 4u);
  EXPECT_EQ(vecCards[1].strSerial, "S2");
  EXPECT_EQ(vecCards[1].nPortCount, 6u);
  // The light outputs have a key of their own; without it a card has 4.
  EXPECT_EQ(vecCards[0].nLightChannels, 4u);
  EXPECT_EQ(vecCards[1].nLightChannels, 6u);
  EXPECT_TRUE(vecCards[1].bChangeIds);
  EXPECT_EQ(EmuReadCardFile("/nonexistent/cards.ini", &vecCards), -1);
}

}  // namespace
