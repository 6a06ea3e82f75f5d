// Dynamic loading.
#include <dlfcn.h>

#include "VurRuntime.h"

// Thin wrappers over dlopen, dlsym and dlclose that answer null arguments themselves; RTLD_LAZY
// leaves functions unresolved until their first call.
void *VUR_LoadLibrary(const char *pPath) { return pPath == nullptr ? nullptr : dlopen(pPath, RTLD_LAZY); }

void *VUR_GetProcAddress(void *pHandle, const char *pSymbol) {
  if (pHandle == nullptr || pSymbol == nullptr) {
    return nullptr;
  }
  return dlsym(pHandle, pSymbol);
}

int VUR_FreeLibrary(void *pHandle) { return pHandle == nullptr ? -1 : dlclose(pHandle); }
