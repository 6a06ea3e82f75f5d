// The exported GenTL functions of libZtProducerVIR. Each forwards to its
// ZT_GenTL_ implementation; no exception leaves the library.
#include <new>

#include "InnerTool.h"
#include "ZtGenTLImp.h"

namespace {

template <class Fn>
GC_ERROR Guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  } catch (...) {
    return GC_ERR_ERROR;
  }
}

template <class Fn>
GC_ERROR Traced(const char *pText, Fn fn) {
  const GC_ERROR nRet = Guarded(fn);
  TraceLog(pText, nRet);
  return nRet;
}

}  // namespace

#define ZT_TRACE_TEXT(name) "cxp:ZT_GenTL_" #name " end,nRet[%d]\r\n"

extern "C" {

GC_API_EXPORT GC_ERROR GCInitLib(void) {
  return Traced(ZT_TRACE_TEXT(GCInitLib), [] {
    InitSecureCallReport();
    return ZT_GenTL_GCInitLib();
  });
}

GC_API_EXPORT GC_ERROR GCCloseLib(void) {
  return Traced(ZT_TRACE_TEXT(GCCloseLib), [] { return ZT_GenTL_GCCloseLib(); });
}

GC_API_EXPORT GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCGetInfo), [&] {
    InitSecureCallReport();
    return ZT_GenTL_GCGetInfo(iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_API_EXPORT GC_ERROR GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCGetLastError), [&] {
    InitSecureCallReport();
    return ZT_GenTL_GCGetLastError(piErrorCode, sErrText, piSize);
  });
}

GC_API_EXPORT GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  return Guarded([&] { return ZT_GenTL_GCReadPort(hPort, iAddress, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCWritePort), [&] { return ZT_GenTL_GCWritePort(hPort, iAddress, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCGetPortURL), [&] { return ZT_GenTL_GCGetPortURL(hPort, sURL, piSize); });
}

GC_API_EXPORT GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                     size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCGetPortInfo),
                [&] { return ZT_GenTL_GCGetPortInfo(hPort, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) {
  return Traced(ZT_TRACE_TEXT(GCGetNumPortURLs), [&] { return ZT_GenTL_GCGetNumPortURLs(hPort, piNumURLs); });
}

GC_API_EXPORT GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCGetPortURLInfo),
                [&] { return ZT_GenTL_GCGetPortURLInfo(hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  return Traced(ZT_TRACE_TEXT(GCReadPortStacked),
                [&] { return ZT_GenTL_GCReadPortStacked(hPort, pEntries, piNumEntries); });
}

GC_API_EXPORT GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  return Traced(ZT_TRACE_TEXT(GCWritePortStacked),
                [&] { return ZT_GenTL_GCWritePortStacked(hPort, pEntries, piNumEntries); });
}

GC_API_EXPORT GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  return Traced(ZT_TRACE_TEXT(GCRegisterEvent), [&] { return ZT_GenTL_GCRegisterEvent(hEventSrc, iEventID, phEvent); });
}

GC_API_EXPORT GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  return Traced(ZT_TRACE_TEXT(GCUnregisterEvent), [&] { return ZT_GenTL_GCUnregisterEvent(hEventSrc, iEventID); });
}

}  // extern "C"
