// A register port over a byte map for node-map tests: counts reads and
// writes, and can be told to fail with a code (thrown as an int, the way the
// producers' port adapters report GenTL codes).
#ifndef ZT_TESTS_GENAPI_FAKEPORT_H
#define ZT_TESTS_GENAPI_FAKEPORT_H

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "ZtGenApi.h"

class CFakePort : public GenApi::IPort {
 public:
  GenApi::EAccessMode GetAccessMode() const override { return m_eMode; }

  void Read(void *pBuffer, int64_t Address, int64_t Length) override {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_nReads;
    if (m_nReadCode) throw m_nReadCode;
    auto *p = static_cast<uint8_t *>(pBuffer);
    for (int64_t i = 0; i < Length; ++i) {
      auto it = m_bytes.find(Address + i);
      if (it == m_bytes.end()) {
        if (m_bStrict) throw -1009;
        p[i] = m_nFill;
      } else {
        p[i] = it->second;
      }
    }
  }

  void Write(const void *pBuffer, int64_t Address, int64_t Length) override {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_nWrites;
    if (m_nWriteCode) throw m_nWriteCode;
    const auto *p = static_cast<const uint8_t *>(pBuffer);
    for (int64_t i = 0; i < Length; ++i) m_bytes[Address + i] = p[i];
  }

  // Helpers for the test body (not counted).
  void SetBytes(int64_t nAddress, const std::vector<uint8_t> &bytes) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (size_t i = 0; i < bytes.size(); ++i) m_bytes[nAddress + static_cast<int64_t>(i)] = bytes[i];
  }
  std::vector<uint8_t> Bytes(int64_t nAddress, size_t nCount) {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<uint8_t> out(nCount, 0);
    for (size_t i = 0; i < nCount; ++i) {
      auto it = m_bytes.find(nAddress + static_cast<int64_t>(i));
      out[i] = it == m_bytes.end() ? m_nFill : it->second;
    }
    return out;
  }
  void SetBE32(int64_t nAddress, uint32_t v) {
    SetBytes(nAddress, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  void SetLE32(int64_t nAddress, uint32_t v) {
    SetBytes(nAddress, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  uint32_t BE32(int64_t nAddress) {
    auto b = Bytes(nAddress, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  uint32_t LE32(int64_t nAddress) {
    auto b = Bytes(nAddress, 4);
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  }
  const std::map<int64_t, uint8_t> &Map() const { return m_bytes; }

  int m_nReads = 0;
  int m_nWrites = 0;
  int m_nReadCode = 0;
  int m_nWriteCode = 0;
  bool m_bStrict = false;  // unmapped bytes answer -1009 instead of the fill byte
  uint8_t m_nFill = 0;
  GenApi::EAccessMode m_eMode = GenApi::RW;

 private:
  std::mutex m_mutex;
  std::map<int64_t, uint8_t> m_bytes;
};

#endif
