// The library's four exported entry points. They check the handle and the
// record, run the codec and never let an exception out.
#include <new>

#include "PelmoraCodec.h"

namespace {

constexpr uint32_t kHandleMagic = 0x504C4D52;  // "PLMR"

// A handle shares nothing with other handles; its magic turns away pointers
// that are not handles.
struct CPelmoraHandle {
  uint32_t m_nMagic = kHandleMagic;
};

CPelmoraHandle *HandleOf(ZT_PL_HANDLE hHandle) {
  auto *pHandle = static_cast<CPelmoraHandle *>(hHandle);
  return pHandle != nullptr && pHandle->m_nMagic == kHandleMagic ? pHandle : nullptr;
}

}  // namespace

extern "C" {

ZT_PL_API ZT_PL_HANDLE ZT_PL_CreateHandle(void) { return new (std::nothrow) CPelmoraHandle; }

ZT_PL_API uint32_t ZT_PL_DestroyHandle(ZT_PL_HANDLE hHandle) {
  CPelmoraHandle *pHandle = HandleOf(hHandle);
  if (pHandle == nullptr) return ZT_PL_ERR_PARAMETER;
  pHandle->m_nMagic = 0;
  delete pHandle;
  return ZT_PL_OK;
}

ZT_PL_API uint32_t ZT_PL_Decode(ZT_PL_HANDLE hHandle, DecodeParam *pParam) {
  if (HandleOf(hHandle) == nullptr || pParam == nullptr) return ZT_PL_ERR_PARAMETER;
  try {
    return zt::pelmora::DecodeImage(*pParam);
  } catch (...) {
    return ZT_PL_ERR_INTERNAL;
  }
}

ZT_PL_API uint32_t ZT_PL_Clip(ZT_PL_HANDLE hHandle, ClipParam *pParam) {
  if (HandleOf(hHandle) == nullptr || pParam == nullptr) return ZT_PL_ERR_PARAMETER;
  try {
    return zt::pelmora::ClipImage(*pParam);
  } catch (...) {
    return ZT_PL_ERR_INTERNAL;
  }
}

}  // extern "C"
