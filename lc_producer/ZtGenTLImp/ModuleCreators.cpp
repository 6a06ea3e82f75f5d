/*
 * Keeps one replaceable creator function per kind of module and routes the five creation calls
 * through them. SetModuleCreators fills the atomic slots, and the shared Create template reads the
 * matching slot and calls what it finds.
 */
#include "ZtGenTLImp/ModuleCreators.h"

#include <atomic>

namespace {

std::atomic<int (*)(ITLModule **)> g_pfnTransportLayer{nullptr};
std::atomic<int (*)(IIFModule **)> g_pfnInterface{nullptr};
std::atomic<int (*)(IDevModule **)> g_pfnDevice{nullptr};
std::atomic<int (*)(IRemoteDevModule **)> g_pfnRemoteDevice{nullptr};
std::atomic<int (*)(IDSModule **)> g_pfnDataStream{nullptr};

template <class T>
int Create(const std::atomic<int (*)(T **)> &creator, T **ppObject) {
  *ppObject = nullptr;
  // Loaded once, so the null test and the call use the same pointer even if SetModuleCreators runs
  // in between.
  int (*pfnCreate)(T **) = creator.load();
  if (pfnCreate == nullptr) return GC_ERR_NOT_IMPLEMENTED;
  return pfnCreate(ppObject);
}

}  // namespace

// Each slot is stored by itself, so a creation running alongside may meet the old creator of one
// kind and the new one of another.
void SetModuleCreators(const SModuleCreators &creators) {
  g_pfnTransportLayer.store(creators.pfnCreateTransportLayer);
  g_pfnInterface.store(creators.pfnCreateInterface);
  g_pfnDevice.store(creators.pfnCreateDevice);
  g_pfnRemoteDevice.store(creators.pfnCreateRemoteDevice);
  g_pfnDataStream.store(creators.pfnCreateDataStream);
}

int CreateTransportLayerObject(ITLModule **ppObject) { return Create(g_pfnTransportLayer, ppObject); }
int CreateInterfaceObject(IIFModule **ppObject) { return Create(g_pfnInterface, ppObject); }
int CreateDeviceObject(IDevModule **ppObject) { return Create(g_pfnDevice, ppObject); }
int CreateRemoteDeviceObject(IRemoteDevModule **ppObject) { return Create(g_pfnRemoteDevice, ppObject); }
int CreateDataStreamObject(IDSModule **ppObject) { return Create(g_pfnDataStream, ppObject); }
