#include <cstdlib>
#include <cstring>
#include <string>

#include "CardEmulator/EmuCard.h"
#include "Ini/IniProfile.h"

namespace {

std::string ReadKey(const char *pPath, const char *pSection, const char *pKey, const std::string &strDefault) {
  char szValue[1024];
  Linux_GetPrivateProfileString(pSection, pKey, strDefault.c_str(), szValue, sizeof(szValue), pPath);
  return szValue;
}

uint32_t ReadNumber(const char *pPath, const char *pSection, const char *pKey, uint32_t nDefault) {
  std::string strValue = ReadKey(pPath, pSection, pKey, "");
  if (strValue.empty()) return nDefault;
  return static_cast<uint32_t>(std::strtoul(strValue.c_str(), nullptr, 0));
}

}  // namespace

int EmuReadCardFile(const char *pPath, std::vector<EMU_CARD_CONFIG> *pvecCards) {
  pvecCards->clear();
  std::vector<char> vecNames(16384, 0);
  int nBytes = Linux_GetPrivateProfileSectionNames(vecNames.data(), static_cast<uint32_t>(vecNames.size()), pPath);
  if (nBytes <= 0) return -1;
  for (const char *pSection = vecNames.data(); *pSection != '\0'; pSection += std::strlen(pSection) + 1) {
    EMU_CARD_CONFIG stCard;
    stCard.strNodeName = pSection;
    stCard.strModel = ReadKey(pPath, pSection, "Model", stCard.strModel);
    stCard.strSerial = ReadKey(pPath, pSection, "Serial", stCard.strSerial);
    stCard.strManufacturer = ReadKey(pPath, pSection, "Manufacturer", stCard.strManufacturer);
    stCard.strDeviceVersion = ReadKey(pPath, pSection, "DeviceVersion", stCard.strDeviceVersion);
    stCard.strUserName = ReadKey(pPath, pSection, "UserName", stCard.strUserName);
    stCard.strDescription = ReadKey(pPath, pSection, "Description", stCard.strDescription);
    stCard.strVersionText = ReadKey(pPath, pSection, "VersionText", stCard.strVersionText);
    stCard.nPciLocation = ReadNumber(pPath, pSection, "PciLocation", stCard.nPciLocation);
    stCard.nPortCount = ReadNumber(pPath, pSection, "Ports", stCard.nPortCount);
    stCard.nLightChannels = ReadNumber(pPath, pSection, "LightChannels", stCard.nLightChannels);
    stCard.nDriverVersion = ReadNumber(pPath, pSection, "DriverVersion", stCard.nDriverVersion);
    stCard.nMaxProcesses = ReadNumber(pPath, pSection, "MaxProcesses", stCard.nMaxProcesses);
    stCard.nMaxTransfer = ReadNumber(pPath, pSection, "MaxTransfer", stCard.nMaxTransfer);
    stCard.nProgramMs = ReadNumber(pPath, pSection, "ProgramMs", stCard.nProgramMs);
    stCard.bZippedXml = ReadNumber(pPath, pSection, "ZippedXml", 1) != 0;
    stCard.bChangeIds = ReadNumber(pPath, pSection, "ChangeIds", 0) != 0;
    pvecCards->push_back(stCard);
  }
  return pvecCards->empty() ? -1 : 0;
}
