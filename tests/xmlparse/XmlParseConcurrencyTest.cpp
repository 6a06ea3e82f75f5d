// One camera's node map used from two threads at once, as the consumer's
// thread and a stream's receive thread do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "XmlParseFixture.h"

namespace {

TEST(XmlParseConcurrency, TwoThreadsShareOneNodeMap) {
  CLoadedMap map;
  ASSERT_EQ(map.LoadTestCamera(), 0);
  constexpr int kRounds = 2000;
  std::atomic<int> nFailures{0};

  // The consumer's side: region and trigger settings, feature records.
  std::thread consumer([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (map.parse.SetIntValue("OffsetX", (i % 2) * 16) != 0) ++nFailures;
      if (map.parse.SetEnumValue("TriggerMode", static_cast<uint32_t>(i % 2)) != 0) ++nFailures;
      FeatureRecord stFeature;
      NodeInfoRecord stNode = {};
      stNode.nInterfaceType = 2;
      std::strcpy(stNode.chName, "Width");
      if (map.parse.XML_GetNodeFeature(&stNode, &stFeature) != 0 || stFeature.stNamed.uValues.stInteger.nValue != 640)
        ++nFailures;
    }
  });
  // The receive thread's side: the key information and the trigger reads.
  std::thread stream([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (map.parse.InvalidateNodes() != 0) ++nFailures;
      IntNodeValueEx stWidth = {};
      if (map.parse.GetIntValueEx("Width", &stWidth) != 0 || stWidth.nValue != 640) ++nFailures;
      IntNodeValueEx stOffset = {};
      if (map.parse.GetIntValueEx("OffsetX", &stOffset) != 0 || (stOffset.nValue != 0 && stOffset.nValue != 16))
        ++nFailures;
      EnumNodeValue stMode = {};
      if (map.parse.GetEnumValue("TriggerMode", &stMode) != 0 || stMode.nValue > 1) ++nFailures;
      StringNodeValue stModel = {};
      if (map.parse.GetStringValue("DeviceModelName", &stModel) != 0 || std::string(stModel.chValue) != "ZT-TC100")
        ++nFailures;
      FloatNodeValue stRate = {};
      if (map.parse.GetFloatValue("ResultingFrameRate", &stRate) != 0) ++nFailures;
    }
  });
  consumer.join();
  stream.join();
  EXPECT_EQ(nFailures.load(), 0);
  EXPECT_EQ(map.port.Word(REG_OFFSET_X), 16u);
  EXPECT_EQ(map.port.Word(REG_TRIGGER_MODE), 1u);
}

}  // namespace
