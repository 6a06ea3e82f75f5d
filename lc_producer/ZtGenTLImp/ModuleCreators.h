// How the export layer builds module objects: one creator per kind, each
// creating its object through CreateHandle (so that the new object is
// registered). The module classes install theirs; a kind without a creator
// answers -1003.
#pragma once

#include "ZtGenTLImp/ModuleKinds.h"

struct SModuleCreators {
  int (*pfnCreateTransportLayer)(ITLModule **ppObject);
  int (*pfnCreateInterface)(IIFModule **ppObject);
  int (*pfnCreateDevice)(IDevModule **ppObject);
  int (*pfnCreateRemoteDevice)(IRemoteDevModule **ppObject);
  int (*pfnCreateDataStream)(IDSModule **ppObject);
};

// Replaces every creator (null entries: that kind answers -1003).
void SetModuleCreators(const SModuleCreators &creators);

int CreateTransportLayerObject(ITLModule **ppObject);
int CreateInterfaceObject(IIFModule **ppObject);
int CreateDeviceObject(IDevModule **ppObject);
int CreateRemoteDeviceObject(IRemoteDevModule **ppObject);
int CreateDataStreamObject(IDSModule **ppObject);
