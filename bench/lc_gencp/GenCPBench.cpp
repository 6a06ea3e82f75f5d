// One GenCP READMEM per iteration through the in-process emulated card:
//   ChannelRoundTrip/N  the command written and its acknowledgement read on
//                       the driver proxy's channel (no client)
//   ClientRead/N        CGenCPModule::ReadMemory of N bytes (one transaction)
// The client's own cost per transaction is ClientRead - ChannelRoundTrip.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CardEmulator/EmuBackend.h"
#include "InterfaceLayer/GenCPModule.h"
#include "LibLightController/LibLightController.h"
#include "ZtGenTL.h"

namespace {

// An emulated card with an opened port 0, for the life of one benchmark.
struct CCardPort {
  CCardPort() {
    m_backend.Install();
    LibLC_Init();
    EMU_CARD_CONFIG stConfig;
    stConfig.bZippedXml = false;
    m_pCard = m_backend.AddCard(stConfig);
    m_bOk = m_lib.Init() == GC_ERR_SUCCESS && m_lib.EnumDevices() == 1 &&
            m_device.Init(m_lib.GetDeviceInfo(0)) == GC_ERR_SUCCESS && m_port.Init(&m_device, 0) == GC_ERR_SUCCESS;
  }
  ~CCardPort() {
    m_port.DeInit();
    m_device.DeInit();
    m_lib.DeInit();
    LibLC_DeInit();
  }
  CEmuBackend m_backend;
  std::shared_ptr<CEmuCard> m_pCard;
  CDriverLib m_lib;
  CDriverDevice m_device;
  CDriverPort m_port;
  bool m_bOk = false;
};

void BM_ChannelRoundTrip(benchmark::State &state) {
  CCardPort card;
  CDriverChannel channel;
  if (!card.m_bOk || channel.Init(&card.m_port, false) != GC_ERR_SUCCESS) {
    state.SkipWithError("card setup failed");
    return;
  }
  const uint16_t nLength = static_cast<uint16_t>(state.range(0));
  uint8_t abyCommand[20] = {0x40, 0, 0x08, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0};
  abyCommand[18] = static_cast<uint8_t>(nLength >> 8);
  abyCommand[19] = static_cast<uint8_t>(nLength);
  std::vector<uint8_t> vecAck(1024);
  uint16_t nId = 0;
  for (auto _ : state) {
    abyCommand[6] = static_cast<uint8_t>(nId >> 8);
    abyCommand[7] = static_cast<uint8_t>(nId++);
    uint32_t nReceived = static_cast<uint32_t>(vecAck.size());
    if (channel.Write(abyCommand, sizeof(abyCommand), 300) < 0 || channel.Read(vecAck.data(), &nReceived, 300) != 0 ||
        nReceived != 8u + nLength) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(4)->Arg(1016);

void BM_ClientRead(benchmark::State &state) {
  CCardPort card;
  CGenCPModule client("IF_BENCH");
  if (!card.m_bOk || client.Init(&card.m_port) != GC_ERR_SUCCESS) {
    state.SkipWithError("card setup failed");
    return;
  }
  std::vector<uint8_t> vecData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (client.ReadMemory(EMU_XML_ADDRESS, vecData.data(), state.range(0)) != GC_ERR_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(vecData.data());
  }
}
BENCHMARK(BM_ClientRead)->Arg(4)->Arg(1016);

}  // namespace

BENCHMARK_MAIN();
