#include "GenTLImp/LibraryState.h"

#include <type_traits>

#include "VurRuntime.h"

// Never destroyed at exit: threads of a consumer that did not close the
// library may still take its locks.
static_assert(std::is_trivially_destructible<CLibraryState>::value, "the library state outlives exit");

CLibraryState &LibState() {
  // Constant-initialised, so it exists before any export can run.
  static CLibraryState s_State;
  return s_State;
}

void GetErrorMSG(int nCode) {
  CLibraryState &state = LibState();
  CVurMutexGuard guard(&state.m_LastErrorLock);
  state.m_nLastError = nCode;
  VUR_STRCPY_S(state.m_chLastError, sizeof(state.m_chLastError), nCode != 0 ? "Error" : "No Error");
}

void ZT_VIR_PresetBaseDirectories(const char *pCameraDir, const char *pFrameGrabberDir) {
  LibState().Set(pCameraDir, pFrameGrabberDir);
}

void DestroyGlobalLock() {
  // TLLock, LastErrorLock and the registry lock are constant-initialised
  // mutexes of the process; destroying them at exit could leave a late
  // consumer thread on a dead lock, so they are kept.
}
