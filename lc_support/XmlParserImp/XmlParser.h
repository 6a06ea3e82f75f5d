// The light-controller register node map: loads a register description (XML
// text or a zip archive in memory) and reads and writes named features through
// the caller's IPort. Not for use from two threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "XmlParserImp/NodeMapTypes.h"
#include "ZtGenTLImp/IPort.h"

class CXmlParserImp;

class CXmlParser {
 public:
  // The port is not owned and must outlive the map. Every operation of a map
  // whose implementation could not be created answers -80002.
  explicit CXmlParser(IPort *pPort);
  ~CXmlParser();
  CXmlParser(const CXmlParser &) = delete;
  CXmlParser &operator=(const CXmlParser &) = delete;

  int LoadXml(const char *pXml, uint32_t nLength);
  int LoadXmlFromZip(const void *pZip, uint32_t nLength);
  int GetIntValue(const char *pName, int64_t *pnValue, bool bVerify);
  int SetIntValue(const char *pName, int64_t nValue, bool bVerify);
  // The current value, with the matching entry's name (when pSymbolic is given)
  // and the number of entries (when pnCount is given).
  int GetEnumValue(const char *pName, char *pSymbolic, uint64_t nSize, int64_t *pnValue, uint32_t *pnCount,
                   bool bVerify);
  int GetEnumValueEx(const char *pName, ENUM_VALUE_EX *pValue, bool bVerify);
  int SetEnumValue(const char *pName, int64_t nValue, bool bVerify);
  int ExecuteCommand(const char *pName, bool bVerify);
  int GetRegisterInfo(const char *pName, REGISTER_INFO *pInfo, bool bVerify);
  int RewriteAllFeatures();

 private:
  std::unique_ptr<CXmlParserImp> m_pImp;
};
