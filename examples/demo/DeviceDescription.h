// A minimal reader of a device's GenICam description: it finds the register
// behind a feature by following pValue links to an IntReg or StringReg, and
// knows enumeration entries and command values. Formulas, converters and
// computed addresses are beyond it; such features are reported as not found.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct CRegisterRef {
  std::string sNode;  // the IntReg or StringReg
  uint64_t iAddress = 0;
  uint32_t nLength = 0;
  bool bBigEndian = false;
  bool bString = false;
};

struct CEnumEntry {
  std::string sSymbolic;
  int64_t iValue = 0;
};

struct CFeature {
  std::string sName;
  std::string sKind;  // the element name: Integer, Enumeration, Command, IntReg, ...
  CRegisterRef reg;
  std::vector<CEnumEntry> vecEntries;  // Enumeration only
  bool bHasCommandValue = false;       // Command only
  int64_t iCommandValue = 0;
};

// Reads an integer register through the port (for pIndex).
using RegisterReader = std::function<bool(const CRegisterRef &, uint64_t &)>;

class CDeviceDescription {
 public:
  bool Parse(const char *pText, size_t nSize, std::string &sWhy);
  bool Find(const std::string &sFeature, const RegisterReader &read, CFeature &feature, std::string &sWhy) const;
  std::string RootAttribute(const char *pName) const;
  size_t NodeCount() const { return m_mapNodes.size(); }

 private:
  bool ResolveRegister(const tinyxml2::XMLElement *pNode, const RegisterReader &read, int iDepth, CRegisterRef &reg,
                       std::string &sWhy) const;
  const tinyxml2::XMLElement *Node(const std::string &sName) const;

  tinyxml2::XMLDocument m_doc;
  std::map<std::string, const tinyxml2::XMLElement *> m_mapNodes;
};

// A register's bytes as read from the port, and back, in its byte order.
uint64_t RegisterValueFromBytes(const unsigned char *pBytes, uint32_t nLength, bool bBigEndian);
void RegisterBytesFromValue(uint64_t iValue, uint32_t nLength, bool bBigEndian, unsigned char *pBytes);
