// Cost of a device-list update as the number of camera sections grows.
#include <benchmark/benchmark.h>

#include <string>

#include "FixtureKit.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Writes a fixture of N virtual cameras to a temporary folder, points the library at its two
// roots, opens one interface and times a device-list update plus a count query per iteration. The
// fixture is written and the roots are preset before the library is initialised, and the interface
// list is updated before the interface is opened. The count from the last pass is compared with N
// after the loop, so a wrong enumeration ends as an error instead of a timing.
void BM_IFUpdateDeviceList(benchmark::State &state) {
  zt_fixture::CTempFolder folder;
  const std::string strCameraRoot = folder.Path() + "/VirtualCamera";
  const std::string strGrabberRoot = folder.Path() + "/VirtualFrameGrabber";
  zt_fixture::CFixtureKit kit(strCameraRoot, strGrabberRoot);
  const int nCameras = static_cast<int>(state.range(0));
  for (int i = 0; i < nCameras; ++i) {
    zt_fixture::CameraSpec cam;
    // The index goes into the serial and the user name, so camera 2 is CAM2 and Cam2; the
    // remaining keys are equal for every camera.
    cam.strSerial = "CAM" + std::to_string(i);
    cam.strModel = "Model";
    cam.nTLayerType = 1;
    cam.strManufacturerName = "Maker";
    cam.strDeviceVersion = "1.0";
    cam.strUserDefinedName = "Cam" + std::to_string(i);
    cam.vecExtraKeys = {{"nDevTypeInfo", "1"},
                        {"nMajorVer", "1"},
                        {"nMinorVer", "0"},
                        {"nMacAddrHigh", "11"},
                        {"nMacAddrLow", "22334455"},
                        {"nCurrentIp", "C0A80001"},
                        {"nCurrentSubNetMask", "FFFFFF00"},
                        {"nDefultGateWay", "C0A800FE"},
                        {"nIpCfgCurrent", "4"},
                        {"nIpCfgOption", "7"},
                        {"nNetExport", "0"}};
    cam.files.bWrite = false;
    kit.AddCamera(cam);
  }
  if (!kit.Write()) {
    state.SkipWithError("fixture not written");
    return;
  }
  ZT_VIR_PresetBaseDirectories(strCameraRoot.c_str(), strGrabberRoot.c_str());
  ZT_GenTL_GCInitLib();
  TL_HANDLE hTL = nullptr;
  IF_HANDLE hIface = nullptr;
  ZT_GenTL_TLOpen(&hTL);
  ZT_GenTL_TLUpdateInterfaceList(hTL, nullptr, 0);
  if (ZT_GenTL_TLOpenInterface(hTL, "Virtual GigE Vision", &hIface) != GC_ERR_SUCCESS) {
    state.SkipWithError("interface not opened");
    ZT_GenTL_GCCloseLib();
    return;
  }
  uint32_t nNum = 0;
  for (auto _ : state) {
    bool8_t bChanged = 0;
    ZT_GenTL_IFUpdateDeviceList(hIface, &bChanged, 0);
    ZT_GenTL_IFGetNumDevices(hIface, &nNum);
    benchmark::DoNotOptimize(nNum);
  }
  if (nNum != static_cast<uint32_t>(nCameras)) state.SkipWithError("wrong device count");
  state.SetComplexityN(nCameras);
  ZT_GenTL_GCCloseLib();
}

// The argument becomes N, and the times at 1, 16 and 256 cameras are fitted to a straight line in
// N.
BENCHMARK(BM_IFUpdateDeviceList)->Arg(1)->Arg(16)->Arg(256)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
