// Records of a data stream: buffers and their queues, the chunk list, the
// frame a fill writes, the camera's key information, the stream counters and
// the stop signal of the receive thread.
#pragma once

#include <memory>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// One chunk of a frame: the same three fields as SINGLE_CHUNK_DATA.
struct ChunkEntry {
  uint64_t nChunkID;
  int64_t nOffset;
  uint64_t nLength;
};

// A growable chunk list that never throws: an entry that cannot be stored is
// dropped. Capacity is kept across Clear, so steady-state frames allocate
// nothing.
class CChunkList {
 public:
  CChunkList() = default;
  CChunkList(const CChunkList &) = delete;
  CChunkList &operator=(const CChunkList &) = delete;

  bool Append(const ChunkEntry &stEntry);
  void Clear() { m_nCount = 0; }
  size_t Count() const { return m_nCount; }
  const ChunkEntry &At(size_t nIndex) const { return m_pEntries[nIndex]; }
  void Swap(CChunkList &other);

 private:
  std::unique_ptr<ChunkEntry[]> m_pEntries;
  size_t m_nCount = 0;
  size_t m_nCapacity = 0;
};

// What a fill writes about one frame. The receive thread fills its own
// record and copies it into the buffer's record on delivery, under the queue
// locks.
struct StreamFrame {
  uint8_t *pBase = nullptr;  // in: the buffer memory
  uint64_t nSize = 0;        // in: its size
  uint64_t nSizeFilled = 0;
  uint64_t nWidth = 0;
  uint64_t nHeight = 0;
  uint64_t nXOffset = 0;
  uint64_t nYOffset = 0;
  uint64_t nDataSize = 0;
  uint64_t nPixelFormat = 0;
  bool bContainsChunkData = false;
  CChunkList chunks;

  // Clears everything a fill writes, keeping the memory and the list capacity.
  void ResetFill();
};

enum EBufferPlace : uint8_t { BUFFER_IN_NO_QUEUE, BUFFER_IN_INPUT_QUEUE, BUFFER_IN_OUTPUT_QUEUE };

// One announced buffer. The queue fields sit under the stream's queue locks.
struct StreamBuffer {
  void *pBase = nullptr;
  uint64_t nSize = 0;
  void *pUserPtr = nullptr;
  uint64_t nTimestamp = 0;
  uint64_t nHandle = 0;
  bool bAllocatedHere = false;
  bool bQueued = false;
  bool bNewData = false;
  bool bIncomplete = false;
  uint64_t nSizeFilled = 0;
  uint64_t nWidth = 0;
  uint64_t nHeight = 0;
  uint64_t nXOffset = 0;
  uint64_t nYOffset = 0;
  uint64_t nXPadding = 0;
  uint64_t nYPadding = 0;
  uint64_t nPayloadType = 0;
  uint64_t nImageOffset = 0;
  uint64_t nDataSize = 0;
  uint64_t nFrameID = 0;
  uint64_t nPixelFormat = 0;
  uint64_t nPixelFormatNamespace = 0;
  uint64_t nTimestampNs = 0;
  bool bImagePresent = false;
  bool bContainsChunkData = false;
  CChunkList chunks;

  StreamBuffer *pAnnouncedNext = nullptr;
  // A buffer is in at most one queue, so one pair of links serves both.
  StreamBuffer *pQueuePrev = nullptr;
  StreamBuffer *pQueueNext = nullptr;
  EBufferPlace ePlace = BUFFER_IN_NO_QUEUE;
};

// An intrusive queue of buffers, oldest first; moving a buffer allocates nothing.
struct BufferQueue {
  StreamBuffer *pHead = nullptr;
  StreamBuffer *pTail = nullptr;
  uint32_t nCount = 0;

  void PushBack(StreamBuffer *pBuffer, EBufferPlace ePlace);
  void Remove(StreamBuffer *pBuffer);
  StreamBuffer *PopFront();
};

// Geometry, pixel format and settings read from the camera.
struct DeviceKeyInfo {
  uint32_t nWidth;
  uint32_t nHeight;
  uint32_t nWidthMax;
  uint32_t nHeightMax;
  uint32_t nOffsetX;
  uint32_t nOffsetY;
  uint32_t nPixelFormat;
  uint32_t nBurstFrameCount;
  float fFrameRate;
  uint32_t nChunkModeActive;
  char chDeviceModelName[64];
  // The camera's 3D image mode name at the last read.
  char chImageMode[64];
};

// The counters and values of DSGetInfo.
struct StreamInfoBlock {
  std::atomic<uint64_t> nNumDelivered{0};
  // Triggered frames lost because no buffer was queued.
  std::atomic<uint64_t> nNumUnderrun{0};
  std::atomic<uint64_t> nNumAnnounced{0};
  std::atomic<uint64_t> nNumQueued{0};
  std::atomic<uint64_t> nNumAwaitDelivery{0};
  uint64_t nNumStarted = 0;
  uint64_t nPayloadSize = 0;
  uint64_t nNumChunksMax = 0;
  uint64_t nBufAnnounceMin = 1;
  uint64_t nBufAlignment = 1;
  std::atomic<bool> bGrabbing{false};
  bool bPayloadDefined = false;

  void Reset();
};

// The receive thread's waits on the monotonic clock, in nanoseconds. Stop and
// close set the stop flag, which ends every wait at once; a queued buffer
// ends a wait for work.
class CStopSignal {
 public:
  CStopSignal();
  ~CStopSignal();
  CStopSignal(const CStopSignal &) = delete;
  CStopSignal &operator=(const CStopSignal &) = delete;

  void Set();
  void Reset();
  // A buffer was queued.
  void NotifyWork();
  // Waits until the deadline or until stopped; true when stopped.
  bool WaitUntil(int64_t nDeadlineNs);
  bool WaitFor(int64_t nNanoseconds);
  // Waits up to the time for stop or for work queued since the last such
  // wait; true when stopped.
  bool WaitForWork(int64_t nNanoseconds);

 private:
  bool Wait(int64_t nDeadlineNs, bool bForWork);

  pthread_mutex_t m_Mutex;
  pthread_cond_t m_Cond;
  bool m_bSet = false;
  bool m_bWork = false;
};

// Monotonic clock in nanoseconds.
int64_t MonotonicNowNs();
