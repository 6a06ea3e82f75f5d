// How the interface list reaches a card's identity registers: a short-lived
// GenCP client on the card's port 0, or the client of the interface open on
// the card.
#pragma once

#include <cstdint>
#include <memory>

#include "LibLightController/LibLightController.h"
#include "ZtGenTLImp/IPort.h"

class CTransportLayer;
struct IfaceInfo;

// A GenCP client on port 0 of an opened card; closing it releases the
// client, the port and the card in that order.
class IIdentityChannel {
 public:
  virtual ~IIdentityChannel() = default;
  virtual IPort *Port() = 0;
};

// Opens an identity channel on a card: 0 or a GenTL code.
using PFN_OPEN_IDENTITY_CHANNEL = int (*)(const DEVICE_INFO *pstCard, std::unique_ptr<IIdentityChannel> *ppChannel);

// Replaces the opener (null: the producer's own, over the driver proxy and the
// GenCP client); for tests.
void SetIdentityChannelOpener(PFN_OPEN_IDENTITY_CHANNEL pfnOpen);
int OpenIdentityChannel(const DEVICE_INFO *pstCard, std::unique_ptr<IIdentityChannel> *ppChannel);

// What an open interface offers a list refresh: its identity read under its
// own GenCP channel lock.
class IIdentitySource {
 public:
  // -1002 when the interface has no GenCP client, or when the record is not
  // of its card in its transport layer (the list then uses a short-lived
  // channel).
  virtual int RefreshIdentity(CTransportLayer *pcTL, IfaceInfo *pstInfo, uint8_t *pbChanged) = 0;

 protected:
  ~IIdentitySource() = default;
};
