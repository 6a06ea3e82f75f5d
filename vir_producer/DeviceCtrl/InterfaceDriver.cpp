#include "DeviceCtrl/InterfaceDriver.h"

#include <new>
#include <set>
#include <string>
#include <type_traits>

#include "DeviceCtrl/SetupFiles.h"
#include "Files/SafeName.h"
#include "Ini/IniProfile.h"
#include "Ini/IniValue.h"
#include "Tools/InnerTool.h"
#include "VurRuntime.h"

namespace {

// The process-wide interface table, shared by every interface driver, and
// the IDs that interface objects hold open. The in-use mark of a record is
// derived from the open IDs, so a rebuild of the table never frees an
// interface that is still open.
struct CInterfaceTable {
  // Taken before any interface driver's own lock.
  CVurStaticMutex m_Mutex;
  // Only the first m_nCount entries count. The one after them may hold the remains of a section
  // that was read and then rejected.
  InterfaceInfoRecord m_stRecords[ZT_MAX_INTERFACES] VUR_GUARDED_BY(m_Mutex) = {};
  uint32_t m_nCount VUR_GUARDED_BY(m_Mutex) = 0;
  // Slots here are independent of the record indexes, since a rebuild can move or drop a record
  // while its ID is open. A freed slot keeps its old text, so m_bOpenUsed alone tells whether a
  // slot is taken.
  char m_chOpenIDs[ZT_MAX_INTERFACES][ZT_INFO_TEXT_SIZE] VUR_GUARDED_BY(m_Mutex) = {};
  bool m_bOpenUsed[ZT_MAX_INTERFACES] VUR_GUARDED_BY(m_Mutex) = {};

  // Looks through all slots instead of stopping at the first free one, because closing leaves
  // holes between used slots.
  int FindOpen(const char *pID) const VUR_REQUIRES(m_Mutex) {
    for (uint32_t i = 0; i < ZT_MAX_INTERFACES; ++i) {
      if (m_bOpenUsed[i] && std::strcmp(m_chOpenIDs[i], pID) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // Stops at m_nCount, so UpdateInterfaceList can test a record it has just filled at that index
  // without the record matching itself.
  int FindRecord(const char *pID) const VUR_REQUIRES(m_Mutex) {
    for (uint32_t i = 0; i < m_nCount; ++i) {
      if (std::strcmp(m_stRecords[i].chInterfaceID, pID) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // Does nothing when the ID is no longer in the table, which happens when a rebuild drops an
  // interface that is still open.
  void MarkInUse(const char *pID, bool bInUse) VUR_REQUIRES(m_Mutex) {
    const int nIndex = FindRecord(pID);
    if (nIndex >= 0) m_stRecords[nIndex].bInUse = bInUse ? 1 : 0;
  }
};

// With no destructor to run at exit, a driver object destroyed late in static destruction can
// still lock the table and give back its slot.
static_assert(std::is_trivially_destructible<CInterfaceTable>::value, "the table outlives exit");

// Built on the first call, so static objects in other translation units can use the table whatever
// their construction order.
CInterfaceTable &Table() {
  static CInterfaceTable s_Table;
  return s_Table;
}

// An unknown type gives an empty text, not a failure, so such a frame grabber is still listed,
// with an empty chTLType.
const char *FrameGrabberTypeName(uint64_t nType) {
  switch (nType) {
    case ZT_FG_TLTYPE_GEV:
      return ZT_IF_TYPE_FG_GEV;
    case ZT_FG_TLTYPE_CL:
      return ZT_IF_TYPE_FG_CL;
    case ZT_FG_TLTYPE_CXP:
      return ZT_IF_TYPE_FG_CXP;
    case ZT_FG_TLTYPE_XOF:
      return ZT_IF_TYPE_FG_XOF;
    default:
      return "";
  }
}

// The record is zeroed first, which leaves the fields not set here empty and bInUse at 0 until the
// rebuild derives it.
void SetFixedInterface(InterfaceInfoRecord &stRecord, const char *pID, const char *pSerial, const char *pType) {
  std::memset(&stRecord, 0, sizeof(stRecord));
  VUR_STRCPY_S(stRecord.chInterfaceID, sizeof(stRecord.chInterfaceID), pID);
  VUR_STRCPY_S(stRecord.chDisplayName, sizeof(stRecord.chDisplayName), pID);
  VUR_STRCPY_S(stRecord.chSerialNumber, sizeof(stRecord.chSerialNumber), pSerial);
  VUR_STRCPY_S(stRecord.chTLType, sizeof(stRecord.chTLType), pType);
}

// Fills the record from the frame grabber's section; false when the section
// is not listed (offline, or a serial number or model name that cannot name
// its folder and files).
bool ReadFrameGrabber(const CIniFile &ini, const std::string &strSection, InterfaceInfoRecord &stRecord) {
  if (ParseIniHex(ini.GetString(strSection, "bIsOffLine")) != 0) return false;
  // A cut serial number would name another section and folder.
  if (ini.GetString(strSection, "chSerialNumber").size() > ZT_MAX_GRABBER_SERIAL_CHARS) {
    TraceLog("frame grabber [%s] not listed: serial number longer than %zu characters", strSection.c_str(),
             ZT_MAX_GRABBER_SERIAL_CHARS);
    return false;
  }
  // From here on a rejected section leaves its data in the record. The caller copes by not
  // advancing its count, so the next section overwrites the same slot.
  std::memset(&stRecord, 0, sizeof(stRecord));
  CopyIniText(stRecord.chInterfaceID, ini.GetString(strSection, "chInterfaceID"));
  CopyIniText(stRecord.chSerialNumber, ini.GetString(strSection, "chSerialNumber"));
  CopyIniText(stRecord.chModelName, ini.GetString(strSection, "chModelName"));
  CopyIniText(stRecord.chManufacturer, ini.GetString(strSection, "chManufacturer"));
  CopyIniText(stRecord.chDeviceVersion, ini.GetString(strSection, "chDeviceVersion"));
  CopyIniText(stRecord.chUserDefinedName, ini.GetString(strSection, "chUserDefinedName"));
  // Tests the texts as stored in the record, not as they stand in the INI, because the stored ones
  // are what later users of the record see.
  if (!IsSafePathComponent(stRecord.chSerialNumber) || !IsSafePathComponent(stRecord.chModelName)) return false;
  // Model "M1" with serial "S1" shows as "M1(S1)". Both parts can have 63 characters, so the
  // joined text can reach 128 and is cut to the field.
  CopyIniText(stRecord.chDisplayName, std::string(stRecord.chModelName) + "(" + stRecord.chSerialNumber + ")");
  VUR_STRCPY_S(stRecord.chTLType, sizeof(stRecord.chTLType),
               FrameGrabberTypeName(ParseIniHex(ini.GetString(strSection, "nTLayerType"))));
  return true;
}

// The numbers are hexadecimal text: "10" is stored as 16. ReadCamera has already refused a serial
// number over 15 characters, so that field is whole, while a longer model or user-defined name is
// cut.
void ReadGigEPart(const CIniFile &ini, const std::string &strSection, GigEDeviceInfo &stPart) {
  stPart.nCurrentIp = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nCurrentIp")));
  stPart.nCurrentSubNetMask = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nCurrentSubNetMask")));
  stPart.nDefultGateWay = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nDefultGateWay")));
  stPart.nIpCfgCurrent = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nIpCfgCurrent")));
  stPart.nIpCfgOption = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nIpCfgOption")));
  stPart.nNetExport = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nNetExport")));
  CopyIniText(stPart.chManufacturerName, ini.GetString(strSection, "chManufacturerName"));
  CopyIniText(stPart.chModelName, ini.GetString(strSection, "chModelName"));
  CopyIniText(stPart.chDeviceVersion, ini.GetString(strSection, "chDeviceVersion"));
  CopyIniText(stPart.chManufacturerSpecificInfo, ini.GetString(strSection, "chManufacturerSpecificInfo"));
  CopyIniText(stPart.chSerialNumber, ini.GetString(strSection, "chSerialNumber"));
  CopyIniText(stPart.chUserDefinedName, ini.GetString(strSection, "chUserDefinedName"));
}

// Each cast keeps only the low bits. nDeviceAddress and nDeviceNumber pass through 16 bits
// although their fields have 32, so "12345" is stored as 0x2345; an end point keeps one byte, so
// "181" becomes 0x81.
void ReadUsb3Part(const CIniFile &ini, const std::string &strSection, Usb3DeviceInfo &stPart) {
  stPart.idVendor = static_cast<uint16_t>(ParseIniHex(ini.GetString(strSection, "idVendor")));
  stPart.nbcdUSB = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nbcdUSB")));
  stPart.nDeviceAddress = static_cast<uint16_t>(ParseIniHex(ini.GetString(strSection, "nDeviceAddress")));
  stPart.nDeviceNumber = static_cast<uint16_t>(ParseIniHex(ini.GetString(strSection, "nDeviceNumber")));
  stPart.CrtlInEndPoint = static_cast<uint8_t>(ParseIniHex(ini.GetString(strSection, "CrtlInEndPoint")));
  stPart.CrtlOutEndPoint = static_cast<uint8_t>(ParseIniHex(ini.GetString(strSection, "CrtlOutEndPoint")));
  stPart.EventEndPoint = static_cast<uint8_t>(ParseIniHex(ini.GetString(strSection, "EventEndPoint")));
  stPart.StreamEndPoint = static_cast<uint8_t>(ParseIniHex(ini.GetString(strSection, "StreamEndPoint")));
  CopyIniText(stPart.chDeviceGUID, ini.GetString(strSection, "chDeviceGUID"));
  CopyIniText(stPart.chFamilyName, ini.GetString(strSection, "chFamilyName"));
  CopyIniText(stPart.chManufacturerName, ini.GetString(strSection, "chManufacturerName"));
  CopyIniText(stPart.chModelName, ini.GetString(strSection, "chModelName"));
  CopyIniText(stPart.chDeviceVersion, ini.GetString(strSection, "chDeviceVersion"));
  CopyIniText(stPart.chSerialNumber, ini.GetString(strSection, "chSerialNumber"));
  CopyIniText(stPart.chUserDefinedName, ini.GetString(strSection, "chUserDefinedName"));
  CopyIniText(stPart.chVendorName, ini.GetString(strSection, "chVendorName"));
}

// Serves the Camera Link, CoaXPress and XoF types. A GigE camera on a frame grabber goes through
// ReadGigEPart instead, whose record has no field for the interface ID.
void ReadGenTLPart(const CIniFile &ini, const std::string &strSection, GenTLDeviceInfo &stPart) {
  CopyIniText(stPart.chInterfaceID, ini.GetString(strSection, "chInterfaceID"));
  CopyIniText(stPart.chVendorName, ini.GetString(strSection, "chVendorName"));
  CopyIniText(stPart.chModelName, ini.GetString(strSection, "chModelName"));
  CopyIniText(stPart.chManufacturerInfo, ini.GetString(strSection, "chManufacturerInfo"));
  CopyIniText(stPart.chDeviceVersion, ini.GetString(strSection, "chDeviceVersion"));
  CopyIniText(stPart.chSerialNumber, ini.GetString(strSection, "chSerialNumber"));
  CopyIniText(stPart.chUserDefinedName, ini.GetString(strSection, "chUserDefinedName"));
  CopyIniText(stPart.chDeviceID, ini.GetString(strSection, "chDeviceID"));
}

// Fills the record from the camera's section when the camera belongs to the
// interface of that ID; false when it does not, is offline, or has a serial
// number or model name that cannot name its folder and files.
bool ReadCamera(const CIniFile &ini, const std::string &strSection, const char *pInterfaceID,
                DeviceInfoRecord &stRecord) {
  if (ParseIniHex(ini.GetString(strSection, "bIsOffLine")) != 0) return false;
  // Read as hexadecimal to match the type constants: "40" is ZT_DEV_TLTYPE_GEV and "100" is
  // ZT_DEV_TLTYPE_CXP.
  const uint32_t nType = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nTLayerType")));
  const std::string strCameraIf = ini.GetString(strSection, "chInterfaceID");
  bool bMine = false;
  // The two virtual types belong to their fixed interface by type alone, whatever chInterfaceID
  // says; cameras on a frame grabber need an exact, case-sensitive match. An unknown type matches
  // nothing, so the code below deals with known types only.
  switch (nType) {
    case ZT_DEV_TLTYPE_VIR_GEV:
      bMine = std::strcmp(pInterfaceID, ZT_IF_ID_VIR_GEV) == 0;
      break;
    case ZT_DEV_TLTYPE_VIR_U3V:
      bMine = std::strcmp(pInterfaceID, ZT_IF_ID_VIR_U3V) == 0;
      break;
    case ZT_DEV_TLTYPE_GEV:
    case ZT_DEV_TLTYPE_CL:
    case ZT_DEV_TLTYPE_CXP:
    case ZT_DEV_TLTYPE_XOF:
      bMine = strCameraIf == pInterfaceID;
      break;
    default:
      break;
  }
  if (!bMine) return false;
  // A cut serial number would name another section and folder.
  if (ini.GetString(strSection, "chSerialNumber").size() > MaxDeviceSerialChars(nType)) {
    TraceLog("camera [%s] not listed: serial number longer than %zu characters", strSection.c_str(),
             MaxDeviceSerialChars(nType));
    return false;
  }

  // The slot may still hold a rejected camera of another type, and the parts share one union, so
  // without this its bytes would show through in fields not read here.
  std::memset(&stRecord, 0, sizeof(stRecord));
  stRecord.nTLayerType = nType;
  stRecord.nDevTypeInfo = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nDevTypeInfo")));
  stRecord.nMajorVer = static_cast<uint16_t>(ParseIniHex(ini.GetString(strSection, "nMajorVer")));
  stRecord.nMinorVer = static_cast<uint16_t>(ParseIniHex(ini.GetString(strSection, "nMinorVer")));
  // A MAC address is a 16-bit high and a 32-bit low word.
  stRecord.nMacAddrHigh = static_cast<uint16_t>(ParseIniHex(ini.GetString(strSection, "nMacAddrHigh")));
  stRecord.nMacAddrLow = static_cast<uint32_t>(ParseIniHex(ini.GetString(strSection, "nMacAddrLow")));
  // Chooses the part by the same predicates as DeviceSerialNumber and DeviceModelName. A new type
  // must be added to both sides, or they would read a different part from the one filled here.
  if (IsGigEDeviceType(nType)) {
    ReadGigEPart(ini, strSection, stRecord.SpecialInfo.stGigEInfo);
  } else if (IsUsb3DeviceType(nType)) {
    ReadUsb3Part(ini, strSection, stRecord.SpecialInfo.stUsb3Info);
  } else {
    ReadGenTLPart(ini, strSection, stRecord.SpecialInfo.stGenTLInfo);
  }
  // Neither pointer is null here, because the switch above let only known types through.
  return IsSafePathComponent(DeviceSerialNumber(stRecord)) && IsSafePathComponent(DeviceModelName(stRecord));
}

}  // namespace

CInterfaceDriver::CInterfaceDriver() { Init(true); }

// Gives back the slot of an interface still open; otherwise its ID would be refused as in use for
// the rest of the process.
CInterfaceDriver::~CInterfaceDriver() { CloseInterface(); }

int CInterfaceDriver::Init() { return Init(false); }

int CInterfaceDriver::Init(bool bWithContext) {
  CloseInterface();
  CVurMutexGuard guard(&m_Mutex);
  std::memset(&m_stRecord, 0, sizeof(m_stRecord));
  std::memset(m_stDevices, 0, sizeof(m_stDevices));
  m_nDeviceNum = 0;
  if (bWithContext) m_pContext = nullptr;
  return GC_ERR_SUCCESS;
}

int CInterfaceDriver::UpdateInterfaceList(const CBaseFolders &folders, bool8_t *pbChanged) {
  try {
    // The file is read before the lock is taken, so other threads do not wait for the disk. The
    // two fixed interfaces are listed whatever the load answers.
    CIniFile ini;
    LoadSetupIni(folders.m_chFrameGrabberDir, ZT_GRABBER_INI_NAME, &ini);

    CInterfaceTable &table = Table();
    CVurMutexGuard guard(&table.m_Mutex);
    table.m_nCount = 0;
    // The fixed interfaces take indexes 0 and 1, which leaves 254 entries for frame grabbers.
    // Being first, they also win over a section that claims one of their IDs.
    SetFixedInterface(table.m_stRecords[table.m_nCount++], ZT_IF_ID_VIR_GEV, "01234567890", ZT_IF_TYPE_VIR_GEV);
    SetFixedInterface(table.m_stRecords[table.m_nCount++], ZT_IF_ID_VIR_U3V, "01234567891", ZT_IF_TYPE_VIR_U3V);
    for (const std::string &strSection : ini.GetSectionNames()) {
      // Checked before the next slot is referenced, which would otherwise lie past the end of the
      // array.
      if (table.m_nCount >= ZT_MAX_INTERFACES) break;
      if (strSection.empty() || strSection == "Global") continue;
      InterfaceInfoRecord &stRecord = table.m_stRecords[table.m_nCount];
      if (!ReadFrameGrabber(ini, strSection, stRecord)) continue;
      // Interface IDs are unique: the first entry of an ID stands.
      if (table.FindRecord(stRecord.chInterfaceID) >= 0) continue;
      ++table.m_nCount;
    }
    // Filling the records reset their marks, so they are set again from the open IDs. An interface
    // that was dropped while open and is listed again later comes back as in use.
    for (uint32_t i = 0; i < table.m_nCount; ++i) {
      table.m_stRecords[i].bInUse = table.FindOpen(table.m_stRecords[i].chInterfaceID) >= 0 ? 1 : 0;
    }
    // Set after each successful rebuild; the new table is not compared with the old one.
    if (pbChanged != nullptr) *pbChanged = 1;
    return GC_ERR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
}

int CInterfaceDriver::GetNumInterfaces(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  CInterfaceTable &table = Table();
  CVurMutexGuard guard(&table.m_Mutex);
  *piNum = table.m_nCount;
  return GC_ERR_SUCCESS;
}

int CInterfaceDriver::GetInterfaceInfo(uint32_t iIndex, InterfaceInfoRecord *pRecord) {
  CInterfaceTable &table = Table();
  CVurMutexGuard guard(&table.m_Mutex);
  // The index is tested again here because a rebuild may have shortened the table since the caller
  // asked for the count. A bad index is reported ahead of a null record.
  if (iIndex >= table.m_nCount) return GC_ERR_INVALID_INDEX;
  if (pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  *pRecord = table.m_stRecords[iIndex];
  return GC_ERR_SUCCESS;
}

int CInterfaceDriver::OpenInterface(const char *pInterfaceID, InterfaceInfoRecord *pRecord) {
  if (pInterfaceID == nullptr || pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  CInterfaceTable &table = Table();
  // Both locks are held from the look-up to the claim, so two threads cannot both find the same
  // interface free.
  CVurMutexGuard tableGuard(&table.m_Mutex);
  CVurMutexGuard guard(&m_Mutex);
  // An ID that is open but no longer listed is answered as invalid, not as in use.
  const int nIndex = table.FindRecord(pInterfaceID);
  if (nIndex < 0) return GC_ERR_INVALID_ID;
  if (table.FindOpen(pInterfaceID) >= 0) return GC_ERR_RESOURCE_IN_USE;
  if (m_bOpened) return GC_ERR_RESOURCE_IN_USE;
  // Takes the lowest free slot: with slots 0 and 2 used, the new ID goes to slot 1. Open IDs that
  // a rebuild dropped still occupy slots, so these can run out although a listed interface is
  // free.
  uint32_t nSlot = 0;
  while (nSlot < ZT_MAX_INTERFACES && table.m_bOpenUsed[nSlot]) ++nSlot;
  if (nSlot == ZT_MAX_INTERFACES) return GC_ERR_RESOURCE_EXHAUSTED;
  VUR_STRCPY_S(table.m_chOpenIDs[nSlot], sizeof(table.m_chOpenIDs[nSlot]), pInterfaceID);
  table.m_bOpenUsed[nSlot] = true;
  // Set before the copies are made, so the driver's record and the caller's both show the
  // interface as in use.
  table.m_stRecords[nIndex].bInUse = 1;
  m_stRecord = table.m_stRecords[nIndex];
  m_bOpened = true;
  *pRecord = m_stRecord;
  return GC_ERR_SUCCESS;
}

int CInterfaceDriver::CloseInterface() {
  CInterfaceTable &table = Table();
  CVurMutexGuard tableGuard(&table.m_Mutex);
  CVurMutexGuard guard(&m_Mutex);
  // Closing twice, or without an open, succeeds; Init and the destructor rely on this.
  if (!m_bOpened) return GC_ERR_SUCCESS;
  const int nSlot = table.FindOpen(m_stRecord.chInterfaceID);
  if (nSlot >= 0) table.m_bOpenUsed[nSlot] = false;
  table.MarkInUse(m_stRecord.chInterfaceID, false);
  // Only the mark changes. The ID and the camera list stay, so a later UpdateDeviceListInner still
  // lists the cameras of the interface last opened, until Init clears the record.
  m_stRecord.bInUse = 0;
  m_bOpened = false;
  return GC_ERR_SUCCESS;
}

int CInterfaceDriver::UpdateDeviceListInner(bool8_t *pbChanged) {
  try {
    // The time traced below includes reading the INI and waiting for the lock.
    const double fStart = GetHighResTimeMs();
    CIniFile ini;
    LoadSetupIni(m_pFolders->m_chCameraDir, ZT_CAMERA_INI_NAME, &ini);

    CVurMutexGuard guard(&m_Mutex);
    std::memset(m_stDevices, 0, sizeof(m_stDevices));
    m_nDeviceNum = 0;
    // Holds the serials of accepted cameras only, so an offline section does not block a later one
    // that carries the same serial number.
    std::set<std::string> setSerials;
    for (const std::string &strSection : ini.GetSectionNames()) {
      if (m_nDeviceNum >= ZT_MAX_DEVICES) break;
      if (strSection.empty() || strSection == "Global") continue;
      DeviceInfoRecord &stRecord = m_stDevices[m_nDeviceNum];
      if (!ReadCamera(ini, strSection, m_stRecord.chInterfaceID, stRecord)) continue;
      // The serial number is the device ID: the first camera of a serial stands.
      if (!setSerials.insert(DeviceSerialNumber(stRecord)).second) continue;
      ++m_nDeviceNum;
    }
    if (pbChanged != nullptr) *pbChanged = 1;
    TraceLog("UpdateDeviceListInner cost[%f], nDeviceNum[%d]\n", GetHighResTimeMs() - fStart,
             static_cast<int>(m_nDeviceNum));
    return GC_ERR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
}

int CInterfaceDriver::GetNumDevices(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_Mutex);
  *piNum = m_nDeviceNum;
  return GC_ERR_SUCCESS;
}

int CInterfaceDriver::GetDeviceInfo(uint32_t iIndex, DeviceInfoRecord *pRecord) {
  CVurMutexGuard guard(&m_Mutex);
  // One code covers both errors, whereas GetInterfaceInfo answers a bad index with
  // GC_ERR_INVALID_INDEX. Before the first UpdateDeviceListInner the count is 0 and any index
  // fails.
  if (iIndex >= m_nDeviceNum || pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  *pRecord = m_stDevices[iIndex];
  return GC_ERR_SUCCESS;
}
