// The close sequences of the module tree, in one place: the exports (TLClose,
// IFClose, DevClose, DSClose, GCCloseLib) and the modules that close their
// children (a transport layer its interfaces, an interface its cameras, a
// camera its stream) all run them, so a close takes the same steps in the
// same order whoever starts it. Each checks the library state and the handle
// as its export does and answers the export's codes.
#pragma once

#include "ZtGenTL.h"

GC_ERROR CloseTransportLayerHandle(TL_HANDLE hTL);
GC_ERROR CloseInterfaceHandle(IF_HANDLE hIface);
GC_ERROR CloseDeviceHandle(DEV_HANDLE hDevice);
GC_ERROR CloseDataStreamHandle(DS_HANDLE hDataStream);
