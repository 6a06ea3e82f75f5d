// Announced buffers and the two queues: announce, revoke, queue, flush, the
// buffer list by index and a buffer's chunk list.
#include <new>

#include "DataStreamLayer/DataStreamLayer.h"
#include "Tools/InnerTool.h"

// Keeps the stream's buffers in one list of announced buffers and, by a mark on each, in at most
// one of two queues. A buffer is announced, queued for input, filled, moved to the output queue
// and handed out, after which it can be queued again or revoked. Handles are numbers looked up in
// the list, not addresses. Where both queue locks are needed, m_InputLock is taken before
// m_OutputLock, and new code must keep that order. The counts in m_stInfo are copies, refreshed
// after each change to the list or the queues.
StreamBuffer *CDataStreamLayer::FindBuffer(uint64_t nHandle) const {
  for (StreamBuffer *p = m_pAnnouncedHead; p != nullptr; p = p->pAnnouncedNext) {
    if (p->nHandle == nHandle) return p;
  }
  return nullptr;
}

// 6, 22, 38, ...: 6 + 16 for each buffer announced; a value still in use
// after a revoke moves on to the next free one.
uint64_t CDataStreamLayer::NextBufferHandle() const {
  // With 6, 22 and 38 announced and 6 revoked, two are left and the first candidate is 6 + 32 =
  // 38; it is taken, so the answer is 54.
  uint64_t nHandle = 6 + 16 * static_cast<uint64_t>(m_nAnnouncedCount);
  while (FindBuffer(nHandle) != nullptr) nHandle += 16;
  return nHandle;
}

// Counts by walking the list, so the number is right whatever change came before, and publishes it
// for readers of m_stInfo.
void CDataStreamLayer::RecountAnnounced() {
  uint32_t nCount = 0;
  for (StreamBuffer *p = m_pAnnouncedHead; p != nullptr; p = p->pAnnouncedNext) ++nCount;
  m_nAnnouncedCount = nCount;
  m_stInfo.nNumAnnounced.store(nCount);
}

// Callers hold both queue locks, so the two numbers belong to the same moment.
void CDataStreamLayer::UpdateQueueCounts() {
  m_stInfo.nNumQueued.store(m_InputQueue.nCount);
  m_stInfo.nNumAwaitDelivery.store(m_OutputQueue.nCount);
}

// Appends at the tail, which makes the order of announcement the index order of GetBufferID. On
// failure nothing has been linked and pMemory remains the caller's.
int CDataStreamLayer::AddBuffer(void *pMemory, uint64_t nSize, void *pPrivate, bool bAllocatedHere,
                                BUFFER_HANDLE *phBuffer) {
  StreamBuffer *pBuffer = new (std::nothrow) StreamBuffer();
  if (pBuffer == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  pBuffer->pBase = pMemory;
  pBuffer->nSize = nSize;
  pBuffer->pUserPtr = pPrivate;
  pBuffer->bAllocatedHere = bAllocatedHere;
  // Chosen before the buffer is linked, because the choice depends on the count and handles of the
  // buffers already there.
  pBuffer->nHandle = NextBufferHandle();
  pBuffer->nPixelFormatNamespace = 1;
  pBuffer->bImagePresent = true;
  if (m_pAnnouncedTail != nullptr)
    m_pAnnouncedTail->pAnnouncedNext = pBuffer;
  else
    m_pAnnouncedHead = pBuffer;
  m_pAnnouncedTail = pBuffer;
  RecountAnnounced();
  *phBuffer = reinterpret_cast<BUFFER_HANDLE>(static_cast<uintptr_t>(pBuffer->nHandle));
  return GC_ERR_SUCCESS;
}

// The memory stays the caller's and is not freed here. The same address cannot be announced twice,
// since two buffers would then be filled in one place.
int CDataStreamLayer::AnnounceBuffer(void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) {
  if (pBuffer == nullptr || phBuffer == nullptr || iSize == 0) return GC_ERR_INVALID_PARAMETER;
  if (iSize < m_stInfo.nPayloadSize) return GC_ERR_BUFFER_TOO_SMALL;
  for (StreamBuffer *p = m_pAnnouncedHead; p != nullptr; p = p->pAnnouncedNext) {
    if (p->pBase == pBuffer) return GC_ERR_RESOURCE_IN_USE;
  }
  return AddBuffer(pBuffer, iSize, pPrivate, false, phBuffer);
}

// The stream owns this memory: bAllocatedHere makes RevokeBuffer and FreeAllBuffers release it.
int CDataStreamLayer::AllocAndAnnounceBuffer(size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) {
  if (phBuffer == nullptr || iSize == 0) return GC_ERR_INVALID_PARAMETER;
  if (iSize < m_stInfo.nPayloadSize) return GC_ERR_BUFFER_TOO_SMALL;
  void *pMemory = VUR_AlignedMalloc(iSize, 64);
  if (pMemory == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  const int nRet = AddBuffer(pMemory, iSize, pPrivate, true, phBuffer);
  // No buffer took the memory over, so it has to be released here.
  if (nRet != GC_ERR_SUCCESS) VUR_AlignedFree(pMemory);
  return nRet;
}

// Hands the caller's own memory back through ppBuffer. For memory allocated by the stream,
// *ppBuffer is left untouched, since that memory has just been freed.
int CDataStreamLayer::RevokeBuffer(BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate) {
  const uint64_t nHandle = reinterpret_cast<uintptr_t>(hBuffer);
  StreamBuffer *pBuffer = m_pAnnouncedHead == nullptr ? nullptr : FindBuffer(nHandle);
  if (pBuffer == nullptr) {
    RecountAnnounced();
    return GC_ERR_INVALID_HANDLE;
  }
  {
    // A buffer in no queue and not being filled cannot be reached by the
    // receive thread any more: only the input queue hands buffers to it.
    CVurMutexGuard inputGuard(&m_InputLock);
    CVurMutexGuard outputGuard(&m_OutputLock);
    // A buffer being filled is in no queue either, so its place alone would not show that it is in
    // use.
    if (pBuffer->ePlace != BUFFER_IN_NO_QUEUE || m_pFilling == pBuffer) return GC_ERR_BUSY;
  }
  StreamBuffer *pPrev = nullptr;
  // Finds the predecessor, as the list is linked one way; it stays null when the buffer is the
  // head.
  for (StreamBuffer *p = m_pAnnouncedHead; p != pBuffer; p = p->pAnnouncedNext) pPrev = p;
  if (pPrev != nullptr)
    pPrev->pAnnouncedNext = pBuffer->pAnnouncedNext;
  else
    m_pAnnouncedHead = pBuffer->pAnnouncedNext;
  if (m_pAnnouncedTail == pBuffer) m_pAnnouncedTail = pPrev;

  if (pBuffer->bAllocatedHere)
    VUR_AlignedFree(pBuffer->pBase);
  else if (ppBuffer != nullptr)
    *ppBuffer = pBuffer->pBase;
  if (ppPrivate != nullptr) *ppPrivate = pBuffer->pUserPtr;
  delete pBuffer;
  RecountAnnounced();
  return GC_ERR_SUCCESS;
}

// Wipes the results of the previous fill, so old sizes, times or chunks cannot be taken for new
// ones. The caller holds the input lock and refreshes the counts afterwards.
void CDataStreamLayer::AppendToInput(StreamBuffer *pBuffer) {
  pBuffer->bQueued = true;
  pBuffer->bNewData = false;
  pBuffer->bIncomplete = false;
  pBuffer->bContainsChunkData = false;
  pBuffer->nTimestamp = 0;
  pBuffer->nSizeFilled = 0;
  pBuffer->nWidth = 0;
  pBuffer->nHeight = 0;
  pBuffer->nXOffset = 0;
  pBuffer->nYOffset = 0;
  pBuffer->nDataSize = 0;
  pBuffer->nFrameID = 0;
  pBuffer->nPixelFormat = 0;
  pBuffer->nTimestampNs = 0;
  pBuffer->chunks.Clear();
  m_InputQueue.PushBack(pBuffer, BUFFER_IN_INPUT_QUEUE);
  // A receive thread idle for want of buffers takes it at once.
  m_StopSignal.NotifyWork();
}

void CDataStreamLayer::AppendToOutput(StreamBuffer *pBuffer) {
  m_OutputQueue.PushBack(pBuffer, BUFFER_IN_OUTPUT_QUEUE);
}

int CDataStreamLayer::QueueBuffer(BUFFER_HANDLE hBuffer) {
  const uint64_t nHandle = reinterpret_cast<uintptr_t>(hBuffer);
  StreamBuffer *pBuffer = nHandle == 0 ? nullptr : FindBuffer(nHandle);
  if (pBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  CVurMutexGuard inputGuard(&m_InputLock);
  CVurMutexGuard outputGuard(&m_OutputLock);
  // Not in either queue: a delivered buffer must first be handed out.
  if (pBuffer->ePlace != BUFFER_IN_NO_QUEUE) return GC_ERR_RESOURCE_IN_USE;
  AppendToInput(pBuffer);
  UpdateQueueCounts();
  return GC_ERR_SUCCESS;
}

// The buffers stay announced and end up in no queue, ready to be queued again or revoked.
void CDataStreamLayer::EmptyOutputQueue() {
  while (StreamBuffer *pBuffer = m_OutputQueue.PopFront()) {
    pBuffer->bQueued = false;
    pBuffer->bNewData = false;
  }
  // Nothing is left to hand out, so a waiter must not wake for it.
  VUR_ResetEvent(m_pNewBufferEvent);
}

void CDataStreamLayer::EmptyInputQueue() {
  while (m_InputQueue.PopFront() != nullptr) {
  }
  // Steps whenever the whole input queue is emptied at once: here, in the input-to-output flush
  // and in FreeAllBuffers.
  ++m_nInputEpoch;
}

// FLUSH_OUTPUT_TO_INPUT lies outside the range of the standard operations and is let through by
// name; it ends up in the default branch.
int CDataStreamLayer::FlushQueue(ACQ_QUEUE_TYPE iOperation) {
  if ((iOperation < ACQ_QUEUE_INPUT_TO_OUTPUT || iOperation > ACQ_QUEUE_ALL_DISCARD) &&
      iOperation != FLUSH_OUTPUT_TO_INPUT)
    return GC_ERR_NOT_IMPLEMENTED;
  CVurMutexGuard inputGuard(&m_InputLock);
  CVurMutexGuard outputGuard(&m_OutputLock);
  switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
      while (StreamBuffer *pBuffer = m_InputQueue.PopFront()) {
        // These buffers were moved without being filled, and the mark lets the receiver see that.
        pBuffer->bIncomplete = true;
        AppendToOutput(pBuffer);
      }
      ++m_nInputEpoch;
      // The moved buffers are there to be handed out: wake a waiter.
      if (m_OutputQueue.nCount > 0) VUR_SetEvent(m_pNewBufferEvent);
      break;
    case ACQ_QUEUE_OUTPUT_DISCARD:
      EmptyOutputQueue();
      break;
    case ACQ_QUEUE_ALL_TO_INPUT:
      // Emptied first, so that its buffers are in no queue when the loop below appends them.
      EmptyOutputQueue();
      for (StreamBuffer *p = m_pAnnouncedHead; p != nullptr; p = p->pAnnouncedNext) {
        // A buffer already waiting in the input queue is skipped, since a second append would put
        // it there twice.
        if (p->ePlace != BUFFER_IN_INPUT_QUEUE) AppendToInput(p);
      }
      break;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT:
      for (StreamBuffer *p = m_pAnnouncedHead; p != nullptr; p = p->pAnnouncedNext) {
        if (p->ePlace == BUFFER_IN_NO_QUEUE) AppendToInput(p);
      }
      break;
    case ACQ_QUEUE_ALL_DISCARD:
      EmptyInputQueue();
      EmptyOutputQueue();
      // Covers the buffers from the input queue, whose flags EmptyInputQueue leaves as they are,
      // and those that were in no queue.
      for (StreamBuffer *p = m_pAnnouncedHead; p != nullptr; p = p->pAnnouncedNext) {
        p->bQueued = false;
        p->bNewData = false;
      }
      break;
    default:  // FLUSH_OUTPUT_TO_INPUT
      while (StreamBuffer *pBuffer = m_OutputQueue.PopFront()) AppendToInput(pBuffer);
      VUR_ResetEvent(m_pNewBufferEvent);
      break;
  }
  UpdateQueueCounts();
  TraceLog("Flush iOperation[%d]: Input[%d], Output[%d], Total[%d]", iOperation, static_cast<int>(m_InputQueue.nCount),
           static_cast<int>(m_OutputQueue.nCount), static_cast<int>(m_nAnnouncedCount));
  return GC_ERR_SUCCESS;
}

// The index is a position in the list and not a lasting name: after a revoke, the buffers behind
// the revoked one move down by one.
int CDataStreamLayer::GetBufferID(uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  if (m_pAnnouncedHead == nullptr || iIndex >= m_nAnnouncedCount) return GC_ERR_INVALID_INDEX;
  if (phBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
  StreamBuffer *p = m_pAnnouncedHead;
  for (uint32_t i = 0; i < iIndex; ++i) p = p->pAnnouncedNext;
  *phBuffer = reinterpret_cast<BUFFER_HANDLE>(static_cast<uintptr_t>(p->nHandle));
  return GC_ERR_SUCCESS;
}

// Meant to be called twice: with a null array it gives the number of chunks, then it fills the
// array. *piNumChunks is the room on entry and the number written on return, so 3 chunks with room
// for 2 give 2 and still success.
int CDataStreamLayer::GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData, size_t *piNumChunks) {
  const uint64_t nHandle = reinterpret_cast<uintptr_t>(hBuffer);
  StreamBuffer *pBuffer = nHandle == 0 ? nullptr : FindBuffer(nHandle);
  if (pBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  if (piNumChunks == nullptr) return GC_ERR_INVALID_PARAMETER;
  // AppendToInput clears the chunk list when a buffer is queued again, so the list is read under
  // the same locks.
  CVurMutexGuard inputGuard(&m_InputLock);
  CVurMutexGuard outputGuard(&m_OutputLock);
  const CChunkList &chunks = pBuffer->chunks;
  if (pChunkData == nullptr) {
    *piNumChunks = chunks.Count();
    return GC_ERR_SUCCESS;
  }
  size_t nWritten = 0;
  for (; nWritten < chunks.Count() && nWritten < *piNumChunks; ++nWritten) {
    const ChunkEntry &e = chunks.At(nWritten);
    pChunkData[nWritten].ChunkID = e.nChunkID;
    pChunkData[nWritten].ChunkOffset = static_cast<ptrdiff_t>(e.nOffset);
    pChunkData[nWritten].ChunkLength = static_cast<size_t>(e.nLength);
    TraceLog("ChunkID: %#x, ChunkLength: %d, ChunkOffSet:%d\r\n", static_cast<unsigned>(e.nChunkID),
             static_cast<int>(e.nLength), static_cast<int>(e.nOffset));
  }
  *piNumChunks = nWritten;
  return GC_ERR_SUCCESS;
}

// Empties the queues before deleting, so neither is left pointing at a freed buffer. m_pFilling is
// not looked at, so no buffer may be in the middle of a fill when this runs.
void CDataStreamLayer::FreeAllBuffers() {
  {
    CVurMutexGuard inputGuard(&m_InputLock);
    CVurMutexGuard outputGuard(&m_OutputLock);
    while (m_InputQueue.PopFront() != nullptr) {
    }
    while (m_OutputQueue.PopFront() != nullptr) {
    }
    ++m_nInputEpoch;
    UpdateQueueCounts();
  }
  while (StreamBuffer *pBuffer = m_pAnnouncedHead) {
    // The head moves on first, because the link is part of the buffer about to be deleted.
    m_pAnnouncedHead = pBuffer->pAnnouncedNext;
    if (pBuffer->bAllocatedHere) VUR_AlignedFree(pBuffer->pBase);
    delete pBuffer;
  }
  m_pAnnouncedTail = nullptr;
  RecountAnnounced();
}
