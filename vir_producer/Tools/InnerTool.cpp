#include "InnerTool.h"

#include <limits.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "VurRuntime.h"
#include "ZtGenTL.h"

namespace {

std::atomic<bool> g_bSecureCallReportInit{false};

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

inline uint32_t CrcByte(uint32_t nCrc, uint8_t nByte) {
  return kCrcTable.m_nEntry[(nCrc ^ nByte) & 0xFF] ^ (nCrc >> 8);
}

void Reverse4(uint8_t *p) {
  uint8_t n = p[0];
  p[0] = p[3];
  p[3] = n;
  n = p[1];
  p[1] = p[2];
  p[2] = n;
}

}  // namespace

double GetHighResTimeMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

uint64_t GetCurrentTimeMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

void SwapDword(uint32_t *pnWord, size_t nSize) {
  if (pnWord != nullptr && nSize >= 1 && nSize <= 4) *pnWord = __builtin_bswap32(*pnWord);
}

void SwapPortBuffer(void *pBuffer, size_t nSize) {
  if (pBuffer != nullptr && nSize >= 1 && nSize <= 4) Reverse4(static_cast<uint8_t *>(pBuffer));
}

int ConvertRGB24ToBayer8(const uint8_t *pRGB, uint8_t *pBayer, uint32_t nWidth, uint32_t nHeight, EBayerOrder eOrder) {
  // Component (0 R, 1 G, 2 B) per order: even row even/odd column, odd row even/odd column.
  static const uint8_t kComponent[4][2][2] = {
      {{1, 0}, {2, 1}},  // GR
      {{0, 1}, {1, 2}},  // RG
      {{1, 2}, {0, 1}},  // GB
      {{2, 1}, {1, 0}},  // BG
  };
  if (pRGB == nullptr || pBayer == nullptr || eOrder < BAYER_ORDER_GR || eOrder > BAYER_ORDER_BG)
    return GC_ERR_INVALID_PARAMETER;
  for (uint32_t y = 0; y < nHeight; ++y) {
    const uint8_t *pIn = pRGB + static_cast<size_t>(y) * nWidth * 3;
    uint8_t *pOut = pBayer + static_cast<size_t>(y) * nWidth;
    const uint8_t nEven = kComponent[eOrder][y & 1][0];
    const uint8_t nOdd = kComponent[eOrder][y & 1][1];
    uint32_t x = 0;
    for (; x + 1 < nWidth; x += 2) {
      pOut[x] = pIn[3 * x + nEven];
      pOut[x + 1] = pIn[3 * x + 3 + nOdd];
    }
    if (x < nWidth) pOut[x] = pIn[3 * x + nEven];
  }
  return GC_ERR_SUCCESS;
}

bool IsBayer8PixelFormat(uint32_t nPixelFormat) { return nPixelFormat >= 0x01080008u && nPixelFormat <= 0x0108000Bu; }

uint32_t make_crc_32(uint32_t nCrc, const uint8_t *pData, uint32_t nLength) {
  if (pData == nullptr) return nCrc;
  for (uint32_t i = 0; i + 4 <= nLength; i += 4) {
    nCrc = CrcByte(nCrc, pData[i + 3]);
    nCrc = CrcByte(nCrc, pData[i + 2]);
    nCrc = CrcByte(nCrc, pData[i + 1]);
    nCrc = CrcByte(nCrc, pData[i]);
  }
  return nCrc;
}

int GetCurrentProcessInfo(char *pName, size_t nNameSize, pid_t *pnProcessId) {
  if (pnProcessId != nullptr) *pnProcessId = getpid();
  if (pName == nullptr || nNameSize == 0) return -1;
  pName[0] = '\0';
  char chPath[PATH_MAX];
  const ssize_t nLength = readlink("/proc/self/exe", chPath, sizeof(chPath) - 1);
  if (nLength <= 0) return -1;
  chPath[nLength] = '\0';
  const char *pSlash = std::strrchr(chPath, '/');
  const char *pFile = pSlash != nullptr ? pSlash + 1 : chPath;
  if (pFile[0] == '\0' || std::strlen(pFile) >= nNameSize) return -1;
  return VUR_STRCPY_S(pName, nNameSize, pFile) == 0 ? 0 : -1;
}

void InitSecureCallReport() { g_bSecureCallReportInit.store(true, std::memory_order_release); }

bool IsSecureCallReportInit() { return g_bSecureCallReportInit.load(std::memory_order_acquire); }
