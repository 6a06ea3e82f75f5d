/*
 * Maps a producer into the process, remembers which of its functions turned out to be absent, and
 * turns return codes into printable text. Load fills the object whose function pointers Invoke
 * tests; a null pointer leads to ReportMissing, which records the name in the set that
 * AnyMissingReported looks at. ErrorName uses no state, so it also works when no producer could be
 * loaded.
 */
#include "GenTLLibrary.h"

#include <dlfcn.h>

#include <cstdio>

bool CGenTLLibrary::Load(const std::string &sPath, std::string &sError) {
  // The producer stays mapped until the process ends: it may keep
  // process-wide state beyond GCCloseLib that must not vanish under it.
  if (m_producer.Load(sPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return true;
  // dlerror hands out the pending message and clears it, so it is called once and its result kept.
  const char *pWhy = dlerror();
  sError = pWhy != nullptr ? pWhy : "dlopen failed";
  return false;
}

void CGenTLLibrary::ReportMissing(const char *pName) {
  // insert reports false for a name already in the set, so a function called once per frame still
  // yields a single note.
  if (!m_setReported.insert(pName).second) return;
  std::fflush(stdout);
  std::printf("  note: the producer does not export %s\n", pName);
  std::fflush(stdout);
}

const char *ErrorName(GC_ERROR nRet) {
  switch (nRet) {
    case CGenTLLibrary::kNotExported:
      return "not exported";
    case GC_ERR_SUCCESS:
      return "GC_ERR_SUCCESS";
    case GC_ERR_ERROR:
      return "GC_ERR_ERROR";
    case GC_ERR_NOT_INITIALIZED:
      return "GC_ERR_NOT_INITIALIZED";
    case GC_ERR_NOT_IMPLEMENTED:
      return "GC_ERR_NOT_IMPLEMENTED";
    case GC_ERR_RESOURCE_IN_USE:
      return "GC_ERR_RESOURCE_IN_USE";
    case GC_ERR_ACCESS_DENIED:
      return "GC_ERR_ACCESS_DENIED";
    case GC_ERR_INVALID_HANDLE:
      return "GC_ERR_INVALID_HANDLE";
    case GC_ERR_INVALID_ID:
      return "GC_ERR_INVALID_ID";
    case GC_ERR_NO_DATA:
      return "GC_ERR_NO_DATA";
    case GC_ERR_INVALID_PARAMETER:
      return "GC_ERR_INVALID_PARAMETER";
    case GC_ERR_IO:
      return "GC_ERR_IO";
    case GC_ERR_TIMEOUT:
      return "GC_ERR_TIMEOUT";
    case GC_ERR_ABORT:
      return "GC_ERR_ABORT";
    case GC_ERR_INVALID_BUFFER:
      return "GC_ERR_INVALID_BUFFER";
    case GC_ERR_NOT_AVAILABLE:
      return "GC_ERR_NOT_AVAILABLE";
    case GC_ERR_INVALID_ADDRESS:
      return "GC_ERR_INVALID_ADDRESS";
    case GC_ERR_BUFFER_TOO_SMALL:
      return "GC_ERR_BUFFER_TOO_SMALL";
    case GC_ERR_INVALID_INDEX:
      return "GC_ERR_INVALID_INDEX";
    case GC_ERR_PARSING_CHUNK_DATA:
      return "GC_ERR_PARSING_CHUNK_DATA";
    case GC_ERR_INVALID_VALUE:
      return "GC_ERR_INVALID_VALUE";
    case GC_ERR_RESOURCE_EXHAUSTED:
      return "GC_ERR_RESOURCE_EXHAUSTED";
    case GC_ERR_OUT_OF_MEMORY:
      return "GC_ERR_OUT_OF_MEMORY";
    case GC_ERR_BUSY:
      return "GC_ERR_BUSY";
    default:
      // Both bounds are negative and inclusive: -10105 is a node-map error, while -10100 and
      // -10110 are unknown codes.
      return nRet <= -10101 && nRet >= -10109 ? "node-map error" : "unknown code";
  }
}
