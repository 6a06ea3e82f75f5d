// A virtual camera: the device module and its register port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"
#include "ZtPort.h"

struct EnumNodeValue;
struct FloatNodeValue;
struct IntNodeValueEx;
struct StringNodeValue;
class CDataStreamLayer;
class CDeviceDriver;
class CInterfaceLayer;
class CPortHandle;
struct DeviceInfoRecord;

// Module kinds a port-information request names.
enum {
  ZT_PORT_MODULE_DEVICE = 2,
  ZT_PORT_MODULE_STREAM = 3,
  ZT_PORT_MODULE_REMOTE = 5,
};

class CDeviceLayer : public CZtPort {
 public:
  CDeviceLayer() = default;
  ~CDeviceLayer() override = default;

  int ReadPort(uint64_t, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int WritePort(uint64_t, const void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortURL(char *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortInfo(int /*iModule*/, PORT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }

  // Binds the camera to its interface (the context pointer is not used).
  virtual int Init(CInterfaceLayer * /*pParent*/, void * /*pContext*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int OpenDevice(const DeviceInfoRecord &, DEVICE_ACCESS_FLAGS) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int Close() { return GC_ERR_NOT_IMPLEMENTED; }
  // Forgets the parent interface and closes the camera when it is open.
  virtual void Detach() {}

  // The remote-device port handle the camera keeps; null until DevGetPort.
  virtual CPortHandle *GetPortHandle() { return nullptr; }
  virtual void SetPortHandle(CPortHandle *) {}

  virtual int GetNumDataStreams(uint32_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetDataStreamID(uint32_t, char *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  // Attaches the camera's one stream; -1004 when it already has one.
  virtual int OpenDataStream(const char *, CDataStreamLayer *) { return GC_ERR_NOT_IMPLEMENTED; }
  // Forgets the attached stream.
  virtual int CloseDataStream() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual CDeviceDriver *GetDeviceDriver() { return nullptr; }

  // Device information: the parent interface's answer for this camera's ID.
  virtual int GetInfo(DEVICE_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetParentIF(IF_HANDLE *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual CInterfaceLayer *GetParentInterface() { return nullptr; }

  // Node accessors the data stream uses: -1002 without a node map, else the
  // camera's node-map operation of the same name.
  virtual int GetIntValueEx(const char *, IntNodeValueEx *) { return GC_ERR_NOT_INITIALIZED; }
  virtual int GetBoolValue(const char *, bool *) { return GC_ERR_NOT_INITIALIZED; }
  virtual int GetFloatValue(const char *, FloatNodeValue *) { return GC_ERR_NOT_INITIALIZED; }
  virtual int GetEnumValue(const char *, EnumNodeValue *) { return GC_ERR_NOT_INITIALIZED; }
  virtual int GetStringValue(const char *, StringNodeValue *) { return GC_ERR_NOT_INITIALIZED; }
  virtual int ExecuteCommand(const char *) { return GC_ERR_NOT_INITIALIZED; }
  virtual int InvalidateNodes() { return GC_ERR_NOT_INITIALIZED; }
  // A number from the camera's INI section; -1002 without driver.
  virtual int GetIniIntValue(const char *, int64_t *) { return GC_ERR_NOT_INITIALIZED; }

  // Trigger state that the stream's trigger wait reads and stores.
  virtual int GetTriggerMode() { return 0; }
  virtual void SetTriggerMode(int) {}
  virtual uint32_t GetTriggerSource() { return 0; }
  virtual void SetTriggerSource(uint32_t) {}
  virtual bool GetFrameGrabberTrigger() { return false; }
  // Reads the camera's current 3D image mode into its mode text.
  virtual int Get3DImageModeByValue() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual const char *Get3DImageMode() { return "Mono"; }
  virtual const DeviceInfoRecord *GetDeviceRecord() { return nullptr; }
};
