// Temporary folders and whole-file helpers for the INI tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Gives each test a private folder that is deleted with its contents at scope exit, plus helpers
// that write, read and list whole files byte for byte.
class CTempDir {
 public:
  CTempDir() {
    char chTemplate[] = "/tmp/zt_ini_XXXXXX";
    // mkdtemp replaces the X's in place, so the array then holds the real path.
    m_strPath = mkdtemp(chTemplate) != nullptr ? chTemplate : "";
  }
  ~CTempDir() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
  }
  CTempDir(const CTempDir &) = delete;
  CTempDir &operator=(const CTempDir &) = delete;
  const std::string &Path() const { return m_strPath; }
  std::string File(const std::string &strName) const { return m_strPath + "/" + strName; }

 private:
  std::string m_strPath;
};

inline void WriteText(const std::string &strPath, const std::string &strText) {
  // The temporary stream closes as this statement ends, so a following ReadText sees all the text.
  std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strText;
}

inline std::string ReadText(const std::string &strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Names in a folder, without "." and "..".
inline std::set<std::string> ListDir(const std::string &strPath) {
  std::set<std::string> setNames;
  std::error_code ec;
  // A folder that can't be opened yields an empty set.
  for (const auto &entry : std::filesystem::directory_iterator(strPath, ec)) {
    setNames.insert(entry.path().filename().string());
  }
  return setNames;
}
