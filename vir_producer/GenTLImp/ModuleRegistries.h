// The registries of the virtual producer's module kinds, and the object
// behind a remote-device port handle.
#pragma once

#include "Handles/HandleRegistry.h"

class CDeviceLayer;

// The object behind a remote-device port handle.
class CPortHandle {
 public:
  CPortHandle() = default;
  ~CPortHandle() { m_pDevice = nullptr; }
  int SetDevice(CDeviceLayer *pDevice) {
    m_pDevice = pDevice;
    return GC_ERR_SUCCESS;
  }
  int GetDevice(CDeviceLayer **ppDevice) const {
    if (ppDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
    *ppDevice = m_pDevice;
    return GC_ERR_SUCCESS;
  }
  int ClearDevice() {
    m_pDevice = nullptr;
    return GC_ERR_SUCCESS;
  }

 private:
  CDeviceLayer *m_pDevice = nullptr;
};

class CInterfaceLayer;
class CDataStreamLayer;
using InterfaceRegistry = CHandleRegistry<CInterfaceLayer>;
using DeviceRegistry = CHandleRegistry<CDeviceLayer>;
using DataStreamRegistry = CHandleRegistry<CDataStreamLayer>;
using PortHandleRegistry = CHandleRegistry<CPortHandle>;
