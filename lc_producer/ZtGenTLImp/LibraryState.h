// The library-wide state of the light-controller producer and the library
// functions: start (GCInitLib), stop (GCCloseLib), information without a
// handle (GCGetInfo) and the fixed last-error answer (GCGetLastError).
//
// Lock order: InitLock, then DriverLibLock. The whole of a start and of a
// stop runs under InitLock, so a start cannot race the last stop. Both locks
// are never destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VurRuntime.h"
#include "ZtGenTL.h"

class CDriverLib;

// Read by every dispatcher: set by GCInitLib, cleared by the last GCCloseLib.
bool IsLibraryInitialized();
// Guards the driver library object; also taken while the cards are listed.
CVurMutexBase *DriverLibLock();
// The process-wide driver library object, null while the library is closed.
// The caller holds DriverLibLock.
CDriverLib *GetDriverLib();

GC_ERROR ZT_GenTL_GCInitLib();
GC_ERROR ZT_GenTL_GCCloseLib();
GC_ERROR ZT_GenTL_GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR ZT_GenTL_GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize);

// The transport-layer information that GCGetInfo and TLGetInfo answer.
GC_ERROR AnswerTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

// Registered with the logger under "CTI_LCLogLevel": sets the log level.
int LogLevelCallback(int nLevel, const char *pName, uint64_t nUserValue);

// English text of a GenTL or producer code ("Unknown error" for others).
const char *GetErrorText(int nCode);

// Calls of GCInitLib not yet matched by GCCloseLib, and whether the logger
// was started by them (for tests).
uint32_t GetInitCount();
bool IsLoggerStarted();
// Makes the next creation of the driver library object fail as an
// allocation failure would (for tests).
void FailNextDriverLibCreation();
