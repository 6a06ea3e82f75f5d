// The GenICam formula evaluator, shared by the SwissKnife and converter nodes
// of the node-map engine and by the light-controller node map.
//
// A formula is parsed once into a compact program and then evaluated as often
// as needed. Operators, lowest precedence first:
//   ?:   ||   &&   |   ^   &   = <>   < > <= >=   << >>   + -   * / %   **
// then the unary operators - + ~ ! and brackets. ** binds to the right, and a
// unary operator binds more tightly than ** (-2**2 is 4, 2**-1 is 0.5). Literals are
// decimal or hexadecimal ("0x1F"); in double mode decimals may carry a
// fraction and an exponent. Functions (case-insensitive): SGN NEG ABS SQRT
// TRUNC FLOOR CEIL ROUND EXP LN LG SIN COS TAN ASIN ACOS ATAN. Constants PI and
// E, unless a variable of that name is given. Every other name is a variable.
//
// Integer mode computes in 64-bit two's complement (wrapping; hexadecimal and
// decimal literals up to 2^64-1 wrap as well, shifts by 64 or more give 0 or,
// for >> of a negative number, -1); comparisons and
// logical operators give 1 or 0; && and || evaluate their right side only when
// needed, ?: only the chosen branch. Double mode computes in IEEE double;
// bitwise operators and shifts work on the operands truncated to 64-bit
// integers. Division or remainder by zero, an integer power with a negative
// exponent of zero, and in integer mode a function result that is no finite
// 64-bit number are errors.
#ifndef ZT_FORMULA_H
#define ZT_FORMULA_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ZtFormula {

enum class EMode { Integer, Double };

// A number handed to or produced by the evaluator: a 64-bit integer or a double.
class CValue {
 public:
  CValue() = default;
  CValue(int64_t nValue) : m_bInteger(true), m_nValue(nValue), m_dValue(static_cast<double>(nValue)) {}
  CValue(int nValue) : CValue(static_cast<int64_t>(nValue)) {}
  CValue(double dValue) : m_bInteger(false), m_nValue(0), m_dValue(dValue) {}

  bool IsInteger() const { return m_bInteger; }
  // The integer value; a double is truncated towards zero (0 when it is no
  // finite number in the 64-bit range).
  int64_t AsInteger() const;
  double AsDouble() const { return m_dValue; }

 private:
  bool m_bInteger = true;
  int64_t m_nValue = 0;
  double m_dValue = 0.0;
};

// Supplies variable values by index (the order of CFormula::Names) while a
// formula runs. Each needed variable is asked for when the program reaches it;
// whatever the source throws passes through the evaluation unchanged.
class IVariableSource {
 public:
  virtual CValue GetVariable(size_t nIndex) = 0;

 protected:
  ~IVariableSource() = default;
};

class CFormula {
 public:
  CFormula() = default;

  // Parses the text for the mode. False on a syntax error, with Error() set;
  // the formula then evaluates to nothing.
  bool Parse(const std::string &strText, EMode eMode);

  bool IsValid() const { return m_bValid; }
  EMode Mode() const { return m_eMode; }
  const std::string &Text() const { return m_strText; }
  const std::string &Error() const { return m_strError; }
  // Names used as variables, in order of first use. PI and E appear here too;
  // BuiltinConstant gives their values when the caller has no such variable.
  const std::vector<std::string> &Names() const { return m_vecNames; }

  // Runs the program. True with the result (an integer in integer mode, a
  // double in double mode); false with a message on an arithmetic error.
  bool Evaluate(IVariableSource &source, CValue &result, std::string *pError = nullptr) const;
  bool Evaluate(const std::vector<CValue> &values, CValue &result, std::string *pError = nullptr) const;

  static bool BuiltinConstant(const std::string &strName, double &dValue);

  // One program instruction; public only so that the compiler and the
  // interpreter can share it.
  struct Instruction {
    uint8_t nOp;
    uint8_t nArg;
    uint32_t nIndex;
    int64_t nValue;
    double dValue;
  };

 private:
  template <class T>
  bool Run(IVariableSource &source, CValue &result, std::string *pError) const;

  bool m_bValid = false;
  EMode m_eMode = EMode::Integer;
  std::string m_strText;
  std::string m_strError;
  std::vector<std::string> m_vecNames;
  std::vector<Instruction> m_vecProgram;
  size_t m_nStackDepth = 0;
};

// One-shot evaluation with variables by name (PI and E from the table when
// not given). True with the result; false with a message in *pError.
bool Evaluate(const std::string &strText, const std::map<std::string, CValue> &mapVariables, EMode eMode,
              CValue &result, std::string *pError = nullptr);

}  // namespace ZtFormula

#endif
