// Register kinds over bytes: byte orders, bit fields (bit 63 included), signs
// and lengths, read and written; then floats, strings, raw registers,
// booleans, commands and the formula nodes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;
// Tests build a small node map from XML fragments, place bytes in the fake port behind it, use the
// nodes through their typed interfaces and then compare the bytes in the port. Bytes placed
// directly in the port bypass the map, so a test that must see them after an earlier read can pass
// true as the second argument of GetValue to ignore the cached value. The register tests cover raw
// encoding, and the later ones cover nodes that take their value, limits or address from other
// nodes.
typedef std::vector<uint8_t> Bytes;

// The register starts as before, must read as nRead, then takes nWrite and must end as after. Bits
// outside a masked field appear in both byte lists, so after also proves that a write keeps them.
struct CRegCase {
  const char *pWhat;
  std::string strNode;  // defines "X" at 0x100
  Bytes before;
  int64_t nRead;
  int64_t nWrite;
  Bytes after;
};

// Makes the one register X at 0x100 that the table tests use; pMore is added as further XML
// elements, such as the byte order, sign or bits.
std::string Int(const char *pKind, int nLength, const char *pMore) {
  return Reg(pKind, "X", "0x100", nLength, "RW", pMore);
}

const char *kLE = "<Endianess>LittleEndian</Endianess>";
const char *kBE = "<Endianess>BigEndian</Endianess>";

TEST(RegisterKinds, ReadAndWriteTable) {
  // Bit numbers follow the byte order. In little-endian registers bit 0 is the lowest bit; in
  // big-endian ones it is the highest, so in a 2-byte register LSB 15 and MSB 12 are the low four
  // bits: 0xABCD reads as 0xD, and writing 3 gives 0xABC3. LSB and MSB may come in either order. A
  // field write keeps its neighbours: 0xA5 with bits 4 to 7 set to 5 becomes 0x55.
  const CRegCase kCases[] = {
      {"IntReg 4 little-endian",
       Int("IntReg", 4, kLE),
       {0x78, 0x56, 0x34, 0x12},
       0x12345678,
       0x0A0B0C0D,
       {0x0D, 0x0C, 0x0B, 0x0A}},
      {"IntReg 4 big-endian", Int("IntReg", 4, kBE), {0x12, 0x34, 0x56, 0x78}, 0x12345678, 0x01020304, {1, 2, 3, 4}},
      {"IntReg without Endianess is little-endian", Int("IntReg", 4, ""), {1, 0, 0, 0}, 1, 2, {2, 0, 0, 0}},
      {"IntReg 4 unsigned all ones",
       Int("IntReg", 4, kLE),
       {0xFF, 0xFF, 0xFF, 0xFF},
       0xFFFFFFFF,
       0x80000000,
       {0, 0, 0, 0x80}},
      {"IntReg 4 signed all ones",
       Int("IntReg", 4, "<Sign>Signed</Sign>"),
       {0xFF, 0xFF, 0xFF, 0xFF},
       -1,
       -2,
       {0xFE, 0xFF, 0xFF, 0xFF}},
      {"IntReg 2 big-endian signed",
       Int("IntReg", 2, "<Sign>Signed</Sign><Endianess>BigEndian</Endianess>"),
       {0xFF, 0xFE},
       -2,
       -3,
       {0xFF, 0xFD}},
      {"IntReg 1 signed", Int("IntReg", 1, "<Sign>Signed</Sign>"), {0x80}, -128, 127, {0x7F}},
      {"IntReg 3 little-endian", Int("IntReg", 3, kLE), {1, 2, 3}, 0x030201, 0xABCDEF, {0xEF, 0xCD, 0xAB}},
      {"IntReg 8 little-endian",
       Int("IntReg", 8, kLE),
       {1, 2, 3, 4, 5, 6, 7, 8},
       0x0807060504030201,
       INT64_MIN,
       {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"IntReg 8 big-endian unsigned top bit",
       Int("IntReg", 8, kBE),
       {0x80, 0, 0, 0, 0, 0, 0, 1},
       static_cast<int64_t>(0x8000000000000001ULL),
       5,
       {0, 0, 0, 0, 0, 0, 0, 5}},
      {"Masked LE bits 4..7",
       Int("MaskedIntReg", 4, "<LSB>4</LSB><MSB>7</MSB><Endianess>LittleEndian</Endianess>"),
       {0xA5, 0xFF, 0, 0},
       0xA,
       5,
       {0x55, 0xFF, 0, 0}},
      {"Masked BE LSB 31 MSB 24 is the low byte",
       Int("MaskedIntReg", 4, "<LSB>31</LSB><MSB>24</MSB><Endianess>BigEndian</Endianess>"),
       {0x12, 0x34, 0x56, 0x78},
       0x78,
       0x9A,
       {0x12, 0x34, 0x56, 0x9A}},
      {"Masked BE LSB 7 MSB 0 is the high byte",
       Int("MaskedIntReg", 4, "<LSB>7</LSB><MSB>0</MSB><Endianess>BigEndian</Endianess>"),
       {0x12, 0x34, 0x56, 0x78},
       0x12,
       0x9A,
       {0x9A, 0x34, 0x56, 0x78}},
      {"Masked BE given LSB below MSB",
       Int("MaskedIntReg", 4, "<LSB>24</LSB><MSB>31</MSB><Endianess>BigEndian</Endianess>"),
       {0x12, 0x34, 0x56, 0x78},
       0x78,
       1,
       {0x12, 0x34, 0x56, 0x01}},
      {"Masked LE bit 63",
       Int("MaskedIntReg", 8, "<Bit>63</Bit><Endianess>LittleEndian</Endianess>"),
       {0xFF, 0, 0, 0, 0, 0, 0, 0x80},
       1,
       0,
       {0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {"Masked BE bit 0 is the top bit",
       Int("MaskedIntReg", 8, "<Bit>0</Bit><Endianess>BigEndian</Endianess>"),
       {0x7F, 0, 0, 0, 0, 0, 0, 0},
       0,
       1,
       {0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {"Masked LE bits 0..62",
       Int("MaskedIntReg", 8, "<LSB>0</LSB><MSB>62</MSB><Endianess>LittleEndian</Endianess>"),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       INT64_MAX,
       1,
       {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {"Masked LE bits 0..63 signed",
       Int("MaskedIntReg", 8, "<LSB>0</LSB><MSB>63</MSB><Sign>Signed</Sign>"),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       -1,
       -2,
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Masked LE signed 0..31",
       Int("MaskedIntReg", 4, "<LSB>0</LSB><MSB>31</MSB><Sign>Signed</Sign>"),
       {0xFF, 0xFF, 0xFF, 0xFF},
       -1,
       0x12,
       {0x12, 0, 0, 0}},
      {"Masked signed byte field",
       Int("MaskedIntReg", 4, "<LSB>8</LSB><MSB>15</MSB><Sign>Signed</Sign>"),
       {0x11, 0x80, 0x22, 0x33},
       -128,
       -1,
       {0x11, 0xFF, 0x22, 0x33}},
      {"Masked 2-byte BE field",
       Int("MaskedIntReg", 2, "<LSB>15</LSB><MSB>12</MSB><Endianess>BigEndian</Endianess>"),
       {0xAB, 0xCD},
       0xD,
       0x3,
       {0xAB, 0xC3}},
  };
  for (const CRegCase &c : kCases) {
    SCOPED_TRACE(c.pWhat);
    CTestMap m(c.strNode);
    m.port.SetBytes(0x100, c.before);
    CIntegerPtr x = m.Int("X");
    EXPECT_EQ(x->GetValue(), c.nRead);
    // Unverified, because some values lie outside the node's limits: INT64_MIN goes to an unsigned
    // 8-byte register, whose range is 0 to INT64_MAX.
    x->SetValue(c.nWrite, false);
    EXPECT_EQ(m.port.Bytes(0x100, c.after.size()), c.after);
    // Ignoring the cache makes the value come from the bytes and not from what SetValue may have
    // kept.
    EXPECT_EQ(x->GetValue(false, true), c.nWrite);
  }
}

TEST(RegisterKinds, NaturalLimitsFollowWidthAndSign) {
  // An unsigned n-bit field spans 0 to 2^n - 1 and a signed one -2^(n-1) to 2^(n-1) - 1: bits 20
  // to 31 are 12 bits, hence -2048 to 2047. The unsigned 8-byte maximum stops at INT64_MAX, the
  // largest value the interface can return.
  const struct {
    std::string strNode;
    int64_t nMin, nMax;
  } kCases[] = {
      {Int("IntReg", 2, "<Sign>Signed</Sign>"), -32768, 32767},
      {Int("IntReg", 2, ""), 0, 65535},
      {Int("IntReg", 8, ""), 0, INT64_MAX},
      {Int("IntReg", 8, "<Sign>Signed</Sign>"), INT64_MIN, INT64_MAX},
      {Int("MaskedIntReg", 4, "<LSB>4</LSB><MSB>7</MSB>"), 0, 15},
      {Int("MaskedIntReg", 4, "<LSB>20</LSB><MSB>31</MSB><Sign>Signed</Sign><Endianess>BigEndian</Endianess>"), -2048,
       2047},
      {Int("MaskedIntReg", 8, "<Bit>63</Bit>"), 0, 1},
  };
  for (const auto &c : kCases) {
    CTestMap m(c.strNode);
    EXPECT_EQ(m.Int("X")->GetMin(), c.nMin) << c.strNode;
    EXPECT_EQ(m.Int("X")->GetMax(), c.nMax) << c.strNode;
  }
  // Verified writes outside the register's range are refused before any write.
  CTestMap m(Int("IntReg", 2, ""));
  EXPECT_THROW(m.Int("X")->SetValue(70000), GenICam::OutOfRangeException);
  // The port counts even a write that fails, so 0 proves that it was not called at all.
  EXPECT_EQ(m.port.m_nWrites, 0);
}

TEST(RegisterKinds, StructEntriesShareTheRegister) {
  CTestMap m(
      "<StructReg Comment=\"Status\"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort><Endianess>LittleEndian</Endianess>"
      "<StructEntry Name=\"Ready\"><Bit>1</Bit></StructEntry>"
      "<StructEntry Name=\"Code\"><LSB>4</LSB><MSB>7</MSB><Sign>Signed</Sign></StructEntry>"
      "<StructEntry Name=\"Locked\"><AccessMode>RO</AccessMode><Bit>31</Bit></StructEntry>"
      "</StructReg>");
  // The low byte 0xE2 is 1110 0010: bit 1 is set for Ready, and bits 4 to 7 hold 0xE, which is -2
  // as a signed 4-bit value. The leading 8 sets bit 31 for Locked.
  m.port.SetLE32(0x200, 0x800000E2);
  EXPECT_EQ(m.Int("Ready")->GetValue(), 1);
  EXPECT_EQ(m.Int("Code")->GetValue(), -2);
  EXPECT_EQ(m.Int("Locked")->GetValue(), 1);
  m.Int("Code")->SetValue(3);
  m.Int("Ready")->SetValue(0);
  // Code set to 3 gives 0x80000032, then clearing bit 1 gives 0x80000030. Each write has to keep
  // the bits of the other entries, Locked included.
  EXPECT_EQ(m.port.LE32(0x200), 0x80000030u);
  EXPECT_EQ(m.Node("Locked")->GetAccessMode(), RO);
  EXPECT_EQ(m.Node("Ready")->GetPrincipalInterfaceType(), intfIInteger);
}

TEST(RegisterKinds, FloatStringAndRawRegisters) {
  CTestMap m(Reg("FloatReg", "F4", "0x100", 4, "RW", kBE) + Reg("FloatReg", "F8", "0x108", 8, "RW", kLE) +
             Reg("StringReg", "S", "0x120", 8, "RW") + Reg("Register", "R", "0x140", 4, "RW"));
  float f = 1.5f;
  uint32_t u;
  std::memcpy(&u, &f, 4);
  m.port.SetBE32(0x100, u);
  double d = -2.25;
  uint64_t w;
  std::memcpy(&w, &d, 8);
  Bytes b8(8);
  for (int i = 0; i < 8; ++i) b8[i] = static_cast<uint8_t>(w >> (8 * i));
  m.port.SetBytes(0x108, b8);
  // The string ends at the first zero byte, so the four bytes after it must not show up in the
  // value.
  m.port.SetBytes(0x120, {'a', 'b', 'c', 0, 'x', 'y', 'z', 'w'});
  m.port.SetBytes(0x140, {1, 2, 3, 4});

  EXPECT_EQ(m.Float("F4")->GetValue(), 1.5);
  EXPECT_EQ(m.Float("F8")->GetValue(), -2.25);
  EXPECT_EQ(m.Float("F4")->GetMax(), 3.4028234663852886e38);
  m.Float("F4")->SetValue(0.25);
  // 0.25 is 2^-2, so the exponent field is 127 - 2 = 125, which gives 0x3E800000.
  EXPECT_EQ(m.port.BE32(0x100), 0x3E800000u);

  EXPECT_EQ(m.Str("S")->GetValue(), "abc");
  EXPECT_EQ(m.Str("S")->GetMaxLength(), 8);
  m.Str("S")->SetValue("hello");
  // A shorter string is padded with zeros to the full length, which also clears the old bytes at
  // the end.
  EXPECT_EQ(m.port.Bytes(0x120, 8), (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
  // Eight characters fill the register and leave no room for a terminating zero; reading must then
  // stop at the register's length.
  m.Str("S")->SetValue("12345678");
  EXPECT_EQ(m.Str("S")->GetValue(false, true), "12345678");
  EXPECT_THROW(m.Str("S")->SetValue("123456789"), GenICam::OutOfRangeException);

  uint8_t raw[4];
  m.Raw("R")->Get(raw, 4);
  EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(m.Raw("R")->GetAddress(), 0x140);
  EXPECT_EQ(m.Raw("R")->GetLength(), 4);
  EXPECT_EQ(m.Raw("R")->ToString(), "0x01020304");
  m.Raw("R")->FromString("0xa0b0c0d0");
  EXPECT_EQ(m.port.Bytes(0x140, 4), (Bytes{0xA0, 0xB0, 0xC0, 0xD0}));
  EXPECT_THROW(m.Raw("R")->Get(raw, 3), GenICam::InvalidArgumentException);
}

TEST(ValueNodes, BooleanWithOwnOnAndOffValues) {
  CTestMap m("<Boolean Name=\"B\"><pValue>BReg</pValue><OnValue>0x5A</OnValue><OffValue>0xA5</OffValue></Boolean>" +
             Reg("IntReg", "BReg", "0x100", 1, "RW"));
  m.port.SetBytes(0x100, {0xA5});
  EXPECT_FALSE(m.Bool("B")->GetValue());
  m.Bool("B")->SetValue(true);
  EXPECT_EQ(m.port.Bytes(0x100, 1), Bytes{0x5A});
  EXPECT_EQ(m.Bool("B")->ToString(), "1");
  m.port.SetBytes(0x100, {0x11});
  // 0x11 is neither OnValue nor OffValue, so there is no truth value to return. The cache is
  // ignored because the port was changed behind the map.
  EXPECT_THROW(m.Bool("B")->GetValue(false, true), GenICam::OutOfRangeException);
}

TEST(ValueNodes, CommandWritesItsValueAndReportsDone) {
  CTestMap m("<Command Name=\"C\"><pValue>CReg</pValue><CommandValue>2</CommandValue></Command>" +
             Reg("IntReg", "CReg", "0x100", 4, "RW") +
             "<Command Name=\"K\"><pValue>KReg</pValue><pCommandValue>Key</pCommandValue></Command>"
             "<Integer Name=\"Key\"><Value>0xC0DE</Value></Integer>" +
             Reg("IntReg", "KReg", "0x104", 4, "WO"));
  m.Cmd("C")->Execute();
  EXPECT_EQ(m.port.LE32(0x100), 2u);
  // The register still holds the command value 2, which counts as not finished; IsDone turns true
  // once the device has changed it.
  EXPECT_FALSE(m.Cmd("C")->IsDone());
  m.port.SetLE32(0x100, 0);  // the device clears it
  EXPECT_TRUE(m.Cmd("C")->IsDone());
  m.Cmd("K")->Execute();
  EXPECT_EQ(m.port.LE32(0x104), 0xC0DEu);
  EXPECT_TRUE(m.Cmd("K")->IsDone());  // write-only: cannot be polled
}

TEST(ValueNodes, IntegerAndFloatLimitsAndVerifiedWrites) {
  CTestMap m(
      "<Integer Name=\"I\"><pValue>IReg</pValue><Min>16</Min><pMax>IMax</pMax><Inc>4</Inc></Integer>"
      "<Integer Name=\"IMax\"><Value>256</Value></Integer>" +
      Reg("IntReg", "IReg", "0x100", 4, "RW") +
      "<Float Name=\"F\"><Value>1.5</Value><Min>0.5</Min><Max>10</Max><Inc>0.25</Inc></Float>"
      "<Float Name=\"G\"><pValue>GReg</pValue><Min>-1</Min><Max>1</Max></Float>" +
      Reg("FloatReg", "GReg", "0x108", 8, "RW"));
  CIntegerPtr i = m.Int("I");
  EXPECT_EQ(i->GetMin(), 16);
  EXPECT_EQ(i->GetMax(), 256);
  EXPECT_EQ(i->GetInc(), 4);
  i->SetValue(20);
  // With Min 16 and Inc 4 the valid values are 16, 20, 24 and so on up to 256. 12 is below the
  // range, 260 above it, and 22 is inside but between two steps.
  EXPECT_THROW(i->SetValue(12), GenICam::OutOfRangeException);
  EXPECT_THROW(i->SetValue(260), GenICam::OutOfRangeException);
  EXPECT_THROW(i->SetValue(22), GenICam::OutOfRangeException);
  i->SetValue(22, false);  // unverified writes go through
  EXPECT_EQ(m.port.LE32(0x100), 22u);
  EXPECT_THROW(i->GetValue(true), GenICam::OutOfRangeException);
  i->ImposeMax(100);
  EXPECT_EQ(i->GetMax(), 100);
  m.Int("IMax")->SetValue(64);
  // The lower of the two limits counts: 64 from IMax is now below the imposed 100. It also shows
  // that a change of IMax reaches the limit of I.
  EXPECT_EQ(i->GetMax(), 64);

  CFloatPtr f = m.Float("F");
  EXPECT_TRUE(f->HasInc());
  // 2.75 is 0.5 + 9 * 0.25 and so lies on a step; 2.8 falls between 2.75 and 3.
  f->SetValue(2.75);
  EXPECT_EQ(f->GetValue(), 2.75);
  EXPECT_THROW(f->SetValue(2.8), GenICam::OutOfRangeException);
  EXPECT_THROW(f->SetValue(0.25), GenICam::OutOfRangeException);
  f->FromString("3.5");
  EXPECT_EQ(f->ToString(), "3.5");
  EXPECT_FALSE(m.Float("G")->HasInc());
  EXPECT_THROW(m.Float("G")->SetValue(1.5), GenICam::OutOfRangeException);
}

TEST(FormulaNodes, SwissKnivesConvertersAndExpressions) {
  CTestMap m(
      Reg("IntReg", "W", "0x100", 4, "RW") + Reg("IntReg", "H", "0x104", 4, "RW") +
      Reg("IntReg", "Raw", "0x108", 4, "RW", "<Sign>Signed</Sign>") +
      "<Boolean Name=\"On\"><Value>1</Value></Boolean>"
      "<IntSwissKnife Name=\"Area\"><pVariable Name=\"W\">W</pVariable><pVariable Name=\"H\">H</pVariable>"
      "<Formula>W * H</Formula></IntSwissKnife>"
      "<SwissKnife Name=\"Half\"><pVariable Name=\"A\">Area</pVariable><pVariable Name=\"ON\">On</pVariable>"
      "<Constant Name=\"K\">0.5</Constant><Expression Name=\"X\">A * K</Expression>"
      "<Formula>ON ? X : 0</Formula></SwissKnife>"
      "<Converter Name=\"Twice\"><FormulaTo>FROM / 2</FormulaTo><FormulaFrom>TO * 2</FormulaFrom>"
      "<pValue>Raw</pValue></Converter>"
      "<IntConverter Name=\"Down\"><FormulaTo>10 - FROM</FormulaTo><FormulaFrom>10 - TO</FormulaFrom>"
      "<pValue>Raw</pValue><Slope>Decreasing</Slope></IntConverter>"
      "<IntSwissKnife Name=\"Div\"><pVariable Name=\"H\">H</pVariable><Formula>100 / H</Formula></IntSwissKnife>");
  m.port.SetLE32(0x100, 640);
  m.port.SetLE32(0x104, 3);
  m.port.SetLE32(0x108, 21);
  EXPECT_EQ(m.Int("Area")->GetValue(), 1920);
  EXPECT_EQ(m.Float("Half")->GetValue(), 960.0);  // a Boolean variable counts 1 when true
  EXPECT_EQ(m.Node("Half")->GetAccessMode(), RO);
  // FormulaFrom turns the register value into the node's value, 21 * 2, and FormulaTo goes the
  // other way on a write.
  EXPECT_EQ(m.Float("Twice")->GetValue(), 42.0);
  m.Float("Twice")->SetValue(7.0);  // 3.5 rounds to the nearest integer
  EXPECT_EQ(m.port.LE32(0x108), 4u);
  m.Float("Twice")->SetValue(6.8);
  EXPECT_EQ(m.port.LE32(0x108), 3u);
  // Raw still holds the 3 written through Twice, so this is 10 - 3.
  EXPECT_EQ(m.Int("Down")->GetValue(), 7);
  m.Int("Down")->SetValue(12);
  EXPECT_EQ(m.port.LE32(0x108), 0xFFFFFFFEu);
  // Bounds of a falling converter: 10 - max .. 10 - min of the 32-bit signed register.
  EXPECT_EQ(m.Int("Down")->GetMin(), 10 - 2147483647LL);
  EXPECT_EQ(m.Int("Down")->GetMax(), 10 + 2147483648LL);
  EXPECT_THROW(m.Int("Area")->SetValue(5), GenICam::AccessException);
  m.port.SetLE32(0x104, 0);
  // H is now 0, so the formula divides by zero, which surfaces as an exception when the value is
  // read.
  EXPECT_THROW(m.Int("Div")->GetValue(false, true), GenICam::RuntimeException);
}

TEST(FormulaNodes, MalformedFormulaFailsOnlyItsNode) {
  CTestMap m(
      "<IntSwissKnife Name=\"Bad\"><Formula>1 +</Formula></IntSwissKnife>"
      "<IntSwissKnife Name=\"Unknown\"><Formula>NOPE * 2</Formula></IntSwissKnife>"
      "<IntSwissKnife Name=\"Good\"><Formula>6 * 7</Formula></IntSwissKnife>");
  // The map has loaded in spite of both bad formulas; the error appears only when the node is
  // read. A missing Formula element, in contrast, fails the load.
  EXPECT_THROW(m.Int("Bad")->GetValue(), GenICam::RuntimeException);
  EXPECT_THROW(m.Int("Unknown")->GetValue(), GenICam::RuntimeException);
  EXPECT_EQ(m.Int("Good")->GetValue(), 42);
}

}  // namespace

namespace {

using namespace GenApi;

// Addresses made of constants, pAddress nodes, an inline IntSwissKnife and a
// pIndex with offset; writes copied to pValueCopy nodes.
TEST(RegisterKinds, ComposedAddressesAndValueCopies) {
  CTestMap m(
      "<Integer Name=\"Base\"><Value>0x100</Value></Integer>"
      "<Integer Name=\"Sel\"><Value>2</Value></Integer>"
      "<IntReg Name=\"X\"><Address>0x10</Address><pAddress>Base</pAddress>"
      "<IntSwissKnife><pVariable Name=\"S\">Sel</pVariable><Formula>S * 0x1000</Formula></IntSwissKnife>"
      "<pIndex Offset=\"8\">Sel</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
      "<Integer Name=\"Both\"><pValue>A</pValue><pValueCopy>B</pValueCopy></Integer>" +
      Reg("IntReg", "A", "0x10", 4, "RW") + Reg("IntReg", "B", "0x14", 4, "RW"));
  // The parts add up: constant 0x10, Base 0x100, the inline formula 2 * 0x1000 and the index 2 *
  // 8, together 0x2120.
  EXPECT_EQ(m.Raw("X")->GetAddress(), 0x10 + 0x100 + 0x2000 + 16);
  m.Int("X")->SetValue(77);
  EXPECT_EQ(m.port.LE32(0x2120), 77u);
  m.Int("Sel")->SetValue(0);
  // With Sel at 0 the formula and index terms vanish. The address has to be worked out again after
  // Sel changes, or X would still use the old register.
  EXPECT_EQ(m.Raw("X")->GetAddress(), 0x110);
  NodeList_t nodes;
  m.ref._GetNodes(nodes);
  for (INode *p : nodes) EXPECT_EQ(p->GetName().find('/'), gcstring::npos) << "inline nodes stay private";
  m.Int("Both")->SetValue(5);
  EXPECT_EQ(m.port.LE32(0x10), 5u);
  EXPECT_EQ(m.port.LE32(0x14), 5u);
}

}  // namespace
