// INI files are outside input: any text must be read without a fault, and a
// value written into any text must read back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/FileReplace.h"
#include "Ini/IniProfile.h"

namespace {

// A private folder for the file, removed at exit with what the writer left.
char g_chFolder[] = "/tmp/zt_ini_fuzz_XXXXXX";

void RemoveFolder() {
  const std::string strFolder = g_chFolder;
  for (const char *pName : {"/Fuzz.ini", "/Fuzz.ini.lock"}) unlink((strFolder + pName).c_str());
  rmdir(g_chFolder);
}

const std::string &WorkFile() {
  static const std::string strPath = [] {
    if (mkdtemp(g_chFolder) == nullptr) return std::string();
    atexit(RemoveFolder);
    return std::string(g_chFolder) + "/Fuzz.ini";
  }();
  return strPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  const std::string strText(reinterpret_cast<const char *>(pData), nSize);

  CIniFile ini;
  ini.SetText(strText);
  for (const std::string &strSection : ini.GetHeaderNames()) {
    for (const std::string &strKey : ini.GetKeys(strSection)) ini.GetString(strSection, strKey);
  }
  ini.GetSectionNames();

  const std::string &strPath = WorkFile();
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
