// CRC-32 with the reflected polynomial 0xEDB88320, table-driven.
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds the bytes to the running value; no initial or final inversion (the
// caller chooses both).
uint32_t Crc32Update(uint32_t nCrc, const uint8_t *pData, size_t nLength);

// One byte fed to the running value.
uint32_t Crc32UpdateByte(uint32_t nCrc, uint8_t nByte);

// The firmware-chunk variant: the running value is shifted right as a signed
// number (bit 31 fills the vacated top byte), no inversion. The step is still
// linear, so eight bytes are taken at a time through tables derived from the
// byte table: slice j holds the effect of a byte followed by 7 - j further
// steps, and the last table that of the running value's top byte over eight
// steps (the arithmetic shift makes it differ from slice 3).
struct CCrc32SignedSlices {
  uint32_t m_nEntry[9][256];
};
extern const CCrc32SignedSlices g_crc32SignedSlices;

inline uint32_t Crc32UpdateSignedBytes(uint32_t nCrc, const uint8_t *pData, size_t nLength) {
  const uint32_t(&T)[9][256] = g_crc32SignedSlices.m_nEntry;
  for (; nLength >= 8; nLength -= 8, pData += 8) {
    const uint32_t nLow = nCrc ^ (static_cast<uint32_t>(pData[0]) | static_cast<uint32_t>(pData[1]) << 8 |
                                  static_cast<uint32_t>(pData[2]) << 16);
    nCrc = T[0][nLow & 0xFF] ^ T[1][(nLow >> 8) & 0xFF] ^ T[2][(nLow >> 16) & 0xFF] ^ T[8][nCrc >> 24] ^
           T[3][pData[3]] ^ T[4][pData[4]] ^ T[5][pData[5]] ^ T[6][pData[6]] ^ T[7][pData[7]];
  }
  for (; nLength > 0; --nLength, ++pData) {
    const uint32_t nShifted = static_cast<uint32_t>(static_cast<int32_t>(nCrc) >> 8);
    nCrc = nShifted ^ T[7][(nCrc ^ *pData) & 0xFF];
  }
  return nCrc;
}

// CRC-32 over 32-bit words, each fed with its bytes reversed. No initial or
// final inversion; a trailing partial word is ignored.
uint32_t make_crc_32(uint32_t nCrc, const uint8_t *pData, uint32_t nLength);
