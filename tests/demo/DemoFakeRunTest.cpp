// The demo program against a small fake producer: the whole run, and a
// clean close with one clear line when a function fails or is missing.
#include <gtest/gtest.h>

#include <string>

#include "DemoRun.h"
#include "FixtureKit.h"

namespace {

// Runs the demo with RunDemo against fake producers and judges it by exit code and printed text
// alone. The tests expect exit code 0 for a complete run or the help, 1 for a failed call or a
// producer that does not load, 2 for refused arguments and 3 for a producer that lacks functions.
// Has tells whether a text was printed, while Count tells how often, which is what proves that a
// problem is reported once and not again during the close. Count resumes one character after each
// hit, so overlapping matches count too.
size_t Count(const std::string &sText, const std::string &sPart) {
  size_t n = 0;
  for (size_t nPos = sText.find(sPart); nPos != std::string::npos; nPos = sText.find(sPart, nPos + 1)) ++n;
  return n;
}

TEST(DemoFakeRun, ShowsTheTreeGrabsBothWaysAndSavesTheFirstFrame) {
  zt_fixture::CTempFolder folder;
  // The frame count applies to each way of grabbing, so 4 gives 4 free-running and 4 triggered
  // frames, 8 in all. This fake carries its frame IDs on over the second start, hence 1 to 4 and
  // then 5 to 8.
  const CDemoRun run = RunDemo({"--producer", ZT_FAKE_PRODUCER, "--frames", "4", "--out", folder.Path()});
  EXPECT_EQ(run.nExitCode, 0) << run.sOutput;
  for (const char *pLine : {
           "  TL_INFO_ID               \"FakeProducer\"\n",
           "  TL_INFO_VENDOR           (GC_ERR_NOT_IMPLEMENTED -1003)\n",
           "System \"Fake System\"\n",
           "`-- Interface \"FakeIF\": display name \"Fake Interface\", TL type \"VIRGEV\"\n",
           "    `-- Device \"FAKE0001\": vendor \"Fakes\", model \"FakeCam\", serial \"FAKE0001\", user name "
           "\"Bench\", "
           "access ReadWrite\n",
           "  port URL     Local:///FakeCam.xml;100000;",
           "  description  FakeCam.xml, ",
           "  model        \"FakeCam\" by \"Fakes\", ",
           "  DeviceModelName  \"FakeCam\" ",
           "  Width            64 ",
           "  Height           48 ",
           "  PixelFormat      Mono8 (0x01080001) ",
           // Read with the selector the camera had: FrameBurstStart.
           "  TriggerMode      Off (0)                  Enumeration TriggerModeReg at 0x214\n",
           "Data stream \"Stream0\": payload 3072 bytes, 6 buffers announced and queued\n",
           "  free run: 4 of 4 frames, 64 x 48 Mono8, frame IDs 1 to 4, ",
           "  software trigger: 4 of 4 frames, 64 x 48 Mono8, frame IDs 5 to 8, ",
           ", 4 triggers sent\n",
           "  frames received    8 (4 free-running, 4 on software trigger)\n",
           "  first frame        saved\n",
           "Closed.\n",
       }) {
    // Has finds a text anywhere in the output, so the order of the list is not checked. Entries
    // that stop in the middle of a line leave the rest of that line open.
    EXPECT_TRUE(run.Has(pLine)) << "missing: " << pLine << "\n" << run.sOutput;
  }
  // The fake refuses to close a module with something open below it, and the
  // camera while its trigger settings differ from what they were.
  EXPECT_FALSE(run.Has("failed")) << run.sOutput;
  EXPECT_FALSE(run.Has("note:")) << run.sOutput;

  const std::string sImage = zt_fixture::ReadFile(folder.Path() + "/zt_demo_frame.pgm");
  // The header takes 13 bytes: 3 for the P5 line, 6 for the size line and 4 for the 255 line. One
  // byte a pixel follows, 64 * 48 = 3072. This must be an ASSERT, because the index below is only
  // valid when the size is right.
  ASSERT_EQ(sImage.size(), 13u + 64 * 48);
  EXPECT_EQ(sImage.substr(0, 13), "P5\n64 48\n255\n");
  EXPECT_EQ(static_cast<unsigned char>(sImage[13 + 5]), 5u);  // the fake's pattern byte i is i (first frame)
}

struct FailureCase {
  const char *pFunction;
  const char *pLine;
};

TEST(DemoFakeRun, AFailingCallIsOneLineAndEverythingStillCloses) {
  // The cases fail at ever later stages: before anything is open, while the description is read,
  // and with the data stream already open. The close therefore has more to undo each time.
  const FailureCase kCases[] = {
      {"TLOpen", "  TLOpen failed: GC_ERR_IO (-1010)\n"},
      {"GCReadPort", "  GCReadPort of the description failed: GC_ERR_IO (-1010)\n"},
      {"DSStartAcquisition", "  DSStartAcquisition failed: GC_ERR_IO (-1010)\n"},
  };
  for (const FailureCase &c : kCases) {
    // The second argument ends in a space because it is a prefix, here an environment setting such
    // as "ZT_FAKE_FAIL=TLOpen ".
    const CDemoRun run =
        RunDemo({"--producer", ZT_FAKE_PRODUCER, "--frames", "2"}, std::string("ZT_FAKE_FAIL=") + c.pFunction + " ");
    EXPECT_EQ(run.nExitCode, 1) << run.sOutput;
    EXPECT_TRUE(run.Has(c.pLine)) << run.sOutput;
    // Exactly one hit shows that closing after the failure brought no further failed call.
    EXPECT_EQ(Count(run.sOutput, "failed"), 1u) << run.sOutput;
    EXPECT_TRUE(run.Has("Closed.\n")) << run.sOutput;
  }
}

TEST(DemoFakeRun, MissingStreamFunctionsAreNotedOnce) {
  const CDemoRun run = RunDemo({"--producer", ZT_FAKE_PRODUCER_WITHOUT_STREAM});
  EXPECT_EQ(run.nExitCode, 3) << run.sOutput;
  EXPECT_TRUE(run.Has("  note: the producer does not export DevOpenDataStream\n")) << run.sOutput;
  EXPECT_EQ(Count(run.sOutput, "note:"), 1u) << run.sOutput;
  // The features are read before the stream is needed, so they still appear.
  EXPECT_TRUE(run.Has("  Width            64 ")) << run.sOutput;
  EXPECT_FALSE(run.Has("failed")) << run.sOutput;
  // The two lines are matched as one text, which also pins their order: close first, then the
  // verdict.
  EXPECT_TRUE(run.Has("Closed.\nIncomplete: the producer lacks functions the demo needs.\n")) << run.sOutput;
}

TEST(DemoFakeRun, RefusesBadArgumentsAndMissingProducers) {
  // Zero, a negative number, a word, and a number beyond 32 bits must all be refused and not
  // clamped or wrapped.
  for (const char *pFrames : {"0", "-3", "ten", "99999999999"}) {
    const CDemoRun run = RunDemo({"--frames", pFrames});
    EXPECT_EQ(run.nExitCode, 2) << pFrames << "\n" << run.sOutput;
    EXPECT_TRUE(run.Has("usage: zt_demo")) << run.sOutput;
  }
  // What was wrong comes before the usage.
  const struct {
    std::vector<std::string> vecArgs;
    // Each text runs over the line break into the usage, so one match proves both the reason and
    // its place before the usage.
    const char *pWhy;
  } kRefused[] = {
      {{"--bogus"}, "zt_demo: unknown argument \"--bogus\"\nusage: zt_demo"},
      {{"--frames"}, "zt_demo: --frames needs a value\nusage: zt_demo"},
      {{"--frames", "3", "--out"}, "zt_demo: --out needs a value\nusage: zt_demo"},
      {{"--out", "x.png"},
       "zt_demo: --out x.png: the first frame is written as PGM (.pgm) or PPM (.ppm), not as "
       ".png\nusage: zt_demo"},
  };
  for (const auto &c : kRefused) {
    const CDemoRun refused = RunDemo(c.vecArgs);
    EXPECT_EQ(refused.nExitCode, 2) << refused.sOutput;
    EXPECT_TRUE(refused.Has(c.pWhy)) << refused.sOutput;
  }
  EXPECT_EQ(RunDemo({"--help"}).nExitCode, 0);
  // The arguments are well formed here, so the failure counts as a failed run with code 1 and not
  // as a usage error with code 2.
  const CDemoRun run = RunDemo({"--producer", "/nonexistent/libNothing.so"});
  EXPECT_EQ(run.nExitCode, 1);
  EXPECT_TRUE(run.Has("Cannot load the producer /nonexistent/libNothing.so")) << run.sOutput;
}

}  // namespace
