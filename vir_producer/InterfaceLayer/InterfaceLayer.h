// An interface module: one of the two fixed virtual interfaces, which are a
// device list with device information, or a virtual frame grabber, which
// also has a description, register files, a node map and camera ports, and
// routes trigger commands into the streams of its cameras.
//
// Locks: the entry layer calls an interface under its handle lock; cameras
// and their streams call it under their own. The port lock guards the
// slots, the device list, the counts, the register maps and files, the
// description and the trigger selectors; only the INI writer's lock is
// taken under it. The route lock
// is held while a trigger command reaches the cameras' streams (outside the
// port lock) and by a camera's detach, so that a camera found for a trigger
// stays until its events are set.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Device/NodeMapPort.h"
#include "Device/RegisterFiles.h"
#include "DeviceCtrl/BaseFolders.h"
#include "DeviceCtrl/InfoRecords.h"
#include "Files/DescriptionFile.h"
#include "Tools/ZtPort.h"
#include "ZtGenTL.h"

class CDeviceLayer;
class CInterfaceDriver;
class CTLCXP;
class CTransportLayerVIR;
class CZtXmlParse;
struct IntNodeValueEx;
struct EnumNodeValue;
struct StringNodeValue;

class CInterfaceLayer : public CZtPort {
 public:
  enum : uint32_t { URL_SIZE = 512, DESCRIPTION_ADDRESS = 0x100000 };

  CInterfaceLayer();
  ~CInterfaceLayer() override;
  CInterfaceLayer(const CInterfaceLayer &) = delete;
  CInterfaceLayer &operator=(const CInterfaceLayer &) = delete;

  // The frame grabber's register port: its description at the URL's
  // address, integer registers (4 bytes or fewer, big-endian) and string
  // registers. Writes to trigger command registers fire the trigger events
  // of the attached cameras' streams.
  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) override;
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
  virtual int GetPortURL(char *sURL, size_t *piSize);
  virtual int GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  virtual int GetNumPortURLs(uint32_t *piNum);
  virtual int GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize);

  // Opens the interface of that ID in the interface table: -1020 without
  // memory, -1004 when another interface object holds it open, -1007 for an
  // ID the table does not list. A frame grabber also loads its register
  // files (-1006 when missing, -1009 for names that cannot name them) and
  // its description into a node map (-1009 without one, or the node map's
  // code), and takes its port count and attach limit from it.
  int Init(CTransportLayerVIR *pParent, const char *pInterfaceID);
  // The base folders handed down at Init (from the parent); they outlive
  // the object. SetBaseFolders is for an object made without a parent.
  const CBaseFolders &GetBaseFolders() const { return *m_pFolders; }
  void SetBaseFolders(const CBaseFolders *pFolders) { m_pFolders = pFolders != nullptr ? pFolders : &NoBaseFolders(); }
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
  // The record for opening the device of that ID: a device the list lacks
  // updates the list once (as UpdateDeviceList, under the port lock;
  // attached cameras keep their slots) and is looked up again, so that a
  // consumer may open an ID it knows on a fresh interface. -1007 when it is
  // still missing.
  int FindDeviceForOpen(const char *sDeviceID, DeviceInfoRecord *pRecord);

  // False when as many cameras are attached as the interface takes.
  bool CanAttachDevice();
  // The image height the frame grabber keeps for the camera's port (the
  // register is made with 0 when missing). A camera on no port of a frame
  // grabber gets the bytes of the value passed in reversed (0 stays 0). -1009
  // for a null argument.
  virtual int GetPortImageHeight(CDeviceLayer *pDevice, uint32_t *pnHeight);
  // Puts an opened camera into the slot of its device-list entry: the entry
  // of its serial number, else (frame grabbers) the one the grabber's type
  // matches by device ID or user name, else a free slot.
  void AttachDevice(CDeviceLayer *pDevice, DeviceInfoRecord stRecord);
  void DetachDevice(CDeviceLayer *pDevice);

  // The description read by Init: 0 with a copy when the buffer holds it,
  // -1009 with the size otherwise, -1004 when the file is missing, -1006 for
  // a null size or no buffer.
  int GetGenICamXML(char *pBuffer, size_t nBufferSize, size_t *piSize);
  uint32_t GetPortNum();
  uint32_t GetAttachLimit();

  // Feature access on the frame grabber's node map through CZtXmlParse;
  // -1002 without a node map. Nothing calls them.
  int GetIntValueEx(const char *pName, IntNodeValueEx *pValue);
  int SetIntValue(const char *pName, int64_t nValue);
  int GetEnumValue(const char *pName, EnumNodeValue *pValue);
  int SetEnumValue(const char *pName, uint32_t nValue);
  int ExecuteCommand(const char *pName);
  int GetStringValue(const char *pName, StringNodeValue *pValue);
  int SetStringValue(const char *pName, const char *pValue);
  // The interface driver's OpenInterface for this object's own ID (-1002
  // without a driver); nothing calls it.
  int OpenInterface(InterfaceInfoRecord *pRecord);

 private:
  // The frame-grabber part of Init: register files, description, node map,
  // port count and attach limit.
  int InitFrameGrabber();
  // Register side effects of listing, attaching and detaching a camera on a
  // frame grabber.
  void OnDeviceListed(uint32_t iIndex, const DeviceInfoRecord &stRecord) VUR_REQUIRES(m_PortLock);
  void OnDeviceAttached(uint32_t iSlot, const DeviceInfoRecord &stRecord) VUR_REQUIRES(m_PortLock);
  // iSlot is ZT_MAX_DEVICES when the camera held no slot.
  void OnDeviceDetached(uint32_t iSlot, CDeviceLayer *pDevice) VUR_REQUIRES(m_PortLock);
  // The entry that the frame grabber's type matches to the camera (device
  // ID, or the user-defined name on a GigE grabber); ZT_MAX_DEVICES for none.
  uint32_t MatchDeviceEntry(const DeviceInfoRecord &stRecord) const VUR_REQUIRES(m_PortLock);

  int LoadMapFile();

  enum EKind { KIND_FIXED, KIND_GEV, KIND_CL, KIND_CXP, KIND_XOF, KIND_OTHER };
  // What one trigger command reaches: the cameras of the ports it fires (a
  // port may be fired more than once) and the line events it collects.
  struct TriggerRoute {
    enum { MAX_FIRES = 32, MAX_EVENTS = 32 };
    CDeviceLayer *pFired[MAX_FIRES];
    uint32_t nFiredCount;
    uint32_t nEvents[MAX_EVENTS];
    uint32_t nEventCount;
  };

  // Deletes the adapter and the node map; called without the port lock.
  void ReleaseFrameGrabber();
  // Callers hold the port lock.
  const DeviceInfoRecord *FindDevice(const char *sDeviceID) const VUR_REQUIRES(m_PortLock);
  void FreeDeviceList() VUR_REQUIRES(m_PortLock);
  // The device list from the camera INI, rebuilt (UpdateDeviceList's work).
  int RebuildDeviceList(bool8_t *pbChanged) VUR_REQUIRES(m_PortLock);
  void BuildUrl() VUR_REQUIRES(m_PortLock);
  void RouteTrigger(uint64_t iAddress, TriggerRoute *pRoute) const VUR_REQUIRES(m_PortLock);
  void FirePort(uint32_t nPort, TriggerRoute *pRoute) const VUR_REQUIRES(m_PortLock);
  void FireShared(uint32_t nShared, TriggerRoute *pRoute) const VUR_REQUIRES(m_PortLock);
  void SetStringRegister(uint32_t nAddress, const char *pText) VUR_REQUIRES(m_PortLock);
  void SetIntegerRegister(uint32_t nAddress, uint32_t nValue) VUR_REQUIRES(m_PortLock);
  uint32_t ConnectedDeviceRegister(uint32_t iSlot) const VUR_REQUIRES(m_PortLock);
  int ReadIntReg(void *pBuffer, uint32_t nAddress, size_t nLength) VUR_REQUIRES(m_PortLock);
  int ReadStringReg(void *pBuffer, uint32_t nAddress, size_t nLength) VUR_REQUIRES(m_PortLock);
  int WriteIntReg(const void *pBuffer, uint32_t nAddress, size_t nLength) VUR_REQUIRES(m_PortLock);
  int WriteStringReg(const void *pBuffer, uint32_t nAddress, size_t nLength) VUR_REQUIRES(m_PortLock);
  int WriteUserName(const std::string &strName) VUR_REQUIRES(m_PortLock);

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
  const CBaseFolders *m_pFolders = &NoBaseFolders();
  std::unique_ptr<CInterfaceDriver> m_pDriver;
  char m_chInterfaceID[ZT_INFO_TEXT_SIZE] = {};
  // Slot i holds the camera attached at device-list index i.
  CDeviceLayer *m_pPortSlots[ZT_MAX_DEVICES] VUR_GUARDED_BY(m_PortLock) = {};
  std::unique_ptr<DeviceInfoRecord> m_pDeviceList[ZT_MAX_DEVICES] VUR_GUARDED_BY(m_PortLock);
  uint32_t m_nDeviceNum VUR_GUARDED_BY(m_PortLock) = 0;
  uint32_t m_nPortNum = ZT_MAX_DEVICES;
  int32_t m_nAttachedNum VUR_GUARDED_BY(m_PortLock) = 0;
  uint32_t m_nAttachLimit VUR_GUARDED_BY(m_PortLock) = ZT_MAX_DEVICES;
  CVurMutex m_PortLock;
  CVurMutex m_RouteLock VUR_ACQUIRED_BEFORE(m_PortLock);
  InterfaceInfoRecord m_stRecord = {};
  EKind m_eKind = KIND_FIXED;
  PortUrlInfo m_stUrlInfo = {};
  CNodeMapPort m_NodeMapPort{this};
  std::unique_ptr<CTLCXP> m_pAdapter;
  std::unique_ptr<CZtXmlParse> m_pXmlParse;
  // Empty for a fixed interface.
  CDescriptionFile m_Description VUR_GUARDED_BY(m_PortLock);
  CRegisterFiles m_RegFiles VUR_GUARDED_BY(m_PortLock);
  uint32_t m_nPortTriggerSource[4] VUR_GUARDED_BY(m_PortLock) = {};
  uint32_t m_nLineTriggerSource[4] VUR_GUARDED_BY(m_PortLock) = {};
  uint32_t m_nSharedTriggerSource[4] VUR_GUARDED_BY(m_PortLock) = {};
};
