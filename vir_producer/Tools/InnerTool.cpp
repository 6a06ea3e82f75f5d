#include "Tools/InnerTool.h"

#include <atomic>

#include "VurRuntime.h"
#include "ZtGenTL.h"

namespace {

std::atomic<bool> g_bSecureCallReportInit{false};

}  // namespace

void InitSecureCallReport() { g_bSecureCallReportInit.store(true, std::memory_order_release); }

bool IsSecureCallReportInit() { return g_bSecureCallReportInit.load(std::memory_order_acquire); }
