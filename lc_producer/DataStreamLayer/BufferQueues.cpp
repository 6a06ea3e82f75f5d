// The buffer machinery of the generic data stream: announced, input, output
// and pending lists, queueing, flushing, revocation, buffer information, the
// trash buffer and the hand-over to the driver.
//
// Lock order: buffer-state lock, configuration gate, announced, output,
// input, pending, event lock.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "DataStreamLayer/DataStreamLayer.h"
#include "VurRuntime.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/ValueSetters.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// An extra operation FlushQueue accepts beside the ACQ_QUEUE_* values. Records waiting in the
// output list go back to the input list through RequeueOutputInternal, without their data being
// fetched.
constexpr ACQ_QUEUE_TYPE kFlushRequeueOutput = 1001;

// Returns nullptr for every kind of failure, so callers report just one error. The block comes
// from posix_memalign and must be given back with free(), never delete.
void *AlignedAlloc(uint64_t iSize, uint64_t iAlignment) {
  // Zero means no preference and becomes 8. The check below then works on the bits: 64 & 63 is 0
  // and passes, while 24 & 23 is 16 and is refused.
  if (iAlignment == 0) iAlignment = 8;
  // A power of two of at least a pointer's size, and no size that wraps.
  if ((iAlignment & (iAlignment - 1)) != 0 || iAlignment < sizeof(void *)) return nullptr;
  if (iSize == 0 || iSize > SIZE_MAX - iAlignment) return nullptr;
  void *pBlock = nullptr;
  if (posix_memalign(&pBlock, static_cast<size_t>(iAlignment), static_cast<size_t>(iSize)) != 0) return nullptr;
  return pBlock;
}

// Erases at most one entry and does nothing if the record is absent. It leaves nMembership alone,
// so a caller that keeps the record must clear the matching bit itself.
void RemoveFirst(std::list<BufferRecord *> &list, BufferRecord *pRecord) {
  auto it = std::find(list.begin(), list.end(), pRecord);
  if (it != list.end()) list.erase(it);
}

}  // namespace

// The caller holds m_mtxAnnounced. Only addresses are compared and nothing is read through
// pRecord, so a handle of unknown origin can be tested here before anyone dereferences it.
bool CDataStreamLayer::IsAnnouncedLocked(const BufferRecord *pRecord) const {
  return pRecord != nullptr && std::find(m_lstAnnounced.begin(), m_lstAnnounced.end(), pRecord) != m_lstAnnounced.end();
}

size_t CDataStreamLayer::AnnouncedCount() {
  Guard guard(m_mtxAnnounced);
  return m_lstAnnounced.size();
}

size_t CDataStreamLayer::InputCount() {
  Guard guard(m_mtxInput);
  return m_lstInput.size();
}

size_t CDataStreamLayer::OutputCount() {
  Guard guard(m_mtxOutput);
  return m_lstOutput.size();
}

size_t CDataStreamLayer::PendingCount() {
  Guard guard(m_mtxPending);
  return m_lstPending.size();
}

// Makes the record for memory the caller already has and puts it in the announced list, the list
// that owns records; input, output and pending only point to them. The memory is not taken over:
// without kBufProducerAllocated, FreeBufferRecord hands it back instead of freeing it.
int CDataStreamLayer::AnnounceRecord(void *pBuffer, size_t iSize, void *pPrivate, BufferRecord **ppRecord) {
  if (pBuffer == nullptr || iSize == 0 || ppRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  BufferRecord *pRecord = new (std::nothrow) BufferRecord;
  if (pRecord == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  // Slot 2 holds the image memory throughout: BUFFER_INFO_BASE and BUFFER_INFO_SIZE report it, and
  // FreeBufferRecord frees or returns it.
  pRecord->apParts[2] = pBuffer;
  pRecord->aiPartSizes[2] = iSize;
  pRecord->pPrivate = pPrivate;
  pRecord->nMembership = kMemberAnnounced;
  try {
    Guard guard(m_mtxAnnounced);
    m_lstAnnounced.push_back(pRecord);
  } catch (...) {
    // push_back can throw when memory runs out. The record is not in any list then, so it is
    // deleted here, while pBuffer stays with the caller.
    delete pRecord;
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  *ppRecord = pRecord;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::AllocAndAnnounceBuffer(size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) {
  if (phBuffer == nullptr || iSize == 0) return GC_ERR_INVALID_PARAMETER;
  {
    // The gate is held just for this test and released before the allocation and the announcement,
    // so neither runs inside it.
    CGateReader reader(m_gateConfig);
    if (m_bGrabbing != 0) return GC_ERR_BUSY;
  }
  void *pBlock = AlignedAlloc(iSize, m_iAlignment);
  if (pBlock == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  BufferRecord *pRecord = nullptr;
  // A buffer handle is the BufferRecord address itself, so the announcement can write straight
  // into pRecord. The flag further down needs the record, not just an opaque handle.
  const int nRet = AnnounceBuffer(pBlock, iSize, pPrivate, reinterpret_cast<BUFFER_HANDLE *>(&pRecord));
  if (nRet != GC_ERR_SUCCESS || pRecord == nullptr) {
    // A failed announcement leaves this function as the sole owner of the block, so it is freed
    // here.
    free(pBlock);
    return nRet != GC_ERR_SUCCESS ? nRet : GC_ERR_ERROR;
  }
  // Marks the block as the producer's own. Without this bit FreeBufferRecord would pass the
  // pointer out on revocation and the block would leak.
  pRecord->nFlags |= kBufProducerAllocated;
  *phBuffer = pRecord;
  return GC_ERR_SUCCESS;
}

// The index is a position in announcement order, not a stable identity. With A, B, C announced,
// index 1 is B; once A is revoked, index 1 is C.
int CDataStreamLayer::GetBufferID(uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  Guard guard(m_mtxAnnounced);
  if (m_lstAnnounced.empty() || iIndex >= m_lstAnnounced.size()) return GC_ERR_INVALID_INDEX;
  if (phBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
  auto it = m_lstAnnounced.begin();
  std::advance(it, iIndex);
  *phBuffer = *it;
  return GC_ERR_SUCCESS;
}

// Releases what the record points to, but neither unlists nor deletes the record; the caller does
// both. Producer-owned memory is freed and *ppBuffer is left unwritten, whereas consumer memory is
// returned through *ppBuffer. The private pointer is handed back in both cases.
int CDataStreamLayer::FreeBufferRecord(BufferRecord *pRecord, void **ppBuffer, void **ppPrivate) {
  if (pRecord == nullptr) return GC_ERR_SUCCESS;
  if ((pRecord->nFlags & kBufProducerAllocated) != 0) {
    free(pRecord->apParts[2]);
    pRecord->apParts[2] = nullptr;
    pRecord->aiPartSizes[2] = 0;
  } else if (ppBuffer != nullptr) {
    *ppBuffer = pRecord->apParts[2];
  }
  if (ppPrivate != nullptr) *ppPrivate = pRecord->pPrivate;
  // Slots 0 and 1 are freed whoever owns slot 2, so anything stored there must come from malloc or
  // a matching allocator. Empty slots are fine, since free() accepts null.
  free(pRecord->apParts[0]);
  free(pRecord->apParts[1]);
  pRecord->apParts[0] = pRecord->apParts[1] = nullptr;
  // The driver descriptor and chunk list are a stream-capable subclass's,
  // released by it before the record is freed; none exists here.
  pRecord->pDriverDescriptor = nullptr;
  pRecord->pChunkList = nullptr;
  return GC_ERR_SUCCESS;
}

// Removes one buffer for good. Without bForce, a record still flagged as queued is refused; with
// it, only a record flagged as acquiring is. The locks for output, input and pending are taken
// after the announced lock, in the file's lock order.
int CDataStreamLayer::RevokeBuffer(BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate, int bForce) {
  if (hBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The buffer-state lock in both forms: a queue that found the record
  // announced uses it after it let the announced lock go, so a buffer is
  // either queued or revoked, never freed while it is being queued.
  Guard state(m_mtxBufferState);
  Guard announced(m_mtxAnnounced);
  auto *pRecord = static_cast<BufferRecord *>(hBuffer);
  if (!IsAnnouncedLocked(pRecord)) return GC_ERR_INVALID_HANDLE;
  if (bForce == 0) {
    if ((pRecord->nFlags & kBufQueued) != 0) return GC_ERR_BUSY;
  } else {
    if ((pRecord->nFlags & kBufAcquiring) != 0) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "RevokeBuffer error, nRet[%d]", GC_ERR_BUSY);
      return GC_ERR_BUSY;
    }
  }
  // Whatever the queued flag says, the record leaves every list it is in.
  const uint32_t nMember = pRecord->nMembership;
  if ((nMember & kMemberOutput) != 0) {
    Guard output(m_mtxOutput);
    RemoveFirst(m_lstOutput, pRecord);
  }
  if ((nMember & kMemberInput) != 0) {
    Guard input(m_mtxInput);
    RemoveFirst(m_lstInput, pRecord);
  }
  if ((nMember & kMemberPending) != 0) {
    Guard pending(m_mtxPending);
    RemoveFirst(m_lstPending, pRecord);
  }
  (void)FreeBufferRecord(pRecord, ppBuffer, ppPrivate);
  // The announced entry goes while m_mtxAnnounced is still held. GetBufferInfo keeps that same
  // lock for its whole run, so it cannot be reading this record when it is deleted.
  RemoveFirst(m_lstAnnounced, pRecord);
  delete pRecord;
  return GC_ERR_SUCCESS;
}

// The caller holds m_mtxInput. Once the stream is primed, a record also goes to the pending list,
// from which SubmitPendingBuffers feeds the driver. Before that the input list alone is enough,
// because the first submission walks it directly.
void CDataStreamLayer::AppendToInputLocked(BufferRecord *pRecord) {
  m_lstInput.push_back(pRecord);
  pRecord->nMembership |= kMemberInput;
  // The membership test keeps a record from being listed twice in pending, which would offer it to
  // the driver twice.
  if (m_bNotPrimed == 0 && (pRecord->nMembership & kMemberPending) == 0) {
    Guard pending(m_mtxPending);
    m_lstPending.push_back(pRecord);
    pRecord->nMembership |= kMemberPending;
  }
}

int CDataStreamLayer::QueueBuffer(BUFFER_HANDLE hBuffer) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  if (hBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  try {
    Guard state(m_mtxBufferState);
    auto *pRecord = static_cast<BufferRecord *>(hBuffer);
    {
      // Only a record of this stream is touched: a stale or forged handle is refused.
      Guard announced(m_mtxAnnounced);
      if (!IsAnnouncedLocked(pRecord)) return GC_ERR_INVALID_HANDLE;
    }
    if ((pRecord->nFlags & kBufQueued) != 0) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "already in queue Buf [%p]", hBuffer);
      return GC_ERR_RESOURCE_IN_USE;
    }
    CGateReader reader(m_gateConfig);
    // The list that shows a record is still in use depends on the phase. Before priming it is the
    // input list; afterwards it is the pending list, where records wait to be submitted.
    const uint32_t nBusyBit = m_bNotPrimed != 0 ? kMemberInput : kMemberPending;
    if ((pRecord->nMembership & nBusyBit) != 0) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "In use Buf [%p]", hBuffer);
      return GC_ERR_RESOURCE_IN_USE;
    }
    // Wipes the results of the previous fill, so GetBufferInfo does not report old data as new or
    // complete while the buffer waits again.
    pRecord->nFlags &= ~(kBufNewData | kBufAcquiring | kBufComplete | kBufImagePresent);
    pRecord->nFlags |= kBufQueued;
    {
      Guard input(m_mtxInput);
      AppendToInputLocked(pRecord);
    }
    SignalInputAvailable();
  } catch (...) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

// Moves the front of the input list to the back of the output list, so buffers are delivered in
// the order they were queued. An empty input list gives GC_ERR_TIMEOUT. It does not raise the
// new-buffer event itself.
int CDataStreamLayer::CompleteOldestInput() {
  Guard output(m_mtxOutput);
  Guard input(m_mtxInput);
  if (m_lstInput.empty()) return GC_ERR_TIMEOUT;
  BufferRecord *pRecord = m_lstInput.front();
  m_lstInput.pop_front();
  pRecord->nMembership &= ~kMemberInput;
  {
    Guard pending(m_mtxPending);
    // The record may still be waiting for submission. If it stayed in pending, a later
    // SubmitPendingBuffers could give the driver a buffer that is already in the output list.
    if ((pRecord->nMembership & kMemberPending) != 0) {
      RemoveFirst(m_lstPending, pRecord);
      pRecord->nMembership &= ~kMemberPending;
    }
  }
  // kBufQueued is left set, so QueueBuffer and an unforced RevokeBuffer keep refusing the record
  // while it waits in the output list.
  pRecord->nFlags |= kBufNewData | kBufComplete | kBufImagePresent;
  m_lstOutput.push_back(pRecord);
  pRecord->nMembership |= kMemberOutput;
  return GC_ERR_SUCCESS;
}

// The buffer-state lock is held over the whole switch, so no QueueBuffer or RevokeBuffer runs
// halfway through a flush. The counts in the two log lines are read one after another under
// separate locks, so they need not describe a single moment.
int CDataStreamLayer::FlushQueue(ACQ_QUEUE_TYPE iOperation) {
  LC_LOG(ZT_LOG_LEVEL_DEBUG, "Before Flush iOperation[%d]: Input[%d], Output[%d], Total[%d]",
         static_cast<int>(iOperation), static_cast<int>(InputCount()), static_cast<int>(OutputCount()),
         static_cast<int>(AnnouncedCount()));
  try {
    Guard state(m_mtxBufferState);
    switch (iOperation) {
      case ACQ_QUEUE_INPUT_TO_OUTPUT: {
        CGateReader reader(m_gateConfig);
        // While grabbing, the input list belongs to the running acquisition, so this operation is
        // refused.
        if (m_bGrabbing != 0) return GC_ERR_NOT_IMPLEMENTED;
        {
          Guard output(m_mtxOutput);
          Guard input(m_mtxInput);
          for (BufferRecord *pRecord : m_lstInput) {
            // Only the membership bits change. The records get no kBufNewData here, so a consumer
            // can tell an unfilled buffer from a delivered one through BUFFER_INFO_NEW_DATA.
            pRecord->nMembership = (pRecord->nMembership & ~kMemberInput) | kMemberOutput;
            m_lstOutput.push_back(pRecord);
          }
          m_lstInput.clear();
        }
        // The moved buffers are there to be fetched: wake a waiter.
        Guard event(m_mtxEvent);
        SignalNewBufferEvent();
        break;
      }
      case ACQ_QUEUE_OUTPUT_DISCARD: {
        (void)DiscardOutputInternal();
        Guard event(m_mtxEvent);
        ResetNewBufferEvent();
        break;
      }
      // Every announced record ends up in the input list. Those already there keep their place and
      // the others follow in announcement order. With A, B, C, D announced, C in input and A in
      // output, the input list becomes C, A, B, D.
      case ACQ_QUEUE_ALL_TO_INPUT: {
        {
          Guard output(m_mtxOutput);
          m_lstOutput.clear();
        }
        {
          // The event is reset once the output list is empty, as a waiter woken by it would find
          // nothing to fetch. The lock is released again before the announced lock is taken,
          // because the event lock comes last in the order.
          Guard event(m_mtxEvent);
          ResetNewBufferEvent();
        }
        Guard announced(m_mtxAnnounced);
        Guard input(m_mtxInput);
        for (BufferRecord *pRecord : m_lstAnnounced) {
          pRecord->nMembership &= ~kMemberOutput;
          if ((pRecord->nMembership & kMemberInput) != 0) continue;
          pRecord->nFlags |= kBufQueued;
          AppendToInputLocked(pRecord);
        }
        SignalInputAvailable();
        break;
      }
      // Takes only records without kBufQueued, so those waiting in output stay there. With A, B,
      // C, D announced, C in input and A in output, the input list becomes C, B, D.
      case ACQ_QUEUE_UNQUEUED_TO_INPUT: {
        Guard announced(m_mtxAnnounced);
        Guard input(m_mtxInput);
        for (BufferRecord *pRecord : m_lstAnnounced) {
          if ((pRecord->nFlags & kBufQueued) != 0) continue;
          pRecord->nFlags |= kBufQueued;
          AppendToInputLocked(pRecord);
        }
        SignalInputAvailable();
        break;
      }
      case ACQ_QUEUE_ALL_DISCARD: {
        CGateReader reader(m_gateConfig);
        if (m_bGrabbing != 0) return GC_ERR_NOT_IMPLEMENTED;
        {
          Guard output(m_mtxOutput);
          m_lstOutput.clear();
        }
        {
          Guard input(m_mtxInput);
          m_lstInput.clear();
        }
        {
          Guard pending(m_mtxPending);
          m_lstPending.clear();
        }
        {
          Guard announced(m_mtxAnnounced);
          // The lists were emptied without touching the records, so flags and membership bits are
          // cleared here in one pass. A leftover kBufQueued would make QueueBuffer refuse the
          // buffer from then on.
          for (BufferRecord *pRecord : m_lstAnnounced) {
            pRecord->nFlags &= ~(kBufQueued | kBufNewData | kBufAcquiring);
            pRecord->nMembership &= ~(kMemberInput | kMemberOutput | kMemberPending);
          }
        }
        // Nothing is left to deliver.
        Guard event(m_mtxEvent);
        ResetNewBufferEvent();
        break;
      }
      case kFlushRequeueOutput: {
        (void)RequeueOutputInternal();
        Guard event(m_mtxEvent);
        ResetNewBufferEvent();
        break;
      }
      default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
  } catch (...) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  LC_LOG(ZT_LOG_LEVEL_DEBUG, "After Flush iOperation[%d]: Input[%d], Output[%d], Total[%d]",
         static_cast<int>(iOperation), static_cast<int>(InputCount()), static_cast<int>(OutputCount()),
         static_cast<int>(AnnouncedCount()));
  return GC_ERR_SUCCESS;
}

// Drops delivered buffers without requeueing them. Clearing kBufQueued makes them free for
// QueueBuffer or RevokeBuffer again. The state lock is recursive, so FlushQueue may call this
// while holding it.
int CDataStreamLayer::DiscardOutputInternal() {
  Guard state(m_mtxBufferState);
  Guard output(m_mtxOutput);
  for (BufferRecord *pRecord : m_lstOutput) {
    pRecord->nFlags &= ~(kBufQueued | kBufNewData);
    pRecord->nMembership &= ~kMemberOutput;
  }
  m_lstOutput.clear();
  return GC_ERR_SUCCESS;
}

// Appends the output records behind whatever is already in the input list, oldest first. They keep
// the kBufQueued flag they carried in the output list, so it is not set again.
int CDataStreamLayer::RequeueOutputInternal() {
  try {
    Guard state(m_mtxBufferState);
    Guard output(m_mtxOutput);
    Guard input(m_mtxInput);
    for (BufferRecord *pRecord : m_lstOutput) {
      pRecord->nMembership &= ~kMemberOutput;
      AppendToInputLocked(pRecord);
    }
    m_lstOutput.clear();
    SignalInputAvailable();
  } catch (...) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                    void *pBuffer, size_t *piSize) {
  if (hBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  // Held until return, so the record cannot be revoked while its fields are copied out.
  Guard announced(m_mtxAnnounced);
  const auto *pRecord = static_cast<const BufferRecord *>(hBuffer);
  // Looked up among this stream's records before anything of it is read.
  if (!IsAnnouncedLocked(pRecord)) return GC_ERR_INVALID_HANDLE;
  const uint32_t nFlags = pRecord->nFlags;
  switch (iInfoCmd) {
    case BUFFER_INFO_BASE:
      return SetPtrValue(piType, pBuffer, piSize, pRecord->apParts[2]);
    case BUFFER_INFO_SIZE:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->aiPartSizes[2]);
    case BUFFER_INFO_USER_PTR:
      return SetPtrValue(piType, pBuffer, piSize, pRecord->pPrivate);
    case BUFFER_INFO_TIMESTAMP:
      return SetUInt64Value(piType, pBuffer, piSize, pRecord->iTimestamp);
    case BUFFER_INFO_NEW_DATA:
      return SetBool8Value(piType, pBuffer, piSize, (nFlags & kBufNewData) != 0);
    case BUFFER_INFO_IS_QUEUED:
      return SetBool8Value(piType, pBuffer, piSize, (nFlags & kBufQueued) != 0);
    case BUFFER_INFO_IS_ACQUIRING:
      return SetBool8Value(piType, pBuffer, piSize, (nFlags & kBufAcquiring) != 0);
    case BUFFER_INFO_IS_INCOMPLETE:
      // The answer is the inverse of kBufComplete, so a buffer that was never filled, or was just
      // queued again, also reports itself as incomplete.
      return SetBool8Value(piType, pBuffer, piSize, (nFlags & kBufComplete) == 0);
    case BUFFER_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, "LC");
    case BUFFER_INFO_SIZE_FILLED:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iSizeFilled);
    case BUFFER_INFO_WIDTH:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iWidth);
    case BUFFER_INFO_HEIGHT:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iHeight);
    case BUFFER_INFO_XOFFSET:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iXOffset);
    case BUFFER_INFO_YOFFSET:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iYOffset);
    case BUFFER_INFO_XPADDING:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iXPadding);
    case BUFFER_INFO_YPADDING:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iYPadding);
    case BUFFER_INFO_FRAMEID:
      return SetUInt64Value(piType, pBuffer, piSize, pRecord->iFrameID);
    case BUFFER_INFO_IMAGEPRESENT:
      return SetBool8Value(piType, pBuffer, piSize, (nFlags & kBufImagePresent) != 0);
    case BUFFER_INFO_IMAGEOFFSET:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iImageOffset);
    case BUFFER_INFO_PAYLOADTYPE:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iPayloadType);
    case BUFFER_INFO_PIXELFORMAT:
      return SetUInt64Value(piType, pBuffer, piSize, pRecord->iPixelFormat);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
      return SetUInt64Value(piType, pBuffer, piSize, pRecord->iPixelFormatNamespace);
    case BUFFER_INFO_DATA_SIZE:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iDataSize);
    case BUFFER_INFO_TIMESTAMP_NS:
      return SetUInt64Value(piType, pBuffer, piSize, pRecord->iTimestampNs);
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
      return SetBool8Value(piType, pBuffer, piSize, 0);
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
      return SetBool8Value(piType, pBuffer, piSize, (nFlags & kBufChunkData) != 0);
    case 1001:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iCustom1001);
    case 1002:
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->iCustom1002);
    case 1003:
    case 1004:
    case 1005:
    case 1006:
      // The four commands share one array, indexed by their distance from 1003: command 1005 reads
      // element 2.
      return SetSizeTValue(piType, pBuffer, piSize, pRecord->aiCustom1003[iInfoCmd - 1003]);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Keeps one spare buffer at least as large as the payload. Does nothing and succeeds when the
// feature is off.
int CDataStreamLayer::InitTrashBuffer() {
  if (m_iUseTrashBuffer == 0) return GC_ERR_SUCCESS;
  if (m_pTrashBuffer != nullptr) {
    // The stored size includes the extra 4096 bytes, so small growth needs no new block. One made
    // for a payload of 10000 holds 14096 bytes: a payload of 14000 keeps it, 14097 replaces it.
    if (m_pTrashBuffer->aiPartSizes[2] >= m_iPayloadSize) return GC_ERR_SUCCESS;
    (void)FreeBufferRecord(m_pTrashBuffer, nullptr, nullptr);
    delete m_pTrashBuffer;
    m_pTrashBuffer = nullptr;
  }
  // Built directly, never listed: the consumer never sees it, and no
  // concurrent announcement can be taken for it.
  int nRet = GC_ERR_RESOURCE_EXHAUSTED;
  // Rules out a sum that wraps round to a tiny size, which would allocate successfully and be far
  // too small.
  if (m_iPayloadSize <= UINT64_MAX - 4096) {
    const uint64_t iSize = m_iPayloadSize + 4096;
    void *pBlock = AlignedAlloc(iSize, m_iAlignment);
    BufferRecord *pRecord = pBlock != nullptr ? new (std::nothrow) BufferRecord : nullptr;
    if (pRecord != nullptr) {
      pRecord->apParts[2] = pBlock;
      pRecord->aiPartSizes[2] = static_cast<size_t>(iSize);
      // The flag is what makes FreeBufferRecord free the block when the trash buffer is replaced
      // or released.
      pRecord->nFlags = kBufProducerAllocated;
      m_pTrashBuffer = pRecord;
      return GC_ERR_SUCCESS;
    }
    // Reached when either allocation failed. If only the record was missing, this frees the block;
    // if the block itself was missing, free() gets null and does nothing.
    free(pBlock);
  }
  LC_LOG(ZT_LOG_LEVEL_ERROR, "AllocAndAnnounceBuffer failed, nRet[%d]", nRet);
  return nRet;
}

void CDataStreamLayer::ReleaseTrashBuffer() {
  if (m_iUseTrashBuffer == 0 || m_pTrashBuffer == nullptr) return;
  (void)FreeBufferRecord(m_pTrashBuffer, nullptr, nullptr);
  delete m_pTrashBuffer;
  m_pTrashBuffer = nullptr;
}

// Hands waiting buffers to the driver in two phases. The first call walks the whole input list and
// puts just the failures in pending; later calls work from pending alone. Submitted records stay
// in the input list until CompleteOldestInput moves them. A failed submission is not reported: the
// result is success in both phases.
int CDataStreamLayer::SubmitPendingBuffers() {
  if (m_bNotPrimed != 0) {
    Guard input(m_mtxInput);
    for (BufferRecord *pRecord : m_lstInput) {
      if ((pRecord->nFlags & kBufAcquiring) != 0) continue;
      if (SubmitBuffer(pRecord) != GC_ERR_SUCCESS) {
        // Kept for the next round, as a primed stream keeps it.
        Guard pending(m_mtxPending);
        if ((pRecord->nMembership & kMemberPending) == 0) {
          m_lstPending.push_back(pRecord);
          pRecord->nMembership |= kMemberPending;
        }
      }
    }
    // From here on AppendToInputLocked lists new records as pending too. If A, B, C were queued
    // and B failed, pending holds B; queueing D makes it B, D, and the next call tries both.
    m_bNotPrimed = 0;
    return GC_ERR_SUCCESS;
  }
  Guard pending(m_mtxPending);
  for (auto it = m_lstPending.begin(); it != m_lstPending.end();) {
    BufferRecord *pRecord = *it;
    // A record already flagged as acquiring is not submitted a second time; it just leaves the
    // pending list. A failed one keeps its place for the next call.
    if ((pRecord->nFlags & kBufAcquiring) == 0 && SubmitBuffer(pRecord) != GC_ERR_SUCCESS) {
      ++it;
      continue;
    }
    pRecord->nMembership &= ~kMemberPending;
    it = m_lstPending.erase(it);
  }
  return GC_ERR_SUCCESS;
}

void CDataStreamLayer::ClearPendingList() {
  Guard pending(m_mtxPending);
  // The bits must go together with the list. A leftover kMemberPending would make QueueBuffer on a
  // primed stream treat the record as in use.
  for (BufferRecord *pRecord : m_lstPending) pRecord->nMembership &= ~kMemberPending;
  m_lstPending.clear();
}

// Success means there was nothing to cancel: no driver descriptor, or the record was not
// acquiring. Otherwise the error is returned, yet the acquiring flag is still cleared, so the
// record no longer counts as being with the driver.
int CDataStreamLayer::CancelBuffer(BufferRecord *pRecord) {
  if (pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (pRecord->pDriverDescriptor == nullptr || (pRecord->nFlags & kBufAcquiring) == 0) return GC_ERR_SUCCESS;
  // The driver has no cancel in this producer.
  const int nRet = GC_ERR_NOT_IMPLEMENTED;
  LC_LOG(ZT_LOG_LEVEL_WARNING, "Cancel buffer failed, nRet[%d]", nRet);
  pRecord->nFlags &= ~kBufAcquiring;
  return nRet;
}

// Clears the acquiring flag on the trash buffer and on records in the input and pending lists. A
// single record that could not be cancelled turns the result into GC_ERR_NOT_IMPLEMENTED, even
// over GC_ERR_NOT_INITIALIZED. The trash buffer's own result is not counted.
int CDataStreamLayer::CancelSubmittedInputBuffers() {
  int nRet = m_bInit != 0 ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
  if (m_pTrashBuffer != nullptr) (void)CancelBuffer(m_pTrashBuffer);
  Guard input(m_mtxInput);
  for (BufferRecord *pRecord : m_lstInput) {
    if (pRecord->pDriverDescriptor == nullptr || (pRecord->nFlags & kBufAcquiring) == 0) continue;
    nRet = GC_ERR_NOT_IMPLEMENTED;
    LC_LOG(ZT_LOG_LEVEL_WARNING, "Cancel Input Buffer error, nRet[%d] ", nRet);
    pRecord->nFlags &= ~kBufAcquiring;
  }
  Guard pending(m_mtxPending);
  // A record in both lists lost its flag in the loop above, so it is skipped here and logged just
  // once.
  for (BufferRecord *pRecord : m_lstPending) {
    if (pRecord->pDriverDescriptor == nullptr || (pRecord->nFlags & kBufAcquiring) == 0) continue;
    nRet = GC_ERR_NOT_IMPLEMENTED;
    LC_LOG(ZT_LOG_LEVEL_WARNING, "Cancel Submit Buffer error, nRet[%d] ", nRet);
    pRecord->nFlags &= ~kBufAcquiring;
  }
  return nRet;
}

// Callers may already hold m_mtxInput, since the mutex is recursive. Taking it here keeps
// ReleaseAllBuffers from closing the event between the null test and the set. An empty list raises
// nothing, so a waiter is not woken for no input.
void CDataStreamLayer::SignalInputAvailable() {
  Guard input(m_mtxInput);
  if (m_pInputAvailable != nullptr && !m_lstInput.empty()) (void)VUR_SetEvent(m_pInputAvailable);
}

// Full teardown. The lists that merely point to records are emptied first and the owning announced
// list last, so none is left holding a freed record. Each lock is released before the next is
// taken, so this sequence does not conflict with the lock order.
void CDataStreamLayer::ReleaseAllBuffers() {
  {
    Guard input(m_mtxInput);
    m_lstInput.clear();
    // A receive thread waiting for input is released before the event goes.
    if (m_pInputAvailable != nullptr) {
      (void)VUR_SetEvent(m_pInputAvailable);
      (void)VUR_CloseEvent(m_pInputAvailable);
      // With the field null, a later SignalInputAvailable skips the closed event.
      m_pInputAvailable = nullptr;
    }
  }
  {
    Guard output(m_mtxOutput);
    m_lstOutput.clear();
  }
  {
    Guard pending(m_mtxPending);
    m_lstPending.clear();
  }
  {
    Guard announced(m_mtxAnnounced);
    for (BufferRecord *pRecord : m_lstAnnounced) {
      (void)FreeBufferRecord(pRecord, nullptr, nullptr);
      delete pRecord;
    }
    m_lstAnnounced.clear();
  }
  // Released once, and the field cleared so a second teardown finds nothing.
  if (m_pTrashBuffer != nullptr) {
    (void)FreeBufferRecord(m_pTrashBuffer, nullptr, nullptr);
    delete m_pTrashBuffer;
    m_pTrashBuffer = nullptr;
  }
}
