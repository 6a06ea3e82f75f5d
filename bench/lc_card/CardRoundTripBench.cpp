// Round trip of one 4-byte GenCP READMEM (command written, acknowledgement
// read) at four depths, in one run:
//   ModelDirect       the card model's request handler called directly
//   LibraryInProcess  the card library over the in-process backend
//   LibraryDaemon     the card library over the daemon (real ioctl on FUSE)
//   BareIoctlDaemon   the same two requests as bare ioctls on the same file
// plus BareIoctlDaemonVersion, the smallest request through FUSE. The
// library's own share is LibraryInProcess - ModelDirect and
// LibraryDaemon - BareIoctlDaemon.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CardEmulator/EmuBackend.h"
#include "LcDriver/LibLCRequests.h"
#include "LibLightController/LibLightController.h"

namespace {

// Times one command and its acknowledgement over paths of growing length, plus a version request
// as the floor for the device file. The model and bare cases fill the request structs themselves,
// while the two library cases share RunLibrary and differ in the OS calls chosen beforehand. A
// channel must be initialised first, because its two ids go into every later write, read and free
// request. Cases that need the daemon are skipped with an error when ZT_CARD_FUSE_DIR is not set,
// and main tries to restart the program where it is.
const uint8_t kReadMem[20] = {0x40, 0, 0x08, 0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0, 4};

// Only the presence of the variable counts; an empty value is accepted too.
bool InNamespace() { return std::getenv("ZT_CARD_FUSE_DIR") != nullptr; }

void BM_ModelDirect(benchmark::State &state) {
  CEmuCard card{EMU_CARD_CONFIG{}};
  CEmuLocalMemory memory;
  uint64_t nOpen = 0;
  card.Open(1, &nOpen);
  INIT_CHANNEL_PARAM stInit{};
  // The request fills stInit in place; the ids it leaves there address the channel in the loop
  // below.
  card.Ioctl(nOpen, LIBLC_REQ_INIT_CHANNEL, &stInit, sizeof(stInit), memory);
  uint8_t abyAck[1024];
  for (auto _ : state) {
    WRITE_CHANNEL_PARAM stWrite{};
    stWrite.nChannelIdA = stInit.nPortOrIdA;
    stWrite.nChannelIdB = stInit.nChannelIdB;
    // Buffers travel as 64-bit integers, so they must stay alive until the request has returned.
    stWrite.nDataAddress = reinterpret_cast<uint64_t>(kReadMem);
    stWrite.nTimeoutMs = 300;
    stWrite.nLength = 20;
    READ_CHANNEL_PARAM stRead{};
    stRead.nChannelIdA = stInit.nPortOrIdA;
    stRead.nChannelIdB = stInit.nChannelIdB;
    stRead.nBufferAddress = reinterpret_cast<uint64_t>(abyAck);
    // This field works both ways: the buffer size goes in and the received length comes out. The
    // struct is therefore rebuilt on each pass; otherwise the second read would offer only 12
    // bytes.
    stRead.nLength = sizeof(abyAck);
    stRead.nTimeoutMs = 300;
    if (card.Ioctl(nOpen, LIBLC_REQ_WRITE_CHANNEL, &stWrite, sizeof(stWrite), memory) != 0 ||
        card.Ioctl(nOpen, LIBLC_REQ_READ_CHANNEL, &stRead, sizeof(stRead), memory) != 0 || stRead.nLength != 12) {
      state.SkipWithError("model round trip failed");
      break;
    }
  }
  card.Close(nOpen);
}
BENCHMARK(BM_ModelDirect);

// Opens card 0 through the library and a channel on port 0.
struct CLibraryChannel {
  DEVICE_CONTEXT *pstDevice = nullptr;
  PORT_CONTEXT *pstPort = nullptr;
  CHANNEL_CONTEXT *pstChannel = nullptr;
  // Each step runs only if the one before it gave a pointer. After a failure the later pointers
  // stay null, which is how the destructor knows what to release.
  bool Open() {
    LibLC_Init();
    if (LibLC_EnumDevices() < 1) return false;
    pstDevice = LibLC_OpenDevice(LibLC_GetDeviceList());
    pstPort = pstDevice != nullptr ? LibLC_InitPort(pstDevice, 0) : nullptr;
    pstChannel = pstPort != nullptr ? LibLC_InitChannel(pstPort) : nullptr;
    return pstChannel != nullptr;
  }
  // Releases in reverse order of opening, channel before port before device, and then ends the
  // library even when Open stopped early.
  ~CLibraryChannel() {
    if (pstChannel != nullptr) LibLC_FreeChannel(pstChannel);
    if (pstPort != nullptr) LibLC_DeInitPort(pstPort);
    if (pstDevice != nullptr) LibLC_CloseDevice(pstDevice);
    LibLC_DeInit();
  }
};

// The caller must have chosen the OS calls before this runs. The channel is closed on return, so a
// backend that lives in the caller outlasts it.
void RunLibrary(benchmark::State &state) {
  CLibraryChannel stChannel;
  if (!stChannel.Open()) {
    state.SkipWithError("no card");
    return;
  }
  uint8_t abyAck[1024];
  for (auto _ : state) {
    // Both calls return a byte count: 20 for the whole command, then 12 for the 8-byte
    // acknowledgement header and 4 bytes of data.
    if (LibLC_WriteChannel(stChannel.pstChannel, kReadMem, 20, 300) != 20 ||
        LibLC_ReadChannel(stChannel.pstChannel, abyAck, sizeof(abyAck), 300) != 12) {
      state.SkipWithError("library round trip failed");
      break;
    }
  }
}

void BM_LibraryInProcess(benchmark::State &state) {
  CEmuBackend backend;
  backend.AddCard(EMU_CARD_CONFIG{});
  backend.Install();
  RunLibrary(state);
}
BENCHMARK(BM_LibraryInProcess);

void BM_LibraryDaemon(benchmark::State &state) {
  if (!InNamespace()) {
    state.SkipWithError("card daemon not available");
    return;
  }
  // BM_LibraryInProcess may have installed its backend earlier in the same process, so the OS
  // calls are set again before the library starts.
  LibLC_SetOsCalls(nullptr);
  RunLibrary(state);
}
// Part of the work happens in the daemon process, which this process's CPU time does not include,
// so wall-clock time is used.
BENCHMARK(BM_LibraryDaemon)->UseRealTime();

void BM_BareIoctlDaemon(benchmark::State &state) {
  int nFd = InNamespace() ? open("/dev/ztfglc0", O_RDWR | O_CLOEXEC) : -1;
  if (nFd < 0) {
    state.SkipWithError("card daemon not available");
    return;
  }
  INIT_CHANNEL_PARAM stInit{};
  if (ioctl(nFd, LIBLC_REQ_INIT_CHANNEL, &stInit) != 0) {
    state.SkipWithError("channel open failed");
    close(nFd);
    return;
  }
  uint8_t abyAck[1024];
  for (auto _ : state) {
    WRITE_CHANNEL_PARAM stWrite{};
    stWrite.nChannelIdA = stInit.nPortOrIdA;
    stWrite.nChannelIdB = stInit.nChannelIdB;
    stWrite.nDataAddress = reinterpret_cast<uint64_t>(kReadMem);
    stWrite.nTimeoutMs = 300;
    stWrite.nLength = 20;
    READ_CHANNEL_PARAM stRead{};
    stRead.nChannelIdA = stInit.nPortOrIdA;
    stRead.nChannelIdB = stInit.nChannelIdB;
    stRead.nBufferAddress = reinterpret_cast<uint64_t>(abyAck);
    stRead.nLength = sizeof(abyAck);
    stRead.nTimeoutMs = 300;
    if (ioctl(nFd, LIBLC_REQ_WRITE_CHANNEL, &stWrite) != 0 || ioctl(nFd, LIBLC_REQ_READ_CHANNEL, &stRead) != 0 ||
        stRead.nLength != 12) {
      state.SkipWithError("bare round trip failed");
      break;
    }
  }
  // Reached after a failed pass as well, since the loop is left with break; the channel is freed
  // before its file is closed.
  FREE_CHANNEL_PARAM stFree{stInit.nPortOrIdA, stInit.nChannelIdB};
  ioctl(nFd, LIBLC_REQ_FREE_CHANNEL, &stFree);
  close(nFd);
}
BENCHMARK(BM_BareIoctlDaemon)->UseRealTime();

void BM_BareIoctlDaemonVersion(benchmark::State &state) {
  int nFd = InNamespace() ? open("/dev/ztfglc0", O_RDWR | O_CLOEXEC) : -1;
  if (nFd < 0) {
    state.SkipWithError("card daemon not available");
    return;
  }
  for (auto _ : state) {
    // This request needs no channel, so the file is opened and used directly.
    DRIVER_U32_PARAM stVersion{};
    if (ioctl(nFd, LIBLC_REQ_DRIVER_VERSION, &stVersion) != 0) {
      state.SkipWithError("version request failed");
      break;
    }
    benchmark::DoNotOptimize(stVersion.nValue);
  }
  close(nFd);
}
BENCHMARK(BM_BareIoctlDaemonVersion)->UseRealTime();

}  // namespace

// The ZT_CARD_NS_SKIP test prevents an endless chain of restarts when the program is started again
// without the namespace.
int main(int argc, char **argv) {
  // The daemon cases need the private namespace: start this program again
  // inside it (the script runs it unchanged when it cannot make one).
  if (!InNamespace() && std::getenv("ZT_CARD_NS_SKIP") == nullptr) {
    // The script's own arguments end at the double dash, and this program's name and arguments
    // follow, so benchmark options survive the restart.
    std::vector<char *> vecArgs = {const_cast<char *>(ZT_CARD_NAMESPACE), const_cast<char *>("--daemon"),
                                   const_cast<char *>(ZT_CARD_DAEMON),    const_cast<char *>("--cards"),
                                   const_cast<char *>(ZT_CARD_FILE),      const_cast<char *>("--")};
    for (int i = 0; i < argc; ++i) vecArgs.push_back(argv[i]);
    // execv finds the end of the argument list by this null pointer.
    vecArgs.push_back(nullptr);
    // Returns only on failure. The program then goes on in place, and the daemon cases report
    // themselves as not available.
    execv(ZT_CARD_NAMESPACE, vecArgs.data());
    std::perror("bench_lc_card: starting the card namespace");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
