// The kinds of module object a handle may name, as the export layer looks
// them up and drives them: transport layer, interface, device, remote device
// and data stream. The module classes derive from these (first base
// CHandleObject, so a handle is the object's CHandleObject part); every
// operation a class does not override answers -1003.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTLImp/GenTLBase.h"

class ITLModule : public CHandleObject, public IGenTLBase {
 public:
  virtual int Init() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetTLInfo(TL_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetNumInterfaces(uint32_t* /*piNumIfaces*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetInterfaceID(uint32_t /*iIndex*/, char* /*sID*/, size_t* /*piSize*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetInterfaceInfo(const char* /*sIfaceID*/, INTERFACE_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/,
                               void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int UpdateInterfaceList(bool8_t* /*pbChanged*/, uint64_t /*iTimeout*/) { return GC_ERR_NOT_IMPLEMENTED; }
  // Records an interface opened under this transport layer: -1007 for an ID
  // it does not list, -1004 when that interface is already open.
  virtual int SetInterfaceHandle(const char* /*sIfaceID*/, IF_HANDLE /*hIface*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int ForgetInterfaceHandle(IF_HANDLE /*hIface*/) { return GC_ERR_NOT_IMPLEMENTED; }
};

class IIFModule : public CHandleObject, public IGenTLBase {
 public:
  // Access value 1 to 3.
  virtual int Init(ITLModule* /*pTL*/, const char* /*sIfaceID*/, int32_t /*iAccess*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int Close() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetIFInfo(INTERFACE_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/,
                        size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetNumDevices(uint32_t* /*piNumDevices*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetDeviceID(uint32_t /*iIndex*/, char* /*sDeviceID*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int UpdateDeviceList(bool8_t* /*pbChanged*/, uint64_t /*iTimeout*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetDeviceInfo(const char* /*sDeviceID*/, DEVICE_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/,
                            void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int SetRemoteDeviceIP(const char* /*sText*/, uint32_t /*iValue1*/, uint32_t /*iValue2*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int SetRemoteDeviceIPConfig(const char* /*sText*/, uint32_t /*iValue*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int AddDeviceHandle(const char* /*sDeviceID*/, DEV_HANDLE /*hDevice*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int DeleteDeviceHandle(DEV_HANDLE /*hDevice*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetParentTL(TL_HANDLE* /*phSystem*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetVersionString(char* /*sProducer*/, size_t /*iProducerSize*/, char* /*sDriver*/,
                               size_t /*iDriverSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  // An interface setting of one 32-bit value; no export reaches it.
  virtual int SetValue(uint32_t /*iValue*/) { return GC_ERR_NOT_IMPLEMENTED; }
};

class IRemoteDevModule : public CHandleObject, public IGenTLBase {};

class IDevModule : public CHandleObject, public IGenTLBase {
 public:
  virtual int Init(IIFModule* /*pIface*/, IRemoteDevModule* /*pRemote*/, const char* /*sDeviceID*/,
                   DEVICE_ACCESS_FLAGS /*iAccess*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetPort(PORT_HANDLE* /*phRemoteDevice*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetNumDataStreams(uint32_t* /*piNumDataStreams*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetDataStreamID(uint32_t /*iIndex*/, char* /*sDataStreamID*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int AddDataStreamHandle(const char* /*sDataStreamID*/, DS_HANDLE /*hDataStream*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int DeleteDataStreamHandle(DS_HANDLE /*hDataStream*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetDevInfo(DEVICE_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/,
                         size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetRemoteDevice(PORT_HANDLE* /*phRemoteDevice*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetParentIF(IF_HANDLE* /*phIface*/) { return GC_ERR_NOT_IMPLEMENTED; }
};

class IDSModule : public CHandleObject, public IGenTLBase {
 public:
  virtual int AnnounceBuffer(void* /*pBuffer*/, size_t /*iSize*/, void* /*pPrivate*/, BUFFER_HANDLE* /*phBuffer*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int AllocAndAnnounceBuffer(size_t /*iSize*/, void* /*pPrivate*/, BUFFER_HANDLE* /*phBuffer*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int FlushQueue(ACQ_QUEUE_TYPE /*iOperation*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int StartAcquisition(ACQ_START_FLAGS /*iStartFlags*/, uint64_t /*iNumToAcquire*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int StopAcquisition(ACQ_STOP_FLAGS /*iStopFlags*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetDSInfo(STREAM_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/,
                        size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetBufferID(uint32_t /*iIndex*/, BUFFER_HANDLE* /*phBuffer*/) { return GC_ERR_NOT_IMPLEMENTED; }
  // Second flag 0 from DSRevokeBuffer; 1 from a forwarder that no export reaches.
  virtual int RevokeBuffer(BUFFER_HANDLE /*hBuffer*/, void** /*ppBuffer*/, void** /*ppPrivate*/, int /*bSecondFlag*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int QueueBuffer(BUFFER_HANDLE /*hBuffer*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetBufferInfo(BUFFER_HANDLE /*hBuffer*/, BUFFER_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/,
                            void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetBufferChunkData(BUFFER_HANDLE /*hBuffer*/, SINGLE_CHUNK_DATA* /*pChunkData*/,
                                 size_t* /*piNumChunks*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetParentDev(DEV_HANDLE* /*phDevice*/) { return GC_ERR_NOT_IMPLEMENTED; }
  // A setting of two values; no export reaches it.
  virtual int SetValues(uint64_t /*iValue1*/, uint64_t /*iValue2*/) { return GC_ERR_NOT_IMPLEMENTED; }
};
