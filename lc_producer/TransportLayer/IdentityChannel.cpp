#include <atomic>

#include "TransportLayer/IdentitySource.h"
#include "ZtGenTL.h"

namespace {

int OpenProducerChannel(const DEVICE_INFO * /*pstCard*/, std::unique_ptr<IIdentityChannel> * /*ppChannel*/) {
  return GC_ERR_NOT_IMPLEMENTED;
}

std::atomic<PFN_OPEN_IDENTITY_CHANNEL> g_pfnOpener{nullptr};

}  // namespace

void SetIdentityChannelOpener(PFN_OPEN_IDENTITY_CHANNEL pfnOpen) { g_pfnOpener.store(pfnOpen); }

int OpenIdentityChannel(const DEVICE_INFO *pstCard, std::unique_ptr<IIdentityChannel> *ppChannel) {
  if (pstCard == nullptr || ppChannel == nullptr) return GC_ERR_INVALID_PARAMETER;
  ppChannel->reset();
  PFN_OPEN_IDENTITY_CHANNEL pfnOpen = g_pfnOpener.load();
  const int nRet = pfnOpen != nullptr ? pfnOpen(pstCard, ppChannel) : OpenProducerChannel(pstCard, ppChannel);
  if (nRet == 0 && (*ppChannel == nullptr || (*ppChannel)->Port() == nullptr)) return GC_ERR_ERROR;
  return nRet;
}
