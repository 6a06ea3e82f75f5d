// The light-controller interface: the card opened through the driver proxy,
// a GenCP client on its port 0, the register port over GenCP with the XML
// window and the trigger bits written straight to the card.
#pragma once

#include "InterfaceLayerLC/InterfaceLayer.h"

// Port addresses of the trigger bits and the card register that takes them.
constexpr uint64_t IF_TRIGGER_FIRST = 0x50130;
constexpr uint64_t IF_TRIGGER_LAST = 0x50170;
constexpr uint32_t IF_TRIGGER_REGISTER = 0x350000;

class CInterfaceLayerLC : public CInterfaceLayer {
 public:
  CInterfaceLayerLC() = default;
  ~CInterfaceLayerLC() override;

  int Init(ITLModule *pTL, const char *sIfaceID, int32_t iAccess) override;
  int DeInit() override;
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override;
  int Write(uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
  int AddDeviceHandle(const char *sDeviceID, DEV_HANDLE hDevice) override;
  int DeleteDeviceHandle(DEV_HANDLE hDevice) override;
};

// The creator that TLOpenInterface uses.
int CreateInterfaceLC(IIFModule **ppObject);
