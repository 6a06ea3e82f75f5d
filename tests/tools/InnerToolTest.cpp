/*
 * Checks a set of helper functions with fixed inputs: a word-wise CRC, RGB to Bayer conversion,
 * byte swapping, two clocks and the process name. Expected values come from zlib, small tables or
 * system calls, not from the helpers themselves. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Tools/InnerTool.h"
#include "ZtGenTL.h"

namespace {

TEST(InnerTool, CrcFeedsEachWordReversed) {
  // No data, by length 0 or by a null pointer, gives the start value back, even when a length of 8
  // is claimed.
  EXPECT_EQ(make_crc_32(0x12345678u, reinterpret_cast<const uint8_t *>("abcd"), 0), 0x12345678u);
  EXPECT_EQ(make_crc_32(0x12345678u, nullptr, 8), 0x12345678u);

  // zlib's table update with its inversions undone, over the words byte-reversed.
  const uint8_t nData[] = {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40, 0xFF, 0x00, 0x7F, 0x80};
  const uint8_t nReversed[] = {4, 3, 2, 1, 0x40, 0x30, 0x20, 0x10, 0x80, 0x7F, 0x00, 0xFF};
  for (uint32_t nStart : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t nLength : {4u, 8u, 12u}) {
      // zlib inverts the register on entry and on return. Passing ~nStart and inverting the result
      // cancels both: for nStart 0 zlib gets 0xFFFFFFFF and works from 0.
      const uint32_t nExpected = ~static_cast<uint32_t>(crc32(~nStart, nReversed, nLength));
      EXPECT_EQ(make_crc_32(nStart, nData, nLength), nExpected) << nStart << " " << nLength;
    }
  }
  // A running CRC continues across calls; a partial last word is ignored.
  EXPECT_EQ(make_crc_32(make_crc_32(0, nData, 4), nData + 4, 8), make_crc_32(0, nData, 12));
  EXPECT_EQ(make_crc_32(0, nData, 6), make_crc_32(0, nData, 4));
}

TEST(InnerTool, BayerMosaicTakesTheComponentAtEachPosition) {
  // 5 x 2 pixels; pixel i has R = 3i, G = 3i + 1, B = 3i + 2.
  std::vector<uint8_t> vecRGB(5 * 2 * 3);
  for (size_t i = 0; i < vecRGB.size(); ++i) vecRGB[i] = static_cast<uint8_t>(i);
  const auto Px = [](int nPixel, int nComponent) { return static_cast<uint8_t>(nPixel * 3 + nComponent); };
  enum { R, G, B };
  const struct {
    EBayerOrder eOrder;
    int nEven[2];  // even row: even column, odd column
    int nOdd[2];   // odd row
  } vecCases[] = {
      {BAYER_ORDER_GR, {G, R}, {B, G}},
      {BAYER_ORDER_RG, {R, G}, {G, B}},
      {BAYER_ORDER_GB, {G, B}, {R, G}},
      {BAYER_ORDER_BG, {B, G}, {G, R}},
  };
  for (const auto &c : vecCases) {
    SCOPED_TRACE(c.eOrder);
    std::vector<uint8_t> vecOut(5 * 2 + 1, 0xEE);
    ASSERT_EQ(ConvertRGB24ToBayer8(vecRGB.data(), vecOut.data(), 5, 2, c.eOrder), GC_ERR_SUCCESS);
    std::vector<uint8_t> vecExpected;
    for (int y = 0; y < 2; ++y) {
      // The column, not the running pixel index, picks the component, and the odd width tells them
      // apart: for GR, pixel 5 is row 1, column 0, so it gives B, 5 * 3 + 2 = 17.
      for (int x = 0; x < 5; ++x) vecExpected.push_back(Px(y * 5 + x, (y == 0 ? c.nEven : c.nOdd)[x & 1]));
    }
    // The byte after the 10 output pixels must stay 0xEE, which no source value (0 to 29) equals.
    vecExpected.push_back(0xEE);
    EXPECT_EQ(vecOut, vecExpected);
  }
  uint8_t nOut[4];
  EXPECT_EQ(ConvertRGB24ToBayer8(nullptr, nOut, 1, 1, BAYER_ORDER_RG), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ConvertRGB24ToBayer8(vecRGB.data(), nullptr, 1, 1, BAYER_ORDER_RG), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ConvertRGB24ToBayer8(vecRGB.data(), nOut, 1, 1, static_cast<EBayerOrder>(4)), GC_ERR_INVALID_PARAMETER);
}

TEST(InnerTool, BayerPixelFormats) {
  // The accepted values are the unbroken run 0x01080008 to 0x0108000B; the neighbours on both
  // sides fix its ends.
  const struct {
    uint32_t nFormat;
    bool bBayer;
  } vecCases[] = {{0x01080001, false}, {0x01080007, false}, {0x01080008, true},  {0x01080009, true},
                  {0x0108000A, true},  {0x0108000B, true},  {0x0108000C, false}, {0x02180014, false}};
  for (const auto &c : vecCases) EXPECT_EQ(IsBayer8PixelFormat(c.nFormat), c.bBayer) << std::hex << c.nFormat;
}

TEST(InnerTool, SwapsOnlySizesOneToFour) {
  for (size_t nSize : {0u, 1u, 2u, 3u, 4u, 5u, 8u}) {
    SCOPED_TRACE(nSize);
    const bool bSwap = nSize >= 1 && nSize <= 4;
    uint8_t nBuffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Sizes 1 to 3 still reverse four bytes, so the buffer must hold four even for nSize 1.
    SwapPortBuffer(nBuffer, nSize);
    const uint8_t nSwapped[8] = {4, 3, 2, 1, 5, 6, 7, 8};
    const uint8_t nSame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(nBuffer, bSwap ? nSwapped : nSame, 8), 0);

    uint32_t nWord = 0x11223344u;
    SwapDword(&nWord, nSize);
    EXPECT_EQ(nWord, bSwap ? 0x44332211u : 0x11223344u);
  }
  SwapPortBuffer(nullptr, 4);
  SwapDword(nullptr, 4);
}

TEST(InnerTool, Clocks) {
  // The high-resolution clock is monotonic and advances with time.
  const double dStart = GetHighResTimeMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double dEnd = GetHighResTimeMs();
  EXPECT_GT(dStart, 0.0);
  EXPECT_GE(dEnd - dStart, 9.5);

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const uint64_t nNow = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
  const uint64_t nWall = GetCurrentTimeMs();
  EXPECT_GE(nWall, nNow);
  // The difference is unsigned: a clock behind nNow would wrap to a huge value and fail here too.
  EXPECT_LT(nWall - nNow, 5000u);
}

TEST(InnerTool, ProcessInfoBoundsTheName) {
  char chName[256];
  pid_t nPid = 0;
  EXPECT_EQ(GetCurrentProcessInfo(chName, sizeof(chName), &nPid), 0);
  EXPECT_STREQ(chName, "inner_tool_test");
  EXPECT_EQ(nPid, getpid());

  char chSmall[8] = "xxxxxxx";
  // The name needs 16 bytes with its terminator; in 8 it is not cut short but comes back empty,
  // replacing the x's.
  EXPECT_EQ(GetCurrentProcessInfo(chSmall, sizeof(chSmall), &nPid), -1);
  EXPECT_STREQ(chSmall, "");
  EXPECT_EQ(GetCurrentProcessInfo(nullptr, 0, &nPid), -1);
  EXPECT_EQ(nPid, getpid());
}

}  // namespace
