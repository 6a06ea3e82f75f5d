// Replacing a file that users keep, so that it is never left cut short: the
// new text goes to a unique temporary file beside it (created exclusively,
// so a link planted under that name is never followed), gets the given
// mode, is written, flushed to disk and renamed over the path (rename
// replaces a link at the path instead of following it). On failure the
// temporary file is removed and the original stays as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>

enum EFileReplaceResult {
  ZT_REPLACE_OK = 0,
  ZT_REPLACE_NO_TEMP_FILE = -1,  // the temporary file could not be made
  ZT_REPLACE_WRITE_FAILED = -2,  // writing, flushing or renaming failed
};

// ZT_REPLACE_OK when the file now holds the data. Throws nothing.
int ReplaceFileWhole(const char *pPath, const void *pData, size_t nSize, mode_t nMode);

// Writes all bytes, retrying after signals; false on any write error.
bool WriteAllBytes(int nFd, const void *pData, size_t nSize);
