// CRC-32 with the reflected polynomial 0xEDB88320, table-driven.
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds the bytes to the running value; no initial or final inversion (the
// caller chooses both).
uint32_t Crc32Update(uint32_t nCrc, const uint8_t *pData, size_t nLength);

// One byte fed to the running value.
uint32_t Crc32UpdateByte(uint32_t nCrc, uint8_t nByte);

// CRC-32 over 32-bit words, each fed with its bytes reversed. No initial or
// final inversion; a trailing partial word is ignored.
uint32_t make_crc_32(uint32_t nCrc, const uint8_t *pData, uint32_t nLength);
