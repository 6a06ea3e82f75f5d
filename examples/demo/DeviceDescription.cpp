/*
 * Parses an XML register description into an index of nodes by name and works out which device
 * register holds a feature's value. Parse has to succeed first; Find then collects the node's kind
 * and its enumeration or command data, and ResolveRegister follows links to the register behind
 * it. The index points into m_doc, so its entries live only as long as the parsed document. The
 * caller's read function is called during a look-up when an index register selects the address. A
 * failed look-up leaves its reason in sWhy and the caller's result unchanged.
 */
#include "DeviceDescription.h"

#include <cctype>
#include <cstring>

namespace {

using tinyxml2::XMLElement;

// Links are followed at most this deep, so that a cycle ends.
constexpr int kMaxDepth = 8;
// Limit in bytes for a StringReg; an IntReg is held to 8, the size of the uint64_t that carries
// its value.
constexpr uint32_t kMaxStringLength = 4096;

// A null text, which GetText gives for an element without text, and pure white space both become
// the empty string.
std::string Trimmed(const char *pText) {
  if (pText == nullptr) return std::string();
  std::string sText(pText);
  const size_t nBegin = sText.find_first_not_of(" \t\r\n");
  if (nBegin == std::string::npos) return std::string();
  const size_t nEnd = sText.find_last_not_of(" \t\r\n");
  return sText.substr(nBegin, nEnd - nBegin + 1);
}

std::string ChildText(const XMLElement *pNode, const char *pChild) {
  const XMLElement *pElement = pNode->FirstChildElement(pChild);
  return pElement != nullptr ? Trimmed(pElement->GetText()) : std::string();
}

// Decimal, or hexadecimal with 0x; a leading minus sign for decimal values.
bool ParseNumber(const std::string &sText, int64_t &iValue) {
  // The whole text must be a number, so "1.5" or "+5" fails; callers trim it first. iValue is
  // written only on success.
  if (sText.empty()) return false;
  uint64_t iResult = 0;
  size_t nPos = 0;
  bool bNegative = false;
  if (sText.size() > 2 && sText[0] == '0' && (sText[1] == 'x' || sText[1] == 'X')) {
    for (nPos = 2; nPos < sText.size(); ++nPos) {
      const unsigned char c = static_cast<unsigned char>(sText[nPos]);
      // Tested before the shift, which would push out the top four bits. Sixteen digits still fit,
      // and 0xFFFFFFFFFFFFFFFF comes out as -1 after the signed conversion.
      if (!std::isxdigit(c) || iResult >> 60 != 0) return false;
      iResult = iResult << 4 | static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    if (sText.size() == 2) return false;
  } else {
    if (sText[0] == '-') {
      bNegative = true;
      nPos = 1;
    }
    if (nPos == sText.size()) return false;
    for (; nPos < sText.size(); ++nPos) {
      const unsigned char c = static_cast<unsigned char>(sText[nPos]);
      // The bound leaves room for times 10 plus a digit of 9 within 64 bits.
      if (!std::isdigit(c) || iResult > (UINT64_MAX - 9) / 10) return false;
      iResult = iResult * 10 + (c - '0');
    }
  }
  iValue = bNegative ? -static_cast<int64_t>(iResult) : static_cast<int64_t>(iResult);
  return true;
}

}  // namespace

bool CDeviceDescription::Parse(const char *pText, size_t nSize, std::string &sWhy) {
  // Emptied before parsing, because m_doc frees the elements that the old entries point to.
  m_mapNodes.clear();
  if (m_doc.Parse(pText, nSize) != tinyxml2::XML_SUCCESS) {
    sWhy = m_doc.ErrorStr() != nullptr ? m_doc.ErrorStr() : "not well-formed XML";
    return false;
  }
  const XMLElement *pRoot = m_doc.RootElement();
  if (pRoot == nullptr || std::strcmp(pRoot->Name(), "RegisterDescription") != 0) {
    sWhy = "no RegisterDescription element";
    return false;
  }
  // Nodes sit below the root, some inside Group elements; the first of a name counts.
  std::vector<const XMLElement *> vecPending{pRoot};
  // Groups wait on a stack while their parent's other children are indexed. A node directly below
  // the root therefore wins over one of the same name in a Group, even when the Group comes
  // earlier in the text.
  while (!vecPending.empty()) {
    const XMLElement *pParent = vecPending.back();
    vecPending.pop_back();
    for (const XMLElement *pChild = pParent->FirstChildElement(); pChild != nullptr;
         pChild = pChild->NextSiblingElement()) {
      if (std::strcmp(pChild->Name(), "Group") == 0) {
        vecPending.push_back(pChild);
        continue;
      }
      const char *pName = pChild->Attribute("Name");
      if (pName != nullptr) m_mapNodes.emplace(pName, pChild);
    }
  }
  return true;
}

std::string CDeviceDescription::RootAttribute(const char *pName) const {
  const XMLElement *pRoot = m_doc.RootElement();
  const char *pValue = pRoot != nullptr ? pRoot->Attribute(pName) : nullptr;
  return pValue != nullptr ? pValue : std::string();
}

const XMLElement *CDeviceDescription::Node(const std::string &sName) const {
  const auto it = m_mapNodes.find(sName);
  return it != m_mapNodes.end() ? it->second : nullptr;
}

bool CDeviceDescription::Find(const std::string &sFeature, const RegisterReader &read, CFeature &feature,
                              std::string &sWhy) const {
  const XMLElement *pNode = Node(sFeature);
  if (pNode == nullptr) {
    sWhy = "not in the description";
    return false;
  }
  CFeature found;
  found.sName = sFeature;
  found.sKind = pNode->Name();
  if (found.sKind == "Enumeration") {
    for (const XMLElement *pEntry = pNode->FirstChildElement("EnumEntry"); pEntry != nullptr;
         pEntry = pEntry->NextSiblingElement("EnumEntry")) {
      CEnumEntry entry;
      // Entries without a constant value are left out rather than failing the whole feature.
      if (!ParseNumber(ChildText(pEntry, "Value"), entry.iValue)) continue;
      entry.sSymbolic = ChildText(pEntry, "Symbolic");
      if (entry.sSymbolic.empty()) {
        const char *pName = pEntry->Attribute("Name");
        std::string sName = pName != nullptr ? pName : "";
        const std::string sPrefix = sFeature + "_";
        // Without a Symbolic text the name serves, less the feature's prefix: for PixelFormat,
        // "PixelFormat_Mono8" becomes "Mono8", while a name without the prefix stays whole.
        if (sName.compare(0, sPrefix.size(), sPrefix) == 0) sName.erase(0, sPrefix.size());
        entry.sSymbolic = sName;
      }
      found.vecEntries.push_back(entry);
    }
  } else if (found.sKind == "Command") {
    found.bHasCommandValue = ParseNumber(ChildText(pNode, "CommandValue"), found.iCommandValue);
    if (!found.bHasCommandValue) {
      sWhy = "its command value is not a constant";
      return false;
    }
  }
  if (!ResolveRegister(pNode, read, 0, found.reg, sWhy)) return false;
  feature = found;
  return true;
}

// Calls itself for a pValue target and for an index register, one level deeper each time, so the
// depth limit ends cycles through either kind of link. Depths 0 to 8 are accepted.
bool CDeviceDescription::ResolveRegister(const XMLElement *pNode, const RegisterReader &read, int iDepth,
                                         CRegisterRef &reg, std::string &sWhy) const {
  const std::string sKind = pNode->Name();
  const char *pName = pNode->Attribute("Name");
  const std::string sName = pName != nullptr ? pName : "";
  if (iDepth > kMaxDepth) {
    sWhy = "its pValue links go too deep";
    return false;
  }
  // Any other kind counts as a link and needs a pValue; a different register kind without one is
  // refused here.
  if (sKind != "IntReg" && sKind != "StringReg") {
    const std::string sTarget = ChildText(pNode, "pValue");
    if (sTarget.empty()) {
      sWhy = sName + " (" + sKind + ") has no register behind it";
      return false;
    }
    const XMLElement *pTarget = Node(sTarget);
    if (pTarget == nullptr) {
      sWhy = sName + " points to " + sTarget + ", which is not in the description";
      return false;
    }
    return ResolveRegister(pTarget, read, iDepth + 1, reg, sWhy);
  }

  CRegisterRef found;
  found.sNode = sName;
  found.bString = sKind == "StringReg";
  // Refused, because the constant parts alone would give a wrong address.
  if (pNode->FirstChildElement("pAddress") != nullptr || pNode->FirstChildElement("pLength") != nullptr) {
    sWhy = sName + " takes its address or length from other nodes";
    return false;
  }
  bool bAddress = false;
  // Several Address elements add up: 0x100 and 0x20 give 0x120.
  for (const XMLElement *pAddress = pNode->FirstChildElement("Address"); pAddress != nullptr;
       pAddress = pAddress->NextSiblingElement("Address")) {
    int64_t iPart = 0;
    if (!ParseNumber(Trimmed(pAddress->GetText()), iPart) || iPart < 0) {
      sWhy = sName + " has an unreadable address";
      return false;
    }
    found.iAddress += static_cast<uint64_t>(iPart);
    bAddress = true;
  }
  int64_t iLength = 0;
  if (!bAddress || !ParseNumber(ChildText(pNode, "Length"), iLength) || iLength <= 0 ||
      iLength > (found.bString ? int64_t{kMaxStringLength} : int64_t{8})) {
    sWhy = sName + " has no usable address or length";
    return false;
  }
  found.nLength = static_cast<uint32_t>(iLength);
  // GenICam descriptions spell the element this way; with a corrected spelling no register would
  // be found big-endian. A missing element means little-endian.
  found.bBigEndian = ChildText(pNode, "Endianess") == "BigEndian";

  // A selected register: address + index register value * Offset.
  if (const XMLElement *pIndex = pNode->FirstChildElement("pIndex")) {
    int64_t iOffset = 0;
    const char *pOffset = pIndex->Attribute("Offset");
    const XMLElement *pIndexNode = Node(Trimmed(pIndex->GetText()));
    if (pOffset == nullptr || !ParseNumber(Trimmed(pOffset), iOffset) || pIndexNode == nullptr) {
      sWhy = sName + " has an index this reader does not follow";
      return false;
    }
    CRegisterRef indexReg;
    uint64_t iIndex = 0;
    // The index register may itself be selected by another index; its address must be complete
    // before it is read.
    if (!ResolveRegister(pIndexNode, read, iDepth + 1, indexReg, sWhy)) return false;
    if (indexReg.bString || !read(indexReg, iIndex)) {
      sWhy = sName + ": its index register " + indexReg.sNode + " cannot be read";
      return false;
    }
    // Address 0x1000, index 3 and Offset 0x10 give 0x1030. The unsigned arithmetic wraps, so a
    // negative Offset lowers the address.
    found.iAddress += iIndex * static_cast<uint64_t>(iOffset);
  }
  reg = found;
  return true;
}

// Takes the most significant byte first and shifts it up: bytes 12 34 (hex) give 0x1234 big-endian
// and 0x3412 little-endian. Beyond length 8 only the first eight bytes are read.
uint64_t RegisterValueFromBytes(const unsigned char *pBytes, uint32_t nLength, bool bBigEndian) {
  if (nLength > 8) nLength = 8;
  uint64_t iValue = 0;
  for (uint32_t i = 0; i < nLength; ++i) {
    const uint64_t iByte = bBigEndian ? pBytes[i] : pBytes[nLength - 1 - i];
    iValue = iValue << 8 | iByte;
  }
  return iValue;
}

// The inverse of RegisterValueFromBytes: 0x1234 in two bytes is stored as 34 12 little-endian or
// 12 34 big-endian. Higher bytes that do not fit are dropped, so length 1 stores only 34.
void RegisterBytesFromValue(uint64_t iValue, uint32_t nLength, bool bBigEndian, unsigned char *pBytes) {
  // Keeps the shift below 64 bits, beyond which it is undefined; bytes after the eighth are not
  // written.
  if (nLength > 8) nLength = 8;
  for (uint32_t i = 0; i < nLength; ++i) {
    const unsigned char nByte = static_cast<unsigned char>(iValue >> (8 * i));
    pBytes[bBigEndian ? nLength - 1 - i : i] = nByte;
  }
}
