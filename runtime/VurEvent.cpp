// Win32-style event objects over a POSIX semaphore. The semaphore holds the
// state (above 0: set); the mutex serialises set, reset and destruction.
// Waits retry after a signal and measure time-outs on the monotonic clock, so
// that neither a signal nor a change of the wall clock ends or stretches them.
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <new>

#include "VurRuntime.h"

#if defined(__SANITIZE_THREAD__)
#define VUR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VUR_TSAN 1
#endif
#endif
#ifdef VUR_TSAN
#include <sanitizer/tsan_interface.h>
#endif

struct EventObject {
  int bManualReset;
  sem_t sem;
  pthread_mutex_t mutex;
  bool bInitialised;
  // Counts sets; a reset records the count it cleared, so that a waiter that
  // re-posts a manual-reset event after waking never undoes a later reset.
  unsigned long nSets;
  unsigned long nSetsAtReset;
};

namespace {

constexpr long kNanosPerSecond = 1000000000L;

bool InitEvent(EventObject *pEvent, int bManualReset, int nInitialCount) {
  if (pEvent->bInitialised) {
    return true;
  }
  if (pthread_mutex_init(&pEvent->mutex, nullptr) != 0) {
    return false;
  }
  if (sem_init(&pEvent->sem, 0, static_cast<unsigned int>(nInitialCount)) != 0) {
    pthread_mutex_destroy(&pEvent->mutex);
    return false;
  }
  pEvent->bManualReset = bManualReset;
  pEvent->nSets = nInitialCount > 0 ? 1 : 0;
  pEvent->nSetsAtReset = 0;
  pEvent->bInitialised = true;
  return true;
}

// A successful wait: a manual-reset event stays set for the next waiter.
int Acquired(EventObject *pEvent) {
#ifdef VUR_TSAN
  // The sanitizer does not intercept sem_clockwait; pair it with sem_post here.
  __tsan_acquire(&pEvent->sem);
#endif
  if (pEvent->bManualReset) {
    CVurLockGuard lock(&pEvent->mutex);
    int nValue = 0;
    sem_getvalue(&pEvent->sem, &nValue);
    if (nValue == 0 && pEvent->nSets != pEvent->nSetsAtReset) {
      sem_post(&pEvent->sem);
    }
  }
  return 0;
}

int WaitForever(EventObject *pEvent) {
  int nRet;
  do {
    nRet = sem_wait(&pEvent->sem);
  } while (nRet != 0 && errno == EINTR);
  if (nRet != 0) {
    return errno == ETIMEDOUT ? ETIMEDOUT : -1;
  }
  return Acquired(pEvent);
}

int WaitTimed(EventObject *pEvent, int nMilliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += nMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(nMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= kNanosPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosPerSecond;
  }
  int nRet;
  do {
    nRet = sem_clockwait(&pEvent->sem, CLOCK_MONOTONIC, &deadline);
  } while (nRet != 0 && errno == EINTR);
  if (nRet != 0) {
    return errno;
  }
  return Acquired(pEvent);
}

}  // namespace

EventObject *VUR_CreateEvent(int bManualReset, int nInitialCount) {
  EventObject *pEvent = new (std::nothrow) EventObject;
  if (pEvent == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  pEvent->bInitialised = false;
  if (!InitEvent(pEvent, bManualReset, nInitialCount)) {
    delete pEvent;
    errno = ENOMEM;
    return nullptr;
  }
  return pEvent;
}

int VUR_WaitEvent(EventObject *pEvent, int nMilliseconds) {
  if (pEvent == nullptr) {
    return EINVAL;
  }
  if (nMilliseconds == VUR_WAIT_INFINITE) {
    return WaitForever(pEvent);
  }
  if (nMilliseconds < 0) {
    return EINVAL;
  }
  return WaitTimed(pEvent, nMilliseconds);
}

int VUR_WaitEvent64(EventObject *pEvent, uint64_t nMilliseconds) {
  if (nMilliseconds >= static_cast<uint64_t>(INT32_MAX)) {
    return VUR_WaitEvent(pEvent, VUR_WAIT_INFINITE);
  }
  return VUR_WaitEvent(pEvent, static_cast<int>(nMilliseconds));
}

int VUR_SetEvent(EventObject *pEvent) {
  if (pEvent == nullptr) {
    return 0;
  }
  CVurLockGuard lock(&pEvent->mutex);
  ++pEvent->nSets;
  int nValue = 0;
  sem_getvalue(&pEvent->sem, &nValue);
  if (nValue > 0) {
    return 1;
  }
  return sem_post(&pEvent->sem) == 0 ? 1 : 0;
}

int VUR_ResetEvent(EventObject *pEvent) {
  if (pEvent == nullptr) {
    return 0;
  }
  CVurLockGuard lock(&pEvent->mutex);
  int nValue = 0;
  while (sem_getvalue(&pEvent->sem, &nValue) == 0 && nValue > 0) {
    sem_trywait(&pEvent->sem);
  }
  pEvent->nSetsAtReset = pEvent->nSets;
  return 1;
}

int VUR_CloseEvent(EventObject *pEvent) {
  if (pEvent == nullptr) {
    return 0;
  }
  if (pEvent->bInitialised) {
    pthread_mutex_lock(&pEvent->mutex);
    sem_destroy(&pEvent->sem);
    pthread_mutex_unlock(&pEvent->mutex);
    pthread_mutex_destroy(&pEvent->mutex);
    pEvent->bInitialised = false;
  }
  delete pEvent;
  return 1;
}
