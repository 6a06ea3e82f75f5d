// The GenApi-shaped surface: interface types, casts, the feature tree,
// properties and texts, and the port node.
#include <gtest/gtest.h>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;

TEST(Surface, PrincipalInterfaceTypesAndCasts) {
  CTestMap m(ReadTestFile("line_scan_u3v.xml"), true);
  // The principal type follows the value a node offers, not how it is stored: GainReg is a
  // register but counts as a float, and only LUTValueAll counts as a plain register.
  const struct {
    const char *pName;
    EInterfaceType eType;
  } kRows[] = {
      {"Height", intfIInteger},
      {"Width", intfIInteger},
      {"DeviceErrorSticky", intfIInteger},
      {"DeviceStatusCode", intfIInteger},
      {"LinePitch", intfIInteger},
      {"ExposureTimeIntConverter", intfIInteger},
      {"Gain", intfIFloat},
      {"GainReg", intfIFloat},
      {"DeviceTemperature", intfIFloat},
      {"LineStatus", intfIBoolean},
      {"TimestampLatch", intfICommand},
      {"DeviceSerialNumber", intfIString},
      {"LUTValueAll", intfIRegister},
      {"Root", intfICategory},
      {"PixelFormat", intfIEnumeration},
      {"EnumEntry_PixelFormat_Mono8", intfIEnumEntry},
      {"Device", intfIPort},
  };
  for (const auto &r : kRows) {
    INode *p = m.Node(r.pName);
    // Ends the test on a missing node, since the next line would use a null pointer.
    ASSERT_NE(p, nullptr) << r.pName;
    EXPECT_EQ(p->GetPrincipalInterfaceType(), r.eType) << r.pName;
  }
  EXPECT_TRUE(CIntegerPtr(m.Node("Width")).IsValid());
  EXPECT_TRUE(CRegisterPtr(m.Node("Width")).IsValid());  // an IntReg is also a register
  // A cast to an interface the node lacks gives an empty pointer and does not throw.
  EXPECT_FALSE(CIntegerPtr(m.Node("Gain")).IsValid());
  EXPECT_FALSE(CFloatPtr(m.Node("Root")).IsValid());
  CIntegerPtr none(m.Node("Gain"));
  // The error of a failed cast appears only here, at the first call through the empty pointer.
  EXPECT_THROW(none->GetValue(), GenICam::LogicalErrorException);
  CNodePtr root(m.Node("Root"));
  EXPECT_EQ(root->GetName(), "Root");
  // With true the name carries its namespace, here the standard one.
  EXPECT_EQ(root->GetName(true), "Std::Root");
}

TEST(Surface, FeatureTreeAndLinks) {
  CTestMap m(ReadTestFile("area_camera_gev.xml"), true);
  NodeList_t children;
  m.Node("Root")->GetChildren(children);
  // The size is asserted before the elements are indexed.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[0]->GetName(), "DeviceControl");
  EXPECT_EQ(children[4]->GetName(), "TransportLayerControl");
  FeatureList_t features;
  CCategoryPtr(m.Node("DeviceControl"))->GetFeatures(features);
  ASSERT_EQ(features.size(), 7u);
  EXPECT_EQ(features[1]->GetNode()->GetName(), "DeviceModelName");
  // Width is reachable through the categories; WidthReg is only reached through Width, so it is no
  // feature.
  EXPECT_TRUE(m.Node("Width")->IsFeature());
  EXPECT_FALSE(m.Node("WidthReg")->IsFeature());

  // These are the nodes read to work out Width and its limits, so both its register and WidthMax
  // belong to them. The test searches by name because it relies on no order.
  m.Node("Width")->GetChildren(children, ctReadingChildren);
  std::vector<std::string> names;
  for (INode *p : children) names.push_back(p->GetName().str());
  EXPECT_NE(std::find(names.begin(), names.end(), "WidthReg"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "WidthMax"), names.end());
  // Links are followed to their ends, so the registers are listed and not the features in between.
  // The list is reused, and each call replaces its old content.
  m.Node("PayloadSize")->GetChildren(children, ctTerminalNodes);
  EXPECT_EQ(children.size(), 3u);  // the Width, Height and PixelFormat registers
  // Lists the nodes whose change makes the cached WidthReg stale.
  m.Node("WidthReg")->GetChildren(children, ctInvalidatingChildren);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->GetName(), "BinningHorizontal");
  m.Node("WidthReg")->GetParents(children);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->GetName(), "Width");
  // The opposite direction: nodes that are affected when SensorWidth changes. Only a lower bound
  // is checked, as indirect dependents count too.
  m.Node("SensorWidth")->GetChildren(children, ctDependingNodes);
  EXPECT_GE(children.size(), 4u);
  EXPECT_EQ(m.Node("Width")->GetNodeMap(), m.ref._GetPtr());
}

TEST(Surface, PropertiesAndTexts) {
  // R names A and B before they are declared, so links must be resolved after all nodes have been
  // read.
  CTestMap m(Reg("IntReg", "R", "0x100", 4, "RW",
                 "<pInvalidator>A</pInvalidator><pInvalidator>B</pInvalidator><ToolTip>A register.</ToolTip>"
                 "<DisplayName>The R</DisplayName><Visibility>Guru</Visibility><Unit>ms</Unit>"
                 "<Representation>HexNumber</Representation>") +
             "<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"B\"><Value>2</Value></Integer>"
             "<Integer Name=\"F\"><pValue>R</pValue></Integer>"
             "<SwissKnife Name=\"S\"><pVariable Name=\"X\">A</pVariable><Formula>X</Formula></SwissKnife>");
  gcstring value, attribute;
  ASSERT_TRUE(m.Node("R")->GetProperty("pInvalidator", value, attribute));
  // Repeated elements are joined by a tab in document order.
  EXPECT_EQ(value, "A\tB");
  ASSERT_TRUE(m.Node("F")->GetProperty("pValue", value, attribute));
  EXPECT_EQ(value, "R");
  ASSERT_TRUE(m.Node("S")->GetProperty("pVariable", value, attribute));
  EXPECT_EQ(value, "A");
  // The element's text and its XML attribute come back separately, the latter as "Name=X".
  EXPECT_EQ(attribute, "Name=X");
  EXPECT_FALSE(m.Node("F")->GetProperty("pInvalidator", value, attribute));
  gcstring_vector props;
  m.Node("R")->GetPropertyNames(props);
  EXPECT_NE(std::find(props.begin(), props.end(), "Address"), props.end());

  EXPECT_EQ(m.Node("R")->GetToolTip(), "A register.");
  EXPECT_EQ(m.Node("R")->GetDisplayName(), "The R");
  // Without a DisplayName element the node's own name is shown, and without a Visibility element
  // Beginner applies.
  EXPECT_EQ(m.Node("F")->GetDisplayName(), "F");
  EXPECT_EQ(m.Node("R")->GetVisibility(), Guru);
  EXPECT_EQ(m.Node("F")->GetVisibility(), Beginner);
  EXPECT_EQ(m.Int("R")->GetUnit(), "ms");
  EXPECT_EQ(m.Int("R")->GetRepresentation(), HexNumber);
  m.port.SetLE32(0x100, 255);
  // HexNumber decides the text form, so 255 becomes "0xff"; the parser below takes the same form,
  // and "0x10" stores 16.
  EXPECT_EQ(m.Int("R")->ToString(), "0xff");
  m.Int("R")->FromString("0x10");
  EXPECT_EQ(m.port.LE32(0x100), 16u);
  EXPECT_THROW(m.Int("R")->FromString("ten"), GenICam::InvalidArgumentException);

  // No port is connected, since a tooltip comes from the description alone.
  CNodeMapRef plain;
  plain._LoadXMLFromStringNoStrings(Describe(Reg("IntReg", "R", "0", 4, "RW", "<ToolTip>gone</ToolTip>")));
  // The dropped text reads as empty, while the node itself is still there.
  EXPECT_EQ(plain._GetNode("R")->GetToolTip(), "");
}

TEST(Surface, PortNodeReadsAndWritesThroughTheOwnersPort) {
  CTestMap m(Reg("IntReg", "R", "0x100", 4, "RW"));
  CPortPtr port(m.Node("Device"));
  ASSERT_TRUE(port.IsValid());
  uint8_t buf[4] = {1, 2, 3, 4};
  // Fills the cache with the old value. Without this read the check after the raw write would pass
  // even if the cache were kept.
  m.Int("R")->GetValue();
  port->Write(buf, 0x100, 4);  // raw writes drop the caches
  // The lowest address holds the lowest byte, so 1, 2, 3, 4 reads as 0x04030201.
  EXPECT_EQ(m.Int("R")->GetValue(), 0x04030201);
  uint8_t back[4] = {0};
  port->Read(back, 0x100, 4);
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(m.Node("Device")->GetAccessMode(), RW);
}

TEST(Surface, StringNodes) {
  // Mem keeps its text in the map, whereas Over passes reads and writes on to the 8-byte register
  // Reg.
  CTestMap m(
      "<String Name=\"Mem\"><Value>abc</Value></String>"
      "<String Name=\"Over\"><pValue>Reg</pValue></String>"
      "<StringReg Name=\"Reg\"><Address>0x100</Address><Length>8</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort></StringReg>");
  EXPECT_EQ(m.Str("Mem")->GetValue(), "abc");
  m.Str("Mem")->SetValue("defg");
  EXPECT_EQ(m.Str("Mem")->ToString(), "defg");
  m.Str("Over")->SetValue("xyz");
  // A text shorter than the register is followed by a zero.
  EXPECT_EQ(m.port.Bytes(0x100, 4), (std::vector<uint8_t>{'x', 'y', 'z', 0}));
  // All 8 bytes count as usable, with none set aside for a closing zero; the 9 characters below
  // are one too many.
  EXPECT_EQ(m.Str("Over")->GetMaxLength(), 8);
  EXPECT_THROW(m.Str("Over")->SetValue("123456789"), GenICam::OutOfRangeException);
}

}  // namespace

namespace {

TEST(Surface, CameraLinkProtocolFolder) {
  // The variable and the stored folder both belong to the whole process, so values left by earlier
  // tests must go first.
  unsetenv("ZTCAM_GENICAM_CLPROTOCOL");
  GenICam::SetGenICamCLProtocolFolder("");
  try {
    GenICam::GetGenICamCLProtocolFolder();
    // Reached only when the call above returns instead of throwing.
    ADD_FAILURE() << "no exception";
  } catch (const GenICam::RuntimeException &e) {
    EXPECT_STREQ(e.GetDescription(),
                 "GenICam CLProtocol folder not set. Call SetGenICamCLProtocolFolder(path) or set the environment "
                 "variable ZTCAM_GENICAM_CLPROTOCOL");
  }
  const struct {
    const char *pValue, *pExpected;
  } kRows[] = {{"/opt/cl/", "/opt/cl"}, {"/opt/cl//", "/opt/cl/"}, {"C:\\cl\\", "C:\\cl"}, {"", ""}, {"/x", "/x"}};
  for (const auto &r : kRows) {
    setenv("ZTCAM_GENICAM_CLPROTOCOL", r.pValue, 1);
    EXPECT_EQ(GenICam::GetGenICamCLProtocolFolder(), r.pExpected) << r.pValue;
  }
  // The variable still holds "/x", so this shows that a stored folder wins over it. The stored
  // text also keeps its trailing slash, unlike the variable's.
  GenICam::SetGenICamCLProtocolFolder("/stored/");
  EXPECT_EQ(GenICam::GetGenICamCLProtocolFolder(), "/stored/");
  // Resets the shared state for tests that run later in this process.
  GenICam::SetGenICamCLProtocolFolder("");
  unsetenv("ZTCAM_GENICAM_CLPROTOCOL");
}

}  // namespace
