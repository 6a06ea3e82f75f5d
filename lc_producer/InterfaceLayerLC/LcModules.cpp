// Installs the creators of the light-controller module classes when the
// library is loaded, so that TLOpen and TLOpenInterface build them.
#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "DeviceLayer/RemoteDevice.h"
#include "InterfaceLayerLC/InterfaceLayerLC.h"
#include "TransportLayer/TransportLayer.h"
#include "ZtGenTLImp/ModuleCreators.h"

namespace {

__attribute__((constructor)) void InstallLcModuleCreators() {
  SModuleCreators creators{};
  creators.pfnCreateTransportLayer = &CreateTransportLayerLC;
  creators.pfnCreateInterface = &CreateInterfaceLC;
  creators.pfnCreateDevice = &CreateDeviceLC;
  creators.pfnCreateRemoteDevice = &CreateRemoteDeviceLC;
  creators.pfnCreateDataStream = &CreateDataStreamLC;
  SetModuleCreators(creators);
}

}  // namespace
