// Node classes of the light-controller register node map.
#include "XmlParserImp/XmlNode.h"

#include <cstring>

namespace {

bool NameIs(const XMLElement *pElement, const char *pName) { return std::strcmp(pElement->Name(), pName) == 0; }

// A missing attribute gives an empty string, so callers can compare the result without a null
// test.
const char *NameAttribute(const XMLElement *pElement) {
  const char *pName = pElement->Attribute("Name");
  return pName != nullptr ? pName : "";
}

// The map owns the loaded document and writes Value texts into it.
XMLElement *MutableChild(const XMLElement *pElement, const char *pName) {
  return const_cast<XMLElement *>(pElement->FirstChildElement(pName));
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1, and 0x100000005 becomes
// 5.
int64_t ToInt32Value(int64_t nValue) {
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(nValue))));
}

}  // namespace

// ---- context ----

int CNodeContext::Read(uint64_t nAddress, void *pBuffer, uint64_t nLength) {
  // The port takes the length by pointer, so it gets a local copy.
  uint64_t nSize = nLength;
  const int nRet = m_pPort->Read(nAddress, pBuffer, &nSize);
  if (nRet != 0) {
    // GetValue has no room for an error code, so callers compare this count before and after a
    // batch of reads to learn whether one failed. The last error then says why, while the first
    // error stays until it is reset elsewhere.
    ++m_nReadFailures;
    m_nLastReadError = nRet;
    if (m_nFirstError == 0) m_nFirstError = nRet;
  }
  return nRet;
}

int CNodeContext::Write(uint64_t nAddress, const void *pBuffer, uint64_t nLength) {
  uint64_t nSize = nLength;
  const int nRet = m_pPort->Write(nAddress, pBuffer, &nSize);
  // Failed writes do not touch the read-failure count; their status goes straight back to the
  // caller.
  if (nRet != 0 && m_nFirstError == 0) m_nFirstError = nRet;
  return nRet;
}

void CNodeContext::SetRoot(const XMLElement *pRoot) {
  // The index holds pointers into the previous document, so it is emptied before the root changes.
  // A null root leaves it empty, and Find then answers null.
  m_mapNames.clear();
  m_pRoot = pRoot;
  if (pRoot != nullptr) IndexChildren(pRoot);
}

// Visits the children in FindNode's order; the first element found for a name
// keeps it.
void CNodeContext::IndexChildren(const XMLElement *pElement) {
  for (const XMLElement *pChild = pElement->FirstChildElement(); pChild != nullptr;
       pChild = pChild->NextSiblingElement()) {
    const char *pName = pChild->Attribute("Name");
    // emplace does not replace an existing key, which is what lets the first element of a name
    // win. A group is entered after its own name, so it comes before its contents.
    if (pName != nullptr && pName[0] != '\0') m_mapNames.emplace(pName, pChild);
    if (NameIs(pChild, "Group") || NameIs(pChild, "Category")) {
      IndexChildren(pChild);
    } else if (NameIs(pChild, "StructReg")) {
      for (const XMLElement *pEntry = pChild->FirstChildElement(); pEntry != nullptr;
           pEntry = pEntry->NextSiblingElement()) {
        const char *pEntryName = pEntry->Attribute("Name");
        // The entry's name leads to the enclosing StructReg, not to the entry, because address and
        // length stand there. ResolveReference passes the name on so that CStructReg can pick the
        // entry again.
        if (pEntryName != nullptr && pEntryName[0] != '\0') m_mapNames.emplace(pEntryName, pChild);
      }
    }
  }
}

// Gives the element that FindNode would find from the root, without walking the tree.
const XMLElement *CNodeContext::Find(const char *pName) const {
  if (m_pRoot == nullptr || pName == nullptr || pName[0] == '\0') return nullptr;
  auto it = m_mapNames.find(pName);
  return it != m_mapNames.end() ? it->second : nullptr;
}

// Must run before a new construction: the failed state is sticky, and with it set Enter refuses
// every element.
void CNodeContext::BeginBuild() {
  m_vecPath.clear();
  m_nBuilt = 0;
  m_bBuildFailed = false;
}

// Guards the recursive construction of nodes. Entering an element puts it on the path, and a
// successful Enter needs a matching Leave.
bool CNodeContext::Enter(const XMLElement *pElement) {
  // Once failed, the rest of the construction is skipped.
  if (m_bBuildFailed) return false;
  // Nodes are built anew for each reference, not shared, so depth alone does not bound the work:
  // 20 levels that each refer twice to the next would make about a million objects. The node count
  // stops that.
  if (m_vecPath.size() >= kMaxDepth || m_nBuilt >= kMaxNodes) {
    m_bBuildFailed = true;
    return false;
  }
  // An element met again on its own path refers to itself, as in A to B to A, and would recurse
  // without end. Only the path is searched, so two siblings may refer to the same register.
  for (const XMLElement *pOnPath : m_vecPath) {
    if (pOnPath == pElement) {
      m_bBuildFailed = true;
      return false;
    }
  }
  m_vecPath.push_back(pElement);
  ++m_nBuilt;
  return true;
}

void CNodeContext::Leave() {
  if (!m_vecPath.empty()) m_vecPath.pop_back();
}

// ---- look-up and texts ----

const XMLElement *FindNode(const XMLElement *pElement, const char *pName) {
  if (pElement == nullptr || pName == nullptr || pName[0] == '\0') return nullptr;
  for (const XMLElement *pChild = pElement->FirstChildElement(); pChild != nullptr;
       pChild = pChild->NextSiblingElement()) {
    const char *pChildName = pChild->Attribute("Name");
    if (pChildName != nullptr && std::strcmp(pChildName, pName) == 0) return pChild;
    if (NameIs(pChild, "Group") || NameIs(pChild, "Category")) {
      const XMLElement *pFound = FindNode(pChild, pName);
      if (pFound != nullptr) return pFound;
    } else if (NameIs(pChild, "StructReg")) {
      for (const XMLElement *pEntry = pChild->FirstChildElement(); pEntry != nullptr;
           pEntry = pEntry->NextSiblingElement()) {
        const char *pEntryName = pEntry->Attribute("Name");
        if (pEntryName != nullptr && std::strcmp(pEntryName, pName) == 0) return pChild;
      }
    }
  }
  return nullptr;
}

// Takes the text of the reference as a node name and builds a new object of the matching class,
// owned by the caller. Constructors call back into this function for their own references. Null
// means an empty or unknown name, a kind not listed here, or a construction that was stopped;
// callers treat it as an absent child.
std::unique_ptr<IValue> ResolveReference(CNodeContext *pContext, const XMLElement *pReference) {
  if (pReference == nullptr) return nullptr;
  const char *pText = pReference->GetText();
  const XMLElement *pFound = pContext->Find(pText);
  if (pFound == nullptr) return nullptr;
  // The scope has to live until the constructor below has returned, since nested references must
  // find this element on the path.
  CBuildScope scope(pContext, pFound);
  if (!scope.Entered()) return nullptr;
  if (NameIs(pFound, "Integer")) return std::make_unique<CInteger>(pFound, pContext);
  if (NameIs(pFound, "IntReg")) return std::make_unique<CRegister>(pFound, pContext);
  if (NameIs(pFound, "IntSwissKnife")) return std::make_unique<CIntSwissKnife>(pFound, pContext);
  if (NameIs(pFound, "Enumeration")) return std::make_unique<CEnumeration>(pFound, pContext);
  if (NameIs(pFound, "IntConverter") || NameIs(pFound, "Converter"))
    return std::make_unique<CIntCovnerter>(pFound, pContext);
  if (NameIs(pFound, "MaskedIntReg")) return std::make_unique<CMaskedIntReg>(pFound, pContext);
  // pText may name an entry inside the element, which the element itself cannot tell.
  if (NameIs(pFound, "StructReg")) return std::make_unique<CStructReg>(pFound, pText, pContext);
  return nullptr;
}

// A missing element and a text that is not a number both give 0.
int64_t ReadInt64Text(const XMLElement *pElement) { return pElement != nullptr ? pElement->Int64Text(0) : 0; }

int32_t ReadInt32Text(const XMLElement *pElement) { return pElement != nullptr ? pElement->IntText(0) : 0; }

// A missing child and an empty one look the same to the caller: an empty string.
std::string ChildText(const XMLElement *pElement, const char *pChild) {
  if (pElement == nullptr) return std::string();
  const XMLElement *pFound = pElement->FirstChildElement(pChild);
  const char *pText = pFound != nullptr ? pFound->GetText() : nullptr;
  return pText != nullptr ? std::string(pText) : std::string();
}

const char *INode::GetName() const { return NameAttribute(m_pElement); }

// ---- CRegister ----

CRegister::CRegister(const XMLElement *pElement, CNodeContext *pContext) : INode(pElement, pContext) {
  // There may be several pAddress children; each one that resolves adds its value to the address.
  for (const XMLElement *pChild = pElement->FirstChildElement("pAddress"); pChild != nullptr;
       pChild = pChild->NextSiblingElement("pAddress")) {
    std::unique_ptr<IValue> pNode = ResolveReference(pContext, pChild);
    if (pNode) m_vecAddressNodes.push_back(std::move(pNode));
  }
  m_nAddress = ReadInt64Text(pElement->FirstChildElement("Address"));
  m_nLength = ReadInt64Text(pElement->FirstChildElement("Length"));
  m_pLength = ResolveReference(pContext, pElement->FirstChildElement("pLength"));
  m_nSign = ChildText(pElement, "Sign") == "Signed" ? 1 : 0;
  // Without an Endianess element the register counts as big-endian.
  m_nBigEndian = ChildText(pElement, "Endianess") == "LittleEndian" ? 0 : 1;
  const std::string strAccess = ChildText(pElement, "AccessMode");
  // Bit 0 stands for reading and bit 1 for writing, so RW is 1 + 2 = 3. A missing or unknown mode
  // gives 0.
  m_nAccessMode = strAccess == "RW" ? 3 : strAccess == "RO" ? 1 : strAccess == "WO" ? 2 : 0;
}

// Evaluates the address nodes on each call, which may read the card. Address 0x1000 with nodes
// giving 0x20 and 4 makes 0x1024. The sum is unsigned and wraps, so a node value of -4 lowers the
// address by 4.
uint64_t CRegister::GetAddress() {
  uint64_t nAddress = static_cast<uint64_t>(m_nAddress);
  for (const auto &pNode : m_vecAddressNodes) nAddress += static_cast<uint64_t>(pNode->GetValue());
  return nAddress;
}

// The fixed length and the value of pLength are added; an absent one counts as 0.
uint64_t CRegister::GetLength() {
  uint64_t nLength = static_cast<uint64_t>(m_nLength);
  if (m_pLength) nLength += static_cast<uint64_t>(m_pLength->GetValue());
  return nLength;
}

int CRegister::GetRegisterInfo(REGISTER_INFO *pInfo) {
  if (pInfo == nullptr) return NODEMAP_ERR_NO_VALUE;
  pInfo->bBigEndian = m_nBigEndian;
  pInfo->bSigned = m_nSign;
  pInfo->nLength = GetLength();
  pInfo->nAddress = GetAddress();
  return 0;
}

int CRegister::Resolve(uint64_t *pnAddress, uint64_t *pnLength) {
  // GetAddress and GetLength cannot report a failed read themselves, so a change of the failure
  // count around them stands in for a status.
  const uint64_t nFailures = m_pContext->ReadFailures();
  *pnAddress = GetAddress();
  *pnLength = GetLength();
  // An address or length that could not be read names the wrong register.
  return m_pContext->ReadFailures() != nFailures ? m_pContext->LastReadError() : 0;
}

// Transfers only 4 or 8 bytes; for another length nothing is read and the value stays 0. A 4-byte
// word is widened without its sign.
int CRegister::ReadWord(uint64_t nAddress, uint64_t nLength, uint64_t *pnValue) {
  *pnValue = 0;
  if (nLength == 4) {
    uint32_t nWord = 0;
    const int nRet = m_pContext->Read(nAddress, &nWord, 4);
    if (nRet != 0) return nRet;
    // On a little-endian host the bytes 12 34 56 78 load as 0x78563412, and the swap turns them
    // into 0x12345678.
    if (m_nBigEndian) nWord = __builtin_bswap32(nWord);
    *pnValue = nWord;
  } else if (nLength == 8) {
    uint64_t nWord = 0;
    const int nRet = m_pContext->Read(nAddress, &nWord, 8);
    if (nRet != 0) return nRet;
    if (m_nBigEndian) nWord = __builtin_bswap64(nWord);
    *pnValue = nWord;
  }
  return 0;
}

// The counterpart of ReadWord: a 4-byte register takes the low 32 bits of the value, and lengths
// other than 4 and 8 are refused.
int CRegister::WriteWord(uint64_t nAddress, uint64_t nLength, uint64_t nValue) {
  if (nLength == 4) {
    uint32_t nWord = static_cast<uint32_t>(nValue);
    if (m_nBigEndian) nWord = __builtin_bswap32(nWord);
    return m_pContext->Write(nAddress, &nWord, 4);
  }
  if (nLength == 8) {
    uint64_t nWord = nValue;
    if (m_nBigEndian) nWord = __builtin_bswap64(nWord);
    return m_pContext->Write(nAddress, &nWord, 8);
  }
  return NODEMAP_ERR_INVALID_PARAMETER;
}

int CRegister::ReadRaw(uint64_t *pnValue) {
  *pnValue = 0;
  if (m_pContext->Port() == nullptr) return NODEMAP_ERR_NOT_WRITABLE;
  uint64_t nAddress = 0;
  uint64_t nLength = 0;
  const int nRet = Resolve(&nAddress, &nLength);
  return nRet != 0 ? nRet : ReadWord(nAddress, nLength, pnValue);
}

// A failed read gives 0 here; the reason is kept in the context.
int64_t CRegister::GetValue() {
  uint64_t nValue = 0;
  ReadRaw(&nValue);
  return static_cast<int64_t>(nValue);
}

int CRegister::SetValue(int64_t nValue) {
  if (m_pContext->Port() == nullptr || !IsWritable()) return NODEMAP_ERR_NOT_WRITABLE;
  uint64_t nAddress = 0;
  uint64_t nLength = 0;
  const int nRet = Resolve(&nAddress, &nLength);
  return nRet != 0 ? nRet : WriteWord(nAddress, nLength, static_cast<uint64_t>(nValue));
}

// ---- CMaskedIntReg ----

CMaskedIntReg::CMaskedIntReg(const XMLElement *pElement, CNodeContext *pContext)
    : CMaskedIntReg(pElement, pContext, true) {}

// The register part is constructed first because FinishField needs its length and byte order.
// CStructReg passes false, since its entry still has to replace the raw bit numbers before they
// are turned into masks.
CMaskedIntReg::CMaskedIntReg(const XMLElement *pElement, CNodeContext *pContext, bool bApplyField)
    : CRegister(pElement, pContext) {
  TakeField(pElement);
  if (bApplyField) FinishField();
}

// A Bit element gives a field one bit wide and overrules LSB and MSB. Whatever pSource lacks keeps
// its earlier value, so a second call lays an entry's numbers over those of its StructReg.
void CMaskedIntReg::TakeField(const XMLElement *pSource) {
  const XMLElement *pBit = pSource->FirstChildElement("Bit");
  if (pBit != nullptr) {
    m_nRawLsb = m_nRawMsb = ReadInt32Text(pBit);
    return;
  }
  const XMLElement *pLsb = pSource->FirstChildElement("LSB");
  const XMLElement *pMsb = pSource->FirstChildElement("MSB");
  if (pLsb != nullptr) m_nRawLsb = ReadInt32Text(pLsb);
  if (pMsb != nullptr) m_nRawMsb = ReadInt32Text(pMsb);
}

// Turns the raw bit numbers into shift and masks. Bits 8 to 15 of a little-endian 4-byte register
// give the mask 0xFF00, the sign mask 0x80 and an extension mask with the low 8 bits clear.
void CMaskedIntReg::FinishField() {
  int64_t nLsb = m_nRawLsb;
  int64_t nMsb = m_nRawMsb;
  // Big-endian registers number their bits from the most significant end of
  // the Length element's bytes; a field of such a register needs that length.
  if (m_nBigEndian) {
    // With a length of 4, raw LSB 31 and MSB 24 become 0 and 7. The signed 64-bit type lets a
    // number that is too large turn negative, where the range check catches it.
    nLsb = m_nLength * 8 - 1 - nLsb;
    nMsb = m_nLength * 8 - 1 - nMsb;
  }
  // A length that comes from pLength is known only at each access, where the
  // field is checked against it; otherwise the Length element bounds it now.
  const bool bStaticLength = m_nBigEndian != 0 || !m_pLength;
  const int64_t nTop = !bStaticLength || m_nLength >= 8 ? 63 : m_nLength * 8 - 1;
  // Refuses reversed fields and fields beyond the register: with a fixed length of 4 the top bit
  // is 31, so an MSB of 32 fails. The failure stops the whole construction, not just this node.
  if ((bStaticLength && m_nLength <= 0) || nLsb < 0 || nMsb < nLsb || nMsb > nTop) {
    m_nLsb = m_nMsb = 0;
    m_nMask = m_nSignMask = m_nExtendMask = 0;
    m_pContext->MarkBuildFailed();
    return;
  }
  m_nLsb = static_cast<uint32_t>(nLsb);
  m_nMsb = static_cast<uint32_t>(nMsb);
  const uint32_t nWidth = m_nMsb - m_nLsb + 1;
  // Shifting a 64-bit value by 64 is undefined in C++, so the full width gets its masks directly.
  if (nWidth == 64) {
    m_nMask = ~0ULL;
    m_nSignMask = 1ULL << 63;
    m_nExtendMask = 0;
  } else {
    const uint64_t nOnes = (1ULL << nWidth) - 1;
    m_nMask = nOnes << m_nLsb;
    m_nSignMask = 1ULL << (nWidth - 1);
    m_nExtendMask = ~nOnes;
  }
}

// With a resolved length of 4, an MSB of 40 is refused because 40 is above 31. Length 0 has to be
// tested first: 0 * 8 - 1 wraps to the largest unsigned number and would let any field pass.
int CMaskedIntReg::ResolveField(uint64_t *pnAddress, uint64_t *pnLength) {
  const int nRet = Resolve(pnAddress, pnLength);
  if (nRet != 0) return nRet;
  // The resolved length must hold the field: 1 to 8 bytes reaching its MSB.
  if (*pnLength == 0 || *pnLength > 8 || m_nMsb > *pnLength * 8 - 1) return NODEMAP_ERR_WRONG_NODE;
  return 0;
}

int64_t CMaskedIntReg::GetValue() {
  if (m_pContext->Port() == nullptr) return 0;
  uint64_t nAddress = 0;
  uint64_t nLength = 0;
  int nRet = ResolveField(&nAddress, &nLength);
  // Failed reads were already recorded by the context; the misfit of field and length is found
  // here and has to be noted separately.
  if (nRet == NODEMAP_ERR_WRONG_NODE) m_pContext->NoteError(nRet);
  uint64_t nRaw = 0;
  if (nRet == 0) (void)ReadWord(nAddress, nLength, &nRaw);
  // Logical shift: only a signed field is sign-extended.
  uint64_t nField = (nRaw & m_nMask) >> m_nLsb;
  // From a raw 0xAB00 with the field in bits 8 to 15 comes 0xAB. Signed, its top bit 0x80 is set,
  // so the upper bits are filled and the value is -85; unsigned it stays 171.
  if (m_nSign != 0 && (nField & m_nSignMask) != 0) nField |= m_nExtendMask;
  return static_cast<int64_t>(nField);
}

int CMaskedIntReg::SetValue(int64_t nValue) {
  if (m_pContext->Port() == nullptr || !IsWritable()) return NODEMAP_ERR_NOT_WRITABLE;
  uint64_t nAddress = 0;
  uint64_t nLength = 0;
  int nRet = ResolveField(&nAddress, &nLength);
  if (nRet != 0) return nRet;
  uint64_t nRaw = 0;
  // Without the current bits the other fields of the register would be lost.
  nRet = ReadWord(nAddress, nLength, &nRaw);
  if (nRet != 0) return nRet;
  // With raw 0x11223344, bits 8 to 15 and the value 0xAB, the register gets 0x1122AB44. Value bits
  // beyond the field are cut off, so 0x1AB writes the same. Another write to this register between
  // the read and the write would be undone.
  const uint64_t nNew = (nRaw & ~m_nMask) | ((static_cast<uint64_t>(nValue) << m_nLsb) & m_nMask);
  return WriteWord(nAddress, nLength, nNew);
}

// ---- CStructReg ----

CStructReg::CStructReg(const XMLElement *pElement, const char *pEntryName, CNodeContext *pContext)
    : CMaskedIntReg(pElement, pContext, false) {
  for (const XMLElement *pEntry = pElement->FirstChildElement("StructEntry"); pEntry != nullptr;
       pEntry = pEntry->NextSiblingElement()) {
    const char *pName = pEntry->Attribute("Name");
    // The first entry with the wanted name is used; the break below ends the search.
    if (pName == nullptr || pEntryName == nullptr || std::strcmp(pName, pEntryName) != 0) continue;
    TakeField(pEntry);
    const XMLElement *pBit = pEntry->FirstChildElement("Bit");
    if (pBit != nullptr) m_nBit = static_cast<uint32_t>(ReadInt32Text(pBit));
    // An entry can only add the sign: one without Signed keeps the setting of its StructReg.
    if (ChildText(pEntry, "Sign") == "Signed") m_nSign = 1;
    break;
  }
  // Runs last because it needs the entry's bit numbers on top of the register's length and byte
  // order.
  FinishField();
}

// ---- CInteger ----

CInteger::CInteger(const XMLElement *pElement, CNodeContext *pContext) : INode(pElement, pContext) {
  // Kept writable because SetValue stores into this element's text.
  m_pValueElement = MutableChild(pElement, "Value");
  m_pValue = ResolveReference(pContext, pElement->FirstChildElement("pValue"));
  m_pIndex = ResolveReference(pContext, pElement->FirstChildElement("pIndex"));
  for (const XMLElement *pChild = pElement->FirstChildElement(); pChild != nullptr;
       pChild = pChild->NextSiblingElement()) {
    if (NameIs(pChild, "pValueIndexed")) {
      std::unique_ptr<IValue> pNode = ResolveReference(pContext, pChild);
      // An indexed node that does not resolve is left out, so its index later falls through to the
      // default.
      if (pNode) m_vecValueIndexed.emplace_back(pChild->IntAttribute("Index", 0), std::move(pNode));
    } else if (NameIs(pChild, "ValueIndexed")) {
      m_vecIndexed.emplace_back(pChild->IntAttribute("Index", 0), ReadInt32Text(pChild));
    }
  }
  m_pValueDefault = ResolveReference(pContext, pElement->FirstChildElement("pValueDefault"));
  m_nValueDefault = ReadInt32Text(pElement->FirstChildElement("ValueDefault"));
}

// When this is false, GetValue has nothing to read and answers a status code in place of a value.
bool CInteger::HasValueSource() const { return m_pValue || m_pValueElement != nullptr || m_pIndex; }

// The sources have a fixed rank: pValue, then the Value text, then the index table. With index 2
// and a ValueIndexed of Index 2 and text 7 the result is 7; an index found in neither table takes
// the default. Results of the index table are narrowed to 32 bits.
int64_t CInteger::GetValue() {
  if (m_pValue) return m_pValue->GetValue();
  if (m_pValueElement != nullptr) return ReadInt64Text(m_pValueElement);
  if (!m_pIndex) return NODEMAP_ERR_NOT_CREATABLE;
  const int nIndex = static_cast<int>(ToInt32Value(m_pIndex->GetValue()));
  for (const auto &entry : m_vecValueIndexed)
    if (entry.first == nIndex) return ToInt32Value(entry.second->GetValue());
  for (const auto &entry : m_vecIndexed)
    if (entry.first == nIndex) return entry.second;
  if (m_pValueDefault) return ToInt32Value(m_pValueDefault->GetValue());
  return m_nValueDefault;
}

// An integer that has only an index table is not written.
int CInteger::SetValue(int64_t nValue) {
  if (m_pValue) return m_pValue->SetValue(nValue);
  if (m_pValueElement != nullptr) {
    // The document is the storage: other objects built from the same element read this text at
    // each GetValue and so see the new value.
    m_pValueElement->SetText(nValue);
    return 0;
  }
  return NODEMAP_ERR_NOT_CREATABLE;
}

uint64_t CInteger::GetAddress() {
  // The cast gives null for an absent pValue as well as for one that is not a register, and both
  // answer 0.
  CRegister *pRegister = dynamic_cast<CRegister *>(m_pValue.get());
  return pRegister != nullptr ? pRegister->GetAddress() : 0;
}

int CInteger::GetRegisterInfo(REGISTER_INFO *pInfo) {
  CRegister *pRegister = dynamic_cast<CRegister *>(m_pValue.get());
  if (pInfo == nullptr || pRegister == nullptr) return NODEMAP_ERR_NO_VALUE;
  return pRegister->GetRegisterInfo(pInfo);
}

// ---- formulas ----

void CFormulaTable::Load(const XMLElement *pElement, CNodeContext *pContext) {
  for (const XMLElement *pChild = pElement->FirstChildElement(); pChild != nullptr;
       pChild = pChild->NextSiblingElement()) {
    const char *pName = pChild->Attribute("Name");
    if (pName == nullptr) continue;
    if (NameIs(pChild, "Constant")) {
      // For a repeated name the last constant stays.
      m_mapConstants[pName] = ReadInt64Text(pChild);
    } else if (NameIs(pChild, "pVariable")) {
      std::unique_ptr<IValue> pNode = ResolveReference(pContext, pChild);
      // A variable that does not resolve is left out; the formula then looks for its name among
      // the constants.
      if (pNode) m_mapVariables[pName] = std::move(pNode);
    }
  }
}

// Arguments are handed over in the order of formula.Names(). A name is looked up as the extra
// value, then as a variable, a constant and a built-in constant; an unknown one fails the
// evaluation and leaves *pnResult 0. With the formula FROM*2+OFFSET, FROM 10 and a constant OFFSET
// of 3 the result is 23.
bool CFormulaTable::Evaluate(const ZtFormula::CFormula &formula, const char *pExtraName, int64_t nExtraValue,
                             int64_t *pnResult) {
  *pnResult = 0;
  // Every variable's current value is taken in name order, as the table is filled.
  std::vector<int64_t> vecVariables;
  vecVariables.reserve(m_mapVariables.size());
  // Variables the formula does not mention are read too, so a failed read of one still raises the
  // failure count.
  for (const auto &entry : m_mapVariables) vecVariables.push_back(entry.second->GetValue());
  if (!formula.IsValid()) return false;
  std::vector<ZtFormula::CValue> vecArguments;
  vecArguments.reserve(formula.Names().size());
  for (const std::string &strName : formula.Names()) {
    if (pExtraName != nullptr && strName == pExtraName) {
      vecArguments.emplace_back(nExtraValue);
      continue;
    }
    auto itVariable = m_mapVariables.find(strName);
    if (itVariable != m_mapVariables.end()) {
      // The values lie in the map's own order, so the distance from its beginning is the matching
      // index.
      vecArguments.emplace_back(vecVariables[static_cast<size_t>(std::distance(m_mapVariables.begin(), itVariable))]);
      continue;
    }
    auto itConstant = m_mapConstants.find(strName);
    if (itConstant != m_mapConstants.end()) {
      vecArguments.emplace_back(itConstant->second);
      continue;
    }
    double dValue = 0;
    if (!ZtFormula::CFormula::BuiltinConstant(strName, dValue)) return false;
    vecArguments.emplace_back(dValue);
  }
  ZtFormula::CValue result;
  if (!formula.Evaluate(vecArguments, result)) return false;
  *pnResult = result.AsInteger();
  return true;
}

CIntSwissKnife::CIntSwissKnife(const XMLElement *pElement, CNodeContext *pContext) : CInteger(pElement, pContext) {
  m_table.Load(pElement, pContext);
  const std::string strFormula = ChildText(pElement, "Formula");
  // Parsed once here; GetValue then evaluates it with fresh variable values on each call.
  if (!strFormula.empty()) m_formula.Parse(strFormula, ZtFormula::EMode::Integer);
}

// An evaluation that fails gives 0.
int64_t CIntSwissKnife::GetValue() {
  int64_t nResult = 0;
  m_table.Evaluate(m_formula, nullptr, 0, &nResult);
  return nResult;
}

// FormulaTo leads from the caller's value to the one behind pValue, FormulaFrom leads back. With
// FROM*10 and TO/10, SetValue(5) stores 50 and GetValue turns the 50 into 5 again.
CIntCovnerter::CIntCovnerter(const XMLElement *pElement, CNodeContext *pContext) : CInteger(pElement, pContext) {
  m_table.Load(pElement, pContext);
  const std::string strTo = ChildText(pElement, "FormulaTo");
  if (!strTo.empty()) m_formulaTo.Parse(strTo, ZtFormula::EMode::Integer);
  const std::string strFrom = ChildText(pElement, "FormulaFrom");
  if (!strFrom.empty()) m_formulaFrom.Parse(strFrom, ZtFormula::EMode::Integer);
}

int64_t CIntCovnerter::GetValue() {
  if (!m_pValue) return 0;
  const int64_t nTo = m_pValue->GetValue();
  int64_t nResult = 0;
  m_table.Evaluate(m_formulaFrom, "TO", nTo, &nResult);
  return nResult;
}

int CIntCovnerter::SetValue(int64_t nValue) {
  if (!m_pValue) return NODEMAP_ERR_NO_IMPLEMENTATION;
  const uint64_t nFailures = m_pContext->ReadFailures();
  int64_t nResult = 0;
  // A formula fed by a failed read, or one without a value, writes nothing.
  const bool bEvaluated = m_table.Evaluate(m_formulaTo, "FROM", nValue, &nResult);
  // Tested before bEvaluated, so a read failure is reported with its own code instead of the
  // general NODEMAP_ERR_NO_VALUE.
  if (m_pContext->ReadFailures() != nFailures) return m_pContext->LastReadError();
  if (!bEvaluated) return NODEMAP_ERR_NO_VALUE;
  return m_pValue->SetValue(nResult);
}

// ---- enumerations ----

CEnumEntry::CEnumEntry(const XMLElement *pElement, CNodeContext *pContext)
    : INode(pElement, pContext),
      m_pValueElement(pElement->FirstChildElement("Value")),
      m_pIsImplemented(pElement->FirstChildElement("pIsImplemented")),
      m_pIsAvailable(pElement->FirstChildElement("pIsAvailable")) {}

// Without a Value element *pnValue is left as it was, so callers must look at the status first.
int CEnumEntry::GetEntryValue(int64_t *pnValue) const {
  if (m_pValueElement == nullptr) return NODEMAP_ERR_NO_VALUE;
  *pnValue = ReadInt32Text(m_pValueElement);
  return 0;
}

CEnumeration::CEnumeration(const XMLElement *pElement, CNodeContext *pContext)
    : INode(pElement, pContext), m_pValueElement(MutableChild(pElement, "Value")) {
  for (const XMLElement *pChild = pElement->FirstChildElement(); pChild != nullptr;
       pChild = pChild->NextSiblingElement()) {
    if (NameIs(pChild, "EnumEntry")) {
      m_vecEntries.push_back(std::make_unique<CEnumEntry>(pChild, pContext));
    } else if (NameIs(pChild, "pSelected")) {
      m_vecSelected.push_back(pChild);
    }
  }
  m_pValue = ResolveReference(pContext, pElement->FirstChildElement("pValue"));
}

// Ranks its sources as CInteger does, but has no index table. With neither source the status code
// itself comes back as the value.
int64_t CEnumeration::GetValue() {
  if (m_pValue) return m_pValue->GetValue();
  if (m_pValueElement != nullptr) return ReadInt64Text(m_pValueElement);
  return NODEMAP_ERR_NO_VALUE;
}

int CEnumeration::SetValue(int64_t nValue) {
  if (m_pValue) return m_pValue->SetValue(nValue);
  if (m_pValueElement != nullptr) {
    m_pValueElement->SetText(nValue);
    return 0;
  }
  return NODEMAP_ERR_NO_VALUE;
}

uint64_t CEnumeration::GetAddress() {
  CRegister *pRegister = dynamic_cast<CRegister *>(m_pValue.get());
  return pRegister != nullptr ? pRegister->GetAddress() : 0;
}

int CEnumeration::GetRegisterInfo(REGISTER_INFO *pInfo) {
  CRegister *pRegister = dynamic_cast<CRegister *>(m_pValue.get());
  if (pInfo == nullptr || pRegister == nullptr) return NODEMAP_ERR_NO_VALUE;
  return pRegister->GetRegisterInfo(pInfo);
}

// The entry stays owned by the enumeration; an index past the end gives null.
CEnumEntry *CEnumeration::GetEntry(size_t nIndex) const {
  return nIndex < m_vecEntries.size() ? m_vecEntries[nIndex].get() : nullptr;
}

// Entries without a Value are passed over, and of several with the same value the first in the
// document is found.
CEnumEntry *CEnumeration::FindEntryByValue(int64_t nValue) const {
  for (const auto &pEntry : m_vecEntries) {
    int64_t nEntryValue = 0;
    if (pEntry->GetEntryValue(&nEntryValue) == 0 && nEntryValue == nValue) return pEntry.get();
  }
  return nullptr;
}

CEnumEntry *CEnumeration::FindEntryByName(const char *pName) const {
  if (pName == nullptr) return nullptr;
  for (const auto &pEntry : m_vecEntries)
    if (std::strcmp(pEntry->GetName(), pName) == 0) return pEntry.get();
  return nullptr;
}

CEnumEntry *CEnumeration::GetCurrentEntry() { return FindEntryByValue(GetValue()); }

// Names are copied in document order, so position i matches GetEntry(i); an entry without a name
// gives an empty string.
std::vector<std::string> CEnumeration::GetEntryNames() const {
  std::vector<std::string> vecNames;
  for (const auto &pEntry : m_vecEntries) vecNames.emplace_back(pEntry->GetName());
  return vecNames;
}

// ---- CCommand ----

CCommand::CCommand(const XMLElement *pElement, CNodeContext *pContext) : INode(pElement, pContext) {
  const XMLElement *pRegister = pContext->Find(ChildText(pElement, "pValue").c_str());
  if (pRegister != nullptr) {
    // Constructed directly instead of through ResolveReference, so the element has to be put on
    // the path here. The block ends the scope before the command value is built beside it.
    CBuildScope scope(pContext, pRegister);
    if (scope.Entered()) m_pRegister = std::make_unique<CRegister>(pRegister, pContext);
  }
  const XMLElement *pValue = pContext->Find(ChildText(pElement, "pCommandValue").c_str());
  if (pValue != nullptr) {
    CBuildScope scope(pContext, pValue);
    if (scope.Entered()) m_pCommandValue = std::make_unique<CInteger>(pValue, pContext);
  }
}

// With the register or the command value absent, nothing is written and the answer is 0.
int CCommand::Execute() {
  if (!m_pRegister || !m_pCommandValue) return 0;
  const uint64_t nFailures = m_pContext->ReadFailures();
  const int64_t nValue = m_pCommandValue->GetValue();
  // A failed read shows up as the value 0, which must not be sent to the register as a command.
  if (m_pContext->ReadFailures() != nFailures) return m_pContext->LastReadError();
  return m_pRegister->SetValue(nValue);
}
