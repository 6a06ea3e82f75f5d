#include "GenTLImp/LibraryState.h"

#include "VurRuntime.h"

CLibraryState &LibState() {
  // Constant-initialised, so it exists before any export can run.
  static CLibraryState s_State;
  return s_State;
}

void GetErrorMSG(int nCode) {
  CLibraryState &state = LibState();
  CVurLockGuard guard(&state.m_LastErrorLock);
  state.m_nLastError = nCode;
  VUR_STRCPY_S(state.m_chLastError, sizeof(state.m_chLastError), nCode != 0 ? "Error" : "No Error");
}

void ZT_VIR_PresetBaseDirectories(const char *pCameraDir, const char *pFrameGrabberDir) {
  CLibraryState &state = LibState();
  if (pCameraDir != nullptr) {
    VUR_STRCPY_S(state.m_chCameraDir, sizeof(state.m_chCameraDir), pCameraDir);
    VUR_SPRINTF_S(state.m_chCameraIni, sizeof(state.m_chCameraIni), "%s/VirtualCameraConfig.ini", state.m_chCameraDir);
  }
  if (pFrameGrabberDir != nullptr) {
    VUR_STRCPY_S(state.m_chFrameGrabberDir, sizeof(state.m_chFrameGrabberDir), pFrameGrabberDir);
    VUR_SPRINTF_S(state.m_chFrameGrabberIni, sizeof(state.m_chFrameGrabberIni), "%s/VirtualFrameGrabberConfig.ini",
                  state.m_chFrameGrabberDir);
  }
}
