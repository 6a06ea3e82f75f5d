#include "IniSections.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a regular file whole; a FIFO or folder is refused rather than read.
bool ReadRegularFile(const char *pPath, std::string &strText) {
  const int nFd = open(pPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (nFd < 0) return false;
  struct stat st;
  bool bOk = fstat(nFd, &st) == 0 && S_ISREG(st.st_mode);
  char chBuffer[16384];
  while (bOk) {
    const ssize_t nRead = read(nFd, chBuffer, sizeof(chBuffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) {
      bOk = nRead == 0;
      break;
    }
    strText.append(chBuffer, static_cast<size_t>(nRead));
  }
  close(nFd);
  return bOk;
}

}  // namespace

bool CIniSections::Load(const char *pPath) {
  m_vecNames.clear();
  m_mapSections.clear();
  std::string strText;
  if (pPath == nullptr || !ReadRegularFile(pPath, strText)) return false;

  CIniFile whole;
  whole.SetText(strText);
  m_vecNames = whole.GetSectionNames();

  // A line beginning with "[" ends a section and starts the next; the first
  // section of a name is the one the reader finds, later ones are skipped.
  std::string strName;
  std::string strBody;
  bool bCollecting = false;
  auto Finish = [&]() {
    if (bCollecting) m_mapSections[strName].SetText(std::move(strBody));
    bCollecting = false;
  };
  size_t nStart = 0;
  while (nStart < strText.size()) {
    const size_t nEnd = strText.find('\n', nStart);
    const size_t nNext = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    const std::string_view strLine(strText.data() + nStart, nNext - nStart);
    nStart = nNext;
    if (strLine[0] != '[') {
      if (bCollecting) strBody.append(strLine);
      continue;
    }
    Finish();
    const size_t nClose = strLine.find(']');
    if (nClose == std::string_view::npos) continue;
    strName.assign(strLine.substr(1, nClose - 1));
    if (m_mapSections.count(strName) != 0) continue;
    strBody.assign(strLine);
    bCollecting = true;
  }
  Finish();
  return true;
}

std::string CIniSections::GetString(const std::string &strSection, std::string_view strKey) const {
  const auto it = m_mapSections.find(strSection);
  if (it == m_mapSections.end()) return std::string();
  return it->second.GetString(strSection, strKey, std::string_view());
}
