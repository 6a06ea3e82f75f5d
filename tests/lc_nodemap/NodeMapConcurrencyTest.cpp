// Maps of different interfaces are used from different threads at once; the
// first maps install the safe-call reporter concurrently.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NodeMapTestSupport.h"
#include "Tools/InnerTool.h"

namespace {

// Every thread owns its port and parser; what they share is the constant input and the atomic
// failure count. Odd threads load the zip, even ones the text.
TEST(LcNodeMapConcurrency, SeparateMapsInParallelThreads) {
  const std::string strXml = FixtureXml();
  const std::string strZip = MakeZip("LightControllerInterface.xml", strXml, true);
  std::atomic<int> nFailures{0};
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < 8; ++t) {
    vecThreads.emplace_back([&, t] {
      CFakePort port;
      // Marks FTO as supported, which the verified read of FTOMode below depends on.
      port.SetBe32(0x1100, 0xA0000000);
      CXmlParser parser(&port);
      const int nLoad = t % 2 ? parser.LoadXmlFromZip(strZip.data(), static_cast<uint32_t>(strZip.size()))
                              : parser.LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size()));
      if (nLoad != 0) ++nFailures;
      for (int i = 0; i < 200; ++i) {
        int64_t nValue = 0;
        // The values of different threads never overlap: thread 3 writes 3000 to 3199. A value
        // leaking in from another map would therefore fail the comparison that follows.
        if (parser.SetIntValue("SeqExpNumber", t * 1000 + i, true) != 0) ++nFailures;
        if (parser.GetIntValue("SeqExpNumber", &nValue, true) != 0 || nValue != t * 1000 + i) ++nFailures;
        if (parser.GetIntValue("FTOMode", &nValue, true) != 0) ++nFailures;
      }
    });
  }
  for (auto &thread : vecThreads) thread.join();
  EXPECT_EQ(nFailures.load(), 0);
  EXPECT_TRUE(ZtLcTools::IsSecureCallReportInit());
}

}  // namespace
