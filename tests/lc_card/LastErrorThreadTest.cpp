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
