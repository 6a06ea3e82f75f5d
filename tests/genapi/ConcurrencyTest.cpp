// One camera's node map used from two threads at once, as the consumer's
// thread and a stream's receive thread do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;

// Checks that a node map stays consistent when threads share it. The first test lets a writer
// change features and invalidate nodes while a reader checks that each value is one that could
// have been set; the second holds the map's lock across pairs of calls. Worker threads only count
// problems in atomics, and the main thread asserts on the totals after joining.
TEST(Concurrency, TwoThreadsShareOneMap) {
  CTestMap m(ReadTestFile("area_camera_gev.xml"), true);
  m.port.SetBE32(0x20000, 1280);
  m.port.SetBE32(0x20004, 1024);
  m.port.SetBE32(0x20100, 640);
  m.port.SetBE32(0x20104, 480);
  m.port.SetBE32(0x20110, 0x11);
  m.port.SetBE32(0x20118, 0x01080001);
  m.port.SetBE32(0x30200, 7);
  m.port.SetBE32(0x30204, 1);
  std::atomic<int> nErrors{0};
  const int kRounds = 2000;

  std::thread writer([&] {
    CIntegerPtr width = m.Node("Width");
    CEnumerationPtr selector = m.Node("TriggerSelector");
    for (int i = 0; i < kRounds; ++i) {
      try {
        // Steps through 16, 20, up to 412, then starts again; the reader's range check relies on
        // these limits.
        width->SetValue(16 + 4 * (i % 100));
        *selector = (i % 2) ? "AcquisitionStart" : "FrameStart";
        m.ref._InvalidateNodes();
      } catch (...) {
        // An exception leaving a thread function would terminate the whole program, so it is
        // counted instead.
        ++nErrors;
      }
    }
  });
  std::thread reader([&] {
    CIntegerPtr payload = m.Node("PayloadSize");
    CEnumerationPtr source = m.Node("TriggerSource");
    CIntegerPtr width = m.Node("Width");
    for (int i = 0; i < kRounds; ++i) {
      try {
        // The initial width, or one the writer set.
        const int64_t w = width->GetValue(false, true);
        if (w != 640 && (w < 16 || w > 412 || w % 4)) ++nErrors;
        if (payload->GetValue() % 480) ++nErrors;
        const std::string s = source->ToString().str();
        if (s != "Software" && s != "Line1") ++nErrors;
        gcstring_vector names;
        CEnumerationPtr(m.Node("PixelFormat"))->GetSymbolics(names);
        if (names.size() != 3) ++nErrors;
      } catch (...) {
        ++nErrors;
      }
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(nErrors.load(), 0);
  // The last round is i = 1999, and 1999 % 100 = 99 gives 16 + 396 = 412.
  EXPECT_EQ(m.Int("Width")->GetValue(), 16 + 4 * ((kRounds - 1) % 100));
}

// The map's lock can be held from outside to make several calls one step.
TEST(Concurrency, ExternalLockHoldsOffOtherThreads) {
  CTestMap m(Reg("IntReg", "A", "0x100", 4, "RW") + Reg("IntReg", "B", "0x104", 4, "RW"));
  std::atomic<int> nTorn{0};
  std::thread checker([&] {
    for (int i = 0; i < 2000; ++i) {
      AutoLock lock(m.ref._GetLock());
      if (m.Int("A")->GetValue() != m.Int("B")->GetValue()) ++nTorn;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Between the two writes A is already i while B still holds the previous value; the lock keeps
    // the checker from comparing them then.
    AutoLock lock(m.ref._GetLock());
    m.Int("A")->SetValue(i);
    m.Int("B")->SetValue(i);
  }
  checker.join();
  EXPECT_EQ(nTorn.load(), 0);
}

}  // namespace
