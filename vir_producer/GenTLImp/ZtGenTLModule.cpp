// TL, IF, Dev, DS and Event functions: handle checks, the open and close
// sequences of the module tree, and the wait gate of EventGetData.
#include <new>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceCtrl/InfoRecords.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/CloseSequences.h"
#include "GenTLImp/HandleAccess.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ModuleRegistries.h"
#include "GenTLImp/StreamGate.h"
#include "GenTLImp/ZtGenTLImp.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "Memory/NoThrow.h"
#include "TransportLayer/TransportLayerVIR.h"
#include "VurRuntime.h"

using vir_entry::WithDevice;
using vir_entry::WithHandle;
using vir_entry::WithInterface;
using vir_entry::WithStream;
using vir_entry::WithTransportLayer;

// ---- Transport layer ----

GC_ERROR ZT_GenTL_TLOpen(TL_HANDLE *phTL) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (phTL == nullptr) return GC_ERR_INVALID_PARAMETER;
  CLibraryState &state = LibState();
  // The lock covers both the test and the store, so of two threads opening at once one gets
  // GC_ERR_RESOURCE_IN_USE and only one object is made.
  CVurMutexGuard guard(&state.m_TLLock);
  if (state.m_pTransportLayer.load() != nullptr) return GC_ERR_RESOURCE_IN_USE;
  // A failed allocation arrives as null and is turned into a code, so no exception crosses the C
  // interface. The state is handed in for its base folders.
  std::unique_ptr<CTransportLayerVIR> pTL = MakeUniqueNoThrow<CTransportLayerVIR>(&state);
  if (pTL == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  // The library state holds the open transport layer until TLClose.
  *phTL = pTL.get();
  // release() gives up ownership here, and CloseTransportLayerHandle takes it back into a
  // unique_ptr. Until then the stored raw pointer is the only owner.
  state.m_pTransportLayer.store(pTL.release());
  return GC_ERR_SUCCESS;
}

// The whole close runs under TLLock. A call that arrives meanwhile waits, then finds the stored
// pointer cleared and answers GC_ERR_INVALID_HANDLE.
GC_ERROR ZT_GenTL_TLClose(TL_HANDLE hTL) { return CloseTransportLayerHandle(hTL); }

GC_ERROR ZT_GenTL_TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return WithTransportLayer(hTL,
                            [&](CTransportLayerVIR *pTL) { return pTL->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) {
  return WithTransportLayer(hTL, [&](CTransportLayerVIR *pTL) { return pTL->GetNumInterfaces(piNumIfaces); });
}

GC_ERROR ZT_GenTL_TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize) {
  return WithTransportLayer(hTL, [&](CTransportLayerVIR *pTL) {
    // Checked inside the lambda, so a wrong handle is reported before a missing size pointer. The
    // cast matches the int that GetInterfaceID returns, as a lambda's returns must all have one
    // type.
    if (piSize == nullptr) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
    return pTL->GetInterfaceID(iIndex, sID, piSize);
  });
}

GC_ERROR ZT_GenTL_TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return WithTransportLayer(
      hTL, [&](CTransportLayerVIR *pTL) { return pTL->GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) {
  // TLLock stays held for the whole update, so other calls on the transport layer wait until it
  // ends.
  return WithTransportLayer(hTL,
                            [&](CTransportLayerVIR *pTL) { return pTL->UpdateInterfaceList(pbChanged, iTimeout); });
}

GC_ERROR ZT_GenTL_TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) {
  if (phIface == nullptr) return GC_ERR_INVALID_PARAMETER;
  return WithTransportLayer(hTL, [&](CTransportLayerVIR *pTL) {
    // Instance() creates the registry if need be, whereas Current() only finds one that is already
    // there. Opening is the natural place to create it.
    InterfaceRegistry *pRegistry = InterfaceRegistry::Instance();
    if (pRegistry == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    // The object is in the registry before it is initialised, so its handle lock is taken next and
    // held through the set-up.
    CInterfaceLayer *pIface = pRegistry->CreateObject();
    if (pIface == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    // Declared outside the block so that the code survives it: on failure the handle lock is
    // released at the end of the block, and only then is the object destroyed.
    int nRet;
    {
      CHandleLock<CInterfaceLayer> lock(pRegistry, pIface);
      if (lock.Get() == nullptr) {
        nRet = GC_ERR_INVALID_HANDLE;
      } else {
        // The ID must be one the transport layer lists, after one implicit
        // update for an ID it lacks (-1007 otherwise).
        nRet = pTL->FindInterfaceForOpen(sIfaceID);
        // Each step runs only if the one before it succeeded, so the first failure is the code
        // returned. SetInterfaceHandle comes last, which means the transport layer learns of the
        // interface only once it is ready; CloseInterfaceHandle undoes it with
        // RemoveInterfaceHandle.
        if (nRet == GC_ERR_SUCCESS) nRet = pIface->Init(pTL, sIfaceID);
        if (nRet == GC_ERR_SUCCESS) nRet = pTL->SetInterfaceHandle(pIface);
        if (nRet == GC_ERR_SUCCESS) {
          *phIface = pIface;
          return static_cast<int>(GC_ERR_SUCCESS);
        }
        // Reached after a failure of any of the three steps. For an ID that is not listed Init
        // never ran, so Close must cope with an interface that was not initialised.
        pIface->Close();
      }
    }
    pRegistry->DestroyObject(pIface);
    return nRet;
  });
}

// ---- Interface ----

GC_ERROR ZT_GenTL_IFClose(IF_HANDLE hIface) { return CloseInterfaceHandle(hIface); }

GC_ERROR ZT_GenTL_IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize) {
  // False means the registry is not created for this query. Before any interface was opened the
  // answer is therefore -1020, where the calls below that pass true create an empty registry and
  // answer -1006.
  return WithInterface(false, hIface,
                       [&](CInterfaceLayer *pIface) { return pIface->GetIFInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) {
  return WithInterface(true, hIface, [&](CInterfaceLayer *pIface) { return pIface->GetNumDevices(piNumDevices); });
}

GC_ERROR ZT_GenTL_IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) {
  return WithInterface(true, hIface,
                       [&](CInterfaceLayer *pIface) { return pIface->GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_ERROR ZT_GenTL_IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) {
  return WithInterface(true, hIface,
                       [&](CInterfaceLayer *pIface) { return pIface->UpdateDeviceList(pbChanged, iTimeout); });
}

GC_ERROR ZT_GenTL_IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return WithInterface(true, hIface, [&](CInterfaceLayer *pIface) {
    return pIface->GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR ZT_GenTL_IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) {
  return WithInterface(true, hIface, [&](CInterfaceLayer *pIface) { return pIface->GetParentTL(phSystem); });
}

GC_ERROR ZT_GenTL_IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                               DEV_HANDLE *phDevice) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  // An open flag of zero asks for no access mode and is refused before the interface is looked up.
  if (iOpenFlag == 0 || phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
  // WithHandle is used directly because the library check has to come before the parameter check
  // above; WithInterface would make it after.
  return WithHandle(InterfaceRegistry::Instance(), hIface, [&](CInterfaceLayer *pIface) {
    DeviceRegistry *pRegistry = DeviceRegistry::Instance();
    if (pRegistry == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    CDeviceLayer *pDevice = pRegistry->CreateObject();
    if (pDevice == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    int nRet;
    {
      // The interface's lock is already held, so this keeps the order of parent before child.
      CHandleLock<CDeviceLayer> lock(pRegistry, pDevice);
      if (lock.Get() == nullptr) {
        nRet = GC_ERR_INVALID_HANDLE;
      } else {
        // FindDeviceForOpen fills this record from the ID. The same record then opens the device
        // and is given to the interface on attaching, so both work from one description.
        DeviceInfoRecord stRecord = {};
        nRet = pIface->FindDeviceForOpen(sDeviceID, &stRecord);
        // Init gives the device its parent and the driver context, so it has to come before
        // OpenDevice.
        if (nRet == GC_ERR_SUCCESS) nRet = pDevice->Init(pIface, pIface->GetDriverContext());
        if (nRet == GC_ERR_SUCCESS) {
          nRet = pDevice->OpenDevice(stRecord, iOpenFlag);
          if (nRet == GC_ERR_SUCCESS) {
            *phDevice = pDevice;
            // The interface is told of the device only after a successful open, so the failure
            // path has nothing to detach from it. CloseDeviceHandle makes the matching
            // DetachDevice call.
            pIface->AttachDevice(pDevice, stRecord);
            return static_cast<int>(GC_ERR_SUCCESS);
          }
          // Undoes Init after a failed OpenDevice. If the lookup or Init itself failed, these two
          // calls are skipped and the device is just destroyed.
          pDevice->Close();
          pDevice->Detach();
        }
      }
    }
    pRegistry->DestroyObject(pDevice);
    return nRet;
  });
}

// ---- Device ----

GC_ERROR ZT_GenTL_DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (phRemoteDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
  return WithHandle(DeviceRegistry::Current(), hDevice, [&](CDeviceLayer *pDevice) {
    // The port handle is made on the first request and kept by the device, so later calls return
    // the same handle and there is one port object per open device.
    if (CPortHandle *pPort = pDevice->GetPortHandle()) {
      *phRemoteDevice = pPort;
      return static_cast<int>(GC_ERR_SUCCESS);
    }
    PortHandleRegistry *pRegistry = PortHandleRegistry::Instance();
    if (pRegistry == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    CPortHandle *pPort = pRegistry->CreateObject();
    if (pPort == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    {
      // Device lock first, then the port handle's, as the lock order demands.
      CHandleLock<CPortHandle> lock(pRegistry, pPort);
      if (lock.Get() != nullptr) {
        // The device is set before the handle is given out, because DispatchPort rejects a port
        // handle that has no device behind it.
        pPort->SetDevice(pDevice);
        *phRemoteDevice = pPort;
        // CloseDeviceHandle finds the port object through this pointer and destroys it with the
        // device; there is no separate close for it.
        pDevice->SetPortHandle(pPort);
        return static_cast<int>(GC_ERR_SUCCESS);
      }
    }
    // Only reached when the new port handle could not be locked. The device has not stored it yet,
    // so no pointer to it remains there.
    pRegistry->DestroyObject(pPort);
    return static_cast<int>(GC_ERR_INVALID_HANDLE);
  });
}

GC_ERROR ZT_GenTL_DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) {
  return WithDevice(hDevice, [&](CDeviceLayer *pDevice) { return pDevice->GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR ZT_GenTL_DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize) {
  return WithDevice(hDevice,
                    [&](CDeviceLayer *pDevice) { return pDevice->GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_ERROR ZT_GenTL_DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (sDataStreamID == nullptr || phDataStream == nullptr) return GC_ERR_INVALID_PARAMETER;
  return WithHandle(DeviceRegistry::Current(), hDevice, [&](CDeviceLayer *pDevice) {
    // Once this registry exists, calls with an unknown handle change their answer: DispatchPort,
    // for one, then ends in GC_ERR_NOT_IMPLEMENTED instead of the code its caller chose for a
    // missing registry.
    DataStreamRegistry *pRegistry = DataStreamRegistry::Instance();
    if (pRegistry == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    CDataStreamLayer *pStream = pRegistry->CreateObject();
    if (pStream == nullptr) return static_cast<int>(GC_ERR_RESOURCE_EXHAUSTED);
    int nRet;
    {
      CHandleLock<CDataStreamLayer> lock(pRegistry, pStream);
      if (lock.Get() == nullptr) {
        nRet = GC_ERR_INVALID_HANDLE;
      } else {
        // The device accepts the stream first and the stream is set up with the device's driver
        // afterwards, so a refused stream ID never reaches Init.
        nRet = pDevice->OpenDataStream(sDataStreamID, pStream);
        if (nRet == GC_ERR_SUCCESS) {
          nRet = pStream->Init(pDevice, pDevice->GetDeviceDriver());
          if (nRet == GC_ERR_SUCCESS) {
            *phDataStream = pStream;
            return static_cast<int>(GC_ERR_SUCCESS);
          }
          // OpenDataStream had succeeded, so the device is made to let go of the stream before the
          // object is destroyed below. When OpenDataStream itself failed there is nothing to take
          // back.
          pDevice->CloseDataStream();
        }
      }
    }
    pRegistry->DestroyObject(pStream);
    return nRet;
  });
}

GC_ERROR ZT_GenTL_DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize) {
  return WithDevice(hDevice,
                    [&](CDeviceLayer *pDevice) { return pDevice->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// A remote-device handle from DevGetPort ends with its device: the close destroys the port object
// before it detaches the device and destroys it.
GC_ERROR ZT_GenTL_DevClose(DEV_HANDLE hDevice) { return CloseDeviceHandle(hDevice); }

GC_ERROR ZT_GenTL_DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) {
  return WithDevice(hDevice, [&](CDeviceLayer *pDevice) { return pDevice->GetParentIF(phIface); });
}

// ---- Data stream ----

GC_ERROR ZT_GenTL_DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                   BUFFER_HANDLE *phBuffer) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) {
    return pStream->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
  });
}

GC_ERROR ZT_GenTL_DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                           BUFFER_HANDLE *phBuffer) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) {
    return pStream->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
  });
}

GC_ERROR ZT_GenTL_DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) { return pStream->FlushQueue(iOperation); });
}

GC_ERROR ZT_GenTL_DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  return WithStream(hDataStream,
                    [&](CDataStreamLayer *pStream) { return pStream->StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_ERROR ZT_GenTL_DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  // Needed here because this call does not go through WithStream, which makes the check for the
  // other stream functions.
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  // Stopping goes through the gate, so a thread blocked in EventGetData is woken and has left
  // before StopAcquisition runs. Calling it under the handle lock alone would let the two overlap.
  return RunWithEventWaitersOut(hDataStream, GC_ERR_RESOURCE_EXHAUSTED,
                                [&](CDataStreamLayer *pStream) { return pStream->StopAcquisition(iStopFlags); });
}

GC_ERROR ZT_GenTL_DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize) {
  return WithStream(hDataStream,
                    [&](CDataStreamLayer *pStream) { return pStream->GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) { return pStream->GetBufferID(iIndex, phBuffer); });
}

// The close uses the same gate as DSStopAcquisition: a waiter still using the stream has to leave
// before the object is destroyed.
GC_ERROR ZT_GenTL_DSClose(DS_HANDLE hDataStream) { return CloseDataStreamHandle(hDataStream); }

GC_ERROR ZT_GenTL_DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate) {
  return WithStream(hDataStream,
                    [&](CDataStreamLayer *pStream) { return pStream->RevokeBuffer(hBuffer, pBuffer, pPrivate); });
}

GC_ERROR ZT_GenTL_DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  // A thread waiting in EventGetData does not hold the handle lock, so buffers can be queued while
  // it waits.
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) { return pStream->QueueBuffer(hBuffer); });
}

GC_ERROR ZT_GenTL_DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) {
    return pStream->GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR ZT_GenTL_DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                       size_t *piNumChunks) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) {
    return pStream->GetBufferChunkData(hBuffer, pChunkData, piNumChunks);
  });
}

GC_ERROR ZT_GenTL_DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) {
  return WithStream(hDataStream, [&](CDataStreamLayer *pStream) { return pStream->GetParentDev(phDevice); });
}

// Buffers of this stream are never multi-part: they have no parts.
GC_ERROR ZT_GenTL_DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t *piNumParts) {
  // The stream and buffer handles are not looked up; the answer depends only on the library state
  // and the result pointer.
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (piNumParts == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piNumParts = 0;
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE *, void *,
                                      size_t *) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  // With zero parts every index is out of range, which agrees with the count from
  // DSGetNumBufferParts.
  return GC_ERR_INVALID_INDEX;
}

// ---- Events (the event handle is the data-stream handle) ----

GC_ERROR ZT_GenTL_EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  // The wait can last up to iTimeout, so it runs on the waiter's side of the gate. That keeps
  // other stream calls possible and lets stop, close and unregister wake the waiter and wait for
  // it to leave.
  return RunAsEventWaiter(hEvent,
                          [&](CDataStreamLayer *pStream) { return pStream->GetEventData(pBuffer, piSize, iTimeout); });
}

GC_ERROR ZT_GenTL_EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                   EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer,
                                   size_t *piOutSize) {
  // WithStream can take the event handle as it is, since GCRegisterEvent hands out the stream's
  // own handle. No waiting is involved, so the handle lock is enough and the gate is not needed.
  return WithStream(hEvent, [&](CDataStreamLayer *pStream) {
    return pStream->GetEventDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
  });
}

GC_ERROR ZT_GenTL_EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                               size_t *piSize) {
  return WithStream(
      hEvent, [&](CDataStreamLayer *pStream) { return pStream->GetEventInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// Answers the same for any handle and also before GCInitLib.
GC_ERROR ZT_GenTL_EventFlush(EVENT_HANDLE) { return GC_ERR_NOT_IMPLEMENTED; }

// Runs under the stream's handle lock only: a waiter inside EventGetData
// holds the wait gate, not the handle lock, so the kill reaches it.
// Before any stream was opened no handle can be an event.
GC_ERROR ZT_GenTL_EventKill(EVENT_HANDLE hEvent) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  DataStreamRegistry *pRegistry = DataStreamRegistry::Current();
  // Tested here because WithHandle would answer -1020 for a missing registry, while this function
  // reports -1006.
  if (pRegistry == nullptr) return GC_ERR_INVALID_HANDLE;
  return WithHandle(pRegistry, hEvent, [&](CDataStreamLayer *pStream) { return pStream->KillEventWait(); });
}
