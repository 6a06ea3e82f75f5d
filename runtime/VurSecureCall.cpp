// The bounded-call report hook and the reporting forms of the nine bounded
// calls. Each form keeps its result as the thread's last result and reports
// a failure to the installed callback; a failure inside the callback itself
// is not reported again.
#include <atomic>
#include <cstdarg>

#include "VurRuntime.h"

namespace {

// Runs bounded calls and routes their failures to one callback. Each form passes its result to
// Finish, which stores it for the calling thread and, on failure, goes through
// VUR_ReportSecureCallError. The callback is shared by all threads, while the last result and the
// reporting flag belong to each thread, so one thread's report does not silence another's.
std::atomic<VUR_SECURE_CALL_REPORT> g_pfnReport{nullptr};
thread_local int t_nLastResult = 0;
thread_local bool t_bReporting = false;

// Marks the thread as reporting, and clears the mark even if the callback throws. Scopes must not
// nest, since the inner one would clear the flag early; the check in VUR_ReportSecureCallError
// prevents that.
class CReportingScope {
 public:
  CReportingScope() { t_bReporting = true; }
  ~CReportingScope() { t_bReporting = false; }
  CReportingScope(const CReportingScope &) = delete;
  CReportingScope &operator=(const CReportingScope &) = delete;
};

// The caller decides bFailed because the calls differ: the copy and set forms fail on any non-zero
// result, the print and scan forms only below zero, where a result of 5 is a count.
int Finish(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nResult, bool bFailed) {
  t_nLastResult = nResult;
  if (bFailed) {
    VUR_ReportSecureCallError(pFile, nLine, pFunction, pCall, nResult);
    // A bounded call made by the reporter must not replace this call's result.
    t_nLastResult = nResult;
  }
  return nResult;
}

}  // namespace

// The release store pairs with the acquire load in the reporter, so data prepared before
// installing is visible to the callback. Null turns reporting off.
void VUR_SetSecureCallReport(VUR_SECURE_CALL_REPORT pfnReport) {
  g_pfnReport.store(pfnReport, std::memory_order_release);
}

void VUR_ReportSecureCallError(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode) {
  // Loaded once, so that a concurrent change to null cannot slip in between the test and the call.
  // The old callback may therefore still run shortly after being replaced.
  const VUR_SECURE_CALL_REPORT pfnReport = g_pfnReport.load(std::memory_order_acquire);
  if (pfnReport == nullptr || t_bReporting) {
    return;
  }
  CReportingScope scope;
  pfnReport(pFile, nLine, pFunction, pCall, nCode);
}

// A success overwrites an earlier failure, so read this right after the call in question, on the
// same thread.
int VUR_GetLastSecureCallResult(void) { return t_nLastResult; }

const char *VUR_GetVersion(void) { return "1.3.0"; }

int VUR_MemsetS(const char *pFile, int nLine, const char *pFunction, void *pDest, size_t nDestMax, int nValue,
                size_t nCount) {
  const int nRet = memset_s(pDest, nDestMax, nValue, nCount);
  return Finish(pFile, nLine, pFunction, "VUR_MEMSET_S", nRet, nRet != 0);
}

int VUR_MemcpyS(const char *pFile, int nLine, const char *pFunction, void *pDest, size_t nDestMax, const void *pSrc,
                size_t nCount) {
  const int nRet = memcpy_s(pDest, nDestMax, pSrc, nCount);
  return Finish(pFile, nLine, pFunction, "VUR_MEMCPY_S", nRet, nRet != 0);
}

int VUR_StrcpyS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pSrc) {
  const int nRet = strcpy_s(pDest, nDestMax, pSrc);
  return Finish(pFile, nLine, pFunction, "VUR_STRCPY_S", nRet, nRet != 0);
}

int VUR_StrncpyS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pSrc,
                 size_t nCount) {
  const int nRet = strncpy_s(pDest, nDestMax, pSrc, nCount);
  return Finish(pFile, nLine, pFunction, "VUR_STRNCPY_S", nRet, nRet != 0);
}

int VUR_StrcatS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pSrc) {
  const int nRet = strcat_s(pDest, nDestMax, pSrc);
  return Finish(pFile, nLine, pFunction, "VUR_STRCAT_S", nRet, nRet != 0);
}

int VUR_SprintfS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax, const char *pFormat,
                 ...) {
  va_list args;
  va_start(args, pFormat);
  const int nRet = vsprintf_s(pDest, nDestMax, pFormat, args);
  va_end(args);
  return Finish(pFile, nLine, pFunction, "VUR_SPRINTF_S", nRet, nRet < 0);
}

// The caller keeps ownership of args and must end it with va_end.
int VUR_VsprintfS(const char *pFile, int nLine, const char *pFunction, char *pDest, size_t nDestMax,
                  const char *pFormat, va_list args) {
  const int nRet = vsprintf_s(pDest, nDestMax, pFormat, args);
  return Finish(pFile, nLine, pFunction, "VUR_VSPRINTF_S", nRet, nRet < 0);
}

// A result of 0 or more counts as success, so input that fills fewer fields than asked is not
// reported; the caller must compare the count.
int VUR_SscanfS(const char *pFile, int nLine, const char *pFunction, const char *pBuffer, const char *pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  const int nRet = vsscanf_s(pBuffer, pFormat, args);
  va_end(args);
  return Finish(pFile, nLine, pFunction, "VUR_SSCANF_S", nRet, nRet < 0);
}
