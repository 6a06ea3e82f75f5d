// A wait gate for an event owner: keeps event waiters out while the owner
// is being stopped or closed, wakes the waiter inside and waits for it to
// leave. Waiters outside block on a condition until the stop is over.
#pragma once

#include <pthread.h>

#include <atomic>

#include "VurRuntime.h"

class CWaitGate {
 public:
  CWaitGate() {
    VUR_InitMutex(&m_Mutex);
    pthread_mutex_init(&m_StateLock, nullptr);
    pthread_cond_init(&m_Cond, nullptr);
  }
  ~CWaitGate() {
    pthread_cond_destroy(&m_Cond);
    pthread_mutex_destroy(&m_StateLock);
    VUR_DestroyMutex(&m_Mutex);
  }
  CWaitGate(const CWaitGate &) = delete;
  CWaitGate &operator=(const CWaitGate &) = delete;

  // The stop side: keeps new waiters out, wake(true) wakes the waiter
  // inside, waits for it to leave, lets waiters in again, calls wake(false)
  // and runs fn() holding m_Mutex, so that no waiter enters while it runs.
  template <class Wake, class Fn>
  int RunWithWaitersOut(Wake wake, Fn fn) {
    AddStopping(1);
    wake(true);
    CVurLockGuard inside(&m_Mutex);
    AddStopping(-1);
    wake(false);
    return fn();
  }

  // The wait side: blocks while a stop runs, then runs fn() holding m_Mutex.
  // A waiter that got the mutex while a stop began (it queued behind an
  // earlier waiter) steps out again, so that it never waits on an event that
  // the earlier waiter already consumed.
  template <class Fn>
  int RunAsWaiter(Fn fn) {
    for (;;) {
      WaitWhileStopping();
      CVurLockGuard inside(&m_Mutex);
      if (m_nStopping.load() != 0) continue;
      return fn();
    }
  }

  // Back to the open state, for a gate handed to a new owner.
  void Reset() {
    pthread_mutex_lock(&m_StateLock);
    m_nStopping.store(0);
    pthread_cond_broadcast(&m_Cond);
    pthread_mutex_unlock(&m_StateLock);
  }

  // Stops in progress; waiters stay out while it is not 0.
  std::atomic<int> m_nStopping{0};
  // Held by the one waiter inside, and by a stop while its fn runs.
  pthread_mutex_t m_Mutex;

 private:
  void AddStopping(int nDelta) {
    pthread_mutex_lock(&m_StateLock);
    if (m_nStopping.fetch_add(nDelta) + nDelta <= 0) pthread_cond_broadcast(&m_Cond);
    pthread_mutex_unlock(&m_StateLock);
  }
  void WaitWhileStopping() {
    pthread_mutex_lock(&m_StateLock);
    while (m_nStopping.load() > 0) pthread_cond_wait(&m_Cond, &m_StateLock);
    pthread_mutex_unlock(&m_StateLock);
  }

  pthread_mutex_t m_StateLock;
  pthread_cond_t m_Cond;
};
