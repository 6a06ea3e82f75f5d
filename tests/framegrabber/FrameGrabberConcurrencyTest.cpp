// Trigger commands and register reads on a frame grabber while its cameras
// are closed and opened again on other threads, and while a camera's stream
// asks for its port image height.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "CameraFakes.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "TempSetup.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// One thread fires commands and reads a register without pause while two others each open and
// close their own camera 30 times on the same grabber. Every call must succeed, and every stream
// must be destroyed with its device.
TEST(FrameGrabberConcurrency, TriggersRaceTheCamerasClose) {
  // Closes a library an earlier test may have left open, so that GCInitLib below starts from the
  // new setup. The result is ignored because there may be nothing to close.
  ZT_GenTL_GCCloseLib();
  CTempSetup setup;
  zt_fixture::FrameGrabberSpec fg;
  fg.strInterfaceID = "FG";
  fg.strSerial = "SFG";
  fg.strModel = "MFG";
  fg.nTLayerType = 8;
  for (uint32_t k = 0; k < 4; ++k) {
    // Each step of 4 is the next 32-bit register, so this row covers 0x309E0, 0x309E4, 0x309E8 and
    // 0x309EC.
    fg.files.mapIntRegs[0x309E0 + 4 * k] = 0;
    fg.files.mapIntRegs[0x30A40 + 4 * k] = 0;
    fg.files.mapIntRegs[0x312A0 + 4 * k] = 0;
  }
  setup.Kit().AddFrameGrabber(fg);
  for (const char *pSerial : {"C0", "C1"}) {
    zt_fixture::CameraSpec cam;
    cam.strSerial = pSerial;
    cam.strModel = std::string("M") + pSerial;
    cam.nTLayerType = 0x100;
    cam.strInterfaceID = "FG";
    cam.files.strXml = SmallDescription("LittleEndian");
    cam.files.mapIntRegs = {{0x100, 1}};
    setup.Kit().AddCamera(cam);
  }
  ASSERT_TRUE(setup.Kit().Write());
  ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(ZT_GenTL_TLOpen(&hTL), GC_ERR_SUCCESS);
  ASSERT_EQ(ZT_GenTL_TLUpdateInterfaceList(hTL, nullptr, 0), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(ZT_GenTL_TLOpenInterface(hTL, "FG", &hIface), GC_ERR_SUCCESS);
  ASSERT_EQ(ZT_GenTL_IFUpdateDeviceList(hIface, nullptr, 0), GC_ERR_SUCCESS);
  auto *pGrabber = static_cast<CInterfaceLayer *>(hIface);
  // Ports 0 and 1 follow their software commands, line 0 too.
  const uint32_t nSoftware = __builtin_bswap32(0x50u);
  // The value was byte-swapped above, so on a little-endian host 0x50 goes out as the bytes 00 00
  // 00 50, most significant first.
  for (uint64_t iAddress : {0x309E0ull, 0x309E4ull, 0x312A0ull}) {
    size_t nSize = 4;
    ASSERT_EQ(ZT_GenTL_GCWritePort(hIface, iAddress, &nSoftware, &nSize), GC_ERR_SUCCESS);
  }

  StreamLog logs[2];
  std::atomic<bool> bStop{false};
  // The threads count failures here and the main thread checks the total once all have been
  // joined.
  std::atomic<int> nUnexpected{0};
  std::thread trigger([&] {
    const uint32_t nAny = 1;
    while (!bStop.load()) {
      for (uint64_t iAddress : {0x30A40ull, 0x30A44ull, 0x31250ull}) {
        size_t nSize = 4;
        if (ZT_GenTL_GCWritePort(hIface, iAddress, &nAny, &nSize) != GC_ERR_SUCCESS) ++nUnexpected;
      }
      uint32_t nValue = 0;
      size_t nSize = 4;
      if (ZT_GenTL_GCReadPort(hIface, 0x31020, &nValue, &nSize) != GC_ERR_SUCCESS) ++nUnexpected;
    }
  });
  std::thread cameras[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes i while the thread runs. Everything
    // else is shared by reference and outlives the joins.
    cameras[i] = std::thread([&, i] {
      const std::string strSerial = "C" + std::to_string(i);
      for (int nRound = 0; nRound < 30; ++nRound) {
        DEV_HANDLE hDevice = nullptr;
        if (ZT_GenTL_IFOpenDevice(hIface, strSerial.c_str(), DEVICE_ACCESS_CONTROL, &hDevice) != GC_ERR_SUCCESS) {
          ++nUnexpected;
          // Without a handle the rest of the round has nothing to work on. The skipped stream
          // would also leave the destroyed count below 30.
          continue;
        }
        auto *pDevice = static_cast<CDeviceLayer *>(hDevice);
        if (AttachRecordingStream(pDevice, &logs[i]) == nullptr) ++nUnexpected;
        // The stream's acquisition start asks the grabber for its height.
        uint32_t nHeight = 0;
        // The device pointer is valid only until DevClose, so the height is asked for while the
        // camera is still open.
        if (pGrabber->GetPortImageHeight(pDevice, &nHeight) != GC_ERR_SUCCESS) ++nUnexpected;
        std::this_thread::yield();
        if (ZT_GenTL_DevClose(hDevice) != GC_ERR_SUCCESS) ++nUnexpected;
      }
    });
  }
  // The camera threads are joined before the stop flag is set, so triggers keep coming through the
  // last close.
  for (std::thread &camera : cameras) camera.join();
  bStop.store(true);
  trigger.join();
  EXPECT_EQ(nUnexpected.load(), 0);
  for (StreamLog &log : logs) {
    // One stream is attached per round, so 30 destructions per camera mean that no close left its
    // stream behind.
    EXPECT_EQ(log.nDestroyed.load(), 30);
    // Each recorded signal must hold exactly one entry, 1 or 2. A list such as {1, 2} or an empty
    // one fails.
    for (const auto &vecSignal : log.Signals())
      EXPECT_TRUE(vecSignal == std::vector<uint32_t>{1} || vecSignal == std::vector<uint32_t>{2});
  }
  ZT_GenTL_GCCloseLib();
}

}  // namespace
