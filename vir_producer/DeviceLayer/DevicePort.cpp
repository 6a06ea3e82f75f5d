// The camera's register port: description window, register maps in the
// camera's byte order, the special registers, register files.
#include <cstdio>
#include <cstring>
#include <string>

#include "Device/RegisterAccess.h"
#include "DeviceCtrl/DeviceDriver.h"
#include "DeviceCtrl/SetupFiles.h"
#include "DeviceLayer/DeviceLayer.h"
#include "Files/SafeName.h"
#include "Ini/IniProfile.h"
#include "Tools/InnerTool.h"

namespace {

// The user-defined name of the record's part.
const char *DeviceUserName(const DeviceInfoRecord &stRecord) {
  // The device type decides which member of SpecialInfo holds the name. A type that is neither
  // GigE nor USB3 ends at the GenTL member, so CXP and XoF cameras are read from there.
  if (IsGigEDeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stGigEInfo.chUserDefinedName;
  if (IsUsb3DeviceType(stRecord.nTLayerType)) return stRecord.SpecialInfo.stUsb3Info.chUserDefinedName;
  return stRecord.SpecialInfo.stGenTLInfo.chUserDefinedName;
}

// The type selects one of three register layouts, and UserNameAddress() branches in the same way.
// A type moved to another layout has to move in both, or LoadMapFile() would describe a mixed one.
uint32_t SerialNumberAddress(uint32_t nType) {
  if (IsGigEDeviceType(nType)) return 0xD8;
  if (nType == ZT_DEV_TLTYPE_CXP || nType == ZT_DEV_TLTYPE_XOF) return 0x20B0;
  return 0x144;
}

}  // namespace

// GigE cameras present their registers big-endian, all others little-endian. ReadIntReg(),
// WriteIntReg() and the endianness answer of GetPortInfo() all depend on this one test, so they
// cannot disagree.
bool CDeviceLayer::IsBigEndian() const { return IsGigEDeviceType(m_stRecord.nTLayerType); }

// LoadMapFile() passes this address on with the name, and WriteStringReg() compares against it to
// recognise a change of the user name.
uint32_t CDeviceLayer::UserNameAddress() const {
  const uint32_t nType = m_stRecord.nTLayerType;
  if (IsGigEDeviceType(nType)) return 0xE8;
  if (nType == ZT_DEV_TLTYPE_CXP || nType == ZT_DEV_TLTYPE_XOF) return 0x20C0;
  return 0x184;
}

// This must pick the same record member as DeviceUserName(), because LoadMapFile() uses the size
// to bound its read of that text.
size_t CDeviceLayer::UserNameFieldSize() const {
  if (IsGigEDeviceType(m_stRecord.nTLayerType)) return sizeof(m_stRecord.SpecialInfo.stGigEInfo.chUserDefinedName);
  if (IsUsb3DeviceType(m_stRecord.nTLayerType)) return sizeof(m_stRecord.SpecialInfo.stUsb3Info.chUserDefinedName);
  return sizeof(m_stRecord.SpecialInfo.stGenTLInfo.chUserDefinedName);
}

int CDeviceLayer::LoadMapFile() {
  // The record's texts are zero-terminated within their fields.
  char chUserName[ZT_INFO_TEXT_SIZE] = {};
  std::memcpy(chUserName, DeviceUserName(m_stRecord), strnlen(DeviceUserName(m_stRecord), UserNameFieldSize()));
  const RegisterFileSpec spec = {m_pFolders->m_chCameraDir,
                                 ZT_CAMERA_KIND,
                                 m_chSerialNumber,
                                 m_chModelName,
                                 UserNameAddress(),
                                 SerialNumberAddress(m_stRecord.nTLayerType),
                                 chUserName,
                                 m_chSerialNumber};
  CVurMutexGuard guard(&m_RegLock);
  const int nRet = m_RegFiles.Load(spec);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  const auto &mapInt = m_RegFiles.IntRegs();
  auto it = mapInt.find(ZT_CAM_REG_TRIGGER_MODE);
  if (it != mapInt.end()) m_nTriggerMode.store(it->second != 0 ? 1 : 0);
  it = mapInt.find(ZT_CAM_REG_TRIGGER_SOURCE);
  if (it != mapInt.end()) m_nTriggerSource.store(it->second);
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::GetGenICamXML(char *pBuffer, size_t nBufferSize, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_HANDLE;
  CVurMutexGuard guard(&m_RegLock);
  if (!m_Xml.Allocate()) return GC_ERR_INVALID_HANDLE;
  int nRet = GC_ERR_RESOURCE_IN_USE;
  if (IsSafePathComponent(m_chSerialNumber) && IsSafePathComponent(m_chModelName)) {
    // The camera's folder below the base, then its description in it, all
    // without following a link.
    const std::string strFolder = SetupDeviceFolder(ZT_CAMERA_KIND, m_chSerialNumber);
    const std::string strName = SetupDescriptionName(m_chModelName);
    CVurUniqueFd folder;
    if (strFolder.size() < CRegisterFiles::PATH_SIZE &&
        OpenSetupFolder(m_pFolders->m_chCameraDir, strFolder.c_str(), &folder))
      nRet = m_Xml.ReadAt(folder.Get(), strName.c_str());
  }
  if (nRet != GC_ERR_SUCCESS) return nRet;
  *piSize = m_Xml.Size();
  if (pBuffer == nullptr || nBufferSize < m_Xml.Size()) return GC_ERR_INVALID_PARAMETER;
  std::memcpy(pBuffer, m_Xml.Data(), m_Xml.Size());
  return GC_ERR_SUCCESS;
}

// Tries the description window first, then the registers. The lock is held throughout, because
// ReadIntReg() and ReadStringReg() use the maps without locking themselves.
int CDeviceLayer::ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (!m_bAlive.load()) return GC_ERR_NOT_AVAILABLE;
  CVurMutexGuard guard(&m_RegLock);
  // The smaller of the announced and the loaded size bounds the window, so the copy stays inside
  // m_Xml even if the description was reloaded after the URL was built.
  const uint32_t nWindow = m_stUrl.nURLXmlSize < m_Xml.Size() ? m_stUrl.nURLXmlSize : m_Xml.Size();
  if (nWindow != 0 && IsInsideWindow(iAddress, *piSize, m_stUrl.nXmlAddress, nWindow)) {
    std::memcpy(pBuffer, m_Xml.Data() + (iAddress - m_stUrl.nXmlAddress), *piSize);
    return GC_ERR_SUCCESS;
  }
  // Register addresses are 32 bits wide; nothing lies above.
  if (iAddress > UINT32_MAX) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nAddress = static_cast<uint32_t>(iAddress);
  // The length alone selects the map: up to 4 bytes is an integer register, 5 or more a string
  // register. A string register read with a length of 4 is therefore looked up among the integers
  // and not found.
  return *piSize > 4 ? ReadStringReg(pBuffer, nAddress, *piSize) : ReadIntReg(pBuffer, nAddress, *piSize);
}

int CDeviceLayer::WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  // A write of no bytes writes nothing.
  if (pBuffer == nullptr || piSize == nullptr || *piSize == 0) return GC_ERR_INVALID_PARAMETER;
  if (!m_bAlive.load()) return GC_ERR_NOT_AVAILABLE;
  // The save and software trigger addresses act as commands. The bytes written to them are
  // ignored, and they are handled before any map lookup.
  if (iAddress == ZT_CAM_REG_SAVE) {
    CVurMutexGuard guard(&m_RegLock);
    return m_RegFiles.SaveIntegerFile();
  }
  if (iAddress == ZT_CAM_REG_TRIGGER_SOFTWARE) {
    const uint32_t nSoftwareTrigger = 0;
    // The trigger is signalled without m_RegLock, which is taken further down for ordinary
    // registers.
    return SignalStreamTrigger(&nSoftwareTrigger, 1);
  }
  if (iAddress > UINT32_MAX) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nAddress = static_cast<uint32_t>(iAddress);
  CVurMutexGuard guard(&m_RegLock);
  return *piSize > 4 ? WriteStringReg(pBuffer, nAddress, *piSize) : WriteIntReg(pBuffer, nAddress, *piSize);
}

int CDeviceLayer::ReadIntReg(void *pBuffer, uint32_t nAddress, size_t nSize) {
  const auto &mapInt = m_RegFiles.IntRegs();
  const auto it = mapInt.find(nAddress);
  if (it == mapInt.end()) return GC_ERR_INVALID_PARAMETER;
  uint32_t nValue = it->second;
  // The map holds host numbers. The value 1 leaves here as 00 00 00 01 for a GigE camera and as 01
  // 00 00 00 otherwise; a 2-byte read returns the first two of those bytes.
  if (IsBigEndian()) nValue = __builtin_bswap32(nValue);
  // nSize must not exceed 4, the size of nValue; ReadPort() ensures this by sending longer reads
  // to ReadStringReg().
  std::memcpy(pBuffer, &nValue, nSize);
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::WriteIntReg(const void *pBuffer, uint32_t nAddress, size_t nSize) {
  auto &mapInt = m_RegFiles.IntRegs();
  const auto it = mapInt.find(nAddress);
  if (it == mapInt.end()) return GC_ERR_INVALID_PARAMETER;
  // The entry layer has reversed the bytes already: a 4-byte write stores
  // the number the consumer wrote, in the camera's byte order; a shorter one
  // changes only the register's first bytes in that order.
  const uint32_t nValue = MergeRegisterBytes(it->second, pBuffer, nSize, IsBigEndian());
  it->second = nValue;
  // The low 16 bits decide the mode: 1 switches it on, while 0x00010000 counts as off.
  if (nAddress == ZT_CAM_REG_TRIGGER_MODE) m_nTriggerMode.store((nValue & 0xFFFF) != 0 ? 1 : 0);
  if (nAddress == ZT_CAM_REG_TRIGGER_SOURCE) m_nTriggerSource.store(nValue);
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::ReadStringReg(void *pBuffer, uint32_t nAddress, size_t nSize) {
  const auto &mapStr = m_RegFiles.StrRegs();
  const auto it = mapStr.find(nAddress);
  if (it == mapStr.end()) return GC_ERR_INVALID_PARAMETER;
  CopyStringRegister(it->second, pBuffer, nSize);
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::WriteStringReg(const void *pBuffer, uint32_t nAddress, size_t nSize) {
  auto &mapStr = m_RegFiles.StrRegs();
  const auto it = mapStr.find(nAddress);
  if (it == mapStr.end()) return GC_ERR_INVALID_PARAMETER;
  // The string copies can run out of memory, which becomes an error code here instead of an
  // exception passing through WritePort().
  try {
    std::string strText;
    if (!TakeStringRegister(pBuffer, nSize, &strText)) return GC_ERR_INVALID_PARAMETER;
    if (nAddress != UserNameAddress()) {
      it->second = strText;
      return GC_ERR_SUCCESS;
    }
    // The name goes into a line of the string file and a line of the INI
    // file, and must fit the record's field when it is read back.
    if (!CRegisterFiles::IsValidUserName(strText, UserNameFieldSize())) return GC_ERR_INVALID_PARAMETER;
    // The map changes before the files do, so after a failed save the new name is still what reads
    // return, although the caller gets an error.
    it->second = strText;
    int nRet = m_RegFiles.RewriteUserName(strText);
    // The INI entry is attempted even if the string file could not be rewritten, and skipped if
    // that file has no user name line. An earlier error is kept; GC_ERR_IO replaces success alone.
    if (m_RegFiles.HasUserNameLine() &&
        WriteSetupIni(m_pFolders->m_chCameraDir, ZT_CAMERA_INI_NAME, m_chSerialNumber, "chUserDefinedName",
                      strText.c_str()) != 1 &&
        nRet == GC_ERR_SUCCESS)
      nRet = GC_ERR_IO;
    return nRet;
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
}
