/*
 * Opens a file, checks it through the descriptor and reads it in one or more calls. Open must
 * succeed before either read method; ReadAll is built on ReadInto and sizes the string for it. The
 * bound is tested at the open and again while reading, because the file may grow in between.
 */
#include "Files/WholeFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <new>

namespace {
constexpr uint64_t kChunk = 65536;
}

int CWholeFileReader::Open(int nDirFd, const char *pPath, uint64_t nMaxSize, EFileLinks eLinks) {
  // The old state is cleared first, so a failed Open leaves no earlier file to read from.
  m_Fd.Reset();
  m_stStat = {};
  m_nDone = 0;
  m_nMaxSize = nMaxSize;
  if (pPath == nullptr || pPath[0] == '\0') return ZT_FILE_CANNOT_OPEN;
  int nFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (eLinks == EFileLinks::Refuse) nFlags |= O_NOFOLLOW;
  CVurUniqueFd fd(openat(nDirFd, pPath, nFlags));
  if (!fd) return ZT_FILE_CANNOT_OPEN;
  struct stat st;
  // Checking the open descriptor rather than the path means that the file examined is the one read
  // later.
  if (fstat(fd.Get(), &st) != 0) return ZT_FILE_READ_ERROR;
  if (!S_ISREG(st.st_mode)) return ZT_FILE_NOT_REGULAR;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > nMaxSize) return ZT_FILE_TOO_LARGE;
  m_stStat = st;
  m_Fd = std::move(fd);
  return ZT_FILE_OK;
}

int CWholeFileReader::ReadInto(void *pBuffer, uint64_t nCapacity, uint64_t *pnRead) {
  if (pnRead != nullptr) *pnRead = 0;
  if (!m_Fd) return ZT_FILE_READ_ERROR;
  if (pBuffer == nullptr && nCapacity > 0) return ZT_FILE_READ_ERROR;
  uint8_t *pBytes = static_cast<uint8_t *>(pBuffer);
  uint64_t nRead = 0;
  while (nRead < nCapacity) {
    // POSIX leaves read requests above SSIZE_MAX implementation-defined.
    const uint64_t nWant = std::min<uint64_t>(nCapacity - nRead, SSIZE_MAX);
    const ssize_t n = read(m_Fd.Get(), pBytes + nRead, nWant);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (pnRead != nullptr) *pnRead = nRead;
      return ZT_FILE_READ_ERROR;
    }
    // Zero bytes mean the end of the file, which is a success with a count below nCapacity.
    if (n == 0) break;
    nRead += static_cast<uint64_t>(n);
    if (m_nDone + nRead > m_nMaxSize) {
      if (pnRead != nullptr) *pnRead = nRead;
      return ZT_FILE_TOO_LARGE;
    }
  }
  // The count carries over to later calls, so the bound applies to their sum.
  m_nDone += nRead;
  if (pnRead != nullptr) *pnRead = nRead;
  return ZT_FILE_OK;
}

int CWholeFileReader::ReadAll(std::string *pData) {
  if (pData == nullptr || !m_Fd) return ZT_FILE_READ_ERROR;
  try {
    pData->clear();
    // The size found at the open, plus one byte to see the end at once.
    const uint64_t nLeft = m_nDone < m_nMaxSize ? m_nMaxSize - m_nDone : 0;
    // The extra byte lets ReadInto notice a file beyond the bound; with UINT64_MAX as the bound,
    // adding it would wrap to 0.
    const uint64_t nLimit = nLeft < UINT64_MAX ? nLeft + 1 : UINT64_MAX;
    // A file of 10 bytes gets a capacity of 11: reading 10 leaves room, which proves the end
    // without another round.
    uint64_t nCapacity = std::min<uint64_t>(Size() + 1, nLimit);
    for (;;) {
      const size_t nUsed = pData->size();
      pData->resize(static_cast<size_t>(nCapacity));
      uint64_t nRead = 0;
      // Appends behind what earlier rounds read. Filling the string up to nLimit exceeds the bound
      // and returns ZT_FILE_TOO_LARGE, which ends the loop for a file that keeps growing.
      const int nRet = ReadInto(&(*pData)[nUsed], nCapacity - nUsed, &nRead);
      pData->resize(nUsed + static_cast<size_t>(nRead));
      if (nRet != ZT_FILE_OK) {
        pData->clear();
        return nRet;
      }
      if (pData->size() < nCapacity) return ZT_FILE_OK;  // the end came first
      // The file grew after the open: read on in chunks up to the bound.
      nCapacity = std::min<uint64_t>(nCapacity + kChunk, nLimit);
    }
  } catch (...) {
    pData->clear();
    return ZT_FILE_NO_MEMORY;
  }
}

int ReadWholeFileAt(int nDirFd, const char *pPath, uint64_t nMaxSize, std::string *pData, struct stat *pStat,
                    EFileLinks eLinks) {
  if (pData == nullptr) return ZT_FILE_READ_ERROR;
  CWholeFileReader reader;
  int nRet = reader.Open(nDirFd, pPath, nMaxSize, eLinks);
  if (nRet == ZT_FILE_OK) nRet = reader.ReadAll(pData);
  // *pStat is written only on success and holds the status from the open, so its size can differ
  // from the data's if the file changed.
  if (nRet == ZT_FILE_OK && pStat != nullptr) *pStat = reader.Stat();
  return nRet;
}
