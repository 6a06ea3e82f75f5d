// The wait-gate protocol between an owner's event waiters (EventGetData)
// and the calls that stop, close or unregister its event, over the handle
// registry of the owner's kind. T offers ReleaseEventWait(bool bSet): true
// wakes the waiter inside, false restores the event after it left.
#pragma once

#include "Handles/HandleRegistry.h"
#include "Handles/WaitGate.h"
#include "ZtGenTL.h"

// Holding the handle's lock: keeps new waiters out, wakes the one that
// waits, waits for it to leave, resets the event and runs fn(object) with the
// gate's mutex held. nNoRegistry answers when the registry does not exist.
template <class T, class Fn>
int RunWithEventWaitersOut(CHandleRegistry<T> *pRegistry, const void *hHandle, int nNoRegistry, Fn fn) {
  if (pRegistry == nullptr) return nNoRegistry;
  HandleWaitGate *pGate = pRegistry->FindWaitGate(hHandle);
  pthread_mutex_t *pLock = pRegistry->FindLock(hHandle);
  if (pGate == nullptr || pLock == nullptr) return GC_ERR_INVALID_HANDLE;

  CVurLockGuard handleGuard(pLock);
  T *pObject = pRegistry->FindObjectByLock(pLock);
  if (pObject == nullptr || static_cast<const void *>(pObject) != hHandle ||
      pRegistry->FindObjectByWaitGate(pGate) != pObject)
    return GC_ERR_INVALID_HANDLE;
  return pGate->RunWithWaitersOut([pObject](bool bSet) { pObject->ReleaseEventWait(bSet); },
                                  [&]() -> int { return fn(pObject); });
}

// The wait side: waits outside while the owner is being stopped or closed,
// then runs fn(object) holding only the gate's mutex.
template <class T, class Fn>
int RunAsEventWaiter(CHandleRegistry<T> *pRegistry, const void *hHandle, int nNoRegistry, Fn fn) {
  if (pRegistry == nullptr) return nNoRegistry;
  HandleWaitGate *pGate = pRegistry->FindWaitGate(hHandle);
  if (pGate == nullptr) return GC_ERR_INVALID_HANDLE;
  return pGate->RunAsWaiter([&]() -> int {
    T *pObject = pRegistry->FindObjectByWaitGate(pGate);
    if (pObject == nullptr || static_cast<const void *>(pObject) != hHandle) return GC_ERR_INVALID_HANDLE;
    return fn(pObject);
  });
}
