// An interface module: one of the two fixed virtual interfaces, which are a
// device list with device information, or a virtual frame grabber, which
// also has a description, register files and camera ports.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "InfoRecords.h"
#include "ZtGenTL.h"
#include "ZtPort.h"

class CDeviceLayer;
class CInterfaceDriver;
class CTransportLayerVIR;

class CInterfaceLayer : public CZtPort {
 public:
  enum : uint32_t { URL_SIZE = 512, DESCRIPTION_ADDRESS = 0x100000 };

  CInterfaceLayer();
  ~CInterfaceLayer() override;
  CInterfaceLayer(const CInterfaceLayer &) = delete;
  CInterfaceLayer &operator=(const CInterfaceLayer &) = delete;

  int ReadPort(uint64_t, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int WritePort(uint64_t, const void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortURL(char *sURL, size_t *piSize);
  virtual int GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  virtual int GetNumPortURLs(uint32_t *piNum);
  virtual int GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize);

  // Opens the interface of that ID in the interface table: -1020 without
  // memory, -1004 when another interface object holds it open, -1007 for an
  // ID the table does not list.
  int Init(CTransportLayerVIR *pParent, const char *pInterfaceID);
  // Closes every camera still attached, trying each even after one fails,
  // then frees what the interface owns; the first failure is the answer.
  int Close();

  int GetIFInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  int GetParentTL(TL_HANDLE *phSystem);
  void *GetDriverContext();

  int GetNumDevices(uint32_t *piNum);
  int GetDeviceID(uint32_t iIndex, char *sDeviceID, size_t *piSize);
  int UpdateDeviceList(bool8_t *pbChanged, uint64_t iTimeout);
  // The record of the device of that ID: a device whose serial number equals
  // the ID, else the first whose serial number occurs inside the ID.
  int GetDeviceInfo(const char *sDeviceID, DeviceInfoRecord *pRecord);
  int GetDeviceInfo(const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                    size_t *piSize);

  // False when as many cameras are attached as the interface takes.
  bool CanAttachDevice();
  // The image height the frame grabber keeps for the camera's port; a fixed
  // interface answers -1003.
  virtual int GetPortImageHeight(CDeviceLayer * /*pDevice*/, uint32_t * /*pnHeight*/) { return GC_ERR_NOT_IMPLEMENTED; }
  // Puts an opened camera into the slot of its device-list entry.
  void AttachDevice(CDeviceLayer *pDevice, DeviceInfoRecord stRecord);
  void DetachDevice(CDeviceLayer *pDevice);

 private:
  // The frame-grabber part of Init: register files, description, node map,
  // port count and attach limit.
  int InitFrameGrabber();
  // Register side effects of listing, attaching and detaching a camera on a
  // frame grabber.
  void OnDeviceListed(uint32_t iIndex, const DeviceInfoRecord &stRecord);
  void OnDeviceAttached(uint32_t iSlot, const DeviceInfoRecord &stRecord);
  void OnDeviceDetached(uint32_t iSlot, CDeviceLayer *pDevice);

  // Callers hold the port lock.
  const DeviceInfoRecord *FindDevice(const char *sDeviceID) const;
  void FreeDeviceList();
  void BuildUrl();

  struct PortUrlInfo {
    char chURL[URL_SIZE];
    uint32_t nURLLength;
    uint32_t nReserved;
    char chFileName[ZT_INFO_TEXT_SIZE];
    uint32_t nURLScheme;
    uint32_t nDescriptionAddress;
    uint32_t nDescriptionSize;
  };

  CTransportLayerVIR *m_pParent = nullptr;
  CInterfaceDriver *m_pDriver = nullptr;
  char m_chInterfaceID[ZT_INFO_TEXT_SIZE] = {};
  // Slot i holds the camera attached at device-list index i.
  CDeviceLayer *m_pPortSlots[ZT_MAX_DEVICES] = {};
  DeviceInfoRecord *m_pDeviceList[ZT_MAX_DEVICES] = {};
  uint32_t m_nDeviceNum = 0;
  uint32_t m_nPortNum = ZT_MAX_DEVICES;
  int32_t m_nAttachedNum = 0;
  uint32_t m_nAttachLimit = ZT_MAX_DEVICES;
  // Guards the slots, the device list and the counts.
  pthread_mutex_t m_PortLock;
  InterfaceInfoRecord m_stRecord = {};
  PortUrlInfo m_stUrlInfo = {};
  // Size of the frame grabber's description; 0 for a fixed interface.
  uint32_t m_nDescriptionSize = 0;
};
