// Where a virtual setup keeps its files, for the virtual producer and for
// the programs that tell a user what is wrong with a setup: the default base
// folders, their INI files, each device's folder and files below its base,
// the lock files that an open writes, and the line format of the register
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Ini/IniProfile.h"

// The base folders the virtual producer uses unless it is given others.
constexpr char ZT_VIR_CAMERA_BASE_DIR[] = "/var/tmp/VirtualCamera";
constexpr char ZT_VIR_GRABBER_BASE_DIR[] = "/var/tmp/VirtualFrameGrabber";

// The INI files' names inside their base folders.
constexpr char ZT_CAMERA_INI_NAME[] = "VirtualCameraConfig.ini";
constexpr char ZT_GRABBER_INI_NAME[] = "VirtualFrameGrabberConfig.ini";

// The folders below a base that hold one folder per device serial number.
constexpr char ZT_CAMERA_KIND[] = "Cameras";
constexpr char ZT_GRABBER_KIND[] = "FrameGrabber";

// "<kind>/<serial>": a device's folder below its base folder.
std::string SetupDeviceFolder(const char *pKind, const char *pSerial);
// The files of a device's folder, named after its model.
std::string SetupDescriptionName(const char *pModel);  // "<model>.xml"
std::string SetupIntegerFileName(const char *pModel);  // "<model>_regfile.dat"
std::string SetupStringFileName(const char *pModel);   // "<model>_strRegFile.dat"
// The camera's lock file in the camera base folder: "<serial>.inuse".
std::string SetupInUseLockName(const char *pSerial);

// Reads the INI file pIniName of the base folder, reached without following
// a link below it; false (and an empty file) when it cannot be read.
bool LoadSetupIni(const char *pBaseDir, const char *pIniName, CIniFile *pIni);

// One line of a register file: [nBegin, nEnd) without its line end, and
// nNext, the position after its LF (or the end of the data). Lines end at
// LF; a CR before the LF belongs to the line end. A last line without LF
// counts as a line when it is not empty.
struct CRegisterLine {
  size_t nBegin;
  size_t nEnd;
  size_t nNext;
};
bool NextRegisterLine(const std::string &strData, size_t nPos, CRegisterLine *pLine);

// A register line as the producer takes it: the address is the text before
// the first space read as hexadecimal, the value the text after it (a line
// without a space gives both from the same text). bWellFormed: the address
// is hexadecimal digits only, a space follows, and in an integer file the
// value is a decimal number; the producer takes every line either way.
struct CRegisterEntry {
  uint32_t nAddress = 0;
  std::string strValue;
  size_t nSpace = std::string::npos;  // position of the first space
  bool bWellFormed = false;
};
CRegisterEntry ParseRegisterLine(const std::string &strLine, bool bIntegerFile);
