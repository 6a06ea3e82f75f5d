/*
 * Copies string registers within both size limits and merges short integer writes into 32-bit
 * register values.
 */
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
  // Reaching the limit means 127 bytes without a zero byte; a shorter unterminated buffer is
  // accepted whole.
  if (nLength >= kStringRegisterField) return false;
  pText->assign(pChars, nLength);
  return true;
}

uint32_t MergeRegisterBytes(uint32_t nOld, const void *pWord, size_t nSize, bool bBigEndian) {
  const uint8_t *pReversed = static_cast<const uint8_t *>(pWord);
  uint8_t chReg[4];
  for (int i = 0; i < 4; ++i) chReg[i] = static_cast<uint8_t>(nOld >> (8 * (bBigEndian ? 3 - i : i)));
  // Old value 0x11223344, big-endian, caller bytes AA BB: the register becomes AA BB 33 44, so
  // 0xAABB3344. pWord must hold four bytes even for nSize 1, which reads pWord[3].
  for (size_t i = 0; i < nSize && i < 4; ++i) chReg[i] = pReversed[3 - i];
  uint32_t nValue = 0;
  for (int i = 0; i < 4; ++i) nValue |= static_cast<uint32_t>(chReg[i]) << (8 * (bBigEndian ? 3 - i : i));
  return nValue;
}
