// The wait-gate protocol between EventGetData and the calls that stop, close
// or unregister a stream's event.
#pragma once

#include <time.h>

#include "DataStreamLayer.h"
#include "GenTLImp/ModuleRegistries.h"

// Holding the stream's handle lock: keeps new EventGetData callers out, wakes
// the one that waits, waits for it to leave, resets the event and runs fn with
// the gate's mutex held. nNoRegistry is the answer when no stream was ever opened.
template <class Fn>
int RunWithEventWaitersOut(DS_HANDLE hStream, int nNoRegistry, Fn fn) {
  DataStreamRegistry *pRegistry = DataStreamRegistry::Current();
  if (pRegistry == nullptr) return nNoRegistry;
  HandleWaitGate *pGate = pRegistry->FindWaitGate(hStream);
  pthread_mutex_t *pLock = pRegistry->FindLock(hStream);
  if (pGate == nullptr || pLock == nullptr) return GC_ERR_INVALID_HANDLE;

  CVurLockGuard handleGuard(pLock);
  CDataStreamLayer *pStream = pRegistry->FindObjectByLock(pLock);
  if (pStream == nullptr || pStream != hStream || pRegistry->FindObjectByWaitGate(pGate) != pStream)
    return GC_ERR_INVALID_HANDLE;

  pGate->m_nStopping.store(1);
  pStream->ReleaseEventWait(true);
  CVurLockGuard gateGuard(&pGate->m_Mutex);
  pGate->m_nStopping.store(0);
  pStream->ReleaseEventWait(false);
  return fn(pStream);
}

// The wait side of the gate, for EventGetData: waits outside while the
// stream is being stopped or closed, then runs fn(stream) holding only the
// gate's mutex. A caller that got the mutex while a stop began (it queued
// for it behind an earlier waiter) steps out again, so that it never waits
// on an event that the earlier waiter already consumed.
template <class Fn>
int RunAsEventWaiter(EVENT_HANDLE hEvent, Fn fn) {
  DataStreamRegistry *pRegistry = DataStreamRegistry::Current();
  if (pRegistry == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  HandleWaitGate *pGate = pRegistry->FindWaitGate(hEvent);
  if (pGate == nullptr) return GC_ERR_INVALID_HANDLE;
  for (;;) {
    while (pGate->m_nStopping.load() != 0) {
      const struct timespec stPause = {0, 1000000};
      nanosleep(&stPause, nullptr);
    }
    CVurLockGuard gateGuard(&pGate->m_Mutex);
    if (pGate->m_nStopping.load() != 0) continue;
    CDataStreamLayer *pStream = pRegistry->FindObjectByWaitGate(pGate);
    if (pStream == nullptr || pStream != hEvent) return GC_ERR_INVALID_HANDLE;
    return fn(pStream);
  }
}
