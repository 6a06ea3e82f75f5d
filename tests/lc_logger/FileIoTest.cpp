/*
 * Checks the file wrappers against real files in a temporary folder and the control call against a
 * replaced ioctl. The wrappers answer 1 for success and 0 for failure, while open gives a
 * descriptor or -1 and seek gives the new position or VUR_SEEK_INVALID. The file case builds its
 * contents step by step, so each later size and position depends on the writes before it. The
 * fakes for ioctl leave what they saw in globals, which the test reads after the call returns.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileIo/VurFileIo.h"
#include "LogTestSupport.h"

namespace {

using lc_log_test::CTempDir;

TEST(VurFileIo, ArgumentChecksSetEinvalWithoutSystemCalls) {
  char chBuffer[4];
  uint32_t nBytes = 99;
  struct Case {
    int nFd;
    void *pBuffer;
    uint32_t nLength;
  };
  // Descriptor 0 counts as invalid here, as do a zero length and a null buffer. Descriptor 5 need
  // not be open, because the arguments are checked first.
  const Case cases[] = {{0, chBuffer, 4}, {5, chBuffer, 0}, {5, nullptr, 4}};
  for (const Case &c : cases) {
    VUR_SetLastError(0);
    EXPECT_EQ(0, VUR_ReadFile(c.nFd, c.pBuffer, c.nLength, &nBytes));
    EXPECT_EQ(EINVAL, VUR_GetLastError());
    VUR_SetLastError(0);
    EXPECT_EQ(0, VUR_WriteFile(c.nFd, c.pBuffer, c.nLength, &nBytes));
    EXPECT_EQ(EINVAL, VUR_GetLastError());
  }
  // The byte count is not touched when the arguments are refused.
  EXPECT_EQ(99u, nBytes);
  EXPECT_EQ(-1, VUR_OpenFile(nullptr, VUR_FILE_READ, 0));
  EXPECT_EQ(VUR_SEEK_INVALID, VUR_SeekFile(0, 0, 0));
  VUR_SetLastError(0);
  EXPECT_EQ(VUR_SEEK_INVALID, VUR_SeekFile(5, 0, 3));
  // An unknown origin fails without setting an error, unlike the read and write checks above.
  EXPECT_EQ(0, VUR_GetLastError());
}

TEST(VurFileIo, AccessModesWriteReadSeekAndSize) {
  CTempDir dir;
  const std::string strPath = dir / "data.bin";
  int nFd = VUR_OpenFile(strPath.c_str(), VUR_FILE_WRITE_NEW, 0600);
  ASSERT_GE(nFd, 0);
  EXPECT_TRUE(fcntl(nFd, F_GETFD) & FD_CLOEXEC);
  uint32_t nBytes = 0;
  EXPECT_EQ(1, VUR_WriteFile(nFd, "abcdef", 6, &nBytes));
  EXPECT_EQ(6u, nBytes);
  EXPECT_EQ(1, VUR_CloseFile(nFd));

  nFd = VUR_OpenFile(strPath.c_str(), VUR_FILE_APPEND, 0600);
  ASSERT_GE(nFd, 0);
  EXPECT_EQ(1, VUR_WriteFile(nFd, "gh", 2, nullptr));
  EXPECT_EQ(1, VUR_CloseFile(nFd));

  nFd = VUR_OpenFile(strPath.c_str(), VUR_FILE_READ, 0);
  ASSERT_GE(nFd, 0);
  EXPECT_EQ(2, VUR_SeekFile(nFd, 2, 0));
  // Asking for the size must keep the position at 2, or the read below would not start at "c".
  EXPECT_EQ(8, VUR_GetFileSize(nFd));
  char chBuffer[8] = {0};
  EXPECT_EQ(1, VUR_ReadFile(nFd, chBuffer, 3, &nBytes));
  EXPECT_EQ(3u, nBytes);
  EXPECT_EQ("cde", std::string(chBuffer, 3));
  // The read ended at 5, so one step on from there is 6. One back from the end of 8 bytes is 7.
  EXPECT_EQ(6, VUR_SeekFile(nFd, 1, 1));
  EXPECT_EQ(7, VUR_SeekFile(nFd, -1, 2));
  EXPECT_EQ(1, VUR_CloseFile(nFd));
  EXPECT_EQ(0, VUR_CloseFile(nFd));

  // This mode empties the existing file, hence the size 0 after eight bytes were written.
  nFd = VUR_OpenFile(strPath.c_str(), VUR_FILE_READ_WRITE_NEW, 0600);
  ASSERT_GE(nFd, 0);
  EXPECT_EQ(0, VUR_GetFileSize(nFd));
  EXPECT_EQ(1, VUR_CloseFile(nFd));
}

unsigned long g_nSeenRequest = 0;
VUR_IOCTL_RECORD g_seenRecord;

// Copies the record while it is still valid, then fills in the returned byte count as a driver
// would.
int FakeIoctl(int, unsigned long nRequest, void *pRecord) {
  g_nSeenRequest = nRequest;
  std::memcpy(&g_seenRecord, pRecord, sizeof(g_seenRecord));
  static_cast<VUR_IOCTL_RECORD *>(pRecord)->nBytesReturned = 12;
  return 0;
}

int FailingIoctl(int, unsigned long, void *) { return -1; }

TEST(VurFileIo, IoControlSizesTheRequestAndFillsTheRecord) {
  VUR_SetIoctlForTest(&FakeIoctl);
  char chIn[4] = {1, 2, 3, 4};
  char chOut[8];
  uint32_t nReturned = 0;
  // The size field in bits 16 to 29 of the request changes from 0x004 to 0x11C, which is 284. The
  // direction bits and the low 16 bits stay as they were given.
  EXPECT_EQ(1, VUR_IoControl(7, 0xC0040001u, chIn, 4, chOut, 8, &nReturned));
  EXPECT_EQ(0xC11C0001ul, g_nSeenRequest);
  // Packed fields are copied out before they are compared.
  const uint64_t nInBuffer = g_seenRecord.nInBuffer;
  const uint32_t nInLength = g_seenRecord.nInLength;
  const uint64_t nOutBuffer = g_seenRecord.nOutBuffer;
  const uint32_t nOutLength = g_seenRecord.nOutLength;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chIn), nInBuffer);
  EXPECT_EQ(4u, nInLength);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chOut), nOutBuffer);
  EXPECT_EQ(8u, nOutLength);
  EXPECT_EQ(12u, nReturned);
  VUR_SetIoctlForTest(&FailingIoctl);
  EXPECT_EQ(0, VUR_IoControl(7, 0x1, nullptr, 0, nullptr, 0, nullptr));
  // Null puts the system's ioctl back, which the last call of this test relies on.
  VUR_SetIoctlForTest(nullptr);
  // A request the descriptor does not know fails in the system.
  CTempDir dir;
  const int nFd = VUR_OpenFile((dir / "x").c_str(), VUR_FILE_WRITE_NEW, 0600);
  EXPECT_EQ(0, VUR_IoControl(nFd, 0xC0040001u, nullptr, 0, nullptr, 0, nullptr));
  VUR_CloseFile(nFd);
}

}  // namespace
