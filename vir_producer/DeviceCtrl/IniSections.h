// An INI file read once and split into its sections, so that reading every
// key of every section costs time in proportion to the file's size.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "IniProfile.h"

class CIniSections {
 public:
  // Reads the whole file; false (and no sections) when it cannot be read.
  // May throw std::bad_alloc.
  bool Load(const char *pPath);

  // Section names as Linux_GetPrivateProfileSectionNames lists them.
  const std::vector<std::string> &Names() const { return m_vecNames; }

  // The key's value in the first section of that name, with the reader's
  // rules; empty when the section or the key is missing.
  std::string GetString(const std::string &strSection, std::string_view strKey) const;

 private:
  std::vector<std::string> m_vecNames;
  // Each section's header line and body, keyed by the text between "[" and
  // the first "]" of its header.
  std::unordered_map<std::string, CIniFile> m_mapSections;
};
