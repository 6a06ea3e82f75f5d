// One writer and one reader on the ring at full speed: every number arrives
// once and in order (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "AsyncLogger/BufList.h"

TEST(BufListStress, OneWriterOneReaderKeepOrder) {
  constexpr uint32_t kCount = 200000;
  CBufList ring;
  ASSERT_EQ(0, ring.InitBufList(16, 64, 0));
  std::thread writer([&ring] {
    for (uint32_t i = 0; i < kCount;) {
      BufNode *pNode = ring.GetWriteNode();
      if (pNode == nullptr) {
        std::this_thread::yield();
        continue;
      }
      // The whole entry is written, so a torn read shows as a mismatch.
      for (uint32_t k = 0; k < 16; ++k) std::memcpy(pNode->pMainBuf + 4 * k, &i, sizeof(i));
      pNode->nMainLen = 64;
      ASSERT_EQ(1, ring.CommitWrite());
      ++i;
    }
  });
  uint32_t nExpected = 0;
  while (nExpected < kCount) {
    BufNode *pNode = ring.GetReadNode();
    if (pNode == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(64u, pNode->nMainLen);
    for (uint32_t k = 0; k < 16; ++k) {
      uint32_t nValue = 0;
      std::memcpy(&nValue, pNode->pMainBuf + 4 * k, sizeof(nValue));
      ASSERT_EQ(nExpected, nValue);
    }
    ASSERT_EQ(1, ring.ReleaseRead());
    ++nExpected;
  }
  writer.join();
  EXPECT_EQ(0, ring.GetCount());
}
