// The value setters behind every information answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ZtGenTLImp/ValueSetters.h"

namespace {

// Hides the setters' different value types behind one signature by fixing the value inside a
// lambda, so a single loop can apply the same size rules to all of them.
struct SetterCase {
  const char *pName;
  INFO_DATATYPE iType;
  size_t nValueSize;
  std::function<int(INFO_DATATYPE *, void *, size_t *)> set;
};

// Sizes are the bytes each value needs, with the terminator for text: "LC" takes 3. The 8 for Ptr
// and SizeT holds on a 64-bit target.
const SetterCase kCases[] = {
    {"Int32", INFO_DATATYPE_INT32, 4, [](INFO_DATATYPE *t, void *b, size_t *s) { return SetInt32Value(t, b, s, -5); }},
    {"Int64", INFO_DATATYPE_INT64, 8, [](INFO_DATATYPE *t, void *b, size_t *s) { return SetInt64Value(t, b, s, -5); }},
    {"UInt64", INFO_DATATYPE_UINT64, 8,
     [](INFO_DATATYPE *t, void *b, size_t *s) { return SetUInt64Value(t, b, s, 5); }},
    {"Bool8", INFO_DATATYPE_BOOL8, 1, [](INFO_DATATYPE *t, void *b, size_t *s) { return SetBool8Value(t, b, s, 1); }},
    {"String", INFO_DATATYPE_STRING, 3,
     [](INFO_DATATYPE *t, void *b, size_t *s) { return SetStringValue(t, b, s, "LC"); }},
    {"Ptr", INFO_DATATYPE_PTR, 8,
     [](INFO_DATATYPE *t, void *b, size_t *s) { return SetPtrValue(t, b, s, reinterpret_cast<void *>(0x1234)); }},
    {"SizeT", INFO_DATATYPE_SIZET, 8, [](INFO_DATATYPE *t, void *b, size_t *s) { return SetSizeTValue(t, b, s, 9); }},
};

}  // namespace

TEST(ValueSetters, SizeRulesOfEverySetter) {
  for (const SetterCase &c : kCases) {
    SCOPED_TRACE(c.pName);
    // Twice the largest value of 8 bytes, so there is always a byte behind the value to check for
    // overruns.
    uint8_t chBuffer[16];
    INFO_DATATYPE iType = -1;
    size_t nSize = 16;
    // Null type or size pointer: nothing written.
    EXPECT_EQ(c.set(nullptr, chBuffer, &nSize), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(c.set(&iType, chBuffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iType, -1);
    // Size query.
    nSize = 0;
    EXPECT_EQ(c.set(&iType, nullptr, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(iType, c.iType);
    EXPECT_EQ(nSize, c.nValueSize);
    // A buffer of size 0.
    iType = -1;
    nSize = 0;
    // This pattern has to last through the rest of the pass: the failing calls must leave it
    // alone, and the final check reads it behind the value.
    std::memset(chBuffer, 0xEE, sizeof(chBuffer));
    EXPECT_EQ(c.set(&iType, chBuffer, &nSize), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iType, -1);
    EXPECT_EQ(nSize, 0u);
    EXPECT_EQ(chBuffer[0], 0xEE);
    // One byte short: -1016 with type and needed size, buffer untouched.
    if (c.nValueSize > 1) {
      // A one-byte value is left out because one byte short would be size 0, which is the
      // parameter error tested above.
      nSize = c.nValueSize - 1;
      EXPECT_EQ(c.set(&iType, chBuffer, &nSize), GC_ERR_BUFFER_TOO_SMALL);
      EXPECT_EQ(iType, c.iType);
      EXPECT_EQ(nSize, c.nValueSize);
      EXPECT_EQ(chBuffer[0], 0xEE);
    }
    // Larger buffer: the value and its size.
    nSize = sizeof(chBuffer);
    EXPECT_EQ(c.set(&iType, chBuffer, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(nSize, c.nValueSize);
    // For the string case this is byte 3, right after 'L', 'C' and the terminator.
    EXPECT_EQ(chBuffer[c.nValueSize], 0xEE);
  }
}

TEST(ValueSetters, ValuesAndTexts) {
  INFO_DATATYPE iType = 0;
  int32_t nValue = 0;
  size_t nSize = sizeof(nValue);
  EXPECT_EQ(SetInt32Value(&iType, &nValue, &nSize, -77), GC_ERR_SUCCESS);
  EXPECT_EQ(nValue, -77);
  char chText[4] = {'x', 'x', 'x', 'x'};
  nSize = sizeof(chText);
  EXPECT_EQ(SetStringValue(&iType, chText, &nSize, ""), GC_ERR_SUCCESS);
  // An empty text still needs one byte for its terminator; the 'x' behind it must survive.
  EXPECT_EQ(nSize, 1u);
  EXPECT_EQ(chText[0], '\0');
  EXPECT_EQ(chText[1], 'x');
  // A null text is an error and is not treated as an empty one.
  EXPECT_EQ(SetStringValue(&iType, chText, &nSize, nullptr), GC_ERR_INVALID_PARAMETER);
  uint8_t bValue = 0;
  nSize = 1;
  EXPECT_EQ(SetBool8Value(&iType, &bValue, &nSize, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(bValue, 1);
  EXPECT_EQ(nSize, 1u);
}
