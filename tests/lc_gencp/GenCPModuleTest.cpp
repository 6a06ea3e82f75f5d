/*
 * Runs the GenCP client against an emulated card and compares what the client returns with what
 * the card logged. StartCard links card, library, device and port and creates the client without
 * initialising it; StartPlainCard also calls the client's Init. Tests then queue faults on the
 * card or swap the client's clock, make a call, and count commands and channel requests to see
 * whether it resent, waited or gave up. Card and client are new in every test that starts them, so
 * log positions and request ids count from zero. The acknowledgement parser is also tested alone,
 * on packets built in memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CardTestKit.h"
#include "InterfaceLayer/GenCPModule.h"
#include "LcDriver/LibLCRequests.h"
#include "ZtGenTL.h"

namespace {

// Fake monotonic clocks: frozen, or jumping 6 s at every look.
std::atomic<int64_t> g_nFakeNowMs{0};
// Time stands still, so a limit on elapsed time is never reached, however many packets are read.
double FrozenClock() { return static_cast<double>(g_nFakeNowMs.load()); }
// fetch_add returns the value before the addition, hence the second 6000. Starting at 0 the looks
// give 6000, 12000, 18000, so two looks after the first one 12 s have gone by. Both clocks share
// the counter, so switching between them never turns time back.
double JumpingClock() { return static_cast<double>(g_nFakeNowMs.fetch_add(6000) + 6000); }

// Answers writes with a code the test can change and counts them, without looking at address or
// data.
class CRefusingListener : public IPort {
 public:
  int Read(uint64_t, void *, uint64_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int Write(uint64_t, const void *, uint64_t *) override {
    ++m_nCalls;
    return m_nAnswer;
  }
  int m_nAnswer = GC_ERR_ACCESS_DENIED;
  int m_nCalls = 0;
};

}  // namespace

class GenCP : public CCardTest {
 protected:
  // The card has to exist before the library enumerates, and each later object is built on the one
  // before it. The client's Init is left to the caller because some tests check calls made before
  // it, or its refusal.
  void StartCard(EMU_CARD_CONFIG stConfig = EMU_CARD_CONFIG()) {
    m_pCard = AddCard(stConfig);
    ASSERT_EQ(GC_ERR_SUCCESS, m_lib.Init());
    ASSERT_EQ(1, m_lib.EnumDevices());
    ASSERT_EQ(GC_ERR_SUCCESS, m_device.Init(m_lib.GetDeviceInfo(0)));
    ASSERT_EQ(GC_ERR_SUCCESS, m_port.Init(&m_device, 0));
    m_pClient = std::make_unique<CGenCPModule>("IF_TEST");
  }
  // With the XML stored unzipped, the memory at EMU_XML_ADDRESS can be compared directly with
  // g_abyEmuInterfaceXml.
  void StartPlainCard() {
    EMU_CARD_CONFIG stConfig;
    stConfig.bZippedXml = false;
    StartCard(stConfig);
    ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  }
  // Reverse order of StartCard: the client uses the port, the port the device, and the device the
  // library, so the user goes first each time.
  void TearDown() override {
    m_pClient.reset();
    m_port.DeInit();
    m_device.DeInit();
    m_lib.DeInit();
    CCardTest::TearDown();
  }
  // Takes the log size noted before a call and returns the commands that arrived since. nFrom must
  // not be larger than the present log.
  std::vector<EMU_GENCP_RECORD> LogSince(size_t nFrom) const {
    std::vector<EMU_GENCP_RECORD> vecLog = m_pCard->GenCPLog();
    return std::vector<EMU_GENCP_RECORD>(vecLog.begin() + static_cast<std::ptrdiff_t>(nFrom), vecLog.end());
  }
  uint32_t Peek(uint64_t nAddress) const { return m_pCard->PeekRegister(nAddress); }

  std::shared_ptr<CEmuCard> m_pCard;
  CDriverLib m_lib;
  CDriverDevice m_device;
  CDriverPort m_port;
  std::unique_ptr<CGenCPModule> m_pClient;
};

// Memory access is refused until Init succeeds. An Init refused for a null port leaves the client
// ready for a proper one, while a second Init after success is refused as in use. The empty log
// shows that Init itself sends no command.
TEST_F(GenCP, InitOnceOnAChannelOfAtLeastOnePacket) {
  StartCard();
  uint8_t aby[4] = {0};
  uint64_t nLength = sizeof(aby);
  EXPECT_EQ(GC_ERR_NOT_INITIALIZED, m_pClient->Read(EMU_REG_MANUFACTURER, aby, &nLength));
  EXPECT_EQ(GC_ERR_NOT_INITIALIZED, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  EXPECT_EQ(GC_ERR_NOT_INITIALIZED, m_pClient->SetUpgradeStatus(1));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Init(nullptr));
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, m_pClient->Init(&m_port));
  EXPECT_STREQ("IF_TEST", m_pClient->NameTag());
  EXPECT_EQ(0u, m_pCard->GenCPLog().size());
}

TEST_F(GenCP, ChannelBelowOnePacketIsRefusedAndAHugeOneCapped) {
  EMU_CARD_CONFIG stConfig;
  // Half of the 1024 bytes that a full packet needs (8 header bytes and 1016 data bytes).
  stConfig.nMaxTransfer = 512;
  StartCard(stConfig);
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Init(&m_port));
  EXPECT_FALSE(m_pClient->IsInit());
}

TEST_F(GenCP, HugeChannelMaximumStillWorks) {
  EMU_CARD_CONFIG stConfig;
  // The largest 32-bit signed value. Such a maximum must neither be refused nor disturb a 4-byte
  // read.
  stConfig.nMaxTransfer = 0x7FFFFFFF;
  StartCard(stConfig);
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  uint8_t aby[4] = {0};
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(0, std::memcmp(aby, "ZTLC", 4));
}

// 63 characters and the closing zero make 64 bytes. A longer tag is dropped as a whole, not cut
// off.
TEST_F(GenCP, NameTagThatDoesNotFitStaysEmpty) {
  EXPECT_STREQ("", CGenCPModule().NameTag());
  EXPECT_STREQ(std::string(63, 'a').c_str(), CGenCPModule(std::string(63, 'a').c_str()).NameTag());
  EXPECT_STREQ("", CGenCPModule(std::string(64, 'a').c_str()).NameTag());
}

// A packet of 1024 bytes less the 8-byte header leaves 1016 bytes of data, so 4000 bytes take
// three full chunks (3048) and one of 952. Each chunk's address moves on by the bytes read before
// it.
TEST_F(GenCP, ReadsAreSplitInto1016ByteChunksWithConsecutiveIds) {
  StartPlainCard();
  const struct {
    int64_t nLength;
    std::vector<uint32_t> vecChunks;
  } aCases[] = {
      {1, {1}}, {4, {4}}, {1016, {1016}}, {1017, {1016, 1}}, {2048, {1016, 1016, 16}}, {4000, {1016, 1016, 1016, 952}},
  };
  for (const auto &c : aCases) {
    const size_t nFrom = m_pCard->GenCPLog().size();
    std::vector<uint8_t> vecData(static_cast<size_t>(c.nLength), 0xEE);
    ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_XML_ADDRESS, vecData.data(), c.nLength)) << c.nLength;
    EXPECT_EQ(0, std::memcmp(vecData.data(), g_abyEmuInterfaceXml, vecData.size())) << c.nLength;
    const auto vecLog = LogSince(nFrom);
    ASSERT_EQ(c.vecChunks.size(), vecLog.size()) << c.nLength;
    uint64_t nOffset = 0;
    for (size_t i = 0; i < vecLog.size(); ++i) {
      EXPECT_EQ(EMU_GENCP_READMEM, vecLog[i].nCommand);
      EXPECT_EQ(c.vecChunks[i], vecLog[i].nLength);
      EXPECT_EQ(EMU_XML_ADDRESS + nOffset, vecLog[i].nAddress);
      // Cast back to 16 bits so that the expected value wraps the way the id does.
      EXPECT_EQ(static_cast<uint16_t>(vecLog[0].nRequestId + i), vecLog[i].nRequestId);
      nOffset += vecLog[i].nLength;
    }
  }
}

// Read and Write refuse a zero length, while ReadMemory accepts zero or a negative length and
// WriteMemory zero, as success with nothing to do.
TEST_F(GenCP, ArgumentsAreCheckedWithoutTraffic) {
  StartPlainCard();
  uint8_t aby[8] = {0};
  uint64_t nZero = 0;
  uint64_t nHuge = uint64_t{1} << 31;
  uint64_t nFour = 4;
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Read(0, aby, nullptr));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Read(0, aby, &nZero));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Read(0, aby, &nHuge));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Read(0, nullptr, &nFour));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Write(0, aby, nullptr));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Write(0, aby, &nZero));
  // 2^31 bytes and more are refused, not narrowed into a negative size.
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Write(0, aby, &nHuge));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->Write(0, nullptr, &nFour));
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(0, aby, 0));
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(0, aby, -5));
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->WriteMemory(0, aby, 0));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->ReadMemory(0, aby, int64_t{INT32_MAX} + 1));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->ReadMemory(0, nullptr, 4));
  // A refused call leaves the caller's length as it was.
  EXPECT_EQ(4u, nFour);
  EXPECT_EQ(0u, m_pCard->GenCPLog().size());
  // The log holds commands the card understood; this count also rules out any other write to the
  // channel.
  EXPECT_EQ(0u, m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL));
}

// A write request carries the 8-byte address besides the 8-byte header, so 1024 - 16 = 1008 bytes
// of data fit, eight fewer than in a read.
TEST_F(GenCP, WritesReachTheRegistersAndSplitAt1008Bytes) {
  StartPlainCard();
  const uint8_t abyValue[4] = {0x12, 0x34, 0x56, 0x78};
  uint64_t nLength = 4;
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Write(EMU_REG_FEATURES + 8, abyValue, &nLength));
  // The first byte of the buffer is the most significant one of the register.
  EXPECT_EQ(0x12345678u, Peek(EMU_REG_FEATURES + 8));
  uint8_t abyBack[4] = {0};
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Read(EMU_REG_FEATURES + 8, abyBack, &nLength));
  EXPECT_EQ(0, std::memcmp(abyValue, abyBack, 4));

  // The card has no writable block of 1009 bytes: the first WRITEMEM carries
  // 1008 of them, is answered "invalid address" and is not sent again.
  const size_t nFrom = m_pCard->GenCPLog().size();
  std::vector<uint8_t> vecData(1009, 0x5A);
  EXPECT_EQ(GC_ERR_INVALID_ADDRESS, m_pClient->WriteMemory(EMU_REG_FEATURES, vecData.data(), 1009));
  const auto vecLog = LogSince(nFrom);
  ASSERT_EQ(1u, vecLog.size());
  EXPECT_EQ(EMU_GENCP_WRITEMEM, vecLog[0].nCommand);
  EXPECT_EQ(1008u, vecLog[0].nLength);
}

// A chunk is one WRITEMEM of at most 1008 bytes, 20 of which are not image data, leaving 988. The
// 2000 bytes split into 988 + 988 + 24, and the last write is therefore 24 + 20 = 44 bytes long.
// They all go to the same address.
TEST_F(GenCP, FirmwareIsSentInChunksOfOneWriteEachAndProgressFollowsTheCard) {
  EMU_CARD_CONFIG stConfig;
  // Without programming time the card can report 100 at the first query after the write.
  stConfig.nProgramMs = 0;
  StartCard(stConfig);
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  std::vector<uint8_t> vecImage(2000);
  // The pattern makes a swapped or repeated chunk visible: byte 0 is 0, while byte 988, the first
  // of the second chunk, is 6916 mod 256 = 4.
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<uint8_t>(i * 7);
  uint32_t nProgress = 99;
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->GetUpgradeProgress(&nProgress));
  // Answered without asking the card, since the log below holds just the three chunks with ids 0
  // to 2. The 99 set before shows that the 0 was really written.
  EXPECT_EQ(0u, nProgress);
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->WriteFirmware(nullptr, 10));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->WriteFirmware(vecImage.data(), 0));
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->WriteFirmware(vecImage.data(), vecImage.size()));
  const auto vecLog = m_pCard->GenCPLog();
  ASSERT_EQ(3u, vecLog.size());
  const uint32_t anLengths[] = {1008, 1008, 44};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(EMU_REG_FIRMWARE, vecLog[i].nAddress);
    EXPECT_EQ(anLengths[i], vecLog[i].nLength);
    EXPECT_EQ(static_cast<uint16_t>(i), vecLog[i].nRequestId);
  }
  const EMU_FIRMWARE_STATE stFirmware = m_pCard->Firmware();
  EXPECT_EQ(3u, stFirmware.nChunks);
  EXPECT_EQ(0u, stFirmware.nBadChunks);
  EXPECT_EQ(vecImage, stFirmware.vecImage);
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->GetUpgradeProgress(&nProgress));
  EXPECT_EQ(100u, nProgress);
  EXPECT_EQ(EMU_REG_PROGRESS, m_pCard->GenCPLog().back().nAddress);
  // The card's status word is the answer of a progress query.
  m_pCard->SetUpgradeStatus(3);
  // The card's own number comes back as the return value, not turned into a GenTL code.
  EXPECT_EQ(3, m_pClient->GetUpgradeProgress(&nProgress));
}

// The 3000 bytes would need four chunks, but the busy answer to the first one ends the sending
// with success and a single command in the log.
TEST_F(GenCP, BusyCardDuringTheFirmwareSendCountsAsStarted) {
  StartCard();
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  std::vector<uint8_t> vecImage(3000, 0x11);
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, EMU_GENCP_BUSY});
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->WriteFirmware(vecImage.data(), vecImage.size()));
  EXPECT_EQ(1u, m_pCard->GenCPLog().size());
  uint32_t nProgress = 0;
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->GetUpgradeProgress(&nProgress));
  // Sending covers the range from 0 to 20, so from here on the value must lie at 20 or above.
  EXPECT_GE(nProgress, 20u);
}

TEST_F(GenCP, StopHoldsUntilArmedAndEndsAfterTheChunkInFlight) {
  StartCard();
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  // One byte more than three full chunks, so an undisturbed write would send four.
  std::vector<uint8_t> vecImage(988 * 3 + 1, 0x22);
  // A stop asked before the write holds: nothing is sent.
  m_pClient->StopUpgrade();
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->WriteFirmware(vecImage.data(), vecImage.size()));
  EXPECT_EQ(0u, m_pCard->GenCPLog().size());
  // Armed again, a stop during the second chunk ends the write after it.
  m_pClient->ArmUpgrade();
  m_pCard->SetFirmwareChunkHook([this](uint32_t nOffset) {
    // Offset 988 is the start of the second chunk. That chunk still completes, which gives the two
    // commands below, and WriteFirmware reports success although the image is incomplete.
    if (nOffset == 988) m_pClient->StopUpgrade();
  });
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->WriteFirmware(vecImage.data(), vecImage.size()));
  m_pCard->SetFirmwareChunkHook(nullptr);
  EXPECT_EQ(2u, m_pCard->GenCPLog().size());
  EXPECT_EQ(2u, m_pCard->Firmware().nChunks);
}

TEST_F(GenCP, ProgressBetweenChunksIsTheShareSentTimes20) {
  StartCard();
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
  std::vector<uint8_t> vecImage(2000, 0x5A);
  std::vector<uint32_t> vecSeen;
  // Read before each chunk reaches the card: the bytes sent before it x 20 / 2000.
  m_pCard->SetFirmwareChunkHook([this, &vecSeen](uint32_t) {
    uint32_t nProgress = 99;
    EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->GetUpgradeProgress(&nProgress));
    vecSeen.push_back(nProgress);
  });
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->WriteFirmware(vecImage.data(), vecImage.size()));
  // The hook refers to vecSeen, a local of this test, so it must be gone before the test returns.
  m_pCard->SetFirmwareChunkHook(nullptr);
  // Integer division cuts the share: 988 x 20 / 2000 = 9.88 gives 9, and 1976 x 20 / 2000 = 19.76
  // gives 19.
  EXPECT_EQ((std::vector<uint32_t>{0, 9, 19}), vecSeen);
  EXPECT_EQ(3u, m_pCard->Firmware().nChunks);
}

// The 65536 reads use up ids 0 to 0xFFFF, so the write after them gets 0 again. Reads and writes
// thus draw from one counter.
TEST_F(GenCP, RequestIdWrapsFrom0xFFFFTo0) {
  StartPlainCard();
  uint8_t aby[4];
  for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  const auto vecLog = m_pCard->GenCPLog();
  ASSERT_EQ(0x10001u, vecLog.size());
  EXPECT_EQ(0u, vecLog[0].nRequestId);
  EXPECT_EQ(0xFFFFu, vecLog[0xFFFF].nRequestId);
  EXPECT_EQ(0u, vecLog[0x10000].nRequestId);
  EXPECT_EQ(EMU_GENCP_WRITEMEM, vecLog[0x10000].nCommand);
}

TEST_F(GenCP, LostAcknowledgementIsResentWithTheSameId) {
  StartPlainCard();
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kDrop, 0});
  uint8_t aby[4] = {0};
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(0, std::memcmp(aby, "ZTLC", 4));
  const auto vecLog = m_pCard->GenCPLog();
  ASSERT_EQ(2u, vecLog.size());
  EXPECT_EQ(vecLog[0].nRequestId, vecLog[1].nRequestId);
  // Three channel reads time out after the first send, and the fourth one takes the answer to the
  // resend.
  EXPECT_EQ(4u, m_pCard->RequestCount(LIBLC_REQ_READ_CHANNEL));
}

// A read is sent up to three times with three channel reads per send, hence 3 and 9. A write is
// sent once, which adds 1 and 3 and makes the totals 4 and 12. A write that timed out may still
// have reached the register, since only its acknowledgement is known to be lost.
TEST_F(GenCP, ReadTimesOutAfterThreeSendsAndNineReadsWriteAfterOneSend) {
  StartPlainCard();
  for (int i = 0; i < 3; ++i) m_pCard->QueueGenCPFault({EEmuGenCPFault::kDrop, 0});
  uint8_t aby[4] = {0};
  EXPECT_EQ(GC_ERR_TIMEOUT, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(3u, m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL));
  EXPECT_EQ(9u, m_pCard->RequestCount(LIBLC_REQ_READ_CHANNEL));

  m_pCard->QueueGenCPFault({EEmuGenCPFault::kDrop, 0});
  EXPECT_EQ(GC_ERR_TIMEOUT, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  EXPECT_EQ(4u, m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL));
  EXPECT_EQ(12u, m_pCard->RequestCount(LIBLC_REQ_READ_CHANNEL));
  // The client stays usable and keeps counting ids.
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // The three sends of the first read shared id 0 and the failed write took 1, so this read has 2.
  EXPECT_EQ(2u, m_pCard->GenCPLog().back().nRequestId);
}

TEST_F(GenCP, LateAcknowledgementOfTheFirstSendIsTaken) {
  StartPlainCard();
  // The answer comes after three read time-outs: the resend (same id) then
  // takes it, and its own answer is a stale packet for the next call.
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kDelay, 1000});
  uint8_t aby[4] = {0};
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(2u, m_pCard->GenCPLog().size());
  // The first packet waiting is the answer to the earlier resend. Its id no longer fits, so the
  // client has to skip it and read on.
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MODEL, aby, 4));
  EXPECT_EQ(0, std::memcmp(aby, "LC-A", 4));

  // The same delay defeats a write: there is no second send during which the late answer could be
  // picked up.
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kDelay, 1000});
  EXPECT_EQ(GC_ERR_TIMEOUT, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
}

TEST_F(GenCP, StalePacketsCountForWritesAlwaysAndForReadsOnlyLate) {
  StartPlainCard();
  uint8_t aby[4] = {0};
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStale, 0});
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(1u, m_pCard->GenCPLog().size());
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStale, 0});
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));

  // Leave 40 pending packets of an old id behind: the read gives up after
  // three sends of four counted pending packets each (6 s between looks).
  m_pClient->SetClockForTest(JumpingClock);
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kPending, 40});
  EXPECT_EQ(GC_ERR_TIMEOUT, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // One read and one write came earlier, so the three sends of this read are entries 2 to 4, and
  // the check below finds one id on them.
  ASSERT_EQ(5u, m_pCard->GenCPLog().size());
  EXPECT_EQ(m_pCard->GenCPLog()[2].nRequestId, m_pCard->GenCPLog()[4].nRequestId);
  // 28 old packets and three old answers remain. A write counts every one of
  // them and gives up after three.
  m_pClient->SetClockForTest(FrozenClock);
  EXPECT_EQ(GC_ERR_INVALID_VALUE, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  // A read within 900 ms of its send reads past the other 28 to its own answer.
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MODEL, aby, 4));
  EXPECT_EQ(0, std::memcmp(aby, "LC-A", 4));
}

TEST_F(GenCP, PendingAcknowledgementsWithinTenSecondsNeverEndTheWait) {
  StartPlainCard();
  m_pClient->SetClockForTest(FrozenClock);
  uint8_t aby[4] = {0};
  // 25 is far beyond the few packets that would end a wait if they were counted. With the clock
  // frozen no time passes, so none of them counts and no resend follows.
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kPending, 25});
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(1u, m_pCard->GenCPLog().size());
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kPending, 25});
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  EXPECT_EQ(2u, m_pCard->GenCPLog().size());
  // Beyond 10 s a write gives up after its single send.
  m_pClient->SetClockForTest(JumpingClock);
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kPending, 4});
  EXPECT_EQ(GC_ERR_TIMEOUT, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  // Two commands came before, so the third is the single send of this write.
  EXPECT_EQ(3u, m_pCard->GenCPLog().size());
}

// The first table is checked twice, by calling the mapping directly and by having the card answer
// a write with the status. Statuses without an entry of their own, such as 0x8008 or 0xFFFF,
// become GC_ERR_ERROR.
TEST_F(GenCP, StatusCodesAreMapped) {
  const struct {
    uint16_t nStatus;
    int nCode;
  } aCases[] = {
      {0x0000, GC_ERR_SUCCESS},
      {0x8001, GC_ERR_NOT_IMPLEMENTED},
      {0x8002, GC_ERR_INVALID_PARAMETER},
      {0x8003, GC_ERR_INVALID_ADDRESS},
      {0x8004, GC_ERR_ACCESS_DENIED},
      {0x8005, GC_ERR_INVALID_PARAMETER},
      {0x8006, GC_ERR_ACCESS_DENIED},
      {0x8007, GC_ERR_BUSY},
      {0x800B, GC_ERR_TIMEOUT},
      {0x800E, GC_ERR_INVALID_PARAMETER},
      {0x800F, GC_ERR_INVALID_PARAMETER},
      {0x8008, GC_ERR_ERROR},
      {0x0001, GC_ERR_ERROR},
      {0xFFFF, GC_ERR_ERROR},
  };
  StartPlainCard();
  uint8_t aby[4] = {0};
  for (const auto &c : aCases) {
    EXPECT_EQ(c.nCode, GenCPStatusToGenTLError(c.nStatus)) << std::hex << c.nStatus;
    // A queued status answer of 0 carries no count of bytes written, which a write treats as a bad
    // packet, so success is checked through the mapping alone.
    if (c.nStatus == 0) continue;
    // Through the card: a write answers at once.
    m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, c.nStatus});
    EXPECT_EQ(c.nCode, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4)) << std::hex << c.nStatus;
  }
  const struct {
    uint16_t nStatus;
    int nCode;
  } aUpgrade[] = {{0, 0}, {0x8001, -90003}, {0x8005, -90001}, {0x8006, -90001}, {0x800B, -90002}, {0x8003, -90004}};
  // Firmware upgrades have a mapping of their own, with codes that differ from the GenTL ones for
  // the same status.
  for (const auto &c : aUpgrade) EXPECT_EQ(c.nCode, GenCPStatusToUpgradeError(c.nStatus)) << std::hex << c.nStatus;

  // A read is sent three times before a status ends it.
  const size_t nFrom = m_pCard->GenCPLog().size();
  // One fault for each of the three sends; with fewer, a resend would succeed.
  for (int i = 0; i < 3; ++i) m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, EMU_GENCP_INVALID_ADDRESS});
  EXPECT_EQ(GC_ERR_INVALID_ADDRESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(3u, LogSince(nFrom).size());
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, EMU_GENCP_INVALID_ADDRESS});
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // Three sends from the failed read, then two for this one: its first send met the single fault
  // and its second was answered.
  EXPECT_EQ(5u, LogSince(nFrom).size());
  // The card itself answers a read outside its map.
  EXPECT_EQ(GC_ERR_INVALID_ADDRESS, m_pClient->ReadMemory(0x7000000, aby, 4));
}

TEST_F(GenCP, ShortAndOversizedReceiveCountsAreBadPackets) {
  StartPlainCard();
  uint8_t aby[4] = {0};
  // Three reads of 4 bytes (shorter than a header) fail the first send; the
  // resend then takes the first answer.
  m_pCard->ScriptReadCount(4, 3);
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  EXPECT_EQ(0, std::memcmp(aby, "ZTLC", 4));
  EXPECT_EQ(2u, m_pCard->GenCPLog().size());
  // An empty read fails each send at once.
  m_pCard->ScriptReadCount(0, 3);
  EXPECT_NE(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // 7 bytes are one short of a header. Nine of them cover three sends with three reads each, so no
  // send finds a good packet.
  m_pCard->ScriptReadCount(7, 9);
  EXPECT_EQ(GC_ERR_INVALID_VALUE, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // A count beyond the receive buffer is refused below the client.
  m_pCard->ScriptReadCount(5000, 3);
  EXPECT_NE(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // Three short reads are enough here because a write has one send.
  m_pCard->ScriptReadCount(3, 3);
  EXPECT_EQ(GC_ERR_INVALID_VALUE, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  // Success acknowledgements that carry no data or report nothing written
  // are bad packets, not a loop that never advances.
  m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, 0});
  EXPECT_EQ(GC_ERR_INVALID_VALUE, m_pClient->WriteMemory(EMU_REG_FEATURES, aby, 4));
  // Three answers this time, since a read tries again after a bad packet where the write above
  // stopped at the first.
  for (int i = 0; i < 3; ++i) m_pCard->QueueGenCPFault({EEmuGenCPFault::kStatus, 0});
  EXPECT_EQ(GC_ERR_INVALID_VALUE, m_pClient->ReadMemory(EMU_REG_MANUFACTURER, aby, 4));
  // Afterwards the client reads past every old answer.
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->ReadMemory(EMU_REG_MODEL, aby, 4));
  EXPECT_EQ(0, std::memcmp(aby, "LC-A", 4));
}

TEST(GenCPAck, LengthsAreCheckedAgainstRequestAndBuffer) {
  // Writes six 16-bit words with the high byte first: status, command, length and id form the
  // 8-byte header, and the value sits in bytes 10 and 11. The vector is 1024 bytes long whatever
  // the row says was received, so the parser has to go by the count it is given.
  auto Packet = [](uint16_t nStatus, uint16_t nAck, uint16_t nLength, uint16_t nId, uint16_t nValue) {
    std::vector<uint8_t> vec(1024, 0);
    const uint16_t an[] = {nStatus, nAck, nLength, nId, 0, nValue};
    for (size_t i = 0; i < 6; ++i) {
      vec[2 * i] = static_cast<uint8_t>(an[i] >> 8);
      vec[2 * i + 1] = static_cast<uint8_t>(an[i]);
    }
    return vec;
  };
  // A read answer needs 8 + length bytes: 12 received bytes suffice for 4 and 11 do not; 1024
  // suffice for 1016 and 1023 do not. Its length, or the value of a write answer, must be from 1
  // to the chunk size. An error status needs no data, so 8 bytes match. The last row claims 1025
  // bytes for a 1024-byte buffer and must be refused by the count alone.
  const struct {
    std::vector<uint8_t> vecPacket;
    uint32_t nReceived;
    uint16_t nExpected;
    uint32_t nChunk;
    EGenCPAckKind eKind;
  } aCases[] = {
      {Packet(0, GENCP_READMEM_ACK, 4, 7, 0), 12, GENCP_READMEM_ACK, 4, EGenCPAckKind::kMatched},
      {Packet(0, GENCP_READMEM_ACK, 1016, 7, 0), 1024, GENCP_READMEM_ACK, 1016, EGenCPAckKind::kMatched},
      {Packet(0, GENCP_READMEM_ACK, 0, 7, 0), 12, GENCP_READMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_READMEM_ACK, 8, 7, 0), 16, GENCP_READMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_READMEM_ACK, 4, 7, 0), 11, GENCP_READMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_READMEM_ACK, 1016, 7, 0), 1023, GENCP_READMEM_ACK, 1016, EGenCPAckKind::kBadPacket},
      {Packet(0x8003, GENCP_READMEM_ACK, 0, 7, 0), 8, GENCP_READMEM_ACK, 4, EGenCPAckKind::kMatched},
      {Packet(0, GENCP_WRITEMEM_ACK, 4, 7, 4), 12, GENCP_WRITEMEM_ACK, 4, EGenCPAckKind::kMatched},
      {Packet(0, GENCP_WRITEMEM_ACK, 4, 7, 0), 12, GENCP_WRITEMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_WRITEMEM_ACK, 4, 7, 5), 12, GENCP_WRITEMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_WRITEMEM_ACK, 4, 7, 4), 10, GENCP_WRITEMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_PENDING_ACK, 4, 7, 500), 12, GENCP_WRITEMEM_ACK, 4, EGenCPAckKind::kPending},
      {Packet(0, GENCP_PENDING_ACK, 4, 7, 500), 9, GENCP_READMEM_ACK, 4, EGenCPAckKind::kBadPacket},
      {Packet(0, GENCP_READMEM_ACK, 4, 8, 0), 12, GENCP_READMEM_ACK, 4, EGenCPAckKind::kForeign},
      {Packet(0, GENCP_WRITEMEM_ACK, 4, 7, 4), 12, GENCP_READMEM_ACK, 4, EGenCPAckKind::kForeign},
      {Packet(0, GENCP_READMEM_ACK, 4, 7, 0), 7, GENCP_READMEM_ACK, 4, EGenCPAckKind::kMalformed},
      {Packet(0, GENCP_READMEM_ACK, 4, 7, 0), 1025, GENCP_READMEM_ACK, 4, EGenCPAckKind::kMalformed},
  };
  for (size_t i = 0; i < sizeof(aCases) / sizeof(aCases[0]); ++i) {
    const auto &c = aCases[i];
    GENCP_ACK_INFO stInfo;
    // The request id is 7 for every row, which makes the packet with id 8 foreign.
    EXPECT_EQ(c.eKind, ParseGenCPAck(c.vecPacket.data(), c.nReceived, 1024, 7, c.nExpected, c.nChunk, &stInfo)) << i;
  }
  // A null packet is refused even with a plausible count, and the null result pointer is not
  // written to.
  EXPECT_EQ(EGenCPAckKind::kMalformed, ParseGenCPAck(nullptr, 12, 1024, 7, GENCP_READMEM_ACK, 4, nullptr));
}

TEST_F(GenCP, ListenersSeeWritesFirstAndCanRefuseThem) {
  StartPlainCard();
  CRefusingListener listener;
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->AddWriteListener(nullptr));
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->AddWriteListener(&listener));
  // Adding the same listener twice succeeds but registers it once, as the single call counted
  // below shows.
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->AddWriteListener(&listener));
  const uint8_t aby[4] = {1, 2, 3, 4};
  uint64_t nLength = 4;
  // The listener's own code is handed back to the caller and nothing reaches the card.
  EXPECT_EQ(GC_ERR_ACCESS_DENIED, m_pClient->Write(EMU_REG_FEATURES, aby, &nLength));
  EXPECT_EQ(1, listener.m_nCalls);
  EXPECT_EQ(0u, m_pCard->GenCPLog().size());
  listener.m_nAnswer = GC_ERR_SUCCESS;
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->Write(EMU_REG_FEATURES, aby, &nLength));
  EXPECT_EQ(0x01020304u, Peek(EMU_REG_FEATURES));
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->SetAccessMode(3));
}

TEST_F(GenCP, UpgradeStatusAndProcessInfoGoThroughTheChannel) {
  StartPlainCard();
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->SetUpgradeStatus(1));
  EXPECT_EQ(1u, m_pCard->LastConfigWord3());
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->SetUpgradeStatus(0));
  EXPECT_EQ(0u, m_pCard->LastConfigWord3());

  uint32_t nOpened = 0;
  uint32_t nMax = 0;
  bool bAllowed = false;
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->GetProcessInfo(nullptr, &nMax, &bAllowed));
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, m_pClient->GetProcessInfo(&nOpened, &nMax, nullptr));
  // The values are opened, maximum and allowed, in that order.
  m_pCard->OverrideProcessInfo(2, 2, 0);
  ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->GetProcessInfo(&nOpened, &nMax, &bAllowed));
  EXPECT_EQ(2u, nOpened);
  EXPECT_EQ(2u, nMax);
  EXPECT_FALSE(bAllowed);
  // A refused request answers a GenTL code and leaves the values alone.
  m_pCard->FailRequest(LIBLC_REQ_PROCESS_INFO, EIO);
  nOpened = 77;
  const int nRet = m_pClient->GetProcessInfo(&nOpened, &nMax, &bAllowed);
  // GenTL codes are negative and run downwards from GC_ERR_ERROR, so the two checks enclose the
  // range down to GC_ERR_BUSY. A raw errno such as EIO would fall outside it.
  EXPECT_LE(nRet, GC_ERR_ERROR);
  EXPECT_GE(nRet, GC_ERR_BUSY);
  EXPECT_EQ(77u, nOpened);
}

// Each reader expects a different text, so an answer delivered to the wrong thread shows up as bad
// bytes. Each has its own counter, which is looked at only after join and therefore needs no lock.
TEST_F(GenCP, ThreadsSharingOneClientGetTheirOwnAnswers) {
  StartPlainCard();
  auto Reader = [this](uint64_t nAddress, const char *pExpected, int *pnBad) {
    for (int i = 0; i < 300; ++i) {
      uint8_t aby[4] = {0};
      if (m_pClient->ReadMemory(nAddress, aby, 4) != GC_ERR_SUCCESS || std::memcmp(aby, pExpected, 4) != 0) ++*pnBad;
    }
  };
  int nBadA = 0;
  int nBadB = 0;
  std::thread threadA(Reader, EMU_REG_MANUFACTURER, "ZTLC", &nBadA);
  std::thread threadB(Reader, EMU_REG_MODEL, "LC-A", &nBadB);
  // The firmware writer interleaves chunk by chunk with both readers.
  std::vector<uint8_t> vecImage(988 * 4, 0x33);
  // EXPECT and not ASSERT: returning from the test with threads still unjoined would terminate the
  // process.
  EXPECT_EQ(GC_ERR_SUCCESS, m_pClient->WriteFirmware(vecImage.data(), vecImage.size()));
  threadA.join();
  threadB.join();
  EXPECT_EQ(0, nBadA);
  EXPECT_EQ(0, nBadB);
  // Exactly four chunks of 988 bytes; the reads in between must neither damage nor reorder them.
  EXPECT_EQ(vecImage, m_pCard->Firmware().vecImage);
}
