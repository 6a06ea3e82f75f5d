// zt_lc_demo against the card daemon in a private mount namespace: it lists
// the cards, reads the description, receives the trigger events and upgrades
// a firmware file to 100 %.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "DemoRun.h"

TEST(LcDemoE2E, DrivesTriggersAndUpgradeOfACard) {
  const char *pSkip = getenv("ZT_CARD_NS_SKIP");
  if (pSkip != nullptr) GTEST_SKIP() << "card daemon not available: " << pSkip;
  if (getenv("ZT_CARD_FUSE_DIR") == nullptr) GTEST_SKIP() << "not started through zt-card-namespace";
  // /var/tmp is a private tmpfs here: the XML cache and the firmware file stay in it.
  std::filesystem::create_directories("/var/tmp/lc_demo_e2e/home");
  const CDemoRun run =
      RunDemo({"--producer", ZT_LC_LIBRARY}, "ALLUSERSPROFILE=/var/tmp/lc_demo_e2e/home TMPDIR=/var/tmp/lc_demo_e2e ");
  EXPECT_EQ(run.nExitCode, 0) << run.sOutput;
  for (const char *pLine :
       {"cards: 2 interfaces", "opened LC-A-", "DeviceModelName", "received 3 of 3 trigger events",
        "firmware upgrade: /var/tmp/lc_demo_e2e/", "upgrade finished: 100 %", "log lines:", "lc demo: done"}) {
    EXPECT_TRUE(run.Has(pLine)) << "missing \"" << pLine << "\" in:\n" << run.sOutput;
  }
  EXPECT_FALSE(run.Has("failed")) << run.sOutput;
}
