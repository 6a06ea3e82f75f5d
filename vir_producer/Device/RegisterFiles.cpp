#include "Device/RegisterFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "Files/FileReplace.h"
#include "Files/PathWalk.h"
#include "Files/SafeName.h"
#include "Files/VirtualSetup.h"
#include "Files/WholeFileReader.h"
#include "Tools/InnerTool.h"
#include "ZtGenTL.h"

namespace {

bool BuildPath(char (&chPath)[CRegisterFiles::PATH_SIZE], const RegisterFileSpec &spec, const std::string &strName) {
  const int nLength = std::snprintf(chPath, sizeof(chPath), "%s/%s/%s", spec.pBaseDir,
                                    SetupDeviceFolder(spec.pKind, spec.pSerial).c_str(), strName.c_str());
  return nLength > 0 && static_cast<size_t>(nLength) < sizeof(chPath);
}

// Register files are a line per register; far below this bound.
constexpr uint64_t kMaxRegisterFileBytes = 64ull << 20;

}  // namespace

int ReadRegularFile(int nDirFd, const std::string &strName, std::string *pData) {
  switch (ReadWholeFileAt(nDirFd, strName.c_str(), kMaxRegisterFileBytes, pData)) {
    case ZT_FILE_OK:
      return GC_ERR_SUCCESS;
    case ZT_FILE_NO_MEMORY:
      return GC_ERR_RESOURCE_EXHAUSTED;
    default:
      return GC_ERR_INVALID_HANDLE;
  }
}

int ReplaceFileAtomically(int nDirFd, const std::string &strName, const std::string &strData) {
  // A new file, and one standing where a link is, get 0644; a regular file keeps its mode.
  struct stat st;
  const mode_t nMode = fstatat(nDirFd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                           ? (st.st_mode & 07777)
                           : 0644;
  switch (ReplaceFileWholeAt(nDirFd, strName.c_str(), strData.data(), strData.size(), nMode)) {
    case ZT_REPLACE_OK:
      return GC_ERR_SUCCESS;
    case ZT_REPLACE_NO_TEMP_FILE:
      return GC_ERR_INVALID_HANDLE;
    default:
      return GC_ERR_ERROR;
  }
}

bool CRegisterFiles::IsValidUserName(const std::string &strName, size_t nFieldSize) {
  if (strName.size() + 1 > nFieldSize) return false;
  for (unsigned char ch : strName) {
    if (ch < 0x20 || ch == 0x7F) return false;
  }
  return true;
}

void CRegisterFiles::Clear() {
  m_mapInt.clear();
  m_mapStr.clear();
  m_strIntPath.clear();
  m_strStrPath.clear();
  m_Folder.Reset();
  m_strIntName.clear();
  m_strStrName.clear();
  m_bUserNameLine = false;
  m_strHead.clear();
  m_strTail.clear();
}

int CRegisterFiles::Load(const RegisterFileSpec &spec) {
  Clear();
  if (spec.pBaseDir == nullptr || spec.pKind == nullptr || !IsSafePathComponent(spec.pSerial) ||
      !IsSafePathComponent(spec.pModel))
    return GC_ERR_INVALID_PARAMETER;
  char chIntPath[PATH_SIZE];
  char chStrPath[PATH_SIZE];
  try {
    const std::string strFolder = SetupDeviceFolder(spec.pKind, spec.pSerial);
    const std::string strIntName = SetupIntegerFileName(spec.pModel);
    const std::string strStrName = SetupStringFileName(spec.pModel);
    if (!BuildPath(chIntPath, spec, strIntName) || !BuildPath(chStrPath, spec, strStrName))
      return GC_ERR_INVALID_HANDLE;
    CVurUniqueFd folder;
    const int nWalk = OpenFolderBelow(spec.pBaseDir, strFolder.c_str(), &folder);
    if (nWalk == ZT_WALK_NO_MEMORY) return GC_ERR_RESOURCE_EXHAUSTED;
    if (nWalk != ZT_WALK_OK) {
      TraceLog("kovtest:open regfile.data fail\n");
      return GC_ERR_INVALID_HANDLE;
    }
    std::string strInt;
    std::string strStr;
    int nRet = ReadRegularFile(folder.Get(), strIntName, &strInt);
    if (nRet != GC_ERR_SUCCESS) {
      TraceLog("kovtest:open regfile.data fail\n");
      return nRet;
    }
    nRet = ReadRegularFile(folder.Get(), strStrName, &strStr);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    m_strIntPath = chIntPath;
    m_strStrPath = chStrPath;
    m_strIntName = strIntName;
    m_strStrName = strStrName;
    m_Folder = std::move(folder);

    // Integer file: address before the first space, value after it (a line
    // without a space gives both from the same text).
    CRegisterLine line;
    for (size_t nPos = 0; NextRegisterLine(strInt, nPos, &line); nPos = line.nNext) {
      const CRegisterEntry entry = ParseRegisterLine(strInt.substr(line.nBegin, line.nEnd - line.nBegin), true);
      m_mapInt.emplace(entry.nAddress, static_cast<uint32_t>(std::strtoll(entry.strValue.c_str(), nullptr, 10)));
    }

    // String file: address before the first space, the text after it. The
    // user-name and serial-number registers take their INI values.
    for (size_t nPos = 0; NextRegisterLine(strStr, nPos, &line); nPos = line.nNext) {
      // Every line after the user-name line goes to the tail as read.
      if (m_bUserNameLine) m_strTail.append(strStr, line.nBegin, line.nNext - line.nBegin);
      CRegisterEntry entry = ParseRegisterLine(strStr.substr(line.nBegin, line.nEnd - line.nBegin), false);
      const uint32_t nAddress = entry.nAddress;
      const size_t nSpace = entry.nSpace;
      std::string strText = std::move(entry.strValue);
      const bool bFirst = m_mapStr.find(nAddress) == m_mapStr.end();
      if (nAddress == spec.nUserNameAddress && bFirst) {
        // The value can be rewritten only where the line has one.
        if (nSpace != std::string::npos) {
          m_bUserNameLine = true;
          m_strHead.assign(strStr, 0, line.nBegin + nSpace + 1);
          // The line keeps its own line end; a last line without one gets CR LF.
          m_strTail = line.nNext > line.nEnd ? strStr.substr(line.nEnd, line.nNext - line.nEnd) : "\r\n";
        }
        strText = spec.pUserName != nullptr ? spec.pUserName : "";
      } else if (nAddress == spec.nSerialAddress) {
        strText = spec.pSerialNumber != nullptr ? spec.pSerialNumber : "";
      }
      m_mapStr.emplace(nAddress, std::move(strText));
    }
  } catch (const std::bad_alloc &) {
    Clear();
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

int CRegisterFiles::SaveIntegerFile() const {
  if (!m_Folder) return GC_ERR_INVALID_HANDLE;
  TraceLog("qel:CDeviceLayer::WritePort,chRegfilePth[%s]\r\n", m_strStrPath.c_str());
  std::string strData;
  try {
    char chLine[128];
    for (const auto &entry : m_mapInt) {
      const int nLength = std::snprintf(chLine, sizeof(chLine), "%x %u\r\n", entry.first, entry.second);
      strData.append(chLine, static_cast<size_t>(nLength));
    }
  } catch (const std::bad_alloc &) {
    return GC_ERR_ERROR;
  }
  const int nRet = ReplaceFileAtomically(m_Folder.Get(), m_strIntName, strData);
  if (nRet == GC_ERR_ERROR) TraceLog("qel:CDeviceLayer::WritePort,fwrite fail\r\n");
  return nRet;
}

int CRegisterFiles::RewriteUserName(const std::string &strName) {
  if (!m_bUserNameLine) return GC_ERR_SUCCESS;
  try {
    return ReplaceFileAtomically(m_Folder.Get(), m_strStrName, m_strHead + strName + m_strTail) == GC_ERR_SUCCESS
               ? GC_ERR_SUCCESS
               : GC_ERR_IO;
  } catch (const std::bad_alloc &) {
    return GC_ERR_IO;
  }
}
