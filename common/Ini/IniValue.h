// Numbers and texts of INI values, as configuration files write them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Hexadecimal value ("0x" prefix allowed); text that is no number reads as 0.
inline uint64_t ParseIniHex(const char *pValue) { return std::strtoull(pValue, nullptr, 16); }
inline uint64_t ParseIniHex(const std::string &strValue) { return ParseIniHex(strValue.c_str()); }

// Decimal value; text that is no number reads as 0.
inline int64_t ParseIniDecimal(const char *pValue) { return std::strtoll(pValue, nullptr, 10); }
inline int64_t ParseIniDecimal(const std::string &strValue) { return ParseIniDecimal(strValue.c_str()); }

// Copies the text into a field of nFieldSize bytes, cut to nFieldSize - 1
// characters and always zero-terminated.
inline void CopyIniText(char *pField, size_t nFieldSize, const std::string &strValue) {
  const size_t nCopy = strValue.size() < nFieldSize ? strValue.size() : nFieldSize - 1;
  std::memcpy(pField, strValue.data(), nCopy);
  pField[nCopy] = '\0';
}

template <size_t N>
inline void CopyIniText(char (&chField)[N], const std::string &strValue) {
  CopyIniText(chField, N, strValue);
}
