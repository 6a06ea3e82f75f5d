// The exported GenTL functions of libZtProducerVIR. Each forwards to its
// ZT_GenTL_ implementation; no exception leaves the library.
#include "Calls/GuardedCall.h"
#include "GenTLImp/ZtGenTLImp.h"
#include "Tools/InnerTool.h"

namespace {

// Runs the call inside GuardedCall() and logs afterwards, so the log shows the code the consumer
// receives, including one that stands for a caught exception. pText is a format with a single %d,
// filled by that code.
template <class Fn>
GC_ERROR Traced(const char *pText, Fn fn) {
  const GC_ERROR nRet = GuardedCall(fn);
  TraceLog(pText, nRet);
  return nRet;
}

}  // namespace

// Builds the format at compile time by joining literals: TLClose becomes "cxp:ZT_GenTL_TLClose
// end,nRet[%d]\r\n". The compiler does not check the name against the function being called, so a
// copied wrapper needs its name changed here as well.
#define ZT_TRACE_TEXT(name) "cxp:ZT_GenTL_" #name " end,nRet[%d]\r\n"

extern "C" {

// C linkage keeps the exported names unmangled, so a consumer can look them up by their plain
// GenTL names. A changed parameter list would not be noticed by the linker, so signatures must
// stay those of the standard.
GC_API_EXPORT GC_ERROR GCInitLib(void) {
  return Traced(ZT_TRACE_TEXT(GCInitLib), [] {
    // The report is set up in the entry points that need no handle and may come first: this one,
    // GCGetInfo, GCGetLastError and TLOpen. It therefore runs repeatedly in one process and has to
    // tolerate that.
    InitSecureCallReport();
    return ZT_GenTL_GCInitLib();
  });
}

// Closing takes no handle either, but does not set up the report, unlike the other handle-free
// functions.
GC_API_EXPORT GC_ERROR GCCloseLib(void) {
  return Traced(ZT_TRACE_TEXT(GCCloseLib), [] { return ZT_GenTL_GCCloseLib(); });
}

// Describes the producer itself before any system is opened, which is why it takes no handle.
// TLGetInfo answers the same command type for an open system.
GC_API_EXPORT GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  // Capturing by reference is fine here and in the wrappers below, because the lambda runs and
  // ends before Traced() returns, while the parameters still exist.
  return Traced(ZT_TRACE_TEXT(GCGetInfo), [&] {
    InitSecureCallReport();
    return ZT_GenTL_GCGetInfo(iInfoCmd, piType, pBuffer, piSize);
  });
}

// The code of this query and the code it reports are separate: the trace line shows whether the
// query worked, while the stored error goes out through piErrorCode.
GC_API_EXPORT GC_ERROR GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCGetLastError), [&] {
    InitSecureCallReport();
    return ZT_GenTL_GCGetLastError(piErrorCode, sErrText, piSize);
  });
}

// Register reads bypass Traced() and leave no log line, so a failing read is seen just in its
// return value. Exceptions are still caught by GuardedCall().
GC_API_EXPORT GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  return GuardedCall([&] { return ZT_GenTL_GCReadPort(hPort, iAddress, pBuffer, piSize); });
}

// Writes are traced, unlike reads, but the line holds the result alone and neither the address nor
// the data.
GC_API_EXPORT GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(GCWritePort), [&] { return ZT_GenTL_GCWritePort(hPort, iAddress, pBuffer, piSize); });
}

// The older form of the URL query, for a single URL. GCGetNumPortURLs and GCGetPortURLInfo form
// the indexed one, where the count bounds iURLIndex.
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

// The whole stack produces one trace line, whatever the number of entries. piNumEntries goes in as
// the count and is a pointer so that the number handled can come back.
GC_API_EXPORT GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  return Traced(ZT_TRACE_TEXT(GCReadPortStacked),
                [&] { return ZT_GenTL_GCReadPortStacked(hPort, pEntries, piNumEntries); });
}

GC_API_EXPORT GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                          size_t *piNumEntries) {
  return Traced(ZT_TRACE_TEXT(GCWritePortStacked),
                [&] { return ZT_GenTL_GCWritePortStacked(hPort, pEntries, piNumEntries); });
}

// The event handle returned here is what EventGetData, EventFlush and EventKill expect; the source
// handle is not interchangeable with it.
GC_API_EXPORT GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  return Traced(ZT_TRACE_TEXT(GCRegisterEvent), [&] { return ZT_GenTL_GCRegisterEvent(hEventSrc, iEventID, phEvent); });
}

// Takes the source and the event type rather than the event handle, so a consumer has to keep that
// pair from registration.
GC_API_EXPORT GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  return Traced(ZT_TRACE_TEXT(GCUnregisterEvent), [&] { return ZT_GenTL_GCUnregisterEvent(hEventSrc, iEventID); });
}

GC_API_EXPORT GC_ERROR EventFlush(EVENT_HANDLE hEvent) {
  return Traced(ZT_TRACE_TEXT(EventFlush), [&] { return ZT_GenTL_EventFlush(hEvent); });
}

// In GenTL this ends a wait in EventGetData, so it is normally called from a different thread than
// the waiting one. The implementation has to allow both calls at once.
GC_API_EXPORT GC_ERROR EventKill(EVENT_HANDLE hEvent) {
  return Traced(ZT_TRACE_TEXT(EventKill), [&] { return ZT_GenTL_EventKill(hEvent); });
}

// Opening the system goes straight through GuardedCall(), so the log has a line for TLClose but
// none for the matching open.
GC_API_EXPORT GC_ERROR TLOpen(TL_HANDLE *phTL) {
  return GuardedCall([&] {
    InitSecureCallReport();
    return ZT_GenTL_TLOpen(phTL);
  });
}

GC_API_EXPORT GC_ERROR TLClose(TL_HANDLE hTL) {
  return Traced(ZT_TRACE_TEXT(TLClose), [&] { return ZT_GenTL_TLClose(hTL); });
}

GC_API_EXPORT GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(TLGetInfo), [&] { return ZT_GenTL_TLGetInfo(hTL, iInfoCmd, piType, pBuffer, piSize); });
}

// GenTL enumeration runs in order: TLUpdateInterfaceList builds the list, this gives its length,
// TLGetInterfaceID turns an index into an ID, and TLOpenInterface takes the ID. Indexes belong to
// the list of the last update.
GC_API_EXPORT GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) {
  return Traced(ZT_TRACE_TEXT(TLGetNumInterfaces), [&] { return ZT_GenTL_TLGetNumInterfaces(hTL, piNumIfaces); });
}

GC_API_EXPORT GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(TLGetInterfaceID), [&] { return ZT_GenTL_TLGetInterfaceID(hTL, iIndex, sID, piSize); });
}

// Asks about an interface by its ID, so it need not be open. IFGetInfo answers the same commands
// for one that is, by its handle.
GC_API_EXPORT GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(TLGetInterfaceInfo),
                [&] { return ZT_GenTL_TLGetInterfaceInfo(hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) {
  return Traced(ZT_TRACE_TEXT(TLOpenInterface), [&] { return ZT_GenTL_TLOpenInterface(hTL, sIfaceID, phIface); });
}

// A call may take as long as iTimeout, given in milliseconds, and its trace line appears after
// that, since logging follows the call.
GC_API_EXPORT GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) {
  return Traced(ZT_TRACE_TEXT(TLUpdateInterfaceList),
                [&] { return ZT_GenTL_TLUpdateInterfaceList(hTL, pbChanged, iTimeout); });
}

GC_API_EXPORT GC_ERROR IFClose(IF_HANDLE hIface) {
  return Traced(ZT_TRACE_TEXT(IFClose), [&] { return ZT_GenTL_IFClose(hIface); });
}

GC_API_EXPORT GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(IFGetInfo),
                [&] { return ZT_GenTL_IFGetInfo(hIface, iInfoCmd, piType, pBuffer, piSize); });
}

// Devices are enumerated in the same pattern as interfaces, one level lower: IFUpdateDeviceList
// comes first, then the count and the IDs.
GC_API_EXPORT GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) {
  return Traced(ZT_TRACE_TEXT(IFGetNumDevices), [&] { return ZT_GenTL_IFGetNumDevices(hIface, piNumDevices); });
}

GC_API_EXPORT GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(IFGetDeviceID),
                [&] { return ZT_GenTL_IFGetDeviceID(hIface, iIndex, sIDeviceID, piSize); });
}

GC_API_EXPORT GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) {
  return Traced(ZT_TRACE_TEXT(IFUpdateDeviceList),
                [&] { return ZT_GenTL_IFUpdateDeviceList(hIface, pbChanged, iTimeout); });
}

GC_API_EXPORT GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(IFGetDeviceInfo),
                [&] { return ZT_GenTL_IFGetDeviceInfo(hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) {
  return Traced(ZT_TRACE_TEXT(IFGetParentTL), [&] { return ZT_GenTL_IFGetParentTL(hIface, phSystem); });
}

// The access flag is passed on unchanged, so judging whether the requested access is possible is
// left to the implementation.
GC_API_EXPORT GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                    DEV_HANDLE *phDevice) {
  return Traced(ZT_TRACE_TEXT(IFOpenDevice),
                [&] { return ZT_GenTL_IFOpenDevice(hIface, sDeviceID, iOpenFlag, phDevice); });
}

// A device handle and the port of the remote device are different things. Camera registers are
// reached through the port handle returned here.
GC_API_EXPORT GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) {
  return Traced(ZT_TRACE_TEXT(DevGetPort), [&] { return ZT_GenTL_DevGetPort(hDevice, phRemoteDevice); });
}

GC_API_EXPORT GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) {
  return Traced(ZT_TRACE_TEXT(DevGetNumDataStreams),
                [&] { return ZT_GenTL_DevGetNumDataStreams(hDevice, piNumDataStreams); });
}

// The stream ID obtained here is what DevOpenDataStream takes, so the usual order is count, ID,
// open.
GC_API_EXPORT GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(DevGetDataStreamID),
                [&] { return ZT_GenTL_DevGetDataStreamID(hDevice, iIndex, sDataStreamID, piSize); });
}

GC_API_EXPORT GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                  size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(DevGetInfo),
                [&] { return ZT_GenTL_DevGetInfo(hDevice, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR DevClose(DEV_HANDLE hDevice) {
  return Traced(ZT_TRACE_TEXT(DevClose), [&] { return ZT_GenTL_DevClose(hDevice); });
}

GC_API_EXPORT GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) {
  return Traced(ZT_TRACE_TEXT(DevGetParentIF), [&] { return ZT_GenTL_DevGetParentIF(hDevice, phIface); });
}

// ---- Data stream and event data ----

GC_API_EXPORT GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) {
  return Traced(ZT_TRACE_TEXT(DevOpenDataStream),
                [&] { return ZT_GenTL_DevOpenDataStream(hDevice, sDataStreamID, phDataStream); });
}

// The consumer supplies the memory and has to keep it alive until the buffer is revoked. pPrivate
// is the consumer's own pointer, carried along with the buffer.
GC_API_EXPORT GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                        BUFFER_HANDLE *phBuffer) {
  return Traced(ZT_TRACE_TEXT(DSAnnounceBuffer),
                [&] { return ZT_GenTL_DSAnnounceBuffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer); });
}

// The variant without a memory pointer: the producer allocates iSize bytes itself and remains
// their owner.
GC_API_EXPORT GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                                BUFFER_HANDLE *phBuffer) {
  return Traced(ZT_TRACE_TEXT(DSAllocAndAnnounceBuffer),
                [&] { return ZT_GenTL_DSAllocAndAnnounceBuffer(hDataStream, iSize, pPrivate, phBuffer); });
}

// The operation chooses which queues the buffers move between; it leaves them announced, whereas
// DSRevokeBuffer takes one out.
GC_API_EXPORT GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  return Traced(ZT_TRACE_TEXT(DSFlushQueue), [&] { return ZT_GenTL_DSFlushQueue(hDataStream, iOperation); });
}

// Buffers have to be announced and queued for images to have somewhere to go. The 64-bit count
// leaves room for the GenTL value that means endless acquisition.
GC_API_EXPORT GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  return Traced(ZT_TRACE_TEXT(DSStartAcquisition),
                [&] { return ZT_GenTL_DSStartAcquisition(hDataStream, iStartFlags, iNumToAcquire); });
}

GC_API_EXPORT GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  return Traced(ZT_TRACE_TEXT(DSStopAcquisition), [&] { return ZT_GenTL_DSStopAcquisition(hDataStream, iStopFlags); });
}

GC_API_EXPORT GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(DSGetInfo),
                [&] { return ZT_GenTL_DSGetInfo(hDataStream, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  return Traced(ZT_TRACE_TEXT(DSGetBufferID), [&] { return ZT_GenTL_DSGetBufferID(hDataStream, iIndex, phBuffer); });
}

GC_API_EXPORT GC_ERROR DSClose(DS_HANDLE hDataStream) {
  return Traced(ZT_TRACE_TEXT(DSClose), [&] { return ZT_GenTL_DSClose(hDataStream); });
}

// Undoes an announcement. The two double pointers hand the memory address and the private pointer
// back, which lets the consumer release what it passed to DSAnnounceBuffer.
GC_API_EXPORT GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate) {
  return Traced(ZT_TRACE_TEXT(DSRevokeBuffer),
                [&] { return ZT_GenTL_DSRevokeBuffer(hDataStream, hBuffer, pBuffer, pPrivate); });
}

// Gives one buffer back to the producer for filling. In a running acquisition this comes once per
// image, and each call adds a trace line.
GC_API_EXPORT GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  return Traced(ZT_TRACE_TEXT(DSQueueBuffer), [&] { return ZT_GenTL_DSQueueBuffer(hDataStream, hBuffer); });
}

GC_API_EXPORT GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(DSGetBufferInfo),
                [&] { return ZT_GenTL_DSGetBufferInfo(hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_API_EXPORT GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                            size_t *piNumChunks) {
  return Traced(ZT_TRACE_TEXT(DSGetBufferChunkData),
                [&] { return ZT_GenTL_DSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks); });
}

GC_API_EXPORT GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) {
  return Traced(ZT_TRACE_TEXT(DSGetParentDev), [&] { return ZT_GenTL_DSGetParentDev(hDataStream, phDevice); });
}

// Gives the number of parts in a buffer, which bounds the zero-based iPartIndex of
// DSGetBufferPartInfo: a count of 3 permits 0 to 2.
GC_API_EXPORT GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts) {
  return Traced(ZT_TRACE_TEXT(DSGetNumBufferParts),
                [&] { return ZT_GenTL_DSGetNumBufferParts(hDataStream, hBuffer, piNumParts); });
}

GC_API_EXPORT GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                           size_t *piSize) {
  return Traced(ZT_TRACE_TEXT(DSGetBufferPartInfo), [&] {
    return ZT_GenTL_DSGetBufferPartInfo(hDataStream, hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
  });
}

// Waits up to iTimeout for the next event and is called in a loop by consumers, so a trace here
// would add a line for each event and each timeout. The three event data queries are all untraced.
GC_API_EXPORT GC_ERROR EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  return GuardedCall([&] { return ZT_GenTL_EventGetData(hEvent, pBuffer, piSize, iTimeout); });
}

// Interprets bytes that EventGetData delivered earlier. The input size is passed by value, while
// piOutSize is a pointer, because the size of the answer goes back through it.
GC_API_EXPORT GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                        EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer,
                                        size_t *piOutSize) {
  return GuardedCall(
      [&] { return ZT_GenTL_EventGetDataInfo(hEvent, pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize); });
}

GC_API_EXPORT GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                    size_t *piSize) {
  return GuardedCall([&] { return ZT_GenTL_EventGetInfo(hEvent, iInfoCmd, piType, pBuffer, piSize); });
}

}  // extern "C"
