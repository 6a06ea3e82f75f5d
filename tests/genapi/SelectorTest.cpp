// Selectors with pIndex, and enumerations: availability of entries, order,
// and the checks on writes.
#include <gtest/gtest.h>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;

TEST(Selector, IndexedValuesDefaultsAndWrites) {
  // V mixes registers and a constant in one index table, C has constants only. RD is 2 bytes long
  // while R0 and R1 have 4, which makes the limits tell which register is selected.
  CTestMap m(
      "<Integer Name=\"Sel\"><Value>0</Value></Integer>"
      "<Integer Name=\"V\"><pIndex>Sel</pIndex>"
      "<pValueIndexed Index=\"0\">R0</pValueIndexed><pValueIndexed Index=\"1\">R1</pValueIndexed>"
      "<ValueIndexed Index=\"2\">22</ValueIndexed><pValueDefault>RD</pValueDefault></Integer>"
      "<Integer Name=\"C\"><pIndex>Sel</pIndex><ValueIndexed Index=\"0\">5</ValueIndexed>"
      "<ValueDefault>9</ValueDefault></Integer>" +
      Reg("IntReg", "R0", "0x100", 4, "RW") + Reg("IntReg", "R1", "0x104", 4, "RW") +
      Reg("IntReg", "RD", "0x108", 2, "RW"));
  m.port.SetLE32(0x100, 10);
  m.port.SetLE32(0x104, 11);
  // Low byte first in a 2-byte register, so {99, 0} reads as 99.
  m.port.SetBytes(0x108, {99, 0});
  // Index 7 is in neither table, so V falls back to RD (99) and C to its ValueDefault (9). Index 1
  // is in V's table but not in C's, hence 11 and 9.
  const struct { int64_t nSel, nV, nC; } kRows[] = {{0, 10, 5}, {1, 11, 9}, {2, 22, 9}, {7, 99, 9}};
  for (const auto &r : kRows) {
    m.Int("Sel")->SetValue(r.nSel);
    EXPECT_EQ(m.Int("V")->GetValue(), r.nV) << r.nSel;
    EXPECT_EQ(m.Int("C")->GetValue(), r.nC) << r.nSel;
  }
  // Limits come from the selected register when the node has none.
  m.Int("Sel")->SetValue(7);
  // RD is selected, and 2 unsigned bytes reach 2^16 - 1 = 65535.
  EXPECT_EQ(m.Int("V")->GetMax(), 65535);
  m.Int("V")->SetValue(123);
  EXPECT_EQ(m.port.Bytes(0x108, 2), (std::vector<uint8_t>{123, 0}));
  m.Int("Sel")->SetValue(1);
  m.Int("V")->SetValue(321);
  EXPECT_EQ(m.port.LE32(0x104), 321u);
  m.Int("Sel")->SetValue(2);
  m.Int("V")->SetValue(23);  // a constant of the table is kept in the map
  EXPECT_EQ(m.Int("V")->GetValue(), 23);
  // The two port writes are 123 to RD and 321 to R1. Sel and the constant 22 live in the map, so
  // setting them never reaches the port.
  EXPECT_EQ(m.port.m_nWrites, 2);
}

TEST(Selector, BareIndexWithoutMatchOrDefault) {
  CTestMap m(
      "<Integer Name=\"Sel\"><Value>3</Value></Integer>"
      "<Integer Name=\"Bare\"><pIndex>Sel</pIndex><ValueIndexed Index=\"0\">1</ValueIndexed></Integer>");
  // Sel is 3 and the table knows only index 0, so there is nothing to read: the node is not
  // available rather than zero.
  EXPECT_EQ(m.Node("Bare")->GetAccessMode(), NA);
  EXPECT_THROW(m.Int("Bare")->GetValue(), GenICam::AccessException);
}

// Values run 0, 2, 1, 3 in document order, so sorting by value would show. Fast depends on bit 0
// of the register at 0x104; Secret depends on the constant Zero and is therefore never
// implemented.
const std::string kEnum =
    "<Enumeration Name=\"Mode\">"
    "<EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
    "<EnumEntry Name=\"Fast\"><pIsAvailable>FastOk</pIsAvailable><Value>2</Value></EnumEntry>"
    "<EnumEntry Name=\"Slow\"><Value>1</Value><NumericValue>0.5</NumericValue></EnumEntry>"
    "<EnumEntry Name=\"Secret\"><pIsImplemented>Zero</pIsImplemented><Value>3</Value></EnumEntry>"
    "<pValue>ModeReg</pValue></Enumeration>"
    "<Integer Name=\"Zero\"><Value>0</Value></Integer>" +
    Reg("IntReg", "ModeReg", "0x100", 4, "RW") + Reg("MaskedIntReg", "FastOk", "0x104", 4, "RO", "<Bit>0</Bit>");

TEST(Enumeration, SymbolicsListAvailableEntriesInDocumentOrder) {
  CTestMap m(kEnum);
  gcstring_vector names;
  m.Enum("Mode")->GetSymbolics(names);
  // The port still reads 0 at 0x104, so Fast is left out.
  EXPECT_EQ(names, (gcstring_vector{"Off", "Slow"}));
  m.port.SetLE32(0x104, 1);
  // The port was changed behind the map's back, so the FastOk value from the first listing has to
  // be dropped before the next one.
  m.ref._InvalidateNodes();
  m.Enum("Mode")->GetSymbolics(names);
  EXPECT_EQ(names, (gcstring_vector{"Off", "Fast", "Slow"}));
  NodeList_t entries;
  m.Enum("Mode")->GetEntries(entries);
  // Unlike GetSymbolics, this returns entries whatever their availability.
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_EQ(m.Node("EnumEntry_Mode_Secret")->GetAccessMode(), NI);
  EXPECT_EQ(m.Enum("Mode")->GetEntryByName("Slow")->GetNumericValue(), 0.5);
  // Without a NumericValue element the entry's Value is used, here 2.
  EXPECT_EQ(m.Enum("Mode")->GetEntryByName("Fast")->GetNumericValue(), 2.0);
  EXPECT_EQ(m.Enum("Mode")->GetEntryByName("Nope"), nullptr);
  // The argument is the entry's value, not its position: value 1 is Slow, while position 1 would
  // be Fast.
  EXPECT_EQ(m.Enum("Mode")->GetEntry(1)->GetSymbolic(), "Slow");
}

TEST(Enumeration, ValuesWritesAndUnknownValues) {
  CTestMap m(kEnum);
  m.port.SetLE32(0x100, 1);
  EXPECT_EQ(m.Enum("Mode")->ToString(), "Slow");
  EXPECT_EQ(m.Enum("Mode")->GetCurrentEntry()->GetValue(), 1);
  *m.Enum("Mode") = "Off";
  EXPECT_EQ(m.port.LE32(0x100), 0u);
  EXPECT_THROW(m.Enum("Mode")->FromString("Fast"), GenICam::AccessException);    // not available
  EXPECT_THROW(m.Enum("Mode")->FromString("Secret"), GenICam::AccessException);  // not implemented
  EXPECT_THROW(m.Enum("Mode")->FromString("Nope"), GenICam::InvalidArgumentException);
  EXPECT_THROW(m.Enum("Mode")->SetIntValue(9), GenICam::InvalidArgumentException);
  // The four refused writes above must fail before anything reaches the port, so the register
  // still holds 0 from "Off".
  EXPECT_EQ(m.port.LE32(0x100), 0u);
  m.port.SetLE32(0x100, 9);  // a value the description does not know
  // The second argument skips the cache, which may still hold 0 from the last write; this read
  // also lets the calls below see 9.
  EXPECT_EQ(m.Enum("Mode")->GetIntValue(false, true), 9);
  EXPECT_EQ(m.Enum("Mode")->GetCurrentEntry(), nullptr);
  // Only the verifying read rejects an unknown value; the plain one above hands it out as it is.
  EXPECT_THROW(m.Enum("Mode")->GetIntValue(true), GenICam::OutOfRangeException);
  EXPECT_THROW(m.Enum("Mode")->ToString(), GenICam::OutOfRangeException);
}

TEST(Enumeration, ManyEntries) {
  std::string strEntries;
  for (int i = 0; i < 80; ++i)
    strEntries += "<EnumEntry Name=\"E" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  // Names and values count up together, and the enumeration keeps its value in the map, so no
  // register is needed.
  CTestMap m("<Enumeration Name=\"Big\">" + strEntries + "<Value>79</Value></Enumeration>");
  gcstring_vector names;
  m.Enum("Big")->GetSymbolics(names);
  ASSERT_EQ(names.size(), 80u);
  EXPECT_EQ(names[79], "E79");
  EXPECT_EQ(m.Enum("Big")->ToString(), "E79");
}

// The selectors of a realistic description drive the registers they select.
TEST(Selector, AreaCameraTriggerBank) {
  // The file is a whole description with its own port, so it must not be wrapped by Describe.
  CTestMap m(ReadTestFile("area_camera_gev.xml"), true);
  // The two trigger sources lie 4 bytes apart and are set before any read, so no cached value can
  // hide them. 7 is Software under the initial selector, 1 is Line1 once AcquisitionStart is
  // chosen.
  m.port.SetBE32(0x30200, 7);
  m.port.SetBE32(0x30204, 1);
  EXPECT_EQ(m.Enum("TriggerSource")->ToString(), "Software");
  *m.Enum("TriggerSelector") = "AcquisitionStart";
  EXPECT_EQ(m.Enum("TriggerSource")->ToString(), "Line1");
  *m.Enum("TriggerMode") = "On";
  EXPECT_EQ(m.port.BE32(0x30104), 1u);
  // The register of the other selector value must stay untouched by the write to 0x30104.
  EXPECT_EQ(m.port.BE32(0x30100), 0u);
  m.Cmd("TriggerSoftware")->Execute();
  EXPECT_EQ(m.port.BE32(0x30404), 1u);
}

}  // namespace
