// Windows-style INI files: the profile reader and writer functions and a
// parsed file for callers that read many keys of one file.
//
// Format: lines end with LF (a CR before it is tolerated). "[name]" at the
// start of a line opens a section; "key=value" lines inside it are entries.
// The reader accepts spaces between a key and "=" and skips spaces (and
// further "=") after it; the value runs to the line end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

// Reads one value, or the keys of a section (empty key), or the section list
// (empty section) into pReturned as zero-separated names ended by a further
// zero. The default (may be null) is the answer when the file, section or key
// is missing. Returns the length written (the list form: bytes before the
// final zero, minus one). Null section, key or buffer, or a size below 2:
// the buffer (when it holds a byte) becomes empty and the result is 0.
int Linux_GetPrivateProfileString(const char *pSection, const char *pKey, const char *pDefault, char *pReturned,
                                  uint64_t nSize, const char *pPath);

// The same reader under the name the light-controller logging library knows.
int Linux_GetConfigFileString(const char *pSection, const char *pKey, const char *pDefault, char *pReturned,
                              uint64_t nSize, const char *pPath);

// Lists the section names (white space before "[" allowed) as zero-separated
// names closed by two zeros. Returns the bytes of the names with their zeros,
// -1 when the file cannot be read, 0 for a null buffer or a size below 2.
int Linux_GetPrivateProfileSectionNames(char *pReturned, uint32_t nSize, const char *pPath);

// The lock file a writer holds beside the INI file pIniName: "<name>.lock".
std::string IniLockName(const std::string &strIniName);

// Sets one value. Returns 1 on success, 0 on failure (the file is then left
// as it was). Keys and sections must be non-empty and hold no "=", "]", CR or
// LF (a key also must not begin with "["); values must hold no CR or LF.
// The file is rewritten through a unique work file beside it and renamed into
// place, under an exclusive lock on "<path>.lock"; a link at the path is
// refused. An existing file keeps its mode, a new one gets 0644.
int Linux_WritePrivateProfileString(const char *pSection, const char *pKey, const char *pValue, const char *pPath);

// Sets several values of one section in one rewrite, atomically with respect
// to the other writers. The keys must be distinct. 1 on success, 0 on failure.
int Linux_WritePrivateProfileStrings(const char *pSection,
                                     const std::vector<std::pair<std::string, std::string>> &vecEntries,
                                     const char *pPath);

// Sets one value only when the key's current text (empty when missing) passes
// the test, both under the writer lock, so that a test-and-set holds across
// processes. 1 written, 0 failure, -1 refused by the test (file unchanged).
int Linux_WritePrivateProfileStringIf(const char *pSection, const char *pKey, const char *pValue, const char *pPath,
                                      bool (*pfnAllow)(const char *pCurrent));

// The writer forms for the file pName (one path component) in the folder
// nDirFd: the lock file, the read, the work file and the rename are all
// relative to that descriptor, and a link at pName is refused.
int Linux_WritePrivateProfileStringsAt(int nDirFd, const char *pName, const char *pSection,
                                       const std::vector<std::pair<std::string, std::string>> &vecEntries);
int Linux_WritePrivateProfileStringIfAt(int nDirFd, const char *pName, const char *pSection, const char *pKey,
                                        const char *pValue, bool (*pfnAllow)(const char *pCurrent));

// An INI file read once; answers with the same rules as the reader functions.
class CIniFile {
 public:
  // Reads the whole file (a link at the path is followed); false (and an
  // empty file) when it cannot be read or memory runs out. Throws nothing.
  bool Load(const char *pPath);
  // Reads the file pName in the folder nDirFd; a link there is refused.
  bool LoadAt(int nDirFd, const char *pName);
  // Takes the file's text directly.
  void SetText(std::string strText);
  bool IsLoaded() const { return m_bLoaded; }

  // The value of the key in the first section of that name; false when the
  // section or the key is missing.
  bool GetString(std::string_view strSection, std::string_view strKey, std::string &strValue) const;
  std::string GetString(std::string_view strSection, std::string_view strKey, std::string_view strDefault) const;
  // The value, or the empty text when the section or the key is missing.
  std::string GetString(std::string_view strSection, std::string_view strKey) const {
    return GetString(strSection, strKey, std::string_view());
  }
  // Section names as Linux_GetPrivateProfileSectionNames lists them.
  std::vector<std::string> GetSectionNames() const;
  // Section names as the reader lists them for an empty section: lines that
  // begin with "[", each up to the first "]" or CR.
  std::vector<std::string> GetHeaderNames() const;
  // The name of every line of the first section of that name (the text up to
  // the first space, "=" or CR; a blank line gives an empty name).
  std::vector<std::string> GetKeys(std::string_view strSection) const;

 private:
  void SplitLines();
  // Indexes the text just read; false (and empty) when that fails.
  bool FinishLoad();
  // Index of the line after the first header of the section, or the line
  // count; a look-up in the section index, so reading every key of every
  // section costs time in proportion to the file's size.
  size_t FindSectionBody(std::string_view strSection) const;

  std::string_view Line(size_t nIndex) const;

  std::string m_strText;
  // Start and length of each line in m_strText, without its LF.
  std::vector<std::pair<size_t, size_t>> m_vecLines;
  // First body line of each section, by the text between "[" and the first "]".
  std::unordered_map<std::string, size_t> m_mapSectionBodies;
  bool m_bLoaded = false;
};
