// The log sink: the one place where diagnostic texts of code shared by both
// producers go. Without a sink the texts are discarded before formatting.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "VurRuntime.h"

namespace {

std::atomic<VUR_LOG_SINK> g_pfnSink{nullptr};

}  // namespace

void VUR_SetLogSink(VUR_LOG_SINK pfnSink) { g_pfnSink.store(pfnSink, std::memory_order_release); }

int VUR_HasLogSink(void) { return g_pfnSink.load(std::memory_order_acquire) != nullptr ? 1 : 0; }

void VUR_LogV(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pFormat, va_list args) {
  const VUR_LOG_SINK pfnSink = g_pfnSink.load(std::memory_order_acquire);
  if (pfnSink == nullptr || pFormat == nullptr) return;
  char chText[VUR_LOG_TEXT_MAX];
  const int nLength = vsnprintf(chText, sizeof(chText), pFormat, args);
  if (nLength < 0) chText[0] = '\0';
  pfnSink(nLevel, pFile != nullptr ? pFile : "", nLine, pFunction != nullptr ? pFunction : "", chText);
}

void VUR_Log(int nLevel, const char *pFile, int nLine, const char *pFunction, const char *pFormat, ...) {
  if (g_pfnSink.load(std::memory_order_acquire) == nullptr) return;
  va_list args;
  va_start(args, pFormat);
  VUR_LogV(nLevel, pFile, nLine, pFunction, pFormat, args);
  va_end(args);
}
