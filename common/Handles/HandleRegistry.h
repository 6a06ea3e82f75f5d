// Handle registries: which module objects of one kind exist, each with its own
// lock and wait gate, so that the entry layer can turn a consumer's handle into
// a locked, live object or reject it.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <pthread.h>

#include "Handles/WaitGate.h"
#include "Memory/NoThrow.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

// The global lock held while registries are created and while objects are
// registered or unregistered. Always taken after any handle lock.
pthread_mutex_t *RegistryLock();

// Each registered object's wait gate (Handles/WaitGate.h).
using HandleWaitGate = CWaitGate;

// Untyped registry core: two lists that only ever grow, walked without a lock.
class CHandleRegistryBase {
 public:
  CHandleRegistryBase() = default;
  ~CHandleRegistryBase();
  CHandleRegistryBase(const CHandleRegistryBase &) = delete;
  CHandleRegistryBase &operator=(const CHandleRegistryBase &) = delete;

  // Gives the object a lock slot and a wait-gate slot; false when no lock
  // slot could be made.
  bool Register(void *pObject);
  // Frees the object's slots; false when it was not registered.
  bool Unregister(void *pObject);

  pthread_mutex_t *FindLock(const void *pHandle) const;
  void *FindByLock(const pthread_mutex_t *pMutex) const;
  HandleWaitGate *FindWaitGate(const void *pHandle) const;
  void *FindByWaitGate(const HandleWaitGate *pGate) const;

 private:
  struct LockSlot {
    std::atomic<void *> m_pObject{nullptr};
    pthread_mutex_t *m_pMutex = nullptr;
    std::atomic<LockSlot *> m_pNext{nullptr};
  };
  struct GateSlot {
    std::atomic<void *> m_pObject{nullptr};
    HandleWaitGate *m_pGate = nullptr;
    std::atomic<GateSlot *> m_pNext{nullptr};
  };

  std::atomic<LockSlot *> m_pLockHead{nullptr};
  std::atomic<GateSlot *> m_pGateHead{nullptr};
};

// One registry per object kind, a process-wide singleton created on first
// Instance() and never destroyed.
template <class T>
class CHandleRegistry : public CHandleRegistryBase {
 public:
  static CHandleRegistry *Instance() {
    CVurLockGuard guard(RegistryLock());
    CHandleRegistry *pRegistry = s_pInstance.load(std::memory_order_acquire);
    if (pRegistry == nullptr) {
      pRegistry = new (std::nothrow) CHandleRegistry();
      s_pInstance.store(pRegistry, std::memory_order_release);
    }
    return pRegistry;
  }

  static CHandleRegistry *Current() { return s_pInstance.load(std::memory_order_acquire); }

  // Allocates, constructs and registers a new object; null on failure.
  T *CreateObject() {
    CVurLockGuard guard(RegistryLock());
    std::unique_ptr<T> pObject = MakeUniqueNoThrow<T>();
    if (pObject == nullptr || !Register(pObject.get())) return nullptr;
    return pObject.release();  // the registry's handle until DestroyObject
  }

  // Unregisters the object under the registry lock, then destroys it outside
  // the lock, and only when it was registered here.
  void DestroyObject(T *pObject) {
    if (pObject == nullptr) return;
    bool bUnregistered;
    {
      CVurLockGuard guard(RegistryLock());
      bUnregistered = Unregister(pObject);
    }
    if (bUnregistered) delete pObject;
  }

  T *FindObjectByLock(const pthread_mutex_t *pMutex) const { return static_cast<T *>(FindByLock(pMutex)); }
  T *FindObjectByWaitGate(const HandleWaitGate *pGate) const { return static_cast<T *>(FindByWaitGate(pGate)); }

 private:
  CHandleRegistry() = default;
  static std::atomic<CHandleRegistry *> s_pInstance;
};

template <class T>
std::atomic<CHandleRegistry<T> *> CHandleRegistry<T>::s_pInstance{nullptr};

// The handle-lock pattern: finds the handle's lock, takes it and checks that
// the slot still holds the handle. Holds the lock for the guard's lifetime.
template <class T>
class CHandleLock {
 public:
  CHandleLock(CHandleRegistry<T> *pRegistry, const void *pHandle) {
    if (pRegistry == nullptr || pHandle == nullptr) return;
    m_pMutex = pRegistry->FindLock(pHandle);
    if (m_pMutex == nullptr) return;
    VUR_LockMutex(m_pMutex);
    T *pObject = pRegistry->FindObjectByLock(m_pMutex);
    if (pObject != nullptr && static_cast<const void *>(pObject) == pHandle) m_pObject = pObject;
  }
  ~CHandleLock() {
    if (m_pMutex != nullptr) VUR_UnlockMutex(m_pMutex);
  }
  CHandleLock(const CHandleLock &) = delete;
  CHandleLock &operator=(const CHandleLock &) = delete;

  // The live object, or null when the handle is not (or no longer) registered.
  T *Get() const { return m_pObject; }
  pthread_mutex_t *Mutex() const { return m_pMutex; }

 private:
  pthread_mutex_t *m_pMutex = nullptr;
  T *m_pObject = nullptr;
};
