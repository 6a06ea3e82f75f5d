// The interface module's event registration and firmware-upgrade entry points.
#include <cstring>
#include <new>

#include "DriverLayer/LightController/DriverProxy.h"
#include "EventModule/EventModule.h"
#include "InterfaceLayer/GenCPModule.h"
#include "InterfaceLayerLC/InterfaceLayer.h"
#include "Tools/Upgrade.h"
#include "ZtGenTLImp/EventHandleList.h"
#include "ZtGenTLImp/LcLog.h"

// Uses m_chInterfaceID unqualified, so it expands only inside non-static members. The static
// UpgradeFinishedCB has to call ZT_LOG_WriteLog itself.
#define IF_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, m_chInterfaceID, __VA_ARGS__)

// Compares the ID as a plain 32-bit integer and hands over to one of two helpers. *phEvent is
// written by the helper, and only after the event is in the list, so a failed call leaves the
// caller's variable as it was.
int CInterfaceLayer::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  if (m_bInit == 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, iEventID[%d]", static_cast<int>(iEventID));
    return GC_ERR_NOT_INITIALIZED;
  }
  if (phEvent == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "phEvent is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  int nRet = GC_ERR_NOT_IMPLEMENTED;
  if (static_cast<int32_t>(iEventID) == IF_EVENT_TRIGGER) {
    nRet = RegisterIFTirggerEvent(phEvent);
  } else if (static_cast<int32_t>(iEventID) == IF_EVENT_PLAIN) {
    nRet = RegisterIFEvent(phEvent);
  } else {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Register failed, iEventID[%d], nRet[%d]", static_cast<int>(iEventID), nRet);
    return nRet;
  }
  IF_LOG(ZT_LOG_LEVEL_INFO, "Register interface[%s] trigger event success, iEventID[%d]", m_chInterfaceID,
         static_cast<int>(iEventID));
  return GC_ERR_SUCCESS;
}

namespace {

// The card's last port, read under the interface-list mutex (a list update
// may refresh the record). -1002 without a record or ports.
int EventPortIndex(CTransportLayer *pcTL, const IfaceInfo *pstInfo, uint32_t *pnPort) {
  if (pcTL == nullptr || pstInfo == nullptr) return GC_ERR_NOT_INITIALIZED;
  // Held only inside this function. Both callers take m_EventLock after it has returned, so the
  // two mutexes are not nested here.
  CVurMutexGuard listGuard(pcTL->GetInterfaceListLock());
  // Also keeps the unsigned subtraction below from wrapping: 4 ports give index 3, but 0 would
  // give 4294967295.
  if (pstInfo->stCardInfo.nPortCount == 0) return GC_ERR_NOT_INITIALIZED;
  *pnPort = pstInfo->stCardInfo.nPortCount - 1;
  return GC_ERR_SUCCESS;
}

}  // namespace

// Opens the one port that the trigger event and the plain event share, or keeps the port that is
// already open. *pbOpened becomes true only when this call created the port, which tells the
// caller whether it may close it again after a later failure. Both callers hold m_EventLock.
int CInterfaceLayer::OpenEventPort(uint32_t nPort, bool *pbOpened) {
  if (pbOpened != nullptr) *pbOpened = false;
  if (m_pcEventPort != nullptr) return GC_ERR_SUCCESS;
  m_pcEventPort.reset(new (std::nothrow) CDriverPort());
  if (m_pcEventPort == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "new EventPort failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
    return GC_ERR_OUT_OF_MEMORY;
  }
  const int nRet = m_pcEventPort->Init(m_pcDevice.get(), nPort);
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Init event port failed, nPort[%d], nRet[%d]", static_cast<int>(nPort), nRet);
    // A port that failed to initialise must not stay in the member: the next call takes any
    // non-null pointer for an open port.
    m_pcEventPort.reset();
    return nRet;
  }
  if (pbOpened != nullptr) *pbOpened = true;
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::RegisterIFTirggerEvent(EVENT_HANDLE *phEvent) {
  uint32_t nPort = 0;
  if (m_pstIfaceInfo == nullptr || m_pcDevice == nullptr ||
      EventPortIndex(m_pcParentTL, m_pstIfaceInfo, &nPort) != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, IfaceInfo[%p], Driver[%p]", static_cast<void *>(m_pstIfaceInfo),
           static_cast<void *>(m_pcDevice.get()));
    return GC_ERR_NOT_INITIALIZED;
  }
  CVurMutexGuard eventGuard(&m_EventLock);
  // Tests the plain event object, not its handle. That object outlives UnregisterIFEvent, so after
  // one plain registration the trigger event stays refused until ReleaseEventsAndUpgrade drops the
  // object.
  if (m_pcIFEventTrigger != nullptr || m_pcIFEvent != nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Interface event has been registered");
    return GC_ERR_RESOURCE_IN_USE;
  }
  int nRet = GC_ERR_SUCCESS;
  // With both events ruled out above, nothing else uses the port. The failure path can therefore
  // close it without asking whether this call opened it.
  nRet = OpenEventPort(nPort, nullptr);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  std::unique_ptr<CIFEventTrigger> pcTrigger(
      new (std::nothrow) CIFEventTrigger(m_pcEventPort.get(), m_chInterfaceID, sizeof(m_chInterfaceID)));
  if (pcTrigger == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "new CIFEventTrigger failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
    nRet = GC_ERR_OUT_OF_MEMORY;
  } else {
    nRet = pcTrigger->Init();
    if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "EventTrigger Init failed, nRet[%d]", nRet);
  }
  if (nRet == GC_ERR_SUCCESS) {
    // Ownership is given up before the list is called. Since the list deletes the event on
    // failure, a unique_ptr still holding it would delete it a second time.
    CIFEventTrigger *pRaw = pcTrigger.release();
    // The event list lock nests inside m_EventLock, here and in RegisterIFEvent; keep that order.
    CVurMutexGuard listGuard(EventListLock());
    // The list owns the event from here on (it deletes it on failure).
    nRet = AddEventHandle(pRaw);
    if (nRet == GC_ERR_SUCCESS) {
      m_pcIFEventTrigger = pRaw;
      *phEvent = pRaw;
    }
  }
  if (nRet != GC_ERR_SUCCESS) {
    // A trigger whose Init failed is still owned here and has to go before the port it was built
    // on. After a failed AddEventHandle the pointer is already empty and this does nothing.
    pcTrigger.reset();
    m_pcEventPort->DeInit();
    m_pcEventPort.reset();
  }
  return nRet;
}

// Works with two objects: the shared CIFEvent in m_pcIFEvent, created once and kept, and a
// CIFEventHandle that the event list owns for one registration. Registering again after an
// unregister only makes a new handle and reuses the event and its port.
int CInterfaceLayer::RegisterIFEvent(EVENT_HANDLE *phEvent) {
  uint32_t nPort = 0;
  if (m_pstIfaceInfo == nullptr || m_pcDevice == nullptr ||
      EventPortIndex(m_pcParentTL, m_pstIfaceInfo, &nPort) != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, IfaceInfo[%p], Driver[%p]", static_cast<void *>(m_pstIfaceInfo),
           static_cast<void *>(m_pcDevice.get()));
    return GC_ERR_NOT_INITIALIZED;
  }
  CVurMutexGuard eventGuard(&m_EventLock);
  // Here the handle is tested, not m_pcIFEvent, because an event object left from an earlier
  // registration is no obstacle to a new one.
  if (m_pcIFEventTrigger != nullptr || m_pcIFEventHandle != nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Interface event has been registered");
    return GC_ERR_RESOURCE_IN_USE;
  }
  int nRet = GC_ERR_SUCCESS;
  bool bNewPort = false;
  nRet = OpenEventPort(nPort, &bNewPort);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  if (m_pcIFEvent == nullptr) {
    std::shared_ptr<CIFEvent> pcEvent;
    // make_shared reports a failed allocation by throwing, unlike the nothrow allocations
    // elsewhere, so the exception is turned into a return code here.
    try {
      pcEvent = std::make_shared<CIFEvent>(m_pcEventPort.get(), m_chInterfaceID, sizeof(m_chInterfaceID));
    } catch (...) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "new CIFEvent failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
      nRet = GC_ERR_OUT_OF_MEMORY;
    }
    if (nRet == GC_ERR_SUCCESS) {
      nRet = pcEvent->Init();
      if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "EventTrigger Init failed, nRet[%d]", nRet);
    }
    // Only an initialised event reaches the member. A failed one is destroyed at the end of this
    // block, before the port it was built on is closed below.
    if (nRet == GC_ERR_SUCCESS) m_pcIFEvent = std::move(pcEvent);
  }
  if (nRet == GC_ERR_SUCCESS) {
    CIFEventHandle *pHandle = new (std::nothrow) CIFEventHandle(m_pcIFEvent);
    if (pHandle == nullptr) {
      nRet = GC_ERR_OUT_OF_MEMORY;
    } else {
      CVurMutexGuard listGuard(EventListLock());
      nRet = AddEventHandle(pHandle);
      if (nRet == GC_ERR_SUCCESS) {
        m_pcIFEventHandle = pHandle;
        *phEvent = pHandle;
      }
    }
  }
  // The port is closed only if this call opened it and no event object was built on it. If the
  // event was created but its handle failed, m_pcIFEvent is set, so event and port both stay for
  // the next attempt.
  if (nRet != GC_ERR_SUCCESS && bNewPort && m_pcIFEvent == nullptr) {
    m_pcEventPort->DeInit();
    m_pcEventPort.reset();
  }
  return nRet;
}

int CInterfaceLayer::UnRegisterEvent(EVENT_TYPE iEventID) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  if (static_cast<int32_t>(iEventID) == IF_EVENT_TRIGGER) return UnregisterIFTriggerEvent();
  if (static_cast<int32_t>(iEventID) == IF_EVENT_PLAIN) return UnregisterIFEvent();
  return GC_ERR_NOT_IMPLEMENTED;
}

int CInterfaceLayer::UnregisterIFTriggerEvent() {
  CVurMutexGuard eventGuard(&m_EventLock);
  if (m_pcIFEventTrigger == nullptr) return GC_ERR_NOT_INITIALIZED;
  // The list wakes the calls inside the event, waits for them and deletes
  // it; only then does the port it reads go.
  (void)RemoveEventHandle(m_pcIFEventTrigger, true);
  m_pcIFEventTrigger = nullptr;
  // The port is shared, so it closes only when no plain event object still refers to it.
  if (m_pcIFEvent == nullptr && m_pcEventPort != nullptr) {
    m_pcEventPort->DeInit();
    m_pcEventPort.reset();
  }
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::UnregisterIFEvent() {
  CVurMutexGuard eventGuard(&m_EventLock);
  // The plain event object stays until the interface closes: unregistering
  // it again only finds it out of the list already.
  if (m_pcIFEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
  // Only the list's handle goes. Event object and port stay open, so a repeated call still returns
  // success.
  if (m_pcIFEventHandle != nullptr) (void)RemoveEventHandle(m_pcIFEventHandle, true);
  m_pcIFEventHandle = nullptr;
  return GC_ERR_SUCCESS;
}

// Tears down in dependency order: list handles, event object, port, then the upgrade job, and last
// the card lock. Each step removes a user of what the next step frees.
void CInterfaceLayer::ReleaseEventsAndUpgrade() {
  {
    CVurMutexGuard eventGuard(&m_EventLock);
    if (m_pcIFEventTrigger != nullptr) (void)RemoveEventHandle(m_pcIFEventTrigger, true);
    m_pcIFEventTrigger = nullptr;
    if (m_pcIFEventHandle != nullptr) (void)RemoveEventHandle(m_pcIFEventHandle, true);
    m_pcIFEventHandle = nullptr;
    m_pcIFEvent.reset();
    if (m_pcEventPort != nullptr) m_pcEventPort->DeInit();
    m_pcEventPort.reset();
  }
  // The job's threads stop before the GenCP client they use goes; the
  // finished callback does not take the upgrade mutex.
  std::unique_ptr<UpgradeJob> pcUpgrade;
  {
    // The job is moved out under the mutex but destroyed after it is released. Other callers see a
    // null job at once and are not blocked while the job's threads stop.
    CVurMutexGuard upgradeGuard(&m_UpgradeLock);
    pcUpgrade = std::move(m_pcUpgrade);
  }
  const bool bHadJob = pcUpgrade != nullptr;
  // The card is told once, below, not also by the callback of the stopping job.
  if (bHadJob) (void)pcUpgrade->SetFinishedCallback(nullptr, nullptr);
  pcUpgrade.reset();
  m_bUpgrading.store(false);
  // Without a job no upgrade was announced by this interface, so the card gets no end message.
  if (bHadJob) {
    CVurMutexGuard upgradeGuard(&m_UpgradeLock);
    TellUpgradeEnded();
  }
  // Comes after the end message, so that another upgrade cannot take the card before the old one
  // is reported as over. It does nothing if the lock is not held.
  UnlockCard();
}

// The exchange lets exactly one caller release the lock. If the finished callback and
// ReleaseEventsAndUpgrade both arrive here, the second finds false and leaves alone a lock that
// another process may hold by then.
void CInterfaceLayer::UnlockCard() {
  if (m_bCardLocked.exchange(false) && m_pcDevice != nullptr) (void)m_pcDevice->LockCard(false);
}

// Sends the end message only while the card lock is held. If this interface already holds it, the
// lock is kept and left for UnlockCard; otherwise it is taken just for the message. When the lock
// cannot be had, nothing is sent, since the message could end an upgrade run by another process.
void CInterfaceLayer::TellUpgradeEnded() {
  if (m_bCardLocked.load()) {
    (void)TellUpgradeStatus(0);
    return;
  }
  if (m_pcDevice == nullptr || m_pcDevice->LockCard(true) != 0) return;
  (void)TellUpgradeStatus(0);
  (void)m_pcDevice->LockCard(false);
}

// The upgrading flag is a sequentially consistent atomic: its stores are full
// fences for the register port that reads it without a lock.
int CInterfaceLayer::LoadUpgradeFile(const char *pPath) {
  if (m_bInit == 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_bInit[%d]", 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  CVurMutexGuard upgradeGuard(&m_UpgradeLock);
  // The callback and GetUpgradeProcess can clear the flag while the job is still winding down, so
  // the job itself is asked as well.
  if (m_bUpgrading.load() || (m_pcUpgrade != nullptr && m_pcUpgrade->IsRunning())) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Device is upgrading");
    return UPG_ERR_IN_PROCESS;
  }
  if (m_nAccess != 2 && m_nAccess != 3) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Access denied, nAccess[%d]", static_cast<int>(m_nAccess));
    return GC_ERR_ACCESS_DENIED;
  }
  if (m_pcGenCpChannel == nullptr || m_pcDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  // One upgrade per card, whichever process or interface runs it.
  const int nLock = m_pcDevice->LockCard(true);
  // A busy card means an upgrade elsewhere and gets its own code; other lock failures go through
  // the driver mapping.
  if (nLock == LIBLC_ERR_BUSY) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Device is upgrading");
    return UPG_ERR_IN_PROCESS;
  }
  if (nLock != 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Lock card for upgrade failed, nRet[%d]", nLock);
    return MapDriverError(nLock);
  }
  // From here on the card lock belongs to this interface, and every failure exit below must pass
  // through UnlockCard.
  m_bCardLocked.store(true);
  int nRet = GC_ERR_SUCCESS;
  if (m_pcUpgrade == nullptr) {
    m_pcUpgrade.reset(new (std::nothrow) UpgradeJob());
    if (m_pcUpgrade == nullptr) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "new Upgrade failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
      UnlockCard();
      return GC_ERR_RESOURCE_EXHAUSTED;
    }
    nRet = m_pcUpgrade->Init(m_pcGenCpChannel.get());
    if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "Init UpdateProc error, [%d]", nRet);
  }
  if (nRet == GC_ERR_SUCCESS) {
    nRet = m_pcUpgrade->SetUpgFilePathName(pPath);
    if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "SetUpgFilePathName error, [%d]", nRet);
  }
  if (nRet == GC_ERR_SUCCESS) nRet = m_pcUpgrade->SetFinishedCallback(&CInterfaceLayer::UpgradeFinishedCB, this);
  if (nRet == GC_ERR_SUCCESS) {
    (void)PrepareUpgrade();
    m_bUpgrading.store(true);
    // A card that does not take the status is only logged; the upgrade goes on.
    const int nStatus = TellUpgradeStatus(1);
    if (nStatus != GC_ERR_SUCCESS)
      IF_LOG(ZT_LOG_LEVEL_WARNING, "Set Upgrade Status failed, Status[%d], nRet[%d]", 1, nStatus);
    nRet = m_pcUpgrade->ReadUpgFile();
    if (nRet == GC_ERR_SUCCESS) {
      nRet = m_pcUpgrade->Start();
      if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "Start upgrade error, nRet[%d]", nRet);
    }
  }
  // Undoes the steps in order: flag, end message, card lock. The end message is sent even if the
  // start was never announced, for example when the path was refused.
  if (nRet != GC_ERR_SUCCESS) {
    m_bUpgrading.store(false);
    (void)TellUpgradeStatus(0);
    UnlockCard();
    return nRet;
  }
  IF_LOG(ZT_LOG_LEVEL_INFO, "LoadUpgradeFile success, strFilePathName[%s]", pPath);
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::GetUpgradeProcess(int32_t *piProgress) {
  CVurMutexGuard upgradeGuard(&m_UpgradeLock);
  if (piProgress == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid Parameter, pnProcess is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_pcUpgrade == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "m_pcUpgrade is not init");
    return GC_ERR_NOT_INITIALIZED;
  }
  if (m_nAccess != 2 && m_nAccess != 3) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Access denied, m_nAccess[%d], nRet[%d]", static_cast<int>(m_nAccess),
           GC_ERR_ACCESS_DENIED);
    return GC_ERR_ACCESS_DENIED;
  }
  uint32_t nProgress = 0;
  const int nRet = m_pcUpgrade->GetUpgradeProcess(&nProgress);
  // An error or a progress of 100 ends the upgrading state, while 99 keeps it. Each further poll
  // at 100 repeats the end message, which TellUpgradeEnded can still send after the callback has
  // released the card lock. On an error *piProgress is not written.
  if (nRet != GC_ERR_SUCCESS || nProgress >= 100) {
    m_bUpgrading.store(false);
    TellUpgradeEnded();
  }
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Set Upgrade Status[%d] error, nRet[%d]", 0, nRet);
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Upgrade Process[%d], nRet[%d]", static_cast<int>(nProgress), nRet);
    return nRet;
  }
  *piProgress = static_cast<int32_t>(nProgress);
  IF_LOG(ZT_LOG_LEVEL_INFO, "Upgrade Process[%d]", static_cast<int>(nProgress));
  return GC_ERR_SUCCESS;
}

// Callers that hold m_UpgradeLock take the channel lock inside it; the finished callback takes the
// channel lock alone. Do not take m_UpgradeLock while holding the channel lock.
int CInterfaceLayer::TellUpgradeStatus(uint32_t nFlag) {
  // The consumer's thread and the job's query thread both tell the card;
  // the GenCP channel lock keeps their channel requests apart.
  CVurMutexGuard channelGuard(&m_GenCPChannelLock);
  if (m_pcGenCpChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  return m_pcGenCpChannel->SetUpgradeStatus(nFlag);
}

// pModule is the this pointer that LoadUpgradeFile registered. ReleaseEventsAndUpgrade removes the
// callback before destroying the job, so the pointer is not used during teardown.
int CInterfaceLayer::UpgradeFinishedCB(void *pModule) {
  if (pModule == nullptr) return GC_ERR_INVALID_PARAMETER;
  CInterfaceLayer *pThis = static_cast<CInterfaceLayer *>(pModule);
  pThis->m_bUpgrading.store(false);
  const int nRet = pThis->TellUpgradeStatus(0);
  // The card has heard the end: another upgrade may start.
  pThis->UnlockCard();
  if (nRet != GC_ERR_SUCCESS) {
    ZT_LOG_WriteLog(ZT_LOG_LEVEL_WARNING, __FILE__, __LINE__, __func__, pThis->m_chInterfaceID,
                    "Set Upgrade Status failed, Status[%d], nRet[%d]", 0, nRet);
  }
  return nRet;
}
