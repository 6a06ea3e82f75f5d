// A stream-capable test subclass of the generic data stream: it announces
// buffers, submits them to a fake driver and counts the new-buffer event's
// hooks.
#pragma once

#include <mutex>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "VurRuntime.h"

class CQueueStream : public CDataStreamLayer {
 public:
  CQueueStream() { m_bInit = 1; }
  int AnnounceBuffer(void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) override {
    BufferRecord *pRecord = nullptr;
    const int nRet = AnnounceRecord(pBuffer, iSize, pPrivate, &pRecord);
    if (nRet == GC_ERR_SUCCESS) *phBuffer = pRecord;
    return nRet;
  }
  int SubmitBuffer(void *pRecord) override {
    ++m_nSubmits;
    if (m_nSubmitResult != GC_ERR_SUCCESS) return m_nSubmitResult;
    static_cast<BufferRecord *>(pRecord)->nFlags |= kBufAcquiring;
    return GC_ERR_SUCCESS;
  }
  // The input-available event a receive thread would wait on (auto-reset).
  void CreateInputAvailable() { m_pInputAvailable = VUR_CreateEvent(0, 0); }
  // Whether it was set since the last look (and takes the set).
  bool TakeInputAvailable() { return VUR_WaitEvent(m_pInputAvailable, 0) == 0; }
  void ResetNewBufferEvent() override { ++m_nResets; }
  void SignalNewBufferEvent() override { ++m_nSignals; }
  int Fill() { return CompleteOldestInput(); }
  void SetGrabbing(bool bOn) { m_bGrabbing = bOn ? 1 : 0; }
  void SetPayload(uint64_t iSize) { m_iPayloadSize = iSize; }
  void SetAlignment(uint64_t iAlignment) { m_iAlignment = iAlignment; }
  uint32_t Flags(BUFFER_HANDLE h) { return static_cast<BufferRecord *>(h)->nFlags; }
  uint32_t Member(BUFFER_HANDLE h) { return static_cast<BufferRecord *>(h)->nMembership; }
  std::vector<BUFFER_HANDLE> Input() {
    std::lock_guard<std::recursive_mutex> guard(m_mtxInput);
    return {m_lstInput.begin(), m_lstInput.end()};
  }
  std::vector<BUFFER_HANDLE> Output() {
    std::lock_guard<std::recursive_mutex> guard(m_mtxOutput);
    return {m_lstOutput.begin(), m_lstOutput.end()};
  }
  int m_nSubmitResult = GC_ERR_SUCCESS;
  int m_nSubmits = 0;
  int m_nResets = 0;
  int m_nSignals = 0;
};
