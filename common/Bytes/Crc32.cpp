#include "Bytes/Crc32.h"

namespace {

struct CCrcTable {
  uint32_t m_nEntry[256];
  constexpr CCrcTable() : m_nEntry() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t nValue = i;
      for (int nBit = 0; nBit < 8; ++nBit) nValue = (nValue & 1) ? (nValue >> 1) ^ 0xEDB88320u : nValue >> 1;
      m_nEntry[i] = nValue;
    }
  }
};
constexpr CCrcTable kCrcTable;

// One step of the signed variant without data.
constexpr uint32_t SignedStep(uint32_t nCrc) {
  return static_cast<uint32_t>(static_cast<int32_t>(nCrc) >> 8) ^ kCrcTable.m_nEntry[nCrc & 0xFF];
}

constexpr CCrc32SignedSlices MakeSignedSlices() {
  CCrc32SignedSlices slices{};
  auto &m_nEntry = slices.m_nEntry;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t nValue = kCrcTable.m_nEntry[i];
    m_nEntry[7][i] = nValue;
    for (int j = 6; j >= 0; --j) {
      nValue = SignedStep(nValue);
      m_nEntry[j][i] = nValue;
    }
    uint32_t nTop = i << 24;
    for (int nStep = 0; nStep < 8; ++nStep) nTop = SignedStep(nTop);
    m_nEntry[8][i] = nTop;
  }
  return slices;
}

}  // namespace

// Computed by the compiler, so no reader sees it before it is filled.
constexpr CCrc32SignedSlices g_crc32SignedSlices = MakeSignedSlices();

uint32_t Crc32UpdateByte(uint32_t nCrc, uint8_t nByte) {
  return kCrcTable.m_nEntry[(nCrc ^ nByte) & 0xFF] ^ (nCrc >> 8);
}

uint32_t Crc32Update(uint32_t nCrc, const uint8_t *pData, size_t nLength) {
  if (pData == nullptr) return nCrc;
  for (size_t i = 0; i < nLength; ++i) nCrc = Crc32UpdateByte(nCrc, pData[i]);
  return nCrc;
}

uint32_t make_crc_32(uint32_t nCrc, const uint8_t *pData, uint32_t nLength) {
  if (pData == nullptr) return nCrc;
  for (uint32_t i = 0; i + 4 <= nLength; i += 4) {
    // Offsets run from 3 down to 0, so the bytes 01 02 03 04 are fed as 04 03 02 01.
    nCrc = Crc32UpdateByte(nCrc, pData[i + 3]);
    nCrc = Crc32UpdateByte(nCrc, pData[i + 2]);
    nCrc = Crc32UpdateByte(nCrc, pData[i + 1]);
    nCrc = Crc32UpdateByte(nCrc, pData[i]);
  }
  return nCrc;
}
