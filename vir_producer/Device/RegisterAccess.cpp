#include "Device/RegisterAccess.h"

#include <cstring>

void CopyStringRegister(const std::string &strText, void *pBuffer, size_t nSize) {
  const size_t nCopy = strText.size() < nSize ? strText.size() : nSize;
  std::memcpy(pBuffer, strText.data(), nCopy);
  if (nCopy < nSize) static_cast<char *>(pBuffer)[nCopy] = '\0';
}

bool TakeStringRegister(const void *pBuffer, size_t nSize, std::string *pText) {
  const size_t nLimit = nSize < kStringRegisterField ? nSize : kStringRegisterField;
  const char *pChars = static_cast<const char *>(pBuffer);
  const size_t nLength = strnlen(pChars, nLimit);
  if (nLength >= kStringRegisterField) return false;
  pText->assign(pChars, nLength);
  return true;
}
