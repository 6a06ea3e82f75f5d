// Interface events and the upgrade entry points over the in-process emulated
// card: registration rules, packet checks, the trigger event's thread, queue,
// flush and kill, and a firmware upgrade followed to 100 %.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EventModule/EventModule.h"
#include "Tools/Upgrade.h"
#include "lc_iface/IfaceTestKit.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

// The fixture's card must match this ID: its last two parts are the serial S1 and the PCI location
// 0x300 written in hex.
constexpr const char *kID = "LC-A-S1-300";

// Builds one event item with big-endian fields: size in bytes 0 and 1, ID in 2 and 3, time stamp
// in 4 to 11. A stamp of 1000 (0x3E8) ends in 0x03, 0xE8. The vector never gets shorter than 12
// bytes, so a size of 9 yields a full item that merely claims to be 9 long.
std::vector<uint8_t> Item(uint16_t nSize, uint16_t nId, uint64_t nStamp) {
  std::vector<uint8_t> vecItem(nSize < 12 ? 12 : nSize, 0);
  vecItem[0] = static_cast<uint8_t>(nSize >> 8);
  vecItem[1] = static_cast<uint8_t>(nSize);
  vecItem[2] = static_cast<uint8_t>(nId >> 8);
  vecItem[3] = static_cast<uint8_t>(nId);
  for (int i = 0; i < 8; ++i) vecItem[4 + i] = static_cast<uint8_t>(nStamp >> (56 - 8 * i));
  return vecItem;
}

// A packet around a message: header, padding and CRC as the card writes them.
std::vector<uint8_t> Packet(const std::vector<uint8_t> &vecMessage) {
  const size_t nLength = vecMessage.size();
  // The outer modulo turns a padding of 4 into 0: a 12-byte message gets none, while a 5-byte one
  // gets 3 and makes a packet of 8 + 5 + 3 + 4 = 20 bytes.
  const size_t nPad = (4 - nLength % 4) % 4;
  // Padding keeps the filler 0xEE, so a check that wrongly included it in the CRC would not go
  // unnoticed.
  std::vector<uint8_t> vecPacket(8 + nLength + nPad + 4, 0xEE);
  std::fill(vecPacket.begin(), vecPacket.begin() + 8, 0);
  vecPacket[0] = IF_EVENT_MARKER;
  vecPacket[4] = 0x12;
  vecPacket[5] = 0x34;
  // The length is big-endian and counts the message without its padding; the CRC further down is
  // written little-endian.
  vecPacket[6] = static_cast<uint8_t>(nLength >> 8);
  vecPacket[7] = static_cast<uint8_t>(nLength);
  std::copy(vecMessage.begin(), vecMessage.end(), vecPacket.begin() + 8);
  // The CRC runs from byte 4 to the end of the message. Bytes 0 to 3 and the padding stay outside
  // it, which the packet check cases rely on.
  const uint32_t nCrc = EventPacketCrc(vecPacket.data() + 4, nLength + 4);
  for (size_t i = 0; i < 4; ++i) vecPacket[8 + nLength + nPad + i] = static_cast<uint8_t>(nCrc >> (8 * i));
  return vecPacket;
}

// Two messages one after the other.
std::vector<uint8_t> Join(std::vector<uint8_t> vecFirst, const std::vector<uint8_t> &vecSecond) {
  const size_t nFirst = vecFirst.size();
  // The old length is saved first because the resize changes it, and the target iterator is taken
  // afterwards because the resize may move the storage.
  vecFirst.resize(nFirst + vecSecond.size());
  std::copy(vecSecond.begin(), vecSecond.end(), vecFirst.begin() + static_cast<std::ptrdiff_t>(nFirst));
  return vecFirst;
}

// Fixture with one emulated card and at most one interface handle that it closes itself. A test
// calls Open first, then registers events or loads firmware through that handle.
class CEventsTest : public CIfaceTest {
 protected:
  void SetUp() override {
    CIfaceTest::SetUp();
    EMU_CARD_CONFIG stConfig;
    stConfig.strNodeName = "ztfglc0";
    stConfig.strSerial = "S1";
    stConfig.nPciLocation = 0x300;
    // Programming takes long enough for a test to see the interface while its upgrade is still
    // running, yet ends well within the polling loops.
    stConfig.nProgramMs = 300;
    m_pCard = AddCard(stConfig);
  }
  void TearDown() override {
    // A test that closes the interface itself must set the handle to null, or it would be closed a
    // second time here.
    if (m_hIface != nullptr) {
      EXPECT_EQ(IFClose(m_hIface), GC_ERR_SUCCESS);
    }
    m_pCard.reset();
    CIfaceTest::TearDown();
  }
  // Access 3 allows writing and upgrades, 1 is read-only. A failed assertion leaves only this
  // helper, so the calling test goes on with a null handle.
  void Open(int32_t iAccess = 3) {
    ASSERT_EQ(TLOpenInterfaceWithAccessFlag(m_hTL, kID, &m_hIface, iAccess), GC_ERR_SUCCESS);
  }
  // Returns null when the registration fails, because a fatal assertion cannot be used in a
  // function that returns a value.
  EVENT_HANDLE Register(EVENT_TYPE iType) {
    EVENT_HANDLE hEvent = nullptr;
    EXPECT_EQ(GCRegisterEvent(m_hIface, iType, &hEvent), GC_ERR_SUCCESS);
    return hEvent;
  }
  int Next(EVENT_HANDLE hEvent, EventNode *pNode, uint64_t nTimeout = 2000) {
    // The size is input and output, so each call starts again from the full node size.
    size_t nSize = sizeof(*pNode);
    return EventGetData(hEvent, pNode, &nSize, nTimeout);
  }
  uint64_t Queue(EVENT_HANDLE hEvent) {
    uint64_t nValue = 0;
    size_t nSize = sizeof(nValue);
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(EventGetInfo(hEvent, EVENT_NUM_IN_QUEUE, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
    return nValue;
  }
  static void WaitFor(const std::function<bool()> &fnDone) {
    // Gives up silently after 2000 rounds of 5 ms, about 10 seconds, so callers check the
    // condition again where the outcome matters.
    for (int i = 0; i < 2000 && !fnDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::shared_ptr<CEmuCard> m_pCard;
  IF_HANDLE m_hIface = nullptr;
};

}  // namespace

TEST(EventPacketCrc, IsTheComplementOfTheUsualCrc) {
  const uint8_t abyText[] = {'a', 'b', 'c'};
  // The usual CRC-32 of "abc" is 0x352441C2; inverting all its bits gives 0xCADBBE3D.
  EXPECT_EQ(EventPacketCrc(abyText, 3), 0xCADBBE3Du);
}

TEST_F(CEventsTest, RegistrationRules) {
  Open();
  EVENT_HANDLE hEvent = nullptr;
  EXPECT_EQ(GCRegisterEvent(m_hIface, 1004, &hEvent), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_TRIGGER, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_TRIGGER), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_PLAIN), GC_ERR_NOT_INITIALIZED);
  EVENT_HANDLE hTrigger = Register(IF_EVENT_TRIGGER);
  EXPECT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_TRIGGER, &hEvent), GC_ERR_RESOURCE_IN_USE);
  // The two event types exclude each other on one interface: a registered trigger event blocks the
  // plain one as well.
  EXPECT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_PLAIN, &hEvent), GC_ERR_RESOURCE_IN_USE);
  INFO_DATATYPE iType = 0;
  int32_t nEventType = 0;
  size_t nSize = sizeof(nEventType);
  EXPECT_EQ(EventGetInfo(hTrigger, EVENT_EVENT_TYPE, &iType, &nEventType, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nEventType, IF_EVENT_TRIGGER);
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_TRIGGER), GC_ERR_SUCCESS);
  // Unregistering the trigger event makes its handle invalid at once, unlike the plain event's
  // object below.
  EXPECT_EQ(EventGetInfo(hTrigger, EVENT_EVENT_TYPE, &iType, &nEventType, &nSize), GC_ERR_INVALID_HANDLE);
  // The plain event object outlives its unregistration and comes back.
  EVENT_HANDLE hPlain = Register(IF_EVENT_PLAIN);
  ASSERT_NE(hPlain, nullptr);
  // The event object behind the handle is remembered, not the handle, because the last check
  // compares objects across two registrations.
  CIFEvent *pObject = static_cast<CIFEventHandle *>(hPlain)->Event();
  EXPECT_EQ(EventGetInfo(hPlain, EVENT_EVENT_TYPE, &iType, &nEventType, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(EventFlush(hPlain), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_PLAIN, &hEvent), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_PLAIN), GC_ERR_SUCCESS);
  // Again: the object still exists, so the answer stays 0.
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_PLAIN), GC_ERR_SUCCESS);
  // The plain object that stays behind still occupies the interface, so after a plain registration
  // the trigger event is refused even once the plain one is unregistered.
  EXPECT_EQ(GCRegisterEvent(m_hIface, IF_EVENT_TRIGGER, &hEvent), GC_ERR_RESOURCE_IN_USE);
  EVENT_HANDLE hAgain = Register(IF_EVENT_PLAIN);
  ASSERT_NE(hAgain, nullptr);
  EXPECT_EQ(static_cast<CIFEventHandle *>(hAgain)->Event(), pObject);
}

TEST_F(CEventsTest, PacketChecksOfThePlainEvent) {
  Open();
  EVENT_HANDLE hPlain = Register(IF_EVENT_PLAIN);
  const std::vector<uint8_t> vecMessage = Item(12, 0x9001, 77);
  std::vector<uint8_t> vecGood = Packet(vecMessage);
  std::vector<uint8_t> vecMarker = vecGood;
  vecMarker[0] = 0xC1;
  std::vector<uint8_t> vecCrc = vecGood;
  // Byte 9 lies in the message, which starts at byte 8, so the stored CRC no longer fits.
  vecCrc[9] ^= 0x01;
  std::vector<uint8_t> vecHeaderByte = vecGood;  // byte 5 is covered by the CRC
  vecHeaderByte[5] ^= 0x01;
  std::vector<uint8_t> vecUnexamined = vecGood;  // bytes 1 to 3 are not
  vecUnexamined[2] = 0x55;
  std::vector<uint8_t> vecLong = vecGood;  // says one byte more than it carries
  // A length of 13 would need 8 + 13 + 3 + 4 = 28 bytes, but the packet has 24. The expected code
  // is the one for a bad value, so the length is judged before the CRC.
  vecLong[7] = 13;
  std::vector<uint8_t> vecOdd = Packet(std::vector<uint8_t>(5, 0x42));  // padding of 3
  // Keeps the header and the 5 message bytes but cuts off the padding and the CRC.
  std::vector<uint8_t> vecNoPad(vecOdd.begin(), vecOdd.begin() + 8 + 5);
  struct SCase {
    const char *pName;
    std::vector<uint8_t> vecPacket;
    size_t nBuffer;
    int nCode;
    size_t nSize;
  };
  const std::vector<SCase> vecCases = {
      {"good", vecGood, 64, GC_ERR_SUCCESS, 12},
      {"seven bytes", std::vector<uint8_t>(vecGood.begin(), vecGood.begin() + 7), 64, GC_ERR_INVALID_VALUE, 0},
      {"marker", vecMarker, 64, GC_ERR_INVALID_VALUE, 0},
      {"crc", vecCrc, 64, IF_ERR_EVENT_CRC, 0},
      {"covered header byte", vecHeaderByte, 64, IF_ERR_EVENT_CRC, 0},
      {"unexamined header byte", vecUnexamined, 64, GC_ERR_SUCCESS, 12},
      {"length beyond packet", vecLong, 64, GC_ERR_INVALID_VALUE, 0},
      {"padding", vecOdd, 64, GC_ERR_SUCCESS, 5},
      {"padding missing", vecNoPad, 64, GC_ERR_INVALID_VALUE, 0},
  };
  for (const SCase &stCase : vecCases) {
    ASSERT_EQ(m_pCard->PushEventPacket(stCase.vecPacket), 1) << stCase.pName;
    std::vector<uint8_t> vecBuffer(stCase.nBuffer);
    size_t nSize = vecBuffer.size();
    EXPECT_EQ(EventGetData(hPlain, vecBuffer.data(), &nSize, 2000), stCase.nCode) << stCase.pName;
    // On success the size is that of the bare message, without header, padding or CRC; after a
    // refused packet it is 0.
    EXPECT_EQ(nSize, stCase.nSize) << stCase.pName;
  }
  // Nothing waiting: a time-out, as exact as asked.
  std::vector<uint8_t> vecBuffer(64);
  size_t nSize = vecBuffer.size();
  EXPECT_EQ(EventGetData(hPlain, vecBuffer.data(), &nSize, 30), GC_ERR_TIMEOUT);
}

TEST_F(CEventsTest, TriggerEventDeliversItemsInOrder) {
  Open();
  EVENT_HANDLE hTrigger = Register(IF_EVENT_TRIGGER);
  // Both items travel in one packet but must come out as two separate records, in the order they
  // were packed.
  const std::vector<uint8_t> vecMessage = Join(Item(12, 0x9001, 1000), Item(12, 0x9002, 2000));
  ASSERT_EQ(m_pCard->PushEventPacket(Packet(vecMessage)), 1);
  EventNode stNode{};
  ASSERT_EQ(Next(hTrigger, &stNode), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, 0x9001u);
  EXPECT_EQ(stNode.nTimeStamp, 1000u);
  ASSERT_EQ(Next(hTrigger, &stNode), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, 0x9002u);
  EXPECT_EQ(stNode.nTimeStamp, 2000u);
  // An item whose size is 9 stops the packet; what came before it counts.
  const std::vector<uint8_t> vecStop = Join(Item(12, 0x9003, 3), Item(9, 0x9004, 4));
  ASSERT_EQ(m_pCard->PushEventPacket(Packet(vecStop)), 1);
  ASSERT_EQ(Next(hTrigger, &stNode), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, 0x9003u);
  // Item 0x9004 was dropped with the rest of its packet, so the queue stays empty and the call
  // times out.
  EXPECT_EQ(Next(hTrigger, &stNode, 100), GC_ERR_TIMEOUT);
  // A trigger bit written through the port comes back as an event.
  const uint32_t nOne = 1;
  size_t nSize = 4;
  ASSERT_EQ(GCWritePort(m_hIface, 0x50134, &nOne, &nSize), GC_ERR_SUCCESS);
  ASSERT_EQ(Next(hTrigger, &stNode), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, static_cast<uint64_t>(EMU_TRIGGER_EVENT_BASE + 1));
  // A 15-byte buffer is answered with the size needed.
  uint8_t abySmall[15];
  // The queue is empty and the time-out is 0, yet the answer is about the buffer: its size is
  // checked before waiting for an event. The 16 bytes are the node's two 64-bit fields.
  nSize = sizeof(abySmall);
  EXPECT_EQ(EventGetData(hTrigger, abySmall, &nSize, 0), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 16u);
  uint64_t nFired = 0;
  nSize = sizeof(nFired);
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(EventGetInfo(hTrigger, EVENT_NUM_FIRED, &iType, &nFired, &nSize), GC_ERR_SUCCESS);
  // Three items from the packets and one from the port write; the item of size 9 was not counted.
  EXPECT_EQ(nFired, 4u);
}

TEST_F(CEventsTest, TenBadPacketsInARowEndTheThreadTimeOutsDoNotCount) {
  Open();
  EVENT_HANDLE hTrigger = Register(IF_EVENT_TRIGGER);
  CIFEventTrigger *pTrigger = static_cast<CIFEventTrigger *>(hTrigger);
  std::vector<uint8_t> vecBad = Packet(Item(12, 1, 1));
  // Clearing the marker byte makes each copy of this packet fail the first check.
  vecBad[0] = 0;
  // Nine bad, a good one (count back to 0), nine bad with time-outs between.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(m_pCard->PushEventPacket(vecBad), 1);
  // Without the reset by this good packet, the second batch would reach the limit of ten at its
  // first bad packet.
  ASSERT_EQ(m_pCard->PushEventPacket(Packet(Item(12, 2, 2))), 1);
  EventNode stNode{};
  ASSERT_EQ(Next(hTrigger, &stNode), GC_ERR_SUCCESS);
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(m_pCard->PushEventPacket(vecBad), 1);
    // The pause in mid-batch lets reads run into time-outs between the fifth and the sixth bad
    // packet, which must neither raise nor clear the count.
    if (i == 4) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Gives the thread time to read all nine, so the check that it still runs is not merely made too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(pTrigger->IsThreadRunning());
  // A valid packet whose message is shorter than 12 bytes is the tenth error.
  ASSERT_EQ(m_pCard->PushEventPacket(Packet(std::vector<uint8_t>(8, 0))), 1);
  WaitFor([&] { return !pTrigger->IsThreadRunning(); });
  EXPECT_FALSE(pTrigger->IsThreadRunning());
  // Nothing more can come: -1010 at once instead of a time-out; unregistering
  // still works.
  EXPECT_EQ(Next(hTrigger, &stNode, GENTL_INFINITE), GC_ERR_IO);
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_TRIGGER), GC_ERR_SUCCESS);
}

// Once the thread has ended on errors, the records it received are still
// delivered, a waiting call returns and every later one answers -1010.
TEST_F(CEventsTest, EventsThatStoppedForGoodSaySo) {
  Open();
  EVENT_HANDLE hTrigger = Register(IF_EVENT_TRIGGER);
  CIFEventTrigger *pTrigger = static_cast<CIFEventTrigger *>(hTrigger);
  ASSERT_EQ(m_pCard->PushEvents({{7, 70}, {8, 80}}), 1);
  // Both records must be in the queue before the bad packets go out. The delivered count rises
  // when a record is queued, not when a caller fetches it.
  WaitFor([&] { return pTrigger->DeliveredCount() == 2; });
  ASSERT_EQ(pTrigger->DeliveredCount(), 2u);
  std::vector<uint8_t> vecBad = Packet(Item(12, 1, 1));
  vecBad[0] = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(m_pCard->PushEventPacket(vecBad), 1);
  WaitFor([&] { return !pTrigger->IsThreadRunning(); });
  ASSERT_FALSE(pTrigger->IsThreadRunning());
  EventNode stNode{};
  // A time-out of 0 is enough, since these records were queued before the thread ended.
  ASSERT_EQ(Next(hTrigger, &stNode, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, 7u);
  ASSERT_EQ(Next(hTrigger, &stNode, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(stNode.nEventId, 8u);
  // Three calls in a row show that the ended state lasts and is not used up by the first caller;
  // with an endless time-out, a lost state would hang the test.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(hTrigger, &stNode, GENTL_INFINITE), GC_ERR_IO);
  EXPECT_EQ(Queue(hTrigger), 0u);
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_TRIGGER), GC_ERR_SUCCESS);

  // Calls waiting while the thread ends return too.
  hTrigger = Register(IF_EVENT_TRIGGER);
  // The earlier object went with its unregistration, so the pointer is taken anew; the new
  // registration has its own thread and error count.
  pTrigger = static_cast<CIFEventTrigger *>(hTrigger);
  std::vector<std::thread> vecWaiters;
  for (int i = 0; i < 2; ++i)
    vecWaiters.emplace_back([&] {
      EventNode stWaited{};
      EXPECT_EQ(Next(hTrigger, &stWaited, GENTL_INFINITE), GC_ERR_IO);
    });
  // It does not matter whether the waiters are already blocked when these arrive: a call that
  // starts after the thread has ended gets the same answer.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(m_pCard->PushEventPacket(vecBad), 1);
  // Each waiter has to be released; waking only one of the two would leave a join blocked here.
  for (std::thread &waiter : vecWaiters) waiter.join();
  EXPECT_FALSE(pTrigger->IsThreadRunning());
  EXPECT_EQ(GCUnregisterEvent(m_hIface, IF_EVENT_TRIGGER), GC_ERR_SUCCESS);
}

TEST_F(CEventsTest, FlushAndKill) {
  Open();
  EVENT_HANDLE hTrigger = Register(IF_EVENT_TRIGGER);
  CIFEventTrigger *pTrigger = static_cast<CIFEventTrigger *>(hTrigger);
  ASSERT_EQ(m_pCard->PushEvents({{1, 1}, {2, 2}, {3, 3}}), 1);
  // Flushing before all three records are queued would let a late one turn up afterwards and upset
  // the counts.
  WaitFor([&] { return pTrigger->DeliveredCount() == 3; });
  EXPECT_EQ(Queue(hTrigger), 3u);
  EXPECT_EQ(EventFlush(hTrigger), GC_ERR_SUCCESS);
  EXPECT_EQ(Queue(hTrigger), 0u);
  // Flushing hands the records back to the pool instead of losing them, so the pool is full again.
  EXPECT_EQ(pTrigger->FreeCount(), IF_EVENT_POOL_RECORDS);
  EventNode stNode{};
  EXPECT_EQ(Next(hTrigger, &stNode, 20), GC_ERR_TIMEOUT);
  // Kill ends a waiting call with -1012.
  std::thread waiter([&] { EXPECT_EQ(Next(hTrigger, &stNode, GENTL_INFINITE), GC_ERR_ABORT); });
  // The pause lets the other thread enter its wait, so that the kill meets a call that is really
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(EventKill(hTrigger), GC_ERR_SUCCESS);
  waiter.join();
  // A time-out beyond 32 bits is not narrowed to a short wait.
  std::thread longWaiter([&] { EXPECT_EQ(Next(hTrigger, &stNode, (1ull << 32) + 5), GC_ERR_ABORT); });
  // Cut to 32 bits, the time-out would be 5 ms. The call would then have timed out long before
  // these 100 ms are over, and the thread would see a time-out instead of an abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(EventKill(hTrigger), GC_ERR_SUCCESS);
  longWaiter.join();
}

TEST(CIFEventTriggerPool, ExhaustionDropsTheOldestAndCountsIt) {
  // Without a port Init stops at the channel, after the pool is ready.
  CIFEventTrigger trigger(nullptr, "pool", 4);
  // The failure is expected and wanted: the pool can now be tested by calling ParseEvent directly,
  // with no receive thread taking part.
  EXPECT_EQ(trigger.Init(), GC_ERR_NOT_INITIALIZED);
  // Five items more than there are records, so exactly five must give way.
  const uint32_t nItems = IF_EVENT_POOL_RECORDS + 5;
  std::vector<uint8_t> vecMessage(static_cast<size_t>(nItems) * 12);
  for (uint32_t i = 0; i < nItems; ++i) {
    const std::vector<uint8_t> vecItem = Item(12, static_cast<uint16_t>(i), i);
    std::copy(vecItem.begin(), vecItem.end(), vecMessage.begin() + static_cast<std::ptrdiff_t>(i) * 12);
  }
  uint32_t nCount = 0;
  ASSERT_EQ(trigger.ParseEvent(vecMessage.data(), vecMessage.size(), &nCount), GC_ERR_SUCCESS);
  // The parse counts each item it read, including those whose records were later reused; the drops
  // show up only in the trigger's own counter.
  EXPECT_EQ(nCount, nItems);
  EXPECT_EQ(trigger.DroppedCount(), 5u);
  EXPECT_EQ(trigger.DeliveredCount(), IF_EVENT_POOL_RECORDS);
  EventNode stNode{};
  size_t nSize = sizeof(stNode);
  ASSERT_EQ(trigger.GetData(&stNode, &nSize, 0), GC_ERR_SUCCESS);
  // Items 0 to 4 were pushed out by the last five, so the oldest record left carries time stamp 5.
  EXPECT_EQ(stNode.nTimeStamp, 5u);
  // One byte less than an item header is refused as a parameter, while a message that goes wrong
  // further on is a success with a smaller count.
  EXPECT_EQ(trigger.ParseEvent(vecMessage.data(), 11, &nCount), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(trigger.ParseEvent(nullptr, 12, &nCount), GC_ERR_INVALID_PARAMETER);
}

// An item whose size field is larger than what remains of the message ends
// the parse there (nothing is read past the message); items before it count.
TEST(CIFEventTriggerParse, ItemLargerThanTheRestEndsTheParse) {
  CIFEventTrigger trigger(nullptr, "parse", 5);
  EXPECT_EQ(trigger.Init(), GC_ERR_NOT_INITIALIZED);
  // Changes only the size field and leaves the bytes alone, so the claimed and the real size can
  // differ.
  auto WithSizeField = [](std::vector<uint8_t> vecItem, uint16_t nSize) {
    vecItem[0] = static_cast<uint8_t>(nSize >> 8);
    vecItem[1] = static_cast<uint8_t>(nSize);
    return vecItem;
  };
  struct SCase {
    std::vector<uint8_t> vecMessage;
    uint32_t nItems;
  };
  // In order: an item claiming 13 with 12 bytes left gives 1; 0xFFFF in the first item gives 0; 25
  // with 24 left gives 1; an honest 24-byte item is stepped over whole and gives 2.
  const SCase astCases[] = {
      {Join(Item(12, 1, 1), WithSizeField(Item(12, 2, 2), 13)), 1},
      {WithSizeField(Item(12, 3, 3), 0xFFFF), 0},
      {Join(Item(12, 4, 4), WithSizeField(Join(Item(12, 5, 5), Item(12, 6, 6)), 25)), 1},
      {Join(Item(24, 7, 7), Item(12, 8, 8)), 2},
  };
  for (const SCase &stCase : astCases) {
    // Exactly the message's bytes on the heap, so a read past them shows.
    std::unique_ptr<uint8_t[]> pMessage(new uint8_t[stCase.vecMessage.size()]);
    std::copy(stCase.vecMessage.begin(), stCase.vecMessage.end(), pMessage.get());
    // Starts at a value no case expects, so a count that is never written is noticed, above all
    // where 0 is expected.
    uint32_t nCount = 99;
    EXPECT_EQ(trigger.ParseEvent(pMessage.get(), stCase.vecMessage.size(), &nCount), GC_ERR_SUCCESS);
    EXPECT_EQ(nCount, stCase.nItems) << stCase.vecMessage.size();
  }
  // The one trigger object sees all four messages: 1 + 0 + 1 + 2 items.
  EXPECT_EQ(trigger.DeliveredCount(), 4u);
}

TEST_F(CEventsTest, UpgradeEntryPoints) {
  Open();
  int32_t nProgress = -1;
  // No upgrade job exists before the first successful load, so there is no progress to report.
  EXPECT_EQ(GCGetUpgradeProcess(m_hIface, &nProgress), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(GCGetUpgradeProcess(m_hIface, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GCLoadUpgradeFile(m_hIface, (m_strDir + "/missing.bin").c_str()), UPG_ERR_FILE_OPEN);
  // A FIFO without a writer answers at once instead of blocking the upgrade mutex.
  ASSERT_EQ(mkfifo((m_strDir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(GCLoadUpgradeFile(m_hIface, (m_strDir + "/fifo").c_str()), UPG_ERR_FILE_OPEN);
  { std::ofstream empty(m_strDir + "/empty.bin"); }
  EXPECT_EQ(GCLoadUpgradeFile(m_hIface, (m_strDir + "/empty.bin").c_str()), UPG_ERR_FILE_MISMATCH);
  // A failed load leaves reads working.
  uint32_t nValue = 0;
  size_t nSize = 4;
  EXPECT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_SUCCESS);
  std::vector<uint8_t> vecImage(2000);
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::string strFile = m_strDir + "/fw.bin";
  {
    std::ofstream file(strFile, std::ios::binary);
    file.write(reinterpret_cast<const char *>(vecImage.data()), static_cast<std::streamsize>(vecImage.size()));
  }
  ASSERT_EQ(GCLoadUpgradeFile(m_hIface, strFile.c_str()), GC_ERR_SUCCESS);
  // The card is still programming, so the second load is refused; the port accesses that follow
  // depend on the same running job.
  EXPECT_EQ(GCLoadUpgradeFile(m_hIface, strFile.c_str()), UPG_ERR_IN_PROCESS);
  nSize = 4;
  // During an upgrade both directions of port access are closed, although the interface was opened
  // for writing.
  EXPECT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_ACCESS_DENIED);
  nSize = 4;
  EXPECT_EQ(GCWritePort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_ACCESS_DENIED);
  int32_t nLast = 0;
  for (int i = 0; i < 2000 && nLast < 100; ++i) {
    ASSERT_EQ(GCGetUpgradeProcess(m_hIface, &nProgress), GC_ERR_SUCCESS);
    // Progress may stand still between polls but must not go back.
    EXPECT_GE(nProgress, nLast);
    nLast = nProgress;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(nLast, 100);
  const EMU_FIRMWARE_STATE stFirmware = m_pCard->Firmware();
  EXPECT_EQ(stFirmware.vecImage, vecImage);
  EXPECT_EQ(stFirmware.nBadChunks, 0u);
  // A chunk carries up to 988 bytes, so 2000 bytes go out as 988 + 988 + 24.
  EXPECT_EQ(stFirmware.nChunks, 3u);
  nSize = 4;
  // Reaching 100 % opens the port again, without closing the interface or ending the job
  // explicitly.
  EXPECT_EQ(GCReadPort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_SUCCESS);
  nSize = 4;
  EXPECT_EQ(GCWritePort(m_hIface, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_SUCCESS);
}

TEST_F(CEventsTest, ReadOnlyInterfaceRefusesAnUpgrade) {
  Open(1);
  const std::string strFile = m_strDir + "/fw.bin";
  {
    std::ofstream file(strFile, std::ios::binary);
    file << "firmware";
  }
  EXPECT_EQ(GCLoadUpgradeFile(m_hIface, strFile.c_str()), GC_ERR_ACCESS_DENIED);
  int32_t nProgress = 0;
  // The refused load must not leave a job behind, so the progress query answers as if no load had
  // been tried.
  EXPECT_EQ(GCGetUpgradeProcess(m_hIface, &nProgress), GC_ERR_NOT_INITIALIZED);
}

TEST_F(CEventsTest, SuccessiveUpgradesOfSeveralSizesReuseTheJob) {
  Open();
  struct SCase {
    size_t nBytes;
    uint32_t nChunks;
  };
  // The card checks each chunk's header, offset and CRC (bad chunks counted).
  for (const SCase &stCase : {SCase{1, 1}, SCase{988, 1}, SCase{3 * 988, 3}, SCase{2000, 3}}) {
    std::vector<uint8_t> vecImage(stCase.nBytes);
    // The size goes into the pattern so that images of different rounds differ and a leftover from
    // the previous upgrade would not match.
    for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<uint8_t>(i * 5 + stCase.nBytes);
    const std::string strFile = m_strDir + "/fw" + std::to_string(stCase.nBytes) + ".bin";
    {
      std::ofstream file(strFile, std::ios::binary);
      file.write(reinterpret_cast<const char *>(vecImage.data()), static_cast<std::streamsize>(vecImage.size()));
    }
    // The card's chunk counter runs on across upgrades, so each round compares the difference: 3 *
    // 988 bytes must add exactly 3, with no empty fourth chunk.
    const EMU_FIRMWARE_STATE stBefore = m_pCard->Firmware();
    // Right after 100 % the old job may still be finishing its callback.
    int nLoad = UPG_ERR_IN_PROCESS;
    // Only the answer that an upgrade is in process is retried, for about a second; any other
    // result ends the loop and is judged below.
    for (int i = 0; i < 200 && nLoad == UPG_ERR_IN_PROCESS; ++i) {
      nLoad = GCLoadUpgradeFile(m_hIface, strFile.c_str());
      if (nLoad == UPG_ERR_IN_PROCESS) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(nLoad, GC_ERR_SUCCESS) << stCase.nBytes;
    int32_t nProgress = 0;
    for (int i = 0; i < 2000 && nProgress < 100; ++i) {
      ASSERT_EQ(GCGetUpgradeProcess(m_hIface, &nProgress), GC_ERR_SUCCESS) << stCase.nBytes;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(nProgress, 100) << stCase.nBytes;
    const EMU_FIRMWARE_STATE stAfter = m_pCard->Firmware();
    EXPECT_EQ(stAfter.vecImage, vecImage) << stCase.nBytes;
    EXPECT_EQ(stAfter.nTotal, stCase.nBytes);
    EXPECT_EQ(stAfter.nChunks - stBefore.nChunks, stCase.nChunks) << stCase.nBytes;
    EXPECT_EQ(stAfter.nBadChunks, 0u) << stCase.nBytes;
  }
}

// Two interfaces of one card (two transport layers): while one upgrades, the
// other's upgrade answers -90002 and the card sees nothing of it; the card
// hears the end when the upgrading interface closes.
TEST_F(CEventsTest, OneUpgradePerCardAcrossInterfaces) {
  EMU_CARD_CONFIG stConfig;
  stConfig.strNodeName = "ztfglc1";
  stConfig.strSerial = "S9";
  stConfig.nPciLocation = 0x400;
  stConfig.nProgramMs = 600000;  // programs until closed
  std::shared_ptr<CEmuCard> pCard = AddCard(stConfig);
  TL_HANDLE hSecondTL = nullptr;
  ASSERT_EQ(TLOpen(&hSecondTL), GC_ERR_SUCCESS);
  bool8_t bChanged = 0;
  // Both transport layers refresh their own lists after the card was added, so that each can open
  // the same interface ID.
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(TLUpdateInterfaceList(hSecondTL, &bChanged, 0), GC_ERR_SUCCESS);
  IF_HANDLE hFirst = nullptr;
  IF_HANDLE hSecond = nullptr;
  ASSERT_EQ(TLOpenInterfaceWithAccessFlag(m_hTL, "LC-A-S9-400", &hFirst, 3), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpenInterfaceWithAccessFlag(hSecondTL, "LC-A-S9-400", &hSecond, 3), GC_ERR_SUCCESS);
  const std::string strFile = m_strDir + "/fw.bin";
  {
    std::ofstream file(strFile, std::ios::binary);
    file << std::string(2000, 'f');
  }
  ASSERT_EQ(GCLoadUpgradeFile(hFirst, strFile.c_str()), GC_ERR_SUCCESS);
  int32_t nProgress = 0;
  // Ends on a failed query too, which is why the progress is checked again afterwards. At 20 % the
  // whole image has been sent and the card has begun programming.
  while (GCGetUpgradeProcess(hFirst, &nProgress) == GC_ERR_SUCCESS && nProgress < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(nProgress, 20);
  EXPECT_EQ(pCard->Firmware().nChunks, 3u);
  EXPECT_EQ(pCard->ConfigWord3Log(), std::vector<uint32_t>{1});

  EXPECT_EQ(GCLoadUpgradeFile(hSecond, strFile.c_str()), UPG_ERR_IN_PROCESS);
  // The refused load created no job on the second interface, and so closing it below must not tell
  // the card anything: the log still holds the single 1.
  EXPECT_EQ(GCGetUpgradeProcess(hSecond, &nProgress), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(IFClose(hSecond), GC_ERR_SUCCESS);
  EXPECT_EQ(pCard->Firmware().nChunks, 3u);
  EXPECT_EQ(pCard->Firmware().nBadChunks, 0u);
  EXPECT_EQ(pCard->ConfigWord3Log(), std::vector<uint32_t>{1});

  // The close stops the job, tells the card and frees the card for the next.
  EXPECT_EQ(IFClose(hFirst), GC_ERR_SUCCESS);
  EXPECT_EQ(pCard->ConfigWord3Log(), (std::vector<uint32_t>{1, 0}));
  ASSERT_EQ(TLOpenInterfaceWithAccessFlag(hSecondTL, "LC-A-S9-400", &hSecond, 3), GC_ERR_SUCCESS);
  // Loading succeeds at once, which shows that closing the first interface gave up its claim on
  // the card even though programming had not finished.
  EXPECT_EQ(GCLoadUpgradeFile(hSecond, strFile.c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(IFClose(hSecond), GC_ERR_SUCCESS);
  EXPECT_EQ(TLClose(hSecondTL), GC_ERR_SUCCESS);
}

// The close tells the card that no upgrade runs whenever an upgrade job
// exists, also once the upgrade has finished.
TEST_F(CEventsTest, CloseTellsTheCardAfterAFinishedUpgradeToo) {
  Open();
  const std::string strFile = m_strDir + "/fw.bin";
  {
    std::ofstream file(strFile, std::ios::binary);
    file << std::string(100, 'u');
  }
  ASSERT_EQ(GCLoadUpgradeFile(m_hIface, strFile.c_str()), GC_ERR_SUCCESS);
  int32_t nProgress = 0;
  for (int i = 0; i < 2000 && nProgress < 100; ++i) {
    ASSERT_EQ(GCGetUpgradeProcess(m_hIface, &nProgress), GC_ERR_SUCCESS);
    // Skips the pause once 100 is seen, so the loop ends right after that poll.
    if (nProgress < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(nProgress, 100);
  // The 0 of the poll that saw 100 and the one of the finished job.
  const std::vector<uint32_t> vecFinished = {1, 0, 0};
  // The job writes its own 0 slightly later, from its thread. Closing before it arrived would
  // leave unclear which of the zeros came from the close.
  WaitFor([&] { return m_pCard->ConfigWord3Log() == vecFinished; });
  ASSERT_EQ(m_pCard->ConfigWord3Log(), vecFinished);
  EXPECT_EQ(IFClose(m_hIface), GC_ERR_SUCCESS);
  // The handle is closed already; null keeps TearDown from closing it again.
  m_hIface = nullptr;
  // The third 0 comes from the close itself, although the upgrade was long over.
  EXPECT_EQ(m_pCard->ConfigWord3Log(), (std::vector<uint32_t>{1, 0, 0, 0}));
}
