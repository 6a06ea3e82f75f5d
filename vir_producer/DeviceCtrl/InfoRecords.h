// Descriptions of the virtual interfaces and cameras, built from the two INI
// files of the virtual hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Camera transport-layer types (nTLayerType of the camera INI).
enum : uint32_t {
  ZT_DEV_TLTYPE_VIR_GEV = 0x1,  // virtual GigE camera on "Virtual GigE Vision"
  ZT_DEV_TLTYPE_VIR_U3V = 0x4,  // virtual USB3 camera on "Virtual USB3 Vision"
  ZT_DEV_TLTYPE_GEV = 0x40,     // GigE camera on a GigE frame grabber
  ZT_DEV_TLTYPE_CL = 0x80,      // Camera Link camera on a frame grabber
  ZT_DEV_TLTYPE_CXP = 0x100,    // CoaXPress camera on a frame grabber
  ZT_DEV_TLTYPE_XOF = 0x200,    // XoF camera on a frame grabber
};

// Frame-grabber transport-layer types (nTLayerType of the frame-grabber INI).
enum : uint32_t {
  ZT_FG_TLTYPE_GEV = 1,
  ZT_FG_TLTYPE_CL = 4,
  ZT_FG_TLTYPE_CXP = 8,
  ZT_FG_TLTYPE_XOF = 16,
};

#define ZT_IF_ID_VIR_GEV "Virtual GigE Vision"
#define ZT_IF_ID_VIR_U3V "Virtual USB3 Vision"
#define ZT_IF_TYPE_VIR_GEV "VIRGEV"
#define ZT_IF_TYPE_VIR_U3V "VIRU3V"
#define ZT_IF_TYPE_FG_GEV "VIRTLGEV"
#define ZT_IF_TYPE_FG_CL "VIRTLCL"
#define ZT_IF_TYPE_FG_CXP "VIRTLCXP"
#define ZT_IF_TYPE_FG_XOF "VIRTLXoF"

enum : uint32_t {
  ZT_INFO_TEXT_SIZE = 64,
  // Interfaces in the interface table, the fixed two included.
  ZT_MAX_INTERFACES = 256,
  // Cameras of one interface.
  ZT_MAX_DEVICES = 256,
};

struct InterfaceInfoRecord {
  char chInterfaceID[ZT_INFO_TEXT_SIZE];
  char chDisplayName[ZT_INFO_TEXT_SIZE];
  char chSerialNumber[ZT_INFO_TEXT_SIZE];
  char chTLType[ZT_INFO_TEXT_SIZE];
  char chModelName[ZT_INFO_TEXT_SIZE];
  char chManufacturer[ZT_INFO_TEXT_SIZE];
  char chDeviceVersion[ZT_INFO_TEXT_SIZE];
  char chUserDefinedName[ZT_INFO_TEXT_SIZE];
  int32_t bInUse;  // set while an interface object holds it open
  uint32_t nReserved[19];
};
static_assert(sizeof(InterfaceInfoRecord) == 592, "interface record layout");

// GigE part (types 1 and 0x40).
struct GigEDeviceInfo {
  uint32_t nIpCfgOption;
  uint32_t nIpCfgCurrent;
  uint32_t nCurrentIp;
  uint32_t nCurrentSubNetMask;
  uint32_t nDefultGateWay;
  char chManufacturerName[32];
  char chModelName[32];
  char chDeviceVersion[32];
  char chManufacturerSpecificInfo[48];
  char chSerialNumber[16];
  char chUserDefinedName[16];
  uint32_t nNetExport;
  uint32_t nReserved[85];
};

// USB3 part (type 4).
struct Usb3DeviceInfo {
  uint8_t CrtlInEndPoint;
  uint8_t CrtlOutEndPoint;
  uint8_t StreamEndPoint;
  uint8_t EventEndPoint;
  uint16_t idVendor;
  uint16_t idProduct;
  uint32_t nDeviceNumber;
  char chDeviceGUID[ZT_INFO_TEXT_SIZE];
  char chVendorName[ZT_INFO_TEXT_SIZE];
  char chModelName[ZT_INFO_TEXT_SIZE];
  char chFamilyName[ZT_INFO_TEXT_SIZE];
  char chDeviceVersion[ZT_INFO_TEXT_SIZE];
  char chManufacturerName[ZT_INFO_TEXT_SIZE];
  char chSerialNumber[ZT_INFO_TEXT_SIZE];
  char chUserDefinedName[ZT_INFO_TEXT_SIZE];
  uint32_t nbcdUSB;
  uint32_t nDeviceAddress;
  uint32_t nReserved[2];
};

// Part of a camera on a frame grabber (types 0x80, 0x100 and 0x200).
struct GenTLDeviceInfo {
  char chInterfaceID[ZT_INFO_TEXT_SIZE];
  char chVendorName[ZT_INFO_TEXT_SIZE];
  char chModelName[ZT_INFO_TEXT_SIZE];
  char chManufacturerInfo[ZT_INFO_TEXT_SIZE];
  char chDeviceVersion[ZT_INFO_TEXT_SIZE];
  char chSerialNumber[ZT_INFO_TEXT_SIZE];
  char chUserDefinedName[ZT_INFO_TEXT_SIZE];
  char chDeviceID[ZT_INFO_TEXT_SIZE];
};

struct DeviceInfoRecord {
  uint16_t nMajorVer;
  uint16_t nMinorVer;
  uint32_t nMacAddrHigh;
  uint32_t nMacAddrLow;
  uint32_t nTLayerType;
  uint32_t nDevTypeInfo;
  uint32_t nReserved[3];
  // The parts overlay one another; nTLayerType selects the one in use.
  union {
    GigEDeviceInfo stGigEInfo;
    Usb3DeviceInfo stUsb3Info;
    GenTLDeviceInfo stGenTLInfo;
  } SpecialInfo;
};
static_assert(sizeof(DeviceInfoRecord) == 572, "device record layout");

inline bool IsGigEDeviceType(uint32_t nType) { return nType == ZT_DEV_TLTYPE_VIR_GEV || nType == ZT_DEV_TLTYPE_GEV; }
inline bool IsUsb3DeviceType(uint32_t nType) { return nType == ZT_DEV_TLTYPE_VIR_U3V; }
inline bool IsGrabberDeviceType(uint32_t nType) {
  return nType == ZT_DEV_TLTYPE_CL || nType == ZT_DEV_TLTYPE_CXP || nType == ZT_DEV_TLTYPE_XOF;
}
inline bool IsKnownDeviceType(uint32_t nType) {
  return IsGigEDeviceType(nType) || IsUsb3DeviceType(nType) || IsGrabberDeviceType(nType);
}

// The serial number of the record's part: the device ID, the camera's INI
// section and its folder name. Null for an unknown transport-layer type.
inline const char *DeviceSerialNumber(const DeviceInfoRecord &stRecord) {
  if (IsGigEDeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stGigEInfo.chSerialNumber;
  if (IsUsb3DeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stUsb3Info.chSerialNumber;
  if (IsGrabberDeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stGenTLInfo.chSerialNumber;
  return nullptr;
}

// The longest serial number a camera of the type can carry: what its
// record's field holds with its zero (15 characters for GigE, 63 for the
// others). A longer one would be cut and name another section and folder.
inline size_t MaxDeviceSerialChars(uint32_t nType) {
  return (IsGigEDeviceType(nType)   ? sizeof(GigEDeviceInfo::chSerialNumber)
          : IsUsb3DeviceType(nType) ? sizeof(Usb3DeviceInfo::chSerialNumber)
                                    : sizeof(GenTLDeviceInfo::chSerialNumber)) -
         1;
}
// The longest serial number of a frame grabber, by its record's field.
constexpr size_t ZT_MAX_GRABBER_SERIAL_CHARS = sizeof(InterfaceInfoRecord::chSerialNumber) - 1;

// The model name of the record's part; null for an unknown type.
inline const char *DeviceModelName(const DeviceInfoRecord &stRecord) {
  if (IsGigEDeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stGigEInfo.chModelName;
  if (IsUsb3DeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stUsb3Info.chModelName;
  if (IsGrabberDeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stGenTLInfo.chModelName;
  return nullptr;
}
