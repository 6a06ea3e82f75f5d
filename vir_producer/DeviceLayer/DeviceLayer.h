// A virtual camera: the device module and its register port.
//
// Locks: the entry layer calls a camera under its handle lock, but its port
// is also reached through the port handle, the stream handle and the node
// map from the stream's receive thread. The register lock guards the
// register maps and files, the description and the URL block; only the INI
// writer's lock is taken under it (the node map's own lock comes before
// it). The stream lock guards the attached stream and is held only while
// that stream's trigger events are set. Neither is held while the camera
// calls out (a stream closed through DSClose, the heartbeat joined, the node
// map released).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Device/NodeMapPort.h"
#include "Device/RegisterFiles.h"
#include "DeviceCtrl/BaseFolders.h"
#include "DeviceCtrl/InfoRecords.h"
#include "Files/DescriptionFile.h"
#include "Tools/ZtPort.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

struct EnumNodeValue;
struct FloatNodeValue;
struct IntNodeValueEx;
struct StringNodeValue;
class CDataStreamLayer;
class CDeviceDriver;
class CInterfaceLayer;
class CPortHandle;
class CTLCXP;
class CZtXmlParse;

// Module kinds a port-information request names.
enum {
  ZT_PORT_MODULE_DEVICE = 2,
  ZT_PORT_MODULE_STREAM = 3,
  ZT_PORT_MODULE_REMOTE = 5,
};

// Registers of a camera with an effect beyond storage.
enum : uint32_t {
  ZT_CAM_REG_TRIGGER_MODE = 0x30840,
  ZT_CAM_REG_TRIGGER_SOFTWARE = 0x30880,
  ZT_CAM_REG_TRIGGER_SOURCE = 0x308D8,
  ZT_CAM_REG_SAVE = 0x3180C,
  ZT_CAM_REG_3D_IMAGE_MODE = 0x35400,
};

class CDeviceLayer : public CZtPort {
 public:
  enum : uint32_t { XML_ADDRESS = 0x100000, HEARTBEAT_PERIOD_MS = 1000, HEARTBEAT_PRIORITY_LEVEL = 5 };

  CDeviceLayer();
  ~CDeviceLayer() override;
  CDeviceLayer(const CDeviceLayer &) = delete;
  CDeviceLayer &operator=(const CDeviceLayer &) = delete;

  // The register port: the description at its URL address, integer
  // registers (4 bytes or fewer) in the camera's byte order, string
  // registers (more than 4 bytes). -1014 once the heartbeat found the camera
  // disconnected.
  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) override;
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
  virtual int GetPortURL(char *sURL, size_t *piSize);
  virtual int GetPortInfo(int iModule, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  virtual int GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize);

  // Binds the camera to its interface (the context pointer is not used).
  virtual int Init(CInterfaceLayer *pParent, void *pContext);
  // The base folders handed down at Init (from the parent); they outlive
  // the object. SetBaseFolders is for an object made without a parent.
  const CBaseFolders &GetBaseFolders() const { return *m_pFolders; }
  void SetBaseFolders(const CBaseFolders *pFolders) { m_pFolders = pFolders != nullptr ? pFolders : &NoBaseFolders(); }
  // Marks the camera in use, loads its register files and description,
  // builds its node map and starts the heartbeat. Any failure undoes it all.
  virtual int OpenDevice(const DeviceInfoRecord &stRecord, DEVICE_ACCESS_FLAGS iOpenFlags);
  // Stops the heartbeat, closes the attached stream, clears the in-use mark
  // and frees the register maps, description and node map.
  virtual int Close();
  // Forgets the parent interface and closes the camera when it is open.
  virtual void Detach();

  // The remote-device port handle the camera keeps; null until DevGetPort.
  virtual CPortHandle *GetPortHandle();
  virtual void SetPortHandle(CPortHandle *pPort);

  virtual int GetNumDataStreams(uint32_t *piNum);
  virtual int GetDataStreamID(uint32_t iIndex, char *sID, size_t *piSize);
  // Attaches the camera's one stream; -1004 when it already has one.
  virtual int OpenDataStream(const char *sID, CDataStreamLayer *pStream);
  // Forgets the attached stream.
  virtual int CloseDataStream();
  virtual CDeviceDriver *GetDeviceDriver();

  // Device information: the parent interface's answer for this camera's ID.
  virtual int GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  virtual int GetParentIF(IF_HANDLE *phIface);
  virtual CInterfaceLayer *GetParentInterface();

  // Node accessors the data stream uses: -1002 without a node map, else the
  // camera's node-map operation of the same name.
  virtual int GetIntValueEx(const char *pName, IntNodeValueEx *pValue);
  virtual int GetBoolValue(const char *pName, bool *pbValue);
  virtual int GetFloatValue(const char *pName, FloatNodeValue *pValue);
  virtual int GetEnumValue(const char *pName, EnumNodeValue *pValue);
  virtual int GetStringValue(const char *pName, StringNodeValue *pValue);
  virtual int ExecuteCommand(const char *pName);
  virtual int InvalidateNodes();
  // A number from the camera's INI section; -1002 without driver.
  virtual int GetIniIntValue(const char *pKey, int64_t *pnValue);

  // Trigger state that the stream's trigger wait reads and stores.
  virtual int GetTriggerMode();
  virtual void SetTriggerMode(int nMode);
  virtual uint32_t GetTriggerSource();
  virtual void SetTriggerSource(uint32_t nSource);
  virtual bool GetFrameGrabberTrigger();
  // Set by the parent frame grabber's port trigger sources.
  virtual void SetFrameGrabberTrigger(bool bSet);
  // Reads the camera's current 3D image mode into its mode text.
  virtual int Get3DImageModeByValue();
  virtual const char *Get3DImageMode();
  virtual const DeviceInfoRecord *GetDeviceRecord();

  // Sets the listed trigger events of the attached stream (the software
  // trigger, and the frame grabber's routed triggers); 0 without stream.
  virtual int SignalStreamTrigger(const uint32_t *pIndexes, uint32_t nCount);

  // Members without callers: the software trigger of a camera (trigger
  // event 0 of its stream; -1009 for a null camera), two slots that answer
  // -1003, a pointer handed back through an out-argument (-1009 for a null
  // out-pointer), the string-register size test (above 4 bytes) and a slot
  // that answers 0.
  int TriggerCallbackFunc(CDeviceLayer *pDevice);
  int ReservedCall();
  int ReservedCallEx();
  int PassPointer(void *pPointer, void **ppOut);
  static bool IsStringRegisterSize(size_t nSize) { return nSize > 4; }
  int ReservedAnswer();

  // Starts the heartbeat thread: -1002 when not opened or without driver,
  // -1020 when the event or the thread cannot be made.
  int StartKeepAlive();
  // The description read into the XML buffer: 0 with the copy when the
  // buffer holds it, -1009 with the size needed otherwise, -1004 when the
  // file is missing, -1006 for a null size or no buffer.
  int GetGenICamXML(char *pBuffer, size_t nBufferSize, size_t *piSize);

 private:
  struct PortUrlBlock {
    char chURL[256];
    uint32_t nURLLength;
    uint32_t nReserved;
    char chFileName[ZT_INFO_TEXT_SIZE];
    uint32_t nURLScheme;
    uint32_t nXmlAddress;
    uint32_t nURLXmlSize;
  };

  static void *HeartbeatEntry(void *pArg);
  void HeartbeatLoop();
  void StopKeepAlive();
  // Takes the attached stream away and closes it through DSClose.
  void CloseAttachedStream();
  int LoadMapFile();
  bool IsBigEndian() const;
  // Callers hold the register lock.
  void BuildUrl() VUR_REQUIRES(m_RegLock);
  int ReadIntReg(void *pBuffer, uint32_t nAddress, size_t nSize) VUR_REQUIRES(m_RegLock);
  int WriteIntReg(const void *pBuffer, uint32_t nAddress, size_t nSize) VUR_REQUIRES(m_RegLock);
  int ReadStringReg(void *pBuffer, uint32_t nAddress, size_t nSize) VUR_REQUIRES(m_RegLock);
  int WriteStringReg(const void *pBuffer, uint32_t nAddress, size_t nSize) VUR_REQUIRES(m_RegLock);
  uint32_t UserNameAddress() const;
  size_t UserNameFieldSize() const;

  DeviceInfoRecord m_stRecord;
  char m_chModelName[ZT_INFO_TEXT_SIZE];
  char m_chSerialNumber[ZT_INFO_TEXT_SIZE];
  bool m_bOpened = false;
  CPortHandle *m_pPortHandle = nullptr;
  char m_chStreamID[ZT_INFO_TEXT_SIZE] VUR_GUARDED_BY(m_StreamLock);
  CDataStreamLayer *m_pStream VUR_GUARDED_BY(m_StreamLock) = nullptr;
  std::unique_ptr<CDeviceDriver> m_pDriver;
  std::atomic<int> m_nTriggerMode{0};
  std::atomic<uint32_t> m_nTriggerSource{0};
  std::atomic<bool> m_bFrameGrabberTrigger{false};
  std::atomic<const char *> m_p3DImageMode;
  std::atomic<CInterfaceLayer *> m_pParent{nullptr};
  const CBaseFolders *m_pFolders = &NoBaseFolders();
  PortUrlBlock m_stUrl VUR_GUARDED_BY(m_RegLock);
  CDescriptionFile m_Xml VUR_GUARDED_BY(m_RegLock);
  EventObject *m_pHeartbeatEvent = nullptr;
  std::atomic<bool> m_bAlive{false};
  VUR_THREAD *m_pHeartbeatThread = nullptr;
  CNodeMapPort m_NodeMapPort;
  std::unique_ptr<CTLCXP> m_pAdapter;
  std::unique_ptr<CZtXmlParse> m_pXmlParse;
  CRegisterFiles m_RegFiles VUR_GUARDED_BY(m_RegLock);
  CVurMutex m_RegLock;
  CVurMutex m_StreamLock;
};
