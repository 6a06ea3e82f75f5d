/*
 * Brings the producer up and down and answers the questions a consumer may ask about the library
 * itself. ZT_GenTL_GCInitLib creates the driver library object, starts the logger, raises
 * g_bInitialized and counts the call; ZT_GenTL_GCCloseLib counts down, and the call that reaches
 * zero takes these apart again. The counter belongs to initLock and the driver object to
 * driverLibLock, while the flags are atomics so that they can be read without a lock.
 * ZT_GenTL_GCGetInfo and ZT_GenTL_GCGetLastError refuse to answer until a start has succeeded.
 */
#include "ZtGenTLImp/LibraryState.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "AsyncLogger/AsyncLogger.h"
#include "DriverLayer/LightController/DriverProxy.h"
#include "HandleFactory/HandleFactory.h"
#include "Tools/InnerTool.h"
#include "VurRuntime.h"
#include "ZtGenTLImp/ValueSetters.h"

namespace {

// Lock order: initLock, then driverLibLock.
struct LibraryLocks {
  CVurMutex initLock;
  // Held for the whole of StartDriverLib and StopDriverLib, so whoever holds it sees the object
  // either absent or past its Init call.
  CVurMutex driverLibLock VUR_ACQUIRED_AFTER(initLock);
  // Successful GCInitLib calls not yet matched by GCCloseLib.
  uint32_t nInitCount VUR_GUARDED_BY(initLock) = 0;
  // Created by GCInitLib, released by the last GCCloseLib.
  std::unique_ptr<CDriverLib> pDriverLib VUR_GUARDED_BY(driverLibLock);
};

// Created on first use and never destroyed: threads of a consumer that never
// called GCCloseLib may still take them while the process exits.
LibraryLocks &Locks() {
  static LibraryLocks *s_pLocks = new LibraryLocks;
  return *s_pLocks;
}

// Stored with release and loaded with acquire: a thread that reads true also sees the setup done
// before the store.
std::atomic<bool> g_bInitialized{false};
// Written under initLock; atomic because IsLoggerStarted reads it without that lock.
std::atomic<bool> g_bLoggerStarted{false};
std::atomic<bool> g_bFailNextDriverLib{false};

constexpr char kLastErrorText[] = "Requested operation not implemented";

// Creates and starts the driver library object unless it exists: 0, or -1020
// when it cannot be allocated. Runs under InitLock.
GC_ERROR StartDriverLib(LibraryLocks &locks) {
  CVurMutexGuard lock(&locks.driverLibLock);
  if (locks.pDriverLib != nullptr) return GC_ERR_SUCCESS;
  // The early return above leaves the test flag standing. The exchange spends it on the next real
  // attempt, so one request fails one creation.
  if (!g_bFailNextDriverLib.exchange(false)) locks.pDriverLib.reset(new (std::nothrow) CDriverLib);
  if (locks.pDriverLib == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  (void)locks.pDriverLib->Init();
  return GC_ERR_SUCCESS;
}

void StopDriverLib(LibraryLocks &locks) {
  // DeInit and the deletion run under the lock, so a caller that got the pointer from GetDriverLib
  // and still holds DriverLibLock cannot lose the object while using it.
  CVurMutexGuard lock(&locks.driverLibLock);
  if (locks.pDriverLib == nullptr) return;
  locks.pDriverLib->DeInit();
  locks.pDriverLib.reset();
}

// Sets the logger up and starts it; on failure it stays stopped and the next
// GCInitLib tries again. Runs under InitLock.
void StartLogger() {
  char chConfig[ZtLcTools::kPathBufferSize] = {0};
  // A missing configuration file is no error: the logger then runs on the settings it already has.
  if (ZtLcTools::GetLogConfig(chConfig, sizeof(chConfig)) == 0 && access(chConfig, F_OK) == 0) {
    (void)ZT_LOG_SetLogConfigFilePath(chConfig);
  }
  (void)ZT_LOG_RegisterLogLevelCallBack(LogLevelCallback, "CTI_LCLogLevel", 0);
  (void)ZT_LOG_SetLogLocalConfig("ZtSdkLog", "ZTFGCTI_LC");
  (void)ZT_LOG_SetLogLibraryName("ZtLCProducer.dll");
  // The directory, base name and library name are refused once a logger exists, so they are set
  // before this call. When it fails, ZT_LOG_DestroyLogger with no creation counted puts the log
  // settings back to their defaults, which is why the next attempt has to set them again.
  if (ZT_LOG_CreateLogger() != 0) {
    (void)ZT_LOG_DestroyLogger();
    return;
  }
  g_bLoggerStarted.store(true);
}

GC_ERROR AnswerLibraryPath(INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  Dl_info info{};
  // dladdr reports the shared object that contains the given address. A function of this library
  // is passed, so the path is the library's own, wherever it was loaded from.
  if (dladdr(reinterpret_cast<void *>(&AnswerTLInfo), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return GC_ERR_NOT_AVAILABLE;
  }
  return SetStringValue(piType, pBuffer, piSize, info.dli_fname);
}

}  // namespace

bool IsLibraryInitialized() { return g_bInitialized.load(std::memory_order_acquire); }

CVurMutexBase *DriverLibLock() { return &Locks().driverLibLock; }

// The caller holds DriverLibLock (not visible to the checker through the accessor).
CDriverLib *GetDriverLib() VUR_NO_THREAD_SAFETY_ANALYSIS { return Locks().pDriverLib.get(); }

void FailNextDriverLibCreation() { g_bFailNextDriverLib.store(true); }

// Waits for a start or stop that is under way, since both hold initLock while they work.
uint32_t GetInitCount() {
  LibraryLocks &locks = Locks();
  CVurMutexGuard lock(&locks.initLock);
  return locks.nInitCount;
}

bool IsLoggerStarted() { return g_bLoggerStarted.load(); }

GC_ERROR ZT_GenTL_GCInitLib() {
  LibraryLocks &locks = Locks();
  CVurMutexGuard lock(&locks.initLock);
  // Without the driver library object nothing else is set up.
  const GC_ERROR nRet = StartDriverLib(locks);
  // A failed start leaves the counter and the flag alone, so it needs no matching GCCloseLib.
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Texts of the shared runtime code go to this library's log.
  VUR_SetLogSink(ZT_LOG_RuntimeSink);
  // A logger that will not start does not fail the start of the library. The flag also keeps
  // nested starts from adding to the logger's own reference count, which the last GCCloseLib gives
  // back with a single ZT_LOG_DestroyLogger.
  if (!g_bLoggerStarted.load()) StartLogger();
  g_bInitialized.store(true, std::memory_order_release);
  ++locks.nInitCount;
  return GC_ERR_SUCCESS;
}

GC_ERROR ZT_GenTL_GCCloseLib() {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  LibraryLocks &locks = Locks();
  CVurMutexGuard lock(&locks.initLock);
  // The test is repeated under initLock because another thread may have finished the last stop
  // since the first one. The zero test keeps the unsigned counter from wrapping.
  if (!IsLibraryInitialized() || locks.nInitCount == 0) return GC_ERR_NOT_INITIALIZED;
  --locks.nInitCount;
  // After two starts the first stop takes the counter from 2 to 1 and returns with everything
  // still running; the second reaches 0 and goes on to the teardown.
  if (locks.nInitCount != 0) return GC_ERR_SUCCESS;
  // The logger stops first, so the modules' teardown writes no lines.
  (void)ZT_LOG_DestroyLogger();
  g_bLoggerStarted.store(false);
  // The handle objects go while the driver library object still exists. This function does not
  // hold driverLibLock meanwhile, so their teardown can still take it.
  DestroyAllHandles();
  StopDriverLib(locks);
  // Cleared last, so IsLibraryInitialized still answers true during the teardown. A second stop
  // arriving then waits at initLock and is turned away by the repeated test.
  g_bInitialized.store(false, std::memory_order_release);
  return GC_ERR_SUCCESS;
}

// Does not check the library state; ZT_GenTL_GCGetInfo does that before calling. The pointers are
// tested ahead of the command, so a null one gives GC_ERR_INVALID_PARAMETER even with an unknown
// command.
GC_ERROR AnswerTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (piType == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  switch (iInfoCmd) {
    case TL_INFO_ID:
      return SetStringValue(piType, pBuffer, piSize, "ZtLCProducer.dll");
    case TL_INFO_VENDOR:
      return SetStringValue(piType, pBuffer, piSize, "ZTLC");
    case TL_INFO_MODEL:
      return SetStringValue(piType, pBuffer, piSize, "ZtLCProducer");
    case TL_INFO_VERSION:
      return SetStringValue(piType, pBuffer, piSize, "1.1.0.1");
    case TL_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, "LC");
    case TL_INFO_NAME:
      return SetStringValue(piType, pBuffer, piSize, "ZtLCProducer.dll");
    case TL_INFO_PATHNAME:
      return AnswerLibraryPath(piType, pBuffer, piSize);
    case TL_INFO_DISPLAYNAME:
      return SetStringValue(piType, pBuffer, piSize, "Light Controller Producer");
    case TL_INFO_CHAR_ENCODING:
      return SetInt32Value(piType, pBuffer, piSize, TL_CHAR_ENCODING_ASCII);
    case TL_INFO_GENTL_VER_MAJOR:
      return SetInt32Value(piType, pBuffer, piSize, 1);
    case TL_INFO_GENTL_VER_MINOR:
      return SetInt32Value(piType, pBuffer, piSize, 6);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR ZT_GenTL_GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  return AnswerTLInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR ZT_GenTL_GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  if (piErrorCode == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // A null text buffer is a size query: only *piSize is written and *piErrorCode keeps its old
  // value. The size counts the terminating zero, so the 35 characters need 36 bytes, and a 35-byte
  // buffer is refused with nothing written.
  if (sErrText != nullptr) {
    if (*piSize < sizeof(kLastErrorText)) return GC_ERR_BUFFER_TOO_SMALL;
    (void)VUR_STRCPY_S(sErrText, *piSize, kLastErrorText);
    *piErrorCode = GC_ERR_NOT_IMPLEMENTED;
  }
  *piSize = sizeof(kLastErrorText);
  return GC_ERR_SUCCESS;
}

// Takes the logger's settings mutex through ZT_LOG_SetLogLevel, so it must not be waited for by a
// thread that holds that mutex.
int LogLevelCallback(int nLevel, const char * /*pName*/, uint64_t /*nUserValue*/) { return ZT_LOG_SetLogLevel(nLevel); }

// The answers are string literals: the caller must not free them.
const char *GetErrorText(int nCode) {
  switch (nCode) {
    case GC_ERR_SUCCESS:
      return "Success";
    case GC_ERR_ERROR:
      return "Generic error";
    case GC_ERR_NOT_INITIALIZED:
      return "Module or resource not initialized";
    case GC_ERR_NOT_IMPLEMENTED:
      return "Requested operation not implemented";
    case GC_ERR_RESOURCE_IN_USE:
      return "Requested resource is already in use";
    case GC_ERR_ACCESS_DENIED:
      return "Requested operation is not allowed";
    case GC_ERR_INVALID_HANDLE:
      return "Given handle does not support the operation";
    case GC_ERR_INVALID_ID:
      return "ID could not be connected to a resource";
    case GC_ERR_NO_DATA:
      return "The function has no data to work on";
    case GC_ERR_INVALID_PARAMETER:
      return "One of the parameter given was not valid or out of range";
    case GC_ERR_IO:
      return "Communication error has occurred";
    case GC_ERR_TIMEOUT:
      return "An operation's timeout time expired before it could be completed";
    case GC_ERR_ABORT:
      return "An operation has been aborted before it could be completed";
    case GC_ERR_INVALID_BUFFER:
      return "The GenTL Consumer has not announced enough buffers";
    case GC_ERR_NOT_AVAILABLE:
      return "Resource or information is not available";
    case GC_ERR_INVALID_ADDRESS:
      return "A given address is out of range or invalid for internal reasons";
    case GC_ERR_BUFFER_TOO_SMALL:
      return "A provided buffer is too small to receive the expected amount of data";
    case GC_ERR_INVALID_INDEX:
      return "A provided index referencing a Producer internal object is out of bounds";
    case GC_ERR_PARSING_CHUNK_DATA:
      return "An error occurred parsing a buffer containing chunk data";
    case GC_ERR_INVALID_VALUE:
      return "A register write function was trying to write an invalid value";
    case GC_ERR_RESOURCE_EXHAUSTED:
      return "A requested resource is exhausted";
    case GC_ERR_OUT_OF_MEMORY:
      return "The system and other resources ran out of memory";
    case GC_ERR_BUSY:
      return "The responsible module or entity is busy executing actions";
    case GC_ERR_CUSTOM_ID:
      return "Generic runtime error";
    case -90001:
      return "Upgrading file mismatch";
    case -90002:
      return "Upgrading is already in process";
    case -90003:
      return "Internal upgrading error";
    case -90004:
      return "Unknown error when upgrading";
    case -90201:
      return "The driver version does not match the cti version";
    default:
      return "Unknown error";
  }
}
