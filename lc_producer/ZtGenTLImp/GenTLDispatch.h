// The dispatchers of the light-controller exports (ZT_GenTL_ and the export's
// name). Each tests the library flag (-1002), the handle (-1006) and its
// row's pointers (-1009), finds the handle in the handle factory as its kind
// (-1006 unknown or closing, -1003 another kind), calls one operation with no
// lock held and releases the handle on every path. Library and event
// functions: LibraryState.h and EventHandleList.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

// *piSize must be set by the caller before the call. Zero is accepted for a read at this level.
GC_ERROR ZT_GenTL_GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize);
// Needs a non-zero *piSize; zero gives -1009 before the handle is looked up.
GC_ERROR ZT_GenTL_GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize);
// sURL may be null at this level, piSize may not.
GC_ERROR ZT_GenTL_GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize);
GC_ERROR ZT_GenTL_GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                size_t *piSize);
GC_ERROR ZT_GenTL_GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent);
GC_ERROR ZT_GenTL_GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
// An exception to the codes listed at the top: an unknown or closing handle answers -1003 here,
// while null still answers -1006. The URL info call below does the same.
GC_ERROR ZT_GenTL_GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs);
GC_ERROR ZT_GenTL_GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize);
GC_ERROR ZT_GenTL_GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);
GC_ERROR ZT_GenTL_GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);
// *phTL is written on success only, so a caller should test the result before using the handle.
// Each success creates another object, to be closed with TLClose.
GC_ERROR ZT_GenTL_TLOpen(TL_HANDLE *phTL);
GC_ERROR ZT_GenTL_TLClose(TL_HANDLE hTL);
GC_ERROR ZT_GenTL_TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR ZT_GenTL_TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces);
GC_ERROR ZT_GenTL_TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize);
// Works from the ID alone, without opening the interface.
GC_ERROR ZT_GenTL_TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
// Same as the call below with 2 as iAccess.
GC_ERROR ZT_GenTL_TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface);
// *phIface is written on success only. iAccess is not range-tested before it reaches the
// interface.
GC_ERROR ZT_GenTL_TLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface,
                                                int32_t iAccess);
// pbChanged is optional at this level.
GC_ERROR ZT_GenTL_TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout);
GC_ERROR ZT_GenTL_IFClose(IF_HANDLE hIface);
GC_ERROR ZT_GenTL_IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize);
GC_ERROR ZT_GenTL_IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices);
GC_ERROR ZT_GenTL_IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize);
GC_ERROR ZT_GenTL_IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout);
// Takes an ID and not a device handle, so the device need not be opened through IFOpenDevice
// first.
GC_ERROR ZT_GenTL_IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR ZT_GenTL_IFSetRemoteDeviceIP(IF_HANDLE hIface, const char *sText, uint32_t iValue1, uint32_t iValue2);
GC_ERROR ZT_GenTL_IFSetRemoteDeviceIPConfig(IF_HANDLE hIface, const char *sText, uint32_t iValue);
// An iOpenFlag of 1 answers -1003 and 0 answers -1009, both before the interface handle is looked
// up. *phDevice is written on success only.
GC_ERROR ZT_GenTL_IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                               DEV_HANDLE *phDevice);
GC_ERROR ZT_GenTL_IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem);
// Both buffers must be non-null, even if the caller wants just one of the strings.
GC_ERROR ZT_GenTL_IFGetVersionString(IF_HANDLE hIface, char *sProducer, size_t iProducerSize, char *sDriver,
                                     size_t iDriverSize);
GC_ERROR ZT_GenTL_DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice);
GC_ERROR ZT_GenTL_DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams);
GC_ERROR ZT_GenTL_DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize);
// *phDataStream is written on success only, and the handle is closed with DSClose.
GC_ERROR ZT_GenTL_DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream);
GC_ERROR ZT_GenTL_DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize);
GC_ERROR ZT_GenTL_DevClose(DEV_HANDLE hDevice);
GC_ERROR ZT_GenTL_DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface);
// The caller supplies the memory here, while the call below takes just a size. In both, pPrivate
// may be null.
GC_ERROR ZT_GenTL_DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                   BUFFER_HANDLE *phBuffer);
GC_ERROR ZT_GenTL_DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                           BUFFER_HANDLE *phBuffer);
GC_ERROR ZT_GenTL_DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
GC_ERROR ZT_GenTL_DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
GC_ERROR ZT_GenTL_DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_ERROR ZT_GenTL_DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize);
GC_ERROR ZT_GenTL_DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer);
GC_ERROR ZT_GenTL_DSClose(DS_HANDLE hDataStream);
// hBuffer and pBuffer are required and pPrivate is optional. A null hBuffer answers -1009, not
// -1006.
GC_ERROR ZT_GenTL_DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate);
GC_ERROR ZT_GenTL_DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
// The output pointers are not tested before the stream gets them, unlike those of DSGetInfo.
GC_ERROR ZT_GenTL_DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
// pChunkData may be null at this level, but piNumChunks is required.
GC_ERROR ZT_GenTL_DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                       size_t *piNumChunks);
GC_ERROR ZT_GenTL_DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice);
// Answers -1002 before initialization and -1003 afterwards, whatever the arguments are. The part
// info call below does the same.
GC_ERROR ZT_GenTL_DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts);
GC_ERROR ZT_GenTL_DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                      BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                      size_t *piSize);
// A null path answers -1009. The result is that of the module's own operation, and -1003 can mean
// that the module has none.
GC_ERROR ZT_GenTL_GCLoadUpgradeFile(PORT_HANDLE hPort, const char *sPath);
GC_ERROR ZT_GenTL_GCGetUpgradeProcess(PORT_HANDLE hPort, int32_t *piProgress);
// Needs no pointers, so the library flag and the handle are the only things tested before the
// look-up.
GC_ERROR ZT_GenTL_GCSetConfigIntValue(PORT_HANDLE hPort, uint32_t iKey, int64_t iValue);
// Forwarders that no export reaches.
GC_ERROR ZT_GenTL_IFSetValue(IF_HANDLE hIface, uint32_t iValue);
// Takes the same arguments as DSRevokeBuffer and differs from it in one flag given to the stream.
GC_ERROR ZT_GenTL_DSRevokeBufferKeep(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate);
// Both values reach the stream as given, with no range test.
GC_ERROR ZT_GenTL_DSSetValues(DS_HANDLE hDataStream, uint64_t iValue1, uint64_t iValue2);
