// Loading descriptions and the typed feature accessors of CZtXmlParse.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "XmlParseFixture.h"

namespace {

// Exercises CZtXmlParse over an in-memory register map: a description is loaded as text, features
// are read and written by name, and results are compared with the values behind the port. Data
// runs from an accessor through the node map and the adapter to the port, and a port's failure
// comes back as a thrown code that the accessor turns into its return value. The error cases form
// one table, and each row gets its own port, adapter and map, so none sees state left by another.
// The load tests pin the rules around a map's life: one map per object, text bounded by the given
// length, and a good load possible after failed ones.
TEST(XmlParseAccessors, ReadTheTestCameraFeatures) {
  CLoadedMap map;
  ASSERT_EQ(map.LoadTestCamera(), 0);
  // An answer of 0 also confirms that a map is in place, since the load tests get
  // ZT_ERR_NODEMAP_ACCESS before a load and ZT_ERR_NODEMAP_GENERIC after a failed one.
  ASSERT_EQ(map.parse.InvalidateNodes(), 0);

  IntNodeValueEx stWidth = {};
  ASSERT_EQ(map.parse.GetIntValueEx("Width", &stWidth), 0);
  EXPECT_EQ(stWidth.nValue, 640);
  EXPECT_EQ(stWidth.nMax, 1280);
  EXPECT_EQ(stWidth.nMin, 16);
  EXPECT_EQ(stWidth.nInc, 16);

  IntNodeValue stOffset = {};
  ASSERT_EQ(map.parse.GetIntValue("OffsetX", &stOffset), 0);
  EXPECT_EQ(stOffset.nValue, 0);
  // The limit is the largest width less the current one: 1280 - 640 = 640.
  EXPECT_EQ(stOffset.nMax, 1280 - 640);
  EXPECT_EQ(stOffset.nInc, 16);

  IntNodeValueEx stPayload = {};
  ASSERT_EQ(map.parse.GetIntValueEx("PayloadSize", &stPayload), 0);
  // 640 * 480 = 307200 bytes, which is one byte per pixel and agrees with the 8-bit format checked
  // next.
  EXPECT_EQ(stPayload.nValue, 640 * 480);

  EnumNodeValue stFormat = {};
  ASSERT_EQ(map.parse.GetEnumValue("PixelFormat", &stFormat), 0);
  EXPECT_EQ(stFormat.nValue, 0x01080001u);
  ASSERT_EQ(stFormat.nEntryCount, 3u);
  EXPECT_EQ(stFormat.nEntryValues[0], 0x01080001u);
  EXPECT_EQ(stFormat.nEntryValues[1], 0x01080009u);
  EXPECT_EQ(stFormat.nEntryValues[2], 0x02180014u);

  EnumNodeValue stSource = {};
  ASSERT_EQ(map.parse.GetEnumValue("TriggerSource", &stSource), 0);
  // The value is the number the entry carries and not its position in the list: 7 is valid here
  // although there are only 6 entries.
  EXPECT_EQ(stSource.nValue, 7u);
  EXPECT_EQ(stSource.nEntryCount, 6u);

  FloatNodeValue stRate = {};
  ASSERT_EQ(map.parse.GetFloatValue("ResultingFrameRate", &stRate), 0);
  EXPECT_FLOAT_EQ(stRate.fValue, 25.0f);
  // The record from the previous read is used again, so this call has to overwrite the 25.0 left
  // in it.
  ASSERT_EQ(map.parse.GetFloatValue("AcquisitionFrameRate", &stRate), 0);
  EXPECT_FLOAT_EQ(stRate.fValue, 30.0f);
  EXPECT_FLOAT_EQ(stRate.fMin, 0.5f);
  EXPECT_FLOAT_EQ(stRate.fMax, 120.0f);

  // Starts as true so that the false expected below can only come from the call.
  bool bChunk = true;
  ASSERT_EQ(map.parse.GetBoolValue("ChunkModeActive", &bChunk), 0);
  EXPECT_FALSE(bChunk);

  StringNodeValue stModel = {};
  ASSERT_EQ(map.parse.GetStringValue("DeviceModelName", &stModel), 0);
  EXPECT_STREQ(stModel.chValue, "ZT-TC100");
  EXPECT_EQ(stModel.nMaxLength, 64);

  int32_t iValue = -1;
  ASSERT_EQ(map.parse.GetNodeInterfaceType("Width", &iValue), 0);
  // The numbers are those of GenApi's interface types: 2 is an integer, 9 an enumeration and 8 a
  // category.
  EXPECT_EQ(iValue, 2);
  ASSERT_EQ(map.parse.GetNodeInterfaceType("PixelFormat", &iValue), 0);
  EXPECT_EQ(iValue, 9);
  ASSERT_EQ(map.parse.GetNodeInterfaceType("Root", &iValue), 0);
  EXPECT_EQ(iValue, 8);
  ASSERT_EQ(map.parse.GetNodeAccessMode("WidthMax", &iValue), 0);
  // Access modes follow GenApi's numbering too: 2 is write-only, 3 read-only and 4 read-write.
  EXPECT_EQ(iValue, 3);
  ASSERT_EQ(map.parse.GetNodeAccessMode("Width", &iValue), 0);
  EXPECT_EQ(iValue, 4);
  ASSERT_EQ(map.parse.GetNodeAccessMode("TriggerSoftware", &iValue), 0);
  EXPECT_EQ(iValue, 2);
}

// Most writes are checked in the port's registers and not by reading the feature back, because a
// value that got no further than the node map's cache would pass a read-back.
TEST(XmlParseAccessors, WritesReachTheRegistersAndReadsBypassTheCache) {
  CLoadedMap map;
  ASSERT_EQ(map.LoadTestCamera(), 0);

  // 320 keeps to the limits read in the test above: it lies within 16 to 1280 and is 16 plus 19
  // steps of 16.
  EXPECT_EQ(map.parse.SetIntValue("Width", 320), 0);
  EXPECT_EQ(map.port.Word(REG_WIDTH), 320u);
  EXPECT_EQ(map.parse.SetEnumValue("TriggerMode", 1), 0);
  EXPECT_EQ(map.port.Word(REG_TRIGGER_MODE), 1u);
  // The name is resolved to the entry's value first, so it is the number 1 that lands in the
  // register.
  EXPECT_EQ(map.parse.SetEnumValueByString("TriggerSource", "Line1"), 0);
  EXPECT_EQ(map.port.Word(REG_TRIGGER_SOURCE), 1u);
  EXPECT_EQ(map.parse.ExecuteCommand("TriggerSoftware"), 0);
  EXPECT_EQ(map.port.Word(REG_TRIGGER_SOFTWARE), 1u);
  EXPECT_EQ(map.parse.ExecuteCommand("UserSetSave"), 0);
  EXPECT_EQ(map.port.Word(REG_SAVE), 1u);
  EXPECT_EQ(map.parse.SetBoolValue("ChunkModeActive", true), 0);
  EXPECT_EQ(map.port.Word(REG_CHUNK_MODE), 1u);
  // 60 lies within the feature's limits of 0.5 to 120. This write is checked through the accessor
  // instead of the raw register.
  EXPECT_EQ(map.parse.SetFloatValue("AcquisitionFrameRate", 60.0f), 0);
  FloatNodeValue stRate = {};
  ASSERT_EQ(map.parse.GetFloatValue("AcquisitionFrameRate", &stRate), 0);
  EXPECT_FLOAT_EQ(stRate.fValue, 60.0f);
  EXPECT_EQ(map.parse.SetStringValue("DeviceUserID", "Bench-7"), 0);
  EXPECT_EQ(map.port.Text(REG_USER_ID, 32), "Bench-7");

  // A register changed behind the node map's back is seen by the next read.
  IntNodeValueEx stWidth = {};
  // Reads Width once before the register changes, so that a cached value would exist and the
  // second read could go wrong by returning it.
  ASSERT_EQ(map.parse.GetIntValueEx("Width", &stWidth), 0);
  map.port.SetWord(REG_WIDTH, 1024);
  ASSERT_EQ(map.parse.GetIntValueEx("Width", &stWidth), 0);
  EXPECT_EQ(stWidth.nValue, 1024);
  EnumNodeValue stMode = {};
  // The feature was set to 1 above, so a 0 from the next read can only have come from the
  // register.
  map.port.SetWord(REG_TRIGGER_MODE, 0);
  ASSERT_EQ(map.parse.GetEnumValue("TriggerMode", &stMode), 0);
  EXPECT_EQ(stMode.nValue, 0u);
}

// A port adapter that can throw in place of reading, for the exception
// kinds that the engine itself does not raise.
class CThrowingAdapter : public CTLCXP {
 public:
  // Runs the hook before the real read; when the hook throws, the base class is not reached and
  // the target sees no access. Writes are not overridden, so they go through CTLCXP as usual.
  void Read(void *pBuffer, int64_t iAddress, int64_t iLength) override {
    if (fnThrow) fnThrow();
    CTLCXP::Read(pBuffer, iAddress, iLength);
  }
  // Empty unless a test sets it, and built from nullptr it stays empty. Read tests it first
  // because calling an empty std::function throws an exception of its own, which would pass for a
  // foreign exception from the port.
  std::function<void()> fnThrow;
};

// The text is built at the first call and kept for the rest of the program, so callers may hold
// the reference and pass its data and size on.
const std::string &ErrorDescription() {
  // Registers from 0x1000 to 0x1010 get words in the error test, while 0x5000 and 0x5004 are left
  // without any so that access to them fails in the port. Gated takes its availability from
  // AvailableReg, so even a question about its access mode has to read a register.
  static const std::string s_strXml =
      Description(IntReg("Plain", 0x1000) + IntReg("WoReg", 0x1004, "WO") + IntReg("RoReg", 0x1008, "RO") +
                  "<Integer Name=\"Ranged\"><Value>5</Value><Min>0</Min><Max>10</Max></Integer>\n"
                  "<Enumeration Name=\"Mode\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
                  "<EnumEntry Name=\"B\"><Value>1</Value></EnumEntry><pValue>ModeReg</pValue></Enumeration>\n" +
                  IntReg("ModeReg", 0x100C) + IntReg("Divisor", 0x1010) +
                  "<IntSwissKnife Name=\"Quotient\"><pVariable Name=\"D\">Divisor</pVariable><Formula>10 / D</Formula>"
                  "</IntSwissKnife>\n" +
                  IntReg("Unmapped", 0x5000) + IntReg("AvailableReg", 0x5004) +
                  "<Integer Name=\"Gated\"><pIsAvailable>AvailableReg</pIsAvailable><Value>1</Value></Integer>\n"
                  "<Integer Name=\"Wide\"><Value>0x123456789</Value></Integer>\n");
  return s_strXml;
}

// One row of the error table: a call, what the port does during it, and the code the call must
// answer.
struct ErrorCase {
  const char *pWhat;
  // Called at each register read of the row; null lets the reads through to the port.
  std::function<void()> fnPortThrow;
  // Makes a single call on the freshly loaded map and returns its code.
  std::function<int(CZtXmlParse &)> fnCall;
  int nExpected;
};

// Only the code matters to the error table, so the record is dropped; a local one is needed
// because a null record is refused with a code of its own.
int ReadInt(CZtXmlParse &parse, const char *pName) {
  IntNodeValueEx stValue = {};
  return parse.GetIntValueEx(pName, &stValue);
}

// Used with Gated, whose access mode cannot be told without reading AvailableReg, so port failures
// surface in a call that reads no value.
int AccessMode(CZtXmlParse &parse, const char *pName) {
  int32_t iMode = 0;
  return parse.GetNodeAccessMode(pName, &iMode);
}

// The answer depends on both the exception and the call. The same foreign exception gives
// ZT_ERR_NODEMAP_GENERIC from a value read but GC_ERR_INVALID_PARAMETER from an access-mode query,
// whereas a timeout gives ZT_ERR_NODEMAP_TIMEOUT from both.
TEST(XmlParseErrors, EachFailureKindAnswersItsCode) {
  using namespace GenICam_3_0;
  // The rows rely on the description's numbers: 11 is one above Ranged's maximum of 10, 9 is
  // neither of Mode's values 0 and 1, and Quotient divides 10 by a register holding 0. A port that
  // throws 0 must not be answered with 0, since that would read as success; GC_ERR_ERROR stands in
  // for it.
  const ErrorCase aCases[] = {
      // Raised by the engine over real descriptions.
      {"read of a write-only register", nullptr, [](CZtXmlParse &p) { return ReadInt(p, "WoReg"); },
       ZT_ERR_NODEMAP_ACCESS},
      {"write of a read-only register", nullptr, [](CZtXmlParse &p) { return p.SetIntValue("RoReg", 1); },
       ZT_ERR_NODEMAP_ACCESS},
      {"value above the maximum", nullptr, [](CZtXmlParse &p) { return p.SetIntValue("Ranged", 11); },
       ZT_ERR_NODEMAP_OUT_OF_RANGE},
      {"enumeration value without an entry", nullptr, [](CZtXmlParse &p) { return p.SetEnumValue("Mode", 9); },
       ZT_ERR_NODEMAP_INVALID_ARGUMENT},
      {"formula dividing by zero", nullptr, [](CZtXmlParse &p) { return ReadInt(p, "Quotient"); },
       ZT_ERR_NODEMAP_RUNTIME},
      // The port's GenTL code comes back unchanged, or as -1009 from the
      // two inspection calls.
      {"port code of a read", nullptr, [](CZtXmlParse &p) { return ReadInt(p, "Unmapped"); }, GC_ERR_INVALID_ADDRESS},
      {"port code of a write", nullptr, [](CZtXmlParse &p) { return p.SetIntValue("Unmapped", 1); },
       GC_ERR_INVALID_ADDRESS},
      {"port code of an access-mode query", nullptr, [](CZtXmlParse &p) { return AccessMode(p, "Gated"); },
       GC_ERR_INVALID_PARAMETER},
      // Kinds that only a port raises here.
      {"PropertyException", [] { throw PropertyException("p"); }, [](CZtXmlParse &p) { return ReadInt(p, "Plain"); },
       ZT_ERR_NODEMAP_PROPERTY},
      {"LogicalErrorException", [] { throw LogicalErrorException("l"); },
       [](CZtXmlParse &p) { return ReadInt(p, "Plain"); }, ZT_ERR_NODEMAP_LOGICAL_ERROR},
      {"TimeoutException", [] { throw TimeoutException("t"); }, [](CZtXmlParse &p) { return ReadInt(p, "Plain"); },
       ZT_ERR_NODEMAP_TIMEOUT},
      {"DynamicCastException", [] { throw DynamicCastException("d"); },
       [](CZtXmlParse &p) { return ReadInt(p, "Plain"); }, ZT_ERR_NODEMAP_DYNAMIC_CAST},
      {"BadAllocException", [] { throw BadAllocException("b"); }, [](CZtXmlParse &p) { return ReadInt(p, "Plain"); },
       ZT_ERR_NODEMAP_GENERIC},
      {"plain GenericException", [] { throw GenericException("g"); },
       [](CZtXmlParse &p) { return ReadInt(p, "Plain"); }, ZT_ERR_NODEMAP_GENERIC},
      {"foreign exception", [] { throw std::runtime_error("x"); }, [](CZtXmlParse &p) { return ReadInt(p, "Plain"); },
       ZT_ERR_NODEMAP_GENERIC},
      {"foreign exception in an access-mode query", [] { throw std::runtime_error("x"); },
       [](CZtXmlParse &p) { return AccessMode(p, "Gated"); }, GC_ERR_INVALID_PARAMETER},
      {"timeout in an access-mode query", [] { throw TimeoutException("t"); },
       [](CZtXmlParse &p) { return AccessMode(p, "Gated"); }, ZT_ERR_NODEMAP_TIMEOUT},
      {"port that throws a zero code", [] { throw 0; }, [](CZtXmlParse &p) { return ReadInt(p, "Plain"); },
       GC_ERR_ERROR},
      // Lookups and arguments.
      {"missing node", nullptr, [](CZtXmlParse &p) { return ReadInt(p, "NoSuchNode"); }, ZT_ERR_NODEMAP_GENERIC},
      {"node of another interface", nullptr, [](CZtXmlParse &p) { return p.ExecuteCommand("Plain"); },
       ZT_ERR_NODEMAP_GENERIC},
      {"null name of a setter", nullptr, [](CZtXmlParse &p) { return p.SetIntValue(nullptr, 1); },
       ZT_ERR_NODEMAP_GENERIC},
      {"null name of an enumeration setter", nullptr, [](CZtXmlParse &p) { return p.SetEnumValue(nullptr, 1); },
       ZT_ERR_NODEMAP_GENERIC},
      {"null name of a float setter", nullptr, [](CZtXmlParse &p) { return p.SetFloatValue(nullptr, 1.0f); },
       ZT_ERR_NODEMAP_GENERIC},
      {"null record", nullptr, [](CZtXmlParse &p) { return p.GetIntValueEx("Plain", nullptr); },
       GC_ERR_INVALID_PARAMETER},
      {"null name of a boolean read", nullptr,
       [](CZtXmlParse &p) {
         // A real output pointer is passed so that the refusal can only concern the name. The
         // setters above answer ZT_ERR_NODEMAP_GENERIC to a null name, this read
         // GC_ERR_INVALID_PARAMETER.
         bool b = false;
         return p.GetBoolValue(nullptr, &b);
       },
       GC_ERR_INVALID_PARAMETER},
      {"null text", nullptr, [](CZtXmlParse &p) { return p.SetStringValue("Plain", nullptr); },
       GC_ERR_INVALID_PARAMETER},
      {"empty command name", nullptr, [](CZtXmlParse &p) { return p.ExecuteCommand(""); }, GC_ERR_INVALID_PARAMETER},
      {"unknown symbolic name", nullptr, [](CZtXmlParse &p) { return p.SetEnumValueByString("Mode", "C"); },
       GC_ERR_INVALID_PARAMETER},
      {"empty symbolic name", nullptr, [](CZtXmlParse &p) { return p.SetEnumValueByString("Mode", ""); },
       GC_ERR_INVALID_PARAMETER},
  };
  for (const ErrorCase &c : aCases) {
    // All rows fail at the same EXPECT line, so the trace is what tells which row it was.
    SCOPED_TRACE(c.pWhat);
    CByteMapPort port;
    // The upper bound is included: the last of the five words, 0x1010, is Divisor. Without it
    // Quotient would fail on a missing address and not on the division.
    for (uint64_t iAddress = 0x1000; iAddress <= 0x1010; iAddress += 4) port.SetWord(iAddress, 0);
    // Declared between the port and the parser, so destruction runs parser, adapter, port, and
    // nothing outlives what it points to.
    CThrowingAdapter adapter;
    adapter.SetPort(&port);
    // Set before the load, so the load too must answer 0 with a port that throws on reads.
    adapter.fnThrow = c.fnPortThrow;
    CZtXmlParse parse("Errors");
    const std::string &strXml = ErrorDescription();
    ASSERT_EQ(parse.LoadXml(&adapter, strXml.data(), static_cast<uint32_t>(strXml.size())), 0);
    EXPECT_EQ(c.fnCall(parse), c.nExpected);
  }
}

// Loading succeeds without a target behind the adapter; the lack shows only when a register is
// accessed, with the same code for a read and a write.
TEST(XmlParseErrors, AdapterWithoutTargetAnswersInvalidHandle) {
  CTLCXP adapter;
  CZtXmlParse parse("NoTarget");
  const std::string &strXml = ErrorDescription();
  ASSERT_EQ(parse.LoadXml(&adapter, strXml.data(), static_cast<uint32_t>(strXml.size())), 0);
  EXPECT_EQ(ReadInt(parse, "Plain"), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(parse.SetIntValue("Plain", 3), GC_ERR_INVALID_HANDLE);
}

// 0x123456789 needs 33 bits. The 32-bit record drops the leading digit, keeps 0x23456789 and the
// call still answers 0, so a caller that needs the full value has to use GetIntValueEx.
TEST(XmlParseAccessors, NarrowRecordsKeepTheLowBits) {
  CLoadedMap map;
  ASSERT_EQ(map.Load(ErrorDescription()), 0);
  IntNodeValue stNarrow = {};
  ASSERT_EQ(map.parse.GetIntValue("Wide", &stNarrow), 0);
  EXPECT_EQ(stNarrow.nValue, 0x23456789);
  IntNodeValueEx stWide = {};
  ASSERT_EQ(map.parse.GetIntValueEx("Wide", &stWide), 0);
  EXPECT_EQ(stWide.nValue, 0x123456789LL);
}

// A text too long for the record is not cut short: the call answers 0, the field is empty and the
// failed copy is reported through the secure-call hook.
TEST(XmlParseAccessors, StringThatDoesNotFitLeavesTheFieldEmpty) {
  CLoadedMap map;
  ASSERT_EQ(map.Load(Description("<StringReg Name=\"Long\"><Address>0x2000</Address><Length>300</Length>"
                                 "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>")),
            0);
  // 280 characters fit the 300-byte register but not the record's field, so it is the copy into
  // the record that fails.
  map.port.SetText(0x2000, 300, std::string(280, 'a'));
  // Has to exist before the read, or the report made during it would be missed.
  CSecureCallCapture capture;
  StringNodeValue stValue = {};
  // A leftover character shows that the call clears the field and does not merely leave it alone.
  stValue.chValue[0] = 'x';
  ASSERT_EQ(map.parse.GetStringValue("Long", &stValue), 0);
  EXPECT_STREQ(stValue.chValue, "");
  // The maximum is the register's length, not the room in the record, so it can exceed what
  // chValue holds.
  EXPECT_EQ(stValue.nMaxLength, 300);
  ASSERT_EQ(capture.Functions().size(), 1u);
  EXPECT_EQ(capture.Functions()[0], "GetStringValue");
  EXPECT_EQ(capture.Calls()[0], "VUR_STRCPY_S");

  // 255 characters and their terminator do fit, and the same record now receives the whole text.
  map.port.SetText(0x2000, 300, std::string(255, 'b'));
  ASSERT_EQ(map.parse.GetStringValue("Long", &stValue), 0);
  EXPECT_EQ(std::string(stValue.chValue), std::string(255, 'b'));
}

// The entries carry 100 to 169, and the record lists the first 64 of them, 100 to 163. The limit
// applies to the list alone: the current value and lookups by name still cover all 70.
TEST(XmlParseAccessors, EnumerationWithMoreThan64EntriesListsTheFirst64) {
  std::string strEntries;
  for (int i = 0; i < 70; ++i)
    strEntries +=
        "<EnumEntry Name=\"E" + std::to_string(i) + "\"><Value>" + std::to_string(100 + i) + "</Value></EnumEntry>";
  CLoadedMap map;
  ASSERT_EQ(map.Load(Description("<Enumeration Name=\"Big\">" + strEntries + "<pValue>BigReg</pValue></Enumeration>" +
                                 IntReg("BigReg", 0x1000))),
            0);
  // 169 belongs to E69, the last entry, so the current value is one that the list cannot show.
  map.port.SetWord(0x1000, 169);

  auto pValue = std::make_unique<EnumNodeValue>();
  *pValue = {};
  ASSERT_EQ(map.parse.GetEnumValue("Big", pValue.get()), 0);
  EXPECT_EQ(pValue->nValue, 169u);
  ASSERT_EQ(pValue->nEntryCount, 64u);
  EXPECT_EQ(pValue->nEntryValues[0], 100u);
  // Slot 63 is the last one filled and holds 100 + 63 = 163.
  EXPECT_EQ(pValue->nEntryValues[63], 163u);

  // Entries past the record's room stay settable by name.
  EXPECT_EQ(map.parse.SetEnumValueByString("Big", "E68"), 0);
  EXPECT_EQ(map.port.Word(0x1000), 168u);
}

// Checking both names matters: Width still answering shows that the first map was not replaced,
// and Other failing shows that the second text was not merged into it.
TEST(XmlParseLoad, SecondLoadIsRefusedAndTheFirstMapStays) {
  CLoadedMap map;
  ASSERT_EQ(map.LoadTestCamera(), 0);
  EXPECT_EQ(map.Load(Description(IntReg("Other", 0x1000))), ZT_ERR_NODEMAP_GENERIC);
  IntNodeValueEx stValue = {};
  EXPECT_EQ(map.parse.GetIntValueEx("Width", &stValue), 0);
  EXPECT_EQ(stValue.nValue, 640);
  EXPECT_EQ(map.parse.GetIntValueEx("Other", &stValue), ZT_ERR_NODEMAP_GENERIC);
}

// Walks one object through its three states. InvalidateNodes tells them apart, answering
// ZT_ERR_NODEMAP_ACCESS when never loaded, ZT_ERR_NODEMAP_GENERIC after a failed load and 0 with a
// map, while a value read answers ZT_ERR_NODEMAP_ACCESS in both of the first two.
TEST(XmlParseLoad, AccessWithoutALoadedMapFails) {
  CByteMapPort port;
  CTLCXP adapter;
  adapter.SetPort(&port);
  IntNodeValueEx stInt = {};
  EnumNodeValue stEnum = {};
  bool bValue = false;

  // Never loaded: no node map reference at all.
  CZtXmlParse fresh("Fresh");
  EXPECT_EQ(fresh.GetIntValueEx("Width", &stInt), ZT_ERR_NODEMAP_ACCESS);
  EXPECT_EQ(fresh.GetEnumValue("PixelFormat", &stEnum), ZT_ERR_NODEMAP_ACCESS);
  EXPECT_EQ(fresh.SetIntValue("Width", 1), ZT_ERR_NODEMAP_ACCESS);
  EXPECT_EQ(fresh.ExecuteCommand("TriggerSoftware"), ZT_ERR_NODEMAP_ACCESS);
  EXPECT_EQ(fresh.GetBoolValue("ChunkModeActive", &bValue), ZT_ERR_NODEMAP_ACCESS);
  EXPECT_EQ(fresh.InvalidateNodes(), ZT_ERR_NODEMAP_ACCESS);
  // Releasing with nothing loaded has no effect; the checks that follow still find the
  // never-loaded state.
  fresh.ReleaseNodeMap();

  // Refused arguments create nothing either.
  EXPECT_EQ(fresh.LoadXml(nullptr, "x", 1), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(fresh.LoadXml(&adapter, nullptr, 1), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(fresh.LoadXml(&adapter, "x", 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(fresh.LoadZipXml(&adapter, nullptr, 4), GC_ERR_INVALID_PARAMETER);
  // Still the never-loaded code, which shows that the refused calls stopped before creating a
  // reference.
  EXPECT_EQ(fresh.InvalidateNodes(), ZT_ERR_NODEMAP_ACCESS);

  // A description that does not parse leaves a reference without a map; a
  // later load may still succeed.
  const std::string strBroken = "<RegisterDescription><Integer Name=\"A\">";
  EXPECT_EQ(fresh.LoadXml(&adapter, strBroken.data(), static_cast<uint32_t>(strBroken.size())), ZT_ERR_NODEMAP_GENERIC);
  EXPECT_EQ(fresh.GetIntValueEx("A", &stInt), ZT_ERR_NODEMAP_ACCESS);
  EXPECT_EQ(fresh.InvalidateNodes(), ZT_ERR_NODEMAP_GENERIC);
  // Not null and 8 bytes long, so the call gets past its argument check and fails in the load
  // itself, with a different code from the refusals above.
  const unsigned char achNotZip[] = {'P', 'K', 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(fresh.LoadZipXml(&adapter, achNotZip, sizeof(achNotZip)), ZT_ERR_NODEMAP_GENERIC);

  const std::string strGood = Description(IntReg("A", 0x1000));
  // Reading this 9 back at the end proves that the object works fully after two failed loads.
  port.SetWord(0x1000, 9);
  ASSERT_EQ(fresh.LoadXml(&adapter, strGood.data(), static_cast<uint32_t>(strGood.size())), 0);
  EXPECT_EQ(fresh.InvalidateNodes(), 0);
  ASSERT_EQ(fresh.GetIntValueEx("A", &stInt), 0);
  EXPECT_EQ(stInt.nValue, 9);
}

// A name of 200 characters overflows the name field. The constructor reports the failed formatting
// call and carries on, so the object must still load a map.
TEST(XmlParseLoad, NameThatDoesNotFitIsReportedAndTheObjectStillWorks) {
  // Set up before the object, because the report comes from its constructor.
  CSecureCallCapture capture;
  const std::string strName(200, 'n');
  CZtXmlParse parse(strName.c_str());
  ASSERT_EQ(capture.Functions().size(), 1u);
  EXPECT_EQ(capture.Functions()[0], "CZtXmlParse");
  EXPECT_EQ(capture.Calls()[0], "VUR_SPRINTF_S");

  CByteMapPort port;
  CTLCXP adapter;
  adapter.SetPort(&port);
  const std::string strXml = Description(IntReg("A", 0x1000));
  EXPECT_EQ(parse.LoadXml(&adapter, strXml.data(), static_cast<uint32_t>(strXml.size())), 0);
  EXPECT_EQ(parse.InvalidateNodes(), 0);
}

// Tries a length below, inside and beyond the text; the parse has to stop at the length or at the
// first zero byte, whichever comes first.
TEST(XmlParseLoad, TheLengthBoundsTheText) {
  const std::string strXml = Description(IntReg("A", 0x1000));

  // Shorter than the buffer: only the given bytes are parsed, so trailing
  // bytes that are no XML do not matter.
  {
    const std::string strBuffer = strXml + "<<garbage";
    CLoadedMap map;
    // The length is that of the description alone, which leaves the nine bytes of garbage outside.
    EXPECT_EQ(map.parse.LoadXml(&map.adapter, strBuffer.data(), static_cast<uint32_t>(strXml.size())), 0);
    // The same buffer at its full length fails, so it was the length that kept the garbage out. A
    // second object is needed because a loaded one refuses any further load with this very code.
    CLoadedMap whole;
    EXPECT_EQ(whole.Load(strBuffer), ZT_ERR_NODEMAP_GENERIC);
  }
  // Cut inside the text: what is left does not parse.
  {
    CLoadedMap map;
    EXPECT_EQ(map.parse.LoadXml(&map.adapter, strXml.data(), static_cast<uint32_t>(strXml.size() / 2)),
              ZT_ERR_NODEMAP_GENERIC);
  }
  // Longer than the text: the text ends at its zero byte; nothing past the
  // length is read (the buffer has no terminator of its own).
  {
    std::string strPadded = strXml;
    strPadded.push_back('\0');
    strPadded += "not xml at all";
    // The array is exactly as long as the data, with no terminator after it, so a parser running
    // on past the length would leave the allocation.
    std::unique_ptr<char[]> pBuffer(new char[strPadded.size()]);
    std::memcpy(pBuffer.get(), strPadded.data(), strPadded.size());
    CLoadedMap map;
    // The length counts the zero byte and the 14 characters behind it, which must be ignored.
    EXPECT_EQ(map.parse.LoadXml(&map.adapter, pBuffer.get(), static_cast<uint32_t>(strPadded.size())), 0);
    int32_t iType = 0;
    // Finding the node proves that the description was really read; its register has no word in
    // the port, so its value is not asked for.
    EXPECT_EQ(map.parse.GetNodeInterfaceType("A", &iType), 0);
  }
}

// Tests the adapter directly, with no node map between, so the thrown codes are seen before an
// accessor turns them into return values.
TEST(XmlParseAdapter, ForwardsToTheTargetAndThrowsItsCodes) {
  CByteMapPort port;
  // The four bytes all differ, so a copy that is swapped or cut short would show.
  port.SetWord(0x10, 0xA1B2C3D4);
  CTLCXP adapter;
  EXPECT_EQ(adapter.GetAccessMode(), GenApi_3_0::RW);
  uint32_t nValue = 0;
  // The inner catch checks the code and throws it on; without that the macro would see no
  // exception and fail.
  EXPECT_THROW(
      try { adapter.Read(&nValue, 0x10, 4); } catch (int nCode) {
        EXPECT_EQ(nCode, GC_ERR_INVALID_HANDLE);
        throw;
      },
      int);
  adapter.SetPort(&port);
  adapter.Read(&nValue, 0x10, 4);
  EXPECT_EQ(nValue, 0xA1B2C3D4u);
  nValue = 7;
  adapter.Write(&nValue, 0x10, 4);
  EXPECT_EQ(port.Word(0x10), 7u);
  // 0x20 was given no word, and a write does not create one.
  EXPECT_THROW(
      try { adapter.Write(&nValue, 0x20, 4); } catch (int nCode) {
        EXPECT_EQ(nCode, GC_ERR_INVALID_ADDRESS);
        throw;
      },
      int);
  EXPECT_THROW(adapter.Read(&nValue, 0x10, -1), int);
}

}  // namespace
