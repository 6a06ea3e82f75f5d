// Node-map access of a virtual camera or frame grabber: the module's GenICam
// description as a node map over the module's own register port, with typed
// feature access by name and the feature-tree browsing operations.
//
// No operation lets an exception out: GenICam exceptions become the node-map
// codes below, and a GenTL code that the owner's port reports during a
// feature access is answered unchanged.
#pragma once

#include <memory>
#include <cstddef>
#include <cstdint>

#include "NodeMap/NodeMapCall.h"
#include "Tools/FeatureTree.h"

namespace GenApi_3_0 {
class CNodeMapRef;
}
class CTLCXP;

// Result records; the caller owns and zeroes them.
struct IntNodeValue {
  int32_t nValue;
  int32_t nMax;
  int32_t nMin;
  int32_t nInc;
};

struct IntNodeValueEx {
  int64_t nValue;
  int64_t nMax;
  int64_t nMin;
  int64_t nInc;
};

struct FloatNodeValue {
  float fValue;
  float fMax;
  float fMin;
};

enum { ZT_STRING_NODE_VALUE_SIZE = 256, ZT_ENUM_NODE_ENTRIES_MAX = 64 };

struct StringNodeValue {
  char chValue[ZT_STRING_NODE_VALUE_SIZE];
  int64_t nMaxLength;
};

struct EnumNodeValue {
  uint32_t nValue;
  uint32_t nEntryCount;
  uint32_t nEntryValues[ZT_ENUM_NODE_ENTRIES_MAX];
};

class CZtXmlParse {
 public:
  explicit CZtXmlParse(const char *pName);
  // Releases the node map if ReleaseNodeMap was not called.
  ~CZtXmlParse();
  CZtXmlParse(const CZtXmlParse &) = delete;
  CZtXmlParse &operator=(const CZtXmlParse &) = delete;

  // Builds the node map "Device" from nLength bytes of XML text (up to the
  // first zero byte within them) and connects its port "Device" to pPort.
  // An object loads one description in its life: once a load has succeeded,
  // a further one answers -10101.
  int LoadXml(CTLCXP *pPort, const char *pXml, uint32_t nLength);
  // The same for a zip archive held in memory.
  int LoadZipXml(CTLCXP *pPort, const void *pZipData, uint32_t nSize);
  // Drops every cached value of the node map. -10107 when no load ever
  // created a node map reference, -10101 when the invalidation fails (also
  // after a load that failed).
  int InvalidateNodes();
  void ReleaseNodeMap();
  int SetFeatureCallback(FeatureChangeCallback pfnCallback, void *pUser);
  // Does nothing; nothing calls it.
  void NoOperation() {}

  // Typed accessors: 0, -1009 for refused arguments, a node-map code, or the
  // GenTL code of the owner's port. Reads bypass the node map's caches;
  // writes verify. Without a loaded node map they answer -10107.
  int GetNodeAccessMode(const char *pName, int32_t *piAccessMode);
  int ExecuteCommand(const char *pName);
  int SetBoolValue(const char *pName, bool bValue);
  int GetBoolValue(const char *pName, bool *pbValue);
  int SetStringValue(const char *pName, const char *pValue);
  int SetFloatValue(const char *pName, float fValue);
  int GetStringValue(const char *pName, StringNodeValue *pValue);
  int GetFloatValue(const char *pName, FloatNodeValue *pValue);
  int SetIntValue(const char *pName, int64_t nValue);
  int SetEnumValue(const char *pName, uint32_t nValue);
  int GetIntValue(const char *pName, IntNodeValue *pValue);
  int GetIntValueEx(const char *pName, IntNodeValueEx *pValue);
  int GetNodeInterfaceType(const char *pName, int32_t *piInterfaceType);
  int GetEnumValue(const char *pName, EnumNodeValue *pValue);
  int SetEnumValueByString(const char *pName, const char *pSymbolic);

  // Feature-tree browsing. Lists longer than a record's room are cut there.
  // XML_UpdateNodeFeature of an integer or boolean calls the feature
  // callback after the write, with an empty list for a node that has no
  // invalidators.
  int XML_GetRootNode(NodeInfoRecord *pRoot);
  int XML_GetChildren(const NodeInfoRecord *pParent, NodeList *pChildren);
  int XML_GetNodeFeature(const NodeInfoRecord *pNode, FeatureRecord *pFeature);
  int XML_UpdateNodeFeature(uint32_t nInterfaceType, FeatureRecord *pFeature);
  // 0 with the names (none for an unknown node); -10101 when the node has no
  // "pInvalidator" property.
  int GetInvalidators(const char *pName, InvalidatorList *pList);

 private:
  // The node map reference; throws the AccessException of an empty
  // reference when none exists.
  GenApi_3_0::CNodeMapRef &Ref() const;
  int Load(CTLCXP *pPort, const void *pData, size_t nSize, bool bZipped);
  // Invalidator walk: 0 with the list filled, 1 when the node has no
  // "pInvalidator" property (the list stays empty), or an error code.
  int CollectInvalidators(const char *pName, InvalidatorList *pList);

  FeatureChangeCallback m_pfnFeatureCallback;
  void *m_pFeatureCallbackUser;
  std::unique_ptr<GenApi_3_0::CNodeMapRef> m_pNodeMapRef;
  char m_chName[128];
};
