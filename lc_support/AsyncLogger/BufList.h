// The message ring between the logger's callers and its writer thread: a
// fixed array of preallocated entries with one writer and one reader. All
// memory is allocated by InitBufList, so queueing a line allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <pthread.h>

struct BufNode {
  char *pMainBuf;
  char *pExtraBuf;
  uint32_t nMainSize;
  uint32_t nMainLen;
  uint32_t nExtraSize;
  uint32_t nExtraLen;
};
static_assert(sizeof(BufNode) == 32, "one ring entry is 32 bytes");

// No buffer of the ring is larger than this (100 MiB and 1 KiB).
constexpr uint32_t kBufListMaxSize = 0x6400400u;
constexpr int kBufListDefaultSlots = 1024;

// One producer and one consumer at a time, no lock on the data path: the
// writer publishes the write index with release ordering after filling the
// entry, the reader publishes the read index after consuming it. InitBufList
// and ReleaseBufList must not run while either side uses the ring.
class CBufList {
 public:
  CBufList();
  ~CBufList();
  CBufList(const CBufList &) = delete;
  CBufList &operator=(const CBufList &) = delete;

  // 0; -5 for a main size of 0; -6 when memory runs out (the ring is then empty).
  int InitBufList(uint32_t nEntries, uint32_t nMainSize, uint32_t nExtraSize);
  void ReleaseBufList();

  // The entry at the write index, or null when the ring is full.
  BufNode *GetWriteNode();
  // Publishes the entry at the write index: 1, or 0 when there are no
  // entries, the entry has no buffer or the ring is full.
  int CommitWrite();
  bool HasData() const;
  // The oldest entry, or null when the ring is empty.
  BufNode *GetReadNode();
  // Frees the oldest entry: 1, or 0 when there are no entries or the ring is empty.
  int ReleaseRead();
  // The entry nIndex places after the oldest, or null when nIndex is above the
  // slot count or the ring is empty.
  BufNode *GetNodeAt(uint32_t nIndex);
  int GetCount() const;
  // Replaces an entry's main buffer by a zeroed one of nSize bytes: 0, -5, -6.
  int RellocNodeMainBuf(BufNode *pNode, uint32_t nSize);

  int GetSlotCount() const { return m_nSlotCount; }

 private:
  int Next(int nIndex) const { return nIndex + 1 >= m_nSlotCount ? 0 : nIndex + 1; }

  BufNode *m_pNodes = nullptr;
  // Nodes allocated (slot count + 1); kept so that release frees exactly these.
  int m_nNodeCount = 0;
  int m_nSlotCount = kBufListDefaultSlots;
  // Each index on its own cache line: the writer and the reader thread
  // would otherwise take the line from each other at every step.
  alignas(64) std::atomic<int> m_nWriteIndex{0};
  alignas(64) std::atomic<int> m_nReadIndex{0};
  pthread_mutex_t m_mutex;
};

// Owner of the logger's ring: creates, re-creates and frees it. Every
// forwarding call answers 0 or null without a ring (-2 for RellocNodeMainBuf).
class CMessageRing {
 public:
  CMessageRing() = default;
  CMessageRing(const CMessageRing &) = delete;
  CMessageRing &operator=(const CMessageRing &) = delete;

  void Release();
  int Init(uint32_t nEntries, uint32_t nEntrySize, uint32_t nExtraSize);

  BufNode *GetWriteNode() { return m_pList != nullptr ? m_pList->GetWriteNode() : nullptr; }
  int CommitWrite() { return m_pList != nullptr ? m_pList->CommitWrite() : 0; }
  bool HasData() const { return m_pList != nullptr && m_pList->HasData(); }
  BufNode *GetReadNode() { return m_pList != nullptr ? m_pList->GetReadNode() : nullptr; }
  int ReleaseRead() { return m_pList != nullptr ? m_pList->ReleaseRead() : 0; }
  BufNode *GetNodeAt(uint32_t nIndex) { return m_pList != nullptr ? m_pList->GetNodeAt(nIndex) : nullptr; }
  int GetCount() const { return m_pList != nullptr ? m_pList->GetCount() : 0; }
  int RellocNodeMainBuf(BufNode *pNode, uint32_t nSize) {
    return m_pList != nullptr ? m_pList->RellocNodeMainBuf(pNode, nSize) : -2;
  }
  int ReleaseBufList() {
    if (m_pList != nullptr) m_pList->ReleaseBufList();
    return 0;
  }

  uint32_t GetEntries() const { return m_nEntries; }
  uint32_t GetEntrySize() const { return m_nEntrySize; }

 private:
  std::unique_ptr<CBufList> m_pList;
  uint32_t m_nEntries = 0;
  uint32_t m_nEntrySize = 0;
};
