// The media-library binding: one process-wide set of entry points, written
// only under a lock and read without one.
#include "DataStreamLayer/MediaLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "VurRuntime.h"
#include "ZtGenTL.h"

// The records cross into a library built elsewhere: their layout is part of
// the contract, byte for byte.
static_assert(sizeof(DecodeParam) == 80 && offsetof(DecodeParam, pSrcData) == 0 &&
                  offsetof(DecodeParam, nSrcLen) == 8 && offsetof(DecodeParam, nImageType) == 12 &&
                  offsetof(DecodeParam, nWidth) == 16 && offsetof(DecodeParam, nHeight) == 20 &&
                  offsetof(DecodeParam, pDstBuf) == 24 && offsetof(DecodeParam, nDstBufSize) == 32 &&
                  offsetof(DecodeParam, nDstLen) == 36 && offsetof(DecodeParam, nPixelType) == 40,
              "DecodeParam as the media library reads it");
static_assert(sizeof(ClipParam) == 96 && offsetof(ClipParam, nSrcWidth) == 0 && offsetof(ClipParam, nSrcHeight) == 4 &&
                  offsetof(ClipParam, nPixelType) == 8 && offsetof(ClipParam, pSrcData) == 16 &&
                  offsetof(ClipParam, nSrcLen) == 24 && offsetof(ClipParam, nOffsetX) == 28 &&
                  offsetof(ClipParam, nOffsetY) == 32 && offsetof(ClipParam, nWidth) == 36 &&
                  offsetof(ClipParam, nHeight) == 40 && offsetof(ClipParam, pDstBuf) == 48 &&
                  offsetof(ClipParam, nDstLen) == 56 && offsetof(ClipParam, nDstBufSize) == 60,
              "ClipParam as the media library reads it");

namespace {

// Looked up in this order; only four of them are ever called.
const char *const kEntryNames[] = {
    "ZT_PL_CreateHandle",
    "ZT_PL_DestroyHandle",
    "ZT_PL_SaveImage",
    "ZT_PL_SaveImageToFile",
    "ZT_PL_SavePointCloudDataEx",
    "ZT_PL_ConvertPixelType",
    "ZT_PL_Decode",
    "ZT_PL_SetRecordParam",
    "ZT_PL_InputData",
    "ZT_PL_StopRecord",
    "ZT_PL_Clip",
};
enum { ENTRY_CREATE = 0, ENTRY_DESTROY = 1, ENTRY_DECODE = 6, ENTRY_CLIP = 10, ENTRY_COUNT = 11 };
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == ENTRY_COUNT, "entry-point table");

pthread_mutex_t g_BindingLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<void *> g_hLibrary{nullptr};
std::atomic<void *> g_pEntries[ENTRY_COUNT];

// The library in this library's own folder. The loader finds it there by
// this library's run path, but not when the process interposes dlopen (a
// sanitizer's or a profiler's), which makes the interposer the caller.
void *LoadBesideThisLibrary() {
  Dl_info stInfo;
  if (dladdr(reinterpret_cast<void *>(&LoadImageLibrary), &stInfo) == 0 || stInfo.dli_fname == nullptr) return nullptr;
  const char *pSlash = std::strrchr(stInfo.dli_fname, '/');
  if (pSlash == nullptr) return nullptr;
  char chPath[PATH_MAX];
  const int nLength = std::snprintf(chPath, sizeof(chPath), "%.*s/libPelmora.so",
                                    static_cast<int>(pSlash - stInfo.dli_fname), stInfo.dli_fname);
  if (nLength <= 0 || static_cast<size_t>(nLength) >= sizeof(chPath)) return nullptr;
  return VUR_LoadLibrary(chPath);
}

template <class Fn>
Fn EntryAs(int nIndex) {
  return reinterpret_cast<Fn>(g_pEntries[nIndex].load(std::memory_order_acquire));
}

}  // namespace

int LoadImageLibrary() {
  pthread_mutex_lock(&g_BindingLock);
  void *hLibrary = g_hLibrary.load(std::memory_order_relaxed);
  if (hLibrary == nullptr) {
    hLibrary = VUR_LoadLibrary("libPelmora.so");
    if (hLibrary == nullptr) hLibrary = LoadBesideThisLibrary();
    if (hLibrary == nullptr) {
      pthread_mutex_unlock(&g_BindingLock);
      return GC_ERR_INVALID_HANDLE;
    }
    g_hLibrary.store(hLibrary, std::memory_order_release);
  }
  for (int i = 0; i < ENTRY_COUNT; ++i) {
    if (g_pEntries[i].load(std::memory_order_relaxed) == nullptr)
      g_pEntries[i].store(VUR_GetProcAddress(hLibrary, kEntryNames[i]), std::memory_order_release);
  }
  pthread_mutex_unlock(&g_BindingLock);
  return GC_ERR_SUCCESS;
}

MediaLibraryEntries GetImageLibraryEntries() {
  MediaLibraryEntries stEntries;
  stEntries.pfnCreateHandle = EntryAs<ZT_PL_CreateHandleFn>(ENTRY_CREATE);
  stEntries.pfnDestroyHandle = EntryAs<ZT_PL_DestroyHandleFn>(ENTRY_DESTROY);
  stEntries.pfnDecode = EntryAs<ZT_PL_DecodeFn>(ENTRY_DECODE);
  stEntries.pfnClip = EntryAs<ZT_PL_ClipFn>(ENTRY_CLIP);
  return stEntries;
}

int MediaResultToGenTL(uint32_t nResult) { return nResult == ZT_PL_OK ? GC_ERR_SUCCESS : GC_ERR_ERROR; }
