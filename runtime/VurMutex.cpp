// Recursive mutexes owned by the caller.
#include <pthread.h>

#include "VurRuntime.h"

// Sets up mutexes that their holding thread may lock again, each lock needing its own unlock
// before others get in. Null is ignored throughout, so locking a null mutex guards nothing.
void VUR_InitMutex(pthread_mutex_t *pMutex) {
  if (pMutex == nullptr) {
    return;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(pMutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void VUR_LockMutex(pthread_mutex_t *pMutex) {
  if (pMutex != nullptr) {
    pthread_mutex_lock(pMutex);
  }
}

void VUR_UnlockMutex(pthread_mutex_t *pMutex) {
  if (pMutex != nullptr) {
    pthread_mutex_unlock(pMutex);
  }
}

void VUR_DestroyMutex(pthread_mutex_t *pMutex) {
  if (pMutex != nullptr) {
    pthread_mutex_destroy(pMutex);
  }
}
