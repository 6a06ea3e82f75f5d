// Replacing a file that users keep, so that it is never left cut short: the
// new text goes to a unique work file beside it (created exclusively, so a
// link planted under that name is never followed), gets the given mode, is
// written, flushed to disk and renamed over the name (rename replaces a link
// at the name instead of following it). On failure the work file is removed
// and the original stays as it was.
//
// Work files are named "<name>.ztwork-XXXXXX". Every replace in a folder
// holds an exclusive lock on the folder's ".ztwork.lock" from creating its
// work file to the rename, so a work file found while holding that lock was
// left by a writer that died: the next replace in the folder removes it.
#pragma once

#include <sys/types.h>

#include <cstddef>

enum EFileReplaceResult {
  ZT_REPLACE_OK = 0,
  ZT_REPLACE_NO_TEMP_FILE = -1,  // the work file could not be made
  ZT_REPLACE_WRITE_FAILED = -2,  // writing, flushing or renaming failed
};

// The folder's lock file and the mark inside a work file's name.
constexpr char ZT_REPLACE_LOCK_NAME[] = ".ztwork.lock";
constexpr char ZT_REPLACE_WORK_MARK[] = ".ztwork-";

// ZT_REPLACE_OK when the file now holds the data. The folder is the one the
// path names (a link in it is the caller's choice). Throws nothing.
int ReplaceFileWhole(const char *pPath, const void *pData, size_t nSize, mode_t nMode);

// The same for the file pName (one path component) in the folder nDirFd:
// the work file is created and renamed relative to that descriptor.
int ReplaceFileWholeAt(int nDirFd, const char *pName, const void *pData, size_t nSize, mode_t nMode);

// True when pName has the form of a work file: "<name>.ztwork-" and six
// more characters.
bool IsReplaceWorkFileName(const char *pName);

// Writes all bytes, retrying after signals; false on any write error.
bool WriteAllBytes(int nFd, const void *pData, size_t nSize);
