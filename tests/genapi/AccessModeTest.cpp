// Access modes derived from a node's own mode and the nodes it depends on,
// and their enforcement.
#include <gtest/gtest.h>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;

// Helper nodes every case may use: flags at 0x10 (0 or 1 as set per case),
// a constant 0 and 1, and a write-only flag.
const std::string kHelpers =
    "<Integer Name=\"Zero\"><Value>0</Value></Integer>"
    "<Integer Name=\"One\"><Value>1</Value></Integer>" +
    Reg("IntReg", "Flag", "0x10", 4, "RO") + Reg("IntReg", "WoFlag", "0x14", 4, "WO") +
    Reg("IntReg", "NaReg", "0x18", 4, "RW", "<pIsAvailable>Zero</pIsAvailable>");

TEST(AccessMode, DerivationTable) {
  // A missing implementation outranks missing availability. A lock takes away writing, so RW
  // becomes RO and WO becomes NA; an imposed mode keeps only what both modes allow, so WO on RO is
  // NA. A condition that cannot be read leaves the node NA, while an unreadable lock counts as
  // locked.
  const struct {
    const char *pWhat;
    std::string strNode;  // defines "F"
    // Value of the register Flag at 0x10. For the nodes with pIndex it picks the source: 1 selects
    // the RO register, 0 falls back to the writable constant, or to NA when there is no default.
    uint32_t nFlag;
    EAccessMode eExpected;
  } kCases[] = {
      {"register RO", Reg("IntReg", "F", "0x100", 4, "RO"), 0, RO},
      {"register WO", Reg("IntReg", "F", "0x100", 4, "WO"), 0, WO},
      {"register RW", Reg("IntReg", "F", "0x100", 4, "RW"), 0, RW},
      {"register without AccessMode is RO",
       "<IntReg Name=\"F\"><Address>0</Address><Length>4</Length><pPort>Device</pPort></IntReg>", 0, RO},
      {"not implemented", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsImplemented>Zero</pIsImplemented>"), 0, NI},
      {"implemented", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsImplemented>One</pIsImplemented>"), 0, RW},
      {"not available by register", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsAvailable>Flag</pIsAvailable>"), 0, NA},
      {"available by register", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsAvailable>Flag</pIsAvailable>"), 1, RW},
      {"not implemented wins over not available",
       Reg("IntReg", "F", "0x100", 4, "RW", "<pIsImplemented>Zero</pIsImplemented><pIsAvailable>Zero</pIsAvailable>"),
       0, NI},
      {"locked RW reads only", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsLocked>Flag</pIsLocked>"), 1, RO},
      {"locked WO is not available", Reg("IntReg", "F", "0x100", 4, "WO", "<pIsLocked>Flag</pIsLocked>"), 1, NA},
      {"unlocked", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsLocked>Flag</pIsLocked>"), 0, RW},
      {"unreadable lock counts as locked", Reg("IntReg", "F", "0x100", 4, "RW", "<pIsLocked>WoFlag</pIsLocked>"), 0,
       RO},
      {"unreadable condition leaves it unavailable",
       Reg("IntReg", "F", "0x100", 4, "RW", "<pIsImplemented>WoFlag</pIsImplemented>"), 0, NA},
      {"imposed RO on RW", Reg("IntReg", "F", "0x100", 4, "RW", "<ImposedAccessMode>RO</ImposedAccessMode>"), 0, RO},
      {"imposed WO on RO", Reg("IntReg", "F", "0x100", 4, "RO", "<ImposedAccessMode>WO</ImposedAccessMode>"), 0, NA},
      {"integer in memory", "<Integer Name=\"F\"><Value>3</Value></Integer>", 0, RW},
      {"integer over RO register", "<Integer Name=\"F\"><pValue>Flag</pValue></Integer>", 0, RO},
      {"integer over unavailable register", "<Integer Name=\"F\"><pValue>NaReg</pValue></Integer>", 0, NA},
      {"integer selecting an RO register",
       "<Integer Name=\"F\"><pIndex>Flag</pIndex><pValueIndexed "
       "Index=\"1\">Flag</pValueIndexed><ValueDefault>5</ValueDefault></Integer>",
       1, RO},
      {"integer selecting a constant",
       "<Integer Name=\"F\"><pIndex>Flag</pIndex><pValueIndexed "
       "Index=\"1\">Flag</pValueIndexed><ValueDefault>5</ValueDefault></Integer>",
       0, RW},
      {"integer selecting nothing",
       "<Integer Name=\"F\"><pIndex>Flag</pIndex><ValueIndexed Index=\"1\">7</ValueIndexed></Integer>", 0, NA},
      {"swissknife over readable nodes",
       "<IntSwissKnife Name=\"F\"><pVariable Name=\"A\">Flag</pVariable><Formula>A</Formula></IntSwissKnife>", 0, RO},
      {"swissknife over an unavailable node",
       "<IntSwissKnife Name=\"F\"><pVariable Name=\"A\">NaReg</pVariable><Formula>A</Formula></IntSwissKnife>", 0, NA},
      {"converter over RW register",
       "<Converter Name=\"F\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>G</pValue></Converter>" +
           Reg("IntReg", "G", "0x100", 4, "RW"),
       0, RW},
      {"converter over RO register",
       "<Converter "
       "Name=\"F\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Flag</pValue></Converter>",
       0, RO},
      {"command over WO register",
       "<Command Name=\"F\"><pValue>WoFlag</pValue><CommandValue>1</CommandValue></Command>", 0, WO},
      {"category", "<Category Name=\"F\"><pFeature>Flag</pFeature></Category>", 0, RO},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.pWhat);
    // A new map for each case keeps a mode or value worked out for one case from reaching the
    // next.
    CTestMap m(kHelpers + c.strNode);
    // The flag has to be in place before the first GetAccessMode, since the mode of many cases
    // depends on it.
    m.port.SetLE32(0x10, c.nFlag);
    EXPECT_EQ(m.Node("F")->GetAccessMode(), c.eExpected);
  }
}

TEST(AccessMode, PortDecides) {
  {
    CTestMap m(Reg("IntReg", "F", "0x100", 4, "RW"));
    // The register itself is RW, so the result comes from the port alone. The change to NA below
    // must show at once, which means the mode may not be remembered across a change of the port.
    m.port.m_eMode = RO;
    EXPECT_EQ(m.Node("F")->GetAccessMode(), RO);
    m.port.m_eMode = NA;
    EXPECT_EQ(m.Node("F")->GetAccessMode(), NA);
  }
  CNodeMapRef ref;
  // Loading a description does not need a port. Until one is connected the register exists but is
  // NA, and reading it throws.
  ref._LoadXMLFromString(Describe(Reg("IntReg", "F", "0x100", 4, "RW")));
  EXPECT_EQ(ref._GetNode("F")->GetAccessMode(), NA);  // not connected
  EXPECT_THROW(CIntegerPtr(ref._GetNode("F"))->GetValue(), GenICam::AccessException);
  // Both refused connects must leave the map unconnected: the first has no port object, the second
  // names F, which is a register and not a port.
  EXPECT_FALSE(ref._Connect(nullptr, "Device"));
  CFakePort port;
  EXPECT_FALSE(ref._Connect(&port, "F"));
  // Without a name the call finds the description's port, and the register regains its own RW.
  EXPECT_TRUE(ref._Connect(&port));
  EXPECT_EQ(ref._GetNode("F")->GetAccessMode(), RW);
}

// Each node here lacks one kind of access, and using it has to throw AccessException. The checks
// run before the port is touched, which the write counter confirms.
TEST(AccessMode, EnforcedOnReadsAndWrites) {
  CTestMap m(
      kHelpers + Reg("IntReg", "R", "0x100", 4, "RO") + Reg("IntReg", "W", "0x104", 4, "WO") +
      Reg("IntReg", "L", "0x108", 4, "RW", "<pIsLocked>One</pIsLocked>") +
      Reg("IntReg", "N", "0x10C", 4, "RW", "<pIsImplemented>Zero</pIsImplemented>") +
      "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><pValue>W</pValue></Enumeration>"
      "<StringReg "
      "Name=\"S\"><Address>0x120</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></"
      "StringReg>");
  EXPECT_THROW(m.Int("R")->SetValue(1), GenICam::AccessException);
  EXPECT_THROW(m.Int("W")->GetValue(), GenICam::AccessException);
  EXPECT_THROW(m.Int("L")->SetValue(1), GenICam::AccessException);
  // A lock only blocks writing, so the same node still reads.
  EXPECT_NO_THROW(m.Int("L")->GetValue());
  EXPECT_THROW(m.Int("N")->GetValue(), GenICam::AccessException);
  // Passing false turns off the verification of the value, but a node that is not implemented
  // refuses the write all the same.
  EXPECT_THROW(m.Int("N")->SetValue(1, false), GenICam::AccessException);
  // The enumeration takes its value from W, so it inherits that register's write-only mode and
  // cannot be read.
  EXPECT_THROW(m.Enum("E")->GetIntValue(), GenICam::AccessException);
  EXPECT_THROW(m.Str("S")->SetValue("x"), GenICam::AccessException);
  // Three kinds of nodes refused writes above, and none of them may have reached the port.
  EXPECT_EQ(m.port.m_nWrites, 0);
  // A permitted write does arrive, so the zero count above was not due to a port that ignores
  // writes.
  m.Int("W")->SetValue(5);
  EXPECT_EQ(m.port.LE32(0x104), 5u);
  // A node's access mode can also be restricted from outside.
  m.Node("W")->ImposeAccessMode(RO);
  // W is write-only, and with RO imposed no access is left that both allow.
  EXPECT_EQ(m.Node("W")->GetAccessMode(), NA);
}

}  // namespace
