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
  // The card's list entry with its own copies of the device path, the port
  // list and the description: another transport layer's enumeration rewrites
  // the driver library's shared card list in place, so nothing here points
  // into it. Its pNext is null.
  DEVICE_INFO stCardInfo;
  char chDevicePath[LIBLC_PATH_SIZE];
  PORT_INFO astPortList[LIBLC_MAX_PORTS];
  char chDescription[LIBLC_DESC_SIZE];

  IfaceInfo() = default;
  IfaceInfo(const IfaceInfo &) = delete;
  IfaceInfo &operator=(const IfaceInfo &) = delete;
};

// Copies a card list entry into the record's own card information; the caller
// holds DriverLibLock while it reads the shared list.
void CopyCardInfo(IfaceInfo *pstInfo, const DEVICE_INFO *pstCard);
