// Interface events of a light-controller card: packets of the card's event
// port read and checked by CEventTriggerChannel; CIFEventTrigger (event type
// 1002) reads them on its own thread into a fixed record pool; CIFEvent (event
// type 1003) reads one raw packet per GetData on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "VurRuntime.h"
#include "ZtGenTLImp/GenTLEvent.h"

class CDriverPort;
class CDriverChannel;

// Event types of the interface.
constexpr int32_t IF_EVENT_TRIGGER = 1002;
constexpr int32_t IF_EVENT_PLAIN = 1003;

// Packet layout and limits.
constexpr uint8_t IF_EVENT_MARKER = 0xC0;
constexpr uint64_t IF_EVENT_RECV_SIZE = 2056;
constexpr uint32_t IF_EVENT_POOL_RECORDS = 300000;
constexpr uint32_t IF_EVENT_READ_SLICE_MS = 50;
constexpr uint32_t IF_EVENT_MAX_ERRORS = 9;
// Packet faults.
constexpr int IF_ERR_EVENT_CRC = -90200;

// The record EventGetData hands out for a trigger event (native byte order).
struct EventNode {
  uint64_t nEventId;
  uint64_t nTimeStamp;
};

// CRC of an event packet: reflected table CRC-32 from 0xFFFFFFFF, not inverted.
uint32_t EventPacketCrc(const uint8_t *pData, size_t nLength);

class CEventTriggerChannel {
 public:
  CEventTriggerChannel();
  ~CEventTriggerChannel();
  CEventTriggerChannel(const CEventTriggerChannel &) = delete;
  CEventTriggerChannel &operator=(const CEventTriggerChannel &) = delete;

  int Init(const CDriverPort *pcPort);
  // One checked packet into pBuffer (the whole packet; the message starts at
  // offset 8). *piSize in: buffer size; out: message length L, 0 on failure.
  int ReadEvent(uint8_t *pBuffer, uint64_t *piSize, uint32_t nTimeoutMs);
  int CancelEvent();

 private:
  bool m_bInit = false;
  std::unique_ptr<CDriverChannel> m_pcChannel;
  CVurMutex m_mutex;
  uint64_t m_nMaxTransferLength = 0;
};

// Plain interface event: GetData reads one raw packet of the event port.
class CIFEvent : public IGenTLEvent {
 public:
  CIFEvent(const CDriverPort *pcPort, const char *pName, size_t nNameLength);
  ~CIFEvent() override;
  CIFEvent(const CIFEvent &) = delete;
  CIFEvent &operator=(const CIFEvent &) = delete;

  int Init();
  // Reads in slices of 50 ms so that Cancel ends the call within one slice; a
  // time-out at or above INT32_MAX waits for ever.
  int GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) override;
  // Ends every GetData running now with -1012 (the object stays usable).
  void Cancel() { m_nCancelGeneration.fetch_add(1); }
  void WakeAll() override { Cancel(); }

 private:
  const CDriverPort *m_pcEventPort;
  char m_chName[64];
  std::unique_ptr<CEventTriggerChannel> m_pcChannel;
  std::atomic<uint64_t> m_nCancelGeneration{0};
};

// What the event-handle list holds for a plain event: the list deletes this
// handle object at unregistration, while the plain event itself stays with
// the interface and is handed out again by the next registration.
class CIFEventHandle : public IGenTLEvent {
 public:
  explicit CIFEventHandle(std::shared_ptr<CIFEvent> pcEvent) : m_pcEvent(std::move(pcEvent)) {}
  int GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) override {
    return m_pcEvent->GetData(pBuffer, piSize, iTimeout);
  }
  void WakeAll() override { m_pcEvent->Cancel(); }
  CIFEvent *Event() const { return m_pcEvent.get(); }

 private:
  std::shared_ptr<CIFEvent> m_pcEvent;
};

// Trigger event: an event thread fills a fixed pool of records that GetData
// hands out oldest first.
class CIFEventTrigger : public IGenTLEvent {
 public:
  CIFEventTrigger(const CDriverPort *pcPort, const char *pName, size_t nNameLength);
  ~CIFEventTrigger() override;
  CIFEventTrigger(const CIFEventTrigger &) = delete;
  CIFEventTrigger &operator=(const CIFEventTrigger &) = delete;

  int Init();
  int OpenEventChannel();
  int CloseEventChannel();
  int StartEventThread();
  int StopEventThread();
  static void *EventThread(void *pArg);
  int EventThreadProc();
  int ParseEvent(const uint8_t *pMessage, uint64_t nLength, uint32_t *pnCount);

  int GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) override;
  int GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetDataInfo(const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                  void *pOutBuffer, size_t *piOutSize) override;
  int Flush() override;
  int Kill() override;
  // Removal: every waiting GetData answers -1012, also those that start later.
  // Once the thread has ended by itself (ten errors in a row, the channel
  // gone), GetData hands out the records already received and then answers
  // -1010 (GC_ERR_IO) at once, also to a call that is waiting.
  void WakeAll() override;

  // Observation for the owner and tests.
  bool IsThreadRunning() const { return m_bThreadAlive.load(); }
  // The thread ended by itself and no record waits.
  bool EndedAndEmpty() const;
  uint64_t DroppedCount() const { return m_nDropped.load(); }
  uint64_t DeliveredCount() const;
  uint64_t FreeCount() const;

 private:
  // A FIFO of record indexes with room for the whole pool.
  struct CIndexRing {
    std::unique_ptr<uint32_t[]> pSlots;
    uint32_t nHead = 0;
    uint32_t nCount = 0;
    bool Push(uint32_t nIndex);
    bool Pop(uint32_t *pnIndex);
  };

  char m_chName[64];
  EventObject *m_pEvent = nullptr;
  const CDriverPort *m_pcEventPort;
  std::unique_ptr<CEventTriggerChannel> m_pcChannel;
  std::unique_ptr<uint8_t[]> m_pRecvBuffer;
  uint64_t m_nRecvBufferSize = 0;
  VUR_THREAD *m_hEventThread = nullptr;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bThreadAlive{false};
  std::atomic<bool> m_bClosing{false};
  // Set by Kill: the next wake-up without a record ends GetData with -1012.
  std::atomic<bool> m_bKilled{false};
  // Set when the thread ended by itself (not stopped): GetData delivers what
  // is waiting, then answers -1010 at once.
  std::atomic<bool> m_bEnded{false};
  uint32_t m_nErrorCount = 0;
  mutable CVurMutex m_FreeListLock;
  mutable CVurMutex m_DeliveredListLock;
  std::unique_ptr<EventNode[]> m_pPool;
  CIndexRing m_FreeList VUR_GUARDED_BY(m_FreeListLock);
  CIndexRing m_DeliveredList VUR_GUARDED_BY(m_DeliveredListLock);
  std::atomic<uint64_t> m_nHandedOut{0};
  std::atomic<uint64_t> m_nDropped{0};
};
