#include "DeviceCtrl/DeviceDriver.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DeviceCtrl/SetupFiles.h"
#include "Files/PathWalk.h"
#include "Files/SafeName.h"
#include "Ini/IniProfile.h"
#include "Ini/IniValue.h"
#include "Tools/InnerTool.h"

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

// True when the camera INI has a section of that name.
bool HasCameraSection(const char *pBaseDir, const char *pSection) {
  try {
    CIniFile ini;
    if (!LoadSetupIni(pBaseDir, ZT_CAMERA_INI_NAME, &ini)) return false;
    for (const std::string &strName : ini.GetSectionNames()) {
      if (strName == pSection) return true;
    }
  } catch (...) {
  }
  return false;
}

// A write lock over the whole lock file. Open file description locks: held
// by the descriptor, not the process, so a second open in the same process
// conflicts too, and released by the kernel when the descriptor's last
// holder ends.
struct flock WholeFileLock() {
  struct flock stLock = {};
  stLock.l_type = F_WRLCK;
  stLock.l_whence = SEEK_SET;
  return stLock;
}

}  // namespace

const char *DeviceSectionName(const DeviceInfoRecord &stRecord) {
  const char *pSerial = DeviceSerialNumber(stRecord);
  return pSerial != nullptr && IsSafePathComponent(pSerial) &&
                 std::strlen(pSerial) <= MaxDeviceSerialChars(stRecord.nTLayerType)
             ? pSerial
             : nullptr;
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

int CDeviceDriver::IsDeviceInUse(const DeviceInfoRecord *pRecord) const {
  const int nMarked = IsDeviceAccessible(pRecord);
  if (nMarked <= 0) return nMarked;
  CVurUniqueFd folder;
  if (!OpenSetupFolder(m_pFolders->m_chCameraDir, "", &folder)) return 1;
  try {
    CVurUniqueFd lock(openat(folder.Get(), SetupInUseLockName(DeviceSectionName(*pRecord)).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // No lock file: no process has opened the camera since the mark was set.
    if (!lock) return errno == ENOENT ? 0 : 1;
    // Asks for a conflicting lock without taking one, so that the question
    // never makes an open elsewhere fail.
    struct flock stLock = WholeFileLock();
    if (fcntl(lock.Get(), F_OFD_GETLK, &stLock) != 0) return 1;
    return stLock.l_type == F_UNLCK ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

int CDeviceDriver::OpenDevice(const DeviceInfoRecord *pRecord) {
  if (pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (m_bOpened) return GC_ERR_ACCESS_DENIED;
  if (IsDeviceOffLine(pRecord) != 0) return GC_ERR_NOT_AVAILABLE;
  const char *pSection = DeviceSectionName(*pRecord);
  if (pSection == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The mark goes only into the camera's own section: a record whose serial
  // names none (a cut serial, say) is not available, and no section is added.
  if (!HasCameraSection(m_pFolders->m_chCameraDir, pSection)) return GC_ERR_NOT_AVAILABLE;
  CVurUniqueFd folder;
  if (!OpenSetupFolder(m_pFolders->m_chCameraDir, "", &folder)) return GC_ERR_IO;
  // The lock decides who holds the camera: a live holder keeps it, and the
  // INI mark of one that died goes with the lock to the next opener.
  CVurUniqueFd lock;
  try {
    if (OpenLockFileAt(folder.Get(), SetupInUseLockName(pSection).c_str(), 0644, &lock) != 0) return GC_ERR_IO;
  } catch (...) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  struct flock stLock = WholeFileLock();
  if (fcntl(lock.Get(), F_OFD_SETLK, &stLock) != 0)
    return errno == EAGAIN || errno == EACCES ? GC_ERR_ACCESS_DENIED : GC_ERR_IO;
  if (IsDeviceAccessible(pRecord) > 0) TraceLog("camera %s: stale in-use mark taken over", pSection);
  if (WriteSetupIni(m_pFolders->m_chCameraDir, ZT_CAMERA_INI_NAME, pSection, "bIsConnect", "1") != 1) return GC_ERR_IO;
  m_InUseLock = std::move(lock);
  m_stRecord = *pRecord;
  std::memset(m_chSectionName, 0, sizeof(m_chSectionName));
  std::memcpy(m_chSectionName, pSection, std::strlen(pSection));
  m_bOpened = true;
  return GC_ERR_SUCCESS;
}

int CDeviceDriver::CloseDevice() {
  const bool bWasOpened = m_bOpened;
  m_bOpened = false;
  if (!bWasOpened || m_chSectionName[0] == '\0') {
    m_InUseLock.Reset();
    return GC_ERR_SUCCESS;
  }
  const int nRet = WriteSetupIni(m_pFolders->m_chCameraDir, ZT_CAMERA_INI_NAME, m_chSectionName, "bIsConnect", "0") == 1
                       ? GC_ERR_SUCCESS
                       : GC_ERR_IO;
  // The mark is cleared before the lock goes, so a new holder never sees
  // its own mark cleared.
  m_InUseLock.Reset();
  return nRet;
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
