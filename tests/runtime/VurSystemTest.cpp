// The System V semaphore group and dynamic loading.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>

#include "VurRuntime.h"

namespace {

TEST(VurSemaphore, CreatesAPrivateSetAndOpensItAgain) {
  // A writable array, because mkstemp replaces the X characters in place. The file stays until the
  // end, since the key names its path.
  char achPath[] = "/tmp/vur_semaphore_XXXXXX";
  const int nFd = mkstemp(achPath);
  ASSERT_GE(nFd, 0);
  close(nFd);
  const VUR_SEM_KEY key = {achPath, 'V'};

  int nId = -1;
  ASSERT_EQ(0, VUR_CreateSemaphore(&key, &nId));
  ASSERT_GE(nId, 0);
  semid_ds info{};
  ASSERT_EQ(0, semctl(nId, 0, IPC_STAT, &info));
  // The mask keeps just the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(0600u, info.sem_perm.mode & 0777u);
  // The count starts at 1, so the first wait takes it to 0 without blocking and the post brings it
  // back.
  EXPECT_EQ(1, semctl(nId, 0, GETVAL));

  EXPECT_EQ(0, VUR_WaitSemaphore(&nId));
  EXPECT_EQ(0, semctl(nId, 0, GETVAL));
  EXPECT_EQ(0, VUR_PostSemaphore(&nId));
  EXPECT_EQ(1, semctl(nId, 0, GETVAL));

  // The set exists now: the second creation opens it and answers its id.
  int nSecond = -1;
  EXPECT_EQ(nId, VUR_CreateSemaphore(&key, &nSecond));
  EXPECT_EQ(nId, nSecond);

  // System V sets outlive the process, so the set must be removed explicitly.
  semctl(nId, 0, IPC_RMID);
  unlink(achPath);

  EXPECT_EQ(-1, VUR_CreateSemaphore(nullptr, &nSecond));
  EXPECT_EQ(-1, VUR_WaitSemaphore(nullptr));
  EXPECT_EQ(-1, VUR_PostSemaphore(nullptr));
}

TEST(VurLibrary, LoadsLooksUpAndFrees) {
  void *pLib = VUR_LoadLibrary("libm.so.6");
  ASSERT_NE(nullptr, pLib);
  EXPECT_NE(nullptr, VUR_GetProcAddress(pLib, "cos"));
  EXPECT_EQ(nullptr, VUR_GetProcAddress(pLib, "no_such_symbol_here"));
  EXPECT_EQ(nullptr, VUR_GetProcAddress(pLib, nullptr));
  EXPECT_EQ(0, VUR_FreeLibrary(pLib));

  EXPECT_EQ(nullptr, VUR_LoadLibrary("libno_such_library.so"));
  EXPECT_EQ(nullptr, VUR_LoadLibrary(nullptr));
  EXPECT_EQ(nullptr, VUR_GetProcAddress(nullptr, "cos"));
  // Freeing answers 0 on success, so null has to give something else.
  EXPECT_NE(0, VUR_FreeLibrary(nullptr));
  EXPECT_STREQ("1.3.0", VUR_GetVersion());
}

}  // namespace
