// The demo program against the producer and the shipped sample setup, copied
// into the test's private /var/tmp. What the demo must show grows with the
// functions the producer exports: while some are missing, the demo names the
// first one it needs and stops cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DemoRun.h"
#include "FixtureKit.h"

namespace {

namespace fs = std::filesystem;

// The functions the demo calls, in the order it first calls them.
const char *const kDemoCalls[] = {"GCInitLib",
                                  "GCGetInfo",
                                  "TLOpen",
                                  "TLGetInfo",
                                  "TLUpdateInterfaceList",
                                  "TLGetNumInterfaces",
                                  "TLGetInterfaceID",
                                  "TLGetInterfaceInfo",
                                  "TLOpenInterface",
                                  "IFUpdateDeviceList",
                                  "IFGetNumDevices",
                                  "IFGetDeviceID",
                                  "IFGetDeviceInfo",
                                  "IFOpenDevice",
                                  "DevGetPort",
                                  "GCGetPortURL",
                                  "GCReadPort",
                                  "DevGetNumDataStreams",
                                  "DevGetDataStreamID",
                                  "DevOpenDataStream",
                                  "DSGetInfo",
                                  "DSAllocAndAnnounceBuffer",
                                  "DSQueueBuffer",
                                  "GCRegisterEvent",
                                  "DSStartAcquisition",
                                  "EventGetData",
                                  "DSGetBufferInfo",
                                  "DSStopAcquisition",
                                  "DSFlushQueue",
                                  "GCWritePort",
                                  "DSRevokeBuffer",
                                  "GCUnregisterEvent",
                                  "DSClose",
                                  "DevClose",
                                  "IFClose",
                                  "TLClose",
                                  "GCCloseLib"};

// Looks up each name of kDemoCalls in the producer and keeps the table's order, so the first entry
// is the function the demo misses first.
std::vector<std::string> MissingDemoCalls() {
  std::vector<std::string> vecMissing;
  // RTLD_NOW resolves the library's symbols at once, so unresolved ones show as a load failure
  // here. RTLD_LOCAL keeps its symbols from being used by libraries loaded later.
  void *pLib = dlopen(ZT_VIR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  // An empty list would mean a complete producer. This text makes the list non-empty, so the
  // caller takes the branch for absent functions and looks for a note that contains it.
  if (pLib == nullptr) return {"(the producer does not load)"};
  for (const char *pName : kDemoCalls)
    if (dlsym(pLib, pName) == nullptr) vecMissing.push_back(pName);
  // The collected names come from kDemoCalls and not from the library, so they stay valid after it
  // is unloaded.
  dlclose(pLib);
  return vecMissing;
}

// Tells whether /var/tmp is a tmpfs mount without either sample folder. An ordinary /var/tmp on
// disk does not qualify, which keeps the test from writing into a real setup.
bool InPrivateVarTmp() {
  struct statfs info {};
  // The statfs result is tested first, so f_type counts only when the call has filled it in.
  return statfs("/var/tmp", &info) == 0 && info.f_type == TMPFS_MAGIC && !fs::exists("/var/tmp/VirtualCamera") &&
         !fs::exists("/var/tmp/VirtualFrameGrabber");
}

// What is expected depends on the producer: the listing of modules is required in any case, the
// frames and the image only when none of the demo's functions is absent.
TEST(DemoSampleSetup, ShowsTheSampleSetupAndGrabsWhatTheProducerOffers) {
  if (!InPrivateVarTmp()) GTEST_SKIP() << "needs the empty private /var/tmp of an end-to-end test";
  // The folders must be in place before the demo starts. The test does not remove the copies, so a
  // second run in the same /var/tmp finds them and skips.
  for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"})
    fs::copy(fs::path(ZT_SAMPLE_SETUP) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive);
  zt_fixture::CTempFolder out;

  // No --producer is given, so the demo has to find the producer by itself. Three frames are asked
  // for in each of the two ways of grabbing.
  const CDemoRun run = RunDemo({"--frames", "3", "--out", out.Path()}, "");
  // These lines come from the listing and the closing, and are checked before it is known whether
  // functions are absent.
  for (const char *pLine : {
           "  TL_INFO_ID               \"ZtProducerVIR.dll\"\n",
           "  TL_INFO_GENTL_VER_MINOR  5\n",
           "System \"VIR GenTL Producer\"\n",
           "|-- Interface \"Virtual GigE Vision\": display name \"Virtual GigE Vision\", TL type \"VIRGEV\"\n",
           "|   |-- Device \"ZGE24A0017\": vendor \"ZTFG\", model \"ZT-GE640C\", serial \"ZGE24A0017\", "
           "user name \"Inspect-Top\", access ReadWrite\n",
           "Device \"ZU324B0042\": vendor \"ZTFG\", model \"ZT-U3M512\", serial \"ZU324B0042\", "
           "user name \"Bench-Mono\"",
           "`-- Interface \"ZTFG-CXP-FG24C0005\": ",
           "Device \"ZCX24C0101\": ",
           "Opening device \"ZGE24A0017\" on interface \"Virtual GigE Vision\"\n",
           "Closed.\n",
       }) {
    EXPECT_TRUE(run.Has(pLine)) << "missing: " << pLine << "\n" << run.sOutput;
  }
  // Exported functions answer as they should; only missing ones are noted.
  EXPECT_FALSE(run.Has("failed")) << run.sOutput;

  // The test process loads the library itself, so its view of the exports does not rest on what
  // the demo reports.
  const std::vector<std::string> vecMissing = MissingDemoCalls();
  if (!vecMissing.empty()) {
    EXPECT_EQ(run.nExitCode, 3) << run.sOutput;
    // The demo has to name the same first function as the lookup above.
    EXPECT_TRUE(run.Has("  note: the producer does not export " + vecMissing.front() + "\n")) << run.sOutput;
    // Without the full set of functions there are no frames to check, so the test ends here as
    // passed.
    return;
  }
  EXPECT_EQ(run.nExitCode, 0) << run.sOutput;
  // The payload is 640 * 480 = 307200 bytes at one byte per pixel. Six frames are the 3
  // free-running and 3 triggered ones together.
  for (const char *pLine : {
           "  port URL     local:ZT-GE640C.xml;100000;",
           // The description's ModelName attribute: letters, digits and underscores.
           "  model        \"ZT_GE640C\" by \"ZTFG\", ",
           "  Width            640 ",
           "  Height           480 ",
           "  PixelFormat      BayerRG8 (0x01080009) ",
           "Data stream \"Stream0\": payload 307200 bytes, ",
           // A GigE Vision camera numbers frames from 1 at every start.
           "  free run: 3 of 3 frames, 640 x 480 BayerRG8, frame IDs 1 to 3, ",
           "  software trigger: 3 of 3 frames, 640 x 480 BayerRG8, frame IDs 1 to 3, ",
           "  frames received    6 (3 free-running, 3 on software trigger)\n",
           "  first frame        saved\n",
       }) {
    EXPECT_TRUE(run.Has(pLine)) << "missing: " << pLine << "\n" << run.sOutput;
  }
  const std::string sImage = zt_fixture::ReadFile(out.Path() + "/zt_demo_frame.pgm");
  // The header takes 3 + 8 + 4 = 15 bytes, so the file has 307215. The Bayer frame is stored as a
  // grey image, one byte per pixel.
  ASSERT_EQ(sImage.size(), 15u + 640 * 480);
  EXPECT_EQ(sImage.substr(0, 15), "P5\n640 480\n255\n");
}

}  // namespace
