/*
 * Turns the state of a virtual setup on disk into sentences for the user. The Describe functions
 * build the expected paths from the base folders, serial and model, try to read and parse what is
 * there, and fall back on WhyUnusable when a folder or file does not open. FirstUnwritableForOpen
 * asks the opposite question, which path of an open cannot be written. Nothing here writes to the
 * setup or keeps state between calls, so the functions may run in any order; each result describes
 * the disk at that moment.
 */
#include "SetupCheck.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DeviceDescription.h"
#include "Files/FileReplace.h"
#include "Files/PathWalk.h"
#include "Files/SafeName.h"
#include "Files/VirtualSetup.h"
#include "Files/WholeFileReader.h"
#include "Ini/IniProfile.h"

namespace zt_demo {

namespace {

// Larger files are not read for the check.
constexpr uint64_t kMaxCheckedBytes = 64ull << 20;
constexpr size_t kShownChars = 40;

// Why a path that the producer reaches without following links cannot be
// used, from its own status (a link is not followed).
std::string WhyUnusable(const std::string &sPath, bool bFolder) {
  // The tests run from the broadest reason to the narrowest, and the last return covers a path
  // that passes them all and still did not open. lstat is needed because stat would follow a link
  // and hide it.
  struct stat info {};
  if (lstat(sPath.c_str(), &info) != 0) {
    return errno == ENOENT ? "does not exist" : std::string("cannot be reached: ") + std::strerror(errno);
  }
  if (S_ISLNK(info.st_mode)) return "is a link, which the producer does not follow";
  if (bFolder && !S_ISDIR(info.st_mode)) return "is not a folder";
  if (!bFolder && !S_ISREG(info.st_mode)) return "is not a regular file";
  // A folder needs search permission as well as read permission, or the files in it cannot be
  // reached.
  if (access(sPath.c_str(), bFolder ? R_OK | X_OK : R_OK) != 0) return "cannot be read by " + CallingUserName();
  return "cannot be opened";
}

// Makes file content fit for one output line: at most 40 bytes, control characters such as a tab
// or carriage return shown as '?'. The cast keeps bytes from 0x80 up, which would be negative in a
// signed char, from counting as control characters.
std::string Shown(const std::string &sText) {
  std::string sShown;
  for (char c : sText.substr(0, kShownChars)) sShown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return sText.size() > kShownChars ? sShown + "..." : sShown;
}

// Reads a file of the device folder as the producer does (no link, regular
// file); false with the reason when it cannot.
bool ReadDeviceFile(int nFolderFd, const std::string &sPath, const std::string &sName, std::string &sData,
                    std::string &sWhy) {
  switch (ReadWholeFileAt(nFolderFd, sName.c_str(), kMaxCheckedBytes, &sData)) {
    case ZT_FILE_OK:
      return true;
    case ZT_FILE_TOO_LARGE:
      sWhy = "is larger than the producer reads";
      return false;
    default:
      sWhy = WhyUnusable(sPath, false);
      return false;
  }
}

std::string DescribeRegisterFile(const std::string &sPath, const std::string &sData, bool bInteger) {
  const char *pForm = bInteger ? "\"<hex address> <decimal value>\"" : "\"<hex address> <text>\"";
  size_t nLines = 0;
  size_t nBad = 0;
  size_t nFirstBad = 0;
  std::string sFirstBad;
  CRegisterLine line;
  for (size_t nPos = 0; NextRegisterLine(sData, nPos, &line); nPos = line.nNext) {
    ++nLines;
    const std::string sLine = sData.substr(line.nBegin, line.nEnd - line.nBegin);
    if (ParseRegisterLine(sLine, bInteger).bWellFormed) continue;
    // Only the first bad line is kept for the message; later ones just raise the count.
    if (nBad++ == 0) {
      nFirstBad = nLines;
      sFirstBad = sLine;
    }
  }
  if (nLines == 0) return sPath + " is empty: it holds no register line " + pForm;
  if (nBad == 0) return sPath + " parses: " + std::to_string(nLines) + " registers";
  return sPath + " does not parse: " + std::to_string(nBad) + " of " + std::to_string(nLines) + " lines are not " +
         pForm + " (line " + std::to_string(nFirstBad) + ": \"" + Shown(sFirstBad) + "\")";
}

std::string DescribeIni(const std::string &sBase, const char *pName, const char *pWhat) {
  const std::string sPath = sBase + "/" + pName;
  CIniFile ini;
  if (!LoadSetupIni(sBase.c_str(), pName, &ini)) {
    struct stat info {};
    // A missing base folder is told apart from a missing file, since the user then has to create
    // the whole setup and not one INI file. errno is meaningful only because lstat failed just
    // before it.
    const bool bBaseMissing = lstat(sBase.c_str(), &info) != 0 && errno == ENOENT;
    return sPath + " " + (bBaseMissing ? "does not exist (nor its folder)" : WhyUnusable(sPath, false));
  }
  // Every named section except [Global] counts as one device; text before the first section may be
  // listed under an empty name and is left out.
  size_t nSections = 0;
  for (const std::string &sSection : ini.GetSectionNames())
    if (!sSection.empty() && sSection != "Global") ++nSections;
  if (nSections == 0) return sPath + " lists no " + pWhat + ": it has no [section] besides [Global]";
  return sPath + " lists " + std::to_string(nSections) + " " + pWhat + (nSections == 1 ? "" : "s");
}

bool MayWrite(const std::string &sPath, bool bFolder) {
  // AT_EACCESS checks with the effective user, the one that opening a file would use. Creating a
  // file in a folder takes write and search permission, while an existing lock file is tested for
  // reading and writing.
  return faccessat(AT_FDCWD, sPath.c_str(), bFolder ? W_OK | X_OK : R_OK | W_OK, AT_EACCESS) == 0;
}

}  // namespace

CSetupFolders DefaultSetupFolders() { return {ZT_VIR_CAMERA_BASE_DIR, ZT_VIR_GRABBER_BASE_DIR}; }

std::string CallingUserName() {
  // getpwuid returns storage that a later call may overwrite, so the name is copied at once. A
  // user without a passwd entry, as in some containers, is shown by number.
  const passwd *pUser = getpwuid(geteuid());
  return pUser != nullptr ? std::string(pUser->pw_name) : "user " + std::to_string(geteuid());
}

std::string DescribeOwner(const std::string &sPath) {
  struct stat info {};
  if (lstat(sPath.c_str(), &info) != 0) return std::strerror(errno);
  const passwd *pOwner = getpwuid(info.st_uid);
  char chMode[8];
  // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky: 0644 prints as
  // "644", 01777 as "1777".
  std::snprintf(chMode, sizeof(chMode), "%03o", static_cast<unsigned>(info.st_mode & 07777));
  return "owned by " + (pOwner != nullptr ? std::string(pOwner->pw_name) : "user " + std::to_string(info.st_uid)) +
         ", mode " + chMode;
}

std::vector<std::string> DescribeSetupIni(const CSetupFolders &folders) {
  return {DescribeIni(folders.sCameraDir, ZT_CAMERA_INI_NAME, "camera"),
          DescribeIni(folders.sGrabberDir, ZT_GRABBER_INI_NAME, "frame grabber")};
}

std::vector<std::string> DescribeCameraFiles(const CSetupFolders &folders, const std::string &sSerial,
                                             const std::string &sModel) {
  // Serial and model become parts of paths below, so a value that is no plain name ends the check
  // before a path is built from it.
  if (!IsSafePathComponent(sSerial.c_str()) || !IsSafePathComponent(sModel.c_str()))
    return {"serial \"" + sSerial + "\" or model \"" + sModel + "\" cannot name a folder or file of the setup"};
  const std::string sRelative = SetupDeviceFolder(ZT_CAMERA_KIND, sSerial.c_str());
  const std::string sFolder = folders.sCameraDir + "/" + sRelative;
  CVurUniqueFd folder;
  // The folder is opened once and its files are read relative to that descriptor, so they all come
  // from the same folder even if the path is changed meanwhile.
  if (OpenFolderBelow(folders.sCameraDir.c_str(), sRelative.c_str(), &folder) != ZT_WALK_OK) {
    std::string sWhy = WhyUnusable(sFolder, true);
    // The first component on the way that is missing or unusable.
    for (const std::string &sStep : {folders.sCameraDir, folders.sCameraDir + "/" + ZT_CAMERA_KIND}) {
      struct stat info {};
      if (lstat(sStep.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        sWhy = "cannot be reached: " + sStep + " " + WhyUnusable(sStep, true);
        break;
      }
    }
    return {"camera folder " + sFolder + " " + sWhy};
  }
  std::vector<std::string> vecLines;
  const std::string sXmlName = SetupDescriptionName(sModel.c_str());
  std::string sData;
  std::string sWhy;
  // The name is opened relative to the folder; the full path serves the message and the search for
  // a reason.
  if (!ReadDeviceFile(folder.Get(), sFolder + "/" + sXmlName, sXmlName, sData, sWhy)) {
    vecLines.push_back("description " + sFolder + "/" + sXmlName + " " + sWhy);
  } else {
    CDeviceDescription description;
    vecLines.push_back("description " + sFolder + "/" + sXmlName +
                       (description.Parse(sData.data(), sData.size(), sWhy) ? " parses" : " does not parse: " + sWhy));
  }
  for (const bool bInteger : {true, false}) {
    const std::string sName = bInteger ? SetupIntegerFileName(sModel.c_str()) : SetupStringFileName(sModel.c_str());
    const std::string sPath = sFolder + "/" + sName;
    const char *pKind = bInteger ? "integer registers " : "string registers ";
    if (!ReadDeviceFile(folder.Get(), sPath, sName, sData, sWhy)) {
      vecLines.push_back(pKind + sPath + " " + sWhy);
    } else {
      vecLines.push_back(pKind + DescribeRegisterFile(sPath, sData, bInteger));
    }
  }
  return vecLines;
}

// Returns the first obstacle in a fixed order: the folder, the camera's own lock, the INI file's
// lock, the replace lock.
std::string FirstUnwritableForOpen(const CSetupFolders &folders, const std::string &sSerial) {
  // An open takes the camera's lock file, then rewrites the INI file under
  // its writer lock through a work file beside it: the folder must take new
  // files, and the lock files already there must open for writing.
  if (!MayWrite(folders.sCameraDir, true)) return folders.sCameraDir;
  for (const std::string &sName :
       {SetupInUseLockName(sSerial.c_str()), IniLockName(ZT_CAMERA_INI_NAME), std::string(ZT_REPLACE_LOCK_NAME)}) {
    const std::string sPath = folders.sCameraDir + "/" + sName;
    struct stat info {};
    // A lock file that does not exist is no obstacle, because the folder was found to accept new
    // files.
    if (lstat(sPath.c_str(), &info) == 0 && !MayWrite(sPath, false)) return sPath;
  }
  return "";
}

}  // namespace zt_demo
