// The transport layer's record of one card: its identity read over GenCP,
// where it sits on the PCI bus, its ports and the interface open on it.
#pragma once

#include <cstdint>

#include "LibLightController/LibLightController.h"
#include "ZtGenTL.h"

constexpr uint32_t IFACE_TEXT_SIZE = 64;
constexpr uint32_t IFACE_MAX_PORTS = 32;

struct IfaceInfo {
  char chInterfaceID[IFACE_TEXT_SIZE];  // model "-" serial "-" PCI location (hex)
  char chDisplayName[IFACE_TEXT_SIZE];  // model "-" position in the sorted list
  char chSerialNumber[IFACE_TEXT_SIZE];
  char chModelName[IFACE_TEXT_SIZE];
  char chManufacturerName[IFACE_TEXT_SIZE];
  char chDeviceVersion[IFACE_TEXT_SIZE];
  char chUserDefinedName[IFACE_TEXT_SIZE];
  uint32_t nBusNumber;
  uint32_t nDeviceNumber;
  uint32_t nFunctionNumber;
  uint32_t nPciLocation;      // sort key
  uint64_t nPciLocationCopy;  // the card list's copy, widened
  uint32_t nPortCount;
  uint32_t anPortIndex[IFACE_MAX_PORTS];
  IF_HANDLE hInterface;  // the open interface, null when none
  uint32_t nDescriptionSize;
  DEVICE_INFO stCardInfo;  // pointers into the driver library's card list
};
