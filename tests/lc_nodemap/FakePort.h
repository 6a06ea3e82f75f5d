// A byte-addressed register port for node-map tests and benchmarks: sparse
// memory, counters, and failure injection per address or for every access.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "ZtGenTLImp/IPort.h"

// Holds bytes in a map keyed by address, so an address that was never set reads as 0 and no range
// has to be declared. The members are public so that tests can inject failures and inspect
// traffic.
class CFakePort : public IPort {
 public:
  int Read(uint64_t iAddress, void *pBuffer, uint64_t *piLength) override {
    ++m_nReads;
    // Only the start address is looked up: with 0x101C in the set, an 8-byte read at 0x1018 covers
    // it and still succeeds. Failed reads are counted as well.
    if (m_bFailReads || m_setFailReadAt.count(iAddress) != 0) return m_nReadError;
    auto *pBytes = static_cast<uint8_t *>(pBuffer);
    for (uint64_t i = 0; i < *piLength; ++i) {
      auto it = m_mapBytes.find(iAddress + i);
      pBytes[i] = it != m_mapBytes.end() ? it->second : 0;
    }
    return 0;
  }
  int Write(uint64_t iAddress, const void *pBuffer, uint64_t *piLength) override {
    ++m_nWrites;
    // A failed write raises m_nWrites but changes no byte and adds nothing to m_vecWrites.
    if (m_bFailWrites) return m_nWriteError;
    const auto *pBytes = static_cast<const uint8_t *>(pBuffer);
    for (uint64_t i = 0; i < *piLength; ++i) m_mapBytes[iAddress + i] = pBytes[i];
    m_vecWrites.push_back(iAddress);
    return 0;
  }

  // Goes around Write, so preparing registers neither counts as traffic nor meets an injected
  // failure.
  void SetBytes(uint64_t nAddress, const std::vector<uint8_t> &vecBytes) {
    for (size_t i = 0; i < vecBytes.size(); ++i) m_mapBytes[nAddress + i] = vecBytes[i];
  }
  std::vector<uint8_t> GetBytes(uint64_t nAddress, size_t nCount) const {
    std::vector<uint8_t> vecBytes(nCount, 0);
    for (size_t i = 0; i < nCount; ++i) {
      auto it = m_mapBytes.find(nAddress + i);
      if (it != m_mapBytes.end()) vecBytes[i] = it->second;
    }
    return vecBytes;
  }
  // Big-endian 32-bit word, as GenCP registers hold them.
  void SetBe32(uint64_t nAddress, uint32_t nValue) {
    // The top byte goes to the lowest address: 0xA0000000 is stored as A0 00 00 00.
    SetBytes(nAddress, {static_cast<uint8_t>(nValue >> 24), static_cast<uint8_t>(nValue >> 16),
                        static_cast<uint8_t>(nValue >> 8), static_cast<uint8_t>(nValue)});
  }
  uint32_t GetBe32(uint64_t nAddress) const {
    const std::vector<uint8_t> b = GetBytes(nAddress, 4);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
  }
  // Memory and failure settings stay as they are.
  void ResetCounters() {
    m_nReads = m_nWrites = 0;
    m_vecWrites.clear();
  }

  std::unordered_map<uint64_t, uint8_t> m_mapBytes;
  std::set<uint64_t> m_setFailReadAt;
  bool m_bFailReads = false;
  bool m_bFailWrites = false;
  int m_nReadError = -1011;
  int m_nWriteError = -1012;
  uint64_t m_nReads = 0;
  uint64_t m_nWrites = 0;
  std::vector<uint64_t> m_vecWrites;
};
