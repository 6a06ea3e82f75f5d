// The stream's life (construction, Init, Close) and its new-buffer event with
// EventGetData and the trigger events.
#include "DataStreamLayer/DataStreamLayer.h"

#include "DataStreamLayer/MediaLibrary.h"
#include "DeviceLayer/DeviceLayer.h"
#include "Tools/InnerTool.h"

CDataStreamLayer::CDataStreamLayer() {}

// The class-qualified call runs this class's own Close, which is also the version a virtual call
// would reach during destruction.
CDataStreamLayer::~CDataStreamLayer() {
  CDataStreamLayer::Close();
  // The trigger events live as long as the stream, so that a trigger sent
  // while the stream closes never reaches a freed event.
  for (auto &pEvent : m_pTriggerEvents) VUR_CloseEvent(pEvent.exchange(nullptr));
}

// Can run again on the same stream: a leftover new-buffer event and pending kill are dropped,
// while trigger events that already exist are kept. Without a device the folders fall back to
// NoBaseFolders(), so m_pFolders is never null.
int CDataStreamLayer::Init(CDeviceLayer *pDevice, CDeviceDriver *pDeviceDriver) {
  m_pDevice = pDevice;
  m_pDeviceDriver = pDeviceDriver;
  m_pFolders = pDevice != nullptr ? &pDevice->GetBaseFolders() : &NoBaseFolders();
  {
    CVurMutexGuard guard(&m_OutputLock);
    VUR_CloseEvent(m_pNewBufferEvent);
    m_pNewBufferEvent = nullptr;
    m_bEventKilled = false;
  }
  m_stInfo.Reset();
  for (auto &pEvent : m_pTriggerEvents) {
    if (pEvent.load() != nullptr) continue;
    EventObject *pNew = VUR_CreateEvent(0, 0);
    // Events created before the failure stay in their slots, so a repeated Init creates just the
    // ones still absent.
    if (pNew == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    pEvent.store(pNew);
  }
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::Close() {
  // Acquisition must stop and the receive thread must be joined before anything below is released,
  // because that thread fills buffers and uses the decoder and the image tables.
  StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
  JoinRecvThread();
  {
    CVurMutexGuard guard(&m_OutputLock);
    VUR_CloseEvent(m_pNewBufferEvent);
    m_pNewBufferEvent = nullptr;
    m_bEventKilled = false;
  }
  m_pDevice = nullptr;
  m_pDeviceDriver = nullptr;
  {
    CVurMutexGuard guard(&m_StreamLock);
    VUR_AlignedFree(m_pDecodeBuffer);
    m_pDecodeBuffer = nullptr;
    m_nDecodeCapacity = 0;
    const MediaLibraryEntries stEntries = GetImageLibraryEntries();
    if (m_hDecoder != nullptr && stEntries.pfnDestroyHandle != nullptr) stEntries.pfnDestroyHandle(m_hDecoder);
    m_hDecoder = nullptr;
    FreeImagePaths();
    FreeImageSlots();
    m_bImagesLoaded = false;
  }
  // Resets the trigger events without closing them; closing is left to the destructor.
  ResetTriggerEvents();
  FreeAllBuffers();
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetParentDev(DEV_HANDLE *phDevice) {
  if (phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
  *phDevice = m_pDevice;
  return GC_ERR_SUCCESS;
}

// ---- New-buffer event ----

int CDataStreamLayer::RegisterEvent(EVENT_TYPE iEventID) {
  if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  CVurMutexGuard guard(&m_OutputLock);
  // A second registration is refused until UnregisterEvent or Close has removed the first event.
  if (m_pNewBufferEvent != nullptr) return GC_ERR_RESOURCE_IN_USE;
  m_pNewBufferEvent = VUR_CreateEvent(0, 0);
  return m_pNewBufferEvent == nullptr ? GC_ERR_NOT_AVAILABLE : GC_ERR_SUCCESS;
}

int CDataStreamLayer::UnregisterEvent(EVENT_TYPE iEventID) {
  if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  CVurMutexGuard guard(&m_OutputLock);
  VUR_CloseEvent(m_pNewBufferEvent);
  m_pNewBufferEvent = nullptr;
  // A kill meant for this registration must not abort the first wait of the next one.
  m_bEventKilled = false;
  return GC_ERR_SUCCESS;
}

void CDataStreamLayer::ReleaseEventWait(bool bSet) {
  CVurMutexGuard guard(&m_OutputLock);
  if (bSet)
    VUR_SetEvent(m_pNewBufferEvent);
  else
    VUR_ResetEvent(m_pNewBufferEvent);
}

// Hands out one buffer per call. The event may be reset while more buffers are queued, because a
// new GetEventData call looks at the queue before it waits.
bool CDataStreamLayer::TakeDeliveredBuffer(void *pBuffer) {
  StreamBuffer *pDelivered = m_OutputQueue.PopFront();
  if (pDelivered == nullptr) return false;
  EVENT_NEW_BUFFER_DATA stData;
  stData.BufferHandle = reinterpret_cast<BUFFER_HANDLE>(static_cast<uintptr_t>(pDelivered->nHandle));
  stData.pUserPointer = pDelivered->pUserPtr;
  VUR_Memcpy(pBuffer, &stData, sizeof(stData));
  pDelivered->bQueued = false;
  m_stInfo.nNumAwaitDelivery.store(m_OutputQueue.nCount);
  VUR_ResetEvent(m_pNewBufferEvent);
  return true;
}

int CDataStreamLayer::GetEventData(void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The needed size is reported before the queue is touched, so a retry with a larger buffer loses
  // no frame.
  if (*piSize < sizeof(EVENT_NEW_BUFFER_DATA)) {
    *piSize = sizeof(EVENT_NEW_BUFFER_DATA);
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  EventObject *pEvent;
  {
    CVurMutexGuard guard(&m_OutputLock);
    if (TakeDeliveredBuffer(pBuffer)) return GC_ERR_SUCCESS;
    if (TakeKill()) return GC_ERR_ABORT;
    pEvent = m_pNewBufferEvent;
    // Counted under the same lock as the kill check, so KillEventWait either sees this waiter and
    // sets the event, or leaves a flag that TakeKill has yet to find.
    ++m_nEventWaiters;
  }
  // The event stays open while this waits: unregister, stop and close first
  // wake this caller and wait for it to leave the stream's wait gate.
  const int nWait = VUR_WaitEvent64(pEvent, iTimeout);
  CVurMutexGuard guard(&m_OutputLock);
  --m_nEventWaiters;
  // A time-out leaves the kill flag alone, so a kill that arrived meanwhile is answered by a later
  // call.
  if (nWait != 0) return GC_ERR_TIMEOUT;
  if (TakeDeliveredBuffer(pBuffer)) return GC_ERR_SUCCESS;
  TakeKill();
  // Reached when the wait ended with an empty queue, whether a kill, ReleaseEventWait or another
  // caller taking the buffer was the cause.
  return GC_ERR_ABORT;
}

bool CDataStreamLayer::TakeKill() {
  if (!m_bEventKilled) return false;
  m_bEventKilled = false;
  // The kill may have set the event for a waiter that timed out meanwhile;
  // nothing is left to hand out, so no later waiter must wake for it.
  VUR_ResetEvent(m_pNewBufferEvent);
  return true;
}

int CDataStreamLayer::KillEventWait() {
  CVurMutexGuard guard(&m_OutputLock);
  if (m_pNewBufferEvent == nullptr) return GC_ERR_INVALID_HANDLE;
  m_bEventKilled = true;
  // With nobody waiting the flag alone carries the kill; setting the event as well would wake a
  // later waiter a second time.
  if (m_nEventWaiters != 0) VUR_SetEvent(m_pNewBufferEvent);
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetEventDataInfo(const void *, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE *, void *, size_t *) {
  return GC_ERR_NOT_IMPLEMENTED;
}

// ---- Trigger events ----

int CDataStreamLayer::SignalTriggerEvents(const uint32_t *pIndexes, uint32_t nCount) {
  if (pIndexes == nullptr) return GC_ERR_SUCCESS;
  for (uint32_t i = 0; i < nCount; ++i) {
    // The pointer is loaded atomically because callers come without the stream's handle lock.
    if (pIndexes[i] < TRIGGER_EVENT_COUNT) VUR_SetEvent(m_pTriggerEvents[pIndexes[i]].load());
  }
  return GC_ERR_SUCCESS;
}

void CDataStreamLayer::ResetTriggerEvents() {
  for (auto &pEvent : m_pTriggerEvents) VUR_ResetEvent(pEvent.load());
}
