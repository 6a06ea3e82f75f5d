/*
 * Replaces a file by way of a work file in the same folder. The path form splits off the folder,
 * opens it and hands over to the descriptor form, which takes the folder's lock, sweeps out
 * leftovers, creates and fills the work file and renames it. The sweep relies on that lock:
 * without it, the work file of a running writer would be deleted.
 */
#include "Files/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Files/PathWalk.h"
#include "VurUniqueFd.h"

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kRandomChars = 6;

// Holds the folder's replace lock; the lock file is kept, since removing it
// would let two writers lock different files.
class CFolderLock {
 public:
  explicit CFolderLock(int nDirFd) {
    CVurUniqueFd fd;
    if (OpenLockFileAt(nDirFd, ZT_REPLACE_LOCK_NAME, 0600, &fd) != 0) return;
    int nRet;
    do {
      nRet = flock(fd.Get(), LOCK_EX);
    } while (nRet != 0 && errno == EINTR);
    // The descriptor is kept only once the lock is granted, so a valid m_Fd means a held lock. The
    // lock lasts as long as this object owns the descriptor.
    if (nRet == 0) m_Fd = std::move(fd);
  }
  bool IsHeld() const { return m_Fd.IsValid(); }

 private:
  CVurUniqueFd m_Fd;
};

// Removes the work files that dead writers left in the folder; the caller
// holds the folder's lock, so no live writer owns one.
void RemoveStaleWorkFiles(int nDirFd) {
  // Opening "." gives the listing its own read position and a descriptor that closedir may close,
  // while nDirFd stays open for the caller.
  const int nListFd = openat(nDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nListFd < 0) return;
  DIR *pDir = fdopendir(nListFd);
  if (pDir == nullptr) {
    close(nListFd);
    return;
  }
  while (const dirent *pEntry = readdir(pDir)) {
    struct stat st;
    // unlinkat removes a link itself, never what it points at.
    if (IsReplaceWorkFileName(pEntry->d_name) && fstatat(nDirFd, pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
      unlinkat(nDirFd, pEntry->d_name, 0);
  }
  closedir(pDir);
}

// Creates a new work file for pName; its name goes to chWork.
int CreateWorkFile(int nDirFd, const char *pName, char (&chWork)[kMaxName + 1]) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int nTry = 0; nTry < 100; ++nTry) {
    unsigned char chRandom[kRandomChars] = {};
    if (getrandom(chRandom, sizeof(chRandom), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(chRandom))) {
      // Used when getrandom cannot deliver all six bytes without waiting. The name need not be
      // secret, since O_EXCL below refuses one that exists; nTry changes the seed for the next
      // attempt.
      const unsigned nSeed = static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(nTry) * 40503u +
                             static_cast<unsigned>(clock());
      for (size_t i = 0; i < kRandomChars; ++i) chRandom[i] = static_cast<unsigned char>(nSeed >> (i * 5));
    }
    char chSuffix[kRandomChars + 1];
    // The divisor is 62, which leaves out the string's terminator: a random byte of 200 gives
    // index 14, the letter O.
    for (size_t i = 0; i < kRandomChars; ++i) chSuffix[i] = kChars[chRandom[i] % (sizeof(kChars) - 1)];
    chSuffix[kRandomChars] = '\0';
    std::snprintf(chWork, sizeof(chWork), "%s%s%s", pName, ZT_REPLACE_WORK_MARK, chSuffix);
    const int nFd = openat(nDirFd, chWork, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another attempt; other errors would come back with a new
    // name too.
    if (nFd >= 0 || errno != EEXIST) return nFd;
  }
  return -1;
}

}  // namespace

bool IsReplaceWorkFileName(const char *pName) {
  if (pName == nullptr) return false;
  const size_t nLength = std::strlen(pName);
  const size_t nMark = sizeof(ZT_REPLACE_WORK_MARK) - 1;
  // The mark has 8 characters and the suffix 6, so a work file's name has at least 15. The lock
  // file's own name has 12 and is therefore never swept away.
  if (nLength <= nMark + kRandomChars) return false;
  return std::strncmp(pName + nLength - kRandomChars - nMark, ZT_REPLACE_WORK_MARK, nMark) == 0;
}

bool WriteAllBytes(int nFd, const void *pData, size_t nSize) {
  const char *pBytes = static_cast<const char *>(pData);
  size_t nDone = 0;
  while (nDone < nSize) {
    const ssize_t nWritten = write(nFd, pBytes + nDone, nSize - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) return false;
    // write may take only part of the data, so the next round goes on behind the bytes already
    // written.
    nDone += static_cast<size_t>(nWritten);
  }
  return true;
}

int ReplaceFileWholeAt(int nDirFd, const char *pName, const void *pData, size_t nSize, mode_t nMode) {
  if (pName == nullptr || pName[0] == '\0' || std::strchr(pName, '/') != nullptr || (pData == nullptr && nSize > 0))
    return ZT_REPLACE_NO_TEMP_FILE;
  // The work name must fit in 255 bytes together with its 14 added ones, so pName may have up to
  // 241. Beyond that snprintf would cut off the suffix.
  if (std::strlen(pName) + sizeof(ZT_REPLACE_WORK_MARK) - 1 + kRandomChars > kMaxName) return ZT_REPLACE_NO_TEMP_FILE;
  // Held until the function returns, which covers the rename as well as the removal after a
  // failure.
  const CFolderLock lock(nDirFd);
  if (!lock.IsHeld()) return ZT_REPLACE_NO_TEMP_FILE;
  RemoveStaleWorkFiles(nDirFd);

  char chWork[kMaxName + 1];
  CVurUniqueFd fd(CreateWorkFile(nDirFd, pName, chWork));
  if (!fd) return ZT_REPLACE_NO_TEMP_FILE;
  // A file that root rewrites in another user's folder stays that user's.
  GiveToFolderOwner(fd.Get(), nDirFd);
  // The mode is set after the change of owner, because chown can clear set-ID bits, and by fchmod,
  // which the umask does not touch. fsync comes before the rename so that the name does not point
  // at data still missing from the disk.
  bool bOk = fchmod(fd.Get(), nMode) == 0 && WriteAllBytes(fd.Get(), pData, nSize) && fsync(fd.Get()) == 0;
  // Linux releases the descriptor even when close reports EINTR.
  if (close(fd.Release()) != 0 && errno != EINTR) bOk = false;
  if (bOk && renameat(nDirFd, chWork, nDirFd, pName) == 0) return ZT_REPLACE_OK;
  unlinkat(nDirFd, chWork, 0);
  return ZT_REPLACE_WRITE_FAILED;
}

int ReplaceFileWhole(const char *pPath, const void *pData, size_t nSize, mode_t nMode) {
  if (pPath == nullptr || pPath[0] == '\0') return ZT_REPLACE_NO_TEMP_FILE;
  try {
    const std::string strPath(pPath);
    const size_t nSlash = strPath.rfind('/');
    // "a.txt" gives the folder ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x". A path ending in
    // a slash leaves an empty name, which ReplaceFileWholeAt refuses.
    const std::string strFolder =
        nSlash == std::string::npos ? std::string(".") : (nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash));
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    CVurUniqueFd folder(open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return ZT_REPLACE_NO_TEMP_FILE;
    return ReplaceFileWholeAt(folder.Get(), strName.c_str(), pData, nSize, nMode);
  } catch (...) {
    return ZT_REPLACE_NO_TEMP_FILE;
  }
}
