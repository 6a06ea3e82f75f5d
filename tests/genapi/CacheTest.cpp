// Register caching and its invalidation, counted in port reads; port codes
// passing through unchanged.
#include <gtest/gtest.h>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;

TEST(Cache, CachedReadsAndTheWaysAroundTheCache) {
  CTestMap m(Reg("IntReg", "C", "0x100", 4, "RW") +
             Reg("IntReg", "N", "0x104", 4, "RW", "<Cachable>NoCache</Cachable>") +
             Reg("IntReg", "A", "0x108", 4, "RW", "<Cachable>WriteAround</Cachable>") +
             "<Integer Name=\"Front\"><pValue>C</pValue></Integer>");
  m.port.SetLE32(0x100, 7);
  EXPECT_EQ(m.Int("C")->GetValue(), 7);
  EXPECT_EQ(m.Int("C")->GetValue(), 7);
  EXPECT_EQ(m.Int("Front")->GetValue(), 7);
  EXPECT_EQ(m.port.m_nReads, 1);
  EXPECT_TRUE(m.Int("C")->IsValueCacheValid());

  m.port.SetLE32(0x100, 8);  // changed behind the map's back
  EXPECT_EQ(m.Int("C")->GetValue(), 7);
  EXPECT_EQ(m.Int("Front")->GetValue(false, true), 8);  // ignoring the cache reaches the port
  EXPECT_EQ(m.port.m_nReads, 2);
  EXPECT_EQ(m.Int("C")->GetValue(), 8);  // and refreshes it

  m.Int("N")->GetValue();
  m.Int("N")->GetValue();
  EXPECT_EQ(m.port.m_nReads, 4);
  EXPECT_FALSE(m.Int("N")->IsValueCacheValid());

  m.Int("C")->SetValue(9);  // write-through: the written value is cached
  EXPECT_EQ(m.Int("C")->GetValue(), 9);
  m.Int("A")->SetValue(3);  // write-around: the next read goes to the device
  EXPECT_EQ(m.Int("A")->GetValue(), 3);
  EXPECT_EQ(m.port.m_nReads, 5);

  m.ref._InvalidateNodes();
  m.Int("C")->GetValue();
  EXPECT_EQ(m.port.m_nReads, 6);
  m.Node("Front")->InvalidateNode();
  m.Int("C")->GetValue();
  EXPECT_EQ(m.port.m_nReads, 7);
}

TEST(Cache, InvalidatorsSelectorsAndSharedRegisters) {
  CTestMap m(Reg("IntReg", "Width", "0x100", 4, "RW") +
             Reg("IntReg", "Payload", "0x104", 4, "RO", "<pInvalidator>Width</pInvalidator>") +
             Reg("MaskedIntReg", "Lo", "0x108", 4, "RW", "<LSB>0</LSB><MSB>7</MSB>") +
             Reg("MaskedIntReg", "Hi", "0x108", 4, "RW", "<LSB>8</LSB><MSB>15</MSB>") +
             "<Enumeration Name=\"Sel\"><pSelected>Gain</pSelected>"
             "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><EnumEntry Name=\"B\"><Value>1</Value></EnumEntry>"
             "<pValue>SelReg</pValue></Enumeration>" +
             Reg("IntReg", "SelReg", "0x10C", 4, "RW") + Reg("IntReg", "Gain", "0x110", 4, "RW"));
  m.port.SetLE32(0x104, 100);
  EXPECT_EQ(m.Int("Payload")->GetValue(), 100);
  m.port.SetLE32(0x104, 200);  // the device recomputes it when Width changes
  m.Int("Width")->SetValue(5);
  EXPECT_EQ(m.Int("Payload")->GetValue(), 200);

  // Two fields of one register: writing one must not leave the other stale,
  // nor write stale bits back.
  m.port.SetLE32(0x108, 0x00002211);
  EXPECT_EQ(m.Int("Lo")->GetValue(), 0x11);
  EXPECT_EQ(m.Int("Hi")->GetValue(), 0x22);
  m.Int("Lo")->SetValue(0x33);
  EXPECT_EQ(m.port.LE32(0x108), 0x2233u);
  m.Int("Hi")->SetValue(0x44);
  EXPECT_EQ(m.port.LE32(0x108), 0x4433u);
  EXPECT_EQ(m.Int("Lo")->GetValue(), 0x33);

  // A selector write invalidates what it selects (one register showing
  // different values per selector).
  m.port.SetLE32(0x110, 10);
  EXPECT_EQ(m.Int("Gain")->GetValue(), 10);
  m.port.SetLE32(0x110, 20);
  m.Enum("Sel")->FromString("B");
  EXPECT_EQ(m.Int("Gain")->GetValue(), 20);
}

TEST(Cache, AddressChangesMissTheCache) {
  CTestMap m("<Integer Name=\"Sel\"><Value>0</Value></Integer>" +
             Reg("IntReg", "Arr", "0x200", 4, "RW", "<pIndex Offset=\"4\">Sel</pIndex>"));
  m.port.SetLE32(0x200, 1);
  m.port.SetLE32(0x204, 2);
  EXPECT_EQ(m.Int("Arr")->GetValue(), 1);
  m.Int("Sel")->SetValue(1);
  EXPECT_EQ(m.Int("Arr")->GetValue(), 2);
  EXPECT_EQ(m.Raw("Arr")->GetAddress(), 0x204);
  m.Int("Arr")->SetValue(9);
  EXPECT_EQ(m.port.LE32(0x204), 9u);
  EXPECT_EQ(m.port.LE32(0x200), 1u);
}

TEST(Cache, PollingTimeExpiresTheCache) {
  CTestMap m(Reg("IntReg", "T", "0x100", 4, "RO", "<PollingTime>100</PollingTime>"));
  m.Int("T")->GetValue();
  m.ref._Poll(60);
  m.Int("T")->GetValue();
  EXPECT_EQ(m.port.m_nReads, 1);
  m.ref._Poll(50);
  m.Int("T")->GetValue();
  EXPECT_EQ(m.port.m_nReads, 2);
}

TEST(Cache, PortCodesPassThroughAndAreNotCached) {
  CTestMap m(Reg("IntReg", "X", "0x100", 4, "RW") +
             "<Integer Name=\"Y\"><pValue>X</pValue></Integer>"
             "<IntSwissKnife Name=\"Z\"><pVariable Name=\"Y\">Y</pVariable><Formula>Y + 1</Formula></IntSwissKnife>");
  m.port.SetLE32(0x100, 41);
  m.port.m_nReadCode = -1010;
  try {
    m.Int("Z")->GetValue();
    ADD_FAILURE() << "no exception";
  } catch (int n) {
    EXPECT_EQ(n, -1010);
  }
  m.port.m_nReadCode = 0;
  EXPECT_EQ(m.Int("Z")->GetValue(), 42);
  m.port.m_nWriteCode = -1009;
  EXPECT_THROW(m.Int("Y")->SetValue(5), int);
  m.port.m_nWriteCode = 0;
  EXPECT_EQ(m.Int("Y")->GetValue(), 41);  // a failed write leaves no cached value behind
  // A register outside the device's map answers the device's own code.
  CTestMap strict(Reg("IntReg", "Far", "0x9000", 4, "RW"));
  strict.port.m_bStrict = true;
  EXPECT_THROW(strict.Int("Far")->GetValue(), int);
}

}  // namespace
