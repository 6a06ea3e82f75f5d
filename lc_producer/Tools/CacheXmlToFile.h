// The on-disk XML cache: one process-wide CacheManager (folder, known names,
// valid-name pattern) and one CXmlCacheInfo per cached description (bytes in
// memory, file name from the card's identity, MD5 side file).
//
// Files are opened without following links, only in a folder that no other
// user can write into (owned by this user or root, and not writable by group
// or others unless sticky), reached from "/" or the working folder through
// folders that pass the same rule, none of them a link, and replaced through
// a temporary file in the same folder that is flushed and renamed.
//
// Lock order: scan mutex, then pattern mutex.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "VurUniqueFd.h"

// Key record of one cached description.
struct CACHE_DEV_INFO {
  std::string strIdentity1;  // manufacturer
  std::string strIdentity2;  // transport-layer type
  std::string strIdentity3;  // model
  std::string strIdentity4;  // device version
  std::string strSchemaVersion;
  std::string strFileVersion;
  uint32_t nFileFormat = 0;  // 0 plain XML, otherwise zipped
  uint64_t nFileSize = 0;
};

// Default folder and name pattern of the cache.
constexpr const char *kCacheDefaultFolder = "$(ALLUSERSPROFILE)/GenICam/xml/cache/";
constexpr const char *kCacheValidPattern = "SchemaVersion.*@.*#.*#.*#.*@.*";
// Largest description the cache holds in memory.
constexpr uint64_t kCacheMaxFileSize = 64ull * 1024 * 1024;

class CacheManager {
 public:
  // The process-wide manager, created on first use and never destroyed.
  static CacheManager &Instance();

  // Compiles the text as an ECMAScript expression; a text that does not
  // compile is logged and the old pattern stays.
  void SetValidPattern(const std::string &strPattern);
  // Scans the manager's folder (the name is ignored); once per process
  // unless forced.
  int Refresh(const std::string &strName, bool bForce);
  // The caller holds the scan mutex (Refresh takes it).
  int ScanDirectory(const std::string &strFolder, bool bForce);
  // Adds a name the pattern matches as a whole.
  void AddFileName(const std::string &strName);
  // 0 when the pattern matches and the name was found by the scan, else -1009.
  int CheckFileName(const std::string &strName);
  // CheckFileName, then the folder and the name.
  int GetFilePath(const std::string &strName, std::string &strPath);
  bool IsValidFileName(const std::string &strName);
  // A new folder (variables replaced), created when missing, then rescanned.
  void SetCacheDirectory(const std::string &strFolder);
  std::string GetCacheDirectory();

  // Creates every missing prefix of the path that ends in "/" ("\" counts
  // as "/"), walking from the base without links; false when a creation
  // fails or a folder on the way is a link or fails the owner rule.
  static bool CreateDirectoryTree(const std::string &strPath, mode_t nMode);
  static bool IsDotOrDotDot(const char *pName);
  static bool IsDirectory(const std::string &strPath);
  // Opens the folder strFolder (trailing "/" ignored) when it and every
  // folder above it are real folders that no other user controls (owned by
  // this user or root, not writable by others unless sticky); the descriptor
  // or an invalid one.
  static CVurUniqueFd OpenTrustedFolder(const std::string &strFolder);

 private:
  CacheManager();
  bool Matches(const std::string &strName);

  std::mutex m_mutexScan;
  bool m_bScanned = false;
  std::set<std::string> m_setNames;
  std::mutex m_mutexPattern;
  std::regex m_regPattern;
  std::string m_strPattern;
  std::string m_strFolder;
};

class CXmlCacheInfo {
 public:
  // Builds the file name from the record and runs Init.
  explicit CXmlCacheInfo(const CACHE_DEV_INFO &stInfo);
  // Frees the buffer (nothing is written: that is Release's work).
  ~CXmlCacheInfo();
  CXmlCacheInfo(const CXmlCacheInfo &) = delete;
  CXmlCacheInfo &operator=(const CXmlCacheInfo &) = delete;

  // Once: a zeroed buffer of the expected size, the pattern, the first scan.
  // -1 when the buffer cannot be had, -1009 for a size of 0 or above
  // kCacheMaxFileSize.
  int Init();
  // 0 when the cached description is now in the buffer; -1009 on a miss,
  // a damaged file or an unusable name; -1014, -1001 or -1008 from the read.
  int ReadCacheFile();
  uint8_t *GetBuffer(uint64_t *pnSize);
  void SetCacheState(bool bLoaded, bool bDirty);
  bool IsLoaded() const { return m_bLoaded; }
  // Filled from the card, to be written at release.
  bool IsDirty() const { return m_bDirty; }
  uint32_t GetFileFormat() const { return m_nFormat; }
  // Writes the cache when loaded and dirty, then frees the buffer; 0.
  int Release();

  const std::string &GetFileName() const { return m_strFileName; }
  // Empty until ReadCacheFile ran, or when the name is not a safe file name.
  const std::string &GetFilePathName() const { return m_strFilePath; }
  // The side file's name: the file name with everything from its last "."
  // replaced by ".md5".
  std::string GetMD5FileName() const;
  uint64_t GetExpectedSize() const { return m_nExpectedSize; }
  const uint8_t *Data() const { return static_cast<const uint8_t *>(m_pBuffer); }

 private:
  void *m_pBuffer = nullptr;
  uint64_t m_nBufferSize = 0;
  bool m_bLoaded = false;
  bool m_bDirty = false;
  bool m_bInit = false;
  bool m_bNameSafe = false;
  std::string m_strFileName;
  std::string m_strFilePath;
  uint64_t m_nExpectedSize = 0;
  uint32_t m_nFormat = 0;
};

// Reads the entry's expected size of bytes from the file at the path.
int ReadLocalFile(CXmlCacheInfo &rEntry, const std::string &strPath);
// Replaces the file and then its MD5 side file with the entry's bytes.
int SaveBufferToFile(CXmlCacheInfo &rEntry);
// True when the side file holds exactly the digest of the entry's bytes.
bool CheckMD5(CXmlCacheInfo &rEntry);
