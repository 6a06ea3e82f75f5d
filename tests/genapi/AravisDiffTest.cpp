// Differential test: the engine and Aravis evaluate the same descriptions over
// the same register bytes; every readable feature must read the same in both,
// and the same writes must leave the same bytes behind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <cstring>

#include "AravisOracle.h"
#include "FakePort.h"
#include "ZtFormula.h"
#include "ZtGenApi.h"

// GLib and Aravis keep type and quark tables for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  // Each line is one pattern that the leak checker matches against the function, source file and
  // module names in a leak's allocation stack. A leak with none of these libraries in its stack is
  // still reported.
  return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libaravis-0.8\n";
}

namespace {

using namespace GenApi;

// A file that cannot be opened gives an empty string rather than an error, which SetUp turns into
// a failed assertion. Binary mode keeps the bytes as they are on disk.
std::string ReadFile(const std::string &strName) {
  std::ifstream in(std::string(ZT_GENAPI_DATA_DIR) + "/" + strName, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sparse register memory, one entry per byte address. The type must stay the one CAravisOracle
// takes, since the fixture hands it a pointer to such a map.
typedef std::map<int64_t, uint8_t> ByteMap;

// Takes bytes from the least significant end and mirrors the offset for big-endian. Value 3 with
// length 2 at 0x3000C stores 00, 03 when big-endian and 03, 00 when little-endian. nLength must
// not exceed 8, because a shift by 64 or more is undefined. Bytes already at those addresses are
// overwritten.
void Put(ByteMap &m, int64_t nAddress, uint64_t nValue, int nLength, bool bBigEndian) {
  for (int i = 0; i < nLength; ++i) {
    const uint8_t b = static_cast<uint8_t>(nValue >> (8 * i));
    m[nAddress + (bBigEndian ? nLength - 1 - i : i)] = b;
  }
}
void PutBE32(ByteMap &m, int64_t a, uint32_t v) { Put(m, a, v, 4, true); }
void PutLE32(ByteMap &m, int64_t a, uint32_t v) { Put(m, a, v, 4, false); }
// Writes the characters without a terminator or padding, so the addresses after the text stay
// absent from the map.
void PutText(ByteMap &m, int64_t a, const std::string &s) {
  for (size_t i = 0; i < s.size(); ++i) m[a + static_cast<int64_t>(i)] = static_cast<uint8_t>(s[i]);
}
// Copies the bit pattern instead of converting the number: 30.0f becomes 0x41F00000 and is stored
// as 41 F0 00 00.
void PutFloatBE(ByteMap &m, int64_t a, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutBE32(m, a, u);
}
// Same bit copy for 64 bits. 6.5 is 0x401A000000000000, so at 0x5000 the last two bytes, 0x5006
// and 0x5007, are 1A and 40 and the rest are zero.
void PutDoubleLE(ByteMap &m, int64_t a, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  Put(m, a, u, 8, false);
}

// One write, given as text for both engines. Steps run in order on the same registers with no
// reset in between, so an earlier selector or mode stays in force for later steps.
struct CStep {
  std::string strFeature;
  std::string strValue;  // "!" executes a command
};

// One description with its starting registers and the writes to try on it. fill works on the map
// Aravis will use; SetUp then copies the result to the engine's port, so both start from equal
// bytes.
struct CCase {
  const char *pName;
  const char *pFile;
  std::function<void(ByteMap &)> fill;
  std::vector<CStep> vecSteps;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const CCase &c, std::ostream *pOut) { *pOut << c.pName; }

// All multi-byte values in this image are big-endian. A new register must follow the byte order
// its description declares.
ByteMap AreaCameraImage() {
  ByteMap m;
  PutText(m, 0x48, "ZtVision");
  PutText(m, 0x68, "ZtArea1300");
  PutText(m, 0x88, "1.4.2");
  PutText(m, 0xE8, "cam-01");
  PutBE32(m, 0x10000, 0);
  PutBE32(m, 0x10010, 0x00001A80);
  PutBE32(m, 0x10014, 0xFFFFFCC0);
  PutBE32(m, 0x20000, 1280);
  PutBE32(m, 0x20004, 1024);
  PutBE32(m, 0x20100, 640);
  PutBE32(m, 0x20104, 480);
  PutBE32(m, 0x20108, 16);
  PutBE32(m, 0x2010C, 8);
  PutBE32(m, 0x20110, 0xC0000011);
  PutBE32(m, 0x20114, 0x00000102);
  PutBE32(m, 0x20118, 0x01080001);
  PutBE32(m, 0x2011C, 0);
  PutBE32(m, 0x30000, 2);
  Put(m, 0x3000C, 3, 2, true);
  PutBE32(m, 0x30100, 1);
  PutBE32(m, 0x30104, 0);
  PutBE32(m, 0x30200, 7);
  PutBE32(m, 0x30204, 1);
  PutBE32(m, 0x30300, 0x80000001);
  PutBE32(m, 0x30304, 0);
  PutBE32(m, 0x30500, 1);
  PutBE32(m, 0x30504, 250000);
  PutBE32(m, 0x30508, 125000000);
  PutFloatBE(m, 0x30600, 30.0f);
  PutBE32(m, 0x30604, 1);
  PutBE32(m, 0x40000, 0);
  PutBE32(m, 0x40010, 60);
  PutBE32(m, 0x40014, 10);
  PutBE32(m, 0x40018, 20);
  PutBE32(m, 0x4001C, 30);
  PutBE32(m, 0x40100, 0xABC00FF0);
  PutFloatBE(m, 0x40200, 2.2f);
  PutBE32(m, 0x40204, 1);
  PutBE32(m, 0x0024, 0xC0A80164);
  PutBE32(m, 0x0008, 0x0000001A);
  PutBE32(m, 0x000C, 0x2B3C4D5E);
  PutBE32(m, 0x0D04, 0x400005DC);
  PutBE32(m, 0x0D08, 100);
  PutBE32(m, 0x093C, 0);
  PutBE32(m, 0x0940, 1000000000);
  return m;
}

// All multi-byte values in this image are little-endian, the opposite of the area camera, so the
// two cases cover both orders.
ByteMap LineScanImage() {
  ByteMap m;
  PutText(m, 0x144, "LS4K-000123");
  PutLE32(m, 0x1000, 0x8000F6A1);
  Put(m, 0x1008, 0x0123456789ABCDEFULL, 8, false);
  Put(m, 0x1010, 0x8000000000012345ULL, 8, false);
  PutLE32(m, 0x1018, 0);
  Put(m, 0x3000, 200000000, 8, false);
  PutLE32(m, 0x2000, 4096);
  Put(m, 0x2004, 1, 2, false);
  PutLE32(m, 0x2008, 0x010C0047);
  m[0x200C] = 1;
  PutLE32(m, 0x2010, 8000);
  PutDoubleLE(m, 0x5000, 6.5);
  PutLE32(m, 0x6000, 1);
  PutLE32(m, 0x6004, 0xA);
  for (int i = 0; i < 4; ++i) PutLE32(m, 0x6100 + 4 * i, i == 1 ? 1 : 0);
  Put(m, 0x6200, 10, 2, false);
  Put(m, 0x6202, 20, 2, false);
  Put(m, 0x6204, 30, 2, false);
  PutLE32(m, 0x7000, 2);
  // Entries are 0x10 apart with a different value for each index, so reading the wrong entry shows
  // up. Index 2 puts 854 at 0x7120 and 5002 at 0x7124.
  for (int i = 0; i < 3; ++i) {
    PutLE32(m, 0x7100 + 0x10 * i, 700 + 77 * i);
    PutLE32(m, 0x7104 + 0x10 * i, 5000 + i);
  }
  PutLE32(m, 0x8000, 2);
  for (int i = 0; i < 4; ++i) PutLE32(m, 0x8100 + 4 * i, 100 * i);
  return m;
}

ByteMap GrabberImage() {
  ByteMap m;
  PutText(m, 0x100, "Full");
  PutLE32(m, 0x110, 0x02050000);
  // The one big-endian number among little-endian ones. 3596 is 0x0E0C, stored as 0E 0C; read in
  // the wrong order it would come out as 3086.
  Put(m, 0x114, 3596, 2, true);
  PutLE32(m, 0x118, 3000);
  PutText(m, 0x140, "grabber A");
  PutText(m, 0x180, "FG-42");
  m[0x190] = 0xA5;
  PutLE32(m, 0x194, 0);
  const uint32_t speeds[4] = {0x50, 0x38, 0x30, 0x28};
  // Four blocks 0x40 apart, filled differently so that a mix-up between them is visible. Index 2
  // has its text at 0x31090, reading CAM-C.
  for (int i = 0; i < 4; ++i) {
    PutLE32(m, 0x31000 + 0x40 * i, speeds[i]);
    // Even and odd blocks differ in the lowest bit alone; the upper bits are set in both, so a
    // read that fails to mask them gives a different number.
    PutLE32(m, 0x31004 + 0x40 * i, i % 2 == 0 ? 0xFFFFFFF1 : 0xFFFFFFF0);
    PutLE32(m, 0x31008 + 0x40 * i, 3 * i);
    PutText(m, 0x31010 + 0x40 * i, "CAM-" + std::string(1, char('A' + i)));
  }
  PutLE32(m, 0x32000, 1);
  for (int i = 0; i < 4; ++i) {
    PutLE32(m, 0x32010 + 4 * i, i == 1 ? 1 : 0);
    // Sets one moving bit under a fixed upper half: 0xBEEF0100, 0xBEEF0200, 0xBEEF0400,
    // 0xBEEF0800.
    PutLE32(m, 0x32020 + 4 * i, 0xBEEF0000 | (0x100u << i));
  }
  PutLE32(m, 0x50130, 1);
  PutLE32(m, 0x50140, 4);
  return m;
}

// Both parameterized tests run once per entry. A new entry needs a file in the data directory, an
// image that lets more than 20 features be compared, and steps that succeed in both engines.
// Repeating a selector is deliberate input: LineDebouncerTime is written under Line0 and again
// under Line3.
const CCase kCases[] = {
    {"AreaCamera",
     "area_camera_gev.xml",
     [](ByteMap &m) { m = AreaCameraImage(); },
     {{"Width", "800"},
      {"OffsetX", "32"},
      {"BinningHorizontal", "2"},
      {"ReverseX", "true"},
      {"TestPattern", "GreyVerticalRamp"},
      {"PixelFormat", "Mono12"},
      {"TriggerSelector", "AcquisitionStart"},
      {"TriggerMode", "On"},
      {"TriggerSource", "Line1"},
      {"TriggerActivation", "FallingEdge"},
      {"TriggerSoftware", "!"},
      {"ExposureTime", "1500"},
      {"Gain", "12.5"},
      {"BlackLevel", "-100"},
      {"DeviceUserID", "hello"},
      {"GevSCPSPacketSize", "9000"},
      {"AcquisitionFrameRate", "60.5"},
      {"Gamma", "1.5"},
      {"DeviceTemperatureSelector", "Mainboard"},
      {"AcquisitionBurstFrameCount", "17"},
      {"AcquisitionStart", "!"},
      {"ExposureMode", "TriggerWidth"}}},
    {"LineScan",
     "line_scan_u3v.xml",
     [](ByteMap &m) { m = LineScanImage(); },
     {{"Width", "2048"},
      {"Height", "100"},
      {"DeviceErrorSticky", "0"},
      {"DeviceErrorCount", "5"},
      {"LineSelector", "Line0"},
      {"LineInverter", "true"},
      {"LineDebouncerTime", "15"},
      {"LineSelector", "Line3"},
      {"LineDebouncerTime", "40"},
      {"CounterSelector", "Counter1"},
      {"CounterDuration", "1234"},
      {"LUTIndex", "3"},
      {"LUTValue", "4000"},
      {"ExposureTimeInteger", "1000"},
      {"Gain", "12.25"},
      {"PixelFormat", "Mono16"},
      {"DeviceLinkThroughputLimit", "300000000"},
      {"TimestampLatch", "!"}}},
    {"Grabber",
     "cxp_grabber.xml",
     [](ByteMap &m) { m = GrabberImage(); },
     {{"LinkSelector", "Link1"},
      {"LinkSpeed", "CXP12"},
      {"StreamSelector", "Stream2"},
      {"StreamPacketSize", "8192"},
      {"StreamEnable", "true"},
      {"UserLabel", "new label"},
      {"DeviceLocked", "true"},
      {"PortTriggerSource", "Shared"},
      {"TriggerCommand", "!"},
      {"ConfigurationSave", "!"}}},
};

// Where Aravis is known to differ, and why; these features are compared by
// the engine's own tests instead.
const std::map<std::string, std::string> kAravisDeviations = {
    {"ResultingFrameRate", "Aravis reads a Boolean formula variable as 0"},
};

// Commands, categories and other interfaces map to NONE, which CompareAll skips because they have
// no value to read. Commands are exercised through the steps instead.
CFeatureValue::EKind KindOf(INode *pNode) {
  switch (pNode->GetPrincipalInterfaceType()) {
    case intfIInteger:
      return CFeatureValue::INTEGER;
    case intfIFloat:
      return CFeatureValue::FLOAT;
    case intfIBoolean:
      return CFeatureValue::BOOLEAN;
    case intfIString:
      return CFeatureValue::STRING;
    case intfIEnumeration:
      return CFeatureValue::ENUMERATION;
    case intfIRegister:
      return CFeatureValue::REGISTER;
    default:
      return CFeatureValue::NONE;
  }
}

// eKind must come from KindOf for the same node, since it picks the interface pointer that is
// dereferenced. Failures are returned in the value, not thrown, so one bad feature does not stop
// the comparison of the rest.
CFeatureValue ReadOurs(INode *pNode, CFeatureValue::EKind eKind) {
  CFeatureValue v;
  v.eKind = eKind;
  try {
    switch (eKind) {
      case CFeatureValue::INTEGER:
        v.nValue = CIntegerPtr(pNode)->GetValue();
        break;
      case CFeatureValue::FLOAT:
        v.dValue = CFloatPtr(pNode)->GetValue();
        break;
      case CFeatureValue::BOOLEAN:
        v.nValue = CBooleanPtr(pNode)->GetValue() ? 1 : 0;
        break;
      case CFeatureValue::STRING:
        v.strValue = CStringPtr(pNode)->GetValue().str();
        break;
      case CFeatureValue::ENUMERATION: {
        CEnumerationPtr p(pNode);
        v.nValue = p->GetIntValue();
        gcstring_vector names;
        p->GetSymbolics(names);
        for (const auto &s : names) v.vecSymbolics.push_back(s.str());
        break;
      }
      case CFeatureValue::REGISTER: {
        CRegisterPtr p(pNode);
        // The buffer must have its full size before Get, which writes straight into it.
        v.vecBytes.resize(static_cast<size_t>(p->GetLength()));
        p->Get(v.vecBytes.data(), p->GetLength());
        break;
      }
      default:
        return v;
    }
    // Reached only when the read did not throw, so a failed read keeps bOk false and carries its
    // text in strError.
    v.bOk = true;
  } catch (const GenICam::GenericException &e) {
    v.strError = e.what();
  } catch (int n) {
    // A plain int is not a GenericException and would otherwise escape and end the test.
    v.strError = "port code " + std::to_string(n);
  }
  return v;
}

std::string Show(const CFeatureValue &v) {
  if (!v.bOk) return "error (" + v.strError + ")";
  std::ostringstream os;
  switch (v.eKind) {
    case CFeatureValue::FLOAT:
      // 17 significant digits tell any two different doubles apart, so a mismatch in the last bits
      // is visible in the message.
      os.precision(17);
      os << v.dValue;
      break;
    case CFeatureValue::STRING:
      os << '"' << v.strValue << '"';
      break;
    case CFeatureValue::REGISTER:
      // Without the cast a uint8_t would print as a character.
      for (uint8_t b : v.vecBytes) os << std::hex << int(b) << ' ';
      break;
    case CFeatureValue::ENUMERATION:
      os << v.nValue << " [";
      for (const auto &s : v.vecSymbolics) os << s << ' ';
      os << ']';
      break;
    default:
      os << v.nValue;
  }
  return os.str();
}

// Two failed reads count as equal whatever their error texts say; CompareAll checks separately
// that the engine's read succeeded. The kind is taken from the first value, so both must have been
// read with the same one.
bool Same(const CFeatureValue &a, const CFeatureValue &b) {
  if (a.bOk != b.bOk) return false;
  if (!a.bOk) return true;
  switch (a.eKind) {
    case CFeatureValue::FLOAT:
      // The tolerance is relative: around 1500 it allows a difference of 1.5e-9. The exact test
      // comes first because equal infinities subtract to NaN, which fails the second comparison.
      return a.dValue == b.dValue ||
             std::fabs(a.dValue - b.dValue) <= 1e-12 * std::fmax(std::fabs(a.dValue), std::fabs(b.dValue));
    case CFeatureValue::STRING:
      return a.strValue == b.strValue;
    case CFeatureValue::REGISTER:
      return a.vecBytes == b.vecBytes;
    case CFeatureValue::ENUMERATION:
      // The entry names must match in order as well as in content.
      return a.nValue == b.nValue && a.vecSymbolics == b.vecSymbolics;
    default:
      return a.nValue == b.nValue;
  }
}

// Keeps two separate register stores, m_port for the engine and m_aravisBytes for Aravis. Neither
// side sees the other's writes, which is what makes comparing the bytes afterwards meaningful.
class AravisDiff : public ::testing::TestWithParam<CCase> {
 protected:
  void SetUp() override {
    const CCase &c = GetParam();
    m_strXml = ReadFile(c.pFile);
    ASSERT_FALSE(m_strXml.empty());
    c.fill(m_aravisBytes);
    // The copy has to come after fill and before any write, as nothing synchronizes the two stores
    // later.
    for (const auto &b : m_aravisBytes) m_port.SetBytes(b.first, {b.second});
    m_ref._LoadXMLFromString(m_strXml);
    ASSERT_TRUE(m_ref._Connect(&m_port, "Device"));
    m_pOracle = std::make_unique<CAravisOracle>(m_strXml, &m_aravisBytes);
    ASSERT_TRUE(m_pOracle->Loaded());
  }

  // Every feature both sides can read must agree; returns the number compared.
  int CompareAll(const std::string &strWhen) {
    NodeList_t nodes;
    m_ref._GetNodes(nodes);
    int nCompared = 0;
    for (INode *pNode : nodes) {
      const CFeatureValue::EKind eKind = KindOf(pNode);
      const std::string strName = pNode->GetName().str();
      if (eKind == CFeatureValue::NONE) continue;
      EXPECT_TRUE(m_pOracle->Has(strName)) << strName;
      // Checked before the readability test below, so features that cannot be read, and those in
      // kAravisDeviations, still have their availability compared.
      EXPECT_EQ(IsAvailable(pNode), m_pOracle->Available(strName)) << strWhen << ": availability of " << strName;
      if (!IsReadable(pNode) || kAravisDeviations.count(strName)) continue;
      const CFeatureValue ours = ReadOurs(pNode, eKind);
      const CFeatureValue theirs = m_pOracle->Read(strName, eKind);
      EXPECT_TRUE(ours.bOk) << strWhen << ": " << strName << ": " << ours.strError;
      EXPECT_TRUE(Same(ours, theirs)) << strWhen << ": " << strName << " reads " << Show(ours) << " here, "
                                      << Show(theirs) << " in Aravis";
      // Bounds are compared where Aravis gives them.
      double dMin = 0, dMax = 0, dInc = 0;
      if (eKind == CFeatureValue::INTEGER && m_pOracle->Bounds(strName, false, dMin, dMax, dInc)) {
        CIntegerPtr p(pNode);
        // Compared as doubles because Bounds reports doubles. Above 2^53 neighbouring integers
        // round together, so a difference of 1 in a very large limit goes unnoticed.
        EXPECT_EQ(static_cast<double>(p->GetMin()), dMin) << strWhen << ": minimum of " << strName;
        EXPECT_EQ(static_cast<double>(p->GetMax()), dMax) << strWhen << ": maximum of " << strName;
        EXPECT_EQ(static_cast<double>(p->GetInc()), dInc) << strWhen << ": increment of " << strName;
      }
      // The increment is fetched but not compared for floats.
      if (eKind == CFeatureValue::FLOAT && m_pOracle->Bounds(strName, true, dMin, dMax, dInc)) {
        CFloatPtr p(pNode);
        EXPECT_DOUBLE_EQ(p->GetMin(), dMin) << strWhen << ": minimum of " << strName;
        EXPECT_DOUBLE_EQ(p->GetMax(), dMax) << strWhen << ": maximum of " << strName;
      }
      // Counts features that got past the skips, including those that disagreed, since an EXPECT
      // failure does not leave the loop.
      ++nCompared;
    }
    return nCompared;
  }

  // Walks the union of both address sets, so a byte written by one side alone is checked too. An
  // absent byte counts as 0, hence a zero stored by just one side is no difference.
  void CompareBytes(const std::string &strWhen) {
    ByteMap ours = m_port.Map();
    std::set<int64_t> addresses;
    for (const auto &b : ours) addresses.insert(b.first);
    for (const auto &b : m_aravisBytes) addresses.insert(b.first);
    for (int64_t a : addresses) {
      const uint8_t x = ours.count(a) ? ours[a] : 0;
      // count guards the index operator, which would insert a zero entry into the live map that
      // Aravis works on.
      const uint8_t y = m_aravisBytes.count(a) ? m_aravisBytes[a] : 0;
      EXPECT_EQ(int(x), int(y)) << strWhen << ": byte at 0x" << std::hex << a;
    }
  }

  std::string m_strXml;
  ByteMap m_aravisBytes;
  CFakePort m_port;
  CNodeMapRef m_ref;
  // Declared last and so destroyed first, while the byte map it points to still exists. For the
  // same reason m_ref comes after m_port.
  std::unique_ptr<CAravisOracle> m_pOracle;
};

// The lower limit keeps the test from passing when nearly everything was skipped.
TEST_P(AravisDiff, EveryReadableFeatureReadsTheSame) { EXPECT_GT(CompareAll("initial"), 20); }

TEST_P(AravisDiff, WritesLeaveTheSameRegistersAndValues) {
  for (const CStep &step : GetParam().vecSteps) {
    const std::string strWhen = "after " + step.strFeature + " = " + step.strValue;
    INode *pNode = m_ref._GetNode(step.strFeature);
    ASSERT_NE(pNode, nullptr) << step.strFeature;
    std::string strOurs;
    // The error is kept as text so that Aravis still performs the step and both results can be
    // reported together.
    try {
      if (step.strValue == "!")
        CCommandPtr(pNode)->Execute();
      else
        CValuePtr(pNode)->FromString(step.strValue);
    } catch (const GenICam::GenericException &e) {
      strOurs = e.what();
    }
    const std::string strTheirs =
        step.strValue == "!" ? m_pOracle->Execute(step.strFeature) : m_pOracle->Write(step.strFeature, step.strValue);
    EXPECT_EQ(strOurs, "") << strWhen;
    EXPECT_EQ(strTheirs, "") << strWhen;
    // Bytes are compared after each step, which ties a difference to the write that caused it.
    // Features follow, because a write can change the value, limits or availability of others.
    // Their count is ignored here.
    CompareBytes(strWhen);
    CompareAll(strWhen);
  }
}

// The name becomes part of the test name, so pName must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Descriptions, AravisDiff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CCase> &info) { return std::string(info.param.pName); });

// The formulas of real descriptions evaluate the same in both evaluators.
TEST(AravisFormulaDiff, IntegerAndDoubleModesAgree) {
  // Many entries give different results under another precedence or grouping: 2 ** 3 ** 2 is 512
  // grouped from the right and 64 from the left, and 10 - 2 - 3 is 5 or 11. No expected values are
  // listed; the test asks for agreement alone.
  const char *const kFormulas[] = {
      "1 + 2 * 3",
      "(1 + 2) * 3",
      "10 - 2 - 3",
      "2 ** 3 ** 2",
      "-2 ** 2",
      "2 * 3 ** 2",
      "1 + 2 << 3",
      "1 << 2 + 3",
      "5 & 3 = 1",
      "1 | 2 ^ 3 & 4",
      "3 > 2 = 1",
      "5 > 3 > 1",
      "0 || 1 && 0",
      "1 ? 2 : 3 ? 4 : 5",
      "0 ? 2 : 3 ? 4 : 5",
      "7 % 3 * 2",
      "-7 / 2",
      "-7 % 3",
      "~5",
      "3 <> 4",
      "0x10 + 0X1f",
      "-8 >> 1",
      "1 << 63",
      "2 ** -1",
      "X * Y + Z",
      "(X > Y) ? X : Y",
      "X / Y * Y",
      "W * H * ((PF >> 16) & 0xFF) / 8",
      "(HI << 32) | LO",
      "SEL * 0x10 + 0x7100",
      "X % Y",
      "NEG(X)",
      "SGN(Y - X)",
      "X - -Y",
      "10 / 4 * 4",
      "X = 3 && Y <> 3",
  };
  // With these values (HI << 32) | LO is 0x1A2B3C4D5E, SEL * 0x10 + 0x7100 is 0x7120, and the W *
  // H formula takes 8 from PF and gives 307200. Z is negative to bring in signed arithmetic.
  const std::map<std::string, int64_t> ints = {{"X", 3},     {"Y", 7},           {"Z", -11},
                                               {"W", 640},   {"H", 480},         {"PF", 0x01080001},
                                               {"HI", 0x1A}, {"LO", 0x2B3C4D5E}, {"SEL", 2}};
  std::map<std::string, double> reals;
  std::map<std::string, ZtFormula::CValue> ourInts, ourReals;
  for (const auto &v : ints) {
    reals[v.first] = static_cast<double>(v.second);
    ourInts[v.first] = ZtFormula::CValue(v.second);
    // The engine's values carry their own type, so double mode gets doubles here, matching what
    // Aravis receives in reals.
    ourReals[v.first] = ZtFormula::CValue(static_cast<double>(v.second));
  }
  // Each formula runs in both modes. One that either evaluator rejects ends the test, while a
  // differing result is reported and the loop goes on.
  for (const char *pFormula : kFormulas) {
    int64_t nTheirs = 0;
    ASSERT_TRUE(CAravisOracle::EvaluateInt(pFormula, ints, nTheirs)) << pFormula;
    ZtFormula::CValue ours;
    ASSERT_TRUE(ZtFormula::Evaluate(pFormula, ourInts, ZtFormula::EMode::Integer, ours)) << pFormula;
    EXPECT_EQ(ours.AsInteger(), nTheirs) << "integer mode: " << pFormula;
    double dTheirs = 0;
    ASSERT_TRUE(CAravisOracle::EvaluateDouble(pFormula, reals, dTheirs)) << pFormula;
    ASSERT_TRUE(ZtFormula::Evaluate(pFormula, ourReals, ZtFormula::EMode::Double, ours)) << pFormula;
    // Allows a few units in the last place, whereas integer mode above must match exactly.
    EXPECT_DOUBLE_EQ(ours.AsDouble(), dTheirs) << "double mode: " << pFormula;
  }
}

}  // namespace
