/*
 * Refuses ".." anywhere in the name, so even "a..b" fails; bytes from 0x80 up, as in UTF-8, pass.
 */
#include "Files/SafeName.h"

#include <cstring>

bool IsSafePathComponent(const char *pName) {
  if (pName == nullptr || pName[0] == '\0') return false;
  if (std::strstr(pName, "..") != nullptr) return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pName); *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F) return false;
  }
  return true;
}
