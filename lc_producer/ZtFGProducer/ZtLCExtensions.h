// The seven exports of the light-controller producer beyond the standard
// GenTL functions, as an X-macro list (name, arguments) like
// ZT_GENTL_FUNCTIONS.
#pragma once

#include "ZtGenTL.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each argument list keeps its own parentheses, so its commas do not split it and it reaches X as
// one argument. Every line but the last needs its trailing backslash.
#define ZT_LC_EXTENSION_FUNCTIONS(X)                                                                                  \
  X(TLOpenInterfaceWithAccessFlag, (TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, int32_t iAccess))        \
  X(IFSetRemoteDeviceIP, (IF_HANDLE hIface, const char *sText, uint32_t iValue1, uint32_t iValue2))                   \
  X(IFSetRemoteDeviceIPConfig, (IF_HANDLE hIface, const char *sText, uint32_t iValue))                                \
  X(IFGetVersionString, (IF_HANDLE hIface, char *sProducer, size_t iProducerSize, char *sDriver, size_t iDriverSize)) \
  X(GCLoadUpgradeFile, (PORT_HANDLE hPort, const char *sPath))                                                        \
  X(GCGetUpgradeProcess, (PORT_HANDLE hPort, int32_t * piProgress))                                                   \
  X(GCSetConfigIntValue, (PORT_HANDLE hPort, uint32_t iKey, int64_t iValue))

// Makes a prototype and a function pointer type from one entry, so the two cannot drift apart:
// GCLoadUpgradeFile also yields PGCLoadUpgradeFile.
#define ZT_LC_DECLARE(name, args)   \
  GC_API_EXPORT GC_ERROR name args; \
  typedef GC_ERROR(*P##name) args;
// Expands to seven prototypes and seven pointer types; a new list entry gets both here.
ZT_LC_EXTENSION_FUNCTIONS(ZT_LC_DECLARE)
#undef ZT_LC_DECLARE

#ifdef __cplusplus
}
#endif
