// Value rules of the light-controller node map: registers, masked fields,
// integers, formulas, enumerations, commands, verify, look-up, port errors.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "NodeMapTestSupport.h"

namespace {

// Builds a document in which Integer V reads and writes through masked register F at address 0x10,
// so tests go through V and watch the bytes at 0x10. Only the little-endian case gets an Endianess
// element; big-endian rows depend on that being the default. strBits is pasted in unchanged, so
// the caller supplies either an LSB and MSB pair or a single Bit element.
std::string Field(const std::string &strLength, bool bLittle, bool bSigned, const std::string &strBits) {
  return Doc(
      "<Integer Name=\"V\"><pValue>F</pValue></Integer>"
      "<MaskedIntReg Name=\"F\"><Address>0x10</Address><Length>" +
      strLength + "</Length><AccessMode>RW</AccessMode>" + (bLittle ? "<Endianess>LittleEndian</Endianess>" : "") +
      (bSigned ? "<Sign>Signed</Sign>" : "<Sign>Unsigned</Sign>") + strBits + "</MaskedIntReg>");
}

// Bit numbers run in opposite directions in the two byte orders. Little-endian counts from the
// least significant bit, so bits 24 to 31 of 11 22 33 44 are the last byte, 0x44. Big-endian
// counts from the most significant bit, so LSB 7 with MSB 0 picks the first byte, 0x11, and LSB 31
// with MSB 24 picks 0x44. This is why LSB is the larger number in the big-endian rows.
TEST(LcNodeMapRegister, ByteOrderNumberingSignAndWidthTable) {
  const struct {
    const char *pLength;
    bool bLittle;
    // Decides whether the top bit of the field, not of the register, is a sign. With byte 0x80 and
    // bits 4 to 7 the field holds binary 1000, which is -8 when signed and 8 when unsigned.
    bool bSigned;
    const char *pBits;
    std::vector<uint8_t> vecBytes;  // at the register's address, lowest first
    // Held as a signed 64-bit number, so a full-width field with its top bit set can only be
    // compared as a bit pattern. That is why those rows cast 0x8000000000000001, and why their
    // signed and unsigned forms look alike.
    int64_t nExpected;
  } kCases[] = {
      {"4", true, true, "<LSB>0</LSB><MSB>31</MSB>", {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {"4", true, false, "<LSB>0</LSB><MSB>31</MSB>", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFll},
      {"4", false, false, "<LSB>31</LSB><MSB>24</MSB>", {0x11, 0x22, 0x33, 0x44}, 0x44},
      {"4", false, false, "<LSB>7</LSB><MSB>0</MSB>", {0x11, 0x22, 0x33, 0x44}, 0x11},
      {"4", true, false, "<LSB>24</LSB><MSB>31</MSB>", {0x11, 0x22, 0x33, 0x44}, 0x44},
      {"4", true, true, "<LSB>4</LSB><MSB>7</MSB>", {0x80, 0, 0, 0}, -8},
      {"4", true, false, "<LSB>4</LSB><MSB>7</MSB>", {0x80, 0, 0, 0}, 8},
      {"4", false, false, "<Bit>0</Bit>", {0x80, 0, 0, 0}, 1},
      {"4", true, false, "<Bit>7</Bit>", {0x80, 0, 0, 0}, 1},
      // Fields that include bit 63: unsigned ones stay positive.
      {"8", true, false, "<LSB>60</LSB><MSB>63</MSB>", {0, 0, 0, 0, 0, 0, 0, 0xF0}, 0xF},
      {"8", true, true, "<LSB>60</LSB><MSB>63</MSB>", {0, 0, 0, 0, 0, 0, 0, 0xF0}, -1},
      {"8", false, false, "<LSB>3</LSB><MSB>0</MSB>", {0xF0, 0, 0, 0, 0, 0, 0, 0}, 0xF},
      {"8", false, false, "<Bit>0</Bit>", {0x80, 0, 0, 0, 0, 0, 0, 0}, 1},
      {"8", true, false, "<Bit>63</Bit>", {0, 0, 0, 0, 0, 0, 0, 0x80}, 1},
      // A 64-bit field is the whole register.
      {"8",
       false,
       false,
       "<LSB>63</LSB><MSB>0</MSB>",
       {0x80, 0, 0, 0, 0, 0, 0, 1},
       static_cast<int64_t>(0x8000000000000001ull)},
      {"8",
       true,
       true,
       "<LSB>0</LSB><MSB>63</MSB>",
       {1, 0, 0, 0, 0, 0, 0, 0x80},
       static_cast<int64_t>(0x8000000000000001ull)},
      {"8", true, false, "<LSB>8</LSB><MSB>15</MSB>", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0x22},
  };
  // Each row loads its own map, since the field's layout is part of the document and cannot be
  // changed between rows.
  for (const auto &c : kCases) {
    CMap map;
    ASSERT_EQ(map.Load(Field(c.pLength, c.bLittle, c.bSigned, c.pBits)), 0);
    map.port.SetBytes(0x10, c.vecBytes);
    // Starts at a non-zero value so that the check for 0 proves the read reported success rather
    // than left the variable alone.
    int nRet = 1;
    const int64_t nValue = map.Int("V", &nRet);
    EXPECT_EQ(nRet, 0) << c.pBits;
    EXPECT_EQ(nValue, c.nExpected) << c.pLength << (c.bLittle ? " LE " : " BE ") << c.pBits;
  }
}

// A bad field layout does not make the document fail to load. The error appears when V is used and
// its register node has to be built, and it is the same for reading and writing.
TEST(LcNodeMapRegister, FieldsThatDoNotFitTheRegisterFailCreation) {
  const struct {
    const char *pLength;
    bool bLittle;
    const char *pBits;
  } kCases[] = {
      {"4", true, "<LSB>5</LSB><MSB>3</MSB>"},    // reversed
      {"4", true, "<LSB>0</LSB><MSB>32</MSB>"},   // beyond the register
      {"4", false, "<LSB>40</LSB><MSB>0</MSB>"},  // beyond, big-endian
      {"0", true, "<LSB>0</LSB><MSB>0</MSB>"},    // zero length
      {"16", true, "<LSB>0</LSB><MSB>64</MSB>"},  // more than 64 bits
      {"4", true, "<LSB>-1</LSB><MSB>3</MSB>"},
  };
  for (const auto &c : kCases) {
    CMap map;
    ASSERT_EQ(map.Load(Field(c.pLength, c.bLittle, false, c.pBits)), 0);
    int nRet = 0;
    // The value is 0 on failure, which is also a legal field value, so callers have to look at the
    // code to tell the two apart.
    EXPECT_EQ(map.Int("V", &nRet), 0) << c.pBits;
    EXPECT_EQ(nRet, NODEMAP_ERR_WRONG_NODE) << c.pBits;
    EXPECT_EQ(map.imp.SetIntValue("V", 1, false), NODEMAP_ERR_WRONG_NODE);
  }
  EXPECT_EQ(CMap().port.m_nWrites, 0u);
}

// A little-endian field whose length comes only from pLength: the length is
// read at each access, and only a resolved length of 0, above 8 bytes or too
// short for the field is refused. A big-endian field needs its Length element.
TEST(LcNodeMapRegister, LittleEndianFieldSizedByPLengthResolvesAtEachAccess) {
  // Low covers bits 8 to 15, which is byte 1, and High covers bits 32 to 39, which is byte 4. Both
  // share address 0x10 and take their length from Len, so changing Len alone decides whether High
  // fits. FHigh also has a Length of 0, which must not be refused up front because pLength adds to
  // it.
  CMap map;
  ASSERT_EQ(map.Load(Doc("<Integer Name=\"Len\"><Value>4</Value></Integer>"
                         "<Integer Name=\"Low\"><pValue>FLow</pValue></Integer>"
                         "<MaskedIntReg Name=\"FLow\"><Address>0x10</Address><pLength>Len</pLength>"
                         "<AccessMode>RW</AccessMode><Endianess>LittleEndian</Endianess>"
                         "<LSB>8</LSB><MSB>15</MSB></MaskedIntReg>"
                         "<Integer Name=\"High\"><pValue>FHigh</pValue></Integer>"
                         "<MaskedIntReg Name=\"FHigh\"><Address>0x10</Address><Length>0</Length>"
                         "<pLength>Len</pLength><AccessMode>RW</AccessMode><Endianess>LittleEndian</Endianess>"
                         "<LSB>32</LSB><MSB>39</MSB></MaskedIntReg>"
                         "<Integer Name=\"Big\"><pValue>FBig</pValue></Integer>"
                         "<MaskedIntReg Name=\"FBig\"><Address>0x10</Address><Length>0</Length>"
                         "<pLength>Len</pLength><AccessMode>RW</AccessMode><LSB>7</LSB><MSB>0</MSB>"
                         "</MaskedIntReg>")),
            0);
  // All eight bytes differ, so a field read from the wrong position gives a wrong value instead of
  // matching by chance.
  const std::vector<uint8_t> vecBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const struct {
    int64_t nLength;
    const char *pName;
    // The code expected from both the read and the write of the row. A layout refused for one is
    // refused for the other.
    int nRet;
    int64_t nValue;
    size_t nFieldByte;  // where an accepted write puts its value
  } kCases[] = {
      {4, "Low", 0, 0x22, 1},
      {4, "High", NODEMAP_ERR_WRONG_NODE, 0, 0},  // the field lies beyond 4 bytes
      {8, "Low", 0, 0x22, 1},
      {8, "High", 0, 0x55, 4},
      {0, "Low", NODEMAP_ERR_WRONG_NODE, 0, 0},
      {9, "Low", NODEMAP_ERR_WRONG_NODE, 0, 0},
      {4, "Big", NODEMAP_ERR_WRONG_NODE, 0, 0},
  };
  for (const auto &c : kCases) {
    // Restores the bytes first, because an accepted write in an earlier row has put 0x5A into one
    // of them.
    map.port.SetBytes(0x10, vecBytes);
    // Len is a plain document value, so it changes while the map stays loaded. A length remembered
    // from the first access would make the later rows fail.
    ASSERT_EQ(map.imp.SetIntValue("Len", c.nLength, false), 0);
    int nRet = 1;
    EXPECT_EQ(map.Int(c.pName, &nRet), c.nValue) << c.pName << " length " << c.nLength;
    EXPECT_EQ(nRet, c.nRet) << c.pName << " length " << c.nLength;
    EXPECT_EQ(map.imp.SetIntValue(c.pName, 0x5A, false), c.nRet) << c.pName << " length " << c.nLength;
    // Starts from the original bytes and changes one only when the write is expected to succeed.
    // The comparison then covers both sides: a refused write leaves all eight bytes alone, and an
    // accepted one touches no neighbour of the field.
    std::vector<uint8_t> vecExpected = vecBytes;
    if (c.nRet == 0) vecExpected[c.nFieldByte] = 0x5A;
    EXPECT_EQ(map.port.GetBytes(0x10, 8), vecExpected) << c.pName << " length " << c.nLength;
  }
}

// A masked write has to merge the new field into the bytes already in the register, because the
// port is written in bytes and the other bits belong to other fields.
TEST(LcNodeMapRegister, MaskedWriteChangesOnlyTheField) {
  CMap map;
  ASSERT_EQ(map.Load(Field("4", true, false, "<LSB>4</LSB><MSB>7</MSB>")), 0);
  map.port.SetBytes(0x10, {0xFF, 0xFF, 0xFF, 0xFF});
  // The field is bits 4 to 7, so 5 becomes 0x50. Joined with the kept low half 0x0F, it makes the
  // first byte 0x5F.
  EXPECT_EQ(map.imp.SetIntValue("V", 5, false), 0);
  EXPECT_EQ(map.port.GetBytes(0x10, 4), (std::vector<uint8_t>{0x5F, 0xFF, 0xFF, 0xFF}));
  // Bits of the value outside the field are cut off.
  EXPECT_EQ(map.imp.SetIntValue("V", 0x1F0, false), 0);
  // The low four bits of 0x1F0 are 0, so the field is cleared and 0x5F becomes 0x0F. The higher
  // bits of the value must not spill into the next byte.
  EXPECT_EQ(map.port.GetBytes(0x10, 4), (std::vector<uint8_t>{0x0F, 0xFF, 0xFF, 0xFF}));

  // The same rule at the far end of a 64-bit register. Big-endian bit 0 is the top bit of the
  // first byte, so writing 1 turns 0x00 into 0x80 and leaves the other seven bytes as they were.
  CMap wide;
  ASSERT_EQ(wide.Load(Field("8", false, false, "<LSB>0</LSB><MSB>0</MSB>")), 0);
  wide.port.SetBytes(0x10, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(wide.imp.SetIntValue("V", 1, false), 0);
  EXPECT_EQ(wide.port.GetBytes(0x10, 8), (std::vector<uint8_t>{0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The write first reads the register to learn the bits it must keep. If that read fails there is
// nothing valid to merge with, and writing anyway would overwrite the neighbouring fields, so the
// read's error is returned and nothing is sent.
TEST(LcNodeMapRegister, MaskedWriteAfterAFailedReadIsRefused) {
  CMap map;
  ASSERT_EQ(map.Load(Field("4", true, false, "<LSB>4</LSB><MSB>7</MSB>")), 0);
  map.port.SetBytes(0x10, {0xFF, 0xFF, 0xFF, 0xFF});
  map.port.m_bFailReads = true;
  EXPECT_EQ(map.imp.SetIntValue("V", 5, false), map.port.m_nReadError);
  EXPECT_EQ(map.port.m_nWrites, 0u);
  EXPECT_EQ(map.port.GetBytes(0x10, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

// The registers here overlap on purpose: BE, LE, Short, RO and Moved all end up at address 0x20,
// so one set of bytes shows how each definition treats it.
TEST(LcNodeMapRegister, PlainRegisterRules) {
  CMap map;
  ASSERT_EQ(map.Load(Doc("<Integer Name=\"BE\"><pValue>RBE</pValue></Integer>"
                         "<IntReg Name=\"RBE\"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                         "<Sign>Signed</Sign></IntReg>"
                         "<Integer Name=\"LE\"><pValue>RLE</pValue></Integer>"
                         "<IntReg Name=\"RLE\"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                         "<Endianess>LittleEndian</Endianess></IntReg>"
                         "<Integer Name=\"Short\"><pValue>RShort</pValue></Integer>"
                         "<IntReg Name=\"RShort\"><Address>0x20</Address><Length>2</Length><AccessMode>RW</AccessMode>"
                         "</IntReg>"
                         "<Integer Name=\"RO\"><pValue>RRo</pValue></Integer>"
                         "<IntReg Name=\"RRo\"><Address>0x20</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                         "</IntReg>"
                         "<Integer Name=\"Wide\"><pValue>RWide</pValue></Integer>"
                         "<IntReg Name=\"RWide\"><Address>0x30</Address><Length>8</Length><AccessMode>WO</AccessMode>"
                         "</IntReg>"
                         "<Integer Name=\"Moved\"><pValue>RMoved</pValue></Integer>"
                         "<IntReg Name=\"RMoved\"><Address>0x10</Address><pAddress>Offset</pAddress><Length>2</Length>"
                         "<pLength>Two</pLength><AccessMode>RW</AccessMode></IntReg>"
                         "<Integer Name=\"Offset\"><Value>0x10</Value></Integer>"
                         "<Integer Name=\"Two\"><Value>2</Value></Integer>")),
            0);
  map.port.SetBytes(0x20, {0x01, 0x02, 0x03, 0xFF});
  EXPECT_EQ(map.Int("BE"), 0x010203FF);
  // The bytes 01 02 03 FF read lowest first give 0xFF030201. The result stays positive although
  // bit 31 is set, because a four-byte value is widened without a sign.
  EXPECT_EQ(map.Int("LE"), 0xFF030201ll);
  // Address and pAddress are added, 0x10 + 0x10 = 0x20, and so are Length and pLength, 2 + 2 = 4.
  // Moved therefore reads the same four bytes as BE.
  EXPECT_EQ(map.Int("Moved"), 0x010203FF);
  map.port.SetBytes(0x20, {0xFF, 0xFF, 0xFF, 0xFF});
  // A plain register reads unsigned whatever its Sign says.
  EXPECT_EQ(map.Int("BE"), 0xFFFFFFFFll);
  // A two-byte plain register is not read as a number: the read answers 0 although both bytes are
  // 0xFF, and the write below is refused as an invalid parameter.
  EXPECT_EQ(map.Int("Short"), 0);
  EXPECT_EQ(map.imp.SetIntValue("Short", 1, false), NODEMAP_ERR_INVALID_PARAMETER);
  EXPECT_EQ(map.imp.SetIntValue("RO", 1, false), NODEMAP_ERR_NOT_WRITABLE);
  // Wide is write-only, so the result is checked in the port's bytes instead of by reading it
  // back. The most significant byte goes to the lowest address.
  EXPECT_EQ(map.imp.SetIntValue("Wide", 0x0102030405060708ll, false), 0);
  EXPECT_EQ(map.port.GetBytes(0x30, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(map.imp.SetIntValue("BE", 0x11223344, false), 0);
  EXPECT_EQ(map.port.GetBytes(0x20, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

  // Asking for a register by its own name gives its full description, while asking through an
  // Integer gives less. bSigned still reports the Sign element, even though reading a plain
  // register ignores it.
  REGISTER_INFO info;
  EXPECT_EQ(map.imp.GetRegisterInfo("RBE", &info, false), 0);
  EXPECT_EQ(info.bBigEndian, 1u);
  EXPECT_EQ(info.bSigned, 1u);
  EXPECT_EQ(info.nLength, 4u);
  EXPECT_EQ(info.nAddress, 0x20u);
  EXPECT_EQ(map.imp.GetRegisterInfo("Moved", &info, false), 0);
  EXPECT_EQ(info.nAddress, 0x20u);
  EXPECT_EQ(info.nLength, 0u);  // an integer gives only the address
  EXPECT_EQ(map.imp.GetRegisterInfo("RMoved", &info, false), 0);
  EXPECT_EQ(info.nLength, 4u);
  EXPECT_EQ(info.bBigEndian, 1u);
}

// The sources are tried in a fixed order: a pValueIndexed entry for the index, then a ValueIndexed
// entry, then pValueDefault, then ValueDefault, and finally 0. The first two rows swap the order
// of the elements to show that the kind of source decides, not its position in the document.
TEST(LcNodeMapInteger, IndexedValuesAndDefaultsTable) {
  const std::string strCommon =
      "<Integer Name=\"Index\"><Value>0</Value></Integer>"
      "<Integer Name=\"Ten\"><Value>10</Value></Integer>"
      "<Integer Name=\"Big\"><Value>0x1FFFFFFFF</Value></Integer>";
  const struct {
    const char *pBody;
    int64_t nIndex;
    int64_t nExpected;
  } kCases[] = {
      {"<pValueIndexed Index=\"1\">Ten</pValueIndexed><ValueIndexed Index=\"1\">5</ValueIndexed>", 1, 10},
      {"<ValueIndexed Index=\"2\">5</ValueIndexed><pValueIndexed Index=\"2\">Ten</pValueIndexed>", 2, 10},
      {"<ValueIndexed Index=\"2\">5</ValueIndexed>", 2, 5},
      {"<ValueIndexed Index=\"2\">5</ValueIndexed><pValueDefault>Ten</pValueDefault><ValueDefault>7</ValueDefault>", 3,
       10},
      {"<ValueIndexed Index=\"2\">5</ValueIndexed><ValueDefault>7</ValueDefault>", 3, 7},
      {"<ValueIndexed Index=\"2\">5</ValueIndexed>", 3, 0},
      // Values of indexed and default nodes are cut to 32 bits.
      {"<pValueDefault>Big</pValueDefault>", 9, -1},
  };
  for (const auto &c : kCases) {
    CMap map;
    ASSERT_EQ(map.Load(Doc(strCommon + "<Integer Name=\"X\"><pIndex>Index</pIndex>" + c.pBody + "</Integer>")), 0);
    // The index is set after loading, so the entry has to be chosen at each read and not once when
    // the node is built.
    ASSERT_EQ(map.imp.SetIntValue("Index", c.nIndex, false), 0);
    int nRet = 1;
    EXPECT_EQ(map.Int("X", &nRet), c.nExpected) << c.pBody;
    EXPECT_EQ(nRet, 0);
  }
}

// Value holds data in the loaded document itself, so no port is involved. B has no value of its
// own and passes both reads and writes on to A.
TEST(LcNodeMapInteger, DocumentValuesAndMissingSources) {
  CMap map;
  ASSERT_EQ(map.Load(Doc("<Integer Name=\"A\"><Value>4</Value></Integer>"
                         "<Integer Name=\"B\"><pValue>A</pValue></Integer>"
                         "<Integer Name=\"None\"/>"
                         "<Enumeration Name=\"E\"><EnumEntry Name=\"X\"><Value>1</Value></EnumEntry></Enumeration>")),
            0);
  EXPECT_EQ(map.Int("B"), 4);
  // A write without pValue changes the document, seen by every reader.
  EXPECT_EQ(map.imp.SetIntValue("A", -77, false), 0);
  EXPECT_EQ(map.Int("A"), -77);
  EXPECT_EQ(map.Int("B"), -77);
  // Writing B must land in A. If B kept a copy, the next read of A would still give -77.
  EXPECT_EQ(map.imp.SetIntValue("B", 9, false), 0);
  EXPECT_EQ(map.Int("A"), 9);
  // No value source is an error, not the in-band value.
  int nRet = 0;
  EXPECT_EQ(map.Int("None", &nRet), 0);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_CREATABLE);
  EXPECT_EQ(map.imp.SetIntValue("None", 1, false), NODEMAP_ERR_NOT_CREATABLE);
  // Starts at 5 to show that a failed call clears the output to 0 instead of leaving the caller's
  // old number in it.
  int64_t nValue = 5;
  EXPECT_EQ(map.imp.GetEnumValue("E", nullptr, 0, &nValue, nullptr, false), NODEMAP_ERR_NO_VALUE);
  EXPECT_EQ(nValue, 0);
  // 1 is the value of entry X, so the refusal comes from the missing Value and pValue and not from
  // an unknown entry.
  EXPECT_EQ(map.imp.SetEnumValue("E", 1, false), NODEMAP_ERR_NO_VALUE);
}

// A formula that is empty, missing, names an unknown variable or divides by zero reads as 0.
// Writing through a converter is stricter, because a made-up 0 would reach the device.
TEST(LcNodeMapFormula, SwissKnivesAndConverters) {
  CMap map;
  ASSERT_EQ(map.Load(Doc(
                "<IntSwissKnife Name=\"Sum\"><pVariable Name=\"A\">RegA</pVariable><Constant Name=\"K\">0x10</Constant>"
                "<Formula>A * K + 1</Formula></IntSwissKnife>"
                "<IntSwissKnife Name=\"Empty\"><Formula></Formula></IntSwissKnife>"
                "<IntSwissKnife Name=\"Missing\"/>"
                "<IntSwissKnife Name=\"Unknown\"><Formula>NOBODY + 1</Formula></IntSwissKnife>"
                "<IntSwissKnife Name=\"DivZero\"><Formula>1 / 0</Formula></IntSwissKnife>"
                "<IntSwissKnife Name=\"Replaced\"><Constant Name=\"K\">1</Constant><Constant Name=\"K\">2</Constant>"
                "<Formula>K</Formula></IntSwissKnife>"
                "<IntReg Name=\"RegA\"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>"
                "<Integer Name=\"Scaled\"><pValue>Conv</pValue></Integer>"
                "<IntConverter Name=\"Conv\"><FormulaTo>FROM / 2</FormulaTo><FormulaFrom>TO * 2</FormulaFrom>"
                "<pValue>RegA</pValue></IntConverter>"
                "<Integer Name=\"Broken\"><pValue>BadConv</pValue></Integer>"
                "<IntConverter Name=\"BadConv\"><FormulaTo>FROM / 0</FormulaTo><FormulaFrom>TO</FormulaFrom>"
                "<pValue>RegA</pValue></IntConverter>"
                "<Integer Name=\"Lone\"><pValue>LoneConv</pValue></Integer>"
                "<Converter Name=\"LoneConv\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom></Converter>")),
            0);
  map.port.SetBe32(0x40, 3);
  // A is read from the register as 3 and K is the hexadecimal constant 16, so the result is 3 * 16
  // + 1 = 49.
  EXPECT_EQ(map.Int("Sum"), 49);
  EXPECT_EQ(map.Int("Empty"), 0);
  EXPECT_EQ(map.Int("Missing"), 0);
  EXPECT_EQ(map.Int("Unknown"), 0);
  EXPECT_EQ(map.Int("DivZero"), 0);
  // Two constants share the name K, and the later one replaces the earlier.
  EXPECT_EQ(map.Int("Replaced"), 2);
  // Reading applies FormulaFrom with TO as the register's value, 3 * 2 = 6. Writing applies
  // FormulaTo with FROM as the caller's value, so 40 / 2 = 20 goes to the register.
  EXPECT_EQ(map.Int("Scaled"), 6);
  EXPECT_EQ(map.imp.SetIntValue("Scaled", 40, false), 0);
  EXPECT_EQ(map.port.GetBe32(0x40), 20u);
  // A FormulaTo without a value writes nothing.
  map.port.ResetCounters();
  // FROM / 0 has no result. The write must stop with an error before it reaches RegA, which still
  // holds 20 from the step above.
  EXPECT_EQ(map.imp.SetIntValue("Broken", 40, false), NODEMAP_ERR_NO_VALUE);
  EXPECT_EQ(map.port.m_nWrites, 0u);
  // The converter has no pValue, so there is nothing behind it to read or write. Reading gives 0,
  // while writing returns an error so that the value is not lost silently.
  EXPECT_EQ(map.Int("Lone"), 0);
  EXPECT_EQ(map.imp.SetIntValue("Lone", 1, false), NODEMAP_ERR_NO_IMPLEMENTATION);
}

// Shared by several tests, which depend on its details: one entry is marked as not implemented,
// one has no name, one has a value with bit 31 set, and the Integer child is not an entry. Mode is
// backed by an eight-byte register. Adding or reordering entries changes the counts and positions
// the tests expect.
const char kEnumBody[] =
    "<Enumeration Name=\"Mode\"><pValue>ModeReg</pValue>"
    "<EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
    "<EnumEntry Name=\"Low\"><pIsImplemented>No</pIsImplemented><Value>1</Value></EnumEntry>"
    "<EnumEntry Name=\"Top\"><Value>0xFFFFFFFF</Value></EnumEntry>"
    "<EnumEntry><Value>5</Value></EnumEntry>"
    "<Integer Name=\"Hidden\"><Value>1</Value></Integer>"
    "</Enumeration>"
    "<IntSwissKnife Name=\"No\"><Formula>0</Formula></IntSwissKnife>"
    "<IntReg Name=\"ModeReg\"><Address>0x50</Address><Length>8</Length><AccessMode>RW</AccessMode></IntReg>";

TEST(LcNodeMapEnumeration, NamesCountsAndCodes) {
  CMap map;
  ASSERT_EQ(map.Load(Doc(kEnumBody)), 0);
  char szName[8] = "zzzzzzz";
  int64_t nValue = 99;
  uint32_t nCount = 0;
  map.port.SetBytes(0x50, {0, 0, 0, 0, 0, 0, 0, 0});
  // A size of 4 is the smallest that fits "Off" with its terminating zero, and the next call shows
  // that 3 is refused. The count is 4: it includes the unnamed entry and the one not implemented,
  // but not the Integer child.
  EXPECT_EQ(map.imp.GetEnumValue("Mode", szName, 4, &nValue, &nCount, false), 0);
  EXPECT_STREQ(szName, "Off");
  EXPECT_EQ(nCount, 4u);
  EXPECT_EQ(map.imp.GetEnumValue("Mode", szName, 3, &nValue, &nCount, false), NODEMAP_ERR_BUFFER_TOO_SMALL);
  // Entry values are 32-bit texts, sign-extended.
  ASSERT_EQ(map.imp.SetEnumValue("Mode", -1, false), 0);
  EXPECT_EQ(map.port.GetBytes(0x50, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(map.imp.GetEnumValue("Mode", szName, sizeof szName, &nValue, nullptr, false), 0);
  EXPECT_STREQ(szName, "Top");
  EXPECT_EQ(nValue, -1);
  // An entry without a name answers an empty name.
  ASSERT_EQ(map.imp.SetEnumValue("Mode", 5, false), 0);
  // One byte is enough here, since an empty name needs only its terminating zero.
  EXPECT_EQ(map.imp.GetEnumValue("Mode", szName, 1, &nValue, nullptr, false), 0);
  EXPECT_STREQ(szName, "");
  // Values that are no entry's.
  map.port.ResetCounters();
  // The value is compared with the entries before anything is written, so an unknown value does
  // not reach the register.
  EXPECT_EQ(map.imp.SetEnumValue("Mode", 7, false), NODEMAP_ERR_NOT_AN_ENTRY);
  EXPECT_EQ(map.port.m_nWrites, 0u);
  // Puts 7 straight into the register, because the checked setter above would refuse it.
  map.port.SetBytes(0x50, {0, 0, 0, 0, 0, 0, 0, 7});
  // A marker value: when no entry matches, the count is left as the caller had it, while the value
  // is set to 0.
  nCount = 77;
  EXPECT_EQ(map.imp.GetEnumValue("Mode", szName, sizeof szName, &nValue, &nCount, false),
            NODEMAP_ERR_NO_MATCHING_ENTRY);
  EXPECT_EQ(nValue, 0);
  EXPECT_EQ(nCount, 77u);
  // Without a name buffer the value is answered whatever it is.
  EXPECT_EQ(map.imp.GetEnumValue("Mode", nullptr, 0, &nValue, nullptr, false), 0);
  EXPECT_EQ(nValue, 7);
  // Wrong kinds.
  int nRet = 0;
  // Integer calls accept neither an Enumeration nor a bare register, and enumeration calls do not
  // accept a register. A register is reached as a number through an Integer that refers to it.
  EXPECT_EQ(map.Int("Mode", &nRet), 0);
  EXPECT_EQ(nRet, NODEMAP_ERR_WRONG_NODE);
  EXPECT_EQ(map.imp.GetEnumValue("ModeReg", nullptr, 0, &nValue, nullptr, false), NODEMAP_ERR_WRONG_NODE);
  EXPECT_EQ(map.Int("ModeReg", &nRet), 0);
  EXPECT_EQ(nRet, NODEMAP_ERR_WRONG_NODE);
}

TEST(LcNodeMapEnumeration, ImplementedEntriesAndTheCapOf64) {
  CMap map;
  ASSERT_EQ(map.Load(Doc(kEnumBody)), 0);
  ENUM_VALUE_EX record;
  // Fills the record with junk so that the zero checks on the unused slot and the reserved field
  // prove the call clears what it does not fill.
  std::memset(&record, 0x5A, sizeof record);
  EXPECT_EQ(map.imp.GetEnumValueEx("Mode", &record, false), 0);
  EXPECT_EQ(record.nCurValue, 0);
  // Mode has four entries, but Low is not implemented and is left out. The others move up without
  // a gap and keep their document order: 0, -1, 5.
  ASSERT_EQ(record.nSupportedNum, 3u);
  EXPECT_EQ(record.nSupportValue[0], 0);
  EXPECT_EQ(record.nSupportValue[1], -1);
  EXPECT_EQ(record.nSupportValue[2], 5);
  EXPECT_EQ(record.nSupportValue[3], 0);
  EXPECT_EQ(record.nReserved[15], 0);

  std::string strMany = "<Enumeration Name=\"Many\"><Value>3</Value>";
  // Seventy entries are more than the record can hold. The list stops at its limit with the first
  // 64, so the last slot holds 63, and the call still succeeds.
  for (int i = 0; i < 70; ++i)
    strMany += "<EnumEntry Name=\"E" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  strMany += "</Enumeration>";
  CMap many;
  ASSERT_EQ(many.Load(Doc(strMany)), 0);
  EXPECT_EQ(many.imp.GetEnumValueEx("Many", &record, false), 0);
  EXPECT_EQ(record.nSupportedNum, kEnumValueExMax);
  EXPECT_EQ(record.nSupportValue[63], 63);
  EXPECT_EQ(record.nCurValue, 3);
}

// The third argument of Int turns the check of pIsImplemented on. A lookup is stopped only when
// the flag is read successfully and is zero. A flag that is absent, dangling or unreadable lets
// the read go on, so a fault in the flag does not hide a usable node.
TEST(LcNodeMapVerify, OnlyAFalseFlagStopsALookup) {
  CMap map;
  ASSERT_EQ(map.Load(Doc("<Integer Name=\"Off\"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>"
                         "<Integer Name=\"On\"><pIsImplemented>One</pIsImplemented><Value>2</Value></Integer>"
                         "<Integer Name=\"Plain\"><Value>3</Value></Integer>"
                         "<Integer Name=\"Dangling\"><pIsImplemented>Nowhere</pIsImplemented><Value>4</Value></Integer>"
                         "<Integer Name=\"OtherKind\"><pIsImplemented>Plain</pIsImplemented><Value>5</Value></Integer>"
                         "<Integer Name=\"ByBit\"><pIsImplemented>Bit1</pIsImplemented><Value>6</Value></Integer>"
                         "<Integer Name=\"ByBitLe\"><pIsImplemented>LeBit1</pIsImplemented><Value>7</Value></Integer>"
                         "<Integer Name=\"ByBadRead\"><pIsImplemented>FarBit</pIsImplemented><Value>8</Value></Integer>"
                         "<IntSwissKnife Name=\"Zero\"><Formula>0</Formula></IntSwissKnife>"
                         "<IntSwissKnife Name=\"One\"><Formula>1</Formula></IntSwissKnife>"
                         "<StructReg><Address>0x60</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                         "<StructEntry Name=\"Bit1\"><Bit>1</Bit></StructEntry></StructReg>"
                         "<StructReg><Address>0x60</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                         "<Endianess>LittleEndian</Endianess><StructEntry Name=\"LeBit1\"><Bit>1</Bit></StructEntry>"
                         "</StructReg>"
                         "<StructReg><Address>0x70</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                         "<StructEntry Name=\"FarBit\"><Bit>0</Bit></StructEntry></StructReg>")),
            0);
  int nRet = 0;
  // A node whose flag is zero is answered as if it did not exist. With the check turned off in a
  // later call, the same node gives its value.
  EXPECT_EQ(map.Int("Off", &nRet, true), 0);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_FOUND);
  EXPECT_EQ(map.Int("Off", &nRet, false), 1);
  EXPECT_EQ(map.Int("On", &nRet, true), 2);
  EXPECT_EQ(map.Int("Plain", &nRet, true), 3);  // no pIsImplemented: an error of the test, not a stop
  EXPECT_EQ(nRet, 0);
  EXPECT_EQ(map.Int("Dangling", &nRet, true), 4);
  EXPECT_EQ(map.Int("OtherKind", &nRet, true), 5);
  bool bImplemented = false;
  // Asked directly, the test does report its own errors, such as WRONG_NODE for a node without the
  // flag. The verified read of Plain above passes over that same error.
  EXPECT_EQ(map.imp.IsImplemented("Plain", &bImplemented), NODEMAP_ERR_WRONG_NODE);
  EXPECT_EQ(map.imp.IsImplemented("Nobody", &bImplemented), NODEMAP_ERR_NOT_FOUND);
  EXPECT_EQ(map.imp.IsImplemented(nullptr, &bImplemented), NODEMAP_ERR_INVALID_PARAMETER);

  // Bit 1 is counted from the most significant end in both byte orders.
  map.port.SetBytes(0x60, {0x40, 0, 0, 0});  // big-endian value 0x40000000
  EXPECT_EQ(map.Int("ByBit", &nRet, true), 6);
  EXPECT_EQ(nRet, 0);
  // The same bytes taken as little-endian are 0x00000040, where the tested bit is 0, so ByBitLe
  // counts as not implemented. The next bytes are the mirror image and swap the two answers.
  EXPECT_EQ(map.Int("ByBitLe", &nRet, true), 0);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_FOUND);
  map.port.SetBytes(0x60, {0, 0, 0, 0x40});  // little-endian value 0x40000000
  EXPECT_EQ(map.Int("ByBit", &nRet, true), 0);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_FOUND);
  EXPECT_EQ(map.Int("ByBitLe", &nRet, true), 7);
  // A failed read of the test counts as implemented and is no error of the read.
  map.port.m_setFailReadAt.insert(0x70);
  EXPECT_EQ(map.Int("ByBadRead", &nRet, true), 8);
  EXPECT_EQ(nRet, 0);
}

// Names are looked up through categories and groups at any depth used here, but not inside an
// Enumeration. A StructEntry's name leads to the StructReg around it.
TEST(LcNodeMapLookup, Scoping) {
  CMap map;
  ASSERT_EQ(map.Load(Doc("<Category Name=\"Cat\"><Group><Integer Name=\"Deep\"><Value>1</Value></Integer></Group>"
                         "</Category>"
                         "<Enumeration Name=\"E\"><Value>0</Value><Integer Name=\"Inner\"><Value>2</Value></Integer>"
                         "</Enumeration>"
                         "<StructReg Name=\"SR\"><Address>0x80</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                         "<StructEntry Name=\"EntryA\"><Bit>0</Bit></StructEntry>"
                         "<StructEntry Name=\"EntryB\"><Bit>1</Bit></StructEntry></StructReg>"
                         "<Integer Name=\"UsesA\"><pValue>EntryB</pValue></Integer>"
                         "<Boolean Name=\"Flag\"><pValue>EntryA</pValue></Boolean>"
                         "<Float Name=\"F\"/>")),
            0);
  EXPECT_EQ(map.Int("Deep"), 1);
  int nRet = 0;
  map.Int("Inner", &nRet);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_FOUND);
  // F is found, unlike Inner, but its kind has no integer value to give. The code differs so that
  // the two cases can be told apart.
  map.Int("F", &nRet);
  EXPECT_EQ(nRet, NODEMAP_ERR_NOT_CREATABLE);
  map.Int("", &nRet);
  EXPECT_EQ(nRet, NODEMAP_ERR_INVALID_PARAMETER);
  EXPECT_EQ(map.imp.GetIntValue("Deep", nullptr, false), NODEMAP_ERR_INVALID_PARAMETER);
  // An entry's name answers its StructReg as a plain register; entries work
  // as references.
  map.port.SetBytes(0x80, {0x40, 0, 0, 0});
  map.Int("EntryA", &nRet);
  EXPECT_EQ(nRet, NODEMAP_ERR_WRONG_NODE);
  REGISTER_INFO info;
  EXPECT_EQ(map.imp.GetRegisterInfo("EntryB", &info, false), 0);
  EXPECT_EQ(info.nAddress, 0x80u);
  // As references, the entries act as single bits counted from the top. With the first byte 0x40,
  // EntryB at bit 1 is 1 and EntryA at bit 0 is 0.
  EXPECT_EQ(map.Int("UsesA"), 1);
  EXPECT_EQ(map.Int("Flag"), 0);
  EXPECT_EQ(map.imp.SetIntValue("Flag", 1, false), 0);
  // Setting bit 0 adds 0x80 and must keep the 0x40 of the other entry, which gives 0xC0.
  EXPECT_EQ(map.port.GetBytes(0x80, 4), (std::vector<uint8_t>{0xC0, 0, 0, 0}));
  // Asking for entries again reuses the register node.
  const size_t nCached = map.imp.NodeCacheSize();
  for (int i = 0; i < 10; ++i) map.imp.GetRegisterInfo(i % 2 ? "EntryA" : "EntryB", &info, false);
  EXPECT_EQ(map.imp.NodeCacheSize(), nCached);
}

// The name index of a loaded map answers what the search by name answers.
TEST(LcNodeMapLookup, IndexAgreesWithTheSearchByName) {
  // Holds names that occur more than once, so the choice between them matters: in a group and at
  // the top level, as an Integer and as a later StructEntry, in two StructRegs, and as a
  // StructEntry before an Integer deep in a category. One name exists only inside an Enumeration.
  const std::string strTricky =
      Doc("<Group><Integer Name=\"D\"><Value>1</Value></Integer></Group><Integer Name=\"D\"><Value>2</Value></Integer>"
          "<Integer Name=\"S\"><Value>3</Value></Integer>"
          "<StructReg Name=\"S2\"><StructEntry Name=\"S\"/><StructEntry Name=\"T\"/></StructReg>"
          "<StructReg><StructEntry Name=\"T\"/><StructEntry Name=\"U\"/></StructReg>"
          "<Category Name=\"C\"><Group Name=\"G\"><Integer Name=\"U\"/></Group></Category>"
          "<Enumeration Name=\"E\"><EnumEntry Name=\"In\"/></Enumeration>");
  for (const std::string &strXml : {strTricky, FixtureXml()}) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(strXml.data(), strXml.size()), tinyxml2::XML_SUCCESS);
    const XMLElement *pRoot = doc.FirstChildElement("RegisterDescription");
    // Needs no port, because only names are looked up and no register is read.
    CNodeContext context(nullptr);
    context.SetRoot(pRoot);
    // Walks the whole tree with its own stack, including places a lookup does not enter. Names
    // there are compared too, so the index must also agree on what is not found.
    std::vector<const XMLElement *> vecStack{pRoot};
    size_t nNames = 0;
    while (!vecStack.empty()) {
      const XMLElement *pElement = vecStack.back();
      vecStack.pop_back();
      for (const XMLElement *pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        vecStack.push_back(pChild);
        const char *pName = pChild->Attribute("Name");
        // An element without a name has nothing to compare, but it is already on the stack, so its
        // children are still visited.
        if (pName == nullptr) continue;
        ++nNames;
        // Compares element addresses, not values, so for a repeated name both ways must settle on
        // the very same element.
        EXPECT_EQ(context.Find(pName), FindNode(pRoot, pName)) << pName;
      }
    }
    // Guards against a walk that finds no names and would pass without comparing anything.
    EXPECT_GT(nNames, 5u);
    EXPECT_EQ(context.Find("Nobody"), nullptr);
    EXPECT_EQ(context.Find(""), nullptr);
  }
  CMap map;
  ASSERT_EQ(map.Load(strTricky), 0);
  // Two nodes are called D. The one inside the group comes first in the document and wins over the
  // later top-level one.
  EXPECT_EQ(map.Int("D"), 1);
}

TEST(LcNodeMapCommand, ExecuteWritesTheCommandValue) {
  CMap map;
  ASSERT_EQ(map.Load(Doc("<Command Name=\"Go\"><pValue>GoReg</pValue><pCommandValue>GoValue</pCommandValue></Command>"
                         "<Command Name=\"Idle\"/>"
                         "<IntReg Name=\"GoReg\"><Address>0x90</Address><Length>4</Length><AccessMode>WO</AccessMode>"
                         "</IntReg>"
                         "<Integer Name=\"GoValue\"><Value>0x55</Value></Integer>")),
            0);
  // The value comes from the node named by pCommandValue and goes to the one named by pValue, so
  // 0x55 must arrive at 0x90.
  EXPECT_EQ(map.imp.ExecuteCommand("Go", false), 0);
  EXPECT_EQ(map.port.GetBe32(0x90), 0x55u);
  map.port.ResetCounters();
  // A command without a pValue has nothing to write. It succeeds and leaves the port alone.
  EXPECT_EQ(map.imp.ExecuteCommand("Idle", false), 0);
  EXPECT_EQ(map.port.m_nWrites, 0u);
  EXPECT_EQ(map.imp.ExecuteCommand("GoValue", false), NODEMAP_ERR_WRONG_NODE);
  REGISTER_INFO info;
  EXPECT_EQ(map.imp.GetRegisterInfo("Go", &info, false), NODEMAP_ERR_WRONG_NODE);
  map.port.m_bFailWrites = true;
  EXPECT_EQ(map.imp.ExecuteCommand("Go", false), map.port.m_nWriteError);
}

// An error from the port has to come through every layer above it, be it a reference, a formula
// variable or a computed address. Otherwise the 0 that stands in for the failed value would be
// used as if it had been read.
TEST(LcNodeMapPortErrors, ReadsAnswerTheFirstPortError) {
  CMap map;
  ASSERT_EQ(
      map.Load(Doc(std::string(kEnumBody) +
                   "<Integer Name=\"I\"><pValue>R</pValue></Integer>"
                   "<IntReg Name=\"R\"><Address>0xA0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>"
                   "<IntReg Name=\"R2\"><Address>0xA4</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>"
                   "<IntSwissKnife Name=\"K\"><pVariable Name=\"A\">R</pVariable><pVariable Name=\"B\">R2</pVariable>"
                   "<Formula>A + B + 1</Formula></IntSwissKnife>"
                   "<Integer Name=\"Moved\"><pValue>RMoved</pValue></Integer>"
                   "<IntReg Name=\"RMoved\"><Address>0</Address><pAddress>R</pAddress><Length>4</Length>"
                   "<AccessMode>RW</AccessMode></IntReg>"
                   "<Integer Name=\"Scaled\"><pValue>Conv</pValue></Integer>"
                   "<IntConverter Name=\"Conv\"><pVariable Name=\"S\">R</pVariable><FormulaTo>FROM / S</FormulaTo>"
                   "<FormulaFrom>TO * S</FormulaFrom><pValue>R2</pValue></IntConverter>")),
      0);
  map.port.SetBe32(0xA0, 0xB0);
  map.port.SetBe32(0xA4, 2);
  map.port.SetBe32(0xB0, 9);
  // 0xB0 + 2 + 1 = 0xB3.
  EXPECT_EQ(map.Int("K"), 0xB3);
  EXPECT_EQ(map.Int("Moved"), 9);
  // Only the register at 0xA0 fails from here on. R2 still reads well, so K must fail because of
  // one variable alone and not return the sum of the rest.
  map.port.m_setFailReadAt.insert(0xA0);
  int nRet = 0;
  EXPECT_EQ(map.Int("I", &nRet), 0);
  EXPECT_EQ(nRet, map.port.m_nReadError);
  EXPECT_EQ(map.Int("K", &nRet), 0);
  EXPECT_EQ(nRet, map.port.m_nReadError);
  EXPECT_EQ(map.Int("Moved", &nRet), 0);
  EXPECT_EQ(nRet, map.port.m_nReadError);
  REGISTER_INFO info;
  // Even a description needs a port read here, because the address depends on R.
  EXPECT_EQ(map.imp.GetRegisterInfo("RMoved", &info, false), map.port.m_nReadError);
  // Writes fed by a failed read write nothing.
  map.port.ResetCounters();
  // The target address cannot be worked out. Treating the failed read as 0 would send the write to
  // address 0.
  EXPECT_EQ(map.imp.SetIntValue("Moved", 1, false), map.port.m_nReadError);
  // S is the divisor in FormulaTo and comes from the failing register, so there is no valid number
  // to write to R2.
  EXPECT_EQ(map.imp.SetIntValue("Scaled", 10, false), map.port.m_nReadError);
  EXPECT_EQ(map.port.m_nWrites, 0u);
  // A later success is a success again.
  map.port.m_setFailReadAt.clear();
  // An error belongs to the call that met it. If it were kept in the map, this read would still
  // fail.
  EXPECT_EQ(map.Int("I", &nRet), 0xB0);
  EXPECT_EQ(nRet, 0);

  map.port.m_bFailReads = true;
  int64_t nValue = 3;
  EXPECT_EQ(map.imp.GetEnumValue("Mode", nullptr, 0, &nValue, nullptr, false), map.port.m_nReadError);
  EXPECT_EQ(nValue, 0);
  ENUM_VALUE_EX record;
  EXPECT_EQ(map.imp.GetEnumValueEx("Mode", &record, false), map.port.m_nReadError);
  map.port.m_bFailReads = false;
  map.port.m_bFailWrites = true;
  EXPECT_EQ(map.imp.SetIntValue("I", 1, false), map.port.m_nWriteError);
  // 0 is the value of entry Off, so the entry check passes and the error that comes back is the
  // port's own.
  EXPECT_EQ(map.imp.SetEnumValue("Mode", 0, false), map.port.m_nWriteError);
}

// Building a node follows its references, so a loop or a very large tree must be stopped while it
// is being built. Loops, excessive depth and excessive node counts all give the same code.
TEST(LcNodeMapCycles, CyclesAndDeepNestingFailCreation) {
  std::string strChain;
  // A straight chain of 200 references without a loop, refused only because of its depth. Starting
  // at C150 leaves 50 references, which is accepted and reaches the value 1 at the end.
  for (int i = 0; i < 200; ++i)
    strChain +=
        "<Integer Name=\"C" + std::to_string(i) + "\"><pValue>C" + std::to_string(i + 1) + "</pValue></Integer>";
  strChain += "<Integer Name=\"C200\"><Value>1</Value></Integer>";
  // Each level references the next twice: without a node budget 2^40 nodes.
  std::string strFan;
  // Depth alone would not stop this one, since 40 levels are fewer than the 50 accepted in the
  // chain. Starting at W30 leaves 10 doublings of the final 1, which is 2^10 = 1024.
  for (int i = 0; i < 40; ++i) {
    const std::string strNext = "W" + std::to_string(i + 1);
    strFan += "<IntSwissKnife Name=\"W" + std::to_string(i) + "\"><pVariable Name=\"A\">" + strNext +
              "</pVariable><pVariable Name=\"B\">" + strNext + "</pVariable><Formula>A + B</Formula></IntSwissKnife>";
  }
  strFan += "<Integer Name=\"W40\"><Value>1</Value></Integer>";
  CMap map;
  ASSERT_EQ(
      map.Load(Doc("<Integer Name=\"Self\"><pValue>Self</pValue></Integer>"
                   "<Integer Name=\"A\"><pValue>K</pValue></Integer>"
                   "<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">B</pVariable><Formula>X</Formula></IntSwissKnife>"
                   "<Integer Name=\"B\"><pIndex>A</pIndex></Integer>"
                   "<Integer Name=\"Twice\"><pValue>Leaf</pValue><pIndex>Leaf</pIndex></Integer>"
                   "<Integer Name=\"Leaf\"><Value>3</Value></Integer>"
                   "<MaskedIntReg Name=\"M\"><Address>0</Address><pAddress>MI</pAddress><Length>4</Length>"
                   "<Bit>0</Bit></MaskedIntReg>"
                   "<Integer Name=\"MI\"><pValue>M</pValue></Integer>"
                   "<Category Name=\"Root\"><pFeature>BasicSetting</pFeature></Category>"
                   "<Category Name=\"BasicSetting\"><pFeature>BasicSetting</pFeature><pFeature>Leaf</pFeature>"
                   "</Category>" +
                   strChain + strFan)),
      0);
  // Self refers to itself, while A, K and B form a loop that closes through B's pIndex. MI reads
  // M, whose address in turn needs MI. C0 is too deep and W0 has too many nodes.
  for (const char *pName : {"Self", "A", "K", "B", "MI", "C0", "W0"}) {
    int nRet = 0;
    EXPECT_EQ(map.Int(pName, &nRet), 0) << pName;
    EXPECT_EQ(nRet, NODEMAP_ERR_WRONG_NODE) << pName;
  }
  // Shared references that are no cycle are fine, and so is a shorter chain.
  EXPECT_EQ(map.Int("Twice"), 3);
  EXPECT_EQ(map.Int("C150"), 1);
  EXPECT_EQ(map.Int("W30"), 1024);
  // A category listing itself is collected once.
  EXPECT_EQ(map.imp.RewriteAllFeatures(), 0);
}

}  // namespace
