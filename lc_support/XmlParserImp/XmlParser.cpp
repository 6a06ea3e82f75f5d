// Facade of the register node map: no exception leaves it.
#include "XmlParserImp/XmlParser.h"

#include <new>

#include "Tools/InnerTool.h"
#include "XmlParserImp/XmlParserImp.h"

namespace {

// Runs one call against the implementation and returns its code unchanged; a null implementation
// or an exception becomes a NODEMAP_ERR code instead. The public methods below that return a code
// all go through it, so a new one should too.
template <class F>
int Guarded(CXmlParserImp *pImp, F fnCall) {
  if (pImp == nullptr) return NODEMAP_ERR_NO_IMPLEMENTATION;
  try {
    return fnCall(*pImp);
  } catch (const std::bad_alloc &) {
    // This handler must stay ahead of the catch-all, because handlers are tried in order and the
    // catch-all would take bad_alloc too.
    return NODEMAP_ERR_OUT_OF_MEMORY;
  } catch (...) {
    // Other exceptions share this one code, so their type and message are lost to the caller.
    return NODEMAP_ERR_WRONG_NODE;
  }
}

}  // namespace

// If the allocation fails, m_pImp is null and the object still exists; later calls then return
// NODEMAP_ERR_NO_IMPLEMENTATION.
CXmlParser::CXmlParser(IPort *pPort) : m_pImp(new (std::nothrow) CXmlParserImp(pPort)) {
  ZtLcTools::InitSecureCallReport();
}

CXmlParser::~CXmlParser() = default;

int CXmlParser::LoadXml(const char *pXml, uint32_t nLength) {
  // Capturing by reference works because Guarded runs the lambda before this method returns.
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.LoadXml(pXml, nLength); });
}

int CXmlParser::LoadXmlFromZip(const void *pZip, uint32_t nLength) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.LoadXmlFromZip(pZip, nLength); });
}

int CXmlParser::GetIntValue(const char *pName, int64_t *pnValue, bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.GetIntValue(pName, pnValue, bVerify); });
}

int CXmlParser::SetIntValue(const char *pName, int64_t nValue, bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.SetIntValue(pName, nValue, bVerify); });
}

int CXmlParser::GetEnumValue(const char *pName, char *pSymbolic, uint64_t nSize, int64_t *pnValue, uint32_t *pnCount,
                             bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) {
    return imp.GetEnumValue(pName, pSymbolic, nSize, pnValue, pnCount, bVerify);
  });
}

int CXmlParser::GetEnumValueEx(const char *pName, ENUM_VALUE_EX *pValue, bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.GetEnumValueEx(pName, pValue, bVerify); });
}

int CXmlParser::SetEnumValue(const char *pName, int64_t nValue, bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.SetEnumValue(pName, nValue, bVerify); });
}

int CXmlParser::ExecuteCommand(const char *pName, bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.ExecuteCommand(pName, bVerify); });
}

int CXmlParser::GetRegisterInfo(const char *pName, REGISTER_INFO *pInfo, bool bVerify) {
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.GetRegisterInfo(pName, pInfo, bVerify); });
}

int CXmlParser::RewriteAllFeatures() {
  // An exception midway ends the run with an error code; nothing here undoes writes already made.
  return Guarded(m_pImp.get(), [&](CXmlParserImp &imp) { return imp.RewriteAllFeatures(); });
}
