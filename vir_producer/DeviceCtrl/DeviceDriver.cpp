#include "DeviceCtrl/DeviceDriver.h"

#include <cstring>

#include "DeviceCtrl/SetupFiles.h"
#include "Files/SafeName.h"
#include "Ini/IniProfile.h"
#include "Ini/IniValue.h"

namespace {

constexpr size_t kValueSize = 64;

// One value of the camera INI, read with an empty default (cut to 63
// characters, as the profile reader answers it).
struct CCameraValue {
  CCameraValue(const char *pBaseDir, const char *pSection, const char *pKey) {
    try {
      CIniFile ini;
      if (LoadSetupIni(pBaseDir, ZT_CAMERA_INI_NAME, &ini)) CopyIniText(m_chText, ini.GetString(pSection, pKey));
    } catch (...) {
      m_chText[0] = '\0';
    }
  }
  char m_chText[kValueSize] = {};
};

}  // namespace

const char *DeviceSectionName(const DeviceInfoRecord &stRecord) {
  const char *pSerial = DeviceSerialNumber(stRecord);
  return pSerial != nullptr && IsSafePathComponent(pSerial) ? pSerial : nullptr;
}

int CDeviceDriver::Init() {
  std::memset(m_chSectionName, 0, sizeof(m_chSectionName));
  std::memset(&m_stRecord, 0, sizeof(m_stRecord));
  m_bOpened = false;
  return GC_ERR_SUCCESS;
}

int CDeviceDriver::IsDeviceOffLine(const DeviceInfoRecord *pRecord) const {
  const char *pSection = pRecord != nullptr ? DeviceSectionName(*pRecord) : nullptr;
  if (pSection == nullptr) return GC_ERR_INVALID_PARAMETER;
  return ParseIniDecimal(CCameraValue(m_pFolders->m_chCameraDir, pSection, "bIsOffLine").m_chText) != 0 ? 1 : 0;
}

int CDeviceDriver::IsDeviceAccessible(const DeviceInfoRecord *pRecord) const {
  const char *pSection = pRecord != nullptr ? DeviceSectionName(*pRecord) : nullptr;
  if (pSection == nullptr) return GC_ERR_INVALID_PARAMETER;
  return ParseIniHex(CCameraValue(m_pFolders->m_chCameraDir, pSection, "bIsConnect").m_chText) != 0 ? 1 : 0;
}

int CDeviceDriver::OpenDevice(const DeviceInfoRecord *pRecord) {
  if (pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (IsDeviceOffLine(pRecord) != 0) return GC_ERR_NOT_AVAILABLE;
  const char *pSection = DeviceSectionName(*pRecord);
  if (pSection == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Test and set under the INI writer's lock, so that two processes never both
  // find the camera free.
  CVurUniqueFd folder;
  if (!OpenSetupFolder(m_pFolders->m_chCameraDir, "", &folder)) return GC_ERR_IO;
  const int nSet = Linux_WritePrivateProfileStringIfAt(folder.Get(), ZT_CAMERA_INI_NAME, pSection, "bIsConnect", "1",
                                                       [](const char *pCurrent) { return ParseIniHex(pCurrent) == 0; });
  if (nSet < 0) return GC_ERR_ACCESS_DENIED;
  if (nSet != 1) return GC_ERR_IO;
  m_stRecord = *pRecord;
  std::memset(m_chSectionName, 0, sizeof(m_chSectionName));
  std::memcpy(m_chSectionName, pSection, std::strlen(pSection));
  m_bOpened = true;
  return GC_ERR_SUCCESS;
}

int CDeviceDriver::CloseDevice() {
  const bool bWasOpened = m_bOpened;
  m_bOpened = false;
  if (!bWasOpened || m_chSectionName[0] == '\0') return GC_ERR_SUCCESS;
  return WriteSetupIni(m_pFolders->m_chCameraDir, ZT_CAMERA_INI_NAME, m_chSectionName, "bIsConnect", "0") == 1
             ? GC_ERR_SUCCESS
             : GC_ERR_IO;
}

void CDeviceDriver::Release() {
  if (m_bOpened) CloseDevice();
}

int CDeviceDriver::GetIniIntValue(const char *pSection, const char *pKey, int64_t *pnValue) const {
  if (pSection == nullptr || pKey == nullptr || pnValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  const CCameraValue value(m_pFolders->m_chCameraDir, pSection, pKey);
  if (value.m_chText[0] == '\0') return GC_ERR_INVALID_INDEX;
  *pnValue = ParseIniDecimal(value.m_chText);
  return GC_ERR_SUCCESS;
}
