// Big-endian fields of wire records (GenCP packets and their headers).
#pragma once

#include <cstdint>

inline void PutBE16(uint8_t *p, uint16_t n) {
  p[0] = static_cast<uint8_t>(n >> 8);
  p[1] = static_cast<uint8_t>(n);
}
inline void PutBE32(uint8_t *p, uint32_t n) {
  PutBE16(p, static_cast<uint16_t>(n >> 16));
  PutBE16(p + 2, static_cast<uint16_t>(n));
}
inline void PutBE64(uint8_t *p, uint64_t n) {
  PutBE32(p, static_cast<uint32_t>(n >> 32));
  PutBE32(p + 4, static_cast<uint32_t>(n));
}
inline uint16_t GetBE16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t *p) { return (uint32_t{GetBE16(p)} << 16) | GetBE16(p + 2); }
inline uint64_t GetBE64(const uint8_t *p) { return (uint64_t{GetBE32(p)} << 32) | GetBE32(p + 4); }
