// A plain revoke racing a queue of the same fresh buffer, through the generic
// stream over its test subclass: the buffer ends either queued (the revoke
// answers busy) or revoked (the queue answers invalid handle), never freed
// while it is linked into the input queue. Run under ThreadSanitizer and
// AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "QueueStream.h"

TEST(LcBufferRace, PlainRevokeAgainstQueueIsOneOrTheOther) {
  CQueueStream stream;
  uint8_t abyData[64];
  int nQueued = 0;
  int nRevoked = 0;
  for (int nRound = 0; nRound < 1000; ++nRound) {
    BUFFER_HANDLE hBuffer = nullptr;
    ASSERT_EQ(stream.AnnounceBuffer(abyData, sizeof(abyData), nullptr, &hBuffer), GC_ERR_SUCCESS);
    std::atomic<int> nReady{0};
    int nQueue = 1;
    int nRevoke = 1;
    std::thread queuer([&] {
      nReady.fetch_add(1);
      while (nReady.load() < 2) std::this_thread::yield();
      nQueue = stream.QueueBuffer(hBuffer);
    });
    nReady.fetch_add(1);
    while (nReady.load() < 2) std::this_thread::yield();
    nRevoke = stream.RevokeBuffer(hBuffer, nullptr, nullptr, 0);
    queuer.join();
    const std::vector<BUFFER_HANDLE> vecInput = stream.Input();
    if (nRevoke == GC_ERR_SUCCESS) {
      ++nRevoked;
      EXPECT_EQ(nQueue, GC_ERR_INVALID_HANDLE);
      EXPECT_TRUE(vecInput.empty());
      EXPECT_EQ(stream.AnnouncedCount(), 0u);
    } else {
      ++nQueued;
      ASSERT_EQ(nRevoke, GC_ERR_BUSY);
      EXPECT_EQ(nQueue, GC_ERR_SUCCESS);
      ASSERT_EQ(vecInput.size(), 1u);
      EXPECT_EQ(vecInput[0], hBuffer);
      ASSERT_EQ(stream.RevokeBuffer(hBuffer, nullptr, nullptr, 1), GC_ERR_SUCCESS);
    }
  }
  EXPECT_EQ(nQueued + nRevoked, 1000);
}
