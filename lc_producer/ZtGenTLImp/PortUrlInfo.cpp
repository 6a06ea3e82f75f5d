/*
 * Answers URL questions about a module port from its record, and serves reads of the description
 * archive as if it were register memory. Both functions work only on what the caller passes in and
 * keep no state.
 */
#include "ZtGenTLImp/PortUrlInfo.h"

#include <cstring>

#include "Files/DescriptionFile.h"
#include "ZtGenTLImp/ValueSetters.h"

int AnswerPortURLInfo(const URL_INFO_RECORD &stInfo, const char *pUrl, int32_t iInfoCmd, INFO_DATATYPE *piType,
                      void *pBuffer, size_t *piSize) {
  const uint32_t nVersion = stInfo.nFileVersion;
  const uint32_t nSchema = stInfo.nFileFormatSchema;
  switch (iInfoCmd) {
    case URL_INFO_URL:
    case URL_INFO_FILENAME:
      return SetStringValue(piType, pBuffer, piSize, pUrl);
    case URL_INFO_SCHEMA_VER_MAJOR:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(nSchema >> 24));
    case URL_INFO_SCHEMA_VER_MINOR:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>((nSchema >> 16) & 0xFF));
    // A file version of 0x02030004 is answered as major 2, minor 3 and subminor 4; the schema word
    // is split the same way for its two upper bytes.
    case URL_INFO_FILE_VER_MAJOR:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(nVersion >> 24));
    case URL_INFO_FILE_VER_MINOR:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>((nVersion >> 16) & 0xFF));
    case URL_INFO_FILE_VER_SUBMINOR:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(nVersion & 0xFFFF));
    case URL_INFO_FILE_REGISTER_ADDRESS:
      return SetInt64Value(piType, pBuffer, piSize, static_cast<int64_t>(stInfo.nRegisterAddress));
    case URL_INFO_FILE_SIZE:
      return SetInt64Value(piType, pBuffer, piSize, static_cast<int64_t>(stInfo.nFileSize));
    case URL_INFO_SCHEME:
      return SetInt32Value(piType, pBuffer, piSize, 0);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

bool ReadArchiveWindow(const uint8_t *pArchive, uint64_t nArchiveSize, uint64_t iWindowStart, uint64_t iAddress,
                       void *pBuffer, uint64_t nSize) {
  // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 10 becomes 12, and 12
  // stays 12.
  const uint64_t nWindow = (nArchiveSize + 3) & ~uint64_t{3};
  if (pArchive == nullptr || pBuffer == nullptr || !IsInsideWindow(iAddress, nSize, iWindowStart, nWindow))
    return false;
  const uint64_t nOffset = iAddress - iWindowStart;
  // With a 10-byte archive, a 4-byte read at offset 8 finds 2 bytes available, copies those and
  // zeroes the other 2. An offset inside the padding gives 0, which keeps the subtraction from
  // wrapping.
  const uint64_t nAvailable = nOffset < nArchiveSize ? nArchiveSize - nOffset : 0;
  const uint64_t nCopy = nAvailable < nSize ? nAvailable : nSize;
  uint8_t *pOut = static_cast<uint8_t *>(pBuffer);
  if (nCopy > 0) std::memcpy(pOut, pArchive + nOffset, nCopy);
  if (nSize > nCopy) std::memset(pOut + nCopy, 0, nSize - nCopy);
  return true;
}
