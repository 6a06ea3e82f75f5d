// The transport layer's record of one card: its identity read over GenCP,
// where it sits on the PCI bus, its ports and the interface open on it.
#pragma once

#include <cstdint>

#include "LibLightController/LibLightController.h"
#include "ZtGenTL.h"

constexpr uint32_t IFACE_TEXT_SIZE = 64;
constexpr uint32_t IFACE_MAX_PORTS = 32;

// A card list entry with its own copies of the device path, the port list
// and the description: another transport layer's enumeration rewrites the
// driver library's shared card list in place, so nothing here points into
// it. Its pNext is null.
struct CardInfoCopy {
  DEVICE_INFO stCardInfo;
  char chDevicePath[LIBLC_PATH_SIZE];
  PORT_INFO astPortList[LIBLC_MAX_PORTS];
  char chDescription[LIBLC_DESC_SIZE];

  CardInfoCopy() = default;
  CardInfoCopy(const CardInfoCopy &) = delete;
  CardInfoCopy &operator=(const CardInfoCopy &) = delete;
};

struct IfaceInfo : CardInfoCopy {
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
};

// Copies a card list entry (the shared list under DriverLibLock, or another
// copy) into a copy of its own.
void CopyCardInfo(CardInfoCopy *pDest, const DEVICE_INFO *pstCard);
// Copies a record's identity, location, ports and card information; the
// destination keeps its interface handle.
void CopyIfaceInfo(IfaceInfo *pDest, const IfaceInfo *pSrc);
