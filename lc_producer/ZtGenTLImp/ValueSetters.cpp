/*
 * Writes typed answers into caller buffers under one shared protocol. The public setters differ
 * only in the type code and the bytes they hand to SetBytes, which does the checks, the size query
 * and the copy.
 */
#include "ZtGenTLImp/ValueSetters.h"

#include <cstring>

namespace {

int SetBytes(INFO_DATATYPE iType, const void *pValue, size_t nValueSize, INFO_DATATYPE *piType, void *pBuffer,
             size_t *piSize) {
  if (piType == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (pBuffer == nullptr) {
    *piType = iType;
    *piSize = nValueSize;
    return GC_ERR_SUCCESS;
  }
  // Refused before the type or size is touched.
  if (*piSize == 0) return GC_ERR_INVALID_PARAMETER;
  *piType = iType;
  // The type and the needed size are written even when the value does not fit, so the caller can
  // retry: the text "LC" needs 3 bytes, and a 2-byte buffer gets back size 3 with its contents
  // unchanged.
  const bool bFits = *piSize >= nValueSize;
  if (bFits) std::memcpy(pBuffer, pValue, nValueSize);
  *piSize = nValueSize;
  return bFits ? GC_ERR_SUCCESS : GC_ERR_BUFFER_TOO_SMALL;
}

}  // namespace

int SetInt32Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, int32_t iValue) {
  return SetBytes(INFO_DATATYPE_INT32, &iValue, sizeof(iValue), piType, pBuffer, piSize);
}

int SetInt64Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, int64_t iValue) {
  return SetBytes(INFO_DATATYPE_INT64, &iValue, sizeof(iValue), piType, pBuffer, piSize);
}

int SetUInt64Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint64_t iValue) {
  return SetBytes(INFO_DATATYPE_UINT64, &iValue, sizeof(iValue), piType, pBuffer, piSize);
}

int SetBool8Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint8_t bValue) {
  return SetBytes(INFO_DATATYPE_BOOL8, &bValue, sizeof(bValue), piType, pBuffer, piSize);
}

int SetStringValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, const char *pValue) {
  if (pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return SetBytes(INFO_DATATYPE_STRING, pValue, std::strlen(pValue) + 1, piType, pBuffer, piSize);
}

int SetPtrValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, const void *pValue) {
  // The address of the parameter is passed, so the pointer value itself is copied and not what it
  // points to.
  return SetBytes(INFO_DATATYPE_PTR, &pValue, sizeof(pValue), piType, pBuffer, piSize);
}

int SetSizeTValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint64_t iValue) {
  return SetBytes(INFO_DATATYPE_SIZET, &iValue, sizeof(iValue), piType, pBuffer, piSize);
}
