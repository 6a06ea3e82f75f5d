/*
 * Turns the flat GenTL calls on handles into virtual calls on the module objects behind them. A
 * typical call checks the library flag, then the handle for null, then the pointers it cannot do
 * without, and only then looks the handle up and keeps the object in use while its method runs.
 * The open functions create an object, enter it at its parent if it has one, and undo this when a
 * later step fails; the close functions hand over to the shared close sequences. Nothing is
 * remembered here between calls: the handle factory and the modules hold the state.
 */
#include "ZtGenTLImp/GenTLDispatch.h"

#include "ZtGenTLImp/CloseSequences.h"

#include "HandleFactory/HandleFactory.h"
#include "ZtGenTLImp/LibraryState.h"
#include "ZtGenTLImp/ModuleCreators.h"
#include "ZtGenTLImp/ModuleKinds.h"

namespace {

// The handle value of a module object: the address of its CHandleObject part.
void *HandleOf(CHandleObject *pObject) { return pObject; }

// Looks the handle up as a T, runs the operation and releases the handle.
template <class T, class Op>
GC_ERROR Dispatch(const void *hHandle, Op op) {
  // A local, so that it outlives the operation: op runs while the handle still counts as in use,
  // and each return path lets go of it.
  CHandleUse<T> use;
  const int nRet = use.Find(hHandle);
  // The look-up's own code goes back unchanged. op never runs after a failed look-up, so the
  // lambdas below use their pointer without a null check.
  if (nRet != GC_ERR_SUCCESS) return nRet;
  return op(use.Get());
}

// Like Dispatch, but every look-up failure answers -1003.
template <class T, class Op>
GC_ERROR DispatchOrNotImplemented(const void *hHandle, Op op) {
  CHandleUse<T> use;
  // The code that Find gave is dropped. Null handles do not get this far, because the macro in
  // both callers has already answered -1006 for them, so -1003 stands for a non-null handle that
  // does not resolve.
  if (use.Find(hHandle) != GC_ERR_SUCCESS) return GC_ERR_NOT_IMPLEMENTED;
  return op(use.Get());
}

}  // namespace

// Steps 1 and 2 of every module dispatcher.
#define ZT_CHECK_LIBRARY_AND_HANDLE(h)                          \
  do {                                                          \
    if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED; \
    if ((h) == nullptr) return GC_ERR_INVALID_HANDLE;           \
  } while (0)
// Holds a hidden return with -1009. It is a bare if, so write it as a statement of its own: an
// else placed after it would bind to this if. It follows the handle check in the functions below,
// so a null handle together with a null pointer answers -1006, not -1009.
#define ZT_CHECK_POINTER(p) \
  if ((p) == nullptr) return GC_ERR_INVALID_PARAMETER

GC_ERROR ZT_GenTL_GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(pBuffer);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->Read(iAddress, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(pBuffer);
  ZT_CHECK_POINTER(piSize);
  // The null check above must come first, as this reads through piSize. Only the write refuses a
  // length of zero here; GCReadPort hands a zero on to the module.
  if (*piSize == 0) return GC_ERR_INVALID_PARAMETER;
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->Write(iAddress, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(piSize);
  // A null sURL gets through: by GenTL convention it asks only for the size needed, so GetURL has
  // to cope with it. The ID queries further down do the same with their text buffers.
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->GetURL(sURL, piSize); });
}

GC_ERROR ZT_GenTL_GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  // The type and size outputs are required, while pBuffer may be null for a size query and is left
  // to the module.
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// A module is both a port and an event source, so the same module handle works here and in the
// port calls; the template argument picks the interface that the look-up returns. The event handle
// given out is not a module handle: the event functions find it in the event list, not through
// this look-up.
GC_ERROR ZT_GenTL_GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hEventSrc);
  ZT_CHECK_POINTER(phEvent);
  return Dispatch<IGenTLEventSrc>(hEventSrc, [&](IGenTLEventSrc *p) { return p->RegisterEvent(iEventID, phEvent); });
}

GC_ERROR ZT_GenTL_GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hEventSrc);
  // The event is named by its source and its ID, not by its event handle, so the module itself
  // must know which event it registered for that ID.
  return Dispatch<IGenTLEventSrc>(hEventSrc, [&](IGenTLEventSrc *p) { return p->UnRegisterEvent(iEventID); });
}

GC_ERROR ZT_GenTL_GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(piNumURLs);
  // The two URL queries differ from the other port calls: a handle that does not resolve answers
  // -1003 here, where GCGetPortInfo would pass on the look-up's own code. Switching this to
  // Dispatch would change what consumers see.
  return DispatchOrNotImplemented<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->GetNumURLs(piNumURLs); });
}

GC_ERROR ZT_GenTL_GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return DispatchOrNotImplemented<IGenTLPort>(
      hPort, [&](IGenTLPort *p) { return p->GetURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(pEntries);
  ZT_CHECK_POINTER(piNumEntries);
  // The count goes in by pointer, so the module can report how many entries it got through. A
  // count of zero is not refused here.
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->ReadStacked(pEntries, piNumEntries); });
}

GC_ERROR ZT_GenTL_GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(pEntries);
  ZT_CHECK_POINTER(piNumEntries);
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->WriteStacked(pEntries, piNumEntries); });
}

// Creates the object, initialises it, publishes its handle and only then writes *phTL. On a
// failure the caller's variable keeps its old value.
GC_ERROR ZT_GenTL_TLOpen(TL_HANDLE *phTL) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  ZT_CHECK_POINTER(phTL);
  ITLModule *pCreated = nullptr;
  int nRet = CreateTransportLayerObject(&pCreated);
  // Without an object there is nothing to destroy, so this return skips the clean-up below.
  if (nRet != GC_ERR_SUCCESS) return nRet;
  void *hTL = HandleOf(pCreated);
  {
    // Held in use while it starts, so that a concurrent last GCCloseLib waits;
    // the handle reaches the object only once Init has worked.
    CHandleUse<ITLModule> use;
    // The second argument lets the creator find an object whose handle is not published yet.
    nRet = use.Find(hTL, true);
    if (nRet == GC_ERR_SUCCESS) nRet = use->Init();
  }
  // The use has ended with the block above. This matters for the failure path: a destroy that
  // waits for the calls inside the object would otherwise wait for this very call.
  if (nRet == GC_ERR_SUCCESS) nRet = PublishHandle(hTL);
  // One clean-up serves a failed look-up, Init or publish. The result of DestroyHandle is ignored
  // so that the caller gets the first error.
  if (nRet != GC_ERR_SUCCESS) {
    (void)DestroyHandle(hTL);
    return nRet;
  }
  *phTL = hTL;
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_TLClose(TL_HANDLE hTL) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  // No CHandleUse is taken before a close sequence, here or in the other close functions: the
  // close waits for the calls inside the object, and a use held by this function would keep it
  // waiting. The library flag has to be checked here because the sequence does not look at it.
  return CloseTransportLayer(hTL);
}

GC_ERROR ZT_GenTL_TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<ITLModule>(hTL, [&](ITLModule *p) { return p->GetTLInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  ZT_CHECK_POINTER(piNumIfaces);
  return Dispatch<ITLModule>(hTL, [&](ITLModule *p) { return p->GetNumInterfaces(piNumIfaces); });
}

GC_ERROR ZT_GenTL_TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<ITLModule>(hTL, [&](ITLModule *p) { return p->GetInterfaceID(iIndex, sID, piSize); });
}

GC_ERROR ZT_GenTL_TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  ZT_CHECK_POINTER(sIfaceID);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  // The interface is named by its ID under the transport layer, so it needs no handle of its own
  // here; IFGetInfo is the query for one that is already open.
  return Dispatch<ITLModule>(
      hTL, [&](ITLModule *p) { return p->GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_TLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface,
                                                int32_t iAccess) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  ZT_CHECK_POINTER(sIfaceID);
  ZT_CHECK_POINTER(phIface);
  // Stays in use to the end of the function, since the failure path below calls the transport
  // layer again after the inner block has closed.
  CHandleUse<ITLModule> tl;
  int nRet = tl.Find(hTL);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  IIFModule *pCreated = nullptr;
  nRet = CreateInterfaceObject(&pCreated);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  void *hIface = HandleOf(pCreated);
  {
    // Reachable by its handle only once Init has worked: until then only
    // this call, its creator, finds it.
    CHandleUse<IIFModule> iface;
    nRet = iface.Find(hIface, true);
    // The parent records the handle before the interface starts. If it refuses, Init is skipped
    // and the refusal becomes the answer.
    if (nRet == GC_ERR_SUCCESS) nRet = tl->SetInterfaceHandle(sIfaceID, hIface);
    if (nRet == GC_ERR_SUCCESS) nRet = iface->Init(tl.Get(), sIfaceID, iAccess);
  }
  if (nRet == GC_ERR_SUCCESS) nRet = PublishHandle(hIface);
  // The parent forgets the handle before the object goes, so it does not keep the handle of a
  // destroyed interface. This also runs when SetInterfaceHandle itself failed, so
  // ForgetInterfaceHandle must accept a handle that was never recorded. Both results are ignored
  // to keep the first error in nRet.
  if (nRet != GC_ERR_SUCCESS) {
    (void)tl->ForgetInterfaceHandle(hIface);
    (void)DestroyHandle(hIface);
    return nRet;
  }
  *phIface = hIface;
  return GC_ERR_SUCCESS;
}

// Makes no checks of its own: the call below makes them, so both open functions answer bad
// arguments alike.
GC_ERROR ZT_GenTL_TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) {
  // The interface's default access value.
  return ZT_GenTL_TLOpenInterfaceWithAccessFlag(hTL, sIfaceID, phIface, 2);
}

GC_ERROR ZT_GenTL_TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hTL);
  // pbChanged is not checked, so a null reaches the module, which has to allow for it.
  // IFUpdateDeviceList does the same.
  return Dispatch<ITLModule>(hTL, [&](ITLModule *p) { return p->UpdateInterfaceList(pbChanged, iTimeout); });
}

GC_ERROR ZT_GenTL_IFClose(IF_HANDLE hIface) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  return CloseInterface(hIface);
}

GC_ERROR ZT_GenTL_IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->GetIFInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(piNumDevices);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->GetNumDevices(piNumDevices); });
}

GC_ERROR ZT_GenTL_IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_ERROR ZT_GenTL_IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->UpdateDeviceList(pbChanged, iTimeout); });
}

GC_ERROR ZT_GenTL_IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(sDeviceID);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IIFModule>(
      hIface, [&](IIFModule *p) { return p->GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_IFSetRemoteDeviceIP(IF_HANDLE hIface, const char *sText, uint32_t iValue1, uint32_t iValue2) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(sText);
  // Only the null check is made here; the form of the text and the meaning of both numbers are
  // left to the module.
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->SetRemoteDeviceIP(sText, iValue1, iValue2); });
}

GC_ERROR ZT_GenTL_IFSetRemoteDeviceIPConfig(IF_HANDLE hIface, const char *sText, uint32_t iValue) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(sText);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->SetRemoteDeviceIPConfig(sText, iValue); });
}

// Opens two objects, the device and its remote device. The device is entered at the interface
// first, then the remote device is created and Init joins the three. *phDevice is written only
// when all of this has worked.
GC_ERROR ZT_GenTL_IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                               DEV_HANDLE *phDevice) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(sDeviceID);
  ZT_CHECK_POINTER(phDevice);
  // Access value 1 is refused as not implemented, 0 as invalid.
  if (iOpenFlag == 1) return GC_ERR_NOT_IMPLEMENTED;
  // Both refusals come before anything is created, so they need no clean-up, but after the pointer
  // checks: flag 1 with a null phDevice answers -1009, not -1003. Other values reach the device's
  // Init unchanged.
  if (iOpenFlag == 0) return GC_ERR_INVALID_PARAMETER;
  CHandleUse<IIFModule> iface;
  int nRet = iface.Find(hIface);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  IDevModule *pCreated = nullptr;
  nRet = CreateDeviceObject(&pCreated);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  void *hDevice = HandleOf(pCreated);
  nRet = iface->AddDeviceHandle(sDeviceID, hDevice);
  // No use of the device is held yet, so it can be destroyed right here. The interface drops the
  // handle first.
  if (nRet != GC_ERR_SUCCESS) {
    (void)iface->DeleteDeviceHandle(hDevice);
    (void)DestroyHandle(hDevice);
    return nRet;
  }
  {
    // Lives only in this block, so that the use is over before the clean-up below may destroy the
    // device.
    CHandleUse<IDevModule> device;
    nRet = device.Find(hDevice);
    IRemoteDevModule *pRemote = nullptr;
    if (nRet == GC_ERR_SUCCESS) nRet = CreateRemoteDeviceObject(&pRemote);
    // The remote device has its own nested clean-up, because it exists only from this point on; a
    // failure before it leaves just the device to undo.
    if (nRet == GC_ERR_SUCCESS) {
      void *hRemote = HandleOf(pRemote);
      CHandleUse<IRemoteDevModule> remote;
      nRet = remote.Find(hRemote);
      if (nRet == GC_ERR_SUCCESS) nRet = device->Init(iface.Get(), remote.Get(), sDeviceID, iOpenFlag);
      // Ends the use early, as the next line may destroy the object and must not do so while this
      // call still counts as being inside it.
      remote.Reset();
      // After a working Init the remote device stays alive and goes later with its device in
      // CloseDevice. After a failure nothing else would destroy it, so it is done here, ahead of
      // the device.
      if (nRet != GC_ERR_SUCCESS) (void)DestroyHandle(hRemote);
    }
  }
  // Reached with an error from the device look-up, from creating or finding the remote device, or
  // from Init. The remote device is already gone by now if it was ever created.
  if (nRet != GC_ERR_SUCCESS) {
    (void)iface->DeleteDeviceHandle(hDevice);
    (void)DestroyHandle(hDevice);
    return nRet;
  }
  *phDevice = hDevice;
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(phSystem);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->GetParentTL(phSystem); });
}

GC_ERROR ZT_GenTL_IFGetVersionString(IF_HANDLE hIface, char *sProducer, size_t iProducerSize, char *sDriver,
                                     size_t iDriverSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  ZT_CHECK_POINTER(sProducer);
  ZT_CHECK_POINTER(sDriver);
  // Both texts are required and their sizes come by value, so unlike the ID queries this call has
  // no way to ask for the length needed.
  return Dispatch<IIFModule>(
      hIface, [&](IIFModule *p) { return p->GetVersionString(sProducer, iProducerSize, sDriver, iDriverSize); });
}

GC_ERROR ZT_GenTL_IFSetValue(IF_HANDLE hIface, uint32_t iValue) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hIface);
  return Dispatch<IIFModule>(hIface, [&](IIFModule *p) { return p->SetValue(iValue); });
}

GC_ERROR ZT_GenTL_DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  ZT_CHECK_POINTER(phRemoteDevice);
  // The port handed out belongs to the device: closing the device destroys the remote device too,
  // so the handle must not be used after DevClose.
  return Dispatch<IDevModule>(hDevice, [&](IDevModule *p) { return p->GetPort(phRemoteDevice); });
}

GC_ERROR ZT_GenTL_DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  ZT_CHECK_POINTER(piNumDataStreams);
  return Dispatch<IDevModule>(hDevice, [&](IDevModule *p) { return p->GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR ZT_GenTL_DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IDevModule>(hDevice,
                              [&](IDevModule *p) { return p->GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_ERROR ZT_GenTL_DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  ZT_CHECK_POINTER(sDataStreamID);
  ZT_CHECK_POINTER(phDataStream);
  CHandleUse<IDevModule> device;
  int nRet = device.Find(hDevice);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  IDSModule *pCreated = nullptr;
  nRet = CreateDataStreamObject(&pCreated);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  void *hStream = HandleOf(pCreated);
  // The stream gets no Init call here; entering it at the device is the only step after creation.
  nRet = device->AddDataStreamHandle(sDataStreamID, hStream);
  // Unlike the interface and device opens, nothing is taken back from the parent, so
  // AddDataStreamHandle must leave no entry behind when it fails.
  if (nRet != GC_ERR_SUCCESS) {
    (void)DestroyHandle(hStream);
    return nRet;
  }
  *phDataStream = hStream;
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IDevModule>(hDevice, [&](IDevModule *p) { return p->GetDevInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_DevClose(DEV_HANDLE hDevice) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  return CloseDevice(hDevice);
}

GC_ERROR ZT_GenTL_DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDevice);
  ZT_CHECK_POINTER(phIface);
  return Dispatch<IDevModule>(hDevice, [&](IDevModule *p) { return p->GetParentIF(phIface); });
}

GC_ERROR ZT_GenTL_DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                   BUFFER_HANDLE *phBuffer) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(pBuffer);
  ZT_CHECK_POINTER(phBuffer);
  // pPrivate is the consumer's own value and may be null. The size is not looked at here, so a
  // zero reaches the stream.
  return Dispatch<IDSModule>(hDataStream,
                             [&](IDSModule *p) { return p->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); });
}

GC_ERROR ZT_GenTL_DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                           BUFFER_HANDLE *phBuffer) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(phBuffer);
  // There is no buffer pointer to check, since the stream provides the memory itself.
  return Dispatch<IDSModule>(hDataStream,
                             [&](IDSModule *p) { return p->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer); });
}

GC_ERROR ZT_GenTL_DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->FlushQueue(iOperation); });
}

GC_ERROR ZT_GenTL_DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  return Dispatch<IDSModule>(hDataStream,
                             [&](IDSModule *p) { return p->StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_ERROR ZT_GenTL_DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->StopAcquisition(iStopFlags); });
}

GC_ERROR ZT_GenTL_DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(piType);
  ZT_CHECK_POINTER(piSize);
  return Dispatch<IDSModule>(hDataStream,
                             [&](IDSModule *p) { return p->GetDSInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(phBuffer);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->GetBufferID(iIndex, phBuffer); });
}

GC_ERROR ZT_GenTL_DSClose(DS_HANDLE hDataStream) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  return CloseDataStream(hDataStream);
}

GC_ERROR ZT_GenTL_DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  // A buffer handle is checked as a parameter, not as a module handle: a null hBuffer answers
  // -1009, while a null hDataStream answers -1006. The other buffer calls below follow the same
  // rule.
  ZT_CHECK_POINTER(hBuffer);
  ZT_CHECK_POINTER(pBuffer);
  // The last argument is the only difference from DSRevokeBufferKeep, which passes 1. pPrivate is
  // not checked, so RevokeBuffer has to allow for a null there.
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->RevokeBuffer(hBuffer, pBuffer, pPrivate, 0); });
}

GC_ERROR ZT_GenTL_DSRevokeBufferKeep(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(hBuffer);
  ZT_CHECK_POINTER(pBuffer);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->RevokeBuffer(hBuffer, pBuffer, pPrivate, 1); });
}

GC_ERROR ZT_GenTL_DSSetValues(DS_HANDLE hDataStream, uint64_t iValue1, uint64_t iValue2) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->SetValues(iValue1, iValue2); });
}

GC_ERROR ZT_GenTL_DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(hBuffer);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->QueueBuffer(hBuffer); });
}

GC_ERROR ZT_GenTL_DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(hBuffer);
  // Unlike the other info queries, piType and piSize are not checked here, so GetBufferInfo must
  // deal with null for each of them.
  return Dispatch<IDSModule>(
      hDataStream, [&](IDSModule *p) { return p->GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                       size_t *piNumChunks) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(hBuffer);
  ZT_CHECK_POINTER(piNumChunks);
  // pChunkData may be null, which by GenTL convention asks for the number of chunks only; the
  // count pointer is needed either way.
  return Dispatch<IDSModule>(hDataStream,
                             [&](IDSModule *p) { return p->GetBufferChunkData(hBuffer, pChunkData, piNumChunks); });
}

GC_ERROR ZT_GenTL_DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hDataStream);
  ZT_CHECK_POINTER(phDevice);
  return Dispatch<IDSModule>(hDataStream, [&](IDSModule *p) { return p->GetParentDev(phDevice); });
}

// Looks at none of its arguments: once the library is initialised, even a null stream handle
// answers -1003 and not -1006.
GC_ERROR ZT_GenTL_DSGetNumBufferParts(DS_HANDLE /*hDataStream*/, BUFFER_HANDLE /*hBuffer*/, uint32_t * /*piNumParts*/) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR ZT_GenTL_DSGetBufferPartInfo(DS_HANDLE /*hDataStream*/, BUFFER_HANDLE /*hBuffer*/, uint32_t /*iPartIndex*/,
                                      BUFFER_PART_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE * /*piType*/, void * /*pBuffer*/,
                                      size_t * /*piSize*/) {
  // The library flag still comes first, so a call before GCInitLib answers -1002 as elsewhere.
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR ZT_GenTL_GCLoadUpgradeFile(PORT_HANDLE hPort, const char *sPath) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(sPath);
  // The path is only checked for null; opening the file is up to the module. The port counts as in
  // use until the load returns, so a close of it waits that long.
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->LoadUpgradeFile(sPath); });
}

GC_ERROR ZT_GenTL_GCGetUpgradeProcess(PORT_HANDLE hPort, int32_t *piProgress) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  ZT_CHECK_POINTER(piProgress);
  // Progress is a separate query on the port handle. This layer does not write *piProgress itself,
  // so a failed look-up leaves it as it was.
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->GetUpgradeProcess(piProgress); });
}

GC_ERROR ZT_GenTL_GCSetConfigIntValue(PORT_HANDLE hPort, uint32_t iKey, int64_t iValue) {
  ZT_CHECK_LIBRARY_AND_HANDLE(hPort);
  // Key and value go through unchecked. A module that does not override SetConfigIntValue answers
  // -1003 whatever the key.
  return Dispatch<IGenTLPort>(hPort, [&](IGenTLPort *p) { return p->SetConfigIntValue(iKey, iValue); });
}
