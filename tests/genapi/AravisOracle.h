// Test-only second opinion: loads a description in Aravis over a register
// map of our own and reads or writes features the way the engine's tests do.
// Nothing of this reaches the producers.
#ifndef ZT_TESTS_GENAPI_ARAVISORACLE_H
#define ZT_TESTS_GENAPI_ARAVISORACLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A feature value as either engine reports it.
struct CFeatureValue {
  enum EKind { NONE, INTEGER, FLOAT, BOOLEAN, STRING, ENUMERATION, REGISTER } eKind = NONE;
  bool bOk = false;  // read succeeded
  int64_t nValue = 0;
  double dValue = 0;
  std::string strValue;
  std::vector<std::string> vecSymbolics;  // available entries of an enumeration
  std::vector<uint8_t> vecBytes;
  std::string strError;
};

class CAravisOracle {
 public:
  // The register map is shared with the caller and changed by writes.
  CAravisOracle(const std::string &strXml, std::map<int64_t, uint8_t> *pBytes);
  ~CAravisOracle();
  CAravisOracle(const CAravisOracle &) = delete;
  CAravisOracle &operator=(const CAravisOracle &) = delete;

  bool Loaded() const;
  bool Has(const std::string &strName) const;
  CFeatureValue Read(const std::string &strName, CFeatureValue::EKind eKind);
  // Writes a value given as text, or executes a command; empty on success.
  std::string Write(const std::string &strName, const std::string &strValue);
  std::string Execute(const std::string &strName);
  bool Available(const std::string &strName);
  // Minimum, maximum and increment of an integer or float feature.
  bool Bounds(const std::string &strName, bool bFloat, double &dMin, double &dMax, double &dInc);

  // Formula evaluation by Aravis's evaluator with integer variables.
  static bool EvaluateInt(const std::string &strFormula, const std::map<std::string, int64_t> &vars, int64_t &nResult);
  static bool EvaluateDouble(const std::string &strFormula, const std::map<std::string, double> &vars, double &dResult);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

#endif
