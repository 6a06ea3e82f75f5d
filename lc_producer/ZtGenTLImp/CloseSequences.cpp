/*
 * Closes modules of the handle tree in an order that keeps parents and children consistent. Each
 * function looks its handle up as the expected kind, reads what it needs from the object, lets
 * that use end and then destroys the handle. The inner scopes matter because destruction waits for
 * calls still inside the object. Parents are told by handle value.
 */
#include "ZtGenTLImp/CloseSequences.h"

#include "HandleFactory/HandleFactory.h"
#include "ZtGenTLImp/ModuleKinds.h"

int CloseTransportLayer(TL_HANDLE hTL) {
  // Only a transport layer is closed here: another kind answers -1003 and is
  // left alone.
  {
    CHandleUse<ITLModule> use;
    const int nRet = use.Find(hTL);
    if (nRet != GC_ERR_SUCCESS) return nRet;
  }
  return DestroyHandle(hTL);
}

int CloseInterface(IF_HANDLE hIface) {
  {
    CHandleUse<IIFModule> iface;
    const int nRet = iface.Find(hIface);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    (void)iface->Close();
    TL_HANDLE hTL = nullptr;
    if (iface->GetParentTL(&hTL) == GC_ERR_SUCCESS && hTL != nullptr) {
      CHandleUse<ITLModule> tl;
      if (tl.Find(hTL) == GC_ERR_SUCCESS) (void)tl->ForgetInterfaceHandle(hIface);
    }
  }
  return DestroyHandle(hIface);
}

int CloseDevice(DEV_HANDLE hDevice) {
  // Both are read while the device still exists; afterwards it can no longer be asked.
  PORT_HANDLE hRemote = nullptr;
  IF_HANDLE hIface = nullptr;
  {
    CHandleUse<IDevModule> device;
    int nRet = device.Find(hDevice);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    nRet = device->GetRemoteDevice(&hRemote);
    if (nRet == GC_ERR_SUCCESS && hRemote != nullptr) nRet = device->GetParentIF(&hIface);
    if (nRet != GC_ERR_SUCCESS) return nRet;
  }
  int nRet = DestroyHandle(hDevice);
  const int nRemote = hRemote != nullptr ? DestroyHandle(hRemote) : GC_ERR_INVALID_HANDLE;
  // The remote device is destroyed even if the device's own destruction failed, and the first
  // error wins.
  if (nRet == GC_ERR_SUCCESS) nRet = nRemote;
  if (nRet != GC_ERR_SUCCESS) return nRet;
  CHandleUse<IIFModule> iface;
  nRet = iface.Find(hIface);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  (void)iface->DeleteDeviceHandle(hDevice);
  return GC_ERR_SUCCESS;
}

int CloseDataStream(DS_HANDLE hDataStream) {
  DEV_HANDLE hDevice = nullptr;
  {
    CHandleUse<IDSModule> stream;
    const int nRet = stream.Find(hDataStream);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    const int nParent = stream->GetParentDev(&hDevice);
    if (nParent != GC_ERR_SUCCESS) return nParent;
    if (hDevice == nullptr) return GC_ERR_SUCCESS;
  }
  int nRet = DestroyHandle(hDataStream);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  CHandleUse<IDevModule> device;
  nRet = device.Find(hDevice);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Unlike in CloseDevice, the parent's answer becomes the result.
  return device->DeleteDataStreamHandle(hDataStream);
}
