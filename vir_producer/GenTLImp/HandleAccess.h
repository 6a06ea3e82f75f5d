// How the entry layer reaches a module behind a handle: the transport layer
// under TLLock, every other kind under its handle lock from its registry.
#pragma once

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ModuleRegistries.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "TransportLayer/TransportLayerVIR.h"
#include "VurRuntime.h"

namespace vir_entry {

// Runs fn(transport layer) under TLLock when the handle is the open
// transport layer: -1002 before GCInitLib, -1006 for any other handle.
template <class Fn>
int WithTransportLayer(TL_HANDLE hTL, Fn fn) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  CLibraryState &state = LibState();
  CVurMutexGuard guard(&state.m_TLLock);
  CTransportLayerVIR *pTL = state.m_pTransportLayer.load();
  if (hTL == nullptr || hTL != pTL) return GC_ERR_INVALID_HANDLE;
  return fn(pTL);
}

// The handle-lock pattern: -1020 without the registry, -1006 for a handle
// that is not (or no longer) registered; fn runs under the handle's lock.
template <class T, class Fn>
int WithHandle(CHandleRegistry<T> *pRegistry, const void *hHandle, Fn fn) {
  if (pRegistry == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  CHandleLock<T> lock(pRegistry, hHandle);
  if (lock.Get() == nullptr) return GC_ERR_INVALID_HANDLE;
  return fn(lock.Get());
}

template <class Fn>
int WithInterface(bool bCreateRegistry, IF_HANDLE hIface, Fn fn) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  return WithHandle(bCreateRegistry ? InterfaceRegistry::Instance() : InterfaceRegistry::Current(), hIface, fn);
}

template <class Fn>
int WithDevice(DEV_HANDLE hDevice, Fn fn) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  return WithHandle(DeviceRegistry::Current(), hDevice, fn);
}

template <class Fn>
int WithStream(DS_HANDLE hStream, Fn fn) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  return WithHandle(DataStreamRegistry::Current(), hStream, fn);
}

}  // namespace vir_entry
