// Library-wide state of the virtual producer: one instance per loaded library.
#pragma once

#include <atomic>
#include <pthread.h>

#include "DeviceCtrl/BaseFolders.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

class CTransportLayerVIR;

enum { ZT_LAST_ERROR_TEXT_SIZE = 64 };

// Lock order of the virtual producer, outermost first; a thread that holds
// one of these takes only later ones:
//   1. m_TLLock, the transport layer's lock (below).
//   2. Handle locks (Handles/HandleRegistry.h), parent before child: an
//      interface's, then a camera's, then its port handle's or its stream's.
//   3. A stream's wait-gate mutex (Handles/WaitGate.h), under its handle lock.
//   4. RegistryLock(), taken after any handle lock and never held while a
//      module closes or is destroyed.
//   5. Module locks, after every handle lock: a node map's own lock, then a
//      camera's register lock or an interface's port lock (DeviceLayer.h,
//      InterfaceLayer.h); a stream's input-queue lock before its output-queue
//      lock (DataStreamLayer.h); the interface driver's table lock before an
//      interface driver's own (InterfaceDriver.h); the transport layer's
//      list lock.
//   6. The INI writer's file lock, the innermost.
// No lock is held while a module calls out to close a child, join a thread
// or release a node map, other than the handle locks of the close sequence.
//
// The base folders are the library's; modules get them handed down.
struct CLibraryState : CBaseFolders {
  std::atomic<bool> m_bInit{false};
  std::atomic<CTransportLayerVIR *> m_pTransportLayer{nullptr};
  // Serialises every call on the transport-layer handle and its opening and closing.
  CVurStaticMutex m_TLLock;
  CVurStaticMutex m_LastErrorLock;
  int m_nLastError VUR_GUARDED_BY(m_LastErrorLock) = 0;
  char m_chLastError[ZT_LAST_ERROR_TEXT_SIZE] VUR_GUARDED_BY(m_LastErrorLock) = "No Error";
};

CLibraryState &LibState();

inline bool LibIsInit() { return LibState().m_bInit.load(std::memory_order_acquire); }

// The exit-time release of the library-wide locks. They are statically
// initialised and live as long as the process, since threads of a consumer
// that never closed the library may still take them: nothing is destroyed.
void DestroyGlobalLock();

// Stores a code in the last-error store ("Error" for a non-zero code).
void GetErrorMSG(int nCode);

// Internal hook for tests: fixes the two base folders before GCInitLib, which
// then keeps them. Not exported.
void ZT_VIR_PresetBaseDirectories(const char *pCameraDir, const char *pFrameGrabberDir);
