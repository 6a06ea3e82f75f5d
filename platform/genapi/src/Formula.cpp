// Formula parser (recursive descent into a stack program) and interpreter.
#include "ZtFormula.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace ZtFormula {

namespace {

// Run has no case for the binary operators: they reach its default branch, which takes two values
// and leaves one. An opcode that moves the stack in another way needs a case of its own there.
enum EOp : uint8_t {
  OP_CONST,
  OP_VAR,
  OP_NEG,
  OP_BITNOT,
  OP_NOT,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_SHL,
  OP_SHR,
  OP_AND,
  OP_OR,
  OP_XOR,
  OP_EQ,
  OP_NE,
  OP_LT,
  OP_GT,
  OP_LE,
  OP_GE,
  OP_FUNC,
  OP_JUMP_IF_FALSE,  // top == 0: leave 0 and jump; else pop
  OP_JUMP_IF_TRUE,   // top != 0: leave 1 and jump; else pop
  OP_JUMP_IF_ZERO,   // pop; jump when it was 0
  OP_JUMP,
  OP_BOOL,
};

// Travels in the nArg byte of an OP_FUNC instruction; the parser takes it from kFunctions and the
// Func methods of IntOps and RealOps switch on it.
enum EFunc : uint8_t {
  F_SGN,
  F_NEG,
  F_ABS,
  F_SQRT,
  F_TRUNC,
  F_FLOOR,
  F_CEIL,
  F_ROUND,
  F_EXP,
  F_LN,
  F_LG,
  F_SIN,
  F_COS,
  F_TAN,
  F_ASIN,
  F_ACOS,
  F_ATAN
};

// ParsePrimary upper-cases the written name before comparing, so entries must be in capitals or
// they can never match.
const struct {
  const char *pName;
  EFunc eFunc;
} kFunctions[] = {
    {"SGN", F_SGN},   {"NEG", F_NEG},     {"ABS", F_ABS},   {"SQRT", F_SQRT}, {"TRUNC", F_TRUNC}, {"FLOOR", F_FLOOR},
    {"CEIL", F_CEIL}, {"ROUND", F_ROUND}, {"EXP", F_EXP},   {"LN", F_LN},     {"LG", F_LG},       {"SIN", F_SIN},
    {"COS", F_COS},   {"TAN", F_TAN},     {"ASIN", F_ASIN}, {"ACOS", F_ACOS}, {"ATAN", F_ATAN},
};

// Nesting of brackets, unary operators, powers and conditionals.
constexpr int kMaxNesting = 200;

// Both powers of two are exact as doubles, whereas INT64_MAX would round up to 2^63. Range tests
// therefore use a strict < against these limits.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// A double as a 64-bit integer (truncated); values from 2^63 up to 2^64 wrap
// as unsigned numbers do. False for NaN, infinities and anything farther out.
bool DoubleToInt(double d, int64_t &n) {
  // Casting NaN, an infinity or an out-of-range double to an integer is undefined in C++, so each
  // cast below is reached only after its range is proven.
  if (!std::isfinite(d)) return false;
  d = std::trunc(d);
  if (d >= -kTwo63 && d < kTwo63) {
    n = static_cast<int64_t>(d);
    return true;
  }
  // The upper half goes through uint64_t because a direct cast to int64_t would be undefined
  // there. 2^63 becomes INT64_MIN, and 2^64 - 2048, the largest double below 2^64, becomes -2048.
  if (d >= kTwo63 && d < kTwo64) {
    n = static_cast<int64_t>(static_cast<uint64_t>(d));
    return true;
  }
  return false;
}

// One method per precedence level, each calling the next tighter one, from ?: down through ||, &&,
// |, ^, &, equality, relations, shifts, sums, products and ** to unary operators. On success each
// leaves code that adds exactly one value to the stack, with m_token on the first token it did not
// use. After an error the methods merely unwind; what they still emit is thrown away by Fail.
class CParser {
 public:
  CParser(const std::string &strText, EMode eMode, std::vector<CFormula::Instruction> &program,
          std::vector<std::string> &names)
      : m_text(strText), m_eMode(eMode), m_program(program), m_names(names) {}

  // Fills the program and name list handed to the constructor. The stack depth is stored only on
  // success; on failure both lists come back empty and strError holds the first error.
  bool Parse(std::string &strError, size_t &nStackDepth) {
    Next();
    // A bad first character also leaves T_END, so the error flag has to be tested before the empty
    // check, or '#' would be reported as an empty formula.
    if (m_bError) return Fail(strError);
    if (m_token == T_END) {
      m_strError = "empty formula";
      return Fail(strError);
    }
    ParseConditional();
    // A complete expression may be followed by leftovers, as in '1 2' or '(1))'; without this test
    // they would be silently ignored.
    if (!m_bError && m_token != T_END) Error("unexpected text after the formula");
    if (m_bError) return Fail(strError);
    nStackDepth = m_nMaxDepth;
    return true;
  }

 private:
  enum EToken {
    T_END,
    T_NUMBER,
    T_NAME,
    T_LPAREN,
    T_RPAREN,
    T_QUESTION,
    T_COLON,
    T_OROR,
    T_ANDAND,
    T_OR,
    T_XOR,
    T_AND,
    T_EQ,
    T_NE,
    T_LT,
    T_GT,
    T_LE,
    T_GE,
    T_SHL,
    T_SHR,
    T_PLUS,
    T_MINUS,
    T_STAR,
    T_SLASH,
    T_PERCENT,
    T_POW,
    T_TILDE,
    T_NOT,
  };

  // Clearing both lists keeps a half-built program, with jumps perhaps not patched yet, from ever
  // being run.
  bool Fail(std::string &strError) {
    strError = m_strError;
    m_program.clear();
    m_names.clear();
    return false;
  }

  // Keeps the first error only, since the later ones are mostly consequences of it. Positions
  // count from 1 and point at the start of the current token.
  void Error(const std::string &strMessage) {
    if (m_bError) return;
    m_bError = true;
    m_strError = strMessage + " at position " + std::to_string(m_nTokenStart + 1);
  }

  // Reads one token ahead: sets m_token and moves m_nPos past it, with the payload in m_strName or
  // in m_nNumber and m_dNumber. At the end of the text it keeps giving T_END, so calling it again
  // does no harm.
  void Next() {
    const size_t n = m_text.size();
    while (m_nPos < n && std::isspace(static_cast<unsigned char>(m_text[m_nPos]))) ++m_nPos;
    m_nTokenStart = m_nPos;
    if (m_nPos >= n) {
      m_token = T_END;
      return;
    }
    const char c = m_text[m_nPos];
    const char c2 = m_nPos + 1 < n ? m_text[m_nPos + 1] : '\0';
    // A dot begins a number only when a digit follows: '.5' is one, a lone '.' ends up as an
    // unexpected character.
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(c2)))) {
      LexNumber();
      return;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // Names may contain dots after their first character, so 'Gain.Max' is a single name and not
      // a member access.
      size_t nEnd = m_nPos + 1;
      while (nEnd < n &&
             (std::isalnum(static_cast<unsigned char>(m_text[nEnd])) || m_text[nEnd] == '_' || m_text[nEnd] == '.'))
        ++nEnd;
      m_strName.assign(m_text, m_nPos, nEnd - m_nPos);
      m_nPos = nEnd;
      m_token = T_NAME;
      return;
    }
    auto two = [&](EToken t) {
      m_nPos += 2;
      m_token = t;
    };
    auto one = [&](EToken t) {
      m_nPos += 1;
      m_token = t;
    };
    switch (c) {
      case '(':
        return one(T_LPAREN);
      case ')':
        return one(T_RPAREN);
      case '?':
        return one(T_QUESTION);
      case ':':
        return one(T_COLON);
      case '|':
        return c2 == '|' ? two(T_OROR) : one(T_OR);
      case '&':
        return c2 == '&' ? two(T_ANDAND) : one(T_AND);
      case '^':
        return one(T_XOR);
      case '=':
        return one(T_EQ);
      // The two-character operators are tried first; otherwise '<=' would be split into '<' and a
      // separate '='.
      case '<':
        if (c2 == '>') return two(T_NE);
        if (c2 == '=') return two(T_LE);
        if (c2 == '<') return two(T_SHL);
        return one(T_LT);
      case '>':
        if (c2 == '=') return two(T_GE);
        if (c2 == '>') return two(T_SHR);
        return one(T_GT);
      case '+':
        return one(T_PLUS);
      case '-':
        return one(T_MINUS);
      case '*':
        return c2 == '*' ? two(T_POW) : one(T_STAR);
      case '/':
        return one(T_SLASH);
      case '%':
        return one(T_PERCENT);
      case '~':
        return one(T_TILDE);
      case '!':
        return one(T_NOT);
      default:
        Error(std::string("unexpected character '") + c + "'");
        // T_END stops the operator loops at once. Any 'unexpected end' that follows is dropped,
        // because Error already holds this message.
        m_token = T_END;
        return;
    }
  }

  // Stores each literal in both forms, integer and double, so that IntOps and RealOps can each
  // take theirs from the same instruction.
  void LexNumber() {
    const size_t n = m_text.size();
    const char *pBegin = m_text.data() + m_nPos;
    const char *pEnd = m_text.data() + n;
    m_token = T_NUMBER;
    if (pBegin[0] == '0' && pBegin + 1 < pEnd && (pBegin[1] == 'x' || pBegin[1] == 'X')) {
      uint64_t u = 0;
      auto res = std::from_chars(pBegin + 2, pEnd, u, 16);
      if (res.ec == std::errc::result_out_of_range) return Error("hexadecimal number too large");
      if (res.ec != std::errc() || res.ptr == pBegin + 2) return Error("bad hexadecimal number");
      // The full unsigned range is accepted and wraps in the integer form: 0xFFFFFFFFFFFFFFFF is
      // -1 as an integer, but about 1.8e19 in the double form.
      m_nNumber = static_cast<int64_t>(u);
      m_dNumber = static_cast<double>(u);
      m_nPos = static_cast<size_t>(res.ptr - m_text.data());
      return CheckNumberEnd();
    }
    const char *p = pBegin;
    while (p < pEnd && std::isdigit(static_cast<unsigned char>(*p))) ++p;
    bool bReal = false;
    if (p < pEnd && *p == '.') {
      bReal = true;
      ++p;
      while (p < pEnd && std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (p < pEnd && (*p == 'e' || *p == 'E')) {
      // The exponent is taken only if a digit follows, with or without a sign. For '1e' or '1e+'
      // the scan stops before the 'e', and CheckNumberEnd then rejects the literal.
      const char *q = p + 1;
      if (q < pEnd && (*q == '+' || *q == '-')) ++q;
      if (q < pEnd && std::isdigit(static_cast<unsigned char>(*q))) {
        bReal = true;
        p = q;
        while (p < pEnd && std::isdigit(static_cast<unsigned char>(*p))) ++p;
      }
    }
    if (bReal) {
      double d = 0;
      auto res = std::from_chars(pBegin, p, d);
      if (res.ec != std::errc() || res.ptr != p) return Error("bad number");
      m_dNumber = d;
      // In integer mode a real literal is cut to an integer right here, before any arithmetic:
      // '2.9' counts as 2, and '0.5 * 4' gives 0.
      if (m_eMode == EMode::Integer && !DoubleToInt(d, m_nNumber)) return Error("number out of range");
      // Clears what an earlier literal may have left in the shared field, so no stale integer is
      // copied into the instruction.
      if (m_eMode == EMode::Double) m_nNumber = 0;
    } else {
      uint64_t u = 0;
      auto res = std::from_chars(pBegin, p, u, 10);
      if (res.ec == std::errc::result_out_of_range) return Error("number too large");
      if (res.ec != std::errc()) return Error("bad number");
      m_nNumber = static_cast<int64_t>(u);
      m_dNumber = static_cast<double>(u);
    }
    m_nPos = static_cast<size_t>(p - m_text.data());
    CheckNumberEnd();
  }

  // A number must not run straight into a letter, digit, underscore or dot. '2x' and '1.2.3' fail
  // here instead of being read as two tokens.
  void CheckNumberEnd() {
    if (m_nPos < m_text.size()) {
      const char c = m_text[m_nPos];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') Error("bad number");
    }
  }

  // Appends an instruction and simulates its net effect on the stack. Run sizes its stack from the
  // peak recorded here and does no bounds check, so a wrong nStackEffect would lead to writes past
  // the end. '1+2*3' peaks at 3 values, '(1+2)*3' at 2.
  void Emit(uint8_t nOp, int nStackEffect, uint8_t nArg = 0, uint32_t nIndex = 0, int64_t nValue = 0,
            double dValue = 0.0) {
    m_program.push_back(CFormula::Instruction{nOp, nArg, nIndex, nValue, dValue});
    m_nDepth += nStackEffect;
    if (m_nDepth > m_nMaxDepth) m_nMaxDepth = m_nDepth;
  }

  // Returns the position of the jump for a later Patch, because its target is not known until the
  // code to be skipped has been emitted.
  size_t EmitJump(uint8_t nOp, int nStackEffect) {
    Emit(nOp, nStackEffect);
    return m_program.size() - 1;
  }

  // Aims the jump at the instruction emitted next. If none follows, the target equals the program
  // size and Run simply ends.
  void Patch(size_t nAt) { m_program[nAt].nIndex = static_cast<uint32_t>(m_program.size()); }

  // Bounds the recursion so that long chains of brackets or signs cannot exhaust the call stack. A
  // bracket costs two levels, one here from ParsePrimary and one from ParseConditional: with the
  // outermost level, 99 nested pairs reach 199 and pass, 100 reach 201 and fail. A refused call
  // needs no Leave, as the error ends the parse.
  bool Enter() {
    if (++m_nNesting > kMaxNesting) {
      Error("formula nested too deeply");
      return false;
    }
    return true;
  }
  void Leave() { --m_nNesting; }

  // Emits condition, jump-if-zero to the else part, first branch, jump to the end, else part. Only
  // one branch runs, so 'x = 0 ? 0 : 10 / x' never divides by zero. Recursing for the else part
  // makes chains group to the right: 'a ? b : c ? d : e' is 'a ? b : (c ? d : e)'.
  void ParseConditional() {
    if (!Enter()) return;
    ParseLogicalOr();
    if (!m_bError && m_token == T_QUESTION) {
      Next();
      const size_t nJumpElse = EmitJump(OP_JUMP_IF_ZERO, -1);
      // Depth once the condition has been popped; both branches start from it.
      const int nDepth = m_nDepth;
      ParseConditional();
      if (!m_bError && m_token != T_COLON) Error("':' expected");
      if (!m_bError) {
        Next();
        const size_t nJumpEnd = EmitJump(OP_JUMP, 0);
        Patch(nJumpElse);
        // The first branch has counted its result, but at run time only one branch leaves a value.
        // Without the reset every conditional would appear to add two values and inflate the
        // depth.
        m_nDepth = nDepth;
        ParseConditional();
        Patch(nJumpEnd);
      }
    }
    Leave();
  }

  // The -1 describes the path that falls through, where the left value is popped to make room for
  // the right one. On the jump path that value stays as 1, so both paths meet with one value.
  // OP_BOOL turns the right operand into 0 or 1 as well: '0 || 7' gives 1.
  void ParseLogicalOr() {
    ParseLogicalAnd();
    while (!m_bError && m_token == T_OROR) {
      Next();
      const size_t nJump = EmitJump(OP_JUMP_IF_TRUE, -1);
      ParseLogicalAnd();
      Emit(OP_BOOL, 0);
      Patch(nJump);
    }
  }

  // Mirror image of ParseLogicalOr: a false left side stays as 0 and the right side is skipped, so
  // its variables are not read and it cannot raise an error.
  void ParseLogicalAnd() {
    ParseBitOr();
    while (!m_bError && m_token == T_ANDAND) {
      Next();
      const size_t nJump = EmitJump(OP_JUMP_IF_FALSE, -1);
      ParseBitOr();
      Emit(OP_BOOL, 0);
      Patch(nJump);
    }
  }

  void ParseBitOr() {
    ParseBitXor();
    while (!m_bError && m_token == T_OR) {
      Next();
      ParseBitXor();
      Emit(OP_OR, -1);
    }
  }

  void ParseBitXor() {
    ParseBitAnd();
    while (!m_bError && m_token == T_XOR) {
      Next();
      ParseBitAnd();
      Emit(OP_XOR, -1);
    }
  }

  // Comparisons bind tighter than the bit operators, as in C: '6 & 2 = 2' is '6 & (2 = 2)', that
  // is 6 & 1, which gives 0.
  void ParseBitAnd() {
    ParseEquality();
    while (!m_bError && m_token == T_AND) {
      Next();
      ParseEquality();
      Emit(OP_AND, -1);
    }
  }

  void ParseEquality() {
    ParseRelation();
    while (!m_bError && (m_token == T_EQ || m_token == T_NE)) {
      // The opcode is chosen before Next overwrites m_token. The loop makes operators of one level
      // group to the left.
      const uint8_t op = m_token == T_EQ ? OP_EQ : OP_NE;
      Next();
      ParseRelation();
      Emit(op, -1);
    }
  }

  void ParseRelation() {
    ParseShift();
    while (!m_bError && (m_token == T_LT || m_token == T_GT || m_token == T_LE || m_token == T_GE)) {
      // Comparisons yield 0 or 1 and can be chained: '3 > 2 > 1' is '(3 > 2) > 1', that is 1 > 1,
      // and gives 0.
      const uint8_t op = m_token == T_LT ? OP_LT : m_token == T_GT ? OP_GT : m_token == T_LE ? OP_LE : OP_GE;
      Next();
      ParseShift();
      Emit(op, -1);
    }
  }

  void ParseShift() {
    ParseAdditive();
    while (!m_bError && (m_token == T_SHL || m_token == T_SHR)) {
      const uint8_t op = m_token == T_SHL ? OP_SHL : OP_SHR;
      Next();
      ParseAdditive();
      Emit(op, -1);
    }
  }

  void ParseAdditive() {
    ParseMultiplicative();
    while (!m_bError && (m_token == T_PLUS || m_token == T_MINUS)) {
      const uint8_t op = m_token == T_PLUS ? OP_ADD : OP_SUB;
      Next();
      ParseMultiplicative();
      Emit(op, -1);
    }
  }

  void ParseMultiplicative() {
    ParsePower();
    while (!m_bError && (m_token == T_STAR || m_token == T_SLASH || m_token == T_PERCENT)) {
      const uint8_t op = m_token == T_STAR ? OP_MUL : m_token == T_SLASH ? OP_DIV : OP_MOD;
      Next();
      ParsePower();
      Emit(op, -1);
    }
  }

  // ** binds to the right, and its operands take their unary operators
  // first: -2**2 is (-2)**2.
  void ParsePower() {
    ParseUnary();
    if (!m_bError && m_token == T_POW) {
      if (!Enter()) return;
      Next();
      // Calling itself for the right operand gives right grouping: '2**3**2' is 2**9, or 512. Each
      // ** costs a nesting level, since the recursion lasts until the end of the chain.
      ParsePower();
      Emit(OP_POW, -1);
      Leave();
    }
  }

  // Operators are emitted after their operand, so the innermost one acts first: '-~5' computes ~5
  // = -6, then 6. A unary plus emits nothing.
  void ParseUnary() {
    if (m_bError) return;
    if (m_token == T_MINUS || m_token == T_PLUS || m_token == T_TILDE || m_token == T_NOT) {
      const EToken t = m_token;
      if (!Enter()) return;
      Next();
      ParseUnary();
      if (t == T_MINUS)
        Emit(OP_NEG, 0);
      else if (t == T_TILDE)
        Emit(OP_BITNOT, 0);
      else if (t == T_NOT)
        Emit(OP_NOT, 0);
      Leave();
      return;
    }
    ParsePrimary();
  }

  // Handles numbers, brackets, function calls and names. A name directly before '(' is a function,
  // in any letter case; elsewhere it is a variable, even if it is spelled 'sin'.
  void ParsePrimary() {
    if (m_bError) return;
    switch (m_token) {
      case T_NUMBER:
        Emit(OP_CONST, 1, 0, 0, m_nNumber, m_dNumber);
        Next();
        return;
      case T_LPAREN:
        if (!Enter()) return;
        Next();
        ParseConditional();
        if (!m_bError && m_token != T_RPAREN) Error("')' expected");
        if (!m_bError) Next();
        Leave();
        return;
      case T_NAME: {
        // Copied because Next overwrites m_strName when the following token is a name too.
        std::string strName = m_strName;
        const size_t nNameStart = m_nTokenStart;
        Next();
        if (!m_bError && m_token == T_LPAREN) {
          std::string strUpper = strName;
          for (char &c : strUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          int nFunc = -1;
          for (const auto &f : kFunctions)
            if (strUpper == f.pName) nFunc = f.eFunc;
          if (nFunc < 0) {
            // Next has already moved the token start to the bracket. Setting it back makes the
            // message for '2+foo(1)' point at position 3, where the name begins.
            m_nTokenStart = nNameStart;
            Error("unknown function '" + strName + "'");
            return;
          }
          if (!Enter()) return;
          Next();
          ParseConditional();
          if (!m_bError && m_token != T_RPAREN) Error("')' expected");
          if (!m_bError) Next();
          // The argument is already on the stack and the function replaces it there, hence the
          // effect of 0.
          Emit(OP_FUNC, 0, static_cast<uint8_t>(nFunc));
          Leave();
          return;
        }
        // Each distinct spelling gets one index, in order of first appearance, however often it is
        // used. Matching is case-sensitive. OP_VAR carries this index, and callers must supply
        // values in the same order.
        size_t nIndex = 0;
        while (nIndex < m_names.size() && m_names[nIndex] != strName) ++nIndex;
        if (nIndex == m_names.size()) m_names.push_back(strName);
        Emit(OP_VAR, 1, 0, static_cast<uint32_t>(nIndex));
        return;
      }
      case T_END:
        Error("unexpected end of formula");
        return;
      default:
        Error("operand expected");
        return;
    }
  }

  // Held by reference, as are the program and name vectors below; all three must outlive the
  // parser.
  const std::string &m_text;
  EMode m_eMode;
  std::vector<CFormula::Instruction> &m_program;
  std::vector<std::string> &m_names;
  size_t m_nPos = 0;
  size_t m_nTokenStart = 0;
  EToken m_token = T_END;
  std::string m_strName;
  int64_t m_nNumber = 0;
  double m_dNumber = 0.0;
  bool m_bError = false;
  std::string m_strError;
  int m_nNesting = 0;
  // Simulated stack height at the current point of the program; its highest value goes to the
  // caller as the stack depth.
  int m_nDepth = 0;
  int m_nMaxDepth = 0;
};

// Arithmetic of the two modes, each answering false with a message on error.
struct IntOps {
  typedef int64_t T;
  static T FromConst(const CFormula::Instruction &in) { return in.nValue; }
  // Real values are truncated on the way in, so PI enters an integer formula as 3. False for
  // values that no 64-bit integer can represent.
  static bool FromVar(const CValue &v, T &out) {
    if (v.IsInteger()) {
      out = v.AsInteger();
      return true;
    }
    return DoubleToInt(v.AsDouble(), out);
  }
  static bool IsTrue(T a) { return a != 0; }
  // Arithmetic is done on unsigned numbers and cast back here, because signed overflow is
  // undefined in C++ while unsigned numbers wrap: INT64_MAX + 1 gives INT64_MIN.
  static T Wrap(uint64_t u) { return static_cast<T>(u); }
  static bool Unary(uint8_t op, T &a, const char *&) {
    switch (op) {
      case OP_NEG:
        a = Wrap(0 - static_cast<uint64_t>(a));
        return true;
      case OP_BITNOT:
        a = ~a;
        return true;
      default:
        a = a == 0 ? 1 : 0;
        return true;
    }
  }
  static bool Power(T a, T b, T &r, const char *&pErr) {
    if (b < 0) {
      if (a == 0) {
        pErr = "zero to a negative power";
        return false;
      }
      // The true result is a fraction, which truncates to 0 unless the base is 1 or -1: 2**-1 is
      // 0, (-1)**-3 is -1. The parity test also works for negative b in two's complement.
      r = a == 1 ? 1 : a == -1 ? ((b & 1) ? -1 : 1) : 0;
      return true;
    }
    uint64_t base = static_cast<uint64_t>(a), acc = 1;
    uint64_t e = static_cast<uint64_t>(b);
    // Square and multiply, at most 63 rounds. For 3**5 the exponent bits are 101: acc becomes 3,
    // the base goes 9, then 81, and acc ends as 243. An exponent of 0 skips the loop, so 0**0 is
    // 1.
    while (e) {
      if (e & 1) acc *= base;
      base *= base;
      e >>= 1;
    }
    r = Wrap(acc);
    return true;
  }
  static bool Binary(uint8_t op, T a, T b, T &r, const char *&pErr) {
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
      case OP_ADD:
        r = Wrap(ua + ub);
        return true;
      case OP_SUB:
        r = Wrap(ua - ub);
        return true;
      case OP_MUL:
        r = Wrap(ua * ub);
        return true;
      case OP_DIV:
        if (b == 0) {
          pErr = "division by zero";
          return false;
        }
        // INT64_MIN / -1 does not fit and may trap, so dividing by -1 is done as a wrapping
        // negation. Other quotients are cut toward zero: -7 / 2 is -3.
        r = b == -1 ? Wrap(0 - ua) : a / b;
        return true;
      case OP_MOD:
        if (b == 0) {
          pErr = "remainder by zero";
          return false;
        }
        // The -1 case avoids the same overflow; its remainder is 0 anyway. Otherwise the sign
        // follows the left operand: -7 % 2 is -1.
        r = b == -1 ? 0 : a % b;
        return true;
      case OP_POW:
        return Power(a, b, r, pErr);
      case OP_SHL:
        // C++ leaves shift counts outside 0 to 63 undefined. Here they push every bit out: 0 for a
        // left shift, and for a right shift the sign fill, -1 or 0.
        r = (b < 0 || b > 63) ? 0 : Wrap(ua << b);
        return true;
      case OP_SHR:
        r = (b < 0 || b > 63) ? (a < 0 ? -1 : 0) : (a >> b);
        return true;
      case OP_AND:
        r = a & b;
        return true;
      case OP_OR:
        r = a | b;
        return true;
      case OP_XOR:
        r = a ^ b;
        return true;
      case OP_EQ:
        r = a == b;
        return true;
      case OP_NE:
        r = a != b;
        return true;
      case OP_LT:
        r = a < b;
        return true;
      case OP_GT:
        r = a > b;
        return true;
      case OP_LE:
        r = a <= b;
        return true;
      default:
        r = a >= b;
        return true;
    }
  }
  // Sign, absolute value and rounding stay in integers and so remain exact beyond 2^53. The
  // remaining functions go through double and are truncated back: SQRT(8) is 2.
  static bool Func(uint8_t f, T &a, const char *&pErr) {
    switch (f) {
      case F_SGN:
        a = a > 0 ? 1 : a < 0 ? -1 : 0;
        return true;
      case F_NEG:
        a = Wrap(0 - static_cast<uint64_t>(a));
        return true;
      case F_ABS:
        a = a < 0 ? Wrap(0 - static_cast<uint64_t>(a)) : a;
        return true;
      case F_TRUNC:
      case F_FLOOR:
      case F_CEIL:
      case F_ROUND:
        return true;
      default:
        break;
    }
    double d = static_cast<double>(a);
    // NaN and infinities become errors at this conversion, so SQRT(-1) and LN(0) fail in integer
    // mode.
    if (!DoubleOps::Math(f, d) || !DoubleToInt(d, a)) {
      pErr = "function result is no finite 64-bit integer";
      return false;
    }
    return true;
  }
  struct DoubleOps {
    // Shared by both modes. It leaves domain errors as NaN or infinity in d: RealOps passes these
    // on, IntOps rejects them.
    static bool Math(uint8_t f, double &d) {
      switch (f) {
        case F_SQRT:
          d = std::sqrt(d);
          break;
        case F_EXP:
          d = std::exp(d);
          break;
        case F_LN:
          d = std::log(d);
          break;
        case F_LG:
          d = std::log10(d);
          break;
        case F_SIN:
          d = std::sin(d);
          break;
        case F_COS:
          d = std::cos(d);
          break;
        case F_TAN:
          d = std::tan(d);
          break;
        case F_ASIN:
          d = std::asin(d);
          break;
        case F_ACOS:
          d = std::acos(d);
          break;
        case F_ATAN:
          d = std::atan(d);
          break;
        default:
          break;
      }
      return true;
    }
  };
};

struct RealOps {
  typedef double T;
  static T FromConst(const CFormula::Instruction &in) { return in.dValue; }
  static bool FromVar(const CValue &v, T &out) {
    out = v.AsDouble();
    return true;
  }
  static bool IsTrue(T a) { return a != 0.0; }
  // Both operands are truncated before a bit operation: 6.9 & 3.2 works on 6 and 3 and gives 2.
  static bool ToInts(T a, T b, int64_t &na, int64_t &nb, const char *&pErr) {
    if (!DoubleToInt(a, na) || !DoubleToInt(b, nb)) {
      pErr = "operand of a bit operation is no 64-bit integer";
      return false;
    }
    return true;
  }
  static bool Unary(uint8_t op, T &a, const char *&pErr) {
    switch (op) {
      case OP_NEG:
        a = -a;
        return true;
      case OP_BITNOT: {
        int64_t n = 0;
        if (!DoubleToInt(a, n)) {
          pErr = "operand of a bit operation is no 64-bit integer";
          return false;
        }
        a = static_cast<double>(~n);
        return true;
      }
      default:
        a = a == 0.0 ? 1.0 : 0.0;
        // NaN compares unequal to 0, so it counts as true both here and in IsTrue.
        return true;
    }
  }
  static bool Binary(uint8_t op, T a, T b, T &r, const char *&pErr) {
    int64_t na = 0, nb = 0;
    switch (op) {
      case OP_ADD:
        r = a + b;
        return true;
      case OP_SUB:
        r = a - b;
        return true;
      case OP_MUL:
        r = a * b;
        return true;
      case OP_DIV:
        // Also catches -0.0, which compares equal to 0.0, so a zero divisor is an error here and
        // never an infinity.
        if (b == 0.0) {
          pErr = "division by zero";
          return false;
        }
        r = a / b;
        return true;
      case OP_MOD:
        if (b == 0.0) {
          pErr = "remainder by zero";
          return false;
        }
        r = std::fmod(a, b);
        return true;
      case OP_POW:
        r = std::pow(a, b);
        return true;
      case OP_SHL:
      case OP_SHR:
      case OP_AND:
      case OP_OR:
      case OP_XOR: {
        if (!ToInts(a, b, na, nb, pErr)) return false;
        int64_t nr = 0;
        // The returned flag can be ignored, because none of these five operations has a failure
        // path in IntOps.
        IntOps::Binary(op, na, nb, nr, pErr);
        r = static_cast<double>(nr);
        return true;
      }
      case OP_EQ:
        r = a == b;
        return true;
      case OP_NE:
        r = a != b;
        return true;
      case OP_LT:
        r = a < b;
        return true;
      case OP_GT:
        r = a > b;
        return true;
      case OP_LE:
        r = a <= b;
        return true;
      default:
        r = a >= b;
        return true;
    }
  }
  static bool Func(uint8_t f, T &a, const char *&) {
    switch (f) {
      case F_SGN:
        a = a > 0 ? 1.0 : a < 0 ? -1.0 : 0.0;
        return true;
      case F_NEG:
        a = -a;
        return true;
      case F_ABS:
        a = std::fabs(a);
        return true;
      case F_TRUNC:
        a = std::trunc(a);
        return true;
      case F_FLOOR:
        a = std::floor(a);
        return true;
      case F_CEIL:
        a = std::ceil(a);
        return true;
      case F_ROUND:
        // Halves go away from zero: ROUND(2.5) is 3 and ROUND(-2.5) is -3.
        a = std::round(a);
        return true;
      default:
        return IntOps::DoubleOps::Math(f, a);
    }
  }
};

// Maps the stack's value type to its arithmetic, so that Run is written once and instantiated for
// both modes.
template <class T>
struct OpsFor;
template <>
struct OpsFor<int64_t> {
  typedef IntOps Type;
};
template <>
struct OpsFor<double> {
  typedef RealOps Type;
};

class CVectorSource : public IVariableSource {
 public:
  explicit CVectorSource(const std::vector<CValue> &values) : m_values(values) {}
  CValue GetVariable(size_t nIndex) override { return nIndex < m_values.size() ? m_values[nIndex] : CValue(); }

 private:
  // A reference to the caller's vector, which must stay alive and unchanged while the formula
  // runs.
  const std::vector<CValue> &m_values;
};

}  // namespace

int64_t CValue::AsInteger() const {
  if (m_bInteger) return m_nValue;
  int64_t n = 0;
  return DoubleToInt(m_dValue, n) ? n : 0;
}

// Case-sensitive. The parser treats these names like any variable; it is up to the callers to
// consult this after their own tables, so that a user's 'E' wins over the constant.
bool CFormula::BuiltinConstant(const std::string &strName, double &dValue) {
  if (strName == "PI") {
    dValue = 3.14159265358979323846;
    return true;
  }
  if (strName == "E") {
    dValue = 2.71828182845904523536;
    return true;
  }
  return false;
}

// The object can be reused: everything from the previous formula is cleared first, since the
// parser only appends. The text is stored before the parser is created because the parser refers
// to the member.
bool CFormula::Parse(const std::string &strText, EMode eMode) {
  m_strText = strText;
  m_eMode = eMode;
  m_strError.clear();
  m_vecNames.clear();
  m_vecProgram.clear();
  m_nStackDepth = 0;
  CParser parser(m_strText, eMode, m_vecProgram, m_vecNames);
  m_bValid = parser.Parse(m_strError, m_nStackDepth);
  return m_bValid;
}

// All working state is local, so a source may evaluate other formulas while this one waits for a
// value. On failure the result is left untouched.
template <class T>
bool CFormula::Run(IVariableSource &source, CValue &result, std::string *pError) const {
  typedef typename OpsFor<T>::Type Ops;
  // Up to 32 values need no heap allocation. Deeper formulas use the vector, sized once from the
  // depth that the parser computed.
  T aSmall[32];
  std::vector<T> vecLarge;
  T *pStack = aSmall;
  if (m_nStackDepth > 32) {
    vecLarge.resize(m_nStackDepth);
    pStack = vecLarge.data();
  }
  size_t nTop = 0;  // number of values on the stack
  const char *pErr = nullptr;
  const Instruction *pProgram = m_vecProgram.data();
  const size_t nCount = m_vecProgram.size();
  for (size_t pc = 0; pc < nCount; ++pc) {
    const Instruction &in = pProgram[pc];
    switch (in.nOp) {
      case OP_CONST:
        pStack[nTop++] = Ops::FromConst(in);
        break;
      case OP_VAR: {
        // Asked for at the moment of use, so a variable in a skipped branch is not fetched, and
        // one used twice is requested twice.
        T v{};
        if (!Ops::FromVar(source.GetVariable(in.nIndex), v)) {
          if (pError) *pError = "value of '" + m_vecNames[in.nIndex] + "' is no 64-bit integer";
          return false;
        }
        pStack[nTop++] = v;
        break;
      }
      case OP_NEG:
      case OP_BITNOT:
      case OP_NOT:
        if (!Ops::Unary(in.nOp, pStack[nTop - 1], pErr)) goto fail;
        break;
      case OP_FUNC:
        if (!Ops::Func(in.nArg, pStack[nTop - 1], pErr)) goto fail;
        break;
      case OP_JUMP_IF_FALSE:
        if (!Ops::IsTrue(pStack[nTop - 1])) {
          pStack[nTop - 1] = 0;
          // The loop adds 1 after every instruction, so jumps store the target less one. A patched
          // target is never 0, as at least the jump itself comes before it.
          pc = in.nIndex - 1;
        } else {
          --nTop;
        }
        break;
      case OP_JUMP_IF_TRUE:
        if (Ops::IsTrue(pStack[nTop - 1])) {
          pStack[nTop - 1] = 1;
          pc = in.nIndex - 1;
        } else {
          --nTop;
        }
        break;
      case OP_JUMP_IF_ZERO:
        --nTop;
        if (!Ops::IsTrue(pStack[nTop])) pc = in.nIndex - 1;
        break;
      case OP_JUMP:
        pc = in.nIndex - 1;
        break;
      case OP_BOOL:
        pStack[nTop - 1] = Ops::IsTrue(pStack[nTop - 1]) ? 1 : 0;
        break;
      // The right operand is on top. The result overwrites the left one, and the stack shrinks by
      // one.
      default: {
        T r{};
        if (!Ops::Binary(in.nOp, pStack[nTop - 2], pStack[nTop - 1], r, pErr)) goto fail;
        --nTop;
        pStack[nTop - 1] = r;
        break;
      }
    }
  }
  // The parser guarantees that exactly one value is left, at the bottom of the stack.
  result = CValue(pStack[0]);
  return true;
fail:
  if (pError) *pError = pErr ? pErr : "evaluation error";
  return false;
}

bool CFormula::Evaluate(IVariableSource &source, CValue &result, std::string *pError) const {
  if (!m_bValid) {
    if (pError) *pError = m_strError.empty() ? std::string("formula not parsed") : m_strError;
    return false;
  }
  return m_eMode == EMode::Integer ? Run<int64_t>(source, result, pError) : Run<double>(source, result, pError);
}

// Values correspond to Names() by position, and surplus ones are ignored. A formula that failed to
// parse has no names, so it passes this check and the other overload reports its parse error.
bool CFormula::Evaluate(const std::vector<CValue> &values, CValue &result, std::string *pError) const {
  if (values.size() < m_vecNames.size()) {
    if (pError) *pError = "no value for '" + m_vecNames[values.size()] + "'";
    return false;
  }
  CVectorSource source(values);
  return Evaluate(source, result, pError);
}

bool Evaluate(const std::string &strText, const std::map<std::string, CValue> &mapVariables, EMode eMode,
              CValue &result, std::string *pError) {
  CFormula formula;
  if (!formula.Parse(strText, eMode)) {
    if (pError) *pError = formula.Error();
    return false;
  }
  std::vector<CValue> values;
  values.reserve(formula.Names().size());
  // Every name must resolve before the run starts, even one that stands only in a branch that
  // would not be taken.
  for (const std::string &strName : formula.Names()) {
    auto it = mapVariables.find(strName);
    double d = 0;
    if (it != mapVariables.end()) {
      values.push_back(it->second);
    } else if (CFormula::BuiltinConstant(strName, d)) {
      values.push_back(CValue(d));
    } else {
      if (pError) *pError = "unknown name '" + strName + "'";
      return false;
    }
  }
  return formula.Evaluate(values, result, pError);
}

}  // namespace ZtFormula
