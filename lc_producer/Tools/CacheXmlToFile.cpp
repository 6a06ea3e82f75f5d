// GCC 12 reports false maybe-uninitialized warnings inside <regex> when
// optimising with sanitizers; the state must be set before <regex> is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "Tools/CacheXmlToFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "AsyncLogger/AsyncLogger.h"
#include "FileIo/VurFileIo.h"
#include "Files/PathWalk.h"
#include "Files/SafeName.h"
#include "Tools/InnerTool.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

// Keeps device descriptions, plain XML or zipped, on disk between runs, each beside a file holding
// its MD5 digest. Building a CXmlCacheInfo makes the file name, gets the buffer and triggers the
// first folder scan; ReadCacheFile then fills the buffer if the scan found the name and size and
// digest agree. After a miss the caller fills the buffer and sets the state to loaded and dirty,
// and Release writes it out. ReadCacheFile must run before Release even on a miss, because it sets
// the path the save uses. All entries share one CacheManager with its folder, pattern and name
// list.
#define CACHE_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, "", __VA_ARGS__)

namespace {

// Mode of the folders the cache creates: others may read but not write.
constexpr mode_t kFolderMode = 0755;
// Mode of the cache files and their side files: the owner writes, others read. The process umask
// can still take bits away.
constexpr mode_t kFileMode = 0644;

// One identity or version text as a part of a file name: "/", "\" and
// control characters become "_", and so does a leading "..". Ordinary texts
// stay as they are, so existing cache files keep their names.
std::string NamePart(const std::string &strText) {
  std::string strPart;
  strPart.reserve(strText.size());
  for (char ch : strText) {
    const unsigned char uch = static_cast<unsigned char>(ch);
    // An embedded NUL ends the part here, as it would end the name in a C call such as openat.
    if (ch == '\0') break;
    // The unsigned copy keeps bytes from 0x80 up, such as UTF-8 text, from comparing as negative
    // and so counting as control characters. "A/B" followed by a newline becomes "A_B_".
    strPart.push_back(ch == '/' || ch == '\\' || uch < 0x20 || uch == 0x7F ? '_' : ch);
  }
  // Only the leading pair changes: "..x" becomes "__x", while "a..b" stays as it is.
  if (strPart.compare(0, 2, "..") == 0) strPart.replace(0, 2, "__");
  return strPart;
}

// "/cache/xml//" becomes "/cache/xml". The root "/" keeps its slash, because the loop stops at one
// character.
std::string StripTrailingSlashes(std::string strPath) {
  while (strPath.size() > 1 && strPath.back() == '/') strPath.pop_back();
  return strPath;
}

// Splits a path into its folder and its last component.
void SplitPath(const std::string &strPath, std::string &strFolder, std::string &strName) {
  const size_t nSlash = strPath.rfind('/');
  // A bare name lies in the current folder, so the folder becomes "." and can still be opened.
  if (nSlash == std::string::npos) {
    strFolder = ".";
    strName = strPath;
  } else {
    // For "/b.xml" the slash is at index 0 and the prefix before it would be empty, so the root is
    // named outright. "/a/b.xml" gives "/a" and "b.xml".
    strFolder = nSlash == 0 ? "/" : strPath.substr(0, nSlash);
    strName = strPath.substr(nSlash + 1);
  }
}

bool OwnedByUsOrRoot(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// A regular file in the folder, opened for reading without following a link
// and owned by this user or root; an invalid descriptor otherwise (errno set).
CVurUniqueFd OpenCacheFileForRead(const std::string &strPath) {
  std::string strFolder;
  std::string strName;
  SplitPath(strPath, strFolder, strName);
  // The file is opened relative to this descriptor, so the folder that was checked is the one
  // used, even if its path is renamed in between.
  CVurUniqueFd fdFolder = CacheManager::OpenTrustedFolder(strFolder);
  if (!fdFolder) return CVurUniqueFd();
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
  // below then turns it away.
  CVurUniqueFd fd(openat(fdFolder.Get(), strName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fd;
  struct stat st;
  // The checks go through the descriptor and not the path, so they concern the very file that will
  // be read.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByUsOrRoot(st)) {
    errno = EPERM;
    return CVurUniqueFd();
  }
  return fd;
}

bool WriteAll(int nFd, const uint8_t *pData, uint64_t nLength) {
  while (nLength > 0) {
    // At most 1 MiB goes into one call. A short write is normal: pointer and rest advance by what
    // was taken and the loop goes on.
    const ssize_t nWritten = write(nFd, pData, static_cast<size_t>(std::min<uint64_t>(nLength, 1 << 20)));
    if (nWritten < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since retrying without progress could loop forever.
    if (nWritten <= 0) return false;
    pData += nWritten;
    nLength -= static_cast<uint64_t>(nWritten);
  }
  return true;
}

// Replaces strName in the folder by the bytes: a new temporary file in the
// same folder, written, flushed and renamed over the name (a link standing at
// the name is replaced, never followed). 0, -1 when the temporary file
// cannot be created, -2 when writing, flushing or renaming fails (errno set;
// the old file then stays as it was).
int ReplaceFileAt(int nFolderFd, const std::string &strName, const uint8_t *pData, uint64_t nLength) {
  // Shared by all threads, so two of them replacing the same file get different temporary names;
  // the process id in the name separates processes.
  static std::atomic<unsigned> s_nCounter{0};
  std::string strTemp;
  CVurUniqueFd fd;
  for (int nTry = 0; nTry < 16 && !fd; ++nTry) {
    // For "a.xml" in process 120 the first name is ".a.xml.tmp120_0". The leading "." also keeps a
    // leftover out of the name list, since the cache pattern must match from the first character.
    strTemp = "." + strName + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(s_nCounter++);
    fd.Reset(openat(nFolderFd, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    // Only a name already taken is worth another try with the next counter; any other error would
    // come back.
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return -1;
  // The bytes must reach the disk before the rename, or a power loss could leave the final name on
  // an incomplete file.
  bool bOk = WriteAll(fd.Get(), pData, nLength) && fsync(fd.Get()) == 0;
  // Kept now because close and unlinkat below may overwrite errno.
  int nError = errno;
  // close can report a late write error, so its result counts. Release gives up ownership first,
  // so that the descriptor is not closed a second time.
  if (close(fd.Release()) != 0 && bOk) {
    bOk = false;
    nError = errno;
  }
  if (bOk && renameat(nFolderFd, strTemp.c_str(), nFolderFd, strName.c_str()) != 0) {
    bOk = false;
    nError = errno;
  }
  if (!bOk) {
    unlinkat(nFolderFd, strTemp.c_str(), 0);
    errno = nError;
    return -2;
  }
  // Flushes the folder entry so that the rename itself lasts. The result is ignored because the
  // new file is already in place.
  fsync(nFolderFd);
  return 0;
}

std::string DigestOf(const uint8_t *pData, uint64_t nLength) {
  char chDigest[33] = {0};
  // The buffer takes 32 hex digits and the terminator. A failure gives an empty text, which
  // CheckMD5 counts as a mismatch.
  if (ZtLcTools::GetMD5String(chDigest, sizeof(chDigest), pData, static_cast<size_t>(nLength)) != 0) return "";
  return chDigest;
}

}  // namespace

// ---- CacheManager ----

CacheManager &CacheManager::Instance() {
  // Never destroyed: threads of a consumer may still use it at exit.
  static CacheManager *s_pManager = new CacheManager();
  return *s_pManager;
}

CacheManager::CacheManager() : m_strFolder(kCacheDefaultFolder) {
  ZtLcTools::ReplaceEnvironmentVariables(m_strFolder);
  CreateDirectoryTree(m_strFolder, kFolderMode);
}

bool CacheManager::CreateDirectoryTree(const std::string &strPath, mode_t nMode) {
  std::string strWork = strPath;
  for (char &ch : strWork) {
    if (ch == '\\') ch = '/';
  }
  // A last component not followed by "/" is not made.
  const size_t nSlash = strWork.rfind('/');
  if (nSlash == std::string::npos || nSlash == 0) return true;
  // Every folder from the base on is walked without links and must be one
  // that no other user controls; missing ones are made on the way.
  ZT_FOLDER_RULES stRules;
  stRules.bCreate = true;
  stRules.nMode = nMode;
  stRules.bTrusted = true;
  CVurUniqueFd fd;
  const int nRet = OpenFolderPath(strWork.substr(0, nSlash).c_str(), stRules, &fd);
  if (nRet == ZT_WALK_UNTRUSTED)
    CACHE_LOG(ZT_LOG_LEVEL_WARNING, "[CacheXML]untrusted folder on path[%s]", strPath.c_str());
  return nRet == ZT_WALK_OK;
}

bool CacheManager::IsDotOrDotDot(const char *pName) {
  return pName != nullptr && (std::strcmp(pName, ".") == 0 || std::strcmp(pName, "..") == 0);
}

bool CacheManager::IsDirectory(const std::string &strPath) {
  struct stat st;
  return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CVurUniqueFd CacheManager::OpenTrustedFolder(const std::string &strFolder) {
  const std::string strPath = StripTrailingSlashes(strFolder.empty() ? "." : strFolder);
  ZT_FOLDER_RULES stRules;
  stRules.bTrusted = true;
  CVurUniqueFd fd;
  if (OpenFolderPath(strPath.c_str(), stRules, &fd) == ZT_WALK_UNTRUSTED) {
    CACHE_LOG(ZT_LOG_LEVEL_WARNING, "[CacheXML]untrusted cache folder[%s]", strPath.c_str());
  }
  return fd;
}

void CacheManager::SetValidPattern(const std::string &strPattern) {
  std::lock_guard<std::mutex> lock(m_mutexPattern);
  // Each new entry sets the same pattern, so this saves compiling the expression again.
  if (strPattern == m_strPattern) return;
  try {
    // Compiled into a local first: if the constructor throws, expression and text both keep their
    // old, matching values.
    std::regex regNew(strPattern, std::regex::ECMAScript);
    m_regPattern = std::move(regNew);
    m_strPattern = strPattern;
  } catch (const std::exception &e) {
    CACHE_LOG(ZT_LOG_LEVEL_WARNING, "[CacheXML]err[%s]", e.what());
  }
}

bool CacheManager::Matches(const std::string &strName) {
  std::lock_guard<std::mutex> lock(m_mutexPattern);
  // Before a pattern is set no name is valid, so a scan made that early would list nothing.
  if (m_strPattern.empty()) return false;
  try {
    // The whole name must match, not just a part of it. The lock is held throughout because
    // SetValidPattern may replace the expression from another thread.
    return std::regex_match(strName, m_regPattern);
  } catch (const std::exception &) {
    return false;
  }
}

int CacheManager::Refresh(const std::string &, bool bForce) {
  // Held for the whole scan. GetCacheDirectory and Matches take the pattern mutex inside it, so
  // code holding the pattern mutex must not call Refresh.
  std::lock_guard<std::mutex> lock(m_mutexScan);
  return ScanDirectory(GetCacheDirectory(), bForce);
}

int CacheManager::ScanDirectory(const std::string &strFolder, bool bForce) {
  if (m_bScanned && !bForce) return GC_ERR_SUCCESS;
  // List and flag are reset before the folder is opened. A failed scan thus leaves an empty list,
  // and the next unforced Refresh tries again.
  m_setNames.clear();
  m_bScanned = false;
  CVurUniqueFd fdFolder = OpenTrustedFolder(strFolder);
  if (!fdFolder) return GC_ERR_INVALID_PARAMETER;
  // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate leaves
  // fdFolder valid for the fstatat calls in the loop.
  const int nScanFd = dup(fdFolder.Get());
  if (nScanFd < 0) return GC_ERR_INVALID_PARAMETER;
  DIR *pDir = fdopendir(nScanFd);
  if (pDir == nullptr) {
    // When fdopendir fails the duplicate still belongs to this method and has to be closed here.
    close(nScanFd);
    return GC_ERR_INVALID_PARAMETER;
  }
  for (struct dirent *pEntry = readdir(pDir); pEntry != nullptr; pEntry = readdir(pDir)) {
    if (IsDotOrDotDot(pEntry->d_name)) continue;
    // Only regular files: folders and links are never listed.
    struct stat st;
    if (fstatat(fdFolder.Get(), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    AddFileName(pEntry->d_name);
  }
  closedir(pDir);
  m_bScanned = true;
  return GC_ERR_SUCCESS;
}

void CacheManager::AddFileName(const std::string &strName) {
  // The MD5 side files are listed as well, since the cache pattern leaves the ending of the name
  // open.
  if (strName.empty() || !Matches(strName)) return;
  m_setNames.insert(strName);
}

int CacheManager::CheckFileName(const std::string &strName) {
  // Matches takes and releases the pattern mutex before the scan mutex is taken, so the two are
  // not held together here.
  if (!Matches(strName)) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(m_mutexScan);
  return m_setNames.count(strName) != 0 ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

int CacheManager::GetFilePath(const std::string &strName, std::string &strPath) {
  const int nRet = CheckFileName(strName);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Nothing is put between the two, so the folder text has to end in "/".
  strPath = GetCacheDirectory() + strName;
  return GC_ERR_SUCCESS;
}

bool CacheManager::IsValidFileName(const std::string &strName) { return Matches(strName); }

std::string CacheManager::GetCacheDirectory() {
  std::lock_guard<std::mutex> lock(m_mutexPattern);
  return m_strFolder;
}

void CacheManager::SetCacheDirectory(const std::string &strFolder) {
  if (strFolder.empty()) return;
  std::string strNew = strFolder;
  ZtLcTools::ReplaceEnvironmentVariables(strNew);
  {
    std::lock_guard<std::mutex> lock(m_mutexPattern);
    if (strNew == m_strFolder) return;
    m_strFolder = strNew;
  }
  CreateDirectoryTree(strNew, kFolderMode);
  Refresh(strNew, true);
}

// ---- CXmlCacheInfo ----

CXmlCacheInfo::CXmlCacheInfo(const CACHE_DEV_INFO &stInfo)
    : m_nExpectedSize(stInfo.nFileSize), m_nFormat(stInfo.nFileFormat) {
  const std::string strSchema = stInfo.strSchemaVersion.empty() ? "1.0" : NamePart(stInfo.strSchemaVersion);
  const std::string strVersion = stInfo.strFileVersion.empty() ? "1.0" : NamePart(stInfo.strFileVersion);
  m_strFileName = "SchemaVersion." + strSchema + "@" + NamePart(stInfo.strIdentity1) + "#" +
                  NamePart(stInfo.strIdentity2) + "#" + NamePart(stInfo.strIdentity3) + "#" +
                  NamePart(stInfo.strIdentity4) + "@" + "XMLVersion." + strVersion + (m_nFormat != 0 ? ".zip" : ".xml");
  // The 32 characters left free hold what ReplaceFileAt adds: ".", ".tmp", "_" and two numbers of
  // up to 10 digits make 26.
  m_bNameSafe = IsSafePathComponent(m_strFileName.c_str()) && m_strFileName.size() <= NAME_MAX - 32;
  if (!m_bNameSafe) CACHE_LOG(ZT_LOG_LEVEL_WARNING, "Cache file name refused[%s]", m_strFileName.c_str());
  // The result is dropped here; ReadCacheFile notices a failed Init by the missing buffer.
  Init();
}

CXmlCacheInfo::~CXmlCacheInfo() { VUR_AlignedFree(m_pBuffer); }

int CXmlCacheInfo::Init() {
  if (m_bInit) return GC_ERR_SUCCESS;
  // The upper limit also makes the casts to 32 bits below lossless.
  if (m_nExpectedSize == 0 || m_nExpectedSize > kCacheMaxFileSize) return GC_ERR_INVALID_PARAMETER;
  uint32_t nCapacity = static_cast<uint32_t>(m_nBufferSize);
  if (VUR_GrowBuffer(&m_pBuffer, static_cast<uint32_t>(m_nExpectedSize), &nCapacity) != 0) return -1;
  m_nBufferSize = nCapacity;
  CacheManager &rManager = CacheManager::Instance();
  // The pattern has to be in place before the scan, which drops names that do not match.
  rManager.SetValidPattern(kCacheValidPattern);
  rManager.Refresh(m_strFileName, false);
  // Set last, so that an Init that failed earlier can be called again.
  m_bInit = true;
  return GC_ERR_SUCCESS;
}

uint8_t *CXmlCacheInfo::GetBuffer(uint64_t *pnSize) {
  // Reports the capacity, not the size of the description; that comes from GetExpectedSize.
  if (pnSize != nullptr) *pnSize = m_nBufferSize;
  return static_cast<uint8_t *>(m_pBuffer);
}

void CXmlCacheInfo::SetCacheState(bool bLoaded, bool bDirty) {
  m_bLoaded = bLoaded;
  m_bDirty = bDirty;
}

std::string CXmlCacheInfo::GetMD5FileName() const {
  // Only the last "." counts, so "XMLVersion.1.0.xml" turns into "XMLVersion.1.0.md5" and keeps
  // its version.
  const size_t nDot = m_strFileName.rfind('.');
  return (nDot == std::string::npos ? m_strFileName : m_strFileName.substr(0, nDot)) + ".md5";
}

int CXmlCacheInfo::ReadCacheFile() {
  // With a refused name the method leaves before a path is set, so a later SaveBufferToFile finds
  // an empty path and writes nothing.
  if (m_pBuffer == nullptr || m_nBufferSize < m_nExpectedSize || !m_bNameSafe) return GC_ERR_INVALID_PARAMETER;
  CacheManager &rManager = CacheManager::Instance();
  if (rManager.GetFilePath(m_strFileName, m_strFilePath) != GC_ERR_SUCCESS) {
    // A later write goes to the folder all the same.
    m_strFilePath = rManager.GetCacheDirectory() + m_strFileName;
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_strFilePath.empty()) return GC_ERR_INVALID_PARAMETER;
  const int nRet = ReadLocalFile(*this, m_strFilePath);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Needs both the path set above and the bytes just read, so it has to come after ReadLocalFile.
  if (!CheckMD5(*this)) {
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "CheckMD5 failed XMLPath[%s]", m_strFileName.c_str());
    return GC_ERR_INVALID_PARAMETER;
  }
  const uint8_t *pData = static_cast<const uint8_t *>(m_pBuffer);
  // Zipped entries must begin with the ZIP local file header signature, "PK" and the bytes 3 and
  // 4. The size is tested first so that short data is not indexed. On a failure the buffer keeps
  // the rejected bytes and the loaded flag is not set.
  if (m_nFormat != 0 &&
      (m_nExpectedSize < 4 || pData[0] != 0x50 || pData[1] != 0x4B || pData[2] != 0x03 || pData[3] != 0x04)) {
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "ZIP header error XMLPath[%s]", m_strFilePath.c_str());
    return GC_ERR_INVALID_PARAMETER;
  }
  m_bLoaded = true;
  m_bDirty = false;
  CACHE_LOG(ZT_LOG_LEVEL_INFO, "ReadLocalFile success[%s]", m_strFilePath.c_str());
  return GC_ERR_SUCCESS;
}

int CXmlCacheInfo::Release() {
  if (m_pBuffer == nullptr) return GC_ERR_SUCCESS;
  // An entry read from disk is loaded but not dirty, so it is not written back.
  if (m_bLoaded && m_bDirty) {
    SaveBufferToFile(*this);
    CacheManager::Instance().Refresh(m_strFileName, false);
  }
  VUR_AlignedFree(m_pBuffer);
  // The destructor then gets null instead of the freed pointer, and a second Release returns at
  // once. m_bInit stays set, so Init will not allocate again.
  m_pBuffer = nullptr;
  m_nBufferSize = 0;
  m_bLoaded = false;
  m_bDirty = false;
  return GC_ERR_SUCCESS;
}

// ---- File functions ----

int ReadLocalFile(CXmlCacheInfo &rEntry, const std::string &strPath) {
  CVurUniqueFd fd = OpenCacheFileForRead(strPath);
  if (!fd) {
    VUR_SetLastError(errno);
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "Open file failed, chFilePath[%s], nRet[%d], errorCode[%d]", strPath.c_str(),
              GC_ERR_NOT_AVAILABLE, VUR_GetLastError());
    return GC_ERR_NOT_AVAILABLE;
  }
  const int64_t nFileSize = VUR_GetFileSize(fd.Get());
  const uint64_t nExpected = rEntry.GetExpectedSize();
  // The sign is tested before the cast, which would turn -1 into a huge size. A file of another
  // length is refused before a byte is read.
  if (nFileSize < 0 || static_cast<uint64_t>(nFileSize) != nExpected) {
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "Size of cached xml file doesn't match, fileSize[%#lx], xmlSize[%#lx], nRet[%d]",
              static_cast<unsigned long>(nFileSize), static_cast<unsigned long>(nExpected), GC_ERR_ERROR);
    return GC_ERR_ERROR;
  }
  uint64_t nCapacity = 0;
  uint8_t *pBuffer = rEntry.GetBuffer(&nCapacity);
  if (pBuffer == nullptr || nCapacity < nExpected) return GC_ERR_NO_DATA;
  uint64_t nDone = 0;
  while (nDone < nExpected) {
    const ssize_t nRead =
        read(fd.Get(), pBuffer + nDone, static_cast<size_t>(std::min<uint64_t>(nExpected - nDone, 1 << 20)));
    if (nRead < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it was shortened after the size check.
    if (nRead <= 0) return GC_ERR_NO_DATA;
    nDone += static_cast<uint64_t>(nRead);
  }
  return GC_ERR_SUCCESS;
}

bool CheckMD5(CXmlCacheInfo &rEntry) {
  std::string strFolder;
  std::string strName;
  SplitPath(rEntry.GetFilePathName(), strFolder, strName);
  const std::string strSidePath = strFolder + "/" + rEntry.GetMD5FileName();
  CVurUniqueFd fd = OpenCacheFileForRead(strSidePath);
  if (!fd) {
    VUR_SetLastError(errno);
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "MD5 file open failed, fileName[%s], nRet[%x], error[%d]", strSidePath.c_str(),
              GC_ERR_RESOURCE_EXHAUSTED, VUR_GetLastError());
    return false;
  }
  const std::string strDigest = DigestOf(rEntry.Data(), rEntry.GetExpectedSize());
  // Larger than the 32-digit digest on purpose: a longer side file is then seen as longer. Even
  // one trailing newline gives 33 bytes and fails the comparison.
  char chStored[64];
  size_t nStored = 0;
  while (nStored < sizeof(chStored)) {
    const ssize_t nRead = read(fd.Get(), chStored + nStored, sizeof(chStored) - nStored);
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) break;
    nStored += static_cast<size_t>(nRead);
  }
  return !strDigest.empty() && nStored == strDigest.size() && std::memcmp(chStored, strDigest.data(), nStored) == 0;
}

int SaveBufferToFile(CXmlCacheInfo &rEntry) {
  const std::string &strPath = rEntry.GetFilePathName();
  if (strPath.empty()) return GC_ERR_INVALID_PARAMETER;
  std::string strFolder;
  std::string strName;
  SplitPath(strPath, strFolder, strName);
  CVurUniqueFd fdFolder = CacheManager::OpenTrustedFolder(strFolder);
  // A folder that cannot be opened is reported like a temporary file that cannot be created.
  int nRet = fdFolder ? ReplaceFileAt(fdFolder.Get(), strName, rEntry.Data(), rEntry.GetExpectedSize()) : -1;
  if (nRet == -1) {
    VUR_SetLastError(errno);
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "Create file failed, fileName[%s], nRet[%d], error[%d]", strPath.c_str(),
              GC_ERR_NOT_AVAILABLE, VUR_GetLastError());
    return GC_ERR_NOT_AVAILABLE;
  }
  if (nRet != 0) {
    VUR_SetLastError(errno);
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "Write file failed, fileName[%s], nRet[%d], error[%d]", strPath.c_str(),
              GC_ERR_NO_DATA, VUR_GetLastError());
    return GC_ERR_NO_DATA;
  }
  // The digest is written after the data. If the process stops in between, the old digest does not
  // fit new bytes, and the next read counts as a miss.
  const std::string strDigest = DigestOf(rEntry.Data(), rEntry.GetExpectedSize());
  const std::string strSideName = rEntry.GetMD5FileName();
  nRet =
      ReplaceFileAt(fdFolder.Get(), strSideName, reinterpret_cast<const uint8_t *>(strDigest.data()), strDigest.size());
  if (nRet != 0) {
    VUR_SetLastError(errno);
    CACHE_LOG(ZT_LOG_LEVEL_ERROR, "Create md5 file failed, fileName[%s], nRet[%x], error[%d]",
              (strFolder + "/" + strSideName).c_str(), GC_ERR_RESOURCE_EXHAUSTED, VUR_GetLastError());
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}
