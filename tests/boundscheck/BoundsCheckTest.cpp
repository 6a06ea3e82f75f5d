// Conformance of the nine bounded calls: success, each error code and the
// reset rule, one table per call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ZtBoundsCheck.h"

namespace {

// Feeds the bounded memory, copy, append, print and scan calls from tables of rows and checks both
// the return code and the bytes left behind. A table row works on a new 16-byte array full of 'x',
// mostly with a stated size of 8, so a write past that size shows as a lost 'x'. The expected code
// separates calls refused without a write from those that reset the destination. The print and
// scan tables run twice, once directly and once through small wrappers that build the va_list.
// String overlaps and mixed scan fields are checked outside the tables, on their own variables.
constexpr size_t kBuf = 16;
constexpr char kFill = 'x';

// What a call left in the destination.
enum class EDest { Untouched, Zeroed, Empty, Expect };

// The fill is a non-zero character, so a byte that was cleared can be told from one that was never
// written.
struct CBuffer {
  char ach[kBuf];
  CBuffer() { memset(ach, kFill, sizeof(ach)); }
  bool Untouched() const {
    for (char ch : ach) {
      if (ch != kFill) return false;
    }
    return true;
  }
  // Checks both sides of the border: for n = 8, bytes 0 to 7 must be zero and bytes 8 to 15 must
  // still hold the fill. n must not exceed kBuf, or the first loop reads past the array.
  bool ZeroedUpTo(size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      if (ach[i] != 0) return false;
    }
    for (size_t i = n; i < kBuf; ++i) {
      if (ach[i] != kFill) return false;
    }
    return true;
  }
};

struct MemcpyCase {
  const char *pName;
  // The call gets null instead of the array. The array still exists and is checked, and must come
  // out unchanged.
  bool bNullDest;
  size_t nDestMax;
  int nSrc;  // 0 separate source, 1 null, 2 inside the destination (+2), 3 the destination itself
  size_t nCount;
  errno_t nExpected;
  EDest eDest;
};

// An unusable size or a null destination is answered with a plain code and no write. Once
// destination and size are usable, a bad source or count gives an _AND_RESET code and clears the
// stated size, here 8 bytes.
TEST(BoundsCheck, MemcpyS) {
  const MemcpyCase aCases[] = {
      {"copy", false, 8, 0, 4, EOK, EDest::Expect},
      {"count equals size", false, 8, 0, 8, EOK, EDest::Expect},
      {"count zero", false, 8, 0, 0, EOK, EDest::Untouched},
      {"size zero", false, 0, 0, 4, ERANGE, EDest::Untouched},
      {"size above maximum", false, SECUREC_MEM_MAX_LEN + 1, 0, 4, ERANGE, EDest::Untouched},
      {"null destination", true, 8, 0, 4, EINVAL, EDest::Untouched},
      {"null source", false, 8, 1, 4, EINVAL_AND_RESET, EDest::Zeroed},
      {"count above size", false, 8, 0, 9, ERANGE_AND_RESET, EDest::Zeroed},
      {"overlap", false, 8, 2, 4, EOVERLAP_AND_RESET, EDest::Zeroed},
      {"same buffer", false, 8, 3, 4, EOK, EDest::Untouched},
  };
  const char achSrc[kBuf] = "0123456789abcde";
  for (const MemcpyCase &c : aCases) {
    SCOPED_TRACE(c.pName);
    CBuffer dest;
    // Source 2 starts two bytes into the destination: with a count of 4 it covers bytes 2 to 5
    // while the target covers 0 to 3, so they share bytes 2 and 3. Source 3 is the very same
    // address, which counts as success and not as overlap.
    const void *pSrc = c.nSrc == 0 ? achSrc : c.nSrc == 1 ? nullptr : c.nSrc == 2 ? dest.ach + 2 : dest.ach;
    // In the row with a size above the maximum the array is still 16 bytes long, so the call has
    // to refuse the size before it clears anything by it.
    EXPECT_EQ(c.nExpected, memcpy_s(c.bNullDest ? nullptr : dest.ach, c.nDestMax, pSrc, c.nCount));
    switch (c.eDest) {
      case EDest::Untouched:
        EXPECT_TRUE(dest.Untouched());
        break;
      case EDest::Zeroed:
        EXPECT_TRUE(dest.ZeroedUpTo(c.nDestMax));
        break;
      default:
        EXPECT_EQ(0, memcmp(dest.ach, achSrc, c.nCount));
        // The byte right after the copied ones must still be fill, for example byte 8 after a
        // count of 8. This index needs rows with a count below kBuf.
        EXPECT_EQ(kFill, dest.ach[c.nCount]);
        break;
    }
  }
}

// A count above the size differs here from memcpy_s: the code is a reset code, yet the destination
// ends up holding the fill value and not zeros. Count 12 with size 8 leaves eight 'A' followed by
// eight untouched bytes.
TEST(BoundsCheck, MemsetS) {
  struct {
    const char *pName;
    bool bNullDest;
    size_t nDestMax;
    size_t nCount;
    errno_t nExpected;
    size_t nFilled;  // bytes that hold the fill value afterwards
  } const aCases[] = {
      {"fill", false, 8, 5, EOK, 5},
      {"count zero", false, 8, 0, EOK, 0},
      {"size zero", false, 0, 1, ERANGE, 0},
      {"size above maximum", false, SECUREC_MEM_MAX_LEN + 1, 1, ERANGE, 0},
      {"null destination", true, 8, 1, EINVAL, 0},
      {"count above size fills the whole size only", false, 8, 12, ERANGE_AND_RESET, 8},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pName);
    CBuffer dest;
    EXPECT_EQ(c.nExpected, memset_s(c.bNullDest ? nullptr : dest.ach, c.nDestMax, 'A', c.nCount));
    for (size_t i = 0; i < kBuf; ++i) {
      // The loop runs over the whole array, so one byte filled too few fails just as one too many
      // does.
      EXPECT_EQ(i < c.nFilled ? 'A' : kFill, dest.ach[i]) << "byte " << i;
    }
  }
}

// One string call: destination (or null), size, source (or null), expected
// code and destination text (null: untouched).
struct StringCase {
  const char *pName;
  bool bNullDest;
  size_t nDestMax;
  const char *pInitial;  // destination text before the call (strcat_s)
  const char *pSrc;
  size_t nCount;  // strncpy_s only
  errno_t nExpected;
  // An empty text means the destination was reset to a lone terminator, which is different from
  // null.
  const char *pResult;
};

// The text comparison stops at the terminator, so bytes between it and the stated size may hold
// anything. With "abc" in size 8, bytes 0 to 3 and 8 to 15 are checked and 4 to 7 are not.
void CheckString(const StringCase &c, const CBuffer &dest) {
  if (c.pResult == nullptr) {
    EXPECT_TRUE(dest.Untouched());
    return;
  }
  EXPECT_STREQ(c.pResult, dest.ach);
  // Nothing beyond the given size is written.
  for (size_t i = c.nDestMax; i < kBuf; ++i) {
    EXPECT_EQ(kFill, dest.ach[i]) << "byte " << i;
  }
}

// The size has to hold the terminator as well: seven characters need 8 bytes and fit, eight need 9
// and reset the destination.
TEST(BoundsCheck, StrcpyS) {
  const StringCase aCases[] = {
      {"copy", false, 8, nullptr, "abc", 0, EOK, "abc"},
      {"exact fit", false, 8, nullptr, "1234567", 0, EOK, "1234567"},
      {"too long", false, 8, nullptr, "12345678", 0, ERANGE_AND_RESET, ""},
      {"null source", false, 8, nullptr, nullptr, 0, EINVAL_AND_RESET, ""},
      {"null destination", true, 8, nullptr, "abc", 0, EINVAL, nullptr},
      {"size zero", false, 0, nullptr, "abc", 0, ERANGE, nullptr},
      {"size above maximum", false, SECUREC_STRING_MAX_LEN + 1, nullptr, "abc", 0, ERANGE, nullptr},
  };
  for (const StringCase &c : aCases) {
    SCOPED_TRACE(c.pName);
    CBuffer dest;
    EXPECT_EQ(c.nExpected, strcpy_s(c.bNullDest ? nullptr : dest.ach, c.nDestMax, c.pSrc));
    CheckString(c, dest);
  }
  CBuffer overlap;
  memcpy(overlap.ach, "abcdef", 7);
  // The text with its terminator occupies bytes 0 to 6 and the destination starts at byte 2, so
  // the ranges meet. The stated 8 bytes end at byte 9, inside the array. The reset shows at the
  // destination's own first byte, not at the start of the array.
  EXPECT_EQ(EOVERLAP_AND_RESET, strcpy_s(overlap.ach + 2, 8, overlap.ach));
  EXPECT_EQ('\0', overlap.ach[2]);
}

// What has to fit is the smaller of count and source length, plus the terminator. Count 8 with
// seven characters needs 8 bytes and passes, count 20 with eight characters needs 9 and fails, and
// count 7 with twelve characters needs 8 and passes. A count above the maximum is refused even
// though "abc" would fit.
TEST(BoundsCheck, StrncpyS) {
  const StringCase aCases[] = {
      {"count cuts the source", false, 8, nullptr, "abcdef", 3, EOK, "abc"},
      {"count zero empties", false, 8, nullptr, "abcdef", 0, EOK, ""},
      {"count at size, source fits", false, 8, nullptr, "abcdefg", 8, EOK, "abcdefg"},
      {"count above size, source too long", false, 8, nullptr, "abcdefgh", 20, ERANGE_AND_RESET, ""},
      {"count below size, long source cut", false, 8, nullptr, "abcdefghijkl", 7, EOK, "abcdefg"},
      {"count above maximum", false, 8, nullptr, "abc", SECUREC_STRING_MAX_LEN + 1, ERANGE_AND_RESET, ""},
      {"null source", false, 8, nullptr, nullptr, 3, EINVAL_AND_RESET, ""},
      {"null destination", true, 8, nullptr, "abc", 3, EINVAL, nullptr},
      {"size zero", false, 0, nullptr, "abc", 3, ERANGE, nullptr},
  };
  for (const StringCase &c : aCases) {
    SCOPED_TRACE(c.pName);
    CBuffer dest;
    EXPECT_EQ(c.nExpected, strncpy_s(c.bNullDest ? nullptr : dest.ach, c.nDestMax, c.pSrc, c.nCount));
    CheckString(c, dest);
  }
  CBuffer overlap;
  memcpy(overlap.ach, "abcdef", 7);
  // Five characters are read from bytes 0 to 4 while the destination starts at byte 1.
  EXPECT_EQ(EOVERLAP_AND_RESET, strncpy_s(overlap.ach + 1, 8, overlap.ach, 5));
  EXPECT_EQ('\0', overlap.ach[1]);
}

// The size covers the text already there, the appended text and one terminator: 3 + 4 + 1 = 8
// fits, 3 + 5 + 1 = 9 does not.
TEST(BoundsCheck, StrcatS) {
  const StringCase aCases[] = {
      {"append", false, 8, "ab", "cd", 0, EOK, "abcd"},
      {"exact fit", false, 8, "abc", "defg", 0, EOK, "abcdefg"},
      {"too long", false, 8, "abc", "defgh", 0, ERANGE_AND_RESET, ""},
      {"unterminated destination", false, 8, "abcdefghij", "x", 0, EINVAL_AND_RESET, ""},
      {"null source", false, 8, "ab", nullptr, 0, EINVAL_AND_RESET, ""},
      {"null destination", true, 8, nullptr, "ab", 0, EINVAL, nullptr},
      {"size zero", false, 0, nullptr, "ab", 0, ERANGE, nullptr},
  };
  for (const StringCase &c : aCases) {
    SCOPED_TRACE(c.pName);
    CBuffer dest;
    if (c.pInitial != nullptr) {
      // The terminator is copied too. For the ten-character text it lands at byte 10, beyond the
      // stated size of 8, so the call finds none within its range.
      memcpy(dest.ach, c.pInitial, strlen(c.pInitial) + 1);
    }
    EXPECT_EQ(c.nExpected, strcat_s(c.bNullDest ? nullptr : dest.ach, c.nDestMax, c.pSrc));
    // Reset rows with an initial text are checked at the first byte alone. CheckString would fail
    // on the unterminated row, because the set-up itself wrote 'i', 'j' and the terminator to
    // bytes 8 to 10, where it expects fill.
    if (c.pInitial != nullptr && c.pResult != nullptr && c.nExpected != EOK) {
      EXPECT_EQ('\0', dest.ach[0]);
    } else {
      CheckString(c, dest);
    }
  }
  CBuffer overlap;
  memcpy(overlap.ach, "abc", 4);
  // The source "bc" lies inside the destination's own text, so appending would overwrite the
  // terminator the source depends on.
  EXPECT_EQ(EOVERLAP_AND_RESET, strcat_s(overlap.ach, 12, overlap.ach + 1));
  EXPECT_EQ('\0', overlap.ach[0]);
}

// Packs its variable arguments into a va_list, so one table row can drive the va_list form with
// the same values as the direct call. After the call args may not be read again, just ended.
int CallVsprintf(char *pDest, size_t nDestMax, const char *pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  const int nRet = vsprintf_s(pDest, nDestMax, pFormat, args);
  va_end(args);
  return nRet;
}

// The result is the number of characters without the terminator: 123456 gives "v123456", 7
// characters in 8 bytes. 1234567 would need 9 bytes, so the answer is -1 and an empty text.
TEST(BoundsCheck, SprintfAndVsprintfS) {
  struct {
    const char *pName;
    bool bNullDest;
    size_t nDestMax;
    bool bNullFormat;
    int nValue;  // printed as "v%d"
    int nExpected;
    const char *pResult;  // null: untouched
  } const aCases[] = {
      {"print", false, 8, false, 42, 3, "v42"},
      {"exact fit", false, 8, false, 123456, 7, "v123456"},
      {"one too long", false, 8, false, 1234567, -1, ""},
      {"null format", false, 8, true, 0, -1, ""},
      {"null destination", true, 8, false, 1, -1, nullptr},
      {"size zero", false, 0, false, 1, -1, nullptr},
      {"size above maximum", false, SECUREC_STRING_MAX_LEN + 1, false, 1, -1, nullptr},
  };
  for (int nForm = 0; nForm < 2; ++nForm) {
    for (const auto &c : aCases) {
      SCOPED_TRACE(std::string(c.pName) + (nForm == 0 ? " sprintf_s" : " vsprintf_s"));
      CBuffer dest;
      char *pDest = c.bNullDest ? nullptr : dest.ach;
      const char *pFormat = c.bNullFormat ? nullptr : "v%d";
      const int nRet = nForm == 0 ? sprintf_s(pDest, c.nDestMax, pFormat, c.nValue)
                                  : CallVsprintf(pDest, c.nDestMax, pFormat, c.nValue);
      EXPECT_EQ(c.nExpected, nRet);
      if (c.pResult == nullptr) {
        EXPECT_TRUE(dest.Untouched());
      } else {
        EXPECT_STREQ(c.pResult, dest.ach);
        // Byte 8 is the first one behind the stated size, since the rows that expect a text all
        // use size 8. A row with another size would need another index.
        EXPECT_EQ(kFill, dest.ach[8]);
      }
    }
  }
}

// Does for scanning what CallVsprintf does for printing: target pointers and sizes pass through
// the va_list in the order given.
int CallVsscanf(const char *pBuffer, const char *pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  const int nRet = vsscanf_s(pBuffer, pFormat, args);
  va_end(args);
  return nRet;
}

// A text field takes two arguments, the target and its size. Words and scan sets need room for a
// terminator, so "abcdefg" needs 8, while %3c stores three bytes in size 3 without one. A field
// that is too long counts as not matched and leaves its first byte zero.
TEST(BoundsCheck, SscanfSTextConversionsStayWithinTheirSize) {
  struct {
    const char *pName;
    const char *pInput;
    const char *pFormat;
    unsigned int nSize;  // size given for the one text field
    int nExpected;
    const char *pResult;  // text in the field (compared over nResultLen bytes)
    // Includes the terminator where one is written: 6 for "hello", but 3 for the three plain
    // characters. With an empty text, length 1 checks just that the first byte was cleared.
    size_t nResultLen;
  } const aCases[] = {
      {"word", "  hello world", "%s", 8, 1, "hello", 6},
      {"word filling the size", "abcdefg", "%s", 8, 1, "abcdefg", 8},
      {"word one too long", "abcdefgh", "%s", 8, 0, "", 1},
      {"width cuts the word", "abcdef", "%3s", 8, 1, "abc", 4},
      {"single char", "qrs", "%c", 1, 1, "q", 1},
      {"chars without terminator", "qrs", "%3c", 3, 1, "qrs", 3},
      {"chars above size", "qrstu", "%4c", 3, 0, "", 1},
      {"chars past end of input", "qr", "%3c", 8, -1, nullptr, 0},
      {"scan set", "abc123", "%[a-z]", 8, 1, "abc", 4},
      {"scan set too long", "abcdefghij", "%[a-z]", 8, 0, "", 1},
      {"negated scan set", "key=value", "%[^=]", 8, 1, "key", 4},
      {"scan set with ] first", "]]x", "%[]]", 8, 1, "]]", 3},
      {"scan set not matching", "123", "%[a-z]", 8, 0, nullptr, 0},
      {"size zero writes nothing", "abc", "%s", 0, 0, nullptr, 0},
  };
  for (int nForm = 0; nForm < 2; ++nForm) {
    for (const auto &c : aCases) {
      SCOPED_TRACE(std::string(c.pName) + (nForm == 0 ? " sscanf_s" : " vsscanf_s"));
      CBuffer dest;
      const int nRet = nForm == 0 ? sscanf_s(c.pInput, c.pFormat, dest.ach, c.nSize)
                                  : CallVsscanf(c.pInput, c.pFormat, dest.ach, c.nSize);
      EXPECT_EQ(c.nExpected, nRet);
      if (c.pResult == nullptr) {
        EXPECT_TRUE(dest.Untouched());
      } else {
        EXPECT_EQ(0, memcmp(c.pResult, dest.ach, c.nResultLen));
      }
      // Starts at the size given, so with size 0 the whole array has to be untouched.
      for (size_t i = c.nSize; i < kBuf; ++i) {
        EXPECT_EQ(kFill, dest.ach[i]) << "byte " << i;
      }
    }
  }
}

TEST(BoundsCheck, SscanfSMixedFieldsAndResults) {
  char achKey[8];
  int nValue = 0;
  // The set stops at the comma, the literal comma in the format consumes it, and %d reads the
  // rest. The cast makes the size an unsigned int, the other accepted type being tested below.
  EXPECT_EQ(2, sscanf_s("gain,42", "%[^,],%d", achKey, static_cast<unsigned>(sizeof(achKey)), &nValue));
  EXPECT_STREQ("gain", achKey);
  EXPECT_EQ(42, nValue);

  // The size may be passed as size_t too.
  char achWord[4];
  EXPECT_EQ(1, sscanf_s("abc", "%s", achWord, sizeof(achWord)));
  EXPECT_STREQ("abc", achWord);

  unsigned int nHex = 0;
  double dValue = 0;
  unsigned long long nBig = 0;
  short nShort = 0;
  // The third number is 2^64 - 1, which would be lost if the value went through a signed 64-bit
  // type.
  EXPECT_EQ(4, sscanf_s("0x1F 2.5 18446744073709551615 -7", "%x %lf %llu %hd", &nHex, &dValue, &nBig, &nShort));
  EXPECT_EQ(0x1Fu, nHex);
  EXPECT_DOUBLE_EQ(2.5, dValue);
  EXPECT_EQ(18446744073709551615ull, nBig);
  EXPECT_EQ(-7, nShort);

  // Suppressed fields take no arguments and are not counted; %n reports the
  // input used so far.
  int nUsed = -1;
  int nSecond = 0;
  // The 10 used characters are "skip", a space, "12", a space and "34": 4 + 1 + 2 + 1 + 2. %n
  // stores its value but does not raise the count, which stays 1.
  EXPECT_EQ(1, sscanf_s("skip 12 34", "%*s %*d %d%n", &nSecond, &nUsed));
  EXPECT_EQ(34, nSecond);
  EXPECT_EQ(10, nUsed);

  // Width limits a number; the rest stays for the next field.
  int nA = 0, nB = 0;
  EXPECT_EQ(2, sscanf_s("12345", "%2d%d", &nA, &nB));
  EXPECT_EQ(12, nA);
  EXPECT_EQ(345, nB);

  // Matching failure counts the fields so far; end of input before any
  // conversion is -1, after one it is the count.
  EXPECT_EQ(0, sscanf_s("abc", "%d", &nA));
  EXPECT_EQ(1, sscanf_s("7-x", "%d-%d", &nA, &nB));
  EXPECT_EQ(1, sscanf_s("7 ", "%d %d", &nA, &nB));
  EXPECT_EQ(-1, sscanf_s("", "%d", &nA));
  // Leading blanks are skipped before a word, so blank input runs out before any conversion, as
  // empty input does.
  EXPECT_EQ(-1, sscanf_s("   ", "%s", achWord, 4u));
  EXPECT_EQ(1, sscanf_s("50%", "%d%%", &nA));
  // The literal 'v' does not match 'k' while input is still left, so this is a matching failure
  // with 0 fields and not the -1 for end of input.
  EXPECT_EQ(0, sscanf_s("key:1", "val:%d", &nA));

  // Bad arguments.
  EXPECT_EQ(-1, sscanf_s(nullptr, "%d", &nA));
  EXPECT_EQ(-1, sscanf_s("1", nullptr));
  EXPECT_EQ(-1, sscanf_s("1", "%d", static_cast<int *>(nullptr)));
  EXPECT_EQ(-1, sscanf_s("a", "%s", static_cast<char *>(nullptr), 4u));
  // A scan set without its closing bracket makes the format invalid, which gives -1 and not a
  // count of 0.
  EXPECT_EQ(-1, sscanf_s("a", "%[a-z", achWord, 4u));
  EXPECT_EQ(-1, sscanf_s("a", "%ls", achWord, 4u));
}

}  // namespace
