// Implementation of the light-controller register node map: the loaded
// document, the node cache and the typed feature operations.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "XmlParserImp/NodeMapTypes.h"
#include "XmlParserImp/XmlNode.h"
#include "ZtGenTLImp/IPort.h"

class CXmlParserImp {
 public:
  // The port is not owned and must outlive the map.
  explicit CXmlParserImp(IPort *pPort);
  ~CXmlParserImp();
  CXmlParserImp(const CXmlParserImp &) = delete;
  CXmlParserImp &operator=(const CXmlParserImp &) = delete;

  int LoadXml(const char *pXml, uint32_t nLength);
  int LoadXmlFromZip(const void *pZip, uint32_t nLength);

  // Node by name from the cache, else created and cached. With verify a node
  // found not implemented answers -80027.
  int GetNode(const char *pName, INode **ppNode, bool bVerify);
  // GetNode for a node of one class whose interface type is nInterfaceType;
  // any other node answers the wrong-node code.
  template <class T>
  int GetTypedNode(const char *pName, bool bVerify, int nInterfaceType, T **ppNode) {
    INode *pNode = nullptr;
    const int nRet = GetNode(pName, &pNode, bVerify);
    if (nRet != 0) return nRet;
    T *pTyped = dynamic_cast<T *>(pNode);
    if (pNode->GetInterfaceType() != nInterfaceType || pTyped == nullptr) return NODEMAP_ERR_WRONG_NODE;
    *ppNode = pTyped;
    return 0;
  }
  // Evaluates the node's pIsImplemented reference.
  int IsImplemented(const char *pName, bool *pbImplemented);

  int GetIntValue(const char *pName, int64_t *pnValue, bool bVerify);
  int SetIntValue(const char *pName, int64_t nValue, bool bVerify);
  int GetEnumValue(const char *pName, char *pSymbolic, uint64_t nSize, int64_t *pnValue, uint32_t *pnCount,
                   bool bVerify);
  int GetEnumValueEx(const char *pName, ENUM_VALUE_EX *pValue, bool bVerify);
  int SetEnumValue(const char *pName, int64_t nValue, bool bVerify);
  int ExecuteCommand(const char *pName, bool bVerify);
  int GetRegisterInfo(const char *pName, REGISTER_INFO *pInfo, bool bVerify);
  int RewriteAllFeatures();

  // Feature tests of RewriteAllFeatures.
  bool IsFeatureVisible(const XMLElement *pElement) const;
  bool IsFeatureAvailable(const XMLElement *pElement);
  bool IsFeatureWritable(const XMLElement *pElement) const;
  bool IsFeatureLocked(const XMLElement *pElement);

  // Number of cached nodes (for tests).
  size_t NodeCacheSize() const { return m_vecNodeCache.size(); }

 private:
  void ClearNodeCache();
  // The implemented test of one pIsImplemented reference; errors of the test
  // count as implemented.
  bool EvaluateImplemented(const XMLElement *pReference);
  // True when the reference names an IntSwissKnife that GetNode with verify
  // creates; its value then goes to *pnValue.
  bool ReadSwissKnifeReference(const XMLElement *pReference, int64_t *pnValue);
  void CollectCategory(const XMLElement *pCategory, std::set<const XMLElement *> &setVisited);
  void CollectFeature(const XMLElement *pFeature);
  bool PassesFeatureTests(const XMLElement *pElement);
  // Writes the node's current value back; a failed read writes nothing.
  int WriteBack(INode *pNode);

  std::unique_ptr<tinyxml2::XMLDocument> m_pDocument;
  const XMLElement *m_pRoot = nullptr;
  IPort *m_pPort;
  CNodeContext m_context;
  std::vector<std::unique_ptr<INode>> m_vecNodeCache;
  std::vector<INode *> m_vecFeatures;
};
