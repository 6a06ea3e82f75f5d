#include "GenTLImp/LibraryState.h"

#include "VurRuntime.h"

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
