/*
 * Opens a short GenCP session on one card so that its identity can be read. OpenIdentityChannel
 * clears the result, calls the replacement opener if one is set and OpenProducerChannel otherwise,
 * then checks that a success really carries a port. The built-in path starts card, port and client
 * in that order, since each takes a pointer to the one before.
 */
#include <atomic>
#include <new>

#include "DriverLayer/LightController/DriverProxy.h"
#include "InterfaceLayer/GenCPModule.h"
#include "TransportLayer/IdentitySource.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/LcLog.h"

namespace {

// Card, port 0 and an untagged GenCP client, released in reverse order.
class CProducerIdentityChannel : public IIdentityChannel {
 public:
  ~CProducerIdentityChannel() override {
    // The client works on m_port, and m_port on m_card, so the client must be gone before either
    // is shut down.
    m_pcClient.reset();
    m_port.DeInit();
    m_card.DeInit();
  }
  // A failing step returns at once without undoing the earlier ones; OpenProducerChannel then
  // drops the object and its destructor releases them.
  int Open(const DEVICE_INFO *pstCard) {
    int nRet = m_card.Init(pstCard);
    if (nRet != GC_ERR_SUCCESS) {
      LC_LOG(ZT_LOG_LEVEL_DEBUG, "Open card failed, nRet[%d]", nRet);
      return nRet;
    }
    nRet = m_port.Init(&m_card, 0);
    if (nRet != GC_ERR_SUCCESS) {
      LC_LOG(ZT_LOG_LEVEL_DEBUG, "Init port failed, nRet[%d], nPort[0]", nRet);
      return nRet;
    }
    m_pcClient.reset(new (std::nothrow) CGenCPModule());
    if (m_pcClient == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    nRet = m_pcClient->Init(&m_port);
    if (nRet != GC_ERR_SUCCESS) LC_LOG(ZT_LOG_LEVEL_DEBUG, "Init GenCPChannel failed, nRet[%d]", nRet);
    return nRet;
  }
  // Null until Open has created the client.
  IPort *Port() override { return m_pcClient.get(); }

 private:
  CDriverDevice m_card;
  CDriverPort m_port;
  std::unique_ptr<CGenCPModule> m_pcClient;
};

int OpenProducerChannel(const DEVICE_INFO *pstCard, std::unique_ptr<IIdentityChannel> *ppChannel) {
  std::unique_ptr<CProducerIdentityChannel> pChannel(new (std::nothrow) CProducerIdentityChannel());
  if (pChannel == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  const int nRet = pChannel->Open(pstCard);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  *ppChannel = std::move(pChannel);
  return GC_ERR_SUCCESS;
}

std::atomic<PFN_OPEN_IDENTITY_CHANNEL> g_pfnOpener{nullptr};

}  // namespace

void SetIdentityChannelOpener(PFN_OPEN_IDENTITY_CHANNEL pfnOpen) { g_pfnOpener.store(pfnOpen); }

int OpenIdentityChannel(const DEVICE_INFO *pstCard, std::unique_ptr<IIdentityChannel> *ppChannel) {
  if (pstCard == nullptr || ppChannel == nullptr) return GC_ERR_INVALID_PARAMETER;
  ppChannel->reset();
  PFN_OPEN_IDENTITY_CHANNEL pfnOpen = g_pfnOpener.load();
  const int nRet = pfnOpen != nullptr ? pfnOpen(pstCard, ppChannel) : OpenProducerChannel(pstCard, ppChannel);
  // Callers use Port() right after a zero result, so a success without a channel or port becomes
  // an error here.
  if (nRet == 0 && (*ppChannel == nullptr || (*ppChannel)->Port() == nullptr)) return GC_ERR_ERROR;
  return nRet;
}
