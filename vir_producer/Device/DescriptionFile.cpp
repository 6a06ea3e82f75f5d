/*
 * Loads a description file into one aligned buffer, allocated on first use and kept for later
 * reads until Free. Read accepts regular files only and stores up to CAPACITY bytes followed by a
 * zero byte. If the path cannot be opened or is no regular file, the earlier text and size remain.
 */
#include "DescriptionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VurRuntime.h"
#include "ZtGenTL.h"

bool CDescriptionFile::Allocate() {
  if (m_pBuffer == nullptr) {
    // One byte more than the description may take, for its terminator.
    m_pBuffer = static_cast<char *>(VUR_AlignedMalloc(CAPACITY + 1, 32));
    if (m_pBuffer == nullptr) return false;
    m_pBuffer[0] = '\0';
  }
  return true;
}

int CDescriptionFile::Read(const char *pPath) {
  if (!Allocate()) return GC_ERR_INVALID_HANDLE;
  if (pPath == nullptr) return GC_ERR_RESOURCE_IN_USE;
  // Non-blocking, so that a FIFO at the path cannot hold the caller.
  const int nFd = open(pPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (nFd < 0) return GC_ERR_RESOURCE_IN_USE;
  struct stat st;
  if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(nFd);
    return GC_ERR_RESOURCE_IN_USE;
  }
  uint32_t nSize = 0;
  while (nSize < CAPACITY) {
    const ssize_t nRead = read(nFd, m_pBuffer + nSize, CAPACITY - nSize);
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) break;
    nSize += static_cast<uint32_t>(nRead);
  }
  close(nFd);
  // nSize can equal CAPACITY here; the extra byte from Allocate makes that index valid.
  m_pBuffer[nSize] = '\0';
  m_nSize = nSize;
  return GC_ERR_SUCCESS;
}

void CDescriptionFile::Free() {
  VUR_AlignedFree(m_pBuffer);
  m_pBuffer = nullptr;
  m_nSize = 0;
}
