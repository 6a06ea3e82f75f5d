// Threads with an optional real-time priority level.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "VurRuntime.h"

// Starts joinable threads and hands out a heap handle holding the thread id. A level takes effect
// only when the process runs with effective user id 0; otherwise the thread gets default
// attributes. Joining leaves the handle allocated and freeing it does not wait, so join first,
// then free.
struct VUR_THREAD {
  pthread_t tid;
};

// Level 1 gives 25 and level 5 gives 99; any level past the table, such as 6, gives the middle
// value 50.
int VUR_ThreadPriorityForLevel(unsigned int nLevel) {
  static const int s_anPriority[] = {1, 25, 50, 75, 99, 99};
  return nLevel < sizeof(s_anPriority) / sizeof(s_anPriority[0]) ? s_anPriority[nLevel] : 50;
}

// The upper bound is applied last, so it wins if nMin exceeds nMax.
int VUR_ClampPriority(int nPriority, int nMin, int nMax) {
  if (nPriority < nMin) {
    nPriority = nMin;
  }
  if (nPriority > nMax) {
    nPriority = nMax;
  }
  return nPriority;
}

namespace {

// Creates the thread with SCHED_FIFO at the level's priority; falls back to
// default attributes when the real-time creation fails.
int CreateRealTime(pthread_t *pTid, unsigned int nLevel, VUR_THREAD_PROC pfnEntry, void *pArg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return pthread_create(pTid, nullptr, pfnEntry, pArg);
  }
  int nInherit = PTHREAD_INHERIT_SCHED;
  pthread_attr_getinheritsched(&attr, &nInherit);
  // Without explicit scheduling, pthread_create would ignore the policy and priority set below and
  // copy the creating thread's.
  if (nInherit == PTHREAD_INHERIT_SCHED) {
    nInherit = PTHREAD_EXPLICIT_SCHED;
  }
  pthread_attr_setinheritsched(&attr, nInherit);
  pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
  sched_param param{};
  param.sched_priority = VUR_ClampPriority(VUR_ThreadPriorityForLevel(nLevel), sched_get_priority_min(SCHED_FIFO),
                                           sched_get_priority_max(SCHED_FIFO));
  pthread_attr_setschedparam(&attr, &param);
  int nRet = pthread_create(pTid, &attr, pfnEntry, pArg);
  if (nRet != 0) {
    nRet = pthread_create(pTid, nullptr, pfnEntry, pArg);
  }
  pthread_attr_destroy(&attr);
  return nRet;
}

}  // namespace

VUR_THREAD *VUR_CreateThread(const unsigned int *pnLevel, VUR_THREAD_PROC pfnEntry, void *pArg) {
  if (pfnEntry == nullptr) {
    return nullptr;
  }
  VUR_THREAD *pThread = static_cast<VUR_THREAD *>(malloc(sizeof(VUR_THREAD)));
  if (pThread == nullptr) {
    return nullptr;
  }
  // *pnLevel is read only on the real-time path. The new thread may already be running before the
  // caller receives the handle.
  const int nRet = (pnLevel == nullptr || geteuid() != 0) ? pthread_create(&pThread->tid, nullptr, pfnEntry, pArg)
                                                          : CreateRealTime(&pThread->tid, *pnLevel, pfnEntry, pArg);
  if (nRet != 0) {
    free(pThread);
    return nullptr;
  }
  return pThread;
}

int VUR_JoinThread(VUR_THREAD *pThread) {
  if (pThread != nullptr && pthread_join(pThread->tid, nullptr) != 0) {
    printf("*******************thread join fail \n");
    fflush(stdout);
  }
  return 0;
}

// Releases the handle only; the thread itself is not stopped.
int VUR_FreeThread(VUR_THREAD *pThread) {
  if (pThread == nullptr) {
    return 1;
  }
  free(pThread);
  return 0;
}

// Ends the calling thread without returning; a join on it then completes.
void VUR_ExitThread(void) { pthread_exit(nullptr); }
