/*
 * Loads a GenICam description into a node map, connects it to a port and offers its features by
 * name as plain C records and return codes. A load has to come first; the accessors then look up
 * the node, cast it to the interface they need and read or write through it. They run inside
 * CallNodeMap with a rule set chosen by the kind of operation, so node map exceptions and the int
 * codes thrown by CTLCXP are raised within that call. Readers of several values hold the node
 * map's lock to get a consistent set.
 */
#include "Tools/XmlParse.h"

#include <cstring>
#include <new>

#include "Memory/NoThrow.h"
#include "NodeMap/NodeMapCall.h"
#include "Tools/InnerTool.h"
#include "Tools/TLCXP.h"
#include "VurRuntime.h"
#include "ZtGenApi.h"
#include "ZtGenTL.h"

using namespace GenApi_3_0;
using GenICam_3_0::gcstring;

namespace {

// Null means either that no node has this name or that the node lacks interface T. Callers answer
// both with ZT_ERR_NODEMAP_GENERIC, so asking for the float value of a boolean node looks like a
// missing node.
template <class T>
T *FindNode(const CNodeMapRef &ref, const char *pName) {
  INode *pNode = ref._GetNode(gcstring(pName));
  return pNode != nullptr ? dynamic_cast<T *>(pNode) : nullptr;
}

}  // namespace

CZtXmlParse::CZtXmlParse(const char *pName)
    : m_pfnFeatureCallback(nullptr), m_pFeatureCallbackUser(nullptr), m_pNodeMapRef(), m_chName() {
  // The copy is bounded by the field size, and a null name is stored as an empty one.
  VUR_SprintfS(__FILE__, __LINE__, "CZtXmlParse", m_chName, sizeof(m_chName), "%s", pName != nullptr ? pName : "");
}

CZtXmlParse::~CZtXmlParse() { ReleaseNodeMap(); }

// Throws instead of returning null, so accessors need no check of their own. Call it inside a
// CallNodeMap lambda, as the accessors do, because the exception must not reach the C-style
// caller.
CNodeMapRef &CZtXmlParse::Ref() const {
  if (m_pNodeMapRef == nullptr) throw GenICam_3_0::AccessException("Feature not present (reference not valid)");
  return *m_pNodeMapRef;
}

int CZtXmlParse::LoadXml(CTLCXP *pPort, const char *pXml, uint32_t nLength) {
  if (pPort == nullptr || pXml == nullptr || nLength == 0) return GC_ERR_INVALID_PARAMETER;
  // The text ends at its first zero byte and never runs past the length:
  // the owner's buffer need not be terminated.
  const void *pZero = std::memchr(pXml, 0, nLength);
  // With nLength 100 and the first zero at offset 40, 40 bytes are parsed; without a zero, all 100
  // are.
  const size_t nText = pZero != nullptr ? static_cast<size_t>(static_cast<const char *>(pZero) - pXml) : nLength;
  return Load(pPort, pXml, nText, false);
}

// Zipped data is binary and may contain zero bytes, so the full size is passed on without the
// search that LoadXml makes.
int CZtXmlParse::LoadZipXml(CTLCXP *pPort, const void *pZipData, uint32_t nSize) {
  if (pPort == nullptr || pZipData == nullptr || nSize == 0) return GC_ERR_INVALID_PARAMETER;
  return Load(pPort, pZipData, nSize, true);
}

// Works in two stages: the holder is created once and kept, then the map is built and attached to
// it. After a successful load ReleaseNodeMap must run before the next one, since a valid map is
// refused. The port is used for later register access, so it must outlive the node map.
int CZtXmlParse::Load(CTLCXP *pPort, const void *pData, size_t nSize, bool bZipped) {
  if (m_pNodeMapRef == nullptr) {
    // The allocation can yield null and the constructor can throw; both end as
    // GC_ERR_RESOURCE_EXHAUSTED.
    try {
      m_pNodeMapRef = MakeUniqueNoThrow<CNodeMapRef>("Device");
    } catch (...) {
      m_pNodeMapRef.reset();
    }
    if (m_pNodeMapRef == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return CallNodeMap(kLoadRules, [&]() -> int {
    if (m_pNodeMapRef->_IsValid()) throw GenICam_3_0::RuntimeException("Node map already created");
    CNodeMapFactory factory(bZipped ? ContentType_ZippedXml : ContentType_Xml, pData, nSize, CacheUsage_Automatic,
                            false);
    m_pNodeMapRef->_Attach(factory.CreateNodeMap("Device"));
    // Connecting needs the attached map, so this comes after _Attach. The port name must match the
    // port node in the description.
    m_pNodeMapRef->_Connect(pPort, "Device");
    return 0;
  });
}

// Drops cached values, so that later reads fetch them again. A missing holder and a failing call
// give different codes.
int CZtXmlParse::InvalidateNodes() {
  if (m_pNodeMapRef == nullptr) return ZT_ERR_NODEMAP_ACCESS;
  try {
    m_pNodeMapRef->_InvalidateNodes();
    return 0;
  } catch (...) {
    return ZT_ERR_NODEMAP_GENERIC;
  }
}

// Harmless without a map. Afterwards accessors fail in Ref until Load creates a new holder.
void CZtXmlParse::ReleaseNodeMap() { m_pNodeMapRef.reset(); }

int CZtXmlParse::SetFeatureCallback(FeatureChangeCallback pfnCallback, void *pUser) {
  m_pfnFeatureCallback = pfnCallback;
  m_pFeatureCallbackUser = pUser;
  return 0;
}

int CZtXmlParse::GetNodeAccessMode(const char *pName, int32_t *piAccessMode) {
  if (pName == nullptr || piAccessMode == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kInspectRules, [&]() -> int {
    // INode is the base of all nodes, so here the lookup fails only for an unknown name.
    INode *pNode = FindNode<INode>(Ref(), pName);
    if (pNode == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    *piAccessMode = static_cast<int32_t>(pNode->GetAccessMode());
    return 0;
  });
}

int CZtXmlParse::ExecuteCommand(const char *pName) {
  if (pName == nullptr || pName[0] == '\0') return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    ICommand *pCommand = FindNode<ICommand>(Ref(), pName);
    if (pCommand == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // Starts the command with access checks on; it does not wait for the command to finish.
    pCommand->Execute(true);
    return 0;
  });
}

int CZtXmlParse::SetBoolValue(const char *pName, bool bValue) {
  if (pName == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    IBoolean *pBoolean = FindNode<IBoolean>(Ref(), pName);
    if (pBoolean == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // The second argument asks for verification, so a node that is not writable throws instead of
    // being written.
    pBoolean->SetValue(bValue, true);
    return 0;
  });
}

int CZtXmlParse::GetBoolValue(const char *pName, bool *pbValue) {
  if (pName == nullptr || pbValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    IBoolean *pBoolean = FindNode<IBoolean>(Ref(), pName);
    if (pBoolean == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    *pbValue = pBoolean->GetValue(false, true);
    return 0;
  });
}

int CZtXmlParse::SetStringValue(const char *pName, const char *pValue) {
  if (pName == nullptr || pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    IString *pString = FindNode<IString>(Ref(), pName);
    if (pString == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    pString->SetValue(gcstring(pValue), true);
    return 0;
  });
}

int CZtXmlParse::SetFloatValue(const char *pName, float fValue) {
  return CallNodeMap(kAccessorRules, [&]() -> int {
    IFloat *pFloat = FindNode<IFloat>(Ref(), pName);
    if (pFloat == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // Widening keeps the float's rounding: 0.1f arrives as about 0.1000000015, which matters next
    // to a limit of exactly 0.1.
    pFloat->SetValue(static_cast<double>(fValue), true);
    return 0;
  });
}

int CZtXmlParse::GetStringValue(const char *pName, StringNodeValue *pValue) {
  if (pName == nullptr || pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    // Held to the end of the lambda, so that value and maximum length belong to the same state of
    // the map.
    AutoLock lock(Ref()._GetLock());
    IString *pString = FindNode<IString>(Ref(), pName);
    if (pString == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // The arguments mean no verification and no use of the cache: the value is read from the port
    // even if a cached one exists. The other getters do the same.
    const gcstring strValue = pString->GetValue(false, true);
    // A value that does not fit leaves the field empty; the copy reports it.
    VUR_StrcpyS(__FILE__, __LINE__, "GetStringValue", pValue->chValue, sizeof(pValue->chValue), strValue.c_str());
    pValue->nMaxLength = pString->GetMaxLength();
    return 0;
  });
}

int CZtXmlParse::GetFloatValue(const char *pName, FloatNodeValue *pValue) {
  if (pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    AutoLock lock(Ref()._GetLock());
    IFloat *pFloat = FindNode<IFloat>(Ref(), pName);
    if (pFloat == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // Narrowing to float rounds: 16777217 is reported as 16777216. The limits are rounded the same
    // way.
    pValue->fValue = static_cast<float>(pFloat->GetValue(false, true));
    pValue->fMax = static_cast<float>(pFloat->GetMax());
    pValue->fMin = static_cast<float>(pFloat->GetMin());
    return 0;
  });
}

int CZtXmlParse::SetIntValue(const char *pName, int64_t nValue) {
  return CallNodeMap(kAccessorRules, [&]() -> int {
    IInteger *pInteger = FindNode<IInteger>(Ref(), pName);
    if (pInteger == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    pInteger->SetValue(nValue, true);
    return 0;
  });
}

int CZtXmlParse::SetEnumValue(const char *pName, uint32_t nValue) {
  return CallNodeMap(kAccessorRules, [&]() -> int {
    IEnumeration *pEnum = FindNode<IEnumeration>(Ref(), pName);
    if (pEnum == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // The unsigned value is widened without sign, so 0xFFFFFFFF is looked up as 4294967295 and not
    // as -1.
    pEnum->SetIntValue(static_cast<int64_t>(nValue), true);
    return 0;
  });
}

int CZtXmlParse::GetIntValue(const char *pName, IntNodeValue *pValue) {
  if (pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    AutoLock lock(Ref()._GetLock());
    IInteger *pInteger = FindNode<IInteger>(Ref(), pName);
    if (pInteger == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    // Only the low 32 bits survive: a maximum of 4294967295 is reported as -1. GetIntValueEx gives
    // the full 64-bit values.
    pValue->nValue = static_cast<int32_t>(pInteger->GetValue(false, true));
    pValue->nMax = static_cast<int32_t>(pInteger->GetMax());
    pValue->nMin = static_cast<int32_t>(pInteger->GetMin());
    pValue->nInc = static_cast<int32_t>(pInteger->GetInc());
    return 0;
  });
}

int CZtXmlParse::GetIntValueEx(const char *pName, IntNodeValueEx *pValue) {
  if (pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    try {
      AutoLock lock(Ref()._GetLock());
      IInteger *pInteger = FindNode<IInteger>(Ref(), pName);
      if (pInteger == nullptr) return ZT_ERR_NODEMAP_GENERIC;
      pValue->nValue = pInteger->GetValue(false, true);
      pValue->nMax = pInteger->GetMax();
      pValue->nMin = pInteger->GetMin();
      pValue->nInc = pInteger->GetInc();
      return 0;
    } catch (int nCode) {
      TraceLog("qel:GetIntValueEx fail, NodeName[%s], ErrCode[0x%x]", pName != nullptr ? pName : "",
               static_cast<unsigned>(nCode));
      // Rethrows the same code, so that CallNodeMap still handles it by its rules.
      throw;
    }
  });
}

int CZtXmlParse::GetNodeInterfaceType(const char *pName, int32_t *piInterfaceType) {
  if (pName == nullptr || piInterfaceType == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kInspectRules, [&]() -> int {
    INode *pNode = FindNode<INode>(Ref(), pName);
    if (pNode == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    *piInterfaceType = static_cast<int32_t>(pNode->GetPrincipalInterfaceType());
    return 0;
  });
}

int CZtXmlParse::GetEnumValue(const char *pName, EnumNodeValue *pValue) {
  if (pValue == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    AutoLock lock(Ref()._GetLock());
    IEnumeration *pEnum = FindNode<IEnumeration>(Ref(), pName);
    if (pEnum == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    pValue->nValue = static_cast<uint32_t>(pEnum->GetIntValue(false, true));
    StringList_t vecSymbolics;
    pEnum->GetSymbolics(vecSymbolics);
    uint32_t nCount = 0;
    for (const gcstring &strSymbolic : vecSymbolics) {
      // Keeps the writes within nEntryValues; further entries are left out and the call still
      // succeeds.
      if (nCount == ZT_ENUM_NODE_ENTRIES_MAX) break;
      IEnumEntry *pEntry = pEnum->GetEntryByName(strSymbolic);
      if (pEntry == nullptr) return ZT_ERR_NODEMAP_GENERIC;
      pValue->nEntryValues[nCount++] = static_cast<uint32_t>(pEntry->GetValue());
    }
    // Written last, after all entries were resolved. On an error return the record may be partly
    // filled, so its content counts only with a result of 0.
    pValue->nEntryCount = nCount;
    return 0;
  });
}

// Translates the symbolic name into its number and writes that. With entries Off = 0 and On = 1,
// "On" writes 1, while "on" matches nothing because the comparison is exact.
int CZtXmlParse::SetEnumValueByString(const char *pName, const char *pSymbolic) {
  if (pSymbolic == nullptr || pSymbolic[0] == '\0') return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kAccessorRules, [&]() -> int {
    // Covers both lookup and write, so the entry's number cannot change in between.
    AutoLock lock(Ref()._GetLock());
    IEnumeration *pEnum = FindNode<IEnumeration>(Ref(), pName);
    if (pEnum == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    StringList_t vecSymbolics;
    pEnum->GetSymbolics(vecSymbolics);
    for (const gcstring &strSymbolic : vecSymbolics) {
      if (strSymbolic != pSymbolic) continue;
      IEnumEntry *pEntry = pEnum->GetEntryByName(strSymbolic);
      if (pEntry == nullptr) return ZT_ERR_NODEMAP_GENERIC;
      pEnum->SetIntValue(pEntry->GetValue(), true);
      return 0;
    }
    // An unknown symbolic name is the caller's error and gets a different code from a missing
    // enumeration node.
    return static_cast<int>(GC_ERR_INVALID_PARAMETER);
  });
}
