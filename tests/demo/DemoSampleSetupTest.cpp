// The demo program against the producer and the shipped sample setup, copied
// into the test's private /var/tmp. What the demo must show grows with the
// functions the producer exports: while some are missing, the demo names the
// first one it needs and stops cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// Loads the producer in the test process and looks up each name. The result keeps the order of
// kDemoCalls, so its first entry is the function whose absence the demo meets first. If the
// library does not load, a text stands in for a name: the list must not be empty then, since empty
// means that everything is exported.
std::vector<std::string> MissingDemoCalls() {
  std::vector<std::string> vecMissing;
  // RTLD_NOW resolves the library's undefined functions at once, so an unresolved one makes the
  // load fail here. RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
  void *pLib = dlopen(ZT_VIR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (pLib == nullptr) return {"(the producer does not load)"};
  for (const char *pName : kDemoCalls)
    if (dlsym(pLib, pName) == nullptr) vecMissing.push_back(pName);
  dlclose(pLib);
  return vecMissing;
}

// Guards the real /var/tmp, since the tests copy setups there and one of them deletes both
// folders. It demands a tmpfs that holds neither folder. The tests leave their copies behind, so
// each needs a /var/tmp of its own; a second one in the same place is skipped. If statfs fails,
// the result is false and f_type is not looked at.
bool InPrivateVarTmp() {
  struct statfs info {};
  return statfs("/var/tmp", &info) == 0 && info.f_type == TMPFS_MAGIC && !fs::exists("/var/tmp/VirtualCamera") &&
         !fs::exists("/var/tmp/VirtualFrameGrabber");
}

TEST(DemoSampleSetup, ShowsTheSampleSetupAndGrabsWhatTheProducerOffers) {
  if (!InPrivateVarTmp()) GTEST_SKIP() << "needs the empty private /var/tmp of an end-to-end test";
  for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"})
    fs::copy(fs::path(ZT_SAMPLE_SETUP) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive);
  zt_fixture::CTempFolder out;

  // Grabs 3 frames each way, hence 6 in the totals below.
  const CDemoRun run = RunDemo({"--frames", "3", "--out", out.Path()}, "");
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

  const std::vector<std::string> vecMissing = MissingDemoCalls();
  // The checks above hold however much the producer exports. With a function missing, the run has
  // to end with code 3 and name the first gap, and the checks for grabbing and for the image are
  // left out.
  if (!vecMissing.empty()) {
    EXPECT_EQ(run.nExitCode, 3) << run.sOutput;
    EXPECT_TRUE(run.Has("  note: the producer does not export " + vecMissing.front() + "\n")) << run.sOutput;
    return;
  }
  EXPECT_EQ(run.nExitCode, 0) << run.sOutput;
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
  // The header is 3 + 8 + 4 = 15 bytes, as the size line "640 480" is longer than in the fake's
  // image. The Bayer frame is saved as grey, one byte a pixel, which gives the same 307200 bytes
  // as the payload.
  ASSERT_EQ(sImage.size(), 15u + 640 * 480);
  EXPECT_EQ(sImage.substr(0, 15), "P5\n640 480\n255\n");
}

// The copy does not overwrite: fs::copy throws when a file is already there. Callers must start
// without the two folders or remove them first.
void CopySampleSetup() {
  for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"})
    fs::copy(fs::path(ZT_SAMPLE_SETUP) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive);
}

const std::string kCameraBase = "/var/tmp/VirtualCamera";
// Built from kCameraBase, so it has to stay below it: globals in one source file are initialised
// in the order they are defined.
const std::string kGigEFolder = kCameraBase + "/Cameras/ZGE24A0017";

// A broken setup: the demo names the file it expected, says what is wrong
// with it, and what the files around it hold.
TEST(DemoSampleSetup, BrokenSetupsNameTheFileTheyExpected) {
  if (!InPrivateVarTmp()) GTEST_SKIP() << "needs the empty private /var/tmp of an end-to-end test";
  const std::string sIni = kCameraBase + "/VirtualCameraConfig.ini";
  const std::string sRegisters = kGigEFolder + "/ZT-GE640C_regfile.dat";
  // The junk INI has an opening bracket without a closing one, so no section is found, while the
  // untouched frame grabber file still lists 1. In the junk register file only "10 20" is an
  // address with a value, so 2 of 3 lines are wrong; the last one counts although no line break
  // ends it.
  const struct {
    const char *pName;
    // Damages a fresh copy of the setup. The lambdas capture by reference, so the two paths above
    // must outlive the table.
    std::function<void()> breakSetup;
    // Every text must appear in the output. One that spans a line break also requires its lines to
    // follow each other directly.
    std::vector<std::string> vecLines;
  } kCases[] = {
      {"junk INI",
       [&] { zt_fixture::WriteFile(sIni, "\x01\x02 no [sections here\n"); },
       {"No device to open.\n  setup: " + sIni + " lists no camera: it has no [section] besides [Global]\n",
        "  setup: /var/tmp/VirtualFrameGrabber/VirtualFrameGrabberConfig.ini lists 1 frame grabber\n"}},
      {"empty INI",
       [&] { zt_fixture::WriteFile(sIni, ""); },
       {"  setup: " + sIni + " lists no camera: it has no [section] besides [Global]\n"}},
      {"no INI", [&] { fs::remove(sIni); }, {"  setup: " + sIni + " does not exist\n"}},
      {"no description",
       [&] { fs::remove(kGigEFolder + "/ZT-GE640C.xml"); },
       {"  IFOpenDevice failed: ",
        "  setup: description " + kGigEFolder +
            "/ZT-GE640C.xml does not exist\n"
            "  setup: integer registers " +
            sRegisters + " parses: ",
        "  setup: string registers " + kGigEFolder + "/ZT-GE640C_strRegFile.dat parses: "}},
      {"description is a link",
       [&] {
         // The rename has to come first, because a link cannot be created over an existing name.
         // The relative target is looked up in the link's own folder and is the intact
         // description, so the link itself is the only thing wrong.
         fs::rename(kGigEFolder + "/ZT-GE640C.xml", kGigEFolder + "/real.xml");
         fs::create_symlink("real.xml", kGigEFolder + "/ZT-GE640C.xml");
       },
       {"  setup: description " + kGigEFolder + "/ZT-GE640C.xml is a link, which the producer does not follow\n"}},
      {"no register file",
       [&] { fs::remove(sRegisters); },
       {"  setup: integer registers " + sRegisters + " does not exist\n"}},
      {"no camera folder",
       [&] { fs::remove_all(kGigEFolder); },
       {"  setup: camera folder " + kGigEFolder + " does not exist\n"}},
      {"junk register file",
       [&] { zt_fixture::WriteFile(sRegisters, "junk\n10 20\nmore junk"); },
       {"  setup: integer registers " + sRegisters +
        " does not parse: 2 of 3 lines are not \"<hex address> <decimal value>\" (line 1: \"junk\")\n"}},
  };
  for (const auto &c : kCases) {
    // Each case starts from an undamaged setup: remove, copy, then break. Without the removal, the
    // damage of earlier cases would stay and the copy would fail. On the first pass there is
    // nothing to remove, which is no error.
    fs::remove_all("/var/tmp/VirtualCamera");
    fs::remove_all("/var/tmp/VirtualFrameGrabber");
    CopySampleSetup();
    c.breakSetup();
    zt_fixture::CTempFolder out;
    const CDemoRun run = RunDemo({"--frames", "1", "--out", out.Path()}, "");
    for (const std::string &sLine : c.vecLines)
      EXPECT_TRUE(run.Has(sLine)) << c.pName << ": missing " << sLine << "\n" << run.sOutput;
  }
}

// An open refused for the files it writes or for the camera's holder says
// which: here a later user after a root run, and a camera another process
// holds.
TEST(DemoSampleSetup, RefusedOpensSayWhy) {
  if (!InPrivateVarTmp()) GTEST_SKIP() << "needs the empty private /var/tmp of an end-to-end test";
  CopySampleSetup();
  {
    // The camera's lock as the producer takes it in the process that holds the camera.
    const std::string sLock = kCameraBase + "/ZGE24A0017.inuse";
    // O_CREAT makes the lock file if it is not there yet. O_CLOEXEC keeps the descriptor from
    // programs started later, which would otherwise share the lock instead of running into it.
    const int nFd = open(sLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(nFd, 0);
    // Start and length stay 0, which locks the whole file from its beginning. The zeroed l_pid
    // matters too, since locks of this kind require it to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The lock belongs to the open file and not to the process, and the call returns at once
    // instead of waiting if someone else holds it.
    ASSERT_EQ(fcntl(nFd, F_OFD_SETLK, &lock), 0);
    zt_fixture::CTempFolder out;
    const CDemoRun run = RunDemo({"--frames", "1", "--out", out.Path()}, "");
    // Closing releases the lock, so it may only happen after the demo has finished.
    close(nFd);
    // Matching both lines together shows that the reason follows directly after the failure it
    // explains.
    EXPECT_TRUE(
        run.Has("  IFOpenDevice failed: GC_ERR_ACCESS_DENIED (-1005); trying the next device\n"
                "  setup: another process holds the camera \"ZGE24A0017\"\n"))
        << run.sOutput;
  }
  // Changing owners and switching to another user need root. For other users the test ends here,
  // with the lock case checked.
  if (geteuid() != 0) return;
  // The setup as a root run leaves it; the demo runs as another user.
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kCameraBase))
    ASSERT_EQ(lchown(entry.path().c_str(), 0, 0), 0);
  // The loop above visits what lies below the folder but not the folder itself, which root created
  // in the copy. Mode 755 lets other users read and enter it but not create files in it.
  ASSERT_EQ(chmod(kCameraBase.c_str(), 0755), 0);
  // Clearing the supplementary groups matters, as a group kept from root could still grant access.
  const CDemoRun run =
      RunDemo({"--frames", "1", "--out", "/var/tmp/"}, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  // By shell convention 126 means that a command could not be executed and 127 that it was not
  // found. Neither says anything about the demo, so the test is skipped.
  if (run.nExitCode == 126 || run.nExitCode == 127)
    GTEST_SKIP() << "the demo cannot run as user 65534: " << run.sOutput;
  // Files that cannot be written give GC_ERR_IO, unlike the held camera above, which gives
  // GC_ERR_ACCESS_DENIED.
  EXPECT_TRUE(run.Has("  IFOpenDevice failed: GC_ERR_IO (-1010); trying the next device\n  setup: ")) << run.sOutput;
  EXPECT_TRUE(run.Has(" cannot write " + kCameraBase + " (owned by root, mode 755), which opening the camera writes\n"))
      << run.sOutput;
  // Moving on to the next device does not help here, so the run must say that none was left to
  // open.
  EXPECT_TRUE(run.Has("  no device could be opened\n")) << run.sOutput;
}

}  // namespace
