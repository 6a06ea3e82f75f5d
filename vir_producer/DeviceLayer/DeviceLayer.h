// A virtual camera: the device module and its register port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"
#include "ZtPort.h"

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
};
