// The frame grabber's register port: description window, register maps
// and files, the registers that track the attached cameras, and the trigger
// routing into the cameras' streams.
//
// Integer registers are big-endian: a map word's four bytes in memory are
// the register's bytes, so it holds the value with its bytes reversed (and
// so does the integer register file).
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Device/RegisterAccess.h"
#include "DeviceCtrl/SetupFiles.h"
#include "DeviceLayer/DeviceLayer.h"
#include "Files/SafeName.h"
#include "Ini/IniProfile.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "Tools/InnerTool.h"

namespace {

// Each source or command group is four 4-byte registers, so the register of port, line or shared
// trigger k lies at base + 4 * k: port 2 of a Camera Link grabber is commanded at 0x30A40 + 8 =
// 0x30A48. The trigger inputs are matched as sixteen such registers. The 64-byte and 128-byte
// entries below are string registers with a wider stride.
enum : uint32_t {
  REG_SERIAL_NUMBER = 0x144,
  REG_USER_NAME = 0x184,
  // GigE grabber.
  GEV_PORT_SOURCE = 0x3C208,
  GEV_PORT_COMMAND = 0x3C218,
  GEV_SHARED_SOURCE = 0x32B80,
  GEV_SHARED_COMMAND = 0x32D80,
  GEV_PORT_IMAGE_HEIGHT = 0x3D010,
  // Camera Link, CoaXPress and XoF grabbers.
  FG_PORT_SOURCE = 0x309E0,
  FG_PORT_COMMAND = 0x30A40,
  FG_LINE_SOURCE = 0x312A0,
  FG_LINE_COMMAND = 0x31250,
  FG_SHARED_SOURCE = 0x50000,
  FG_SHARED_COMMAND = 0x50080,
  FG_TRIGGER_INPUT = 0x50130,
  FG_PORT_IMAGE_HEIGHT = 0x30980,
  // Registers that track the cameras.
  REG_CONNECTED_NAME = 0x3B000,    // CL, GEV: 64 bytes per port
  REG_CONNECTED_ID = 0x30830,      // CXP, XoF: 64 bytes per port
  REG_CONNECTED_ID_XOF = 0x50600,  // XoF: 128 bytes per port
  REG_DEVICE_ID = 0x31090,         // CXP, XoF: 64 bytes per list entry
  REG_DEVICE_ID_XOF = 0x50200,     // XoF: 128 bytes per list entry
  REG_LINK_CONNECTED = 0x31020,    // CXP, XoF: 4 bytes per entry
};

// A port, line or shared selector with this value answers to its own command register and to
// nothing else.
const uint32_t kSoftwareCommand = 0x50;
// Added to a shared trigger's index to form a port or line source: a selector holding 0x32 follows
// shared trigger 2.
const uint32_t kSharedTrigger = 0x30;
// Added to an input index from 0 to 15, so ports and lines follow inputs with 0x80 to 0x8F.
const uint32_t kTriggerInput = 0x80;
// Shared selectors use this base for the same sixteen inputs: input 3 is 0xC3 here but 0x83 in a
// port or line selector.
const uint32_t kSharedTriggerInput = 0xC0;
// Compared when a port source is written; the test is inverted between GigE and the other
// grabbers, see WriteIntReg.
const uint32_t kSourceOff = 255;
const uint32_t kPortTriggerEvent = 1;
const uint32_t kFirstLineEvent = 2;
const char kNotConnected[] = "Not Connected";

// Index k of a group of four registers that the address falls into (an
// address within 13 bytes from the first counts), or -1.
int GroupIndex(uint64_t iAddress, uint32_t nBase, uint64_t nSpan = 13) {
  // The lower bound is tested first because the subtraction is unsigned. The default span of 13
  // ends at the first byte of the fourth register: base + 12 gives 3, base + 13 gives -1, and base
  // + 5 rounds down to 1. A span of 61 allows indexes up to 15 in the same way.
  if (iAddress < nBase || iAddress - nBase >= nSpan) return -1;
  return static_cast<int>((iAddress - nBase) / 4);
}

// A record text field, zero-terminated within its size.
template <size_t N>
std::string FieldText(const char (&chField)[N]) {
  return std::string(chField, strnlen(chField, N));
}

}  // namespace

int CInterfaceLayer::LoadMapFile() {
  const RegisterFileSpec spec = {m_pFolders->m_chFrameGrabberDir,
                                 ZT_GRABBER_KIND,
                                 m_stRecord.chSerialNumber,
                                 m_stRecord.chModelName,
                                 REG_USER_NAME,
                                 REG_SERIAL_NUMBER,
                                 m_stRecord.chUserDefinedName,
                                 m_stRecord.chSerialNumber};
  CVurMutexGuard guard(&m_PortLock);
  return m_RegFiles.Load(spec);
}

int CInterfaceLayer::GetGenICamXML(char *pBuffer, size_t nBufferSize, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_HANDLE;
  CVurMutexGuard guard(&m_PortLock);
  if (!m_Description.Allocate()) return GC_ERR_INVALID_HANDLE;
  int nRet = GC_ERR_RESOURCE_IN_USE;
  if (IsSafePathComponent(m_stRecord.chSerialNumber) && IsSafePathComponent(m_stRecord.chModelName)) {
    // The grabber's folder below the base, then its description in it, all
    // without following a link.
    const std::string strFolder = SetupDeviceFolder(ZT_GRABBER_KIND, m_stRecord.chSerialNumber);
    const std::string strName = SetupDescriptionName(m_stRecord.chModelName);
    CVurUniqueFd folder;
    if (strFolder.size() < CRegisterFiles::PATH_SIZE &&
        OpenSetupFolder(m_pFolders->m_chFrameGrabberDir, strFolder.c_str(), &folder))
      nRet = m_Description.ReadAt(folder.Get(), strName.c_str());
  }
  if (nRet != GC_ERR_SUCCESS) return nRet;
  *piSize = m_Description.Size();
  if (pBuffer == nullptr || nBufferSize < m_Description.Size()) return GC_ERR_INVALID_PARAMETER;
  std::memcpy(pBuffer, m_Description.Data(), m_Description.Size());
  return GC_ERR_SUCCESS;
}

// The description window is tried first, then the registers. The length alone selects the register
// map: a 64-byte read at REG_USER_NAME looks among the strings, a 4-byte read at 0x30980 among the
// integers.
int CInterfaceLayer::ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  const PortUrlInfo &url = m_stUrlInfo;
  // The smaller of the announced size and the bytes actually loaded, so the copy cannot run past
  // the loaded text. With no description the window is empty and each address goes to the
  // registers.
  const uint32_t nWindow = url.nDescriptionSize < m_Description.Size() ? url.nDescriptionSize : m_Description.Size();
  if (nWindow != 0 && IsInsideWindow(iAddress, *piSize, url.nDescriptionAddress, nWindow)) {
    std::memcpy(pBuffer, m_Description.Data() + (iAddress - url.nDescriptionAddress), *piSize);
    return GC_ERR_SUCCESS;
  }
  // Register addresses are 32 bits wide; nothing lies above.
  if (iAddress > UINT32_MAX) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nAddress = static_cast<uint32_t>(iAddress);
  return *piSize > 4 ? ReadStringReg(pBuffer, nAddress, *piSize) : ReadIntReg(pBuffer, nAddress, *piSize);
}

// Works in three steps: collect the trigger's targets under the port lock, signal them without it,
// then store the value under the port lock again. The trigger is routed by the selectors as they
// were before this write.
int CInterfaceLayer::WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  // A write of no bytes writes nothing, and fires no trigger.
  if (pBuffer == nullptr || piSize == nullptr || *piSize == 0) return GC_ERR_INVALID_PARAMETER;
  // The route lock keeps the cameras found here attached until their
  // events are set; the events are set outside the port lock.
  CVurMutexGuard routeGuard(&m_RouteLock);
  TriggerRoute stRoute;
  // Only the counts are set; the arrays hold valid entries just up to them.
  stRoute.nFiredCount = 0;
  stRoute.nEventCount = 0;
  CDeviceLayer *pTargets[ZT_MAX_DEVICES];
  uint32_t nTargets = 0;
  {
    CVurMutexGuard guard(&m_PortLock);
    RouteTrigger(iAddress, &stRoute);
    // Line events go to each attached camera, not to one port, so all occupied slots are copied
    // while the port lock still guards them.
    if (stRoute.nEventCount != 0) {
      for (uint32_t i = 0; i < m_nDeviceNum; ++i) {
        if (m_pPortSlots[i] != nullptr) pTargets[nTargets++] = m_pPortSlots[i];
      }
    }
  }
  for (uint32_t i = 0; i < stRoute.nFiredCount; ++i) stRoute.pFired[i]->SignalStreamTrigger(&kPortTriggerEvent, 1);
  // A write that raised line events is complete here and needs no register at the address. One
  // that only fired ports goes on to the register store, whose result is then the answer.
  if (stRoute.nEventCount != 0) {
    for (uint32_t i = 0; i < nTargets; ++i) pTargets[i]->SignalStreamTrigger(stRoute.nEvents, stRoute.nEventCount);
    return GC_ERR_SUCCESS;
  }

  if (iAddress > UINT32_MAX) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nAddress = static_cast<uint32_t>(iAddress);
  // Taken a second time with the route lock still held, which keeps to the declared order of route
  // lock before port lock.
  CVurMutexGuard guard(&m_PortLock);
  return *piSize > 4 ? WriteStringReg(pBuffer, nAddress, *piSize) : WriteIntReg(pBuffer, nAddress, *piSize);
}

// An empty slot, an index past the slots or a full list adds nothing, so callers pass a port
// without checking it.
void CInterfaceLayer::FirePort(uint32_t nPort, TriggerRoute *pRoute) const {
  if (nPort < ZT_MAX_DEVICES && m_pPortSlots[nPort] != nullptr && pRoute->nFiredCount < TriggerRoute::MAX_FIRES)
    pRoute->pFired[pRoute->nFiredCount++] = m_pPortSlots[nPort];
}

// Passes shared trigger nShared on to its followers: for shared trigger 1, each port whose source
// is 0x31 is fired, and each line j whose source is 0x31 adds event 2 + j. GigE grabbers stop
// after the ports.
void CInterfaceLayer::FireShared(uint32_t nShared, TriggerRoute *pRoute) const {
  for (uint32_t p = 0; p < 4; ++p) {
    if (m_nPortTriggerSource[p] == kSharedTrigger + nShared) FirePort(p, pRoute);
  }
  if (m_eKind == KIND_GEV) return;
  for (uint32_t j = 0; j < 4; ++j) {
    if (m_nLineTriggerSource[j] == kSharedTrigger + nShared && pRoute->nEventCount < TriggerRoute::MAX_EVENTS)
      pRoute->nEvents[pRoute->nEventCount++] = kFirstLineEvent + j;
  }
}

// Decides from the address and the stored selectors alone; the value being written plays no part.
// The first group that contains the address ends the search, even if its selector does not let it
// fire. On a CoaXPress grabber a write to 0x30A44 is k = 1 and fires slot 1 only when port source
// 1 is 0x50.
void CInterfaceLayer::RouteTrigger(uint64_t iAddress, TriggerRoute *pRoute) const {
  if (m_eKind != KIND_GEV && m_eKind != KIND_CL && m_eKind != KIND_CXP && m_eKind != KIND_XOF) return;
  const bool bGigE = m_eKind == KIND_GEV;
  int k = GroupIndex(iAddress, bGigE ? GEV_PORT_COMMAND : FG_PORT_COMMAND);
  if (k >= 0) {
    if (m_nPortTriggerSource[k] == kSoftwareCommand) FirePort(static_cast<uint32_t>(k), pRoute);
    return;
  }
  k = GroupIndex(iAddress, bGigE ? GEV_SHARED_COMMAND : FG_SHARED_COMMAND);
  if (k >= 0) {
    if (m_nSharedTriggerSource[k] == kSoftwareCommand) FireShared(static_cast<uint32_t>(k), pRoute);
    return;
  }
  if (bGigE) return;
  k = GroupIndex(iAddress, FG_LINE_COMMAND);
  if (k >= 0) {
    // Needs no bound check: WritePort passes an empty list and this is the only event added on
    // this path.
    if (m_nLineTriggerSource[k] == kSoftwareCommand) pRoute->nEvents[pRoute->nEventCount++] = kFirstLineEvent + k;
    return;
  }
  if (m_eKind != KIND_CXP && m_eKind != KIND_XOF) return;
  // Sixteen inputs: address 0x5013C gives n = 3, which reaches ports and lines with source 0x83
  // and, through FireShared, the followers of shared triggers with source 0xC3.
  const int n = GroupIndex(iAddress, FG_TRIGGER_INPUT, 61);
  if (n < 0) return;
  for (uint32_t p = 0; p < 4; ++p) {
    if (m_nPortTriggerSource[p] == kTriggerInput + static_cast<uint32_t>(n)) FirePort(p, pRoute);
  }
  for (uint32_t j = 0; j < 4; ++j) {
    if (m_nLineTriggerSource[j] == kTriggerInput + static_cast<uint32_t>(n) &&
        pRoute->nEventCount < TriggerRoute::MAX_EVENTS)
      pRoute->nEvents[pRoute->nEventCount++] = kFirstLineEvent + j;
  }
  for (uint32_t g = 0; g < 4; ++g) {
    if (m_nSharedTriggerSource[g] == kSharedTriggerInput + static_cast<uint32_t>(n)) FireShared(g, pRoute);
  }
}

// The map word already has the register's byte order, so a plain copy suffices: value 0x12345678
// reads as bytes 12 34 56 78, and a 2-byte read gets 12 34. ReadPort sends at most 4 bytes here,
// the size of the word.
int CInterfaceLayer::ReadIntReg(void *pBuffer, uint32_t nAddress, size_t nLength) {
  const auto &mapInt = m_RegFiles.IntRegs();
  const auto it = mapInt.find(nAddress);
  if (it == mapInt.end()) {
    TraceLog("kovtest:can not find address [%x] node\n", nAddress);
    return GC_ERR_INVALID_PARAMETER;
  }
  std::memcpy(pBuffer, &it->second, nLength);
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::ReadStringReg(void *pBuffer, uint32_t nAddress, size_t nLength) {
  const auto &mapStr = m_RegFiles.StrRegs();
  // Only the start address of a string register is found; an address inside its text is not.
  const auto it = mapStr.find(nAddress);
  if (it == mapStr.end()) {
    TraceLog("pumTest:can not find address [%x] node\n", nAddress);
    return GC_ERR_INVALID_PARAMETER;
  }
  CopyStringRegister(it->second, pBuffer, nLength);
  return GC_ERR_SUCCESS;
}

// Changes existing registers only. Writing a trigger source also updates the selector array that
// RouteTrigger reads, so array and map must change together under the port lock.
int CInterfaceLayer::WriteIntReg(const void *pBuffer, uint32_t nAddress, size_t nLength) {
  auto &mapInt = m_RegFiles.IntRegs();
  const auto it = mapInt.find(nAddress);
  if (it == mapInt.end()) {
    TraceLog("kovtest:can not find address [%x] node\n", nAddress);
    return GC_ERR_INVALID_PARAMETER;
  }
  // The entry layer has reversed the bytes: a 4-byte write is the value; a
  // shorter one changes only the register's first (most significant) bytes.
  const uint32_t nValue = MergeRegisterBytes(__builtin_bswap32(it->second), pBuffer, nLength, true);
  const bool bGigE = m_eKind == KIND_GEV;
  if (m_eKind != KIND_FIXED && m_eKind != KIND_OTHER) {
    int k = GroupIndex(nAddress, bGigE ? GEV_PORT_SOURCE : FG_PORT_SOURCE);
    if (k >= 0) {
      m_nPortTriggerSource[k] = nValue;
      // The port index is also the slot index. On GigE the camera is passed true for the value 255
      // only; on the other grabbers it is passed true for each value except 255.
      if (m_pPortSlots[k] != nullptr)
        m_pPortSlots[k]->SetFrameGrabberTrigger(bGigE ? nValue == kSourceOff : nValue != kSourceOff);
    } else if ((k = GroupIndex(nAddress, bGigE ? GEV_SHARED_SOURCE : FG_SHARED_SOURCE)) >= 0) {
      m_nSharedTriggerSource[k] = nValue;
    } else if (!bGigE && (k = GroupIndex(nAddress, FG_LINE_SOURCE)) >= 0) {
      m_nLineTriggerSource[k] = nValue;
    }
  }
  // Swapped back to register order: the value 0x50 is kept as 0x50000000.
  it->second = __builtin_bswap32(nValue);
  TraceLog("kovtest:address = [%llx] value = [0x%x]\n", static_cast<unsigned long long>(nAddress), nValue);
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::WriteStringReg(const void *pBuffer, uint32_t nAddress, size_t nLength) {
  auto &mapStr = m_RegFiles.StrRegs();
  const auto it = mapStr.find(nAddress);
  if (it == mapStr.end()) {
    TraceLog("pumTest:can not find address [%x] node\n", nAddress);
    return GC_ERR_INVALID_PARAMETER;
  }
  try {
    std::string strText;
    if (!TakeStringRegister(pBuffer, nLength, &strText)) return GC_ERR_INVALID_PARAMETER;
    // The user name is the one string that also goes to files; other strings change in memory
    // only.
    if (nAddress != REG_USER_NAME) {
      it->second = std::move(strText);
      return GC_ERR_SUCCESS;
    }
    // The name goes into a line of the string file and of the INI file, and
    // must fit the interface record's field when it is read back.
    if (!CRegisterFiles::IsValidUserName(strText, sizeof(m_stRecord.chUserDefinedName)))
      return GC_ERR_INVALID_PARAMETER;
    it->second = strText;
    return WriteUserName(strText);
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
}

// Updates two files, the string register file and the grabber INI. The INI is written even if the
// first rewrite failed, and the first failure is the answer. Without a user name line neither file
// is touched and the call succeeds.
int CInterfaceLayer::WriteUserName(const std::string &strName) {
  if (!m_RegFiles.HasUserNameLine()) return GC_ERR_SUCCESS;
  int nRet = m_RegFiles.RewriteUserName(strName);
  // The grabber's section: the one that lists this grabber, else (as the
  // file is usually laid out) the one named by its serial number.
  std::string strSection = m_stRecord.chSerialNumber;
  CIniFile ini;
  if (LoadSetupIni(m_pFolders->m_chFrameGrabberDir, ZT_GRABBER_INI_NAME, &ini)) {
    for (const std::string &strName2 : ini.GetSectionNames()) {
      // Serial number and interface ID must both match, and the first such section is taken.
      if (ini.GetString(strName2, "chSerialNumber", "") == m_stRecord.chSerialNumber &&
          ini.GetString(strName2, "chInterfaceID", "") == m_stRecord.chInterfaceID) {
        strSection = strName2;
        break;
      }
    }
  }
  if (WriteSetupIni(m_pFolders->m_chFrameGrabberDir, ZT_GRABBER_INI_NAME, strSection.c_str(), "chUserDefinedName",
                    strName.c_str()) != 1 &&
      nRet == GC_ERR_SUCCESS)
    nRet = GC_ERR_IO;
  return nRet;
}

// Creates the register when it is missing, unlike WriteStringReg, which refuses an unknown
// address. Running out of memory is only traced, so listing or attaching a camera goes on.
void CInterfaceLayer::SetStringRegister(uint32_t nAddress, const char *pText) {
  try {
    m_RegFiles.StrRegs()[nAddress] = pText;
  } catch (const std::bad_alloc &) {
    TraceLog("pumTest:can not find address [%x] node\n", nAddress);
  }
}

// Also creates a missing register; the value 1 is stored as 0x01000000.
void CInterfaceLayer::SetIntegerRegister(uint32_t nAddress, uint32_t nValue) {
  try {
    m_RegFiles.IntRegs()[nAddress] = __builtin_bswap32(nValue);
  } catch (const std::bad_alloc &) {
    TraceLog("kovtest:can not find address [%x] node\n", nAddress);
  }
}

// Picks the layout by what the map contains: slot 1 is 0x30870 when that register exists, else
// 0x50680.
uint32_t CInterfaceLayer::ConnectedDeviceRegister(uint32_t iSlot) const {
  const uint32_t nAddress = REG_CONNECTED_ID + 64 * iSlot;
  const auto &mapStr = m_RegFiles.StrRegs();
  return mapStr.find(nAddress) != mapStr.end() ? nAddress : REG_CONNECTED_ID_XOF + 128 * iSlot;
}

// Publishes the camera's ID at its list index and marks its link as down; OnDeviceAttached later
// sets the link to 1. For entry 2 an XoF grabber uses 0x31110 if the map has it, else 0x50300.
void CInterfaceLayer::OnDeviceListed(uint32_t iIndex, const DeviceInfoRecord &stRecord) {
  if (m_eKind != KIND_CXP && m_eKind != KIND_XOF) return;
  const std::string strDeviceID = FieldText(stRecord.SpecialInfo.stGenTLInfo.chDeviceID);
  uint32_t nAddress = REG_DEVICE_ID + 64 * iIndex;
  if (m_eKind == KIND_XOF && m_RegFiles.StrRegs().find(nAddress) == m_RegFiles.StrRegs().end())
    nAddress = REG_DEVICE_ID_XOF + 128 * iIndex;
  SetStringRegister(nAddress, strDeviceID.c_str());
  SetIntegerRegister(REG_LINK_CONNECTED + 4 * iIndex, 0);
}

// The first equal entry wins. Empty texts are never compared as equal, or a camera without an ID
// or name would take the first entry that also lacks one.
uint32_t CInterfaceLayer::MatchDeviceEntry(const DeviceInfoRecord &stRecord) const {
  for (uint32_t i = 0; i < m_nDeviceNum; ++i) {
    const DeviceInfoRecord &stEntry = *m_pDeviceList[i];
    switch (m_eKind) {
      case KIND_CL:
      case KIND_CXP:
      case KIND_XOF: {
        const std::string strID = FieldText(stRecord.SpecialInfo.stGenTLInfo.chDeviceID);
        if (!strID.empty() && strID == FieldText(stEntry.SpecialInfo.stGenTLInfo.chDeviceID)) return i;
        break;
      }
      case KIND_GEV: {
        const std::string strName = FieldText(stRecord.SpecialInfo.stGigEInfo.chUserDefinedName);
        if (!strName.empty() && strName == FieldText(stEntry.SpecialInfo.stGigEInfo.chUserDefinedName)) return i;
        break;
      }
      default:
        return ZT_MAX_DEVICES;
    }
  }
  return ZT_MAX_DEVICES;
}

void CInterfaceLayer::OnDeviceAttached(uint32_t iSlot, const DeviceInfoRecord &stRecord) {
  const std::string strDeviceID = FieldText(stRecord.SpecialInfo.stGenTLInfo.chDeviceID);
  switch (m_eKind) {
    case KIND_CL:
      SetStringRegister(REG_CONNECTED_NAME + 64 * iSlot, strDeviceID.c_str());
      break;
    case KIND_GEV:
      SetStringRegister(REG_CONNECTED_NAME + 64 * iSlot,
                        FieldText(stRecord.SpecialInfo.stGigEInfo.chUserDefinedName).c_str());
      break;
    case KIND_CXP:
    case KIND_XOF:
      SetStringRegister(m_eKind == KIND_CXP ? REG_CONNECTED_ID + 64 * iSlot : ConnectedDeviceRegister(iSlot),
                        strDeviceID.c_str());
      SetIntegerRegister(REG_LINK_CONNECTED + 4 * iSlot, 1);
      break;
    default:
      break;
  }
}

// Resets two things found in different ways: the connected-camera text by slot, and the link
// registers by serial number. The second part therefore also works for a camera that held no slot.
void CInterfaceLayer::OnDeviceDetached(uint32_t iSlot, CDeviceLayer *pDevice) {
  if (iSlot < m_nDeviceNum) {
    if (m_eKind == KIND_CL || m_eKind == KIND_GEV) SetStringRegister(REG_CONNECTED_NAME + 64 * iSlot, kNotConnected);
    if (m_eKind == KIND_CXP || m_eKind == KIND_XOF) SetStringRegister(ConnectedDeviceRegister(iSlot), kNotConnected);
  }
  if (m_eKind != KIND_CXP && m_eKind != KIND_XOF) return;
  // The device ID a camera reports is its serial number.
  const DeviceInfoRecord *pRecord = pDevice->GetDeviceRecord();
  const char *pSerial = pRecord != nullptr ? DeviceSerialNumber(*pRecord) : nullptr;
  if (pSerial == nullptr) return;
  // Runs through the whole list without stopping, so each entry with this serial number has its
  // link cleared.
  for (uint32_t j = 0; j < m_nDeviceNum; ++j) {
    const char *pEntrySerial = DeviceSerialNumber(*m_pDeviceList[j]);
    if (pEntrySerial != nullptr && std::strcmp(pEntrySerial, pSerial) == 0)
      SetIntegerRegister(REG_LINK_CONNECTED + 4 * j, 0);
  }
}

// pnHeight is input and output: its incoming value matters only when the camera has no port here,
// where 0x00000400 comes back as 0x00040000.
int CInterfaceLayer::GetPortImageHeight(CDeviceLayer *pDevice, uint32_t *pnHeight) {
  if (pDevice == nullptr || pnHeight == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  uint32_t i = 0;
  while (i < m_nDeviceNum && m_pPortSlots[i] != pDevice) ++i;
  const bool bGrabber = m_eKind == KIND_GEV || m_eKind == KIND_CL || m_eKind == KIND_CXP || m_eKind == KIND_XOF;
  if (i == m_nDeviceNum || !bGrabber) {
    *pnHeight = __builtin_bswap32(*pnHeight);
    return GC_ERR_SUCCESS;
  }
  // One 4-byte register per slot: slot 2 of a CoaXPress grabber is 0x30988.
  const uint32_t nAddress = (m_eKind == KIND_GEV ? GEV_PORT_IMAGE_HEIGHT : FG_PORT_IMAGE_HEIGHT) + 4 * i;
  try {
    // Finds or makes the register in one step, since emplace leaves an existing value unchanged.
    const auto result = m_RegFiles.IntRegs().emplace(nAddress, 0u);
    *pnHeight = __builtin_bswap32(result.first->second);
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}
