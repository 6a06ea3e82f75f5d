#include "GenTLImp/CloseSequences.h"

#include <memory>

#include "GenTLImp/HandleAccess.h"
#include "GenTLImp/StreamGate.h"

using vir_entry::WithDevice;
using vir_entry::WithTransportLayer;

GC_ERROR CloseTransportLayerHandle(TL_HANDLE hTL) {
  return WithTransportLayer(hTL, [](CTransportLayerVIR *pTL) {
    pTL->Destroy();
    LibState().m_pTransportLayer.store(nullptr);
    // Owned by the library state until now; freed when the sequence ends.
    const std::unique_ptr<CTransportLayerVIR> pOwned(pTL);
    return GC_ERR_SUCCESS;
  });
}

GC_ERROR CloseInterfaceHandle(IF_HANDLE hIface) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  InterfaceRegistry *pRegistry = InterfaceRegistry::Current();
  if (pRegistry == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  CLibraryState &state = LibState();
  // TLLock comes before the interface's lock.
  CVurMutexGuard tlGuard(&state.m_TLLock);
  CHandleLock<CInterfaceLayer> lock(pRegistry, hIface);
  CInterfaceLayer *pIface = lock.Get();
  if (pIface == nullptr) return GC_ERR_INVALID_HANDLE;
  CTransportLayerVIR *pTL = state.m_pTransportLayer.load();
  if (pTL != nullptr) pTL->RemoveInterfaceHandle(pIface);
  // The close takes device and stream locks and joins threads, so it runs
  // before the registry lock is taken; the object is then unregistered under
  // that lock and destroyed outside it.
  pIface->Close();
  pRegistry->DestroyObject(pIface);
  return GC_ERR_SUCCESS;
}

GC_ERROR CloseDeviceHandle(DEV_HANDLE hDevice) {
  return WithDevice(hDevice, [&](CDeviceLayer *pDevice) {
    CPortHandle *pPort = pDevice->GetPortHandle();
    PortHandleRegistry *pPortRegistry = PortHandleRegistry::Current();
    if (pPort != nullptr && pPortRegistry != nullptr) {
      CHandleLock<CPortHandle> lock(pPortRegistry, pPort);
      if (lock.Get() != nullptr) pPortRegistry->DestroyObject(pPort);
    }
    pDevice->SetPortHandle(nullptr);
    IF_HANDLE hIface = nullptr;
    if (pDevice->GetParentIF(&hIface) == GC_ERR_SUCCESS && hIface != nullptr)
      static_cast<CInterfaceLayer *>(hIface)->DetachDevice(pDevice);
    pDevice->Detach();
    DeviceRegistry::Current()->DestroyObject(pDevice);
    return static_cast<int>(GC_ERR_SUCCESS);
  });
}

GC_ERROR CloseDataStreamHandle(DS_HANDLE hDataStream) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  return RunWithEventWaitersOut(hDataStream, GC_ERR_RESOURCE_EXHAUSTED, [](CDataStreamLayer *pStream) {
    DEV_HANDLE hDevice = nullptr;
    if (pStream->GetParentDev(&hDevice) == GC_ERR_SUCCESS && hDevice != nullptr)
      static_cast<CDeviceLayer *>(hDevice)->CloseDataStream();
    pStream->Close();
    DataStreamRegistry::Current()->DestroyObject(pStream);
    return static_cast<int>(GC_ERR_SUCCESS);
  });
}
