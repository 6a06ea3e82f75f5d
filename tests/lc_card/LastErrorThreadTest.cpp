// The last error belongs to the calling thread: threads that use different
// channels at once each read the text of their own last call.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CardTestKit.h"

namespace {

using LastErrorThreadTest = CCardTest;

TEST_F(LastErrorThreadTest, EachThreadReadsItsOwnLastError) {
  AddCard("ztfglc0");
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  CCardChannel stTimeouts;
  CCardChannel stAnswers;
  ASSERT_TRUE(stTimeouts.Open(LibLC_GetDeviceList(), 1));
  ASSERT_TRUE(stAnswers.Open(LibLC_GetDeviceList(), 2));
  std::atomic<int> nWrong{0};
  std::thread threadTimeouts([&] {
    uint8_t aby[16];
    for (int i = 0; i < 200; ++i) {
      if (LibLC_ReadChannel(stTimeouts.pstChannel, aby, sizeof(aby), 0) != -7 || LibLC_GetLastError() != -7 ||
          std::string(LibLC_GetLastErrorString()) != "Operation timed out")
        ++nWrong;
    }
  });
  std::thread threadAnswers([&] {
    uint8_t aby[16] = {};
    for (int i = 0; i < 200; ++i) {
      if (LibLC_WriteChannel(stAnswers.pstChannel, aby, sizeof(aby), 10) != 16 || LibLC_GetLastError() != 0 ||
          std::string(LibLC_GetLastErrorString()) != "Success")
        ++nWrong;
    }
  });
  threadTimeouts.join();
  threadAnswers.join();
  EXPECT_EQ(nWrong.load(), 0);
}

}  // namespace

namespace {

using BlockingReadTest = CCardTest;

// A read waiting on one channel wakes when a packet arrives, while other
// threads keep using the card.
TEST_F(BlockingReadTest, WaitingReadWakesOnAPacket) {
  auto pCard = AddCard("ztfglc0");
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  CCardChannel stEvents;
  CCardChannel stGenCP;
  ASSERT_TRUE(stEvents.Open(LibLC_GetDeviceList(), 3));
  ASSERT_TRUE(stGenCP.Open(LibLC_GetDeviceList(), 0));
  std::atomic<int> nRead{0};
  std::thread threadReader([&] {
    uint8_t aby[64];
    nRead = LibLC_ReadChannel(stEvents.pstChannel, aby, sizeof(aby), 5000);
  });
  const uint8_t abyCommand[20] = {0x40, 0, 0x08, 0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0, 4};
  uint8_t abyAck[1024];
  EXPECT_EQ(LibLC_WriteChannel(stGenCP.pstChannel, abyCommand, 20, 300), 20);
  EXPECT_EQ(LibLC_ReadChannel(stGenCP.pstChannel, abyAck, sizeof(abyAck), 300), 12);
  EXPECT_EQ(LibLC_WriteRegister(stEvents.pstDevice, 0, 0x350000, 1), 4);
  threadReader.join();
  EXPECT_EQ(nRead.load(), 24);
}

}  // namespace
