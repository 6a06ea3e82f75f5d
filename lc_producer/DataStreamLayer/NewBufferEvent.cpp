#include "DataStreamLayer/NewBufferEvent.h"

#include <new>

#include "DataStreamLayer/DataStreamLayer.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/ValueSetters.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
// GetData maps this wait result to GC_ERR_TIMEOUT; other nonzero results become GC_ERR_ABORT.
constexpr int kWaitTimedOut = 110;
// Room for the two pointers GetData writes, 2 * 8 bytes on a 64-bit build.
constexpr size_t kEventDataSize = 16;

}  // namespace

CDSEventNewBuffer::~CDSEventNewBuffer() {
  m_bRelease = 1;
  if (m_pWait != nullptr) {
    (void)VUR_ResetEvent(m_pWait);
    (void)VUR_CloseEvent(m_pWait);
    m_pWait = nullptr;
  }
  m_pStream = nullptr;
}

int CDSEventNewBuffer::Init() {
  m_pWait = VUR_CreateEvent(0, 0);
  return m_pWait != nullptr ? GC_ERR_SUCCESS : GC_ERR_RESOURCE_EXHAUSTED;
}

void CDSEventNewBuffer::Signal() {
  if (m_pWait != nullptr) (void)VUR_SetEvent(m_pWait);
}

void CDSEventNewBuffer::Reset() {
  if (m_pWait != nullptr) (void)VUR_ResetEvent(m_pWait);
}

void CDSEventNewBuffer::ReleaseAll() {
  // The flag must be set before the signal: a waiter tests it right after waking and would
  // otherwise take the wake for a buffer. It is not cleared again, so this object delivers nothing
  // afterwards.
  m_bRelease = 1;
  Signal();
}

int CDSEventNewBuffer::GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  if (pBuffer == nullptr || piSize == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "pBuffer[0x%p], piSize[0x%p], nRet[%d]", pBuffer, static_cast<void *>(piSize),
           GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_pStream == nullptr || m_pWait == nullptr || m_bEnable == 0) return GC_ERR_NOT_INITIALIZED;
  if (*piSize < kEventDataSize) {
    *piSize = kEventDataSize;
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Buffer is too small, piSize[%d], nLen[%d], nRet[%d]", 16, 16, GC_ERR_BUFFER_TOO_SMALL);
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  CDataStreamLayer &stream = *m_pStream;
  const uint32_t nStrategy = stream.m_enGrabStrategy;
  if (nStrategy == 3) {
    // Only a buffer filled after this call is delivered. The requeue does not
    // pass the gate again (a writer waiting in between would deadlock).
    Reset();
    stream.RequeueOutputInternal();
  }
  // 64-bit wait: infinite and anything at or above INT32_MAX wait for ever.
  const int nWait = VUR_WaitEvent64(m_pWait, iTimeout);
  if (nWait == kWaitTimedOut) return GC_ERR_TIMEOUT;
  if (nWait != 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "nWaitResult[%d], nRet[%d]", nWait, GC_ERR_ABORT);
    return GC_ERR_ABORT;
  }
  if (m_bRelease != 0 || m_bEnable == 0) {
    // Pass the wake on, so that every waiter leaves.
    if (m_bRelease != 0) Signal();
    LC_LOG(ZT_LOG_LEVEL_DEBUG, "Stop Get Image Buffer! ReleaseEvent[%d], Enable[%d]",
           static_cast<int>(m_bRelease.load()), static_cast<int>(m_bEnable.load()));
    return GC_ERR_ABORT;
  }
  Guard output(stream.m_mtxOutput);
  if (stream.m_lstOutput.empty()) return GC_ERR_ABORT;
  auto it = stream.m_lstOutput.begin();
  if (nStrategy == 1 || nStrategy == 2 || nStrategy == 3) it = std::prev(stream.m_lstOutput.end());
  BufferRecord *pRecord = *it;
  if (pRecord == nullptr) return GC_ERR_ERROR;
  stream.m_lstOutput.erase(it);
  pRecord->nMembership &= ~kMemberOutput;
  if (nStrategy == 1) {
    Guard input(stream.m_mtxInput);
    for (BufferRecord *pOther : stream.m_lstOutput) {
      pOther->nFlags &= ~kBufNewData;
      pOther->nMembership &= ~kMemberOutput;
      stream.AppendToInputLocked(pOther);
    }
    stream.SignalInputAvailable();
    stream.m_lstOutput.clear();
  }
  BufferRecord **ppOut = static_cast<BufferRecord **>(pBuffer);
  ppOut[0] = pRecord;
  static_cast<void **>(pBuffer)[1] = pRecord->pPrivate;
  pRecord->nFlags &= ~kBufQueued;
  ++stream.m_iDelivered;
  *piSize = kEventDataSize;
  if (!stream.m_lstOutput.empty()) Signal();
  return GC_ERR_SUCCESS;
}

int CDSEventNewBuffer::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (m_pStream == nullptr || m_pWait == nullptr) return GC_ERR_NOT_INITIALIZED;
  switch (iInfoCmd) {
    case EVENT_EVENT_TYPE:
      return SetInt32Value(piType, pBuffer, piSize, EVENT_NEW_BUFFER);
    case EVENT_NUM_IN_QUEUE:
      return SetSizeTValue(piType, pBuffer, piSize, m_pStream->OutputCount());
    case EVENT_NUM_FIRED:
      // Counts records handed out by GetData, not signals sent.
      return SetSizeTValue(piType, pBuffer, piSize, m_pStream->m_iDelivered);
    case EVENT_SIZE_MAX:
      return SetSizeTValue(piType, pBuffer, piSize, m_pStream->m_iPayloadSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

int CDSEventNewBuffer::GetDataInfo(const void *, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE *, void *, size_t *) {
  if (m_pStream == nullptr || m_pWait == nullptr) return GC_ERR_NOT_INITIALIZED;
  return GC_ERR_NOT_IMPLEMENTED;
}

int CDSEventNewBuffer::Flush() {
  if (m_pStream == nullptr || m_pWait == nullptr) return GC_ERR_NOT_INITIALIZED;
  // A wake left pending would let the next GetData through to an emptied list, and it would return
  // GC_ERR_ABORT instead of waiting.
  Reset();
  // The discard without the event reset through the gate (done just above).
  return m_pStream->DiscardOutputInternal();
}

// Wakes a waiter without setting the release flag, so the event stays usable afterwards.
int CDSEventNewBuffer::Kill() {
  if (m_pStream == nullptr || m_pWait == nullptr) return GC_ERR_NOT_INITIALIZED;
  Signal();
  return GC_ERR_SUCCESS;
}

CDSEventNewBufferWrapper::~CDSEventNewBufferWrapper() {
  // The write side keeps other gated calls out while the inner event is destroyed. The guard ends
  // with this body, before the gate member itself is destroyed.
  CGateWriter writer(m_gate);
  m_bClosed = 1;
  m_pInner.reset();
}

int CDSEventNewBufferWrapper::Init() {
  CGateWriter writer(m_gate);
  if (m_pStream == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Built and initialised in a local pointer, so a failure leaves m_pInner as it was. A repeated
  // Init replaces the inner event with a new one that starts disabled.
  std::unique_ptr<CDSEventNewBuffer> pInner(new (std::nothrow) CDSEventNewBuffer(m_pStream));
  if (!pInner) return GC_ERR_OUT_OF_MEMORY;
  const int nRet = pInner->Init();
  if (nRet != GC_ERR_SUCCESS) return nRet;
  m_pInner = std::move(pInner);
  return GC_ERR_SUCCESS;
}

// Changes only the flag. A GetData already blocked notices a disable when its wait ends with a
// signal.
void CDSEventNewBufferWrapper::SetEnable(bool bEnable) {
  CGateReader reader(m_gate);
  if (m_pInner) m_pInner->SetEnable(bEnable);
}

void CDSEventNewBufferWrapper::Signal() {
  CGateReader reader(m_gate);
  if (m_pInner) m_pInner->Signal();
}

void CDSEventNewBufferWrapper::Reset() {
  CGateReader reader(m_gate);
  if (m_pInner) m_pInner->Reset();
}

void CDSEventNewBufferWrapper::WakeAll() {
  // The read side is enough and is needed here: a writer would have to wait for the very GetData
  // calls that this wake is meant to end.
  CGateReader reader(m_gate);
  if (m_pInner) m_pInner->ReleaseAll();
}

int CDSEventNewBufferWrapper::GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  // Held for the whole wait, so the inner event cannot be destroyed under a blocked caller. With
  // an infinite timeout a writer gets in only after a signal ends the wait.
  CGateReader reader(m_gate);
  if (!m_pInner) return GC_ERR_NOT_INITIALIZED;
  if (m_bClosed != 0) return GC_ERR_ABORT;
  return m_pInner->GetData(pBuffer, piSize, iTimeout);
}

int CDSEventNewBufferWrapper::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  CGateReader reader(m_gate);
  if (!m_pInner) return GC_ERR_NOT_INITIALIZED;
  return m_pInner->GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

int CDSEventNewBufferWrapper::GetDataInfo(const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize) {
  CGateReader reader(m_gate);
  if (!m_pInner) return GC_ERR_NOT_INITIALIZED;
  return m_pInner->GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}

int CDSEventNewBufferWrapper::Flush() {
  CGateReader reader(m_gate);
  if (!m_pInner) return GC_ERR_NOT_INITIALIZED;
  return m_pInner->Flush();
}

int CDSEventNewBufferWrapper::Kill() {
  CGateReader reader(m_gate);
  if (!m_pInner) return GC_ERR_NOT_INITIALIZED;
  return m_pInner->Kill();
}
