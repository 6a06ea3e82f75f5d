// A media library for tests that lacks ZT_PL_Clip. It decodes with the real
// codec, counts its decode calls and can be told to report lengths that do
// not match what it wrote.
#include <atomic>
#include <new>

#include "PelmoraCodec.h"

namespace {

std::atomic<uint32_t> g_nDecodeCalls{0};
std::atomic<int> g_nMode{0};

struct CTestHandle {
  uint32_t m_nMagic = 0x54455354;
};

}  // namespace

extern "C" {

// Modes: 0 honest; 1 a success whose length passes the output buffer; 2 a
// success whose length does not match the geometry; 3 a size answer of 0.
ZT_PL_API void ZT_PL_TestSetMode(int nMode) { g_nMode.store(nMode); }
ZT_PL_API uint32_t ZT_PL_TestDecodeCalls(void) { return g_nDecodeCalls.load(); }

ZT_PL_API ZT_PL_HANDLE ZT_PL_CreateHandle(void) { return new (std::nothrow) CTestHandle; }

ZT_PL_API uint32_t ZT_PL_DestroyHandle(ZT_PL_HANDLE hHandle) {
  delete static_cast<CTestHandle *>(hHandle);
  return ZT_PL_OK;
}

ZT_PL_API uint32_t ZT_PL_Decode(ZT_PL_HANDLE hHandle, DecodeParam *pParam) {
  if (hHandle == nullptr || pParam == nullptr) return ZT_PL_ERR_PARAMETER;
  ++g_nDecodeCalls;
  const int nMode = g_nMode.load();
  if (nMode == 3) {
    pParam->nDstLen = 0;
    return ZT_PL_ERR_BUFFER_TOO_SMALL;
  }
  const uint32_t nRet = zt::pelmora::DecodeImage(*pParam);
  if (nRet == ZT_PL_OK && nMode == 1) pParam->nDstLen = pParam->nDstBufSize + 4096;
  if (nRet == ZT_PL_OK && nMode == 2) pParam->nDstLen -= 1;
  return nRet;
}

}  // extern "C"
