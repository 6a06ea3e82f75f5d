// Threads, priority levels and recursive mutexes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "VurRuntime.h"

namespace {

// Levels 0 to 4 rise from 1 to 99 and level 5 stays at 99. Anything above falls back to the middle
// value 50, even the largest unsigned number.
TEST(VurThreadPriority, LevelTable) {
  const struct {
    unsigned int nLevel;
    int nPriority;
  } aCases[] = {{0, 1}, {1, 25}, {2, 50}, {3, 75}, {4, 99}, {5, 99}, {6, 50}, {9, 50}, {0xFFFFFFFFu, 50}};
  for (const auto &c : aCases) {
    EXPECT_EQ(c.nPriority, VUR_ThreadPriorityForLevel(c.nLevel)) << "level " << c.nLevel;
  }
}

// Values outside the range move to the nearer end: 0 in [1, 99] becomes 1, and 99 in [1, 50]
// becomes 50. A range of one value, [1, 1], is allowed.
TEST(VurThreadPriority, ClampTable) {
  const struct {
    int nPriority, nMin, nMax, nExpected;
  } aCases[] = {{50, 1, 99, 50}, {0, 1, 99, 1}, {99, 1, 50, 50}, {1, 1, 1, 1}, {-5, 1, 99, 1}, {200, 1, 99, 99}};
  for (const auto &c : aCases) {
    EXPECT_EQ(c.nExpected, VUR_ClampPriority(c.nPriority, c.nMin, c.nMax))
        << c.nPriority << " in [" << c.nMin << ", " << c.nMax << "]";
  }
}

// The -1 values stay if the thread never fills them in. The plain fields are read only after the
// join.
struct ThreadProbe {
  std::atomic<int> nRuns{0};
  int nPolicy = -1;
  int nPriority = -1;
};

void *Probe(void *pArg) {
  ThreadProbe *pProbe = static_cast<ThreadProbe *>(pArg);
  sched_param param{};
  // Asks from inside the thread, so the test sees the scheduling really in force and not just what
  // was requested.
  pthread_getschedparam(pthread_self(), &pProbe->nPolicy, &param);
  pProbe->nPriority = param.sched_priority;
  pProbe->nRuns++;
  return nullptr;
}

// A levelled thread runs SCHED_FIFO at the level's clamped priority when the
// process may do so, and runs with default scheduling otherwise.
TEST(VurThread, CreatesRunsAndJoinsAtEveryLevel) {
  const unsigned int anLevels[] = {0, 2, 4, 5, 9};
  // The null entry stands for a thread created without a level. The cast gives all list entries
  // one type, which the braced list needs.
  for (const unsigned int *pnLevel : {static_cast<const unsigned int *>(nullptr), &anLevels[0], &anLevels[1],
                                      &anLevels[2], &anLevels[3], &anLevels[4]}) {
    SCOPED_TRACE(pnLevel == nullptr ? -1 : static_cast<int>(*pnLevel));
    ThreadProbe probe;
    VUR_THREAD *pThread = VUR_CreateThread(pnLevel, Probe, &probe);
    ASSERT_NE(nullptr, pThread);
    // The probe lives on this stack frame, so the thread must have ended before it is read or goes
    // out of scope.
    EXPECT_EQ(0, VUR_JoinThread(pThread));
    EXPECT_EQ(0, VUR_FreeThread(pThread));
    EXPECT_EQ(1, probe.nRuns.load());
    if (probe.nPolicy == SCHED_FIFO) {
      // A thread without a level must not come out as SCHED_FIFO; the assert also protects the
      // dereference below.
      ASSERT_NE(nullptr, pnLevel);
      EXPECT_EQ(VUR_ClampPriority(VUR_ThreadPriorityForLevel(*pnLevel), sched_get_priority_min(SCHED_FIFO),
                                  sched_get_priority_max(SCHED_FIFO)),
                probe.nPriority);
    } else {
      EXPECT_EQ(SCHED_OTHER, probe.nPolicy);
    }
  }
}

TEST(VurThread, NullArguments) {
  EXPECT_EQ(0, VUR_JoinThread(nullptr));
  // Freeing null answers 1, although joining null answers 0 like a successful join.
  EXPECT_EQ(1, VUR_FreeThread(nullptr));
  EXPECT_EQ(nullptr, VUR_CreateThread(nullptr, nullptr, nullptr));
}

// Passes the trylock code back inside the thread's result pointer. A lock it did get is released
// at once, so the probe leaves the mutex as it found it.
void *TryLockFromOtherThread(void *pArg) {
  pthread_mutex_t *pMutex = static_cast<pthread_mutex_t *>(pArg);
  const int nRet = pthread_mutex_trylock(pMutex);
  if (nRet == 0) {
    pthread_mutex_unlock(pMutex);
  }
  return reinterpret_cast<void *>(static_cast<intptr_t>(nRet));
}

// The attempt has to come from another thread, because a recursive mutex would let its owner in
// again.
int TryLockElsewhere(pthread_mutex_t *pMutex) {
  pthread_t tid;
  void *pResult = nullptr;
  pthread_create(&tid, nullptr, TryLockFromOtherThread, pMutex);
  pthread_join(tid, &pResult);
  return static_cast<int>(reinterpret_cast<intptr_t>(pResult));
}

TEST(VurMutex, RecursiveAndExclusive) {
  pthread_mutex_t mutex;
  VUR_InitMutex(&mutex);
  VUR_LockMutex(&mutex);
  VUR_LockMutex(&mutex);
  EXPECT_NE(0, TryLockElsewhere(&mutex));
  VUR_UnlockMutex(&mutex);
  // Two locks need two unlocks: after the first unlock the mutex is still held.
  EXPECT_NE(0, TryLockElsewhere(&mutex));
  VUR_UnlockMutex(&mutex);
  EXPECT_EQ(0, TryLockElsewhere(&mutex));
  {
    // The guard holds the mutex to the end of this block, and the check after it finds the mutex
    // free.
    CVurLockGuard guard(&mutex);
    EXPECT_NE(0, TryLockElsewhere(&mutex));
  }
  EXPECT_EQ(0, TryLockElsewhere(&mutex));
  VUR_DestroyMutex(&mutex);

  // Null mutexes must be tolerated; the test passes by getting through these calls.
  VUR_InitMutex(nullptr);
  VUR_LockMutex(nullptr);
  VUR_UnlockMutex(nullptr);
  VUR_DestroyMutex(nullptr);
}

}  // namespace
