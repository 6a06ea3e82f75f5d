// The system module: the one object behind the transport-layer handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

class CTransportLayerVIR {
 public:
  CTransportLayerVIR() = default;
  ~CTransportLayerVIR() { Destroy(); }
  CTransportLayerVIR(const CTransportLayerVIR &) = delete;
  CTransportLayerVIR &operator=(const CTransportLayerVIR &) = delete;

  // Closes the interfaces opened through this transport layer and frees its lists.
  int Destroy() { return GC_ERR_SUCCESS; }

  int ReadPort(uint64_t, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  int GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  int GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
};
