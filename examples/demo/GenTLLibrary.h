// A GenTL producer loaded by path with dlopen. Every function is looked up by
// name and may be missing; a call through a missing one reports it once and
// answers kNotExported.
#pragma once

#include <climits>
#include <set>
#include <string>

#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"

class CGenTLLibrary {
 public:
  // Answer of a call whose function the producer does not export (no GenTL code).
  static constexpr GC_ERROR kNotExported = INT32_MIN;

  CGenTLLibrary() = default;
  CGenTLLibrary(const CGenTLLibrary &) = delete;
  CGenTLLibrary &operator=(const CGenTLLibrary &) = delete;

  bool Load(const std::string &sPath, std::string &sError);
  const CGenTLProducer &Functions() const { return m_producer; }

  bool AnyMissingReported() const { return !m_setReported.empty(); }

  template <class Fn, class... Args>
  GC_ERROR Invoke(const char *pName, Fn pFn, Args... args) {
    if (pFn == nullptr) {
      ReportMissing(pName);
      return kNotExported;
    }
    return pFn(args...);
  }

 private:
  void ReportMissing(const char *pName);

  CGenTLProducer m_producer;
  std::set<std::string> m_setReported;
};

// ZT_CALL(lib, DSQueueBuffer, hStream, hBuffer) calls the producer's function
// of that name, or reports that it is missing.
#define ZT_CALL(lib, name, ...) (lib).Invoke(#name, (lib).Functions().name, ##__VA_ARGS__)

// "GC_ERR_INVALID_HANDLE" for -1006, "not exported" for kNotExported.
const char *ErrorName(GC_ERROR nRet);
