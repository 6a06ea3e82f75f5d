/*
 * Maps object addresses to a mutex and a wait gate through two singly linked lists of slots.
 * Register puts an address into a free or new slot of each list, Unregister only blanks it, and
 * the lookups go from address to mutex or gate and back. Mutexes and gates stay allocated until
 * the registry is destroyed, so a pointer from a lookup outlives its object. Since the slot may
 * meanwhile pass to another object, a caller must enter the mutex or gate first, then look back to
 * the object and compare it with its handle.
 */
#include "Handles/HandleRegistry.h"

namespace {
// Built statically, so it exists before any export can run.
pthread_mutex_t g_RegistryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

pthread_mutex_t *NewRecursiveMutex() {
  pthread_mutex_t *pMutex = new (std::nothrow) pthread_mutex_t;
  if (pMutex != nullptr) VUR_InitMutex(pMutex);
  return pMutex;
}
}  // namespace

pthread_mutex_t *RegistryLock() { return &g_RegistryLock; }

// Frees slots, mutexes and gates, but not the objects whose addresses they hold. No lock is taken,
// so no other thread may still use the registry.
CHandleRegistryBase::~CHandleRegistryBase() {
  for (LockSlot *pSlot = m_pLockHead.load(); pSlot != nullptr;) {
    LockSlot *pNext = pSlot->m_pNext.load();
    VUR_DestroyMutex(pSlot->m_pMutex);
    delete pSlot->m_pMutex;
    delete pSlot;
    pSlot = pNext;
  }
  for (GateSlot *pSlot = m_pGateHead.load(); pSlot != nullptr;) {
    GateSlot *pNext = pSlot->m_pNext.load();
    delete pSlot->m_pGate;
    delete pSlot;
    pSlot = pNext;
  }
}

// Called under RegistryLock: writers never race each other, only lock-free readers.
bool CHandleRegistryBase::Register(void *pObject) {
  if (pObject == nullptr) return false;

  bool bLocked = false;
  // pLink is the link through which the current slot was reached. If no slot is free it ends as
  // the empty link at the tail, where the new slot is hung. With slots A, freed, C, a new object D
  // takes the middle slot together with its existing mutex.
  std::atomic<LockSlot *> *pLink = &m_pLockHead;
  for (LockSlot *pSlot = pLink->load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pLink->load(std::memory_order_acquire)) {
    if (pSlot->m_pObject.load(std::memory_order_acquire) == nullptr) {
      pSlot->m_pObject.store(pObject, std::memory_order_release);
      bLocked = true;
      break;
    }
    pLink = &pSlot->m_pNext;
  }
  if (!bLocked) {
    LockSlot *pSlot = new (std::nothrow) LockSlot;
    pthread_mutex_t *pMutex = pSlot != nullptr ? NewRecursiveMutex() : nullptr;
    if (pMutex == nullptr) {
      delete pSlot;
      return false;
    }
    pSlot->m_pMutex = pMutex;
    // Relaxed order is enough because readers reach this slot only through the release store to
    // pLink below.
    pSlot->m_pObject.store(pObject, std::memory_order_relaxed);
    pLink->store(pSlot, std::memory_order_release);  // published fully built
  }

  std::atomic<GateSlot *> *pGateLink = &m_pGateHead;
  for (GateSlot *pSlot = pGateLink->load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pGateLink->load(std::memory_order_acquire)) {
    if (pSlot->m_pObject.load(std::memory_order_acquire) == nullptr) {
      // The gate is reset before the address is stored: once the address is visible a stop can
      // find this gate, and a later reset would wipe out its count.
      pSlot->m_pGate->Reset();
      pSlot->m_pObject.store(pObject, std::memory_order_release);
      return true;
    }
    pGateLink = &pSlot->m_pNext;
  }
  GateSlot *pSlot = new (std::nothrow) GateSlot;
  HandleWaitGate *pGate = pSlot != nullptr ? new (std::nothrow) HandleWaitGate : nullptr;
  if (pGate == nullptr) {
    // The object keeps its lock slot; the stream functions answer -1006 without a gate.
    delete pSlot;
    return true;
  }
  pSlot->m_pGate = pGate;
  pSlot->m_pObject.store(pObject, std::memory_order_relaxed);
  pGateLink->store(pSlot, std::memory_order_release);
  return true;
}

bool CHandleRegistryBase::Unregister(void *pObject) {
  if (pObject == nullptr) return false;
  bool bFound = false;
  for (LockSlot *pSlot = m_pLockHead.load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pSlot->m_pNext.load(std::memory_order_acquire)) {
    if (pSlot->m_pObject.load(std::memory_order_acquire) == pObject) {
      pSlot->m_pObject.store(nullptr, std::memory_order_release);
      bFound = true;
      break;
    }
  }
  for (GateSlot *pSlot = m_pGateHead.load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pSlot->m_pNext.load(std::memory_order_acquire)) {
    if (pSlot->m_pObject.load(std::memory_order_acquire) == pObject) {
      pSlot->m_pObject.store(nullptr, std::memory_order_release);
      break;
    }
  }
  // The result follows the lock slot alone, because Register also succeeds for an object that got
  // no gate slot.
  return bFound;
}

pthread_mutex_t *CHandleRegistryBase::FindLock(const void *pHandle) const {
  if (pHandle == nullptr) return nullptr;
  for (LockSlot *pSlot = m_pLockHead.load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pSlot->m_pNext.load(std::memory_order_acquire)) {
    if (pSlot->m_pObject.load(std::memory_order_acquire) == pHandle) return pSlot->m_pMutex;
  }
  return nullptr;
}

void *CHandleRegistryBase::FindByLock(const pthread_mutex_t *pMutex) const {
  if (pMutex == nullptr) return nullptr;
  for (LockSlot *pSlot = m_pLockHead.load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pSlot->m_pNext.load(std::memory_order_acquire)) {
    // Null here can also mean that the mutex is known but its slot is free at the moment.
    if (pSlot->m_pMutex == pMutex) return pSlot->m_pObject.load(std::memory_order_acquire);
  }
  return nullptr;
}

HandleWaitGate *CHandleRegistryBase::FindWaitGate(const void *pHandle) const {
  if (pHandle == nullptr) return nullptr;
  for (GateSlot *pSlot = m_pGateHead.load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pSlot->m_pNext.load(std::memory_order_acquire)) {
    if (pSlot->m_pObject.load(std::memory_order_acquire) == pHandle) return pSlot->m_pGate;
  }
  return nullptr;
}

void *CHandleRegistryBase::FindByWaitGate(const HandleWaitGate *pGate) const {
  if (pGate == nullptr) return nullptr;
  for (GateSlot *pSlot = m_pGateHead.load(std::memory_order_acquire); pSlot != nullptr;
       pSlot = pSlot->m_pNext.load(std::memory_order_acquire)) {
    if (pSlot->m_pGate == pGate) return pSlot->m_pObject.load(std::memory_order_acquire);
  }
  return nullptr;
}
