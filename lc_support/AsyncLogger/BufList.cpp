/*
 * Carries entries from one producer to one consumer through a ring whose buffers are all allocated
 * up front. The producer takes an entry with GetWriteNode, fills it and publishes it with
 * CommitWrite; the consumer takes the oldest with GetReadNode and gives it back with ReleaseRead.
 * Each side stores only its own index and reads the other's, so the mutex is taken only for setup
 * and release. CMessageRing owns one such ring and replaces it on each Init.
 */
#include "AsyncLogger/BufList.h"

#include <new>

#include "VurRuntime.h"

namespace {

constexpr uint64_t kNodeAlignment = 64;

// A zeroed block of nSize bytes, 64-byte aligned, or null.
char *AllocZeroed(uint32_t nSize) {
  void *pBlock = VUR_AlignedMalloc(nSize, kNodeAlignment);
  if (pBlock != nullptr) VUR_ZeroMemory(pBlock, nSize);
  return static_cast<char *>(pBlock);
}

}  // namespace

CBufList::CBufList() { VUR_InitMutex(&m_mutex); }

CBufList::~CBufList() {
  // The release takes the mutex, so it must come before the mutex is destroyed.
  ReleaseBufList();
  VUR_DestroyMutex(&m_mutex);
}

int CBufList::InitBufList(uint32_t nEntries, uint32_t nMainSize, uint32_t nExtraSize) {
  CVurLockGuard lock(&m_mutex);
  // This also resets the slot count, so it must run before the count is set below.
  ReleaseBufList();
  if (nMainSize == 0) return -5;
  if (nMainSize > kBufListMaxSize) nMainSize = kBufListMaxSize;
  if (nExtraSize > kBufListMaxSize) nExtraSize = kBufListMaxSize;
  // One slot stays empty to tell a full ring from an empty one, so 10 requested entries need 11
  // slots. A count outside 10 to 1024 keeps the default of 1024 slots, which hold 1023 entries.
  if (nEntries >= 10 && nEntries <= 1024) m_nSlotCount = static_cast<int>(nEntries) + 1;

  const int nNodeCount = m_nSlotCount + 1;
  const uint64_t nArrayBytes = sizeof(BufNode) * static_cast<uint64_t>(nNodeCount);
  m_pNodes = static_cast<BufNode *>(VUR_AlignedMalloc(nArrayBytes, kNodeAlignment));
  if (m_pNodes == nullptr) return -6;
  VUR_ZeroMemory(m_pNodes, nArrayBytes);
  // Set before the loop so that a release after a failed allocation walks the whole array; the
  // zeroing above leaves null pointers in the nodes not yet filled.
  m_nNodeCount = nNodeCount;
  for (int i = 0; i < nNodeCount; ++i) {
    BufNode &node = m_pNodes[i];
    node.pMainBuf = AllocZeroed(nMainSize);
    if (node.pMainBuf == nullptr) {
      ReleaseBufList();
      return -6;
    }
    node.nMainSize = nMainSize;
    if (nExtraSize != 0) {
      node.pExtraBuf = AllocZeroed(nExtraSize);
      if (node.pExtraBuf == nullptr) {
        ReleaseBufList();
        return -6;
      }
      node.nExtraSize = nExtraSize;
    }
  }
  return 0;
}

void CBufList::ReleaseBufList() {
  CVurLockGuard lock(&m_mutex);
  if (m_pNodes != nullptr) {
    for (int i = 0; i < m_nNodeCount; ++i) {
      VUR_AlignedFree(m_pNodes[i].pMainBuf);
      VUR_AlignedFree(m_pNodes[i].pExtraBuf);
    }
    VUR_AlignedFree(m_pNodes);
  }
  m_pNodes = nullptr;
  m_nNodeCount = 0;
  m_nSlotCount = kBufListDefaultSlots;
  m_nWriteIndex.store(0, std::memory_order_relaxed);
  m_nReadIndex.store(0, std::memory_order_relaxed);
}

BufNode *CBufList::GetWriteNode() {
  if (m_pNodes == nullptr) return nullptr;
  const int nWrite = m_nWriteIndex.load(std::memory_order_relaxed);
  // The acquire load pairs with the release store in ReleaseRead, so a slot counts as free only
  // once the consumer is done with it. With 11 slots, read index 0 and write index 10, the next
  // index wraps to 0 and the ring is full.
  if (Next(nWrite) == m_nReadIndex.load(std::memory_order_acquire)) return nullptr;
  return &m_pNodes[nWrite];
}

int CBufList::CommitWrite() {
  if (m_pNodes == nullptr) return 0;
  const int nWrite = m_nWriteIndex.load(std::memory_order_relaxed);
  if (m_pNodes[nWrite].pMainBuf == nullptr) return 0;
  // A commit on a full ring would make it look empty and lose every entry.
  if (Next(nWrite) == m_nReadIndex.load(std::memory_order_acquire)) return 0;
  m_nWriteIndex.store(Next(nWrite), std::memory_order_release);
  return 1;
}

bool CBufList::HasData() const {
  return m_pNodes != nullptr &&
         m_nWriteIndex.load(std::memory_order_acquire) != m_nReadIndex.load(std::memory_order_acquire);
}

BufNode *CBufList::GetReadNode() {
  if (m_pNodes == nullptr) return nullptr;
  const int nRead = m_nReadIndex.load(std::memory_order_relaxed);
  if (nRead == m_nWriteIndex.load(std::memory_order_acquire)) return nullptr;
  return &m_pNodes[nRead];
}

int CBufList::ReleaseRead() {
  if (m_pNodes == nullptr) return 0;
  const int nRead = m_nReadIndex.load(std::memory_order_relaxed);
  // A release on an empty ring would move the read index past the write index.
  if (nRead == m_nWriteIndex.load(std::memory_order_acquire)) return 0;
  m_nReadIndex.store(Next(nRead), std::memory_order_release);
  return 1;
}

BufNode *CBufList::GetNodeAt(uint32_t nIndex) {
  if (m_pNodes == nullptr || nIndex > static_cast<uint32_t>(m_nSlotCount) || !HasData()) return nullptr;
  uint32_t nAt = static_cast<uint32_t>(m_nReadIndex.load(std::memory_order_acquire)) + nIndex;
  // One subtraction is enough, as the read index is below the slot count and nIndex at most equal
  // to it: with 11 slots, read index 8 and nIndex 5, 13 becomes 2. The caller must keep nIndex
  // below GetCount to get a published entry.
  if (nAt >= static_cast<uint32_t>(m_nSlotCount)) nAt -= static_cast<uint32_t>(m_nSlotCount);
  return &m_pNodes[nAt];
}

int CBufList::GetCount() const {
  const int nWrite = m_nWriteIndex.load(std::memory_order_acquire);
  const int nRead = m_nReadIndex.load(std::memory_order_acquire);
  // After a wrap the write index is the smaller one: write 2, read 8 and 11 slots give 5 entries.
  return nWrite >= nRead ? nWrite - nRead : nWrite + m_nSlotCount - nRead;
}

int CBufList::RellocNodeMainBuf(BufNode *pNode, uint32_t nSize) {
  if (pNode == nullptr || nSize == 0 || pNode->pMainBuf == nullptr) return -5;
  if (nSize > kBufListMaxSize) return -6;
  // The old content is not carried over, and it is gone even when the new allocation fails. The
  // node then has no buffer, and CommitWrite refuses to publish it.
  VUR_AlignedFree(pNode->pMainBuf);
  pNode->pMainBuf = AllocZeroed(nSize);
  if (pNode->pMainBuf == nullptr) {
    pNode->nMainSize = 0;
    pNode->nMainLen = 0;
    return -6;
  }
  pNode->nMainSize = nSize;
  pNode->nMainLen = 0;
  return 0;
}

void CMessageRing::Release() { m_pList.reset(); }

int CMessageRing::Init(uint32_t nEntries, uint32_t nEntrySize, uint32_t nExtraSize) {
  m_pList.reset(new (std::nothrow) CBufList);
  if (m_pList == nullptr) return -6;
  // These keep the requested values, not the limits or the default that InitBufList applies.
  m_nEntries = nEntries;
  m_nEntrySize = nEntrySize;
  return m_pList->InitBufList(nEntries, nEntrySize, nExtraSize);
}
