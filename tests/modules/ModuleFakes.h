// Stand-ins for the camera and stream classes, registered in the handle
// registries as the entry layer would register the real ones.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/ModuleRegistries.h"
#include "VurRuntime.h"

// What happened to fakes that may already be destroyed.
struct FakeLog {
  std::atomic<int> m_nCloses{0};
  std::atomic<int> m_nDestroyed{0};
  std::atomic<int> m_nClosesUnderRegistryLock{0};
  std::atomic<int> m_nStreamCloses{0};
};

// True when another thread can take RegistryLock right now.
inline bool RegistryLockIsFree() {
  bool bFree = false;
  std::thread probe([&] {
    if (pthread_mutex_trylock(RegistryLock()) == 0) {
      bFree = true;
      pthread_mutex_unlock(RegistryLock());
    }
  });
  probe.join();
  return bFree;
}

class FakeDevice : public CDeviceLayer {
 public:
  FakeDevice(FakeLog *pLog, IF_HANDLE hParent) : m_pLog(pLog), m_hParent(hParent) {}
  ~FakeDevice() override { ++m_pLog->m_nDestroyed; }

  int Close() override {
    ++m_pLog->m_nCloses;
    if (!RegistryLockIsFree()) ++m_pLog->m_nClosesUnderRegistryLock;
    m_bOpen = false;
    return GC_ERR_SUCCESS;
  }
  void Detach() override {
    m_hParent = nullptr;
    if (m_bOpen) Close();
  }
  CPortHandle *GetPortHandle() override { return m_pPort; }
  void SetPortHandle(CPortHandle *pPort) override { m_pPort = pPort; }
  int GetNumDataStreams(uint32_t *piNum) override {
    if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
    *piNum = 1;
    return GC_ERR_SUCCESS;
  }
  int OpenDataStream(const char *sID, CDataStreamLayer *pStream) override {
    if (sID == nullptr || pStream == nullptr) return GC_ERR_INVALID_PARAMETER;
    if (m_pStream != nullptr) return GC_ERR_RESOURCE_IN_USE;
    m_pStream = pStream;
    return GC_ERR_SUCCESS;
  }
  int CloseDataStream() override {
    m_pStream = nullptr;
    ++m_pLog->m_nStreamCloses;
    return GC_ERR_SUCCESS;
  }
  int GetParentIF(IF_HANDLE *phIface) override {
    if (phIface == nullptr) return GC_ERR_INVALID_PARAMETER;
    *phIface = m_hParent;
    return GC_ERR_SUCCESS;
  }

  FakeLog *m_pLog;
  IF_HANDLE m_hParent;
  bool m_bOpen = true;
  CPortHandle *m_pPort = nullptr;
  CDataStreamLayer *m_pStream = nullptr;
};

// A stream whose new-buffer event is a runtime event object; a wake-up with
// no buffer answers -1012, as the real stream does.
class FakeStream : public CDataStreamLayer {
 public:
  FakeStream(FakeLog *pLog, CDeviceLayer *pDevice) : m_pLog(pLog), m_pDevice(pDevice) {
    m_pEvent = VUR_CreateEvent(0, 0);
  }
  ~FakeStream() override {
    VUR_CloseEvent(m_pEvent);
    ++m_pLog->m_nDestroyed;
  }

  int GetParentDev(DEV_HANDLE *phDevice) override {
    if (phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
    *phDevice = m_pDevice;
    return GC_ERR_SUCCESS;
  }
  int Close() override {
    ++m_pLog->m_nCloses;
    m_pDevice = nullptr;
    return GC_ERR_SUCCESS;
  }
  int StopAcquisition(ACQ_STOP_FLAGS iFlags) override {
    m_nStopFlags = iFlags;
    return GC_ERR_SUCCESS;
  }
  void ReleaseEventWait(bool bSet) override {
    if (!bSet) {
      VUR_ResetEvent(m_pEvent);
      return;
    }
    VUR_SetEvent(m_pEvent);
    // Lets a woken waiter hand the gate on before the stopper asks for it.
    if (m_nPauseAfterWakeMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_nPauseAfterWakeMs));
  }
  int GetEventData(void *, size_t *, uint64_t iTimeout) override {
    m_nLastTimeout = iTimeout;
    ++m_nWaiting;
    const int nWait = VUR_WaitEvent64(m_pEvent, iTimeout);
    --m_nWaiting;
    return nWait == 0 ? GC_ERR_ABORT : GC_ERR_TIMEOUT;
  }

  FakeLog *m_pLog;
  CDeviceLayer *m_pDevice;
  EventObject *m_pEvent = nullptr;
  int m_nPauseAfterWakeMs = 0;
  std::atomic<int> m_nWaiting{0};
  std::atomic<uint64_t> m_nLastTimeout{0};
  ACQ_STOP_FLAGS m_nStopFlags = -1;
};
