// One reader for whole files: a regular file opened read-only, close-on-exec
// and non-blocking (a FIFO at the path never holds the caller), without
// following a link in its last component unless the caller asks for it, and
// no larger than the caller's bound. The descriptor is owned, so no path can
// leak it. The forms taking a directory descriptor resolve a relative path
// from that folder (openat); AT_FDCWD stands for the working folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "VurUniqueFd.h"

enum EWholeFileResult {
  ZT_FILE_OK = 0,
  ZT_FILE_CANNOT_OPEN = -1,  // missing, not permitted, a link, or a null path; errno tells
  ZT_FILE_NOT_REGULAR = -2,  // a folder, FIFO, device or socket
  ZT_FILE_TOO_LARGE = -3,    // more bytes than the bound
  ZT_FILE_READ_ERROR = -4,
  ZT_FILE_NO_MEMORY = -5,
};

enum class EFileLinks { Refuse, Follow };

class CWholeFileReader {
 public:
  CWholeFileReader() = default;
  CWholeFileReader(const CWholeFileReader &) = delete;
  CWholeFileReader &operator=(const CWholeFileReader &) = delete;

  // Opens the file and checks its kind and size (at most nMaxSize bytes).
  int Open(int nDirFd, const char *pPath, uint64_t nMaxSize, EFileLinks eLinks = EFileLinks::Refuse);
  int Open(const char *pPath, uint64_t nMaxSize, EFileLinks eLinks = EFileLinks::Refuse) {
    return Open(AT_FDCWD, pPath, nMaxSize, eLinks);
  }

  // Size and mode as the open found them.
  uint64_t Size() const { return static_cast<uint64_t>(m_stStat.st_size); }
  const struct stat &Stat() const { return m_stStat; }

  // Reads on until the end of the file or nCapacity bytes; *pnRead is the
  // count. A file that grew beyond the bound answers ZT_FILE_TOO_LARGE.
  int ReadInto(void *pBuffer, uint64_t nCapacity, uint64_t *pnRead);
  // Reads the rest of the file into *pData (replaced). Throws nothing.
  int ReadAll(std::string *pData);

  void Close() { m_Fd.Reset(); }

 private:
  CVurUniqueFd m_Fd;
  struct stat m_stStat = {};
  uint64_t m_nMaxSize = 0;
  uint64_t m_nDone = 0;
};

// Open and ReadAll in one call; pStat (may be null) receives the file's
// status. Throws nothing.
int ReadWholeFileAt(int nDirFd, const char *pPath, uint64_t nMaxSize, std::string *pData, struct stat *pStat = nullptr,
                    EFileLinks eLinks = EFileLinks::Refuse);
inline int ReadWholeFile(const char *pPath, uint64_t nMaxSize, std::string *pData, struct stat *pStat = nullptr,
                         EFileLinks eLinks = EFileLinks::Refuse) {
  return ReadWholeFileAt(AT_FDCWD, pPath, nMaxSize, pData, pStat, eLinks);
}
