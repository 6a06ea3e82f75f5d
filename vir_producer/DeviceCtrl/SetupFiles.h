// The files of a setup below a base folder, which other local users may be
// able to write: each is reached from the base folder's descriptor without
// following a link anywhere below the base (Files/PathWalk.h), and written
// relative to the descriptor of its own folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Files/VirtualSetup.h"
#include "Ini/IniProfile.h"
#include "VurUniqueFd.h"

// Opens the folder pRelative ("" for the base itself) below pBaseDir; false
// when a component is missing, is a link or is no folder.
bool OpenSetupFolder(const char *pBaseDir, const char *pRelative, CVurUniqueFd *pFd);

// Sets values of one section of the base folder's INI file: 1 written, 0
// failure.
int WriteSetupIni(const char *pBaseDir, const char *pIniName, const char *pSection,
                  const std::vector<std::pair<std::string, std::string>> &vecEntries);
int WriteSetupIni(const char *pBaseDir, const char *pIniName, const char *pSection, const char *pKey,
                  const char *pValue);
