// A camera port's speed: small register reads and whole-description reads
// in 4 KiB chunks through GCReadPort, each beside a plain memory copy of the
// same bytes; and a camera's open and close, heartbeat thread included.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FixtureKit.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Used both as the folder name under Cameras and as the device ID to open, so it must match the
// sample setup in both places.
const char kCamera[] = "ZGE24A0017";
const uint64_t kRegister = 0x30840;
const uint64_t kDescriptionAddress = 0x100000;
// Both description benchmarks step by this size, which leaves the port call as the difference
// between them.
const size_t kChunk = 4096;

// The sample setup's GigE camera, copied into a temporary folder and opened
// through the module functions.
class CCameraPort {
 public:
  // A constructor cannot return an error, so a failed setup leaves m_hIface null and Open() then
  // returns false.
  CCameraPort() {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"})
      fs::copy(fs::path(ZT_SAMPLE_SETUP_DIR) / pFolder, fs::path(m_folder.Path()) / pFolder,
               fs::copy_options::recursive, error);
    if (error) return;
    // The reference text: the port's bytes are compared with it, and the in-memory benchmark
    // copies it.
    m_strXml = zt_fixture::ReadFile(m_folder.Path() + "/VirtualCamera/Cameras/" + kCamera + "/ZT-GE640C.xml");
    const std::string strCameras = m_folder.Path() + "/VirtualCamera";
    const std::string strGrabbers = m_folder.Path() + "/VirtualFrameGrabber";
    // The library is closed first and started again only after the base directories are set, so
    // that it starts on the temporary copy.
    ZT_GenTL_GCCloseLib();
    ZT_VIR_PresetBaseDirectories(strCameras.c_str(), strGrabbers.c_str());
    // The chain stops at the first failure, so no call runs on a handle that was not obtained. The
    // interface may already be open when the device list fails, which is why the handle is reset
    // to null.
    if (ZT_GenTL_GCInitLib() != GC_ERR_SUCCESS || ZT_GenTL_TLOpen(&m_hTL) != GC_ERR_SUCCESS ||
        ZT_GenTL_TLUpdateInterfaceList(m_hTL, nullptr, 0) != GC_ERR_SUCCESS ||
        ZT_GenTL_TLOpenInterface(m_hTL, "Virtual GigE Vision", &m_hIface) != GC_ERR_SUCCESS ||
        ZT_GenTL_IFUpdateDeviceList(m_hIface, nullptr, 0) != GC_ERR_SUCCESS)
      m_hIface = nullptr;
  }
  // Closing the library is the only teardown of the handles. It runs before the members are
  // destroyed, so the temporary folder still exists at that point.
  ~CCameraPort() { ZT_GenTL_GCCloseLib(); }
  // May be called again after Close(): the interface stays open, and only the device and port
  // handles are renewed.
  bool Open() {
    if (m_hIface == nullptr ||
        ZT_GenTL_IFOpenDevice(m_hIface, kCamera, DEVICE_ACCESS_CONTROL, &m_hDevice) != GC_ERR_SUCCESS ||
        ZT_GenTL_DevGetPort(m_hDevice, &m_hPort) != GC_ERR_SUCCESS)
      return false;
    // The URL is dropped and only the call's success counts; its time is part of
    // BM_CameraOpenClose.
    char chURL[256];
    size_t nSize = sizeof(chURL);
    return ZT_GenTL_GCGetPortURL(m_hPort, chURL, &nSize) == GC_ERR_SUCCESS;
  }
  // Closes the device alone; the stored device and port handles are stale until the next Open().
  bool Close() { return ZT_GenTL_DevClose(m_hDevice) == GC_ERR_SUCCESS; }
  IF_HANDLE Interface() const { return m_hIface; }
  PORT_HANDLE Port() const { return m_hPort; }
  const std::string &Xml() const { return m_strXml; }

 private:
  zt_fixture::CTempFolder m_folder;
  std::string m_strXml;
  TL_HANDLE m_hTL = nullptr;
  IF_HANDLE m_hIface = nullptr;
  DEV_HANDLE m_hDevice = nullptr;
  PORT_HANDLE m_hPort = nullptr;
};

void BM_RegisterReadThroughPort(benchmark::State &state) {
  CCameraPort camera;
  if (!camera.Open()) return state.SkipWithError("camera not opened");
  uint8_t chBytes[4];
  for (auto _ : state) {
    // The size is both input and output of GCReadPort, so it is set again for each read.
    size_t nSize = sizeof(chBytes);
    if (ZT_GenTL_GCReadPort(camera.Port(), kRegister, chBytes, &nSize) != GC_ERR_SUCCESS)
      return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(chBytes);
  }
  state.SetItemsProcessed(state.iterations());
  camera.Close();
}
BENCHMARK(BM_RegisterReadThroughPort);

void BM_RegisterCopyInMemory(benchmark::State &state) {
  const uint32_t nWord = 1;
  uint8_t chBytes[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(&nWord);
    std::memcpy(chBytes, &nWord, sizeof(chBytes));
    // Makes the copied bytes count as used; otherwise the compiler could drop the copy.
    benchmark::DoNotOptimize(chBytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterCopyInMemory);

void BM_DescriptionReadThroughPort(benchmark::State &state) {
  CCameraPort camera;
  if (!camera.Open()) return state.SkipWithError("camera not opened");
  const size_t nTotal = camera.Xml().size();
  std::vector<char> vecOut(nTotal);
  for (auto _ : state) {
    for (size_t nDone = 0; nDone < nTotal; nDone += kChunk) {
      // The last chunk is cut to what remains: 10000 bytes are read as 4096, 4096 and 1808.
      size_t nSize = nTotal - nDone < kChunk ? nTotal - nDone : kChunk;
      if (ZT_GenTL_GCReadPort(camera.Port(), kDescriptionAddress + nDone, &vecOut[nDone], &nSize) != GC_ERR_SUCCESS)
        return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(vecOut.data());
  }
  // Compared after the loop, outside the timing, so it checks the bytes left by the last pass.
  if (std::string(vecOut.begin(), vecOut.end()) != camera.Xml()) state.SkipWithError("description differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nTotal));
  camera.Close();
}
BENCHMARK(BM_DescriptionReadThroughPort);

void BM_DescriptionCopyInMemory(benchmark::State &state) {
  // The camera is built only for its description text and is not opened.
  CCameraPort camera;
  const std::string &strXml = camera.Xml();
  const size_t nTotal = strXml.size();
  // Without an Open() call, an empty text is the sign here that the setup failed.
  if (nTotal == 0) return state.SkipWithError("no description");
  std::vector<char> vecOut(nTotal);
  for (auto _ : state) {
    for (size_t nDone = 0; nDone < nTotal; nDone += kChunk) {
      const size_t nSize = nTotal - nDone < kChunk ? nTotal - nDone : kChunk;
      std::memcpy(&vecOut[nDone], strXml.data() + nDone, nSize);
    }
    benchmark::DoNotOptimize(vecOut.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nTotal));
}
BENCHMARK(BM_DescriptionCopyInMemory);

// Open and close of the camera: register files, description, node map and
// the heartbeat thread, which must stop at once on close.
void BM_CameraOpenClose(benchmark::State &state) {
  // Built outside the loop, so copying the folders and starting the library are not timed.
  CCameraPort camera;
  for (auto _ : state) {
    // Close() runs only after a successful Open(), so each pass starts with the camera closed.
    if (!camera.Open() || !camera.Close()) return state.SkipWithError("open or close failed");
  }
}
BENCHMARK(BM_CameraOpenClose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
