// TL, IF, Dev, DS and Event functions: handle checks, the open and close
// sequences of the module tree, and the wait gate of EventGetData.
#include <new>

#include "HandleRegistry.h"
#include "LibraryState.h"
#include "TransportLayerVIR.h"
#include "VurRuntime.h"
#include "ZtGenTLImp.h"

GC_ERROR ZT_GenTL_TLOpen(TL_HANDLE *phTL) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (phTL == nullptr) return GC_ERR_INVALID_PARAMETER;
  CLibraryState &state = LibState();
  CVurLockGuard guard(&state.m_TLLock);
  if (state.m_pTransportLayer.load() != nullptr) return GC_ERR_RESOURCE_IN_USE;
  CTransportLayerVIR *pTL = new (std::nothrow) CTransportLayerVIR();
  if (pTL == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  state.m_pTransportLayer.store(pTL);
  *phTL = pTL;
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_TLClose(TL_HANDLE hTL) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  CLibraryState &state = LibState();
  CVurLockGuard guard(&state.m_TLLock);
  CTransportLayerVIR *pTL = state.m_pTransportLayer.load();
  if (hTL == nullptr || hTL != pTL) return GC_ERR_INVALID_HANDLE;
  pTL->Destroy();
  state.m_pTransportLayer.store(nullptr);
  delete pTL;
  return GC_ERR_SUCCESS;
}
