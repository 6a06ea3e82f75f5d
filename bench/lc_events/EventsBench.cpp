// Over the in-process emulated card (its channels carry at most 1024 bytes,
// so at most 84 items per packet):
//   RawEventPackets/K    one packet of K items pushed by the card and read on
//                        a bare asynchronous channel of the event port
//   TriggerEventItems/K  the same packet through CIFEventTrigger's thread, all
//                        K items taken with GetData (items per second)
//   RawChunkWrite        one 1008-byte WRITEMEM of a whole firmware chunk
//   FirmwareWrite/N      CGenCPModule::WriteFirmware of N bytes (bytes per second)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CardEmulator/EmuBackend.h"
#include "DriverLayer/LightController/DriverProxy.h"
#include "EventModule/EventModule.h"
#include "InterfaceLayer/GenCPModule.h"
#include "LibLightController/LibLightController.h"
#include "ZtGenTL.h"

namespace {

// An emulated card with its port 0 and its event port opened.
struct CCard {
  // The backend is installed before the library starts, and the card is added before enumeration,
  // which must find exactly one device. The chain stops at the first failing step; a constructor
  // cannot return that, so users must check m_bOk before touching the ports.
  CCard() {
    m_backend.Install();
    LibLC_Init();
    EMU_CARD_CONFIG stConfig;
    stConfig.bZippedXml = false;
    m_pCard = m_backend.AddCard(stConfig);
    m_bOk = m_lib.Init() == GC_ERR_SUCCESS && m_lib.EnumDevices() == 1 &&
            m_device.Init(m_lib.GetDeviceInfo(0)) == GC_ERR_SUCCESS && m_port.Init(&m_device, 0) == GC_ERR_SUCCESS &&
            m_eventPort.Init(&m_device, m_pCard->EventPort()) == GC_ERR_SUCCESS;
  }
  // Closes both ports before their device, the device before the driver library, and the card
  // library last.
  ~CCard() {
    m_eventPort.DeInit();
    m_port.DeInit();
    m_device.DeInit();
    m_lib.DeInit();
    LibLC_DeInit();
  }
  // Being the first member, the backend is destroyed last, after the driver objects that run over
  // it.
  CEmuBackend m_backend;
  std::shared_ptr<CEmuCard> m_pCard;
  CDriverLib m_lib;
  CDriverDevice m_device;
  CDriverPort m_port;
  CDriverPort m_eventPort;
  bool m_bOk = false;
};

// All items share one id and differ in their second field, which counts from 0 to nCount - 1.
std::vector<EMU_EVENT_ITEM> Items(int64_t nCount) {
  std::vector<EMU_EVENT_ITEM> vecItems;
  for (int64_t i = 0; i < nCount; ++i) vecItems.push_back({0x9000, static_cast<uint64_t>(i)});
  return vecItems;
}

void BM_RawEventPackets(benchmark::State &state) {
  CCard card;
  CDriverChannel channel;
  if (!card.m_bOk || channel.Init(&card.m_eventPort, true) != GC_ERR_SUCCESS) {
    state.SkipWithError("card setup failed");
    return;
  }
  const std::vector<uint8_t> vecPacket = EmuBuildEventPacket(Items(state.range(0)));
  std::vector<uint8_t> vecBuffer(IF_EVENT_RECV_SIZE);
  // The request is capped at what the channel can transfer, even if the receive buffer is larger.
  const uint32_t nWant = static_cast<uint32_t>(std::min<uint64_t>(vecBuffer.size(), channel.GetMaxTransferLength()));
  state.counters["max_transfer"] = static_cast<double>(channel.GetMaxTransferLength());
  for (auto _ : state) {
    card.m_pCard->PushEventPacket(vecPacket);
    // Read replaces this with the received length, so the full size has to be set again on every
    // pass.
    uint32_t nReceived = nWant;
    if (channel.Read(vecBuffer.data(), &nReceived, 1000) != GC_ERR_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Pushes one packet and takes all of its items before pushing the next, so packets do not pile up.
// The time includes the hand-over from the trigger's thread to this one.
void BM_TriggerEventItems(benchmark::State &state) {
  CCard card;
  if (!card.m_bOk) {
    state.SkipWithError("card setup failed");
    return;
  }
  // Holds the address of the card's event port; being declared after the card, it is destroyed
  // before the port is closed.
  CIFEventTrigger trigger(&card.m_eventPort, "bench", 5);
  if (trigger.Init() != GC_ERR_SUCCESS) {
    state.SkipWithError("trigger init failed");
    return;
  }
  const std::vector<uint8_t> vecPacket = EmuBuildEventPacket(Items(state.range(0)));
  for (auto _ : state) {
    card.m_pCard->PushEventPacket(vecPacket);
    for (int64_t i = 0; i < state.range(0); ++i) {
      EventNode stNode{};
      size_t nSize = sizeof(stNode);
      if (trigger.GetData(&stNode, &nSize, 1000) != GC_ERR_SUCCESS) {
        state.SkipWithError("GetData failed");
        // Leaves both loops at once, so no item rate is set for a failed run.
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RawChunkWrite(benchmark::State &state) {
  CCard card;
  CGenCPModule client;
  if (!card.m_bOk || client.Init(&card.m_port) != GC_ERR_SUCCESS) {
    state.SkipWithError("client setup failed");
    return;
  }
  // One whole image of 988 bytes in one chunk: the card accepts it every time.
  std::vector<uint8_t> vecChunk(1008, 0);
  for (size_t i = 20; i < vecChunk.size(); ++i) vecChunk[i] = static_cast<uint8_t>(i);
  // Covers only the 988 bytes behind the 20-byte header, and must be computed after they are
  // filled.
  const uint32_t nCrc = EmuCrc32Signed(0, vecChunk.data() + 20, 988);
  // The checksum is stored most significant byte first: 0x11223344 would become 11 22 33 44.
  const uint8_t abyHeader[20] = {0,
                                 1,
                                 0x03,
                                 0xDC,
                                 static_cast<uint8_t>(nCrc >> 24),
                                 static_cast<uint8_t>(nCrc >> 16),
                                 static_cast<uint8_t>(nCrc >> 8),
                                 static_cast<uint8_t>(nCrc),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0x03,
                                 0xDC,
                                 0,
                                 0,
                                 0,
                                 0};
  // Fills only the first 20 bytes, which lie outside the checksummed range, so the checksum stays
  // valid.
  std::copy(abyHeader, abyHeader + 20, vecChunk.begin());
  for (auto _ : state) {
    if (client.WriteMemory(EMU_REG_FIRMWARE, vecChunk.data(), static_cast<int32_t>(vecChunk.size())) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  // Counts the 988 payload bytes and not the 1008 sent, so the rate can be compared with that of
  // BM_FirmwareWrite.
  state.SetBytesProcessed(state.iterations() * 988);
}

void BM_FirmwareWrite(benchmark::State &state) {
  CCard card;
  CGenCPModule client;
  if (!card.m_bOk || client.Init(&card.m_port) != GC_ERR_SUCCESS) {
    state.SkipWithError("client setup failed");
    return;
  }
  std::vector<uint8_t> vecImage(static_cast<size_t>(state.range(0)));
  // The cast keeps the low byte, so index 37 gives 259 - 256 = 3; the pattern repeats after 256
  // bytes.
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    if (client.WriteFirmware(vecImage.data(), vecImage.size()) != GC_ERR_SUCCESS) {
      state.SkipWithError("firmware write failed");
      break;
    }
  }
  // Counts image bytes only; whatever the client adds to carry them shows up as a lower rate.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// 80 items stay below the limit of 84 per packet, so one push is still one packet.
BENCHMARK(BM_RawEventPackets)->Arg(1)->Arg(80)->UseRealTime();
// The trigger's thread does part of the work, so wall-clock time is measured instead of the CPU
// time of the benchmark thread.
BENCHMARK(BM_TriggerEventItems)->Arg(1)->Arg(80)->UseRealTime();
BENCHMARK(BM_RawChunkWrite)->UseRealTime();
BENCHMARK(BM_FirmwareWrite)->Arg(64 * 1024)->UseRealTime();
BENCHMARK_MAIN();
