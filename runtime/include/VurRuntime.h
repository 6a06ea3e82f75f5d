/* Portable runtime layer shared by both producers: memory, threads, recursive
 * mutexes, event objects, dynamic loading and the bounded-call report hook. */
#ifndef VUR_RUNTIME_H
#define VUR_RUNTIME_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "ZtBoundsCheck.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory */
void *VUR_Memset(void *pBuffer, int nValue, size_t nLength);
void VUR_ZeroMemory(void *pBuffer, size_t nLength);
void *VUR_Memcpy(void *pDest, const void *pSrc, size_t nLength);
void *VUR_Memmove(void *pDest, const void *pSrc, size_t nLength);
void *VUR_AlignedMalloc(uint64_t nSize, uint64_t nAlignment);
void VUR_AlignedFree(void *pBlock);
int VUR_GrowBuffer(void **ppBuffer, uint32_t nSize, uint32_t *pnCapacity);

/* Threads */
typedef struct VUR_THREAD VUR_THREAD;
typedef void *(*VUR_THREAD_PROC)(void *pArg);
VUR_THREAD *VUR_CreateThread(const unsigned int *pnLevel, VUR_THREAD_PROC pfnEntry, void *pArg);
int VUR_JoinThread(VUR_THREAD *pThread);
int VUR_FreeThread(VUR_THREAD *pThread);
void VUR_ExitThread(void);
/* SCHED_FIFO priority for a priority level, before clamping to the range. */
int VUR_ThreadPriorityForLevel(unsigned int nLevel);
/* The priority clamped to [nMin, nMax]. */
int VUR_ClampPriority(int nPriority, int nMin, int nMax);

/* Recursive mutexes; null does nothing. */
void VUR_InitMutex(pthread_mutex_t *pMutex);
void VUR_LockMutex(pthread_mutex_t *pMutex);
void VUR_UnlockMutex(pthread_mutex_t *pMutex);
void VUR_DestroyMutex(pthread_mutex_t *pMutex);

/* System V semaphore */
typedef struct VUR_SEM_KEY {
  const char *pPath;
  int nProjectId;
} VUR_SEM_KEY;
int VUR_CreateSemaphore(const VUR_SEM_KEY *pKey, int *pnId);
int VUR_WaitSemaphore(const int *pnId);
int VUR_PostSemaphore(const int *pnId);

/* Event objects */
typedef struct EventObject EventObject;
#define VUR_WAIT_INFINITE (-1)
EventObject *VUR_CreateEvent(int bManualReset, int nInitialCount);
int VUR_WaitEvent(EventObject *pEvent, int nMilliseconds);
/* Wait with a 64-bit time-out: any value at or above INT32_MAX waits forever. */
int VUR_WaitEvent64(EventObject *pEvent, uint64_t nMilliseconds);
int VUR_SetEvent(EventObject *pEvent);
int VUR_ResetEvent(EventObject *pEvent);
int VUR_CloseEvent(EventObject *pEvent);

/* Dynamic loading */
void *VUR_LoadLibrary(const char *pPath);
void *VUR_GetProcAddress(void *pHandle, const char *pSymbol);
int VUR_FreeLibrary(void *pHandle);

/* Bounded-call report hook */
typedef void (*VUR_SECURE_CALL_REPORT)(const char *pFile, int nLine, const char *pFunction, const char *pCall,
                                       int nCode);
void VUR_SetSecureCallReport(VUR_SECURE_CALL_REPORT pfnReport);
void VUR_ReportSecureCallError(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode);
int VUR_GetLastSecureCallResult(void);
const char *VUR_GetVersion(void);

/* Log sink: diagnostic texts of the shared code go to the installed sink
 * (level as the light-controller logger counts them: 1 Fatal to 6 Trace).
 * Without a sink they are discarded without being formatted. */
#define VUR_LOG_TEXT_MAX 1024
typedef void (*VUR_LOG_SINK)(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pText);
void VUR_SetLogSink(VUR_LOG_SINK pfnSink);
int VUR_HasLogSink(void);
void VUR_Log(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pFormat, ...)
    __attribute__((format(printf, 5, 6)));
void VUR_LogV(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pFormat, va_list args)
    __attribute__((format(printf, 5, 0)));
#define VUR_LOG(level, ...) VUR_Log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* Reporting forms: implementations take the call site explicitly; use the
 * macros below. */
int VUR_MemsetS(const char *pFile, int nLine, const char *pFunction, void *pDest, size_t nDestMax, int nValue,
                size_t nCount);
int VUR_MemcpyS(const char *pFile, int nLine, const char *pFunction, void *pDest, size_t nDestMax, const void *pSrc,
                size_t nCount);
int VUR_StrcpyS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pSrc);
int VUR_StrncpyS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pSrc,
                 size_t nCount);
int VUR_StrcatS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pSrc);
int VUR_SprintfS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pFormat,
                 ...) __attribute__((format(printf, 6, 7)));
int VUR_VsprintfS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax,
                  const char *pFormat, va_list args) __attribute__((format(printf, 6, 0)));
int VUR_SscanfS(const char *pFile, int nLine, const char *pFunction, const char *pBuffer, const char *pFormat, ...);

#define VUR_MEMSET_S(d, m, c, n) VUR_MemsetS(__FILE__, __LINE__, __func__, (d), (m), (c), (n))
#define VUR_MEMCPY_S(d, m, s, n) VUR_MemcpyS(__FILE__, __LINE__, __func__, (d), (m), (s), (n))
#define VUR_STRCPY_S(d, m, s) VUR_StrcpyS(__FILE__, __LINE__, __func__, (d), (m), (s))
#define VUR_STRNCPY_S(d, m, s, n) VUR_StrncpyS(__FILE__, __LINE__, __func__, (d), (m), (s), (n))
#define VUR_STRCAT_S(d, m, s) VUR_StrcatS(__FILE__, __LINE__, __func__, (d), (m), (s))
#define VUR_SPRINTF_S(d, m, ...) VUR_SprintfS(__FILE__, __LINE__, __func__, (d), (m), __VA_ARGS__)
#define VUR_VSPRINTF_S(d, m, f, a) VUR_VsprintfS(__FILE__, __LINE__, __func__, (d), (m), (f), (a))
#define VUR_SSCANF_S(b, ...) VUR_SscanfS(__FILE__, __LINE__, __func__, (b), __VA_ARGS__)

#ifdef __cplusplus
}

/* The two strncpy wrappers of the virtual producer (length widened from int). */
int VUR_Strncpy(char *pDest, int nLength, const char *pSrc);
char *VUR_Strncpy(char *pDest, const char *pSrc, int nLength);

/* Clang's thread-safety annotations; empty for other compilers. */
#if defined(__clang__)
#define VUR_TSA(x) __attribute__((x))
#else
#define VUR_TSA(x)
#endif
#define VUR_CAPABILITY(name) VUR_TSA(capability(name))
#define VUR_SCOPED_CAPABILITY VUR_TSA(scoped_lockable)
#define VUR_GUARDED_BY(m) VUR_TSA(guarded_by(m))
#define VUR_PT_GUARDED_BY(m) VUR_TSA(pt_guarded_by(m))
#define VUR_ACQUIRE(...) VUR_TSA(acquire_capability(__VA_ARGS__))
#define VUR_RELEASE(...) VUR_TSA(release_capability(__VA_ARGS__))
#define VUR_REQUIRES(...) VUR_TSA(requires_capability(__VA_ARGS__))
#define VUR_EXCLUDES(...) VUR_TSA(locks_excluded(__VA_ARGS__))
#define VUR_ACQUIRED_BEFORE(...) VUR_TSA(acquired_before(__VA_ARGS__))
#define VUR_ACQUIRED_AFTER(...) VUR_TSA(acquired_after(__VA_ARGS__))
#define VUR_NO_THREAD_SAFETY_ANALYSIS VUR_TSA(no_thread_safety_analysis)
#define VUR_RETURN_CAPABILITY(m) VUR_TSA(lock_returned(m))

/* A VUR recursive mutex the compiler can check: members it guards are
 * declared VUR_GUARDED_BY it and are touched only under CVurMutexGuard. */
class VUR_CAPABILITY("mutex") CVurMutexBase {
 public:
  void Lock() VUR_ACQUIRE() { VUR_LockMutex(&m_Mutex); }
  void Unlock() VUR_RELEASE() { VUR_UnlockMutex(&m_Mutex); }
  pthread_mutex_t *Native() { return &m_Mutex; }

 protected:
  pthread_mutex_t m_Mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

/* Made and destroyed with its owner. */
class CVurMutex : public CVurMutexBase {
 public:
  CVurMutex() { VUR_InitMutex(&m_Mutex); }
  ~CVurMutex() { VUR_DestroyMutex(&m_Mutex); }
  CVurMutex(const CVurMutex &) = delete;
  CVurMutex &operator=(const CVurMutex &) = delete;
};

/* Constant-initialised and never destroyed: for process-lifetime locks that
 * threads of a consumer may still take while the process exits. */
class CVurStaticMutex : public CVurMutexBase {
 public:
  constexpr CVurStaticMutex() = default;
  CVurStaticMutex(const CVurStaticMutex &) = delete;
  CVurStaticMutex &operator=(const CVurStaticMutex &) = delete;
};

/* Scope guard over a checked mutex. */
class VUR_SCOPED_CAPABILITY CVurMutexGuard {
 public:
  explicit CVurMutexGuard(CVurMutexBase *pMutex) VUR_ACQUIRE(pMutex) : m_pMutex(pMutex) { m_pMutex->Lock(); }
  ~CVurMutexGuard() VUR_RELEASE() { m_pMutex->Unlock(); }
  CVurMutexGuard(const CVurMutexGuard &) = delete;
  CVurMutexGuard &operator=(const CVurMutexGuard &) = delete;

 private:
  CVurMutexBase *m_pMutex;
};

/* Scope guard over a VUR mutex. */
class CVurLockGuard {
 public:
  explicit CVurLockGuard(pthread_mutex_t *pMutex) : m_pMutex(pMutex) { VUR_LockMutex(m_pMutex); }
  ~CVurLockGuard() { VUR_UnlockMutex(m_pMutex); }
  CVurLockGuard(const CVurLockGuard &) = delete;
  CVurLockGuard &operator=(const CVurLockGuard &) = delete;

 private:
  pthread_mutex_t *m_pMutex;
};
#endif

#endif
