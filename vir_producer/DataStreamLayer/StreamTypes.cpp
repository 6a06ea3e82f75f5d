// The stream's small records: chunk list, buffer queue, counters and the
// receive thread's stop signal.
#include "DataStreamLayer/StreamTypes.h"

#include <time.h>

#include <cstring>
#include <new>
#include <utility>

#include "Memory/NoThrow.h"

// Capacity grows 0, 8, 16, 32 and so on. The old array is released only after the new one exists
// and is filled, so a failed allocation returns false and leaves the list as it was.
bool CChunkList::Append(const ChunkEntry &stEntry) {
  if (m_nCount == m_nCapacity) {
    const size_t nCapacity = m_nCapacity == 0 ? 8 : m_nCapacity * 2;
    std::unique_ptr<ChunkEntry[]> pEntries = MakeUniqueArrayNoThrow<ChunkEntry>(nCapacity);
    if (pEntries == nullptr) return false;
    if (m_nCount > 0) std::memcpy(pEntries.get(), m_pEntries.get(), m_nCount * sizeof(ChunkEntry));
    m_pEntries = std::move(pEntries);
    m_nCapacity = nCapacity;
  }
  m_pEntries[m_nCount++] = stEntry;
  return true;
}

void CChunkList::Swap(CChunkList &other) {
  m_pEntries.swap(other.m_pEntries);
  std::swap(m_nCount, other.m_nCount);
  std::swap(m_nCapacity, other.m_nCapacity);
}

void StreamFrame::ResetFill() {
  nSizeFilled = 0;
  nWidth = 0;
  nHeight = 0;
  nXOffset = 0;
  nYOffset = 0;
  nDataSize = 0;
  nPixelFormat = 0;
  bContainsChunkData = false;
  chunks.Clear();
}

// The buffer must not be null or still linked in a queue, because both links are overwritten
// without a look at their old values.
void BufferQueue::PushBack(StreamBuffer *pBuffer, EBufferPlace ePlace) {
  pBuffer->pQueueNext = nullptr;
  pBuffer->pQueuePrev = pTail;
  if (pTail != nullptr)
    pTail->pQueueNext = pBuffer;
  else
    pHead = pBuffer;
  pTail = pBuffer;
  pBuffer->ePlace = ePlace;
  ++nCount;
}

// The buffer must be in this very queue, which is not checked. An unlinked one has two null links,
// so both pHead and pTail would become null and nCount would drop although nothing left the queue.
void BufferQueue::Remove(StreamBuffer *pBuffer) {
  if (pBuffer->pQueuePrev != nullptr)
    pBuffer->pQueuePrev->pQueueNext = pBuffer->pQueueNext;
  else
    pHead = pBuffer->pQueueNext;
  if (pBuffer->pQueueNext != nullptr)
    pBuffer->pQueueNext->pQueuePrev = pBuffer->pQueuePrev;
  else
    pTail = pBuffer->pQueuePrev;
  pBuffer->pQueuePrev = nullptr;
  pBuffer->pQueueNext = nullptr;
  pBuffer->ePlace = BUFFER_IN_NO_QUEUE;
  --nCount;
}

StreamBuffer *BufferQueue::PopFront() {
  StreamBuffer *pBuffer = pHead;
  if (pBuffer != nullptr) Remove(pBuffer);
  return pBuffer;
}

void StreamInfoBlock::Reset() {
  nNumDelivered.store(0);
  nNumUnderrun.store(0);
  nNumAnnounced.store(0);
  nNumQueued.store(0);
  nNumAwaitDelivery.store(0);
  nNumStarted = 0;
  nPayloadSize = 0;
  nNumChunksMax = 0;
  nBufAnnounceMin = 1;
  nBufAlignment = 1;
  bGrabbing.store(false);
  bPayloadDefined = false;
}

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

CStopSignal::CStopSignal() {
  pthread_mutex_init(&m_Mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // A condition variable measures against the realtime clock by default. The deadlines come from
  // MonotonicNowNs, so without this setting they would be compared with the wrong clock.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_Cond, &attr);
  pthread_condattr_destroy(&attr);
}

CStopSignal::~CStopSignal() {
  pthread_cond_destroy(&m_Cond);
  pthread_mutex_destroy(&m_Mutex);
}

void CStopSignal::Set() {
  pthread_mutex_lock(&m_Mutex);
  // The flag changes under the mutex, so a waiter cannot test it, miss the broadcast and then go
  // to sleep.
  m_bSet = true;
  pthread_cond_broadcast(&m_Cond);
  pthread_mutex_unlock(&m_Mutex);
}

// Forgets pending work as well as the stop, so a NotifyWork made before this call no longer ends a
// wait.
void CStopSignal::Reset() {
  pthread_mutex_lock(&m_Mutex);
  m_bSet = false;
  m_bWork = false;
  pthread_mutex_unlock(&m_Mutex);
}

void CStopSignal::NotifyWork() {
  pthread_mutex_lock(&m_Mutex);
  m_bWork = true;
  pthread_cond_broadcast(&m_Cond);
  pthread_mutex_unlock(&m_Mutex);
}

bool CStopSignal::Wait(int64_t nDeadlineNs, bool bForWork) {
  struct timespec deadline;
  // A deadline of 2500000000 ns becomes 2 s and 500000000 ns.
  deadline.tv_sec = static_cast<time_t>(nDeadlineNs / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(nDeadlineNs % 1000000000LL);
  pthread_mutex_lock(&m_Mutex);
  // The loop absorbs spurious wakeups and broadcasts meant for the other kind of wait. A flag
  // already set returns without sleeping.
  while (!m_bSet && !(bForWork && m_bWork)) {
    if (pthread_cond_timedwait(&m_Cond, &m_Mutex, &deadline) != 0) break;
  }
  // Only a wait for work uses up the notification, also when it ends by stop or timeout. The stop
  // flag stays set until Reset, so later waits end at once too.
  if (bForWork) m_bWork = false;
  const bool bSet = m_bSet;
  pthread_mutex_unlock(&m_Mutex);
  return bSet;
}

bool CStopSignal::WaitUntil(int64_t nDeadlineNs) { return Wait(nDeadlineNs, false); }

bool CStopSignal::WaitFor(int64_t nNanoseconds) { return Wait(MonotonicNowNs() + nNanoseconds, false); }

bool CStopSignal::WaitForWork(int64_t nNanoseconds) { return Wait(MonotonicNowNs() + nNanoseconds, true); }
