// The binding to the media library libPelmora.so, loaded by name at the first
// acquisition start and kept for the life of the process.
#pragma once

#include "ZtPelmora.h"

// The four entry points the producer calls; null when the library or the
// symbol is missing.
struct MediaLibraryEntries {
  ZT_PL_CreateHandleFn pfnCreateHandle;
  ZT_PL_DestroyHandleFn pfnDestroyHandle;
  ZT_PL_DecodeFn pfnDecode;
  ZT_PL_ClipFn pfnClip;
};

// Loads the library when it is not loaded yet and looks up every entry point
// still missing: 0, or -1006 when the library cannot be loaded (the next call
// tries again). Safe to call from several threads.
int LoadImageLibrary();

// The entry points resolved so far.
MediaLibraryEntries GetImageLibraryEntries();

// A media-library result as a GenTL code: 0 stays 0, every error is -1001.
int MediaResultToGenTL(uint32_t nResult);
