#include "Ini/IniProfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "Files/FileReplace.h"
#include "Files/PathWalk.h"
#include "Files/WholeFileReader.h"
#include "VurRuntime.h"
#include "VurUniqueFd.h"

namespace {

// Largest buffer size the functions work with; a larger one is used only up to this.
constexpr uint64_t kMaxOutputSize = INT_MAX;

// The line rules, shared by the reader functions, CIniFile and the writer.

bool IsHeaderLine(std::string_view strLine) { return !strLine.empty() && strLine[0] == '['; }

// "[" followed by exactly the section's characters and "]".
bool IsSectionHeader(std::string_view strLine, std::string_view strSection) {
  // The size check comes first because it makes the index of the closing bracket valid. For
  // section cam, "[cam] x" matches since text after the bracket is ignored, while "[camera]" fails
  // because position 4 holds an e.
  return strLine.size() >= strSection.size() + 2 && strLine[0] == '[' &&
         strLine.compare(1, strSection.size(), strSection) == 0 && strLine[strSection.size() + 1] == ']';
}

// The key at the line start, any spaces, then "="; the value follows after
// further spaces and "=" signs and runs to the first CR.
bool MatchEntry(std::string_view strLine, std::string_view strKey, std::string_view *pValue) {
  // The line must be longer than the key, since at least "=" has to follow. The comparison is
  // case-sensitive and starts at the first column, so an indented key is not found.
  if (strLine.size() <= strKey.size() || strLine.compare(0, strKey.size(), strKey) != 0) return false;
  size_t nPos = strKey.size();
  while (nPos < strLine.size() && strLine[nPos] == ' ') ++nPos;
  // This rejects longer keys with the same start: for key Gain, the line "GainRaw=1" has an R
  // here. "Gain = 5" passes and gives the value 5.
  if (nPos >= strLine.size() || strLine[nPos] != '=') return false;
  while (nPos < strLine.size() && (strLine[nPos] == ' ' || strLine[nPos] == '=')) ++nPos;
  if (pValue != nullptr) {
    const size_t nEnd = strLine.find('\r', nPos);
    *pValue = strLine.substr(nPos, nEnd == std::string_view::npos ? std::string_view::npos : nEnd - nPos);
  }
  return true;
}

std::string_view KeyName(std::string_view strLine) { return strLine.substr(0, strLine.find_first_of(" =\r")); }

// Reader form of a header: the text after "[" up to the first "]" or CR.
std::string_view HeaderName(std::string_view strLine) {
  // The caller must have checked IsHeaderLine, since substr(1) throws on an empty line. A header
  // without a closing bracket still gives a name here.
  const std::string_view strRest = strLine.substr(1);
  return strRest.substr(0, strRest.find_first_of("]\r"));
}

// Section-list form: cut at CR, leading white space skipped, "[" and a later
// "]" required.
bool SectionListName(std::string_view strLine, std::string_view *pName) {
  strLine = strLine.substr(0, strLine.find('\r'));
  size_t nPos = 0;
  while (nPos < strLine.size() && (strLine[nPos] == ' ' || (strLine[nPos] >= '\t' && strLine[nPos] <= '\f'))) ++nPos;
  // Indented headers are accepted here but not by IsSectionHeader, so a section written as "
  // [cam]" is listed although a lookup of cam does not find it.
  if (nPos >= strLine.size() || strLine[nPos] != '[') return false;
  const size_t nClose = strLine.find(']', nPos + 1);
  if (nClose == std::string_view::npos) return false;
  *pName = strLine.substr(nPos + 1, nClose - nPos - 1);
  return true;
}

// The largest INI file read; configuration files are far smaller.
constexpr uint64_t kMaxIniFileBytes = 64ull << 20;

size_t ClampSize(uint64_t nSize) { return static_cast<size_t>(nSize < kMaxOutputSize ? nSize : kMaxOutputSize); }

// nCount must be smaller than nDestSize, because the terminating zero goes to pDest[nCount].
void CopyText(char *pDest, size_t nDestSize, std::string_view strText, size_t nCount) {
  if (nCount > 0) VUR_MEMCPY_S(pDest, nDestSize, strText.data(), nCount);
  pDest[nCount] = '\0';
}

// Packs names as the reader lists them: while fewer than size - 2 bytes are
// used, each name (cut at that limit) and its zero; then a closing zero.
int PackReaderList(const std::vector<std::string> &vecNames, char *pReturned, size_t nSize) {
  // nSize must be at least 2, or this subtraction wraps round. The two bytes kept back are the
  // last name's zero and the closing zero. With size 10 the limit is 8: abc takes 4 bytes, defgh
  // is cut to defg and ends at 9, the closing zero goes to index 9, and the result is 8.
  const size_t nLimit = nSize - 2;
  size_t nUsed = 0;
  for (const std::string &strName : vecNames) {
    if (nUsed >= nLimit) break;
    const size_t nCopy = strName.size() < nLimit - nUsed ? strName.size() : nLimit - nUsed;
    CopyText(pReturned + nUsed, nSize - nUsed, strName, nCopy);
    nUsed += nCopy + 1;
  }
  pReturned[nUsed] = '\0';
  // The count includes the zeros between names but not the last name's own zero; the test for 0
  // keeps an empty list from giving -1.
  return nUsed == 0 ? 0 : static_cast<int>(nUsed - 1);
}

bool IsValidName(std::string_view strName) {
  // The length 5 is given explicitly so that the zero byte belongs to the set. These characters
  // would end a header, a key or a line early and so change the structure of the file.
  return !strName.empty() && strName.find_first_of(std::string_view("=]\r\n\0", 5)) == std::string_view::npos;
}

bool IsValidValue(std::string_view strValue) {
  return strValue.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

using EntryList = std::vector<std::pair<std::string, std::string>>;

void AppendEntry(std::string &strOut, const std::pair<std::string, std::string> &entry) {
  strOut += entry.first;
  strOut += '=';
  strOut += entry.second;
  strOut += '\n';
}

// The new text of the file: every entry line of the keys inside the target
// section is replaced; keys not found are added at the end of the first
// target section, or in a new section at the end of the file.
std::string BuildNewText(const std::string &strOld, bool bExists, std::string_view strSection,
                         const EntryList &vecEntries) {
  // For section a with entries x=5 and z=3, the text "[a] x=1 [b] y=2", one item a line, becomes
  // "[a] x=5 z=3 [b] y=2": x is replaced in place and z goes in just before the next header. Lines
  // that match no entry are copied byte for byte.
  std::string strOut;
  std::vector<bool> vecWritten(vecEntries.size(), false);
  auto AppendMissing = [&]() {
    for (size_t i = 0; i < vecEntries.size(); ++i) {
      if (!vecWritten[i]) {
        AppendEntry(strOut, vecEntries[i]);
        vecWritten[i] = true;
      }
    }
  };
  auto AppendNewSection = [&]() {
    strOut += "\n[";
    strOut += strSection;
    strOut += "]\n";
    AppendMissing();
  };
  if (!bExists) {
    AppendNewSection();
    return strOut;
  }

  strOut.reserve(strOld.size() + 64);
  bool bInSection = false;
  bool bSectionSeen = false;
  size_t nStart = 0;
  while (nStart < strOld.size()) {
    size_t nEnd = strOld.find('\n', nStart);
    // nNext must be computed before nEnd is adjusted, because a missing newline is recognised by
    // npos. strLine leaves the newline out for matching, strWhole keeps it for copying.
    const size_t nNext = nEnd == std::string::npos ? strOld.size() : nEnd + 1;
    if (nEnd == std::string::npos) nEnd = strOld.size();
    const std::string_view strLine(strOld.data() + nStart, nEnd - nStart);
    const std::string_view strWhole(strOld.data() + nStart, nNext - nStart);
    nStart = nNext;

    // Leaving the section writes the missing keys before the header is copied. The header then
    // goes on to the section test below, so a second section of the same name is entered again;
    // its matching lines are replaced too, but nothing more is added there.
    if (bInSection && IsHeaderLine(strLine)) {
      AppendMissing();
      bInSection = false;
    }
    if (bInSection) {
      bool bReplaced = false;
      for (size_t i = 0; i < vecEntries.size() && !bReplaced; ++i) {
        if (MatchEntry(strLine, vecEntries[i].first, nullptr)) {
          // The new line ends in a plain newline, also where the old one ended in CR and LF or, as
          // the last line, in nothing.
          AppendEntry(strOut, vecEntries[i]);
          vecWritten[i] = true;
          bReplaced = true;
        }
      }
      if (!bReplaced) strOut += strWhole;
      continue;
    }
    if (IsSectionHeader(strLine, strSection)) {
      bInSection = true;
      bSectionSeen = true;
    }
    strOut += strWhole;
  }
  // This has to be known before anything is appended. If the file ends in "x=1" without a newline,
  // adding z=3 would otherwise give "x=1z=3"; if nothing is appended, the ending stays as it was.
  const bool bAppend =
      !bSectionSeen || (bInSection && std::find(vecWritten.begin(), vecWritten.end(), false) != vecWritten.end());
  // Appended text starts on a line of its own.
  if (bAppend && !strOut.empty() && strOut.back() != '\n') strOut += '\n';
  if (bInSection) AppendMissing();
  if (!bSectionSeen) AppendNewSection();
  return strOut;
}

// Holds an exclusive advisory lock on "<name>.lock" beside the INI file for
// the writer's whole read-modify-rename. The lock file is kept: removing it
// would let two writers lock different files.
class CWriterLock {
 public:
  CWriterLock(int nDirFd, const std::string &strIniName) {
    const std::string strLockName = IniLockName(strIniName);
    CVurUniqueFd fd;
    if (OpenLockFileAt(nDirFd, strLockName.c_str(), 0644, &fd) != 0) return;
    int nRet;
    do {
      nRet = flock(fd.Get(), LOCK_EX);
    } while (nRet != 0 && errno == EINTR);
    if (nRet == 0) m_Fd = std::move(fd);
  }
  CWriterLock(const CWriterLock &) = delete;
  CWriterLock &operator=(const CWriterLock &) = delete;
  bool IsHeld() const { return m_Fd.IsValid(); }

 private:
  CVurUniqueFd m_Fd;
};

// The folder of a path (as the system resolves it) and the path's last
// component; false when the folder cannot be opened.
bool OpenPathFolder(const char *pPath, CVurUniqueFd *pFolder, std::string *pName) {
  const std::string strPath(pPath);
  // "cfg.ini" gives the folder "." and "/cfg.ini" gives "/". A path that ends in a slash leaves an
  // empty name and is refused below.
  const size_t nSlash = strPath.rfind('/');
  const std::string strFolder =
      nSlash == std::string::npos ? std::string(".") : (nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash));
  *pName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
  pFolder->Reset(open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return pFolder->IsValid() && !pName->empty();
}

}  // namespace

// ---- CIniFile ----

bool CIniFile::FinishLoad() {
  // SplitLines can run out of memory halfway; the partial state is then dropped and the load
  // reported as failed instead of letting the exception out.
  try {
    SplitLines();
  } catch (...) {
    m_strText.clear();
    m_vecLines.clear();
    m_mapSectionBodies.clear();
    return false;
  }
  m_bLoaded = true;
  return true;
}

bool CIniFile::Load(const char *pPath) {
  m_strText.clear();
  m_vecLines.clear();
  m_bLoaded = false;
  if (pPath == nullptr) return false;
  // The configuration paths are fixed by the library: a link there is the
  // user's own choice and is followed (the writer never replaces one).
  if (ReadWholeFile(pPath, kMaxIniFileBytes, &m_strText, nullptr, EFileLinks::Follow) != ZT_FILE_OK) {
    m_strText.clear();
    return false;
  }
  return FinishLoad();
}

bool CIniFile::LoadAt(int nDirFd, const char *pName) {
  m_strText.clear();
  m_vecLines.clear();
  m_mapSectionBodies.clear();
  m_bLoaded = false;
  // A name with a slash is refused, so the name is looked up directly in the folder of nDirFd.
  if (pName == nullptr || pName[0] == '\0' || std::strchr(pName, '/') != nullptr) return false;
  if (ReadWholeFileAt(nDirFd, pName, kMaxIniFileBytes, &m_strText) != ZT_FILE_OK) {
    m_strText.clear();
    return false;
  }
  return FinishLoad();
}

// Unlike the load functions this lets an exception from SplitLines reach the caller, so the call
// belongs inside a try block.
void CIniFile::SetText(std::string strText) {
  m_strText = std::move(strText);
  SplitLines();
  m_bLoaded = true;
}

// Lines are stored as offset and length into m_strText, which stay valid when the string's storage
// moves. "a", newline, "b" gives (0,1) and (2,1); a newline at the very end adds no empty line. A
// CR stays in the line and is left to the matching rules.
void CIniFile::SplitLines() {
  m_vecLines.clear();
  m_mapSectionBodies.clear();
  size_t nStart = 0;
  while (nStart < m_strText.size()) {
    const size_t nEnd = m_strText.find('\n', nStart);
    if (nEnd == std::string::npos) {
      m_vecLines.emplace_back(nStart, m_strText.size() - nStart);
      break;
    }
    m_vecLines.emplace_back(nStart, nEnd - nStart);
    nStart = nEnd + 1;
  }
  // Index the headers "[name]...", keeping the first of each name.
  for (size_t i = 0; i < m_vecLines.size(); ++i) {
    const std::string_view strLine = Line(i);
    if (!IsHeaderLine(strLine)) continue;
    const size_t nClose = strLine.find(']');
    // The index stored is that of the line after the header, which equals the line count when the
    // header is the last line. emplace does not overwrite, so the first header wins.
    if (nClose != std::string_view::npos) m_mapSectionBodies.emplace(std::string(strLine.substr(1, nClose - 1)), i + 1);
  }
}

std::string_view CIniFile::Line(size_t nIndex) const {
  return std::string_view(m_strText).substr(m_vecLines[nIndex].first, m_vecLines[nIndex].second);
}

size_t CIniFile::FindSectionBody(std::string_view strSection) const {
  // The index cuts names at the first closing bracket, so "[a]b]" is stored as a. A name that
  // contains a bracket therefore needs the scan below. When nothing is found the line count is
  // returned, which makes the callers' loops end at once.
  if (strSection.find(']') == std::string_view::npos) {
    const auto it = m_mapSectionBodies.find(std::string(strSection));
    return it != m_mapSectionBodies.end() ? it->second : m_vecLines.size();
  }
  for (size_t i = 0; i < m_vecLines.size(); ++i) {
    if (IsSectionHeader(Line(i), strSection)) return i + 1;
  }
  return m_vecLines.size();
}

bool CIniFile::GetString(std::string_view strSection, std::string_view strKey, std::string &strValue) const {
  // An empty key would match any line that starts with "=".
  if (strKey.empty()) return false;
  for (size_t i = FindSectionBody(strSection); i < m_vecLines.size(); ++i) {
    const std::string_view strLine = Line(i);
    // The search ends at the next header, so a later section of the same name is not read. When
    // false is returned, strValue is unchanged.
    if (IsHeaderLine(strLine)) return false;
    std::string_view strFound;
    if (MatchEntry(strLine, strKey, &strFound)) {
      strValue.assign(strFound);
      return true;
    }
  }
  return false;
}

std::string CIniFile::GetString(std::string_view strSection, std::string_view strKey,
                                std::string_view strDefault) const {
  std::string strValue;
  // The default stands in only for a missing entry; an entry with nothing after "=" gives an empty
  // string.
  if (!GetString(strSection, strKey, strValue)) strValue.assign(strDefault);
  return strValue;
}

std::vector<std::string> CIniFile::GetSectionNames() const {
  std::vector<std::string> vecNames;
  for (size_t i = 0; i < m_vecLines.size(); ++i) {
    std::string_view strName;
    if (SectionListName(Line(i), &strName)) vecNames.emplace_back(strName);
  }
  return vecNames;
}

std::vector<std::string> CIniFile::GetHeaderNames() const {
  std::vector<std::string> vecNames;
  for (size_t i = 0; i < m_vecLines.size(); ++i) {
    const std::string_view strLine = Line(i);
    if (IsHeaderLine(strLine)) vecNames.emplace_back(HeaderName(strLine));
  }
  return vecNames;
}

std::vector<std::string> CIniFile::GetKeys(std::string_view strSection) const {
  std::vector<std::string> vecKeys;
  for (size_t i = FindSectionBody(strSection); i < m_vecLines.size(); ++i) {
    const std::string_view strLine = Line(i);
    if (IsHeaderLine(strLine)) break;
    // Each line of the section body gives one name, so a blank line gives an empty one and a
    // comment line gives its text up to the first space, "=" or CR.
    vecKeys.emplace_back(KeyName(strLine));
  }
  return vecKeys;
}

// ---- Reader functions ----

int Linux_GetPrivateProfileString(const char *pSection, const char *pKey, const char *pDefault, char *pReturned,
                                  uint64_t nSize, const char *pPath) {
  if (pReturned == nullptr || nSize == 0) return 0;
  if (nSize < 2 || pSection == nullptr || pKey == nullptr) {
    pReturned[0] = '\0';
    return 0;
  }
  const size_t nOut = ClampSize(nSize);
  int nResult = 0;
  // The default is written first, so that each later failure can just return nResult with the
  // buffer already right. With a null default the buffer is left untouched in those cases.
  if (pDefault != nullptr) {
    const size_t nLength = strnlen(pDefault, nOut);
    const size_t nCopy = nLength < nOut ? nLength : nOut - 1;
    CopyText(pReturned, nOut, pDefault, nCopy);
    nResult = static_cast<int>(nCopy);
  }
  try {
    CIniFile ini;
    if (!ini.Load(pPath)) return nResult;
    if (pSection[0] == '\0') return PackReaderList(ini.GetHeaderNames(), pReturned, nOut);
    if (pKey[0] == '\0') return PackReaderList(ini.GetKeys(pSection), pReturned, nOut);
    std::string strValue;
    if (!ini.GetString(pSection, pKey, strValue)) return nResult;
    // A value that is too long is cut: with size 4, "12345" becomes "123" and the result is 3.
    const size_t nCopy = strValue.size() < nOut ? strValue.size() : nOut - 1;
    CopyText(pReturned, nOut, strValue, nCopy);
    return static_cast<int>(nCopy);
  } catch (...) {
    return nResult;
  }
}

int Linux_GetConfigFileString(const char *pSection, const char *pKey, const char *pDefault, char *pReturned,
                              uint64_t nSize, const char *pPath) {
  return Linux_GetPrivateProfileString(pSection, pKey, pDefault, pReturned, nSize, pPath);
}

int Linux_GetPrivateProfileSectionNames(char *pReturned, uint32_t nSize, const char *pPath) {
  if (pReturned == nullptr || nSize == 0) return 0;
  if (nSize < 2) {
    pReturned[0] = '\0';
    return 0;
  }
  const size_t nOut = ClampSize(nSize);
  size_t nUsed = 0;
  try {
    CIniFile ini;
    if (!ini.Load(pPath)) return -1;
    for (const std::string &strName : ini.GetSectionNames()) {
      // Names are taken whole or not at all, unlike in PackReaderList. With size 10, abc brings
      // nUsed to 4, and defgh would need 4 + 5 + 2 = 11, so the list ends there.
      if (nUsed + strName.size() + 2 > nOut) break;
      CopyText(pReturned + nUsed, nOut - nUsed, strName, strName.size());
      nUsed += strName.size() + 1;
    }
  } catch (...) {
    pReturned[0] = '\0';
    pReturned[1] = '\0';
    return -1;
  }
  // When the names leave a single byte free, the last name's own zero serves as the first of the
  // two closing zeros. With size 5, abc gives nUsed 4, and the zeros go to indexes 3 and 4.
  const size_t nClose = nUsed + 2 <= nOut ? nUsed : nOut - 2;
  pReturned[nClose] = '\0';
  pReturned[nClose + 1] = '\0';
  return static_cast<int>(nUsed);
}

// ---- Writer functions ----

namespace {

// The one writer: sets the entries under the writer lock; with a test, only
// when the key's current text (empty when missing) passes it. 1 written, 0
// failure, -1 refused by the test.
int WriteEntries(int nDirFd, const char *pName, const char *pSection, const EntryList &vecEntries, const char *pTestKey,
                 bool (*pfnAllow)(const char *)) {
  if (pSection == nullptr || pName == nullptr || pName[0] == '\0' || std::strchr(pName, '/') != nullptr ||
      !IsValidName(pSection))
    return 0;
  for (size_t i = 0; i < vecEntries.size(); ++i) {
    const std::string &strKey = vecEntries[i].first;
    // A key that starts with "[" would be read back as a header, so it is refused here in addition
    // to the characters IsValidName rejects.
    if (!IsValidName(strKey) || strKey[0] == '[' || !IsValidValue(vecEntries[i].second)) return 0;
    for (size_t j = 0; j < i; ++j) {
      // Duplicate keys are refused because BuildNewText replaces a line with the first entry that
      // matches and would treat the second as missing.
      if (vecEntries[j].first == strKey) return 0;
    }
  }
  if (vecEntries.empty()) return 1;

  try {
    // The lock is taken before the read and held to the end of the block, so another writer using
    // it cannot change the file between the read and the replacement.
    CWriterLock lock(nDirFd, pName);
    if (!lock.IsHeld()) return 0;

    std::string strOld;
    bool bExists = false;
    mode_t nMode = 0644;
    struct stat st;
    const int nRead = ReadWholeFileAt(nDirFd, pName, kMaxIniFileBytes, &strOld, &st);
    if (nRead == ZT_FILE_OK) {
      bExists = true;
      // The permission bits of the existing file are passed on to its replacement; a new file gets
      // 0644.
      nMode = st.st_mode & 07777;
    } else if (nRead != ZT_FILE_CANNOT_OPEN || errno != ENOENT) {
      // Only a file that does not exist may be treated as empty. After any other read error, going
      // on would replace existing settings with just the new entries.
      return 0;
    }
    if (pfnAllow != nullptr) {
      CIniFile current;
      current.SetText(strOld);
      // The test runs under the lock, so its answer still holds when the file is written. pfnAllow
      // must not keep the pointer, which dies with this statement, nor write to the same INI file,
      // since it would wait for the lock held here.
      if (!pfnAllow(current.GetString(pSection, pTestKey, "").c_str())) return -1;
    }
    const std::string strNew = BuildNewText(strOld, bExists, pSection, vecEntries);
    return ReplaceFileWholeAt(nDirFd, pName, strNew.data(), strNew.size(), nMode) == ZT_REPLACE_OK ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The path forms: the folder as the path names it, then the writer.
int WritePathEntries(const char *pPath, const char *pSection, const EntryList &vecEntries, const char *pTestKey,
                     bool (*pfnAllow)(const char *)) {
  if (pPath == nullptr || pPath[0] == '\0') return 0;
  CVurUniqueFd folder;
  std::string strName;
  // The folder stays open for the whole write, so the lock, the read and the replacement use the
  // same folder even if its path is renamed meanwhile.
  if (!OpenPathFolder(pPath, &folder, &strName)) return 0;
  return WriteEntries(folder.Get(), strName.c_str(), pSection, vecEntries, pTestKey, pfnAllow);
}

}  // namespace

int Linux_WritePrivateProfileStrings(const char *pSection, const EntryList &vecEntries, const char *pPath) {
  try {
    return WritePathEntries(pPath, pSection, vecEntries, nullptr, nullptr);
  } catch (...) {
    return 0;
  }
}

int Linux_WritePrivateProfileStringIf(const char *pSection, const char *pKey, const char *pValue, const char *pPath,
                                      bool (*pfnAllow)(const char *pCurrent)) {
  // A null pfnAllow is refused here because WriteEntries takes null to mean that no test is wanted
  // and would write unconditionally.
  if (pKey == nullptr || pValue == nullptr || pfnAllow == nullptr) return 0;
  try {
    return WritePathEntries(pPath, pSection, EntryList{{pKey, pValue}}, pKey, pfnAllow);
  } catch (...) {
    return 0;
  }
}

std::string IniLockName(const std::string &strIniName) { return strIniName + ".lock"; }

int Linux_WritePrivateProfileString(const char *pSection, const char *pKey, const char *pValue, const char *pPath) {
  // A null value is a failure and does not remove the key.
  if (pKey == nullptr || pValue == nullptr) return 0;
  try {
    // Building the entry list copies the strings and can throw, which is why this call has a try
    // block of its own.
    return Linux_WritePrivateProfileStrings(pSection, EntryList{{pKey, pValue}}, pPath);
  } catch (...) {
    return 0;
  }
}

int Linux_WritePrivateProfileStringsAt(int nDirFd, const char *pName, const char *pSection,
                                       const EntryList &vecEntries) {
  try {
    return WriteEntries(nDirFd, pName, pSection, vecEntries, nullptr, nullptr);
  } catch (...) {
    return 0;
  }
}

int Linux_WritePrivateProfileStringIfAt(int nDirFd, const char *pName, const char *pSection, const char *pKey,
                                        const char *pValue, bool (*pfnAllow)(const char *pCurrent)) {
  if (pKey == nullptr || pValue == nullptr || pfnAllow == nullptr) return 0;
  try {
    return WriteEntries(nDirFd, pName, pSection, EntryList{{pKey, pValue}}, pKey, pfnAllow);
  } catch (...) {
    return 0;
  }
}
