/*
 * Keeps one flag that can be set but not cleared, next to stateless helpers for text and
 * checksums.
 */
#include "Tools/InnerTool.h"

#include <atomic>
#include <cstring>

#include "VurRuntime.h"
#include "ZtGenTL.h"

namespace {

std::atomic<bool> g_bSecureCallReportInit{false};

}  // namespace

void InitSecureCallReport() { g_bSecureCallReportInit.store(true, std::memory_order_release); }

bool IsSecureCallReportInit() { return g_bSecureCallReportInit.load(std::memory_order_acquire); }

void InnerToolNoOp() {}

void InnerToolNoOpEx() {}

const char *AfterLastBackslash(const char *pText) {
  if (pText == nullptr) return nullptr;
  const char *pLast = std::strrchr(pText, '\\');
  return pLast != nullptr ? pLast + 1 : nullptr;
}

uint16_t InternetChecksum(const void *pData, size_t nLength) {
  const uint8_t *pBytes = static_cast<const uint8_t *>(pData);
  uint64_t nSum = 0;
  // Null data counts as empty whatever the length, so the answer is then 0xFFFF.
  if (pBytes != nullptr) {
    size_t i = 0;
    // Bytes 45 00 1C add 0x4500 and, for the odd last byte, 0x1C00; the sum 0x6100 is inverted to
    // 0x9EFF.
    for (; i + 1 < nLength; i += 2) nSum += (static_cast<uint32_t>(pBytes[i]) << 8) | pBytes[i + 1];
    if (i < nLength) nSum += static_cast<uint32_t>(pBytes[i]) << 8;
  }
  while ((nSum >> 16) != 0) nSum = (nSum & 0xFFFF) + (nSum >> 16);
  return static_cast<uint16_t>(~nSum & 0xFFFF);
}
