#include "Files/VirtualSetup.h"

#include <cctype>
#include <cstdlib>

#include "Files/PathWalk.h"

std::string SetupDeviceFolder(const char *pKind, const char *pSerial) { return std::string(pKind) + "/" + pSerial; }

std::string SetupDescriptionName(const char *pModel) { return std::string(pModel) + ".xml"; }

std::string SetupIntegerFileName(const char *pModel) { return std::string(pModel) + "_regfile.dat"; }

std::string SetupStringFileName(const char *pModel) { return std::string(pModel) + "_strRegFile.dat"; }

std::string SetupInUseLockName(const char *pSerial) { return std::string(pSerial) + ".inuse"; }

bool LoadSetupIni(const char *pBaseDir, const char *pIniName, CIniFile *pIni) {
  if (pIni == nullptr) return false;
  CVurUniqueFd folder;
  if (OpenFolderBelow(pBaseDir, "", &folder) != ZT_WALK_OK) {
    pIni->LoadAt(-1, nullptr);
    return false;
  }
  return pIni->LoadAt(folder.Get(), pIniName);
}

bool NextRegisterLine(const std::string &strData, size_t nPos, CRegisterLine *pLine) {
  if (nPos >= strData.size()) return false;
  const size_t nLF = strData.find('\n', nPos);
  pLine->nBegin = nPos;
  pLine->nNext = nLF == std::string::npos ? strData.size() : nLF + 1;
  size_t nEnd = nLF == std::string::npos ? strData.size() : nLF;
  if (nLF != std::string::npos && nEnd > nPos && strData[nEnd - 1] == '\r') --nEnd;
  pLine->nEnd = nEnd;
  return true;
}

namespace {

bool AllOf(const std::string &strText, size_t nBegin, int (*pIs)(int)) {
  if (nBegin >= strText.size()) return false;
  for (size_t i = nBegin; i < strText.size(); ++i) {
    if (!pIs(static_cast<unsigned char>(strText[i]))) return false;
  }
  return true;
}

}  // namespace

CRegisterEntry ParseRegisterLine(const std::string &strLine, bool bIntegerFile) {
  CRegisterEntry entry;
  entry.nSpace = strLine.find(' ');
  const std::string strAddress = entry.nSpace == std::string::npos ? strLine : strLine.substr(0, entry.nSpace);
  entry.strValue = entry.nSpace == std::string::npos ? strLine : strLine.substr(entry.nSpace + 1);
  entry.nAddress = static_cast<uint32_t>(std::strtoul(strAddress.c_str(), nullptr, 16));
  const size_t nValueStart = !entry.strValue.empty() && entry.strValue[0] == '-' ? 1 : 0;
  entry.bWellFormed = entry.nSpace != std::string::npos && AllOf(strAddress, 0, isxdigit) &&
                      (!bIntegerFile || AllOf(entry.strValue, nValueStart, isdigit));
  return entry;
}
