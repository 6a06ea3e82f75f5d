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
#include "Files/WholeFileReader.h"
#include "Tools/InnerTool.h"
#include "ZtGenTL.h"

namespace {

// One line of a register file: [begin, end) without its line end, and the
// position after its LF (or the end of the data).
struct Line {
  size_t nBegin;
  size_t nEnd;
  size_t nNext;
};

// Lines end at LF; a CR before the LF belongs to the line end. A last line
// without LF counts as a line when it is not empty.
bool NextLine(const std::string &strData, size_t nPos, Line *pLine) {
  if (nPos >= strData.size()) return false;
  const size_t nLF = strData.find('\n', nPos);
  pLine->nBegin = nPos;
  pLine->nNext = nLF == std::string::npos ? strData.size() : nLF + 1;
  size_t nEnd = nLF == std::string::npos ? strData.size() : nLF;
  if (nLF != std::string::npos && nEnd > nPos && strData[nEnd - 1] == '\r') --nEnd;
  pLine->nEnd = nEnd;
  return true;
}

uint32_t ParseAddress(const std::string &strText) {
  return static_cast<uint32_t>(std::strtoul(strText.c_str(), nullptr, 16));
}

bool BuildPath(char (&chPath)[CRegisterFiles::PATH_SIZE], const RegisterFileSpec &spec, const char *pSuffix) {
  const int nLength = std::snprintf(chPath, sizeof(chPath), "%s/%s/%s/%s%s", spec.pBaseDir, spec.pKind, spec.pSerial,
                                    spec.pModel, pSuffix);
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
  if (!BuildPath(chIntPath, spec, "_regfile.dat") || !BuildPath(chStrPath, spec, "_strRegFile.dat"))
    return GC_ERR_INVALID_HANDLE;

  try {
    const std::string strFolder = std::string(spec.pKind) + "/" + spec.pSerial;
    const std::string strIntName = std::string(spec.pModel) + "_regfile.dat";
    const std::string strStrName = std::string(spec.pModel) + "_strRegFile.dat";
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
    Line line;
    for (size_t nPos = 0; NextLine(strInt, nPos, &line); nPos = line.nNext) {
      const std::string strLine = strInt.substr(line.nBegin, line.nEnd - line.nBegin);
      const size_t nSpace = strLine.find(' ');
      const std::string strAddress = nSpace == std::string::npos ? strLine : strLine.substr(0, nSpace);
      const std::string strValue = nSpace == std::string::npos ? strLine : strLine.substr(nSpace + 1);
      const uint32_t nValue = static_cast<uint32_t>(std::strtoll(strValue.c_str(), nullptr, 10));
      m_mapInt.emplace(ParseAddress(strAddress), nValue);
    }

    // String file: address before the first space, the text after it. The
    // user-name and serial-number registers take their INI values.
    for (size_t nPos = 0; NextLine(strStr, nPos, &line); nPos = line.nNext) {
      // Every line after the user-name line goes to the tail as read.
      if (m_bUserNameLine) m_strTail.append(strStr, line.nBegin, line.nNext - line.nBegin);
      const std::string strLine = strStr.substr(line.nBegin, line.nEnd - line.nBegin);
      const size_t nSpace = strLine.find(' ');
      const uint32_t nAddress = ParseAddress(nSpace == std::string::npos ? strLine : strLine.substr(0, nSpace));
      std::string strText = nSpace == std::string::npos ? strLine : strLine.substr(nSpace + 1);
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
