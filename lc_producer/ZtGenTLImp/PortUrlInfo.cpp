#include "ZtGenTLImp/PortUrlInfo.h"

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
