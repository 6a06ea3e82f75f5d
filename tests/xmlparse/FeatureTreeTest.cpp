// Feature-tree browsing of CZtXmlParse: tree records, feature records,
// invalidator lists and the change callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "XmlParseFixture.h"

namespace {

// Runs the feature-tree calls of CZtXmlParse on maps loaded from XML, with a test port standing in
// for the camera's registers. Records made by small helpers carry an interface type and a node
// name; the type selects the part of the FeatureRecord in use, and the name finds the node. Reads
// take values from the port into the record, and updates write them back and may report
// invalidated nodes through a callback. Buffers are often filled with 'x' first, so that fields a
// call leaves alone can be told from fields it clears.
NodeInfoRecord NodeRecord(uint32_t nType, const char *pName) {
  NodeInfoRecord stRecord = {};
  stRecord.nInterfaceType = nType;
  // strncpy may leave no terminator when it fills its count. Copying one byte less into a zeroed
  // record keeps the last byte 0.
  std::strncpy(stRecord.chName, pName, sizeof(stRecord.chName) - 1);
  return stRecord;
}

// A new map is loaded for each test, so register values and callbacks set by one test do not reach
// the next.
class FeatureTree : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_map.LoadTestCamera(), 0); }
  CLoadedMap m_map;
};

TEST_F(FeatureTree, RootAndChildrenInTheMapsOrder) {
  NodeInfoRecord stRoot;
  // The filler shows which fields the call writes: names and tool tip are replaced, while
  // chDescription keeps its 'x'.
  std::memset(&stRoot, 'x', sizeof(stRoot));
  ASSERT_EQ(m_map.parse.XML_GetRootNode(&stRoot), 0);
  EXPECT_STREQ(stRoot.chName, "Root");
  EXPECT_STREQ(stRoot.chDisplayName, "Root");
  EXPECT_STREQ(stRoot.chToolTip, "The camera's features");
  EXPECT_EQ(stRoot.nInterfaceType, 8u);
  EXPECT_EQ(stRoot.nVisibility, 0u);
  EXPECT_EQ(stRoot.chDescription[0], 'x');  // left as it was

  auto pList = std::make_unique<NodeList>();
  ASSERT_EQ(m_map.parse.XML_GetChildren(&stRoot, pList.get()), 0);
  const char *apCategories[] = {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "ChunkDataControl",
                                "UserSetControl"};
  ASSERT_EQ(pList->nCount, 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(pList->stNodes[i].chName, apCategories[i]);
    EXPECT_EQ(pList->stNodes[i].nInterfaceType, 8u);
  }

  // Copied by value, because the next call uses the same list for its output and would overwrite
  // the parent record while it is still the input.
  const NodeInfoRecord stImage = pList->stNodes[1];
  ASSERT_EQ(m_map.parse.XML_GetChildren(&stImage, pList.get()), 0);
  ASSERT_EQ(pList->nCount, 8u);
  EXPECT_STREQ(pList->stNodes[0].chName, "WidthMax");
  EXPECT_EQ(pList->stNodes[0].nVisibility, 1u);
  EXPECT_STREQ(pList->stNodes[2].chName, "Width");
  EXPECT_STREQ(pList->stNodes[2].chDisplayName, "Width");
  EXPECT_STREQ(pList->stNodes[2].chToolTip, "Width of the image in pixels");
  EXPECT_EQ(pList->stNodes[2].nInterfaceType, 2u);
  EXPECT_STREQ(pList->stNodes[6].chName, "PixelFormat");
  EXPECT_EQ(pList->stNodes[6].nInterfaceType, 9u);
  EXPECT_EQ(pList->stNodes[6].chDescription[0], '\0');

  // The type is that of a category, so the refusal comes from the name, which is not in the map.
  const NodeInfoRecord stUnknown = NodeRecord(8, "NoSuchCategory");
  EXPECT_EQ(m_map.parse.XML_GetChildren(&stUnknown, pList.get()), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_map.parse.XML_GetChildren(nullptr, pList.get()), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_map.parse.XML_GetRootNode(nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST(FeatureTreeLists, CategoryWithMoreChildrenThanTheListHoldsIsCut) {
  // Two children more than the list's 128 entries. The call still answers 0, so a caller gets no
  // error when a category is cut; the entries kept are the first ones, F0 to F127.
  std::string strNodes = "<Category Name=\"Root\">";
  for (int i = 0; i < 130; ++i) strNodes += "<pFeature>F" + std::to_string(i) + "</pFeature>";
  strNodes += "</Category>\n";
  for (int i = 0; i < 130; ++i) strNodes += "<Integer Name=\"F" + std::to_string(i) + "\"><Value>1</Value></Integer>\n";
  CLoadedMap map;
  ASSERT_EQ(map.Load(Description(strNodes)), 0);
  NodeInfoRecord stRoot = {};
  ASSERT_EQ(map.parse.XML_GetRootNode(&stRoot), 0);
  // Exactly the list's size on the heap, so that a write past it shows.
  auto pList = std::make_unique<NodeList>();
  ASSERT_EQ(map.parse.XML_GetChildren(&stRoot, pList.get()), 0);
  EXPECT_EQ(pList->nCount, 128u);
  EXPECT_STREQ(pList->stNodes[0].chName, "F0");
  EXPECT_STREQ(pList->stNodes[127].chName, "F127");
}

TEST_F(FeatureTree, FeatureRecordForEachKind) {
  // One record serves all the calls below, so what an earlier kind left in it would show up in the
  // checks of a later one.
  FeatureRecord stFeature;

  NodeInfoRecord stNode = NodeRecord(2, "Width");
  // These texts differ from the node's own, so the checks can tell whether the result was taken
  // from the record or from the node.
  std::strcpy(stNode.chDisplayName, "Record display");
  std::strcpy(stNode.chToolTip, "Record tip");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_STREQ(stFeature.stNamed.chName, "Width");
  EXPECT_STREQ(stFeature.stNamed.chDisplayName, "Width");  // refreshed from the node
  EXPECT_STREQ(stFeature.stNamed.chToolTip, "Width of the image in pixels");
  EXPECT_EQ(stFeature.stNamed.iAccessMode, 4);
  EXPECT_EQ(stFeature.stNamed.uValues.stInteger.nValue, 640);
  EXPECT_EQ(stFeature.stNamed.uValues.stInteger.nMin, 16);
  EXPECT_EQ(stFeature.stNamed.uValues.stInteger.nMax, 1280);
  EXPECT_EQ(stFeature.stNamed.uValues.stInteger.nInc, 16);

  // A write-only integer: names, visibility and access mode, no numbers.
  stNode = NodeRecord(2, "AcquisitionStartReg");
  // This tip comes through to the result, whereas for Width the node's own tip took the place of
  // the one in the record.
  std::strcpy(stNode.chToolTip, "Record tip");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_STREQ(stFeature.stNamed.chName, "AcquisitionStartReg");
  EXPECT_STREQ(stFeature.stNamed.chToolTip, "Record tip");
  EXPECT_EQ(stFeature.stNamed.nVisibility, 3u);
  EXPECT_EQ(stFeature.stNamed.iAccessMode, 2);
  // The record still held Width's 640 and 1280 from the call before, so the zeros show that the
  // numbers are cleared and not just skipped.
  EXPECT_EQ(stFeature.stNamed.uValues.stInteger.nValue, 0);
  EXPECT_EQ(stFeature.stNamed.uValues.stInteger.nMax, 0);

  // The register is set before the read, so the boolean comes from the port.
  m_map.port.SetWord(REG_CHUNK_MODE, 1);
  stNode = NodeRecord(3, "ChunkModeActive");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_EQ(stFeature.stNamed.uValues.stBoolean.bValue, 1);

  stNode = NodeRecord(4, "TriggerSoftware");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_EQ(stFeature.stNamed.iAccessMode, 2);

  stNode = NodeRecord(5, "AcquisitionFrameRate");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_DOUBLE_EQ(stFeature.stNamed.uValues.stFloat.dValue, 30.0);
  EXPECT_DOUBLE_EQ(stFeature.stNamed.uValues.stFloat.dMin, 0.5);
  EXPECT_DOUBLE_EQ(stFeature.stNamed.uValues.stFloat.dMax, 120.0);

  stNode = NodeRecord(6, "DeviceModelName");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_STREQ(stFeature.stNamed.uValues.stString.chValue, "ZT-TC100");
  EXPECT_EQ(stFeature.stNamed.iAccessMode, 3);

  stNode = NodeRecord(7, "WidthReg");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  // For a register node the record carries the address, not the contents.
  EXPECT_EQ(stFeature.stNamed.uValues.stRegister.nAddress, static_cast<int64_t>(REG_WIDTH));

  // The symbolic name is found from the register's value: 0x01080009 belongs to the entry
  // BayerRG8. The list of symbolics is filled whatever the current value is.
  m_map.port.SetWord(REG_PIXEL_FORMAT, 0x01080009);
  stNode = NodeRecord(9, "PixelFormat");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_STREQ(stFeature.stEnum.chName, "PixelFormat");
  EXPECT_STREQ(stFeature.stEnum.chDisplayName, "Pixel Format");
  EXPECT_EQ(stFeature.stEnum.iAccessMode, 4);
  EXPECT_EQ(stFeature.stEnum.nCurrentValue, 0x01080009);
  EXPECT_STREQ(stFeature.stEnum.chCurrentSymbolic, "BayerRG8");
  ASSERT_EQ(stFeature.stEnum.nSymbolicCount, 3u);
  EXPECT_STREQ(stFeature.stEnum.chSymbolics[0], "Mono8");
  EXPECT_STREQ(stFeature.stEnum.chSymbolics[2], "RGB8");

  stNode = NodeRecord(11, "Device");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_STREQ(stFeature.stPort.chName, "Device");
  EXPECT_EQ(stFeature.stPort.iAccessMode, 4);
  EXPECT_STREQ(stFeature.stPort.chToolTip, "Register port of the camera");

  // Type 0 gives a record with names only, although Height can also be handled as an integer. The
  // layout follows the type in the record, not the kind of the node.
  stNode = NodeRecord(0, "Height");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  EXPECT_EQ(stFeature.stValue.nInterfaceType, 0u);
  EXPECT_STREQ(stFeature.stValue.chName, "Height");
  EXPECT_STREQ(stFeature.stValue.chToolTip, "Height of the image in lines");
}

TEST_F(FeatureTree, FeatureRecordRefusals) {
  FeatureRecord stFeature;
  // Filled before the first refusal and checked after three of them: a type with no feature record
  // is turned away before anything is written. Width exists in the map, so types 1 and 12 are
  // refused for the type and not for the name.
  std::memset(&stFeature, 'x', sizeof(stFeature));
  NodeInfoRecord stNode = NodeRecord(8, "ImageFormatControl");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_NOT_IMPLEMENTED);
  stNode = NodeRecord(1, "Width");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_NOT_IMPLEMENTED);
  stNode = NodeRecord(12, "Width");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stFeature.stNamed.chName[0], 'x');  // untouched

  stNode = NodeRecord(10, "EnumEntry_PixelFormat_Mono8");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_INVALID_PARAMETER);
  // Width exists but is not a float, and a type that does not match the node gets the same answer
  // as an unknown name.
  stNode = NodeRecord(5, "Width");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_INVALID_PARAMETER);
  stNode = NodeRecord(2, "NoSuchNode");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(nullptr, &stFeature), GC_ERR_INVALID_PARAMETER);

  // An enumeration whose register matches no entry has no current symbolic.
  m_map.port.SetWord(REG_PIXEL_FORMAT, 0x999);
  stNode = NodeRecord(9, "PixelFormat");
  EXPECT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_ERROR);

  // The port's code comes back unchanged.
  CLoadedMap other;
  ASSERT_EQ(other.Load(Description(IntReg("Gone", 0x7000))), 0);
  other.port.m_nMissingCode = GC_ERR_TIMEOUT;
  stNode = NodeRecord(2, "Gone");
  EXPECT_EQ(other.parse.XML_GetNodeFeature(&stNode, &stFeature), GC_ERR_TIMEOUT);
}

TEST_F(FeatureTree, TextsThatDoNotFitAreLeftEmptyAndReported) {
  m_map.port.SetText(REG_MODEL, 64, std::string(64, 'm'));
  // Has to exist before the call, as it collects the string copies that fail while it is active.
  CSecureCallCapture capture;
  FeatureRecord stFeature;
  const NodeInfoRecord stNode = NodeRecord(6, "DeviceModelName");
  ASSERT_EQ(m_map.parse.XML_GetNodeFeature(&stNode, &stFeature), 0);
  // The text of 64 characters is dropped whole, not cut, and the call still answers 0. Only the
  // captured report tells this from a camera whose text is empty.
  EXPECT_STREQ(stFeature.stNamed.uValues.stString.chValue, "");
  ASSERT_EQ(capture.Functions().size(), 1u);
  EXPECT_EQ(capture.Functions()[0], "XML_GetNodeFeature");
  EXPECT_EQ(capture.Calls()[0], "VUR_STRCPY_S");
}

TEST(FeatureTreeLists, EnumerationWithMoreThan64SymbolicsIsCut) {
  // Entries S0 to S65, two more than the list of symbolics holds.
  std::string strEntries;
  for (int i = 0; i < 66; ++i)
    strEntries += "<EnumEntry Name=\"S" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  CLoadedMap map;
  ASSERT_EQ(map.Load(Description("<Enumeration Name=\"Big\">" + strEntries + "<pValue>BigReg</pValue></Enumeration>" +
                                 IntReg("BigReg", 0x1000))),
            0);
  // Selects S65, an entry past the end of the cut list.
  map.port.SetWord(0x1000, 65);
  // Exactly the layout's size on the heap, so that a write past it shows.
  auto pFeature = std::make_unique<FeatureEnumLayout>();
  const NodeInfoRecord stNode = NodeRecord(9, "Big");
  // The buffer is only as large as the enumeration layout, so for type 9 the call must not clear
  // or fill a full FeatureRecord.
  ASSERT_EQ(map.parse.XML_GetNodeFeature(&stNode, reinterpret_cast<FeatureRecord *>(pFeature.get())), 0);
  EXPECT_EQ(pFeature->nSymbolicCount, 64u);
  EXPECT_STREQ(pFeature->chSymbolics[63], "S63");
  // The current symbolic is looked up among all the entries, not just the 64 listed. A caller must
  // not assume that it occurs in chSymbolics.
  EXPECT_STREQ(pFeature->chCurrentSymbolic, "S65");
  EXPECT_EQ(pFeature->nCurrentValue, 65);
}

// nCalls adds up over all calls, while the other fields describe the last call only. pFeature is
// kept to compare addresses, not to read through.
struct CallbackLog {
  int nCalls = 0;
  uint32_t nType = 0;
  FeatureRecord *pFeature = nullptr;
  std::vector<std::string> vecNames;
  std::vector<uint32_t> vecTypes;
  std::vector<std::string> vecToolTips;
};

void RecordChange(uint32_t nType, FeatureRecord *pFeature, NodeList *pList, void *pUser) {
  auto *pLog = static_cast<CallbackLog *>(pUser);
  ++pLog->nCalls;
  pLog->nType = nType;
  pLog->pFeature = pFeature;
  // Emptied first, so that a call with an empty list is seen as empty and not as the names of the
  // call before.
  pLog->vecNames.clear();
  pLog->vecTypes.clear();
  pLog->vecToolTips.clear();
  for (uint32_t i = 0; i < pList->nCount; ++i) {
    pLog->vecNames.push_back(pList->stNodes[i].chName);
    pLog->vecTypes.push_back(pList->stNodes[i].nInterfaceType);
    pLog->vecToolTips.push_back(pList->stNodes[i].chToolTip);
  }
}

// The record is zeroed as a whole, so a test sets just the value it wants to write. It fills the
// stNamed layout; an enumeration is named through stEnum instead.
FeatureRecord NamedRecord(const char *pName) {
  FeatureRecord stFeature;
  std::memset(&stFeature, 0, sizeof(stFeature));
  std::strncpy(stFeature.stNamed.chName, pName, sizeof(stFeature.stNamed.chName) - 1);
  return stFeature;
}

TEST_F(FeatureTree, UpdateWritesAndReportsTheInvalidators) {
  CallbackLog log;
  ASSERT_EQ(m_map.parse.SetFeatureCallback(RecordChange, &log), 0);

  // No pInvalidator (the usual case): written, then an empty list.
  FeatureRecord stFeature = NamedRecord("Width");
  stFeature.stNamed.uValues.stInteger.nValue = 320;
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(2, &stFeature), 0);
  EXPECT_EQ(m_map.port.Word(REG_WIDTH), 320u);
  EXPECT_EQ(log.nCalls, 1);
  EXPECT_EQ(log.nType, 2u);
  // The callback gets the caller's own record, not a copy.
  EXPECT_EQ(log.pFeature, &stFeature);
  EXPECT_TRUE(log.vecNames.empty());

  stFeature = NamedRecord("OffsetX");
  stFeature.stNamed.uValues.stInteger.nValue = 32;
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(2, &stFeature), 0);
  EXPECT_EQ(m_map.port.Word(REG_OFFSET_X), 32u);
  EXPECT_EQ(log.nCalls, 2);
  EXPECT_EQ(log.vecNames, std::vector<std::string>{"Width"});
  // An invalidator's tool tip is reported as plain "Width", while browsing the tree gives "Width
  // of the image in pixels" for the same node.
  EXPECT_EQ(log.vecToolTips, std::vector<std::string>{"Width"});
  EXPECT_EQ(log.vecTypes, std::vector<uint32_t>{2});

  stFeature = NamedRecord("ChunkModeActive");
  stFeature.stNamed.uValues.stBoolean.bValue = 1;
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(3, &stFeature), 0);
  EXPECT_EQ(m_map.port.Word(REG_CHUNK_MODE), 1u);
  EXPECT_EQ(log.nCalls, 3);

  // A value the node refuses: nothing written, no callback.
  stFeature = NamedRecord("Width");
  // Far above the maximum of 1280 that the feature record gives for Width. The node's range check
  // has to come before the port write, which is why the register still reads 320.
  stFeature.stNamed.uValues.stInteger.nValue = 4096;
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(2, &stFeature), ZT_ERR_NODEMAP_OUT_OF_RANGE);
  EXPECT_EQ(m_map.port.Word(REG_WIDTH), 320u);
  EXPECT_EQ(log.nCalls, 3);

  // Without a callback the update still answers 0.
  ASSERT_EQ(m_map.parse.SetFeatureCallback(nullptr, nullptr), 0);
  stFeature = NamedRecord("Height");
  stFeature.stNamed.uValues.stInteger.nValue = 240;
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(2, &stFeature), 0);
  EXPECT_EQ(m_map.port.Word(REG_HEIGHT), 240u);
}

TEST_F(FeatureTree, UpdateOfTheOtherKinds) {
  CallbackLog log;
  ASSERT_EQ(m_map.parse.SetFeatureCallback(RecordChange, &log), 0);

  // Enumerations use another layout than NamedRecord fills, so this record is cleared and named by
  // hand.
  FeatureRecord stFeature;
  std::memset(&stFeature, 0, sizeof(stFeature));
  std::strcpy(stFeature.stEnum.chName, "TriggerSource");
  std::strcpy(stFeature.stEnum.chCurrentSymbolic, "Line2");
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(9, &stFeature), 0);
  // The symbolic name is the input and the number is the output: the field was 0, and the update
  // sets it to the 2 that belongs to Line2.
  EXPECT_EQ(stFeature.stEnum.nCurrentValue, 2);
  EXPECT_EQ(m_map.port.Word(REG_TRIGGER_SOURCE), 2u);
  std::strcpy(stFeature.stEnum.chCurrentSymbolic, "Line9");
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(9, &stFeature), GC_ERR_ERROR);

  stFeature = NamedRecord("AcquisitionFrameRate");
  stFeature.stNamed.uValues.stFloat.dValue = 50.0;
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(5, &stFeature), 0);
  FloatNodeValue stRate = {};
  ASSERT_EQ(m_map.parse.GetFloatValue("AcquisitionFrameRate", &stRate), 0);
  // Written as a double but read back through GetFloatValue as a float, hence the comparison in
  // single precision.
  EXPECT_FLOAT_EQ(stRate.fValue, 50.0f);

  stFeature = NamedRecord("DeviceUserID");
  std::strcpy(stFeature.stNamed.uValues.stString.chValue, "Cam-7");
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(6, &stFeature), 0);
  EXPECT_EQ(m_map.port.Text(REG_USER_ID, 32), "Cam-7");

  stFeature = NamedRecord("TriggerSoftware");
  // A command needs no value in the record; the update executes it, which puts 1 in its register.
  ASSERT_EQ(m_map.parse.XML_UpdateNodeFeature(4, &stFeature), 0);
  EXPECT_EQ(m_map.port.Word(REG_TRIGGER_SOFTWARE), 1u);
  // The callback is registered, yet successful updates of an enumeration, a float, a string and a
  // command do not call it. In these tests only integer and boolean updates do.
  EXPECT_EQ(log.nCalls, 0);

  stFeature = NamedRecord("WidthReg");
  // Registers, enumeration entries and ports cannot be updated this way. The same record serves
  // all three calls, as the type alone decides.
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(7, &stFeature), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(10, &stFeature), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(11, &stFeature), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(2, nullptr), GC_ERR_INVALID_PARAMETER);
  // PixelFormat exists, but as an enumeration, so an update as an integer is refused.
  stFeature = NamedRecord("PixelFormat");
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(2, &stFeature), GC_ERR_INVALID_PARAMETER);
  stFeature = NamedRecord("NoSuchNode");
  EXPECT_EQ(m_map.parse.XML_UpdateNodeFeature(3, &stFeature), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(log.nCalls, 0);
}

TEST(FeatureTreeLists, InvalidatorLists) {
  std::string strNodes = "<Integer Name=\"Target\">";
  // Twelve invalidators for a list of ten. The list is cut to the first ones, I0 to I9, and the
  // call answers 0.
  for (int i = 0; i < 12; ++i) strNodes += "<pInvalidator>I" + std::to_string(i) + "</pInvalidator>";
  strNodes += "<Value>1</Value></Integer>\n";
  for (int i = 0; i < 12; ++i) strNodes += "<Integer Name=\"I" + std::to_string(i) + "\"><Value>1</Value></Integer>\n";
  CLoadedMap map;
  ASSERT_EQ(map.Load(Description(strNodes)), 0);

  InvalidatorList stList;
  std::memset(&stList, 'x', sizeof(stList));
  ASSERT_EQ(map.parse.GetInvalidators("Target", &stList), 0);
  ASSERT_EQ(stList.nCount, 10u);
  EXPECT_STREQ(stList.chNames[0], "I0");
  EXPECT_STREQ(stList.chNames[9], "I9");

  std::memset(&stList, 'x', sizeof(stList));
  // An unknown node counts as success with an empty list, while I3, which exists without
  // invalidators, gives an error. The return code therefore does not tell a caller whether the
  // node exists.
  EXPECT_EQ(map.parse.GetInvalidators("NoSuchNode", &stList), 0);
  EXPECT_EQ(stList.nCount, 0u);
  // The last byte of the last name was 'x' before the call, so the list is cleared to its end and
  // not just its count.
  EXPECT_EQ(stList.chNames[9][127], '\0');
  EXPECT_EQ(map.parse.GetInvalidators("I3", &stList), ZT_ERR_NODEMAP_GENERIC);
  EXPECT_EQ(stList.nCount, 0u);
  EXPECT_EQ(map.parse.GetInvalidators("Target", nullptr), GC_ERR_INVALID_PARAMETER);

  // Updating a node with more invalidators than the list holds reports ten.
  CallbackLog log;
  // Registered after the load and before the update, which looks up the invalidators itself and
  // passes the cut list on.
  map.parse.SetFeatureCallback(RecordChange, &log);
  FeatureRecord stFeature = NamedRecord("Target");
  stFeature.stNamed.uValues.stInteger.nValue = 5;
  ASSERT_EQ(map.parse.XML_UpdateNodeFeature(2, &stFeature), 0);
  EXPECT_EQ(log.vecNames.size(), 10u);
}

TEST_F(FeatureTree, InvalidatorsOfTheTestCamera) {
  InvalidatorList stList;
  ASSERT_EQ(m_map.parse.GetInvalidators("ResultingFrameRate", &stList), 0);
  // The names come in the order shown, which a caller can rely on for this camera.
  ASSERT_EQ(stList.nCount, 2u);
  EXPECT_STREQ(stList.chNames[0], "AcquisitionFrameRate");
  EXPECT_STREQ(stList.chNames[1], "AcquisitionFrameRateEnable");
}

TEST(FeatureTreeProtocolFolder, TakesTheEnvironmentWithoutOneTrailingSlash) {
  struct Case {
    const char *pValue;
    const char *pExpected;
  };
  // At most one separator is taken off, so "/opt/clprotocol//" keeps one. A backslash counts as
  // well, on this platform too, and an empty value is accepted and returned as it is.
  const Case aCases[] = {{"/opt/clprotocol/", "/opt/clprotocol"},
                         {"/opt/clprotocol//", "/opt/clprotocol/"},
                         {"C:\\CLProtocol\\", "C:\\CLProtocol"},
                         {"/opt/clprotocol", "/opt/clprotocol"},
                         {"", ""}};
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pValue);
    setenv("ZTCAM_GENICAM_CLPROTOCOL", c.pValue, 1);
    // The starting text makes it visible that the call wrote the folder, also in the case where
    // the result is empty.
    GenICam_3_0::gcstring strFolder("unchanged");
    ASSERT_EQ(GetGenICamCLProtocolFolder(strFolder), 0);
    EXPECT_EQ(strFolder, c.pExpected);
    EXPECT_EQ(GetGenICamCLProtocolFolder(), c.pExpected);
  }
  // A variable that is not set differs from an empty one. The form with an output argument returns
  // an error and leaves the string alone; the form that returns the folder has no code to give and
  // throws.
  unsetenv("ZTCAM_GENICAM_CLPROTOCOL");
  GenICam_3_0::gcstring strFolder("unchanged");
  EXPECT_EQ(GetGenICamCLProtocolFolder(strFolder), ZT_ERR_NODEMAP_RUNTIME);
  EXPECT_EQ(strFolder, "unchanged");
  EXPECT_THROW(GetGenICamCLProtocolFolder(), GenICam_3_0::RuntimeException);
}

}  // namespace
