#include "DeviceCtrl/SetupFiles.h"

#include "Files/PathWalk.h"

bool OpenSetupFolder(const char *pBaseDir, const char *pRelative, CVurUniqueFd *pFd) {
  return OpenFolderBelow(pBaseDir, pRelative, pFd) == ZT_WALK_OK;
}

int WriteSetupIni(const char *pBaseDir, const char *pIniName, const char *pSection,
                  const std::vector<std::pair<std::string, std::string>> &vecEntries) {
  CVurUniqueFd folder;
  if (!OpenSetupFolder(pBaseDir, "", &folder)) return 0;
  return Linux_WritePrivateProfileStringsAt(folder.Get(), pIniName, pSection, vecEntries);
}

int WriteSetupIni(const char *pBaseDir, const char *pIniName, const char *pSection, const char *pKey,
                  const char *pValue) {
  if (pKey == nullptr || pValue == nullptr) return 0;
  // Building the strings and the list can throw, which is answered as a failed write.
  try {
    return WriteSetupIni(pBaseDir, pIniName, pSection, {{pKey, pValue}});
  } catch (...) {
    return 0;
  }
}
