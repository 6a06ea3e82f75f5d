// Aligned blocks, the grow buffer and the strncpy wrappers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "VurRuntime.h"

namespace {

uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

TEST(VurAlignedMalloc, AlignmentAndSizeTable) {
  struct {
    uint64_t nSize;
    uint64_t nAlignment;
    bool bNull;
    // Requests of 0, 1, 2 and 4 are raised to 8, so {100, 2} must still give an address divisible
    // by 8. Rows that expect null hold 0 here and leave the loop before the modulo.
    uint64_t nExpectedAlignment;
  } const aCases[] = {
      {100, 0, false, 8},
      {100, 1, false, 8},
      {100, 2, false, 8},
      {100, 4, false, 8},
      {100, 8, false, 8},
      {100, 64, false, 64},
      {0, 64, false, 64},
      {100, 4096, false, 4096},
      {100, 3, true, 0},
      {100, 12, true, 0},
      {UINT64_MAX, 8, true, 0},
      {UINT64_MAX - 8, 64, true, 0},
      {uint64_t{1} << 63, 8, true, 0},
      {1, uint64_t{1} << 63, true, 0},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(testing::Message() << "size " << c.nSize << " alignment " << c.nAlignment);
    unsigned char *pBlock = static_cast<unsigned char *>(VUR_AlignedMalloc(c.nSize, c.nAlignment));
    // Null is expected for alignments that are no power of two, such as 12, and for requests too
    // large to meet. With size UINT64_MAX - 8 and alignment 64, adding 64 + 8 wraps round to 63,
    // so an unchecked sum would allocate far too little.
    if (c.bNull) {
      EXPECT_EQ(nullptr, pBlock);
      continue;
    }
    ASSERT_NE(nullptr, pBlock);
    EXPECT_EQ(0u, Address(pBlock) % c.nExpectedAlignment);
    // The word before the block holds the allocation start, which lies at
    // most alignment + 8 bytes before the block; the header part is zeroed.
    unsigned char *pStart = nullptr;
    memcpy(&pStart, pBlock - 8, sizeof(pStart));
    // With alignment 64, the start must lie between 72 and 8 bytes before the block: near enough
    // to waste no more than the alignment, far enough to leave room for the stored word.
    EXPECT_LE(Address(pStart) + 8, Address(pBlock));
    EXPECT_GE(Address(pStart) + c.nExpectedAlignment + 8, Address(pBlock));
    for (unsigned char *p = pStart; p < pBlock - 8; ++p) {
      EXPECT_EQ(0, *p);
    }
    // The whole size is usable (the sanitizer build checks the bounds).
    memset(pBlock, 0x5A, c.nSize);
    VUR_AlignedFree(pBlock);
  }
  VUR_AlignedFree(nullptr);
}

TEST(VurGrowBuffer, KeepsALargeEnoughBufferAndRegrowsZeroed) {
  void *pBuffer = nullptr;
  uint32_t nCapacity = 0;
  ASSERT_EQ(0, VUR_GrowBuffer(&pBuffer, 100, &nCapacity));
  ASSERT_NE(nullptr, pBuffer);
  EXPECT_EQ(100u, nCapacity);
  EXPECT_EQ(0u, Address(pBuffer) % 64);
  // The pattern tells a kept buffer from a new one: byte 99 must survive the equal request, while
  // after growing to 101 all bytes must read 0, so old contents are not carried over.
  memset(pBuffer, 0xAB, 100);

  void *pKept = pBuffer;
  EXPECT_EQ(0, VUR_GrowBuffer(&pBuffer, 100, &nCapacity));
  EXPECT_EQ(pKept, pBuffer);
  EXPECT_EQ(100u, nCapacity);
  EXPECT_EQ(0xAB, static_cast<unsigned char *>(pBuffer)[99]);

  EXPECT_EQ(0, VUR_GrowBuffer(&pBuffer, 101, &nCapacity));
  ASSERT_NE(nullptr, pBuffer);
  // The capacity becomes exactly the requested size, with no rounding up or doubling.
  EXPECT_EQ(101u, nCapacity);
  EXPECT_EQ(0u, Address(pBuffer) % 64);
  for (int i = 0; i < 101; ++i) {
    EXPECT_EQ(0, static_cast<unsigned char *>(pBuffer)[i]) << "byte " << i;
  }
  VUR_AlignedFree(pBuffer);

  // A null buffer is allocated whatever the capacity says.
  pBuffer = nullptr;
  nCapacity = 1000;
  EXPECT_EQ(0, VUR_GrowBuffer(&pBuffer, 10, &nCapacity));
  EXPECT_NE(nullptr, pBuffer);
  EXPECT_EQ(10u, nCapacity);
  VUR_AlignedFree(pBuffer);

  EXPECT_EQ(-1, VUR_GrowBuffer(nullptr, 10, &nCapacity));
  EXPECT_EQ(-1, VUR_GrowBuffer(&pBuffer, 10, nullptr));
}

// The overload with the length second answers 0, and the one with the length last answers the
// destination pointer, like strncpy.
TEST(VurStrncpy, BothArgumentOrders) {
  char ach[8];
  memset(ach, 'x', sizeof(ach));
  EXPECT_EQ(0, VUR_Strncpy(ach, 3, "abcdef"));
  // Three characters are copied and no terminator is added, so byte 3 keeps its 'x'.
  EXPECT_EQ(0, memcmp(ach, "abcx", 4));

  memset(ach, 'x', sizeof(ach));
  EXPECT_EQ(ach, VUR_Strncpy(ach, "ab", 5));
  // A source shorter than the length is padded with zeros up to 5 bytes; byte 5 is untouched.
  EXPECT_EQ(0, memcmp(ach, "ab\0\0\0x", 6));

  // A negative length copies nothing.
  memset(ach, 'x', sizeof(ach));
  EXPECT_EQ(0, VUR_Strncpy(ach, -1, "abc"));
  EXPECT_EQ(ach, VUR_Strncpy(ach, "abc", -5));
  EXPECT_EQ('x', ach[0]);
}

}  // namespace
