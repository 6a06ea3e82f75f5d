#include "Files/FileReplace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "VurUniqueFd.h"

namespace {
// The temporary name is the path and six characters that mkostemp fills in.
constexpr size_t kMaxPath = 4096;
constexpr char kSuffix[] = ".XXXXXX";
}  // namespace

bool WriteAllBytes(int nFd, const void *pData, size_t nSize) {
  const char *pBytes = static_cast<const char *>(pData);
  size_t nDone = 0;
  while (nDone < nSize) {
    const ssize_t nWritten = write(nFd, pBytes + nDone, nSize - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) return false;
    nDone += static_cast<size_t>(nWritten);
  }
  return true;
}

int ReplaceFileWhole(const char *pPath, const void *pData, size_t nSize, mode_t nMode) {
  if (pPath == nullptr || pPath[0] == '\0' || (pData == nullptr && nSize > 0)) return ZT_REPLACE_NO_TEMP_FILE;
  const size_t nLength = std::strlen(pPath);
  if (nLength + sizeof(kSuffix) > kMaxPath) return ZT_REPLACE_NO_TEMP_FILE;
  char chWork[kMaxPath];
  std::memcpy(chWork, pPath, nLength);
  std::memcpy(chWork + nLength, kSuffix, sizeof(kSuffix));

  CVurUniqueFd fd(mkostemp(chWork, O_CLOEXEC));
  if (!fd) return ZT_REPLACE_NO_TEMP_FILE;
  bool bOk = fchmod(fd.Get(), nMode) == 0 && WriteAllBytes(fd.Get(), pData, nSize) && fsync(fd.Get()) == 0;
  // Linux releases the descriptor even when close reports EINTR.
  if (close(fd.Release()) != 0 && errno != EINTR) bOk = false;
  if (bOk && rename(chWork, pPath) == 0) return ZT_REPLACE_OK;
  unlink(chWork);
  return ZT_REPLACE_WRITE_FAILED;
}
