// Per iteration, against the in-process emulated card (no added latency):
//   InterfaceReadPort4     GCReadPort of 4 bytes on an interface handle
//                          (export, handle factory, interface, GenCP client)
//   ClientRead4            CGenCPModule::ReadMemory of 4 bytes on port 0
//   InterfaceXmlWindow/N   GCReadPort of N bytes inside the XML window
//   OpenClose/hit|miss     TLOpenInterface and IFClose with the description
//                          from the disk cache (filled by a first process), or
//                          read from the card and written to the cache at close
// The producer's own share of a register read is InterfaceReadPort4 minus
// ClientRead4 (same card, same run).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CardEmulator/EmuBackend.h"
#include "InterfaceLayer/GenCPModule.h"
#include "InterfaceLayerLC/InterfaceLayerLC.h"
#include "TransportLayer/TransportLayer.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/ModuleCreators.h"

namespace {

constexpr const char *kID = "LC-A-S1-300";

std::string g_strHome;

std::string CacheFolder() { return g_strHome + "/GenICam/xml/cache/"; }

// The producer started in-process over one emulated card, with one
// transport layer open.
struct CProducer {
  CProducer() {
    m_backend.Install();
    m_pCard = m_backend.AddCard(EMU_CARD_CONFIG{});
    SModuleCreators creators{};
    creators.pfnCreateTransportLayer = &CreateTransportLayerLC;
    creators.pfnCreateInterface = &CreateInterfaceLC;
    SetModuleCreators(creators);
    m_bOk = GCInitLib() == GC_ERR_SUCCESS && TLOpen(&m_hTL) == GC_ERR_SUCCESS;
  }
  ~CProducer() {
    if (m_hTL != nullptr) (void)TLClose(m_hTL);
    (void)GCCloseLib();
  }
  CEmuBackend m_backend;
  std::shared_ptr<CEmuCard> m_pCard;
  TL_HANDLE m_hTL = nullptr;
  bool m_bOk = false;
};

void BM_InterfaceReadPort4(benchmark::State &state) {
  CProducer producer;
  IF_HANDLE hIface = nullptr;
  if (!producer.m_bOk || TLOpenInterface(producer.m_hTL, kID, &hIface) != GC_ERR_SUCCESS) {
    state.SkipWithError("open failed");
    return;
  }
  uint32_t nValue = 0;
  for (auto _ : state) {
    size_t nSize = 4;
    if (GCReadPort(hIface, EMU_REG_FEATURES, &nValue, &nSize) != GC_ERR_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(nValue);
  }
  (void)IFClose(hIface);
}
BENCHMARK(BM_InterfaceReadPort4);

void BM_ClientRead4(benchmark::State &state) {
  CProducer producer;
  CDriverLib lib;
  CDriverDevice device;
  CDriverPort port;
  CGenCPModule client("IF_BENCH");
  if (!producer.m_bOk || lib.Init() != GC_ERR_SUCCESS || lib.EnumDevices() != 1 ||
      device.Init(lib.GetDeviceInfo(0)) != GC_ERR_SUCCESS || port.Init(&device, 0) != GC_ERR_SUCCESS ||
      client.Init(&port) != GC_ERR_SUCCESS) {
    state.SkipWithError("card setup failed");
    return;
  }
  uint8_t abyValue[4] = {0};
  for (auto _ : state) {
    if (client.ReadMemory(EMU_REG_FEATURES, abyValue, 4) != GC_ERR_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(abyValue);
  }
  client.Reset();
  port.DeInit();
  device.DeInit();
  lib.DeInit();
}
BENCHMARK(BM_ClientRead4);

void BM_InterfaceXmlWindow(benchmark::State &state) {
  CProducer producer;
  IF_HANDLE hIface = nullptr;
  if (!producer.m_bOk || TLOpenInterface(producer.m_hTL, kID, &hIface) != GC_ERR_SUCCESS) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> vecData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t nSize = vecData.size();
    if (GCReadPort(hIface, EMU_XML_ADDRESS, vecData.data(), &nSize) != GC_ERR_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(vecData.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  (void)IFClose(hIface);
}
BENCHMARK(BM_InterfaceXmlWindow)->Arg(4)->Arg(1024);

void BM_OpenClose(benchmark::State &state, bool bHit) {
  CProducer producer;
  IF_HANDLE hIface = nullptr;
  if (!producer.m_bOk) {
    state.SkipWithError("start failed");
    return;
  }
  for (auto _ : state) {
    if (!bHit) {
      state.PauseTiming();
      std::error_code error;
      for (const auto &entry : std::filesystem::directory_iterator(CacheFolder(), error))
        std::filesystem::remove(entry.path(), error);
      state.ResumeTiming();
    }
    if (TLOpenInterface(producer.m_hTL, kID, &hIface) != GC_ERR_SUCCESS || IFClose(hIface) != GC_ERR_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_OpenClose, hit, true);
BENCHMARK_CAPTURE(BM_OpenClose, miss, false);

}  // namespace

int main(int argc, char **argv) {
  // The logs and the XML cache go to a temporary folder.
  char chTemplate[] = "/tmp/bench_lc_iface_XXXXXX";
  const char *pDir = mkdtemp(chTemplate);
  if (pDir == nullptr || chdir(pDir) != 0) return 1;
  g_strHome = pDir;
  setenv("ALLUSERSPROFILE", pDir, 1);
  // The cache scans its folder once per process: a first process fills it,
  // so that this one finds the description there.
  const pid_t nChild = fork();
  if (nChild == 0) {
    CProducer producer;
    IF_HANDLE hIface = nullptr;
    const bool bOk = producer.m_bOk && TLOpenInterface(producer.m_hTL, kID, &hIface) == GC_ERR_SUCCESS &&
                     IFClose(hIface) == GC_ERR_SUCCESS;
    _exit(bOk ? 0 : 1);
  }
  int nStatus = 0;
  if (nChild < 0 || waitpid(nChild, &nStatus, 0) != nChild || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
    return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code error;
  std::filesystem::current_path("/tmp", error);
  std::filesystem::remove_all(g_strHome, error);
  return 0;
}
