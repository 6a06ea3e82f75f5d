// The two register files of a virtual camera or frame grabber: an integer
// file (lines "address value", hexadecimal address, decimal value) and a
// string file (lines "address text"). Loading fills two ordered maps that
// serve the owner's register port; the integer map can be saved back, and a
// new user-defined name is put into the string file. Both files are replaced
// whole through a temporary file beside them, so a crash never leaves one
// cut short.
//
// The owner serialises every call (its register lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "VurUniqueFd.h"

// Where an owner's files lie and which of its string registers come from
// its INI entry instead of the file.
struct RegisterFileSpec {
  const char *pBaseDir;  // the camera or frame-grabber base folder
  const char *pKind;     // "Cameras" or "FrameGrabber"
  const char *pSerial;   // names the device's folder
  const char *pModel;    // names its files
  uint32_t nUserNameAddress;
  uint32_t nSerialAddress;
  const char *pUserName;      // value of the user-name register
  const char *pSerialNumber;  // value of the serial-number register
};

class CRegisterFiles {
 public:
  enum : size_t { PATH_SIZE = 260 };

  // Reads both files into the maps (the first line of an address wins).
  // The device's folder is reached from the base folder without following
  // a link and stays open until Clear, so that every later write goes to
  // the folder that was read. 0; -1009 when the serial or model cannot name
  // a folder or file; -1006 when the folder or a file is missing, is not of
  // its kind or is a link; -1020 without memory.
  int Load(const RegisterFileSpec &spec);
  // Empties the maps and forgets the files.
  void Clear();

  std::map<uint32_t, uint32_t> &IntRegs() { return m_mapInt; }
  std::map<uint32_t, std::string> &StrRegs() { return m_mapStr; }
  const std::map<uint32_t, uint32_t> &IntRegs() const { return m_mapInt; }
  const std::map<uint32_t, std::string> &StrRegs() const { return m_mapStr; }

  // Writes the integer map as lines "%x %u\r\n" in ascending address order
  // over the integer file. 0; -1006 when nothing was loaded or no file can
  // be made beside it; -1001 when writing it fails (the old file stays).
  int SaveIntegerFile() const;

  // True when the string file held the line of the user-name register.
  bool HasUserNameLine() const { return m_bUserNameLine; }
  // Puts the name into the user-name line of the string file, leaving every
  // other line as it was read. 0 (nothing is written when the line was never
  // read); -1010 when the file cannot be replaced.
  int RewriteUserName(const std::string &strName);

  const std::string &IntegerFilePath() const { return m_strIntPath; }
  const std::string &StringFilePath() const { return m_strStrPath; }

  // A user-defined name fits a field of nFieldSize bytes with its zero and
  // holds no control characters.
  static bool IsValidUserName(const std::string &strName, size_t nFieldSize);

 private:
  std::map<uint32_t, uint32_t> m_mapInt;
  std::map<uint32_t, std::string> m_mapStr;
  std::string m_strIntPath;
  std::string m_strStrPath;
  CVurUniqueFd m_Folder;
  std::string m_strIntName;
  std::string m_strStrName;
  // The string file split around the value of the user-name line: the bytes
  // before the value, and the line end with every later line as read.
  bool m_bUserNameLine = false;
  std::string m_strHead;
  std::string m_strTail;
};

// Replaces the file strName of the folder nDirFd with the bytes through a
// unique work file in that folder (created without following links, flushed
// to disk, given the old file's mode, renamed over it). 0; -1006 when the
// work file cannot be made; -1001 when writing or renaming fails (the old
// file stays).
int ReplaceFileAtomically(int nDirFd, const std::string &strName, const std::string &strData);

// Reads the whole regular file strName (at most 64 MiB) of the folder
// nDirFd without following a link. 0; -1006 when it cannot be opened, is no
// regular file or is too large; -1020 without memory.
int ReadRegularFile(int nDirFd, const std::string &strName, std::string *pData);
