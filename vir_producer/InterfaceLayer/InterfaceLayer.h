// An interface module: a fixed virtual interface or a virtual frame grabber.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"
#include "ZtPort.h"

class CInterfaceLayer : public CZtPort {
 public:
  CInterfaceLayer() = default;
  ~CInterfaceLayer() override = default;

  int ReadPort(uint64_t, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int WritePort(uint64_t, const void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortURL(char *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetNumPortURLs(uint32_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
};
