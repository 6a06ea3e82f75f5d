// System V semaphore keyed by a path and a project id. The set is private to
// the owning user.
#include <sys/ipc.h>
#include <sys/sem.h>

#include "VurRuntime.h"

namespace {

// Opens or creates a one-semaphore set that starts at 1 and so works as a lock between processes.
// Wait subtracts 1, blocking at 0, and post adds it back.
constexpr int kMode = 0600;

union SemArg {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

int SemStep(const int *pnId, short nOp) {
  if (pnId == nullptr) {
    return -1;
  }
  struct sembuf op {};
  op.sem_num = 0;
  op.sem_op = nOp;
  // The kernel reverts the step when the process exits, so a dead holder does not keep the
  // semaphore.
  op.sem_flg = SEM_UNDO;
  return semop(*pnId, &op, 1);
}

}  // namespace

int VUR_CreateSemaphore(const VUR_SEM_KEY *pKey, int *pnId) {
  if (pKey == nullptr || pKey->pPath == nullptr || pnId == nullptr) {
    return -1;
  }
  const key_t key = ftok(pKey->pPath, pKey->nProjectId);
  if (key == -1) {
    *pnId = -1;
    return -1;
  }
  int nId = semget(key, 1, IPC_CREAT | IPC_EXCL | kMode);
  // Only the creator sets the value; doing so on an existing set would release a semaphore someone
  // holds.
  if (nId >= 0) {
    SemArg arg{};
    arg.val = 1;
    *pnId = nId;
    return semctl(nId, 0, SETVAL, arg);
  }
  nId = semget(key, 1, kMode);
  *pnId = nId;
  return nId;
}

int VUR_WaitSemaphore(const int *pnId) { return SemStep(pnId, -1); }

int VUR_PostSemaphore(const int *pnId) { return SemStep(pnId, 1); }
