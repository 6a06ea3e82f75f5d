// The URL information record of a module port and the answers of
// GCGetPortURLInfo that every module gives from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

// Laid out as a GenCP manifest entry (host order once read).
struct URL_INFO_RECORD {
  uint32_t nFileVersion;       // subminor 15..0, minor 23..16, major 31..24
  uint32_t nFileFormatSchema;  // format 15..10, schema minor 23..16, major 31..24
  uint64_t nRegisterAddress;
  uint64_t nFileSize;
  uint8_t abyReserved[40];
};
static_assert(sizeof(URL_INFO_RECORD) == 64, "manifest entry layout");

// One URL information command answered from the record and the port's URL
// text; -1003 for a command the modules do not answer.
int AnswerPortURLInfo(const URL_INFO_RECORD &stInfo, const char *pUrl, int32_t iInfoCmd, INFO_DATATYPE *piType,
                      void *pBuffer, size_t *piSize);

// Serves a read of a module port's embedded description window: the window
// starts at iWindowStart and spans the archive rounded up to 4 bytes; bytes
// past the archive read as zeros. False (nothing written) when the read does
// not lie wholly inside the window.
bool ReadArchiveWindow(const uint8_t *pArchive, uint64_t nArchiveSize, uint64_t iWindowStart, uint64_t iAddress,
                       void *pBuffer, uint64_t nSize);
