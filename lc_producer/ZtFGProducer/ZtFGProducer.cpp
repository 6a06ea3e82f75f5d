// The exported functions of libZtLCProducer. Each hands its dispatcher's
// result to the result hook and lets no exception out (-1001).
#include <cstring>

#include "System/SystemInfo.h"
#include "Tools/InnerTool.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/EventHandleList.h"
#include "ZtGenTLImp/GenTLDispatch.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/LibraryState.h"

namespace {

// The library keeps no per-thread last error: results pass unchanged.
inline GC_ERROR RecordResult(GC_ERROR nRet) { return nRet; }

// The first bytes of the caller's buffer as a little-endian number, never
// reading past the caller's size.
uint32_t LeadingValue(const void *pBuffer, const size_t *piSize) {
  // A missing buffer or size yields 0 rather than an error, since the number is only used in log
  // text; a logged 0 can therefore also mean that there was nothing to read.
  if (pBuffer == nullptr || piSize == nullptr) return 0;
  // At most four bytes fit the 32-bit result. A shorter buffer uses only its own bytes, and a size
  // of 0 skips the loop and gives 0.
  const size_t nCount = *piSize < 4 ? *piSize : 4;
  const auto *pBytes = static_cast<const uint8_t *>(pBuffer);
  uint32_t nValue = 0;
  // Byte i lands at bit 8 * i whatever the host's byte order: bytes 34 12 with size 2 give 0x34 |
  // 0x12 << 8 = 0x1234. The cast to uint32_t comes before the shift because a promoted byte is a
  // signed int, and 0x80 << 24 does not fit in one.
  for (size_t i = 0; i < nCount; ++i) nValue |= static_cast<uint32_t>(pBytes[i]) << (8 * i);
  return nValue;
}

// Runs a dispatcher; no exception leaves an export.
template <class Call>
GC_ERROR Guarded(Call call) {
  // The callable runs to its end inside this try, before Guarded returns. That is why the exports
  // may pass lambdas that capture their parameters by reference; storing the callable for later
  // would leave those references dangling.
  try {
    return RecordResult(call());
  } catch (...) {
    // The exports are C functions, and a C caller cannot handle a C++ exception. The catch-all
    // drops the exception's type and text, so the caller sees just the general error code.
    return RecordResult(GC_ERR_ERROR);
  }
}

// The cast drops the fraction, so 100.9 ms becomes 100. Together with the test nCost > 100 in the
// port calls, a call counts as slow from a full 101 ms on.
long ElapsedMs(double dStart) { return static_cast<long>(GetHighResTimeMs() - dStart); }

}  // namespace

extern "C" {

// Written out instead of using Guarded because InitSecureCallReport has to run before the
// dispatcher. GCGetLastError, GCInitLib and TLOpen do the same; the remaining exports go to their
// dispatcher without it.
GC_API_EXPORT GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  try {
    // Inside the try, so an exception from this setup step also becomes an error code; the
    // dispatcher is then not called.
    ZtLcTools::InitSecureCallReport();
    return RecordResult(ZT_GenTL_GCGetInfo(iInfoCmd, piType, pBuffer, piSize));
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

GC_API_EXPORT GC_ERROR GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) {
  try {
    ZtLcTools::InitSecureCallReport();
    // Returned directly, not through RecordResult. Should that hook ever store results, a query
    // for the last error must not overwrite the very error it reports.
    return ZT_GenTL_GCGetLastError(piErrorCode, sErrText, piSize);
  } catch (...) {
    return GC_ERR_ERROR;
  }
}

// The event dispatchers test IsLibraryInitialized on entry and answer -1002 while it is false, so
// a caller needs a successful initialisation before using them.
GC_API_EXPORT GC_ERROR GCInitLib(void) {
  try {
    ZtLcTools::InitSecureCallReport();
    return RecordResult(ZT_GenTL_GCInitLib());
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

// Uses the plain Guarded form: closing does not call InitSecureCallReport, unlike GCInitLib.
GC_API_EXPORT GC_ERROR GCCloseLib(void) {
  return Guarded([&] { return ZT_GenTL_GCCloseLib(); });
}

GC_API_EXPORT GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  try {
    // The value shown is read with the size the caller passed, also after a
    // failure has zeroed it.
    const size_t nCallerSize = piSize != nullptr ? *piSize : 0;
    const double dStart = GetHighResTimeMs();
    const GC_ERROR nRet = ZT_GenTL_GCReadPort(hPort, iAddress, pBuffer, piSize);
    const long nCost = ElapsedMs(dStart);
    if (nRet != GC_ERR_SUCCESS && piSize != nullptr) *piSize = 0;
    if ((nRet != GC_ERR_SUCCESS || nCost > 100) && pBuffer != nullptr && piSize != nullptr && *piSize <= 4) {
      ZT_LOG_WriteLog(ZT_LOG_LEVEL_WARNING, __FILE__, __LINE__, "GCReadPort", "",
                      "ReadPort, Addr[0x%lx], Size[%#x], Cost[%ldms], nRet[%d], value[%#x]",
                      static_cast<unsigned long>(iAddress), static_cast<unsigned>(*piSize), nCost, nRet,
                      LeadingValue(pBuffer, &nCallerSize));
    }
    return RecordResult(nRet);
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

GC_API_EXPORT GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  try {
    const size_t nCallerSize = piSize != nullptr ? *piSize : 0;
    const double dStart = GetHighResTimeMs();
    const GC_ERROR nRet = ZT_GenTL_GCWritePort(hPort, iAddress, pBuffer, piSize);
    const long nCost = ElapsedMs(dStart);
    if (nRet != GC_ERR_SUCCESS && piSize != nullptr) *piSize = 0;
    if (nRet != GC_ERR_SUCCESS || nCost > 100) {
      const unsigned long nSize = piSize != nullptr ? static_cast<unsigned long>(*piSize) : 0;
      if (pBuffer == nullptr) {
        ZT_LOG_WriteLog(ZT_LOG_LEVEL_WARNING, __FILE__, __LINE__, "GCWritePort", "",
                        "WritePort, Addr[0x%lx], Size[%#lx], Cost[%lx ms], nRet[%d], Write to [nil]",
                        static_cast<unsigned long>(iAddress), nSize, static_cast<unsigned long>(nCost), nRet);
      } else {
        ZT_LOG_WriteLog(ZT_LOG_LEVEL_WARNING, __FILE__, __LINE__, "GCWritePort", "",
                        "WritePort, Addr[0x%lx], Size[%lx], Cost[%ld ms], nRet[%d], value[%#x]",
                        static_cast<unsigned long>(iAddress), nSize, nCost, nRet,
                        LeadingValue(pBuffer, piSize != nullptr ? &nCallerSize : nullptr));
      }
    }
    return RecordResult(nRet);
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

// Like the other thin exports, this passes its pointers on unchecked. Null arguments and bad
// handles are for the dispatcher to answer, and the output arguments keep whatever it leaves in
// them.
GC_API_EXPORT GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_GCGetPortURL(hPort, sURL, piSize); });
}

GC_API_EXPORT GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                     size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_GCGetPortInfo(hPort, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  return Guarded([&] { return ZT_GenTL_GCRegisterEvent(hEventSrc, iEventID, phEvent); });
}

// Takes the event source and event type rather than the EVENT_HANDLE; the Event functions below
// take the handle itself.
GC_API_EXPORT GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  return Guarded([&] { return ZT_GenTL_GCUnregisterEvent(hEventSrc, iEventID); });
}

GC_API_EXPORT GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) {
  return Guarded([&] { return ZT_GenTL_GCGetNumPortURLs(hPort, piNumURLs); });
}

GC_API_EXPORT GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_GCGetPortURLInfo(hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

// Unlike GCReadPort, the stacked calls are neither timed nor logged, and *piNumEntries is not
// reset on failure: the caller sees the count the dispatcher left.
GC_API_EXPORT GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  return Guarded([&] { return ZT_GenTL_GCReadPortStacked(hPort, pEntries, piNumEntries); });
}

GC_API_EXPORT GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                          size_t *piNumEntries) {
  return Guarded([&] { return ZT_GenTL_GCWritePortStacked(hPort, pEntries, piNumEntries); });
}

// The dispatcher counts the call as a user of the event's entry for as long as it runs. If another
// thread removes the event meanwhile, waiting calls are woken, and the event object is deleted
// only after the last of them has left.
GC_API_EXPORT GC_ERROR EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  return Guarded([&] { return ZT_GenTL_EventGetData(hEvent, pBuffer, piSize, iTimeout); });
}

// The input size is passed by value, while the output size goes by pointer so that the dispatcher
// can change it.
GC_API_EXPORT GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                        EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer,
                                        size_t *piOutSize) {
  return Guarded(
      [&] { return ZT_GenTL_EventGetDataInfo(hEvent, pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize); });
}

GC_API_EXPORT GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                    size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_EventGetInfo(hEvent, iInfoCmd, piType, pBuffer, piSize); });
}

// An event that is not listed, null included, answers -1006. This holds for the five Event exports
// alike, since each looks the handle up before using it.
GC_API_EXPORT GC_ERROR EventFlush(EVENT_HANDLE hEvent) {
  return Guarded([&] { return ZT_GenTL_EventFlush(hEvent); });
}

// The dispatcher passes the kill to the event object and does not itself take the event out of the
// list; removal is the work of RemoveEventHandle.
GC_API_EXPORT GC_ERROR EventKill(EVENT_HANDLE hEvent) {
  return Guarded([&] { return ZT_GenTL_EventKill(hEvent); });
}

// Runs InitSecureCallReport first, as GCInitLib does, so the setup is also requested on this path.
GC_API_EXPORT GC_ERROR TLOpen(TL_HANDLE *phTL) {
  try {
    ZtLcTools::InitSecureCallReport();
    return RecordResult(ZT_GenTL_TLOpen(phTL));
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

GC_API_EXPORT GC_ERROR TLClose(TL_HANDLE hTL) {
  return Guarded([&] { return ZT_GenTL_TLClose(hTL); });
}

GC_API_EXPORT GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_TLGetInfo(hTL, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) {
  return Guarded([&] { return ZT_GenTL_TLGetNumInterfaces(hTL, piNumIfaces); });
}

GC_API_EXPORT GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_TLGetInterfaceID(hTL, iIndex, sID, piSize); });
}

GC_API_EXPORT GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_TLGetInterfaceInfo(hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) {
  return Guarded([&] { return ZT_GenTL_TLOpenInterface(hTL, sIfaceID, phIface); });
}

// Has its own dispatcher and does not go through TLOpenInterface, so a change to one of the two
// exports does not reach the other. The access value is a plain int32_t and is not range-checked
// here.
GC_API_EXPORT GC_ERROR TLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface,
                                                     int32_t iAccess) {
  return Guarded([&] { return ZT_GenTL_TLOpenInterfaceWithAccessFlag(hTL, sIfaceID, phIface, iAccess); });
}

// Not timed or logged, in contrast to IFUpdateDeviceList.
GC_API_EXPORT GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) {
  return Guarded([&] { return ZT_GenTL_TLUpdateInterfaceList(hTL, pbChanged, iTimeout); });
}

GC_API_EXPORT GC_ERROR IFClose(IF_HANDLE hIface) {
  return Guarded([&] { return ZT_GenTL_IFClose(hIface); });
}

GC_API_EXPORT GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_IFGetInfo(hIface, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) {
  return Guarded([&] { return ZT_GenTL_IFGetNumDevices(hIface, piNumDevices); });
}

GC_API_EXPORT GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_IFGetDeviceID(hIface, iIndex, sIDeviceID, piSize); });
}

// Written out so that each returning call leaves a debug line with its result and duration,
// successful or not. If the dispatcher throws, that line is skipped.
GC_API_EXPORT GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) {
  try {
    const double dStart = GetHighResTimeMs();
    const GC_ERROR nRet = ZT_GenTL_IFUpdateDeviceList(hIface, pbChanged, iTimeout);
    // A null pbChanged is logged as 0, the same as an unchanged list. The elapsed time is computed
    // while the arguments are evaluated, before the logger runs.
    ZT_LOG_WriteLog(ZT_LOG_LEVEL_DEBUG, __FILE__, __LINE__, "IFUpdateDeviceList", "",
                    "UpdateDeviceList end, nRet[%d], pbChanged:[%d] time[%dms]", nRet,
                    pbChanged != nullptr ? static_cast<int>(*pbChanged) : 0, static_cast<int>(ElapsedMs(dStart)));
    return RecordResult(nRet);
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

GC_API_EXPORT GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_IFGetDeviceInfo(hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
}

// The name and parameter types must agree with the entry in ZT_LC_EXTENSION_FUNCTIONS. Functions
// with C linkage carry no parameter types in their symbol, so the linker would not notice a
// mismatch.
GC_API_EXPORT GC_ERROR IFSetRemoteDeviceIP(IF_HANDLE hIface, const char *sText, uint32_t iValue1, uint32_t iValue2) {
  return Guarded([&] { return ZT_GenTL_IFSetRemoteDeviceIP(hIface, sText, iValue1, iValue2); });
}

GC_API_EXPORT GC_ERROR IFSetRemoteDeviceIPConfig(IF_HANDLE hIface, const char *sText, uint32_t iValue) {
  return Guarded([&] { return ZT_GenTL_IFSetRemoteDeviceIPConfig(hIface, sText, iValue); });
}

GC_API_EXPORT GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                    DEV_HANDLE *phDevice) {
  return Guarded([&] { return ZT_GenTL_IFOpenDevice(hIface, sDeviceID, iOpenFlag, phDevice); });
}

GC_API_EXPORT GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) {
  return Guarded([&] { return ZT_GenTL_IFGetParentTL(hIface, phSystem); });
}

// Both buffer sizes are passed by value, so unlike the getters with a size_t pointer this call
// cannot hand a needed or written length back through them.
GC_API_EXPORT GC_ERROR IFGetVersionString(IF_HANDLE hIface, char *sProducer, size_t iProducerSize, char *sDriver,
                                          size_t iDriverSize) {
  return Guarded([&] { return ZT_GenTL_IFGetVersionString(hIface, sProducer, iProducerSize, sDriver, iDriverSize); });
}

GC_API_EXPORT GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) {
  return Guarded([&] { return ZT_GenTL_DevGetPort(hDevice, phRemoteDevice); });
}

GC_API_EXPORT GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) {
  return Guarded([&] { return ZT_GenTL_DevGetNumDataStreams(hDevice, piNumDataStreams); });
}

GC_API_EXPORT GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_DevGetDataStreamID(hDevice, iIndex, sDataStreamID, piSize); });
}

GC_API_EXPORT GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) {
  return Guarded([&] { return ZT_GenTL_DevOpenDataStream(hDevice, sDataStreamID, phDataStream); });
}

GC_API_EXPORT GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                  size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_DevGetInfo(hDevice, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR DevClose(DEV_HANDLE hDevice) {
  return Guarded([&] { return ZT_GenTL_DevClose(hDevice); });
}

GC_API_EXPORT GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) {
  return Guarded([&] { return ZT_GenTL_DevGetParentIF(hDevice, phIface); });
}

GC_API_EXPORT GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                        BUFFER_HANDLE *phBuffer) {
  return Guarded([&] { return ZT_GenTL_DSAnnounceBuffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer); });
}

// Takes only a size, where DSAnnounceBuffer also takes a pointer to the caller's memory.
GC_API_EXPORT GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                                BUFFER_HANDLE *phBuffer) {
  return Guarded([&] { return ZT_GenTL_DSAllocAndAnnounceBuffer(hDataStream, iSize, pPrivate, phBuffer); });
}

GC_API_EXPORT GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  return Guarded([&] { return ZT_GenTL_DSFlushQueue(hDataStream, iOperation); });
}

// Logs the result and duration of each call that returns, at debug level and without a threshold.
// DSStopAcquisition has no such line.
GC_API_EXPORT GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  try {
    const double dStart = GetHighResTimeMs();
    const GC_ERROR nRet = ZT_GenTL_DSStartAcquisition(hDataStream, iStartFlags, iNumToAcquire);
    ZT_LOG_WriteLog(ZT_LOG_LEVEL_DEBUG, __FILE__, __LINE__, "DSStartAcquisition", "",
                    "ZT_GenTL_DSStartAcquisition cost [%lld]ms, nRet[%d]", static_cast<long long>(ElapsedMs(dStart)),
                    nRet);
    return RecordResult(nRet);
  } catch (...) {
    return RecordResult(GC_ERR_ERROR);
  }
}

GC_API_EXPORT GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  return Guarded([&] { return ZT_GenTL_DSStopAcquisition(hDataStream, iStopFlags); });
}

GC_API_EXPORT GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_DSGetInfo(hDataStream, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  return Guarded([&] { return ZT_GenTL_DSGetBufferID(hDataStream, iIndex, phBuffer); });
}

GC_API_EXPORT GC_ERROR DSClose(DS_HANDLE hDataStream) {
  return Guarded([&] { return ZT_GenTL_DSClose(hDataStream); });
}

// pBuffer and pPrivate are addresses of pointers, so the dispatcher can hand back the two pointers
// that DSAnnounceBuffer accepts.
GC_API_EXPORT GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate) {
  return Guarded([&] { return ZT_GenTL_DSRevokeBuffer(hDataStream, hBuffer, pBuffer, pPrivate); });
}

GC_API_EXPORT GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  return Guarded([&] { return ZT_GenTL_DSQueueBuffer(hDataStream, hBuffer); });
}

GC_API_EXPORT GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_DSGetBufferInfo(hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                            size_t *piNumChunks) {
  return Guarded([&] { return ZT_GenTL_DSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks); });
}

GC_API_EXPORT GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) {
  return Guarded([&] { return ZT_GenTL_DSGetParentDev(hDataStream, phDevice); });
}

GC_API_EXPORT GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts) {
  return Guarded([&] { return ZT_GenTL_DSGetNumBufferParts(hDataStream, hBuffer, piNumParts); });
}

GC_API_EXPORT GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                           size_t *piSize) {
  // Seven captured arguments are forwarded in the dispatcher's own order; several are integers or
  // pointers that convert silently, so keep the order when editing.
  return Guarded([&] {
    return ZT_GenTL_DSGetBufferPartInfo(hDataStream, hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_API_EXPORT GC_ERROR GCLoadUpgradeFile(PORT_HANDLE hPort, const char *sPath) {
  return Guarded([&] { return ZT_GenTL_GCLoadUpgradeFile(hPort, sPath); });
}

// The progress comes back through the pointer, separately from the result code; check the result
// before using it.
GC_API_EXPORT GC_ERROR GCGetUpgradeProcess(PORT_HANDLE hPort, int32_t *piProgress) {
  return Guarded([&] { return ZT_GenTL_GCGetUpgradeProcess(hPort, piProgress); });
}

// Key and value go on unchecked. The value is signed and 64 bits wide, so negative numbers pass
// unchanged.
GC_API_EXPORT GC_ERROR GCSetConfigIntValue(PORT_HANDLE hPort, uint32_t iKey, int64_t iValue) {
  return Guarded([&] { return ZT_GenTL_GCSetConfigIntValue(hPort, iKey, iValue); });
}

}  // extern "C"
