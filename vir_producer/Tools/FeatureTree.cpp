// Feature-tree browsing of CZtXmlParse: the node map as a tree of flat
// records, feature reads and writes through them, invalidator lists.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "NodeMap/NodeMapCall.h"
#include "Tools/XmlParse.h"
#include "VurRuntime.h"
#include "ZtGenApi.h"
#include "ZtGenTL.h"

using namespace GenApi_3_0;
using GenICam_3_0::gcstring;

namespace {

// A pValue chain longer than this is taken for a broken description.
constexpr int kMaxValueHops = 32;

// Bounded copy into a record field; a text that does not fit leaves the
// field empty and is reported under the operation's name.
template <size_t N>
void CopyText(const char *pFunction, char (&chField)[N], const gcstring &strText) {
  VUR_StrcpyS(__FILE__, __LINE__, pFunction, chField, N, strText.c_str());
}

// The text of a caller's field, which need not be terminated.
template <size_t N>
gcstring FieldText(const char (&chField)[N]) {
  return gcstring(chField, strnlen(chField, N));
}

// Null stands both for an unknown name and for a node without the interface T, so callers need a
// single test.
template <class T>
T *FindNode(const CNodeMapRef &ref, const gcstring &strName) {
  INode *pNode = ref._GetNode(strName);
  return pNode != nullptr ? dynamic_cast<T *>(pNode) : nullptr;
}

// Clears the record first, so a text that does not fit leaves no remains of an earlier node. The
// node must not be null.
void FillNodeInfo(const char *pFunction, NodeInfoRecord &stRecord, INode *pNode) {
  std::memset(&stRecord, 0, sizeof(stRecord));
  stRecord.nInterfaceType = static_cast<uint32_t>(pNode->GetPrincipalInterfaceType());
  stRecord.nVisibility = static_cast<uint32_t>(pNode->GetVisibility());
  CopyText(pFunction, stRecord.chDisplayName, pNode->GetDisplayName());
  CopyText(pFunction, stRecord.chName, pNode->GetName());
  CopyText(pFunction, stRecord.chToolTip, pNode->GetToolTip());
}

// Bytes of the layout that an interface type uses; 0 for types without one.
size_t LayoutSize(uint32_t nInterfaceType) {
  // XML_GetNodeFeature clears this many bytes of the record and refuses a type with 0. A newly
  // supported type needs a case here, one in FindTyped and a branch that reads it.
  switch (nInterfaceType) {
    case intfIValue:
      return sizeof(FeatureValueLayout);
    case intfIInteger:
    case intfIBoolean:
    case intfICommand:
    case intfIFloat:
    case intfIString:
    case intfIRegister:
      return sizeof(FeatureNamedLayout);
    case intfIEnumeration:
    case intfIEnumEntry:
      return sizeof(FeatureEnumLayout);
    case intfIPort:
      return sizeof(FeaturePortLayout);
    default:
      return 0;
  }
}

// The node under the interface that its record type names, or null.
INode *FindTyped(const CNodeMapRef &ref, const gcstring &strName, uint32_t nInterfaceType) {
  // The type comes from the caller's record and may not suit the node. Testing the cast here is
  // what lets ReadNamedValues and ReadEnumValues use their own casts without a null check.
  INode *pNode = ref._GetNode(strName);
  if (pNode == nullptr) return nullptr;
  bool bFits = false;
  switch (nInterfaceType) {
    case intfIValue:
      bFits = dynamic_cast<IValue *>(pNode) != nullptr;
      break;
    case intfIInteger:
      bFits = dynamic_cast<IInteger *>(pNode) != nullptr;
      break;
    case intfIBoolean:
      bFits = dynamic_cast<IBoolean *>(pNode) != nullptr;
      break;
    case intfICommand:
      bFits = dynamic_cast<ICommand *>(pNode) != nullptr;
      break;
    case intfIFloat:
      bFits = dynamic_cast<IFloat *>(pNode) != nullptr;
      break;
    case intfIString:
      bFits = dynamic_cast<IString *>(pNode) != nullptr;
      break;
    case intfIRegister:
      bFits = dynamic_cast<IRegister *>(pNode) != nullptr;
      break;
    case intfIEnumeration:
    // Both types are read through IEnumeration in ReadEnumValues, so that is the interface tested
    // for either.
    case intfIEnumEntry:
      bFits = dynamic_cast<IEnumeration *>(pNode) != nullptr;
      break;
    case intfIPort:
      bFits = dynamic_cast<IPort *>(pNode) != nullptr;
      break;
    default:
      break;
  }
  return bFits ? pNode : nullptr;
}

// Values of a named layout (types 2 to 7), read with the cache allowed.
void ReadNamedValues(INode *pNode, uint32_t nInterfaceType, FeatureNamedLayout &stFeature) {
  // The node must have passed FindTyped with the same type. A command has no value to read and
  // ends in the default case, leaving the cleared values at 0.
  switch (nInterfaceType) {
    case intfIInteger: {
      IInteger *pInteger = dynamic_cast<IInteger *>(pNode);
      stFeature.uValues.stInteger.nValue = pInteger->GetValue(false, false);
      stFeature.uValues.stInteger.nMin = pInteger->GetMin();
      stFeature.uValues.stInteger.nMax = pInteger->GetMax();
      stFeature.uValues.stInteger.nInc = pInteger->GetInc();
      break;
    }
    case intfIBoolean:
      stFeature.uValues.stBoolean.bValue = dynamic_cast<IBoolean *>(pNode)->GetValue(false, false) ? 1 : 0;
      break;
    case intfIFloat: {
      IFloat *pFloat = dynamic_cast<IFloat *>(pNode);
      stFeature.uValues.stFloat.dValue = pFloat->GetValue(false, false);
      stFeature.uValues.stFloat.dMin = pFloat->GetMin();
      stFeature.uValues.stFloat.dMax = pFloat->GetMax();
      break;
    }
    case intfIString:
      // A string longer than the field arrives as an empty text, not as a shortened one.
      CopyText("XML_GetNodeFeature", stFeature.uValues.stString.chValue,
               dynamic_cast<IString *>(pNode)->GetValue(false, false));
      break;
    case intfIRegister:
      // Gives the register's address only; its contents are not read.
      stFeature.uValues.stRegister.nAddress = dynamic_cast<IRegister *>(pNode)->GetAddress();
      break;
    default:
      break;
  }
}

// Symbolic names and the current entry of an enumeration layout.
int ReadEnumValues(INode *pNode, FeatureEnumLayout &stFeature) {
  // Fills the layout in steps, so an error or exception leaves the fields before it already set.
  IEnumeration *pEnum = dynamic_cast<IEnumeration *>(pNode);
  stFeature.nCurrentValue = pEnum->GetIntValue(false, false);
  StringList_t vecSymbolics;
  pEnum->GetSymbolics(vecSymbolics);
  uint32_t nCount = 0;
  for (const gcstring &strSymbolic : vecSymbolics) {
    // Symbolic names beyond the array's size are dropped, and nSymbolicCount then counts the
    // stored ones, not all that the enumeration has.
    if (nCount == ZT_FEATURE_SYMBOLICS_MAX) break;
    CopyText("XML_GetNodeFeature", stFeature.chSymbolics[nCount++], strSymbolic);
  }
  stFeature.nSymbolicCount = nCount;
  IEnumEntry *pCurrent = pEnum->GetCurrentEntry(false, false);
  // The value may match no entry of the enumeration; the number and the list are then filled in,
  // but the call answers with an error.
  if (pCurrent == nullptr) return GC_ERR_ERROR;
  CopyText("XML_GetNodeFeature", stFeature.chCurrentSymbolic, pCurrent->GetSymbolic());
  return 0;
}

}  // namespace

// The starting point for browsing: the record filled here can be passed to XML_GetChildren as the
// parent, and each child record from there to XML_GetChildren or XML_GetNodeFeature in turn.
int CZtXmlParse::XML_GetRootNode(NodeInfoRecord *pRoot) {
  if (pRoot == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kLoadRules, [&]() -> int {
    // Held until the record is complete, so another thread cannot change the node map between the
    // single reads.
    AutoLock lock(Ref()._GetLock());
    INode *pNode = Ref()._GetNode("Root");
    if (pNode == nullptr) return ZT_ERR_NODEMAP_GENERIC;
    pRoot->nInterfaceType = static_cast<uint32_t>(pNode->GetPrincipalInterfaceType());
    pRoot->nVisibility = static_cast<uint32_t>(pNode->GetVisibility());
    CopyText("XML_GetRootNode", pRoot->chDisplayName, pNode->GetDisplayName());
    CopyText("XML_GetRootNode", pRoot->chName, pNode->GetName());
    CopyText("XML_GetRootNode", pRoot->chToolTip, pNode->GetToolTip());
    return 0;
  });
}

// Lists the children of one node without descending further; a caller walks the tree by calling
// again with a child's record.
int CZtXmlParse::XML_GetChildren(const NodeInfoRecord *pParent, NodeList *pChildren) {
  if (pParent == nullptr || pChildren == nullptr) return GC_ERR_INVALID_PARAMETER;
  return CallNodeMap(kLoadRules, [&]() -> int {
    AutoLock lock(Ref()._GetLock());
    // Only the parent's name is used; its other fields need not be filled in.
    INode *pNode = Ref()._GetNode(FieldText(pParent->chName));
    if (pNode == nullptr) return GC_ERR_INVALID_PARAMETER;
    NodeList_t vecChildren;
    pNode->GetChildren(vecChildren, ctReadingChildren);
    uint32_t nCount = 0;
    for (INode *pChild : vecChildren) {
      // Children beyond the array's size are left out, and the call still succeeds.
      if (nCount == ZT_NODE_LIST_MAX) break;
      FillNodeInfo("XML_GetChildren", pChildren->stNodes[nCount++], pChild);
    }
    // Set after the entries, so the count covers filled records only.
    pChildren->nCount = nCount;
    return 0;
  });
}

// The type in the caller's record selects which layout of the feature record is filled, and the
// caller must read the result through that same layout. Unsupported types are refused before the
// record or the node map is touched.
int CZtXmlParse::XML_GetNodeFeature(const NodeInfoRecord *pNodeInfo, FeatureRecord *pFeature) {
  if (pNodeInfo == nullptr || pFeature == nullptr) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nType = pNodeInfo->nInterfaceType;
  const size_t nLayout = LayoutSize(nType);
  if (nLayout == 0) return GC_ERR_NOT_IMPLEMENTED;
  // Clears only the layout in use; bytes of the record beyond it keep what they held.
  std::memset(pFeature, 0, nLayout);
  return CallNodeMap(kFeatureRules, [&]() -> int {
    AutoLock lock(Ref()._GetLock());
    INode *pNode = FindTyped(Ref(), FieldText(pNodeInfo->chName), nType);
    if (pNode == nullptr) return GC_ERR_INVALID_PARAMETER;
    const char *pFunction = "XML_GetNodeFeature";
    // A plain value node has texts but no value to read, so it returns before access mode and
    // visibility are asked for.
    if (nType == intfIValue) {
      FeatureValueLayout &stFeature = pFeature->stValue;
      stFeature.nInterfaceType = nType;
      CopyText(pFunction, stFeature.chToolTip, pNode->GetToolTip());
      CopyText(pFunction, stFeature.chName, pNode->GetName());
      CopyText(pFunction, stFeature.chDisplayName, pNode->GetDisplayName());
      return 0;
    }
    const EAccessMode eAccess = pNode->GetAccessMode();
    // Write-only, unavailable and unimplemented nodes are not read: their values stay 0, but
    // access mode and visibility are still reported and the call succeeds.
    const bool bReadable = eAccess == RO || eAccess == RW;
    const uint32_t nVisibility = static_cast<uint32_t>(pNode->GetVisibility());
    if (nType == intfIEnumeration || nType == intfIEnumEntry) {
      FeatureEnumLayout &stFeature = pFeature->stEnum;
      // The caller's texts go in first and stand for a node that cannot be read. For a readable
      // node the tooltip and display name are then replaced by the node's own; the name stays the
      // caller's.
      CopyText(pFunction, stFeature.chName, FieldText(pNodeInfo->chName));
      CopyText(pFunction, stFeature.chDisplayName, FieldText(pNodeInfo->chDisplayName));
      CopyText(pFunction, stFeature.chToolTip, FieldText(pNodeInfo->chToolTip));
      stFeature.nVisibility = nVisibility;
      stFeature.iAccessMode = static_cast<int32_t>(eAccess);
      if (bReadable) {
        const int nRet = ReadEnumValues(pNode, stFeature);
        if (nRet != 0) return nRet;
        CopyText(pFunction, stFeature.chToolTip, pNode->GetToolTip());
        CopyText(pFunction, stFeature.chDisplayName, pNode->GetDisplayName());
      }
      return 0;
    }
    if (nType == intfIPort) {
      FeaturePortLayout &stFeature = pFeature->stPort;
      CopyText(pFunction, stFeature.chName, FieldText(pNodeInfo->chName));
      CopyText(pFunction, stFeature.chDisplayName, FieldText(pNodeInfo->chDisplayName));
      CopyText(pFunction, stFeature.chToolTip, FieldText(pNodeInfo->chToolTip));
      stFeature.nVisibility = nVisibility;
      stFeature.iAccessMode = static_cast<int32_t>(eAccess);
      // A port has no value in this layout, so being readable only refreshes its texts.
      if (bReadable) {
        CopyText(pFunction, stFeature.chToolTip, pNode->GetToolTip());
        CopyText(pFunction, stFeature.chDisplayName, pNode->GetDisplayName());
      }
      return 0;
    }
    FeatureNamedLayout &stFeature = pFeature->stNamed;
    CopyText(pFunction, stFeature.chName, FieldText(pNodeInfo->chName));
    CopyText(pFunction, stFeature.chDisplayName, FieldText(pNodeInfo->chDisplayName));
    CopyText(pFunction, stFeature.chToolTip, FieldText(pNodeInfo->chToolTip));
    stFeature.nVisibility = nVisibility;
    stFeature.iAccessMode = static_cast<int32_t>(eAccess);
    if (bReadable) {
      // Values are read before the texts are refreshed, so an exception from a read leaves the
      // caller's texts in place.
      ReadNamedValues(pNode, nType, stFeature);
      CopyText(pFunction, stFeature.chToolTip, pNode->GetToolTip());
      CopyText(pFunction, stFeature.chDisplayName, pNode->GetDisplayName());
    }
    return 0;
  });
}

// Commands, floats, strings and enumerations are written and the result returned at once. Integers
// and booleans go on after the switch: write, collect the invalidators, build their records, then
// run the callback. The node is found by the name in the record, not by any earlier lookup.
int CZtXmlParse::XML_UpdateNodeFeature(uint32_t nInterfaceType, FeatureRecord *pFeature) {
  if (pFeature == nullptr) return GC_ERR_INVALID_PARAMETER;
  switch (nInterfaceType) {
    case intfIInteger:
    case intfIBoolean:
      break;
    case intfICommand:
    case intfIFloat:
    case intfIString:
      return CallNodeMap(kFeatureRules, [&]() -> int {
        const FeatureNamedLayout &stFeature = pFeature->stNamed;
        const gcstring strName = FieldText(stFeature.chName);
        if (nInterfaceType == intfICommand) {
          ICommand *pCommand = FindNode<ICommand>(Ref(), strName);
          if (pCommand == nullptr) return GC_ERR_INVALID_PARAMETER;
          // The value fields are ignored for a command; its name alone is enough.
          pCommand->Execute(true);
        } else if (nInterfaceType == intfIFloat) {
          IFloat *pFloat = FindNode<IFloat>(Ref(), strName);
          if (pFloat == nullptr) return GC_ERR_INVALID_PARAMETER;
          pFloat->SetValue(stFeature.uValues.stFloat.dValue, true);
        } else {
          IString *pString = FindNode<IString>(Ref(), strName);
          if (pString == nullptr) return GC_ERR_INVALID_PARAMETER;
          pString->SetValue(FieldText(stFeature.uValues.stString.chValue), true);
        }
        return 0;
      });
    case intfIEnumeration:
      return CallNodeMap(kFeatureRules, [&]() -> int {
        FeatureEnumLayout &stFeature = pFeature->stEnum;
        AutoLock lock(Ref()._GetLock());
        IEnumeration *pEnum = FindNode<IEnumeration>(Ref(), FieldText(stFeature.chName));
        if (pEnum == nullptr) return GC_ERR_INVALID_PARAMETER;
        // The entry is chosen by its symbolic name. The number in the record is not an input: it
        // is overwritten with the entry's value, even if the write that follows fails.
        IEnumEntry *pEntry = pEnum->GetEntryByName(FieldText(stFeature.chCurrentSymbolic));
        if (pEntry == nullptr) return GC_ERR_ERROR;
        stFeature.nCurrentValue = pEntry->GetValue();
        pEnum->SetIntValue(stFeature.nCurrentValue, true);
        return 0;
      });
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }

  // Integer and boolean: write, then report the node's invalidators.
  const FeatureNamedLayout &stFeature = pFeature->stNamed;
  // Bounded copy, because the field may fill its array without a terminator, while
  // CollectInvalidators needs a terminated string.
  const std::string strName(stFeature.chName, strnlen(stFeature.chName, sizeof(stFeature.chName)));
  int nRet = CallNodeMap(kFeatureRules, [&]() -> int {
    if (nInterfaceType == intfIInteger) {
      IInteger *pInteger = FindNode<IInteger>(Ref(), strName);
      if (pInteger == nullptr) return GC_ERR_INVALID_PARAMETER;
      pInteger->SetValue(stFeature.uValues.stInteger.nValue, true);
    } else {
      IBoolean *pBoolean = FindNode<IBoolean>(Ref(), strName);
      if (pBoolean == nullptr) return GC_ERR_INVALID_PARAMETER;
      // Any nonzero number writes true.
      pBoolean->SetValue(stFeature.uValues.stBoolean.bValue != 0, true);
    }
    return 0;
  });
  // Past this point the value is written, so a later error code tells only that reporting the
  // invalidators failed, not that the feature kept its old value.
  if (nRet != 0) return nRet;

  // A node without invalidators is the usual case: an empty list.
  InvalidatorList stInvalidators;
  nRet = CollectInvalidators(strName.c_str(), &stInvalidators);
  // Tests for negative codes only: the answer 1, for a node without the property, goes on with an
  // empty list, and the callback still runs.
  if (nRet < 0) return nRet;

  std::unique_ptr<NodeList> pList(new (std::nothrow) NodeList());
  // The nothrow allocation turns a lack of memory into this return code instead of an exception.
  if (!pList) return GC_ERR_INVALID_PARAMETER;
  nRet = CallNodeMap(kFeatureRules, [&]() -> int {
    AutoLock lock(Ref()._GetLock());
    for (uint32_t i = 0; i < stInvalidators.nCount; ++i) {
      INode *pNode = Ref()._GetNode(stInvalidators.chNames[i]);
      // One name that the node map does not know ends the whole report, and the callback is not
      // called.
      if (pNode == nullptr) return GC_ERR_INVALID_PARAMETER;
      NodeInfoRecord &stEntry = pList->stNodes[i];
      // The name serves for all three texts; the node itself is asked only for its interface type.
      CopyText("XML_UpdateNodeFeature", stEntry.chName, stInvalidators.chNames[i]);
      CopyText("XML_UpdateNodeFeature", stEntry.chDisplayName, stInvalidators.chNames[i]);
      CopyText("XML_UpdateNodeFeature", stEntry.chToolTip, stInvalidators.chNames[i]);
      stEntry.nInterfaceType = static_cast<uint32_t>(pNode->GetPrincipalInterfaceType());
    }
    pList->nCount = stInvalidators.nCount;
    return 0;
  });
  if (nRet != 0) return nRet;

  // The callback runs without the node map's lock held.
  if (m_pfnFeatureCallback != nullptr) {
    // Exceptions from the callback stop here and become a return code. The list is freed when this
    // method returns, so a callback that needs the records later must copy them.
    try {
      m_pfnFeatureCallback(nInterfaceType, pFeature, pList.get(), m_pFeatureCallbackUser);
    } catch (...) {
      return GC_ERR_INVALID_PARAMETER;
    }
  }
  return 0;
}

// Here a node without the invalidator property is an error, whereas XML_UpdateNodeFeature takes
// the same answer 1 from CollectInvalidators as an empty list.
int CZtXmlParse::GetInvalidators(const char *pName, InvalidatorList *pList) {
  const int nRet = CollectInvalidators(pName, pList);
  return nRet == 1 ? ZT_ERR_NODEMAP_GENERIC : nRet;
}

// Answers 0 with the names found, perhaps none, 1 when a visited node has no pInvalidator
// property, or a negative code. An empty property sends the search along the pValue link to the
// next node, whose own property is then read.
int CZtXmlParse::CollectInvalidators(const char *pName, InvalidatorList *pList) {
  if (pList == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Done before anything can fail, so the count is valid on each path after it.
  std::memset(pList, 0, sizeof(*pList));
  try {
    AutoLock lock(Ref()._GetLock());
    gcstring strName(pName);
    // Visits the named node and up to 32 nodes behind it. The limit also ends a chain whose links
    // lead back to an earlier node, which would otherwise loop forever with the lock held.
    for (int nHop = 0; nHop <= kMaxValueHops; ++nHop) {
      INode *pNode = Ref()._GetNode(strName);
      // An unknown name, at the start or behind a link, is an empty list and no error.
      if (pNode == nullptr) return 0;
      gcstring strValue, strAttribute;
      if (!pNode->GetProperty("pInvalidator", strValue, strAttribute)) return 1;
      if (!strValue.empty()) {
        // Several invalidators come as one text separated by tabs.
        size_t nStart = 0;
        // For "A", tab, "B" the size is 3: the first pass takes position 0 to 1, the second 2 to
        // 3, and nStart = 4 ends the loop. Two tabs in a row give an empty piece, which is
        // skipped. Names beyond the array's size are dropped.
        while (nStart <= strValue.size() && pList->nCount < ZT_INVALIDATORS_MAX) {
          size_t nEnd = strValue.find('\t', nStart);
          if (nEnd == gcstring::npos) nEnd = strValue.size();
          if (nEnd > nStart)
            CopyText("GetInvalidators", pList->chNames[pList->nCount++], strValue.substr(nStart, nEnd - nStart));
          nStart = nEnd + 1;
        }
        return 0;
      }
      // The end of the chain without a single name: the list stays empty and the call succeeds.
      if (!pNode->GetProperty("pValue", strValue, strAttribute)) return 0;
      strName = strValue;
    }
    // Reached only when the hop limit is used up.
    return ZT_ERR_NODEMAP_GENERIC;
  } catch (...) {
    return ZT_ERR_NODEMAP_GENERIC;
  }
}

gcstring GetGenICamCLProtocolFolder() { return GenICam_3_0::GetGenICamCLProtocolFolder(); }

int GetGenICamCLProtocolFolder(gcstring &strFolder) {
  try {
    strFolder = GetGenICamCLProtocolFolder();
    return 0;
  } catch (const GenICam_3_0::RuntimeException &) {
    return ZT_ERR_NODEMAP_RUNTIME;
  } catch (...) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
}
