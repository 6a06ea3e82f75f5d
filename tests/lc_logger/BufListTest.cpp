/*
 * Drives the ring of entries on one thread to fix its return codes, capacity and index arithmetic.
 * An entry passes through in four steps: take a write node, fill it, commit it, then take the read
 * node and release it. Put and Take wrap the two halves, and most cases build on them. The last
 * case runs the same calls on CMessageRing, which must answer as empty while it has no ring behind
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AsyncLogger/BufList.h"

namespace {

// Queues one entry holding the number; false when the ring refuses it.
bool Put(CBufList &ring, uint32_t nValue) {
  BufNode *pNode = ring.GetWriteNode();
  if (pNode == nullptr) return false;
  std::memcpy(pNode->pMainBuf, &nValue, sizeof(nValue));
  pNode->nMainLen = sizeof(nValue);
  return ring.CommitWrite() == 1;
}

// Copies the number out before the release, because the slot may be reused by the writer
// afterwards. False on an empty ring, and then *pnValue is left alone.
bool Take(CBufList &ring, uint32_t *pnValue) {
  BufNode *pNode = ring.GetReadNode();
  if (pNode == nullptr) return false;
  std::memcpy(pnValue, pNode->pMainBuf, sizeof(*pnValue));
  return ring.ReleaseRead() == 1;
}

TEST(BufList, CapacityFollowsEntriesWithinRange) {
  struct Case {
    uint32_t nEntries;
    int nSlots;
  };
  // One slot more than the entries, so 10 entries give 11 slots. The counts 5 and 2000 are out of
  // range and fall back to 1024 slots, which hold 1023 entries.
  const Case cases[] = {{1024, 1025}, {10, 11}, {100, 101}, {5, 1024}, {2000, 1024}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nEntries);
    CBufList ring;
    ASSERT_EQ(0, ring.InitBufList(c.nEntries, 1024, 0));
    EXPECT_EQ(c.nSlots, ring.GetSlotCount());
    int nAccepted = 0;
    while (Put(ring, static_cast<uint32_t>(nAccepted))) ++nAccepted;
    // One slot stays free so that a full ring and an empty one have different indexes.
    EXPECT_EQ(c.nSlots - 1, nAccepted);
    EXPECT_EQ(nAccepted, ring.GetCount());
  }
}

TEST(BufList, InitRefusesZeroSizeAndBuildsExtraBuffers) {
  CBufList ring;
  EXPECT_EQ(-5, ring.InitBufList(100, 0, 0));
  EXPECT_EQ(nullptr, ring.GetWriteNode());
  ASSERT_EQ(0, ring.InitBufList(10, 64, 32));
  BufNode *pNode = ring.GetWriteNode();
  ASSERT_NE(nullptr, pNode);
  EXPECT_EQ(64u, pNode->nMainSize);
  EXPECT_EQ(32u, pNode->nExtraSize);
  ASSERT_NE(nullptr, pNode->pExtraBuf);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pNode->pMainBuf) % 64);
}

TEST(BufList, CountWrapsAroundTheSlots) {
  CBufList ring;
  ASSERT_EQ(0, ring.InitBufList(10, 16, 0));  // 11 slots
  uint32_t nValue = 0;
  for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(Put(ring, i));
  for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(Take(ring, &nValue));
  // The write index goes from 9 to 13, which wraps to 2 in 11 slots. The count must then be 2 - 9
  // + 11 = 4, not a negative number.
  for (uint32_t i = 100; i < 104; ++i) ASSERT_TRUE(Put(ring, i));
  // Write index 2, read index 9.
  EXPECT_EQ(4, ring.GetCount());
  for (uint32_t i = 100; i < 104; ++i) {
    ASSERT_TRUE(Take(ring, &nValue));
    EXPECT_EQ(i, nValue);
  }
  EXPECT_FALSE(ring.HasData());
}

TEST(BufList, MisuseIsRefusedAndLeavesTheRingIntact) {
  CBufList ring;
  ASSERT_EQ(0, ring.InitBufList(10, 16, 0));
  // Release on an empty ring.
  EXPECT_EQ(nullptr, ring.GetReadNode());
  EXPECT_EQ(0, ring.ReleaseRead());
  EXPECT_EQ(0, ring.GetCount());
  EXPECT_FALSE(ring.HasData());
  // Commit on a full ring.
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(Put(ring, i));
  EXPECT_EQ(nullptr, ring.GetWriteNode());
  EXPECT_EQ(0, ring.CommitWrite());
  EXPECT_EQ(10, ring.GetCount());
  uint32_t nValue = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(Take(ring, &nValue));
    EXPECT_EQ(i, nValue);
  }
  // Refused calls must not move an index: after the ten entries are out in order the ring is empty
  // and still takes new ones.
  EXPECT_EQ(0, ring.ReleaseRead());
  EXPECT_TRUE(Put(ring, 77));
  ASSERT_TRUE(Take(ring, &nValue));
  EXPECT_EQ(77u, nValue);
}

TEST(BufList, NodeAtCountsFromTheOldestEntry) {
  CBufList ring;
  ASSERT_EQ(0, ring.InitBufList(10, 16, 0));
  EXPECT_EQ(nullptr, ring.GetNodeAt(0));
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(Put(ring, i));
  uint32_t nValue = 0;
  std::memcpy(&nValue, ring.GetNodeAt(1)->pMainBuf, sizeof(nValue));
  EXPECT_EQ(1u, nValue);
  EXPECT_EQ(nullptr, ring.GetNodeAt(12));
}

TEST(BufList, ReallocatingAMainBuffer) {
  CBufList ring;
  ASSERT_EQ(0, ring.InitBufList(10, 16, 0));
  BufNode *pNode = ring.GetWriteNode();
  // A zeroed node has no main buffer to replace, so it is refused like a null node or a zero size.
  BufNode bare{};
  EXPECT_EQ(-5, ring.RellocNodeMainBuf(nullptr, 64));
  EXPECT_EQ(-5, ring.RellocNodeMainBuf(pNode, 0));
  EXPECT_EQ(-5, ring.RellocNodeMainBuf(&bare, 64));
  EXPECT_EQ(-6, ring.RellocNodeMainBuf(pNode, kBufListMaxSize + 1));
  // A length is set first so that the reset to 0 after the reallocation can be seen.
  pNode->nMainLen = 5;
  ASSERT_EQ(0, ring.RellocNodeMainBuf(pNode, 4096));
  EXPECT_EQ(4096u, pNode->nMainSize);
  EXPECT_EQ(0u, pNode->nMainLen);
  EXPECT_EQ(0, pNode->pMainBuf[4095]);
}

TEST(MessageRing, AnswersEmptyWithoutARing) {
  CMessageRing ring;
  EXPECT_EQ(nullptr, ring.GetWriteNode());
  EXPECT_EQ(nullptr, ring.GetReadNode());
  EXPECT_EQ(0, ring.CommitWrite());
  EXPECT_EQ(0, ring.ReleaseRead());
  // Without a ring the answer is -2 even for a null node, which a ring itself would answer with
  // -5.
  EXPECT_EQ(-2, ring.RellocNodeMainBuf(nullptr, 1));
  ASSERT_EQ(0, ring.Init(10, 1024, 0));
  EXPECT_NE(nullptr, ring.GetWriteNode());
  // A failed second Init also drops the ring that worked before, so the next write node is null.
  EXPECT_EQ(-5, ring.Init(10, 0, 0));
  EXPECT_EQ(nullptr, ring.GetWriteNode());
}

}  // namespace
