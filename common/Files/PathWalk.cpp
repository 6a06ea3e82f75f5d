#include "Files/PathWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsPlainComponent(const std::string &strName) { return !strName.empty() && strName != "." && strName != ".."; }

// Splits pRelative at "/" into its components; false for an absolute path or
// a "", "." or ".." component.
bool SplitRelative(const char *pRelative, std::string *pFolders, std::string *pLeaf) {
  // "a/b/c.txt" becomes the folders "a/b" and the leaf "c.txt"; "c.txt" alone leaves the folders
  // empty. Only the leaf is checked here, as OpenFolderAt checks the folder names it opens.
  const std::string strPath(pRelative);
  if (strPath.empty() || strPath[0] == '/') return false;
  const size_t nSlash = strPath.rfind('/');
  *pFolders = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
  *pLeaf = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
  return IsPlainComponent(*pLeaf);
}

}  // namespace

int OpenBaseFolder(const char *pBase, CVurUniqueFd *pFd) {
  if (pFd == nullptr) return ZT_WALK_BAD_PATH;
  pFd->Reset();
  if (pBase == nullptr || pBase[0] == '\0') return ZT_WALK_BAD_PATH;
  try {
    // Trailing slashes go first, otherwise the leaf would be empty: "/opt/cfg/" is split into the
    // parent "/opt" and the leaf "cfg".
    std::string strBase(pBase);
    while (strBase.size() > 1 && strBase.back() == '/') strBase.pop_back();
    const size_t nSlash = strBase.rfind('/');
    CVurUniqueFd parent;
    std::string strLeaf = strBase;
    if (nSlash != std::string::npos) {
      const std::string strParent = nSlash == 0 ? std::string("/") : strBase.substr(0, nSlash);
      strLeaf = strBase.substr(nSlash + 1);
      // O_NOFOLLOW is taken out for the parent, so links in the leading components are followed;
      // only the leaf is opened with it.
      parent.Reset(open(strParent.c_str(), kFolderFlags & ~O_NOFOLLOW));
      if (!parent) return ZT_WALK_CANNOT_OPEN;
    }
    if (strLeaf.empty()) {  // the root folder itself
      pFd->Reset(open("/", kFolderFlags));
    } else {
      if (!IsPlainComponent(strLeaf)) return ZT_WALK_BAD_PATH;
      // A base without a slash has no parent and is looked up in the working folder.
      pFd->Reset(openat(parent ? parent.Get() : AT_FDCWD, strLeaf.c_str(), kFolderFlags));
    }
    return *pFd ? ZT_WALK_OK : ZT_WALK_CANNOT_OPEN;
  } catch (...) {
    return ZT_WALK_NO_MEMORY;
  }
}

int OpenFolderAt(int nDirFd, const char *pRelative, CVurUniqueFd *pFd) {
  if (pFd == nullptr) return ZT_WALK_BAD_PATH;
  pFd->Reset();
  try {
    // The walk starts on a duplicate, so it can drop each folder it leaves without closing the
    // caller's nDirFd. An empty path thus also returns a descriptor of its own.
    CVurUniqueFd current(nDirFd == AT_FDCWD ? open(".", kFolderFlags) : fcntl(nDirFd, F_DUPFD_CLOEXEC, 0));
    if (!current) return ZT_WALK_CANNOT_OPEN;
    const std::string strPath(pRelative != nullptr ? pRelative : "");
    if (!strPath.empty() && strPath[0] == '/') return ZT_WALK_BAD_PATH;
    size_t nStart = 0;
    while (nStart < strPath.size()) {
      size_t nEnd = strPath.find('/', nStart);
      if (nEnd == std::string::npos) nEnd = strPath.size();
      const std::string strName = strPath.substr(nStart, nEnd - nStart);
      if (!IsPlainComponent(strName)) return ZT_WALK_BAD_PATH;
      // O_NOFOLLOW guards only the last component of a path, which is why each name gets its own
      // openat.
      CVurUniqueFd next(openat(current.Get(), strName.c_str(), kFolderFlags));
      if (!next) return ZT_WALK_CANNOT_OPEN;
      current = std::move(next);
      // Skips the slash: for "a/b" the names start at 0 and 2, and the next start, 4, lies past
      // the end and stops the loop.
      nStart = nEnd + 1;
    }
    *pFd = std::move(current);
    return ZT_WALK_OK;
  } catch (...) {
    return ZT_WALK_NO_MEMORY;
  }
}

bool IsTrustedFolder(const struct stat &st) {
  const bool bOwner = st.st_uid == geteuid() || st.st_uid == 0;
  const bool bOthersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
  return S_ISDIR(st.st_mode) && bOwner && !bOthersWrite;
}

namespace {

// The rule at one opened folder; errno EPERM when it fails.
int CheckFolder(int nFd, const ZT_FOLDER_RULES &stRules) {
  if (!stRules.bTrusted) return ZT_WALK_OK;
  struct stat st;
  if (fstat(nFd, &st) != 0) return ZT_WALK_CANNOT_OPEN;
  if (IsTrustedFolder(st)) return ZT_WALK_OK;
  errno = EPERM;
  return ZT_WALK_UNTRUSTED;
}

}  // namespace

int OpenFolderPath(const char *pPath, const ZT_FOLDER_RULES &stRules, CVurUniqueFd *pFd) {
  if (pFd == nullptr) return ZT_WALK_BAD_PATH;
  pFd->Reset();
  if (pPath == nullptr || pPath[0] == '\0') return ZT_WALK_BAD_PATH;
  try {
    const std::string strPath(pPath);
    const bool bAbsolute = strPath[0] == '/';
    CVurUniqueFd current(open(bAbsolute ? "/" : ".", kFolderFlags));
    if (!current) return ZT_WALK_CANNOT_OPEN;
    if (bAbsolute) {
      const int nRet = CheckFolder(current.Get(), stRules);
      if (nRet != ZT_WALK_OK) return nRet;
    }
    size_t nStart = 0;
    while (nStart <= strPath.size()) {
      size_t nEnd = strPath.find('/', nStart);
      if (nEnd == std::string::npos) nEnd = strPath.size();
      const std::string strName = strPath.substr(nStart, nEnd - nStart);
      nStart = nEnd + 1;
      if (strName.empty() || strName == ".") continue;
      if (strName == ".." && !stRules.bParentAllowed) return ZT_WALK_BAD_PATH;
      CVurUniqueFd next(openat(current.Get(), strName.c_str(), kFolderFlags));
      if (!next && errno == ENOENT && stRules.bCreate) {
        // EEXIST: made by someone else meanwhile; opened and checked as any.
        if (mkdirat(current.Get(), strName.c_str(), stRules.nMode) != 0 && errno != EEXIST) return ZT_WALK_CANNOT_OPEN;
        next.Reset(openat(current.Get(), strName.c_str(), kFolderFlags));
      }
      if (!next) return ZT_WALK_CANNOT_OPEN;
      const int nRet = CheckFolder(next.Get(), stRules);
      if (nRet != ZT_WALK_OK) return nRet;
      current = std::move(next);
    }
    *pFd = std::move(current);
    return ZT_WALK_OK;
  } catch (...) {
    return ZT_WALK_NO_MEMORY;
  }
}

int OpenFolderBelow(const char *pBase, const char *pRelative, CVurUniqueFd *pFd) {
  CVurUniqueFd base;
  const int nRet = OpenBaseFolder(pBase, &base);
  if (nRet != ZT_WALK_OK) return nRet;
  // base may close on return, since the result is a separate descriptor.
  return OpenFolderAt(base.Get(), pRelative, pFd);
}

int OpenFileAt(int nDirFd, const char *pRelative, int nFlags, mode_t nMode, CVurUniqueFd *pFd) {
  if (pFd == nullptr) return ZT_WALK_BAD_PATH;
  pFd->Reset();
  if (pRelative == nullptr) return ZT_WALK_BAD_PATH;
  try {
    std::string strFolders;
    std::string strLeaf;
    if (!SplitRelative(pRelative, &strFolders, &strLeaf)) return ZT_WALK_BAD_PATH;
    CVurUniqueFd folder;
    const int nRet = OpenFolderAt(nDirFd, strFolders.c_str(), &folder);
    if (nRet != ZT_WALK_OK) return nRet;
    pFd->Reset(openat(folder.Get(), strLeaf.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC, nMode));
    return *pFd ? ZT_WALK_OK : ZT_WALK_CANNOT_OPEN;
  } catch (...) {
    return ZT_WALK_NO_MEMORY;
  }
}

void GiveToFolderOwner(int nFd, int nDirFd) {
  // Only root may give files away, so other users skip the attempt.
  if (geteuid() != 0) return;
  struct stat st;
  if (fstat(nDirFd, &st) != 0 || st.st_uid == 0) return;
  if (fchown(nFd, st.st_uid, st.st_gid) != 0) return;
}

int OpenLockFileAt(int nDirFd, const char *pName, mode_t nMode, CVurUniqueFd *pFd) {
  if (pFd == nullptr || pName == nullptr || pName[0] == '\0' || std::strchr(pName, '/') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The kind of file is known only after the open, so O_NONBLOCK keeps a device under this name
  // from holding the caller.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // Only a file made here is given away; an existing one keeps its owner.
  pFd->Reset(openat(nDirFd, pName, kFlags | O_CREAT | O_EXCL, nMode));
  if (*pFd) {
    GiveToFolderOwner(pFd->Get(), nDirFd);
  } else if (errno == EEXIST) {
    // Without O_CREAT, a file removed since the first attempt makes this fail instead of creating
    // one whose owner was not set.
    pFd->Reset(openat(nDirFd, pName, kFlags));
  }
  if (!*pFd) return -1;
  struct stat st;
  if (fstat(pFd->Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    pFd->Reset();
    // fstat succeeds on a FIFO or device and leaves errno alone, so the reason is set here, after
    // the reset.
    errno = EINVAL;
    return -1;
  }
  return 0;
}
