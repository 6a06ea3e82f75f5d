// The formula evaluator on its own: precedence, both modes, variables,
// errors, and parse once / evaluate many.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "ZtFormula.h"

namespace {

using ZtFormula::CFormula;
using ZtFormula::CValue;
using ZtFormula::EMode;

// Tables of formula text and expected results go through the one-call ZtFormula::Evaluate, first
// in integer and then in double mode, and further cases check variables and failures. The later
// tests hold a CFormula, which must be parsed before it is evaluated and then takes its variables
// either as a vector in the order of Names() or from an IVariableSource asked by index. A bad
// formula is reported as false, while an exception from a variable source reaches the caller.
struct CIntCase {
  const char *pText;
  int64_t nExpected;
};

TEST(Formula, IntegerModeTable) {
  // Unary minus binds tighter than **, so -2 ** 2 is 4, and ** groups to the right: 2 ** 3 ** 2 is
  // 2 ** 9 = 512. Comparisons bind tighter than &, so 5 & 3 = 1 is 5 & 0. Constants are cut to
  // integers before use, which makes PI * 100 equal 3 * 100. Overflow wraps around, and a shift by
  // 64 or more gives 0, or -1 for a negative value shifted right.
  const CIntCase kCases[] = {
      // precedence and associativity
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"10 - 2 - 3", 5},
      {"2 ** 3 ** 2", 512},
      {"-2 ** 2", 4},
      {"2 * 3 ** 2", 18},
      {"1 + 2 << 3", 24},
      {"1 << 2 + 3", 32},
      {"5 & 3 = 1", 0},
      {"1 | 2 ^ 3 & 4", 3},
      {"3 > 2 = 1", 1},
      {"5 > 3 > 1", 0},
      {"0 || 1 && 0", 0},
      {"1 ? 2 : 3 ? 4 : 5", 2},
      {"0 ? 2 : 3 ? 4 : 5", 4},
      {"4 > 3 ? 10 : 20 + 1", 10},
      {"7 % 3 * 2", 2},
      {"1 - -1", 2},
      {"--3", 3},
      {"+3", 3},
      {"!5", 0},
      {"!0 + 1", 2},
      {"!!7", 1},
      {"~5", -6},
      {"3 <> 4", 1},
      {"3 >= 3 && 2 <= 1", 0},
      // integer arithmetic
      {"-7 / 2", -3},
      {"-7 % 3", -1},
      {"7.5 / 2", 3},
      {"2 ** -1", 0},
      {"(-1) ** -3", -1},
      {"2 ** 62 * 4", 0},
      {"0x7FFFFFFFFFFFFFFF + 1", INT64_MIN},
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"0x10 + 0X1f", 47},
      {"-8 >> 1", -4},
      {"1 << 63", INT64_MIN},
      {"1 << 64", 0},
      {"-1 >> 70", -1},
      {"-9223372036854775807 - 1", INT64_MIN},
      {"(-9223372036854775807 - 1) / -1", INT64_MIN},
      {"(-9223372036854775807 - 1) % -1", 0},
      // functions and constants
      {"SGN(-5)", -1},
      {"ABS(-3)", 3},
      {"abs(-3)", 3},
      {"NEG(3)", -3},
      {"SQRT(17)", 4},
      {"ROUND(7)", 7},
      {"E", 2},
      {"PI * 100", 300},
      // only the needed operand is evaluated
      {"0 && 1 / 0", 0},
      {"1 || 1 / 0", 1},
      {"0 ? 1 / 0 : 2", 2},
  };
  for (const CIntCase &c : kCases) {
    CValue result;
    std::string strError;
    ASSERT_TRUE(ZtFormula::Evaluate(c.pText, {}, EMode::Integer, result, &strError)) << c.pText << ": " << strError;
    EXPECT_TRUE(result.IsInteger()) << c.pText;
    EXPECT_EQ(result.AsInteger(), c.nExpected) << c.pText;
  }
}

TEST(Formula, DoubleModeTable) {
  // Bitwise operators cut their operands to integers even here: 5 & 3.9 is 5 & 3 = 1, and ~0.5 is
  // ~0 = -1. ROUND takes halves away from zero, so -2.5 gives -3.
  const struct {
    const char *pText;
    double dExpected;
  } kCases[] = {
      {"7 / 2", 3.5},
      {"10 / 4 * 4", 10},
      {"2 ** 0.5", std::sqrt(2.0)},
      {"2 ** -1", 0.5},
      {"ROUND(-2.5)", -3},
      {"ROUND(2.5)", 3},
      {"TRUNC(-2.7)", -2},
      {"FLOOR(-2.5)", -3},
      {"CEIL(2.1)", 3},
      {"LN(E)", 1},
      {"LG(100)", 2},
      {"EXP(0)", 1},
      {"ATAN(1) * 4", 3.14159265358979323846},
      {"ASIN(1)", 1.57079632679489661923},
      {"ACOS(1) + COS(0) + SIN(0) + TAN(0)", 1},
      {"5 & 3.9", 1},
      {"~0.5", -1},
      {"1.5e3 + .5", 1500.5},
      {"7 % 2.5", 2},
      {"0xFFFFFFFF", 4294967295.0},
      {"3 > 2.5", 1},
  };
  for (const auto &c : kCases) {
    CValue result;
    std::string strError;
    ASSERT_TRUE(ZtFormula::Evaluate(c.pText, {}, EMode::Double, result, &strError)) << c.pText << ": " << strError;
    EXPECT_FALSE(result.IsInteger()) << c.pText;
    EXPECT_DOUBLE_EQ(result.AsDouble(), c.dExpected) << c.pText;
  }
}

TEST(Formula, VariablesInBothModes) {
  const std::map<std::string, CValue> vars = {
      {"W", CValue(int64_t{640})}, {"H", CValue(int64_t{480})}, {"PF", CValue(int64_t{0x01080001})},
      {"T", CValue(2.75)},         {"E", CValue(int64_t{10})},
  };
  CValue r;
  ASSERT_TRUE(ZtFormula::Evaluate("W * H * ((PF >> 16) & 0xFF) / 8", vars, EMode::Integer, r));
  // 0x01080001 >> 16 is 0x108, the mask leaves 8, and 640 * 480 * 8 / 8 is 307200.
  EXPECT_EQ(r.AsInteger(), 307200);
  // A double variable in integer mode is truncated; in double mode it is kept.
  ASSERT_TRUE(ZtFormula::Evaluate("T * 2", vars, EMode::Integer, r));
  // 2.75 becomes 2 before the multiplication; cutting the product 5.5 instead would give 5.
  EXPECT_EQ(r.AsInteger(), 4);
  ASSERT_TRUE(ZtFormula::Evaluate("T * 2", vars, EMode::Double, r));
  EXPECT_DOUBLE_EQ(r.AsDouble(), 5.5);
  // The same text gives different results in the two modes.
  ASSERT_TRUE(ZtFormula::Evaluate("W / 3 * 3", vars, EMode::Integer, r));
  // 640 / 3 is cut to 213, and 213 * 3 is 639.
  EXPECT_EQ(r.AsInteger(), 639);
  ASSERT_TRUE(ZtFormula::Evaluate("W / 3 * 3", vars, EMode::Double, r));
  EXPECT_DOUBLE_EQ(r.AsDouble(), 640);
  // A variable named like a constant wins.
  ASSERT_TRUE(ZtFormula::Evaluate("E + 1", vars, EMode::Integer, r));
  // The built-in constant would be cut to 2 and give 3.
  EXPECT_EQ(r.AsInteger(), 11);
}

TEST(Formula, ErrorsAreReportedNotThrown) {
  // Equality is written = and inequality <>, so == and != are syntax errors. Number text that
  // exceeds int64_t or double fails, and so does 1e300 & 1, whose left operand has no 64-bit
  // integer form.
  const struct {
    const char *pText;
    EMode eMode;
  } kCases[] = {
      {"1 / 0", EMode::Integer},  {"1 / 0", EMode::Double},     {"5 % 0", EMode::Integer},
      {"5 % 0.0", EMode::Double}, {"0 ** -1", EMode::Integer},  {"SQRT(-1)", EMode::Integer},
      {"LN(0)", EMode::Integer},  {"1 +", EMode::Integer},      {"(1", EMode::Integer},
      {"1 2", EMode::Integer},    {"foo(1)", EMode::Integer},   {"", EMode::Integer},
      {"   ", EMode::Double},     {"3 $ 4", EMode::Integer},    {"1 == 1", EMode::Integer},
      {"1 != 2", EMode::Integer}, {"0x", EMode::Integer},       {"12abc", EMode::Integer},
      {"X + 1", EMode::Integer},  {"1 ? 2", EMode::Integer},    {"99999999999999999999", EMode::Integer},
      {"1e999", EMode::Integer},  {"1e300 & 1", EMode::Double}, {"ABS()", EMode::Integer},
      {")", EMode::Integer},
  };
  for (const auto &c : kCases) {
    CValue r;
    std::string strError;
    EXPECT_FALSE(ZtFormula::Evaluate(c.pText, {}, c.eMode, r, &strError)) << c.pText;
    EXPECT_FALSE(strError.empty()) << c.pText;
  }
}

TEST(Formula, HostileNestingFailsWithoutCrashing) {
  CFormula f;
  EXPECT_FALSE(f.Parse(std::string(5000, '(') + "1" + std::string(5000, ')'), EMode::Integer));
  EXPECT_FALSE(f.Parse(std::string(5000, '-') + "1", EMode::Integer));
  std::string strPowers = "1";
  for (int i = 0; i < 5000; ++i) strPowers += "**1";
  // Since ** groups to the right, each further power nests one level deeper, just as brackets and
  // signs do.
  EXPECT_FALSE(f.Parse(strPowers, EMode::Integer));
  // Long flat chains need no nesting and evaluate.
  std::string strSum = "1";
  for (int i = 0; i < 100000; ++i) strSum += "+1";
  // The same object has failed three parses by now and must still accept a good formula.
  ASSERT_TRUE(f.Parse(strSum, EMode::Integer));
  CValue r;
  ASSERT_TRUE(f.Evaluate(std::vector<CValue>{}, r));
  EXPECT_EQ(r.AsInteger(), 100001);
}

TEST(Formula, ParseOnceEvaluateMany) {
  CFormula f;
  ASSERT_TRUE(f.Parse("A * 2 + B - A", EMode::Integer));
  // A occurs twice but is listed once. The vectors below supply their values in this order, so a
  // wrong list would make the rest meaningless.
  ASSERT_EQ(f.Names(), (std::vector<std::string>{"A", "B"}));
  CValue r;
  ASSERT_TRUE(f.Evaluate({CValue(int64_t{3}), CValue(int64_t{4})}, r));
  EXPECT_EQ(r.AsInteger(), 7);
  ASSERT_TRUE(f.Evaluate({CValue(int64_t{10}), CValue(int64_t{-1})}, r));
  EXPECT_EQ(r.AsInteger(), 9);
  std::string strError;
  EXPECT_FALSE(f.Evaluate({CValue(int64_t{1})}, r, &strError));
  EXPECT_NE(strError.find("'B'"), std::string::npos);
}

// Variables are asked for only when the program reaches them.
TEST(Formula, VariablesAreFetchedLazily) {
  struct CCounting : ZtFormula::IVariableSource {
    std::vector<int> vecCalls = std::vector<int>(3, 0);
    CValue GetVariable(size_t n) override {
      ++vecCalls[n];
      // Returning the index makes A 0, B 1 and C 2, so the result shows which branch was taken.
      return CValue(int64_t(n));
    }
  } source;
  CFormula f;
  ASSERT_TRUE(f.Parse("A ? B : C", EMode::Integer));
  CValue r;
  ASSERT_TRUE(f.Evaluate(source, r));
  EXPECT_EQ(r.AsInteger(), 2);  // A is 0
  EXPECT_EQ(source.vecCalls, (std::vector<int>{1, 0, 1}));
}

// An exception thrown by a variable source passes through untouched.
TEST(Formula, SourceExceptionsPassThrough) {
  struct CThrowing : ZtFormula::IVariableSource {
    CValue GetVariable(size_t) override { throw -1010; }
  } source;
  CFormula f;
  ASSERT_TRUE(f.Parse("X + 1", EMode::Double));
  CValue r;
  // Evaluate must not turn the int into a false return, or the code it carries would be lost to
  // the caller.
  EXPECT_THROW(f.Evaluate(source, r), int);
}

}  // namespace
