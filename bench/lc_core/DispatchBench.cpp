// One export's dispatch on a valid handle (library flag, handle-factory
// look-up, the operation, release) with 1 and 8 threads, beside a plain
// mutex lock and unlock in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "HandleFactory/HandleFactory.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/ModuleKinds.h"

namespace {

class CBenchTL : public ITLModule {
 public:
  int GetNumInterfaces(uint32_t *piNumIfaces) override {
    *piNumIfaces = 1;
    return 0;
  }
  int Read(uint64_t, void *pBuffer, size_t *piSize) override {
    if (*piSize > 0) static_cast<uint8_t *>(pBuffer)[0] = 1;
    return 0;
  }
};

void *g_hTL = nullptr;
std::mutex g_mutex;

void StartLibrary() {
  // The logger writes its files below the working folder.
  char chTemplate[] = "/tmp/bench_lc_core_XXXXXX";
  if (mkdtemp(chTemplate) == nullptr || chdir(chTemplate) != 0) std::abort();
  if (GCInitLib() != GC_ERR_SUCCESS) std::abort();
  CBenchTL *pTL = nullptr;
  if (CreateHandle(&pTL) != GC_ERR_SUCCESS) std::abort();
  g_hTL = static_cast<CHandleObject *>(pTL);
}

void BM_ExportDispatch(benchmark::State &state) {
  uint32_t nCount = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TLGetNumInterfaces(g_hTL, &nCount));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportDispatch)->Threads(1)->Threads(8)->UseRealTime();

// The handle is looked up as a port, a cross-cast over the module's bases.
void BM_ExportDispatchPortView(benchmark::State &state) {
  uint32_t nValue = 0;
  for (auto _ : state) {
    size_t nSize = sizeof(nValue);
    benchmark::DoNotOptimize(GCReadPort(g_hTL, 0, &nValue, &nSize));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportDispatchPortView)->Threads(1)->Threads(8)->UseRealTime();

void BM_PlainMutexLockUnlock(benchmark::State &state) {
  for (auto _ : state) {
    g_mutex.lock();
    g_mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainMutexLockUnlock)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  StartLibrary();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)GCCloseLib();
  return 0;
}
