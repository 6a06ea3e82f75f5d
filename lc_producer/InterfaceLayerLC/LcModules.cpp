// Installs the creators of the light-controller module classes when the
// library is loaded, so that TLOpen and TLOpenInterface build them.
#include "InterfaceLayerLC/InterfaceLayerLC.h"
#include "TransportLayer/TransportLayer.h"
#include "ZtGenTLImp/ModuleCreators.h"

namespace {

__attribute__((constructor)) void InstallLcModuleCreators() {
  SModuleCreators creators{};
  creators.pfnCreateTransportLayer = &CreateTransportLayerLC;
  creators.pfnCreateInterface = &CreateInterfaceLC;
  SetModuleCreators(creators);
}

}  // namespace
