// The close sequences of the module tree, shared by the close exports and by
// modules that close their children (a transport layer closes its open
// interfaces). None checks the library flag; each answers -1006 for a null or
// unknown handle and -1003 for a handle of another kind. The caller holds no
// module lock (a close waits for the calls inside the object).
#pragma once

#include "ZtGenTL.h"

// Destroys a transport layer.
int CloseTransportLayer(TL_HANDLE hTL);
// Closes the interface, makes its transport layer forget it and destroys it.
int CloseInterface(IF_HANDLE hIface);
// Destroys the device and its remote device and tells the parent interface.
int CloseDevice(DEV_HANDLE hDevice);
// Destroys the stream (unless it has no parent device) and tells the device.
int CloseDataStream(DS_HANDLE hDataStream);
