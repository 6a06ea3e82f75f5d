// Reaching the files of a setup below a base folder that other local users
// may write: the base folder is opened without following a link at its last
// component, and every path below it is walked component by component with
// openat and O_NOFOLLOW (folders with O_DIRECTORY), so that a link anywhere
// below the base is refused instead of followed. OpenFolderPath walks a whole
// path that way from "/" or the working folder, creating missing folders and
// checking the owner of each one when asked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "VurUniqueFd.h"

enum EPathWalkResult {
  ZT_WALK_OK = 0,
  ZT_WALK_BAD_PATH = -1,     // null, empty, absolute below the base, or a "", "." or ".." component
  ZT_WALK_CANNOT_OPEN = -2,  // missing, not permitted, a link or no folder; errno tells
  ZT_WALK_NO_MEMORY = -3,
  ZT_WALK_UNTRUSTED = -4,  // a folder fails the owner rule (errno EPERM)
};

// What OpenFolderPath does at every folder it walks.
struct ZT_FOLDER_RULES {
  // Create a missing folder (mkdirat with nMode, the umask applying).
  bool bCreate = false;
  mode_t nMode = 0755;
  // Every folder must pass IsTrustedFolder.
  bool bTrusted = false;
  // Walk a ".." component as any other (never through a link); else refused.
  bool bParentAllowed = false;
};

// The owner rule: owned by this process's user or root, and not writable by
// group or others unless sticky (as /tmp).
bool IsTrustedFolder(const struct stat &st);

// Opens the folder pPath, absolute or relative to the working folder, from
// its base ("/", checked as well, or the working folder) one component at a
// time with openat and O_NOFOLLOW | O_DIRECTORY: a link at any component is
// refused. Empty and "." components are skipped, ".." is refused (BAD_PATH)
// unless the rules allow it.
int OpenFolderPath(const char *pPath, const ZT_FOLDER_RULES &stRules, CVurUniqueFd *pFd);

// Opens the folder pBase: its leading components as the system resolves
// them, its last one without following a link.
int OpenBaseFolder(const char *pBase, CVurUniqueFd *pFd);

// Opens the folder pRelative ("" or null: the folder itself) below nDirFd,
// one component at a time, each without following a link.
int OpenFolderAt(int nDirFd, const char *pRelative, CVurUniqueFd *pFd);

// OpenBaseFolder, then OpenFolderAt below it.
int OpenFolderBelow(const char *pBase, const char *pRelative, CVurUniqueFd *pFd);

// Opens the file pRelative below nDirFd: its folders as OpenFolderAt, the
// last component with nFlags (O_NOFOLLOW and O_CLOEXEC added) and nMode.
int OpenFileAt(int nDirFd, const char *pRelative, int nFlags, mode_t nMode, CVurUniqueFd *pFd);

// Opens the lock file pName (one component) of the folder nDirFd for reading
// and writing, creating it with nMode when missing; never through a link and
// only when it is a regular file. A new file made by root in a folder that
// another user owns is given to that user, so that the folder's owner can
// still lock it. 0, or -1 with errno set.
int OpenLockFileAt(int nDirFd, const char *pName, mode_t nMode, CVurUniqueFd *pFd);

// Gives the file nFd, which the caller has just created in the folder
// nDirFd, to the folder's owner when the process runs as root and the folder
// belongs to another user; a failure changes nothing.
void GiveToFolderOwner(int nFd, int nDirFd);
