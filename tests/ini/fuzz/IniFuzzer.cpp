// INI files are outside input: any text must be read without a fault, and a
// value written into any text must read back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Files/FileReplace.h"
#include "Ini/IniProfile.h"

namespace {

// A private folder for the file, made for each input and removed with all
// that the writer left in it (its lock files, a work file) before the next:
// a run that ends early leaves at most the folder of the input it was on.
class CWorkFolder {
 public:
  CWorkFolder() {
    char chTemplate[] = "/tmp/zt_ini_fuzz_XXXXXX";
    if (mkdtemp(chTemplate) != nullptr) m_strFolder = chTemplate;
  }
  ~CWorkFolder() {
    std::error_code error;
    if (!m_strFolder.empty()) std::filesystem::remove_all(m_strFolder, error);
  }
  CWorkFolder(const CWorkFolder &) = delete;
  CWorkFolder &operator=(const CWorkFolder &) = delete;
  std::string File() const { return m_strFolder.empty() ? std::string() : m_strFolder + "/Fuzz.ini"; }

 private:
  std::string m_strFolder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  const std::string strText(reinterpret_cast<const char *>(pData), nSize);

  CIniFile ini;
  ini.SetText(strText);
  for (const std::string &strSection : ini.GetHeaderNames()) {
    for (const std::string &strKey : ini.GetKeys(strSection)) ini.GetString(strSection, strKey);
  }
  ini.GetSectionNames();

  const CWorkFolder folder;
  const std::string strPath = folder.File();
  if (strPath.empty() || ReplaceFileWhole(strPath.c_str(), pData, nSize, 0600) != ZT_REPLACE_OK) return 0;
  char chOut[64];
  Linux_GetPrivateProfileString("", "", "", chOut, sizeof(chOut), strPath.c_str());
  Linux_GetPrivateProfileSectionNames(chOut, sizeof(chOut), strPath.c_str());
  const std::string strFirst = ini.GetHeaderNames().empty() ? "Cam" : ini.GetHeaderNames().front();
  Linux_GetPrivateProfileString(strFirst.c_str(), "", "", chOut, sizeof(chOut), strPath.c_str());

  if (Linux_WritePrivateProfileString("Fuzz", "nValue", "42", strPath.c_str()) == 1) {
    char chValue[8] = {};
    Linux_GetPrivateProfileString("Fuzz", "nValue", "", chValue, sizeof(chValue), strPath.c_str());
    if (std::strcmp(chValue, "42") != 0) abort();
  }
  return 0;
}
