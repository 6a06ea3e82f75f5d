// Value setters: every GetInfo-style answer of the light-controller modules.
// Each writes the INFO_DATATYPE and the value's size; a null buffer asks for
// the size; -1009 for a null type or size pointer or a buffer of size 0;
// -1016 with the needed size when the buffer is short (nothing copied).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

int SetInt32Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, int32_t iValue);
int SetInt64Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, int64_t iValue);
int SetUInt64Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint64_t iValue);
// One byte; a buffer of at least one byte always fits.
int SetBool8Value(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint8_t bValue);
// The text with its terminating zero; -1009 for a null text too.
int SetStringValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, const char *pValue);
int SetPtrValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, const void *pValue);
int SetSizeTValue(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize, uint64_t iValue);
