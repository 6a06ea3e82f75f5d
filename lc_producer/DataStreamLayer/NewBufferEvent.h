// The new-buffer event of a data stream: the wrapper is the IGenTLEvent that
// the event-handle list owns; every call passes its access gate, and the
// inner event owns the wait object and hands out filled buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DataStreamLayer/AccessGate.h"
#include "VurRuntime.h"
#include "ZtGenTLImp/GenTLEvent.h"

class CDataStreamLayer;

class CDSEventNewBuffer {
 public:
  explicit CDSEventNewBuffer(CDataStreamLayer *pStream) : m_pStream(pStream) {}
  ~CDSEventNewBuffer();
  CDSEventNewBuffer(const CDSEventNewBuffer &) = delete;
  CDSEventNewBuffer &operator=(const CDSEventNewBuffer &) = delete;

  int Init();
  void Signal();
  void Reset();
  // Lets every waiter leave: the release flag first, then a wake that each
  // woken waiter passes on to the next.
  void ReleaseAll();
  void SetEnable(bool bEnable) { m_bEnable = bEnable ? 1 : 0; }

  int GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout);
  int GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  int GetDataInfo(const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                  void *pOutBuffer, size_t *piOutSize);
  int Flush();
  int Kill();

 private:
  EventObject *m_pWait = nullptr;
  CDataStreamLayer *m_pStream;
  std::atomic<uint8_t> m_bEnable{0};
  std::atomic<uint8_t> m_bRelease{0};
};

class CDSEventNewBufferWrapper : public IGenTLEvent {
 public:
  explicit CDSEventNewBufferWrapper(CDataStreamLayer *pStream) : m_pStream(pStream) {}
  ~CDSEventNewBufferWrapper() override;
  CDSEventNewBufferWrapper(const CDSEventNewBufferWrapper &) = delete;
  CDSEventNewBufferWrapper &operator=(const CDSEventNewBufferWrapper &) = delete;

  int Init();
  void SetState(uint32_t nState) { m_nState = nState; }
  uint32_t GetState() const { return m_nState.load(); }
  void SetEnable(bool bEnable);
  void Signal();
  void Reset();

  int GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) override;
  int GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetDataInfo(const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                  void *pOutBuffer, size_t *piOutSize) override;
  int Flush() override;
  int Kill() override;
  void WakeAll() override;

 private:
  std::atomic<uint32_t> m_nState{1};
  std::unique_ptr<CDSEventNewBuffer> m_pInner;
  std::atomic<uint8_t> m_bClosed{0};
  CAccessGate m_gate;
  CDataStreamLayer *m_pStream;
};
