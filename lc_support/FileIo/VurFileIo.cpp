/*
 * Wraps the system's descriptor calls so that callers get a simple result and read the reason for
 * a failed system call from errno. Device control takes a longer route: VUR_IoControl packs its
 * arguments into one record and sends it through g_pfnIoctl, an atomic pointer that
 * VUR_SetIoctlForTest swaps.
 */
#include "FileIo/VurFileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

int SystemIoctl(int nFd, unsigned long nRequest, void *pRecord) { return ioctl(nFd, nRequest, pRecord); }

std::atomic<VUR_IOCTL_FN> g_pfnIoctl{&SystemIoctl};

// Mode 1 and unlisted values both end in the default, so an unknown mode can neither create nor
// truncate a file.
int OpenFlags(int nAccessMode) {
  switch (nAccessMode) {
    case VUR_FILE_WRITE_NEW:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case VUR_FILE_READ_WRITE:
      return O_RDWR;
    case VUR_FILE_READ_WRITE_NEW:
      return O_RDWR | O_CREAT | O_TRUNC;
    case VUR_FILE_APPEND:
      return O_WRONLY | O_CREAT | O_APPEND;
    case VUR_FILE_READ_APPEND:
      return O_RDWR | O_CREAT | O_APPEND;
    default:
      return O_RDONLY;
  }
}

}  // namespace

int VUR_OpenFile(const char *pPath, int nAccessMode, unsigned int nPermissions) {
  if (pPath == nullptr) return -1;
  return open(pPath, OpenFlags(nAccessMode) | O_CLOEXEC, static_cast<mode_t>(nPermissions));
}

int VUR_ReadFile(int nFd, void *pBuffer, uint32_t nLength, uint32_t *pnBytes) {
  if (nFd == 0 || nLength == 0 || pBuffer == nullptr) {
    errno = EINVAL;
    return 0;
  }
  const ssize_t nRead = read(nFd, pBuffer, nLength);
  // A failed read leaves *pnBytes untouched. End of file is a success with 0 bytes and a short
  // read is a success too, so callers must look at the count.
  if (nRead < 0) return 0;
  if (pnBytes != nullptr) *pnBytes = static_cast<uint32_t>(nRead);
  return 1;
}

int VUR_WriteFile(int nFd, const void *pBuffer, uint32_t nLength, uint32_t *pnBytes) {
  if (nFd == 0 || nLength == 0 || pBuffer == nullptr) {
    errno = EINVAL;
    return 0;
  }
  const ssize_t nWritten = write(nFd, pBuffer, nLength);
  if (nWritten < 0) return 0;
  if (pnBytes != nullptr) *pnBytes = static_cast<uint32_t>(nWritten);
  return 1;
}

int64_t VUR_SeekFile(int nFd, int64_t nOffset, int nOrigin) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (nFd == 0 || nOrigin < 0 || nOrigin > 2) return VUR_SEEK_INVALID;
  return lseek(nFd, static_cast<off_t>(nOffset), kWhence[nOrigin]);
}

int64_t VUR_GetFileSize(int nFd) {
  // The offset is saved first because the size is found by seeking to the end. A descriptor that
  // cannot seek, such as a pipe, stops here.
  const off_t nCurrent = lseek(nFd, 0, SEEK_CUR);
  if (nCurrent < 0) return -1;
  const off_t nEnd = lseek(nFd, 0, SEEK_END);
  lseek(nFd, nCurrent, SEEK_SET);
  return nEnd;
}

int VUR_CloseFile(int nFd) { return close(nFd) == 0 ? 1 : 0; }

int VUR_IoControl(int nFd, uint32_t nRequest, void *pInBuffer, uint32_t nInLength, void *pOutBuffer,
                  uint32_t nOutLength, uint32_t *pnBytesReturned) {
  VUR_IOCTL_RECORD record;
  std::memset(&record, 0, sizeof(record));
  record.nInBuffer = reinterpret_cast<uintptr_t>(pInBuffer);
  record.nInLength = nInLength;
  record.nOutBuffer = reinterpret_cast<uintptr_t>(pOutBuffer);
  record.nOutLength = nOutLength;
  constexpr uint32_t kSizeMask = 0x3FFFu << 16;
  // The caller's own size bits are dropped before the record's size goes in: 0xC0040001 becomes
  // 0xC0000001, then 0xC11C0001.
  const uint32_t nSized = (nRequest & ~kSizeMask) | (static_cast<uint32_t>(sizeof(record)) << 16);
  const int nRet = g_pfnIoctl.load(std::memory_order_acquire)(nFd, nSized, &record);
  // Copied out on failure as well. The record was zeroed, so the count is 0 unless the call filled
  // it in.
  if (pnBytesReturned != nullptr) *pnBytesReturned = record.nBytesReturned;
  return nRet >= 0 ? 1 : 0;
}

int VUR_GetLastError(void) { return errno; }

void VUR_SetLastError(int nError) { errno = nError; }

void VUR_SetIoctlForTest(VUR_IOCTL_FN pfnIoctl) {
  g_pfnIoctl.store(pfnIoctl != nullptr ? pfnIoctl : &SystemIoctl, std::memory_order_release);
}
