// Library functions, the port functions that take a handle of any module kind,
// and event registration.
#include <cstring>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/CloseSequences.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ModuleRegistries.h"
#include "GenTLImp/StreamGate.h"
#include "GenTLImp/ZtGenTLImp.h"
#include "Files/VirtualSetup.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "TransportLayer/TransportLayerVIR.h"
#include "VurRuntime.h"

namespace {

// One value for each registry that DispatchPort can search.
enum class PortKind { Interface, PortHandle, Device, Stream };

// The two orders differ only in which of the first two kinds is tried first. Each kind must appear
// once, and Stream has to stay last because a missing stream registry ends the search at once.
const PortKind kDefaultOrder[] = {PortKind::PortHandle, PortKind::Interface, PortKind::Device, PortKind::Stream};
const PortKind kPortInfoOrder[] = {PortKind::Interface, PortKind::PortHandle, PortKind::Device, PortKind::Stream};

// Finds the module behind a port handle in the given registry order and calls
// onInterface(interface) or onDevice(device, module kind) under that handle's
// lock. The transport-layer handle is the caller's to test first.
template <class OnInterface, class OnDevice>
int DispatchPort(PORT_HANDLE hPort, const PortKind (&order)[4], int nNoStream, OnInterface onInterface,
                 OnDevice onDevice) {
  // Each lock lives in the block of its case, so a registry that does not know the handle has let
  // go of its lock before the next one is asked.
  for (PortKind kind : order) {
    switch (kind) {
      case PortKind::Interface: {
        CHandleLock<CInterfaceLayer> lock(InterfaceRegistry::Current(), hPort);
        if (lock.Get() != nullptr) return onInterface(lock.Get());
        break;
      }
      case PortKind::PortHandle: {
        CHandleLock<CPortHandle> lock(PortHandleRegistry::Current(), hPort);
        if (lock.Get() != nullptr) {
          CDeviceLayer *pDevice = nullptr;
          lock.Get()->GetDevice(&pDevice);
          // The port object exists but has no device behind it, so the search stops here instead
          // of trying the other kinds.
          if (pDevice == nullptr) return GC_ERR_INVALID_HANDLE;
          // Only the port handle's lock is held during the call. CloseDeviceHandle takes the same
          // lock before it destroys the port object.
          return onDevice(pDevice, ZT_PORT_MODULE_REMOTE);
        }
        break;
      }
      case PortKind::Device: {
        CHandleLock<CDeviceLayer> lock(DeviceRegistry::Current(), hPort);
        if (lock.Get() != nullptr) return onDevice(lock.Get(), ZT_PORT_MODULE_DEVICE);
        break;
      }
      case PortKind::Stream: {
        DataStreamRegistry *pRegistry = DataStreamRegistry::Current();
        // Without this registry no stream was ever opened, and the caller picks the code for that.
        // An unknown handle given to GCReadPort answers GC_ERR_NOT_INITIALIZED here, but
        // GC_ERR_NOT_IMPLEMENTED from the end of the function once a stream registry exists.
        if (pRegistry == nullptr) return nNoStream;
        CHandleLock<CDataStreamLayer> lock(pRegistry, hPort);
        if (lock.Get() != nullptr) {
          // A stream's port calls are served by its parent device. The module kind passed along is
          // what lets the device tell the three sorts of handle apart.
          DEV_HANDLE hDevice = nullptr;
          int nRet = lock.Get()->GetParentDev(&hDevice);
          if (nRet != GC_ERR_SUCCESS) return nRet;
          if (hDevice == nullptr) return GC_ERR_INVALID_HANDLE;
          return onDevice(static_cast<CDeviceLayer *>(hDevice), ZT_PORT_MODULE_STREAM);
        }
        break;
      }
    }
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

// Runs fn(transport layer) under TLLock when the handle is the open transport
// layer; answers false without running it otherwise.
template <class Fn>
bool WithTransportLayer(PORT_HANDLE hPort, int *pnRet, Fn fn) {
  CLibraryState &state = LibState();
  // This first look is made without the lock, so calls on interface, device and stream handles do
  // not queue behind a long transport-layer call.
  if (hPort == nullptr || hPort != state.m_pTransportLayer.load()) return false;
  CVurMutexGuard guard(&state.m_TLLock);
  // Read again under the lock, because a TLClose may have cleared the pointer since the first
  // look. On false, *pnRet is left untouched and the caller goes on to DispatchPort, with TLLock
  // already released.
  CTransportLayerVIR *pTL = state.m_pTransportLayer.load();
  if (pTL == nullptr || hPort != pTL) return false;
  *pnRet = fn(pTL);
  return true;
}

}  // namespace

GC_ERROR ZT_GenTL_GCInitLib(void) {
  CLibraryState &state = LibState();
  if (LibIsInit()) return GC_ERR_RESOURCE_IN_USE;
  if (state.m_chCameraDir[0] == '\0' || state.m_chFrameGrabberDir[0] == '\0')
    ZT_VIR_PresetBaseDirectories(state.m_chCameraDir[0] == '\0' ? ZT_VIR_CAMERA_BASE_DIR : nullptr,
                                 state.m_chFrameGrabberDir[0] == '\0' ? ZT_VIR_GRABBER_BASE_DIR : nullptr);
  state.m_bInit.store(true, std::memory_order_release);
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_GCCloseLib(void) {
  CLibraryState &state = LibState();
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  // This must come before the flag is cleared, since CloseTransportLayerHandle refuses to work on
  // a library that is not initialised. The library is then marked closed whatever that call
  // answered.
  if (state.m_pTransportLayer.load() != nullptr) CloseTransportLayerHandle(state.m_pTransportLayer.load());
  state.m_bInit.store(false, std::memory_order_release);
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  return CTransportLayerVIR::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR ZT_GenTL_GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (piErrorCode == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  CLibraryState &state = LibState();
  // GetErrorMSG writes code and text under this lock, so the two read here belong to the same
  // error.
  CVurMutexGuard guard(&state.m_LastErrorLock);
  // The size includes the terminator: "Error" needs 6 bytes and "No Error" needs 9.
  const size_t nNeeded = std::strlen(state.m_chLastError) + 1;
  // A size query does not fill in the error code; the caller gets it only together with the text.
  if (sErrText == nullptr) {
    *piSize = nNeeded;
    return GC_ERR_SUCCESS;
  }
  // Nothing is written on this path, so the caller learns the size it needs from a call with a
  // null text buffer.
  if (*piSize < nNeeded) return GC_ERR_BUFFER_TOO_SMALL;
  *piErrorCode = state.m_nLastError;
  *piSize = nNeeded;
  std::memcpy(sErrText, state.m_chLastError, nNeeded);
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  // Tested ahead of the library state, so a null size answers GC_ERR_INVALID_PARAMETER even before
  // GCInitLib.
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  int nRet = GC_ERR_SUCCESS;
  // The port functions share this pattern: true means the handle was the transport layer and nRet
  // holds its answer, false means the handle may still be of another kind.
  if (WithTransportLayer(hPort, &nRet,
                         [&](CTransportLayerVIR *pTL) { return pTL->ReadPort(iAddress, pBuffer, piSize); }))
    return nRet;
  return DispatchPort(
      hPort, kDefaultOrder, GC_ERR_NOT_INITIALIZED,
      [&](CInterfaceLayer *pIf) { return pIf->ReadPort(iAddress, pBuffer, piSize); },
      [&](CDeviceLayer *pDev, int) { return pDev->ReadPort(iAddress, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  if (piSize == nullptr || pBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  int nRet = GC_ERR_SUCCESS;
  // The transport layer takes no writes, but its handle must be recognised here or the search
  // below would treat it as unknown.
  if (WithTransportLayer(hPort, &nRet, [](CTransportLayerVIR *) { return GC_ERR_NOT_IMPLEMENTED; })) return nRet;

  // Registers travel through the dispatch with their four bytes reversed; the
  // little-endian ports reverse them once more. The caller's buffer is not
  // touched, and only the bytes it holds are read.
  uint32_t nWord = 0;
  const void *pData = pBuffer;
  // Four bytes 01 02 03 04 go on as 04 03 02 01. An empty write or one of more than four bytes
  // goes on as the caller gave it.
  if (*piSize >= 1 && *piSize <= 4) {
    std::memcpy(&nWord, pBuffer, *piSize);
    nWord = __builtin_bswap32(nWord);
    pData = &nWord;
  }
  return DispatchPort(
      hPort, kDefaultOrder, GC_ERR_RESOURCE_EXHAUSTED,
      [&](CInterfaceLayer *pIf) { return pIf->WritePort(iAddress, pData, piSize); },
      [&](CDeviceLayer *pDev, int) { return pDev->WritePort(iAddress, pData, piSize); });
}

GC_ERROR ZT_GenTL_GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  int nRet = GC_ERR_SUCCESS;
  if (WithTransportLayer(hPort, &nRet, [](CTransportLayerVIR *) { return GC_ERR_NOT_IMPLEMENTED; })) return nRet;
  return DispatchPort(
      hPort, kDefaultOrder, GC_ERR_NOT_INITIALIZED, [&](CInterfaceLayer *pIf) { return pIf->GetPortURL(sURL, piSize); },
      [&](CDeviceLayer *pDev, int) { return pDev->GetPortURL(sURL, piSize); });
}

GC_ERROR ZT_GenTL_GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                size_t *piSize) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  int nRet = GC_ERR_SUCCESS;
  if (WithTransportLayer(hPort, &nRet,
                         [&](CTransportLayerVIR *pTL) { return pTL->GetPortInfo(iInfoCmd, piType, pBuffer, piSize); }))
    return nRet;
  // The only port function that uses the module kind: the same device object describes itself, its
  // remote device or its stream depending on which handle was passed.
  return DispatchPort(
      hPort, kPortInfoOrder, GC_ERR_NOT_INITIALIZED,
      [&](CInterfaceLayer *pIf) { return pIf->GetPortInfo(iInfoCmd, piType, pBuffer, piSize); },
      [&](CDeviceLayer *pDev, int iModule) { return pDev->GetPortInfo(iModule, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR ZT_GenTL_GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  // Shared by the transport layer and the device kinds, which have exactly one URL; an interface
  // answers for itself. The casts give both returns the same type, which the lambda needs to
  // deduce its own.
  auto one = [piNumURLs] {
    if (piNumURLs == nullptr) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
    *piNumURLs = 1;
    return static_cast<int>(GC_ERR_SUCCESS);
  };
  int nRet = GC_ERR_SUCCESS;
  if (WithTransportLayer(hPort, &nRet, [&](CTransportLayerVIR *) { return one(); })) return nRet;
  return DispatchPort(
      hPort, kDefaultOrder, GC_ERR_RESOURCE_EXHAUSTED,
      [&](CInterfaceLayer *pIf) { return pIf->GetNumPortURLs(piNumURLs); }, [&](CDeviceLayer *, int) { return one(); });
}

GC_ERROR ZT_GenTL_GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  int nRet = GC_ERR_SUCCESS;
  if (WithTransportLayer(hPort, &nRet, [&](CTransportLayerVIR *pTL) {
        return pTL->GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
      }))
    return nRet;
  return DispatchPort(
      hPort, kDefaultOrder, GC_ERR_RESOURCE_EXHAUSTED,
      [&](CInterfaceLayer *pIf) { return pIf->GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); },
      [&](CDeviceLayer *pDev, int) { return pDev->GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

// No argument or library state is looked at, so the answer is the same before GCInitLib.
GC_ERROR ZT_GenTL_GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY *, size_t *) {
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR ZT_GenTL_GCWritePortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY *, size_t *) {
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR ZT_GenTL_ReservedEntry() { return GC_ERR_NOT_IMPLEMENTED; }

GC_ERROR ZT_GenTL_ReservedEntryEx() { return GC_ERR_NOT_IMPLEMENTED; }

GC_ERROR ZT_GenTL_GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  DataStreamRegistry *pRegistry = DataStreamRegistry::Current();
  // Comes before the test of phEvent, so until a first stream is opened even a null phEvent gets
  // this code.
  if (pRegistry == nullptr) return GC_ERR_NOT_INITIALIZED;
  if (phEvent == nullptr) return GC_ERR_INVALID_PARAMETER;
  CHandleLock<CDataStreamLayer> lock(pRegistry, hEventSrc);
  if (lock.Get() == nullptr) return GC_ERR_INVALID_HANDLE;
  const int nRet = lock.Get()->RegisterEvent(EVENT_NEW_BUFFER);
  // The event has no object of its own: its handle is the stream's handle, which is why the Event
  // functions look it up in the stream registry. On failure *phEvent stays as it was.
  if (nRet == GC_ERR_SUCCESS) *phEvent = hEventSrc;
  return nRet;
}

GC_ERROR ZT_GenTL_GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  if (!LibIsInit()) return GC_ERR_NOT_INITIALIZED;
  if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  // The event is removed only after a thread waiting in EventGetData has been woken and has left,
  // so no waiter is left on an event that is gone.
  return RunWithEventWaitersOut(hEventSrc, GC_ERR_NOT_INITIALIZED,
                                [](CDataStreamLayer *pStream) { return pStream->UnregisterEvent(EVENT_NEW_BUFFER); });
}
