// Library-wide state of the virtual producer: one instance per loaded library.
#pragma once

#include <atomic>
#include <pthread.h>

#include "DeviceCtrl/BaseFolders.h"
#include "ZtGenTL.h"

class CTransportLayerVIR;

enum { ZT_LAST_ERROR_TEXT_SIZE = 64 };

// The base folders are the library's; modules get them handed down.
struct CLibraryState : CBaseFolders {
  std::atomic<bool> m_bInit{false};
  std::atomic<CTransportLayerVIR *> m_pTransportLayer{nullptr};
  // Serialises every call on the transport-layer handle and its opening and closing.
  pthread_mutex_t m_TLLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  pthread_mutex_t m_LastErrorLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  int m_nLastError = 0;
  char m_chLastError[ZT_LAST_ERROR_TEXT_SIZE] = "No Error";
};

CLibraryState &LibState();

inline bool LibIsInit() { return LibState().m_bInit.load(std::memory_order_acquire); }

// Stores a code in the last-error store ("Error" for a non-zero code).
void GetErrorMSG(int nCode);

// Internal hook for tests: fixes the two base folders before GCInitLib, which
// then keeps them. Not exported.
void ZT_VIR_PresetBaseDirectories(const char *pCameraDir, const char *pFrameGrabberDir);
