// Implementation of the light-controller register node map.
#include "XmlParserImp/XmlParserImp.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "VurRuntime.h"
#include "ZtZipReader.h"

namespace {

// Element names are compared exactly, case included, so "integer" is not "Integer".
bool NameIs(const XMLElement *pElement, const char *pName) { return std::strcmp(pElement->Name(), pName) == 0; }

bool IsEmptyName(const char *pName) { return pName == nullptr || pName[0] == '\0'; }

}  // namespace

CXmlParserImp::CXmlParserImp(IPort *pPort) : m_pPort(pPort), m_context(pPort) {}

// Member order alone would also destroy the nodes before the document they point into, since
// m_vecNodeCache is declared after m_pDocument.
CXmlParserImp::~CXmlParserImp() { ClearNodeCache(); }

void CXmlParserImp::ClearNodeCache() {
  // The feature list holds bare pointers to nodes that m_vecNodeCache owns, so it is emptied first
  // and never holds a dangling one.
  m_vecFeatures.clear();
  m_vecNodeCache.clear();
}

// Once the parameters are accepted, the previous description is given up: a later failure leaves
// the map empty instead of restoring the old one. A rejected parameter leaves the old map in
// place.
int CXmlParserImp::LoadXml(const char *pXml, uint32_t nLength) {
  if (pXml == nullptr || nLength == 0 || m_pPort == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  // Nodes refer to elements of the current document, and Parse deletes those elements. Cache, root
  // and context must therefore be reset before Parse runs, not after it succeeds.
  ClearNodeCache();
  m_pRoot = nullptr;
  m_context.SetRoot(nullptr);
  if (!m_pDocument) {
    m_pDocument.reset(new (std::nothrow) tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE));
    if (!m_pDocument) return NODEMAP_ERR_OUT_OF_MEMORY;
  }
  // tinyxml2 parses a private copy of the text, so the caller may release pXml as soon as this
  // returns.
  if (m_pDocument->Parse(pXml, nLength) != tinyxml2::XML_SUCCESS) return NODEMAP_ERR_BAD_XML;
  // Only a top-level element qualifies; a RegisterDescription nested deeper is not found.
  const XMLElement *pRoot = m_pDocument->FirstChildElement("RegisterDescription");
  if (pRoot == nullptr) return NODEMAP_ERR_BAD_XML;
  m_pRoot = pRoot;
  m_context.SetRoot(pRoot);
  return 0;
}

int CXmlParserImp::LoadXmlFromZip(const void *pZip, uint32_t nLength) {
  if (pZip == nullptr || nLength == 0) return NODEMAP_ERR_INVALID_PARAMETER;
  std::string strXml;
  // The extractor reports by exception, and both handlers turn that into a code. The earlier
  // description survives a failed extraction because LoadXml has not been called yet.
  try {
    strXml = ZtGenApiImpl::ExtractZippedXml(pZip, nLength);
  } catch (const std::bad_alloc &) {
    return NODEMAP_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return NODEMAP_ERR_BAD_ZIP;
  }
  // LoadXml takes a 32-bit length; without this test a text of 4 GiB plus 10 bytes would be cut to
  // its first 10 bytes. An empty text passes here and is refused by LoadXml as an invalid
  // parameter.
  if (strXml.size() > std::numeric_limits<uint32_t>::max()) return NODEMAP_ERR_BAD_ZIP;
  return LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size()));
}

// Answers false only when the referenced node was evaluated and gave zero. A missing reference, an
// unknown name, a failed build or a failed register read answers true, so a feature is not hidden
// by a test that could not be made.
bool CXmlParserImp::EvaluateImplemented(const XMLElement *pReference) {
  if (pReference == nullptr) return true;
  const char *pText = pReference->GetText();
  const XMLElement *pFound = m_context.Find(pText);
  if (pFound == nullptr) return true;
  m_context.BeginBuild();
  CBuildScope scope(&m_context, pFound);
  if (!scope.Entered()) return true;
  if (NameIs(pFound, "IntSwissKnife")) {
    CIntSwissKnife knife(pFound, &m_context);
    if (m_context.BuildFailed()) return true;
    return knife.GetValue() != 0;
  }
  if (NameIs(pFound, "StructReg")) {
    // The bit is looked up with the referenced name and not with the element alone, because Find
    // answers a StructEntry's name with the StructReg around it, and one StructReg can hold
    // several entries.
    const uint32_t nBit = CStructReg(pFound, pText, &m_context).GetBit();
    CRegister reg(pFound, &m_context);
    if (m_context.BuildFailed()) return true;
    const uint64_t nLength = reg.GetLength();
    const uint64_t nAddress = reg.GetAddress();
    // Keeps the final shift in range. With 4 bytes, nBit 0 shifts by 31 and nBit 31 by 0; nBit 32
    // would make the unsigned shift count wrap round. Lengths other than 4 and 8 have no read path
    // below.
    if ((nLength != 4 && nLength != 8) || nBit >= nLength * 8) return true;
    uint64_t nValue = 0;
    if (nLength == 4) {
      uint32_t nWord = 0;
      if (m_context.Read(nAddress, &nWord, 4) != 0) return true;
      // The bytes arrive in device order and are taken as a little-endian host word, so only a
      // big-endian register needs swapping. Bytes 80 00 00 00 become 0x80000000, in which nBit 0
      // is set.
      nValue = reg.IsBigEndian() ? __builtin_bswap32(nWord) : nWord;
    } else {
      if (m_context.Read(nAddress, &nValue, 8) != 0) return true;
      if (reg.IsBigEndian()) nValue = __builtin_bswap64(nValue);
    }
    // The bit is counted from the most significant end whatever the byte order.
    return ((nValue >> (nLength * 8 - 1 - nBit)) & 1) != 0;
  }
  // A reference to any other kind of element is not evaluated.
  return true;
}

// The output is set to true before the lookups, so it stays true when an error is returned.
// GetNode relies on this: it ignores the return code and looks at the flag alone.
int CXmlParserImp::IsImplemented(const char *pName, bool *pbImplemented) {
  if (pName == nullptr || pbImplemented == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  *pbImplemented = true;
  const XMLElement *pElement = m_context.Find(pName);
  if (pElement == nullptr) return NODEMAP_ERR_NOT_FOUND;
  const XMLElement *pReference = pElement->FirstChildElement("pIsImplemented");
  // A node without the reference gives an error code here although its flag says implemented.
  if (pReference == nullptr) return NODEMAP_ERR_WRONG_NODE;
  *pbImplemented = EvaluateImplemented(pReference);
  return 0;
}

// The returned node belongs to the cache. It stays valid until the next load that gets as far as
// clearing the cache, or until the map is destroyed; callers must not delete it.
int CXmlParserImp::GetNode(const char *pName, INode **ppNode, bool bVerify) {
  if (IsEmptyName(pName) || ppNode == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  *ppNode = nullptr;
  // The test runs ahead of the cache search, so a node that is already cached is judged again on
  // every verified call. Its answer can depend on a register that has changed since.
  if (bVerify) {
    // Only a definite "not implemented" stops here, not an error of the test.
    bool bImplemented = true;
    IsImplemented(pName, &bImplemented);
    if (!bImplemented) return NODEMAP_ERR_NOT_FOUND;
  }
  for (const auto &pNode : m_vecNodeCache) {
    if (std::strcmp(pNode->GetName(), pName) == 0) {
      *ppNode = pNode.get();
      return 0;
    }
  }
  const XMLElement *pElement = m_context.Find(pName);
  if (pElement == nullptr) return NODEMAP_ERR_NOT_FOUND;
  const bool bRegister = NameIs(pElement, "IntReg") || NameIs(pElement, "StringReg") || NameIs(pElement, "StructReg") ||
                         NameIs(pElement, "MaskedIntReg");
  if (bRegister) {
    // A StructEntry's name answers its StructReg: reuse that register node.
    for (const auto &pNode : m_vecNodeCache) {
      // The name search above can miss a register cached under another entry name, so this one
      // compares elements. Two entries of one StructReg then share a node, which CollectFeature
      // uses to drop duplicates.
      if (pNode->Element() == pElement && pNode->GetInterfaceType() == 8) {
        *ppNode = pNode.get();
        return 0;
      }
    }
  }
  // Declared outside the try block so that the node outlives the build scope, which must end
  // before the result is judged and cached.
  std::unique_ptr<INode> pNode;
  m_context.BeginBuild();
  try {
    CBuildScope scope(&m_context, pElement);
    if (!scope.Entered()) return NODEMAP_ERR_WRONG_NODE;
    if (NameIs(pElement, "Integer") || NameIs(pElement, "Boolean")) {
      pNode = std::make_unique<CInteger>(pElement, &m_context);
    } else if (NameIs(pElement, "Enumeration")) {
      pNode = std::make_unique<CEnumeration>(pElement, &m_context);
    } else if (NameIs(pElement, "Command")) {
      pNode = std::make_unique<CCommand>(pElement, &m_context);
    } else if (bRegister) {
      pNode = std::make_unique<CRegister>(pElement, &m_context);
    } else if (NameIs(pElement, "IntSwissKnife")) {
      pNode = std::make_unique<CIntSwissKnife>(pElement, &m_context);
    } else {
      // Elements such as Category end here: they can be found by name but have no node class.
      return NODEMAP_ERR_NOT_CREATABLE;
    }
  } catch (const std::bad_alloc &) {
    return NODEMAP_ERR_WRONG_NODE;
  }
  // A constructor has no return value, so its failure is read from the context. The half-built
  // node is destroyed on return and never cached, and a later call builds it again.
  if (m_context.BuildFailed()) return NODEMAP_ERR_WRONG_NODE;
  *ppNode = pNode.get();
  // The cache owns nodes through unique_ptr, so growth of the vector moves only the owners. The
  // pointer just handed out, and those handed out earlier, stay valid.
  m_vecNodeCache.push_back(std::move(pNode));
  return 0;
}

// The output is zeroed before the lookup and set only after a read without error, so it holds 0
// after a failure past the parameter check.
int CXmlParserImp::GetIntValue(const char *pName, int64_t *pnValue, bool bVerify) {
  if (IsEmptyName(pName) || pnValue == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  *pnValue = 0;
  CInteger *pInteger = nullptr;
  // The number is the interface type the node must report in addition to being of the right class:
  // 3 here, 10 for enumerations and 5 for commands.
  int nRet = GetTypedNode(pName, bVerify, 3, &pInteger);
  if (nRet != 0) return nRet;
  if (!pInteger->HasValueSource()) return NODEMAP_ERR_NOT_CREATABLE;
  // Follows the node lookup, because a verified lookup may itself read registers and its errors
  // are not meant to fail this call. GetValue returns only the number; whether it is valid is told
  // by FirstError.
  m_context.BeginCall();
  const int64_t nValue = pInteger->GetValue();
  if (m_context.FirstError() != 0) return m_context.FirstError();
  *pnValue = nValue;
  return 0;
}

int CXmlParserImp::SetIntValue(const char *pName, int64_t nValue, bool bVerify) {
  if (IsEmptyName(pName)) return NODEMAP_ERR_INVALID_PARAMETER;
  CInteger *pInteger = nullptr;
  int nRet = GetTypedNode(pName, bVerify, 3, &pInteger);
  if (nRet != 0) return nRet;
  m_context.BeginCall();
  // The result is the node's own code; unlike the read path, this one does not look at FirstError.
  return pInteger->SetValue(nValue);
}

// Without pSymbolic a value that matches no entry is still delivered; with pSymbolic the same
// value is an error. The count and the value are written last, so a failure leaves *pnCount
// untouched and *pnValue at 0.
int CXmlParserImp::GetEnumValue(const char *pName, char *pSymbolic, uint64_t nSize, int64_t *pnValue, uint32_t *pnCount,
                                bool bVerify) {
  if (IsEmptyName(pName) || pnValue == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  *pnValue = 0;
  CEnumeration *pEnum = nullptr;
  int nRet = GetTypedNode(pName, bVerify, 10, &pEnum);
  if (nRet != 0) return nRet;
  if (!pEnum->HasValueSource()) return NODEMAP_ERR_NO_VALUE;
  m_context.BeginCall();
  const int64_t nValue = pEnum->GetValue();
  if (m_context.FirstError() != 0) return m_context.FirstError();
  if (pSymbolic != nullptr) {
    const CEnumEntry *pEntry = pEnum->FindEntryByValue(nValue);
    if (pEntry == nullptr) return NODEMAP_ERR_NO_MATCHING_ENTRY;
    const char *pEntryName = pEntry->GetName();
    // The terminator is counted: a five-letter entry name needs nSize of at least 6. A short
    // buffer is refused instead of receiving a cut name.
    const size_t nNeeded = std::strlen(pEntryName) + 1;
    if (nNeeded > nSize) return NODEMAP_ERR_BUFFER_TOO_SMALL;
    if (VUR_MEMCPY_S(pSymbolic, static_cast<size_t>(nSize), pEntryName, nNeeded) != 0)
      return NODEMAP_ERR_BUFFER_TOO_SMALL;
  }
  // Counts every entry the node holds, without the filters of GetEnumValueEx, so it can be larger
  // than nSupportedNum there.
  if (pnCount != nullptr) *pnCount = static_cast<uint32_t>(pEnum->GetEntryCount());
  *pnValue = nValue;
  return 0;
}

int CXmlParserImp::GetEnumValueEx(const char *pName, ENUM_VALUE_EX *pValue, bool bVerify) {
  if (IsEmptyName(pName) || pValue == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  CEnumeration *pEnum = nullptr;
  int nRet = GetTypedNode(pName, bVerify, 10, &pEnum);
  if (nRet != 0) return nRet;
  if (!pEnum->HasValueSource()) return NODEMAP_ERR_NO_VALUE;
  // The answer is put together in a local record and copied out at the end, so *pValue is
  // unchanged after any failure. Clearing it first makes the unused slots of nSupportValue zero.
  ENUM_VALUE_EX record;
  VUR_MEMSET_S(&record, sizeof record, 0, sizeof record);
  m_context.BeginCall();
  record.nCurValue = pEnum->GetValue();
  if (m_context.FirstError() != 0) return m_context.FirstError();
  // Stops at the capacity of the array; further entries are left out without an error. Skipped
  // entries leave no gap: with values 1, 2 and 3 where 2 is not implemented, the array holds 1, 3
  // and the count is 2.
  for (size_t i = 0; i < pEnum->GetEntryCount() && record.nSupportedNum < kEnumValueExMax; ++i) {
    const CEnumEntry *pEntry = pEnum->GetEntry(i);
    int64_t nEntryValue = 0;
    if (pEntry->GetEntryValue(&nEntryValue) != 0) continue;
    if (!EvaluateImplemented(pEntry->IsImplementedElement())) continue;
    record.nSupportValue[record.nSupportedNum++] = nEntryValue;
  }
  VUR_MEMCPY_S(pValue, sizeof *pValue, &record, sizeof record);
  return 0;
}

int CXmlParserImp::SetEnumValue(const char *pName, int64_t nValue, bool bVerify) {
  if (IsEmptyName(pName)) return NODEMAP_ERR_INVALID_PARAMETER;
  CEnumeration *pEnum = nullptr;
  int nRet = GetTypedNode(pName, bVerify, 10, &pEnum);
  if (nRet != 0) return nRet;
  // Refuses a value outside the entry list before anything is written to the device.
  if (pEnum->FindEntryByValue(nValue) == nullptr) return NODEMAP_ERR_NOT_AN_ENTRY;
  m_context.BeginCall();
  return pEnum->SetValue(nValue);
}

int CXmlParserImp::ExecuteCommand(const char *pName, bool bVerify) {
  if (IsEmptyName(pName)) return NODEMAP_ERR_INVALID_PARAMETER;
  CCommand *pCommand = nullptr;
  int nRet = GetTypedNode(pName, bVerify, 5, &pCommand);
  if (nRet != 0) return nRet;
  m_context.BeginCall();
  return pCommand->Execute();
}

int CXmlParserImp::GetRegisterInfo(const char *pName, REGISTER_INFO *pInfo, bool bVerify) {
  if (IsEmptyName(pName) || pInfo == nullptr) return NODEMAP_ERR_INVALID_PARAMETER;
  // Cleared before the lookup, so the caller sees zeros when the node is not found.
  VUR_MEMSET_S(pInfo, sizeof *pInfo, 0, sizeof *pInfo);
  INode *pNode = nullptr;
  int nRet = GetNode(pName, &pNode, bVerify);
  if (nRet != 0) return nRet;
  m_context.BeginCall();
  CInteger *pInteger = dynamic_cast<CInteger *>(pNode);
  // For an integer only nAddress is filled; the other fields keep their zeros. The remaining nodes
  // fill the record themselves through IValue.
  if (pNode->GetInterfaceType() == 3 && pInteger != nullptr) {
    pInfo->nAddress = pInteger->GetAddress();
    nRet = 0;
  } else {
    IValue *pValue = dynamic_cast<IValue *>(pNode);
    if (pValue == nullptr) return NODEMAP_ERR_WRONG_NODE;
    nRet = pValue->GetRegisterInfo(pInfo);
  }
  // An error met while addresses were computed wins over nRet, because GetAddress cannot report
  // one itself. The record is cleared again since it may be partly filled by then.
  if (m_context.FirstError() != 0) {
    VUR_MEMSET_S(pInfo, sizeof *pInfo, 0, sizeof *pInfo);
    return m_context.FirstError();
  }
  return nRet;
}

// ---- feature tests and the rewrite of all features ----

bool CXmlParserImp::IsFeatureVisible(const XMLElement *pElement) const {
  // Only the exact text "Invisible" excludes a feature; other levels are rewritten too.
  return ChildText(pElement, "Visibility") != "Invisible";
}

bool CXmlParserImp::ReadSwissKnifeReference(const XMLElement *pReference, int64_t *pnValue) {
  const char *pText = pReference->GetText();
  INode *pNode = nullptr;
  // Null or empty text needs no test here because GetNode refuses it. The lookup is verified, so a
  // reference to a node that is not implemented counts as unreadable.
  if (GetNode(pText, &pNode, true) != 0) return false;
  CIntSwissKnife *pKnife = dynamic_cast<CIntSwissKnife *>(pNode);
  if (pKnife == nullptr) return false;
  *pnValue = pKnife->GetValue();
  return true;
}

bool CXmlParserImp::IsFeatureAvailable(const XMLElement *pElement) {
  const XMLElement *pReference = pElement->FirstChildElement("pIsAvailable");
  if (pReference == nullptr) return true;
  int64_t nValue = 0;
  // No reference means available, but one that cannot be resolved means not available.
  // IsFeatureLocked leans the same way: in doubt the feature is not rewritten.
  return ReadSwissKnifeReference(pReference, &nValue) && nValue != 0;
}

bool CXmlParserImp::IsFeatureWritable(const XMLElement *pElement) const {
  const XMLElement *pImposed = pElement->FirstChildElement("ImposedAccessMode");
  // An imposed mode decides alone, even against the register: "RO" imposed on an "RW" register is
  // not writable. Write-only does not pass either, since a rewrite has to read the value first.
  if (pImposed != nullptr) return ChildText(pElement, "ImposedAccessMode") == "RW";
  const XMLElement *pValue = m_context.Find(ChildText(pElement, "pValue").c_str());
  return pValue != nullptr && ChildText(pValue, "AccessMode") == "RW";
}

bool CXmlParserImp::IsFeatureLocked(const XMLElement *pElement) {
  const XMLElement *pReference = pElement->FirstChildElement("pIsLocked");
  if (pReference == nullptr) return false;
  int64_t nValue = 0;
  // Unlocked needs a resolved reference with the value 0; an unresolved one counts as locked.
  return !(ReadSwissKnifeReference(pReference, &nValue) && nValue == 0);
}

bool CXmlParserImp::PassesFeatureTests(const XMLElement *pElement) {
  // The order matters for cost: the visibility text is checked first, and a feature that fails it
  // causes no node to be built and no register to be read.
  if (!IsFeatureVisible(pElement) || !IsFeatureAvailable(pElement) || !IsFeatureWritable(pElement) ||
      IsFeatureLocked(pElement))
    return false;
  INode *pNode = nullptr;
  // The verified lookup adds the implemented test and makes sure that a node can be created at
  // all.
  return GetNode(pElement->Attribute("Name"), &pNode, true) == 0;
}

void CXmlParserImp::CollectFeature(const XMLElement *pFeature) {
  if (!PassesFeatureTests(pFeature)) return;
  INode *pNode = nullptr;
  if (GetNode(pFeature->Attribute("Name"), &pNode, false) != 0) return;
  // Compares nodes, not names, because two entry names can lead to one register node. The list
  // keeps the order of first appearance.
  for (INode *pKnown : m_vecFeatures)
    if (pKnown == pNode) return;
  m_vecFeatures.push_back(pNode);
}

void CXmlParserImp::CollectCategory(const XMLElement *pCategory, std::set<const XMLElement *> &setVisited) {
  if (pCategory == nullptr || !NameIs(pCategory, "Category")) return;
  // A category that lists itself, directly or not, is collected once.
  if (!setVisited.insert(pCategory).second) return;
  for (const XMLElement *pChild = pCategory->FirstChildElement("pFeature"); pChild != nullptr;
       pChild = pChild->NextSiblingElement("pFeature")) {
    const XMLElement *pFeature = m_context.Find(pChild->GetText());
    if (pFeature == nullptr) continue;
    // The visited set is shared by the whole walk, so a category reached through two parents is
    // expanded only once.
    if (NameIs(pFeature, "Category")) CollectCategory(pFeature, setVisited);
    // Also reached for a category, which adds nothing: GetNode cannot create a node for it.
    CollectFeature(pFeature);
  }
}

int CXmlParserImp::WriteBack(INode *pNode) {
  m_context.BeginCall();
  if (CEnumeration *pEnum = dynamic_cast<CEnumeration *>(pNode)) {
    if (!pEnum->HasValueSource()) return NODEMAP_ERR_NO_VALUE;
    const int64_t nValue = pEnum->GetValue();
    if (m_context.FirstError() != 0) return m_context.FirstError();
    return pEnum->SetValue(nValue);
  }
  if (CInteger *pInteger = dynamic_cast<CInteger *>(pNode)) {
    if (!pInteger->HasValueSource()) return NODEMAP_ERR_NOT_CREATABLE;
    const int64_t nValue = pInteger->GetValue();
    if (m_context.FirstError() != 0) return m_context.FirstError();
    return pInteger->SetValue(nValue);
  }
  // A node of neither class is left alone and counts as success.
  return 0;
}

// Reads each collected feature and writes the same value back, in two passes: first the selectors
// with the features they select, once per usable entry, then what is left. An error does not stop
// the work; the first one is returned.
int CXmlParserImp::RewriteAllFeatures() {
  const XMLElement *pRoot = m_context.Find("Root");
  if (pRoot == nullptr) return NODEMAP_ERR_NOT_FOUND;
  m_vecFeatures.clear();
  std::set<const XMLElement *> setVisited;
  for (const XMLElement *pChild = pRoot->FirstChildElement("pFeature"); pChild != nullptr;
       pChild = pChild->NextSiblingElement("pFeature")) {
    const char *pText = pChild->GetText();
    if (pText == nullptr) continue;
    // Only these three groups below the root are walked; the others are skipped.
    if (std::strcmp(pText, "BasicSetting") != 0 && std::strcmp(pText, "ExternalTrigger") != 0 &&
        std::strcmp(pText, "AdvancedSetting") != 0)
      continue;
    CollectCategory(m_context.Find(pText), setVisited);
  }
  // The collected list belongs to this call: nodes created below may not
  // move it, but keep a copy so that the loops stay valid.
  const std::vector<INode *> vecFeatures = m_vecFeatures;
  std::set<INode *> setDone;
  int nFirstError = 0;
  auto note = [&nFirstError](int nRet) {
    if (nRet != 0 && nFirstError == 0) nFirstError = nRet;
  };
  for (INode *pNode : vecFeatures) {
    CEnumeration *pSelector = dynamic_cast<CEnumeration *>(pNode);
    if (pSelector == nullptr || pSelector->SelectedElements().empty()) continue;
    // Marked before the read, so that a selector whose value could not be read is not written by
    // the second pass either.
    setDone.insert(pNode);
    m_context.BeginCall();
    // The loop below changes the selector on the device, so its value is kept for the end. With
    // entries 0, 1, 2 and a current 1, the writes are 0, 1, 2 and then 1 again.
    const int64_t nRemembered = pSelector->GetValue();
    if (m_context.FirstError() != 0) {
      note(m_context.FirstError());
      continue;
    }
    for (size_t i = 0; i < pSelector->GetEntryCount(); ++i) {
      const CEnumEntry *pEntry = pSelector->GetEntry(i);
      int64_t nEntryValue = 0;
      if (pEntry->GetEntryValue(&nEntryValue) != 0) continue;
      if (!EvaluateImplemented(pEntry->IsImplementedElement())) continue;
      if (pEntry->IsAvailableElement() != nullptr) {
        int64_t nAvailable = 0;
        if (!ReadSwissKnifeReference(pEntry->IsAvailableElement(), &nAvailable) || nAvailable == 0) continue;
      }
      const int nSelect = pSelector->SetValue(nEntryValue);
      // If the selection failed, the device may still point at another entry, and writing back now
      // would be for the wrong one.
      if (nSelect != 0) {
        note(nSelect);
        continue;
      }
      for (const XMLElement *pSelected : pSelector->SelectedElements()) {
        const XMLElement *pFeature = m_context.Find(pSelected->GetText());
        // Tested again for each entry, because availability and lock can depend on the current
        // selection.
        if (pFeature == nullptr || !PassesFeatureTests(pFeature)) continue;
        INode *pFeatureNode = nullptr;
        if (GetNode(pFeature->Attribute("Name"), &pFeatureNode, false) != 0) continue;
        note(WriteBack(pFeatureNode));
        // Marked only after a write-back was tried. A selected feature that passed the tests for
        // no entry is thus still handled by the second pass, under the restored selection.
        setDone.insert(pFeatureNode);
      }
    }
    // Runs even if every entry was skipped or failed, so the selector ends on its remembered value
    // whenever this write succeeds.
    note(pSelector->SetValue(nRemembered));
  }
  for (INode *pNode : vecFeatures) {
    if (setDone.count(pNode) != 0) continue;
    note(WriteBack(pNode));
    setDone.insert(pNode);
  }
  return nFirstError;
}
