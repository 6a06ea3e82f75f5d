// The node map, the factory and the reference object of the public surface.
#include <cstring>
#include <new>

#include "Internal.h"

namespace ZtGenApiImpl {

// Nodes refer to each other by plain pointers, while m_vecNodes owns them, so they all live
// exactly as long as the map.
CNodeMapImpl::~CNodeMapImpl() = default;

// Takes ownership of the node. A hidden node is owned and polled like any other but cannot be
// found by name or listed.
void CNodeMapImpl::Add(std::unique_ptr<CNode> pNode, bool bPublic) {
  // The plain pointer is taken before the move, which leaves pNode empty.
  CNode *p = pNode.get();
  p->SetPublic(bPublic);
  m_vecNodes.push_back(std::move(pNode));
  if (!bPublic) return;
  // emplace does not replace an existing entry, so the first node added under a name is the one
  // that Find returns.
  m_mapByName.emplace(p->Name(), p);
  m_vecPublic.push_back(p);
}

// Tries the name as given first, then without its name space prefix, so "Std::Gain" leads to the
// node Gain. Returns null when neither form is known.
CNode *CNodeMapImpl::Find(const std::string &strName) const {
  auto it = m_mapByName.find(strName);
  if (it != m_mapByName.end()) return it->second;
  for (const char *pPrefix : {"Std::", "Cust::"}) {
    const size_t n = std::strlen(pPrefix);
    if (strName.compare(0, n, pPrefix) == 0) {
      it = m_mapByName.find(strName.substr(n));
      if (it != m_mapByName.end()) return it->second;
    }
  }
  return nullptr;
}

void CNodeMapImpl::GetNodes(NodeList_t &Nodes) const {
  CGuard g(m_lock);
  // Replaces the caller's list with the public nodes in the order in which they were added.
  Nodes.assign(m_vecPublic.begin(), m_vecPublic.end());
}

INode *CNodeMapImpl::GetNode(const gcstring &Name) const {
  CGuard g(m_lock);
  return Find(Name.str());
}

void CNodeMapImpl::InvalidateNodes() const {
  CGuard g(m_lock);
  // Cached bytes live in the registers alone, so going through them covers every node. Hidden
  // nodes need no separate treatment.
  for (CRegisterNode *p : m_vecRegisters) p->InvalidateCache();
}

bool CNodeMapImpl::Connect(IPort *pPort, const gcstring &PortName) const {
  CGuard g(m_lock);
  // An unknown name gives null and so does a node of another kind; both end in the same false
  // result, as does a null port.
  auto *pNode = dynamic_cast<CPortNode *>(Find(PortName.str()));
  if (!pNode || !pPort) return false;
  pNode->Attach(pPort);
  // Bytes cached so far came from whatever was attached before. Registers on other ports keep
  // their caches.
  for (CRegisterNode *p : m_vecRegisters)
    if (p->Port() == pNode) p->InvalidateCache();
  return true;
}

bool CNodeMapImpl::Connect(IPort *pPort) const {
  CGuard g(m_lock);
  // The port named like the device has priority. The nested Connect takes the lock again, so the
  // lock must allow the same thread to enter twice.
  if (dynamic_cast<CPortNode *>(Find(m_strDeviceName))) return Connect(pPort, m_strDeviceName);
  CPortNode *pOnly = nullptr;
  for (CNode *p : m_vecPublic)
    if (auto *pPortNode = dynamic_cast<CPortNode *>(p)) {
      // With two or more public ports the choice would be a guess, so nothing is connected.
      if (pOnly) return false;
      pOnly = pPortNode;
    }
  return pOnly ? Connect(pPort, pOnly->Name()) : false;
}

void CNodeMapImpl::Poll(int64_t ElapsedTime) {
  CGuard g(m_lock);
  // Goes through the owned nodes, hidden ones included. Each node adds up its own elapsed time and
  // decides whether its polling time has come.
  for (const auto &p : m_vecNodes) p->Poll(ElapsedTime);
}

// Drops the caches beneath the nodes linked to the written one: those it invalidates and those it
// selects. After a selector changes, a selected feature is thus read afresh. No lock is taken
// here, so the public caller must already hold it.
void CNodeMapImpl::OnWritten(CNode *pNode) {
  for (CNode *p : pNode->Invalidated())
    for (CRegisterNode *r : p->Terminals()) r->InvalidateCache();
  for (CNode *p : pNode->Selected())
    for (CRegisterNode *r : p->Terminals()) r->InvalidateCache();
}

// Handles registers that share bytes on the same port, such as several entries of one struct. The
// written register is left out because WriteBytes looks after its own cache.
void CNodeMapImpl::InvalidateOverlapping(const CRegisterNode *pWritten, int64_t nAddress, int64_t nLength) {
  for (CRegisterNode *p : m_vecRegisters)
    if (p != pWritten && p->Port() == pWritten->Port() && p->CacheOverlaps(nAddress, nLength)) p->InvalidateCache();
}

namespace {

// Turns a failed allocation into the library's own exception type; other exceptions pass through
// unchanged. The map stays in a unique_ptr until the caller releases it.
std::unique_ptr<CNodeMapImpl> Build(const char *pXml, size_t nSize, const std::string &strDevice, bool bSuppress) {
  try {
    return BuildNodeMap(pXml, nSize, strDevice, bSuppress);
  } catch (const std::bad_alloc &) {
    throw GenICam_3_0::BadAllocException("out of memory while loading the description");
  }
}

std::string Unzip(const void *pData, size_t nSize) {
  try {
    return ExtractZippedXml(pData, nSize);
  } catch (const std::bad_alloc &) {
    throw GenICam_3_0::BadAllocException("out of memory while unpacking the description");
  }
}

bool LooksZipped(const void *pData, size_t nSize) {
  // The size is tested first, so data shorter than four bytes is not read past its end and counts
  // as plain text.
  return pData && nSize >= 4 && std::memcmp(pData, "PK\x03\x04", 4) == 0;
}

}  // namespace

}  // namespace ZtGenApiImpl

namespace GenApi_3_0 {

using namespace ZtGenApiImpl;

// ---- factory ----

struct CNodeMapFactory::Impl {
  // Holds the unpacked text. It is a copy, so the caller's buffer may go away once the factory is
  // built.
  std::string strXml;
  bool bSuppressStrings = false;
};

// Leaves m_pImpl null, which is how IsEmpty and CreateNodeMap recognise a factory without a
// description.
CNodeMapFactory::CNodeMapFactory() = default;

// Unpacking happens here, but the XML is not parsed until CreateNodeMap. A damaged archive
// therefore fails now, a faulty description later. The cache usage argument has no effect.
CNodeMapFactory::CNodeMapFactory(EContentType ContentType, const void *pData, size_t Size, ECacheUsage_t,
                                 bool SuppressStrings)
    : m_pImpl(std::make_unique<Impl>()) {
  if (!pData || Size == 0) throw GenICam_3_0::InvalidArgumentException("no description data given");
  m_pImpl->bSuppressStrings = SuppressStrings;
  // The zipped type is taken at its word, and the first bytes are inspected for the automatic type
  // alone. Any other type is stored as it stands.
  const bool bZipped =
      ContentType == ContentType_ZippedXml || (ContentType == ContentType_Auto && LooksZipped(pData, Size));
  if (bZipped)
    m_pImpl->strXml = Unzip(pData, Size);
  else
    m_pImpl->strXml.assign(static_cast<const char *>(pData), Size);
}

CNodeMapFactory::CNodeMapFactory(EContentType ContentType, const gcstring &XmlData, ECacheUsage_t CacheUsage,
                                 bool SuppressStrings)
    : CNodeMapFactory(ContentType, XmlData.data(), XmlData.size(), CacheUsage, SuppressStrings) {}

CNodeMapFactory::~CNodeMapFactory() = default;

bool CNodeMapFactory::IsEmpty() const { return !m_pImpl; }

// Builds a new map from the stored text on each call, so one factory can serve several devices.
// The caller receives ownership and ends it with Destroy.
INodeMap *CNodeMapFactory::CreateNodeMap(const gcstring &DeviceName) {
  if (!m_pImpl) throw GenICam_3_0::RuntimeException("the factory holds no description");
  return Build(m_pImpl->strXml.data(), m_pImpl->strXml.size(), DeviceName.str(), m_pImpl->bSuppressStrings).release();
}

// ---- reference ----

struct CNodeMapRef::Holder {
  explicit Holder(INodeMap *p) : pMap(p) {}
  // Destroys the map when the last reference sharing this holder is gone. The pointer is not
  // tested, because _Attach has already refused null.
  ~Holder() { pMap->Destroy(); }
  // A copied holder would destroy the same map twice.
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;
  INodeMap *pMap;
};

CNodeMapRef::CNodeMapRef(const gcstring &DeviceName) : m_strDeviceName(DeviceName) {}
// Copies share the holder and thus the same map; no node is duplicated.
CNodeMapRef::CNodeMapRef(const CNodeMapRef &other) = default;
CNodeMapRef &CNodeMapRef::operator=(const CNodeMapRef &other) = default;
CNodeMapRef::~CNodeMapRef() = default;

void CNodeMapRef::_LoadXMLFromString(const gcstring &XMLData) {
  // Tested before the build, so a second load fails without parsing the text and leaves the
  // present map alone.
  if (_IsValid()) throw GenICam_3_0::RuntimeException("Node map already created");
  _Attach(Build(XMLData.data(), XMLData.size(), m_strDeviceName.str(), false).release());
}

void CNodeMapRef::_LoadXMLFromStringNoStrings(const gcstring &XMLData) {
  if (_IsValid()) throw GenICam_3_0::RuntimeException("Node map already created");
  // The final true makes the loader skip the ToolTip and Description members of the nodes.
  _Attach(Build(XMLData.data(), XMLData.size(), m_strDeviceName.str(), true).release());
}

void CNodeMapRef::_LoadXMLFromZIPData(const void *zipData, size_t zipSize) {
  if (_IsValid()) throw GenICam_3_0::RuntimeException("Node map already created");
  const std::string strXml = Unzip(zipData, zipSize);
  _Attach(Build(strXml.data(), strXml.size(), m_strDeviceName.str(), false).release());
}

void CNodeMapRef::_LoadXMLFromZIPDataNoStrings(const void *zipData, size_t zipSize) {
  if (_IsValid()) throw GenICam_3_0::RuntimeException("Node map already created");
  const std::string strXml = Unzip(zipData, zipSize);
  _Attach(Build(strXml.data(), strXml.size(), m_strDeviceName.str(), true).release());
}

// Takes over the map even when it fails: every error path past the null test destroys it, so the
// caller must not use or free the pointer after an exception.
void CNodeMapRef::_Attach(INodeMap *pNodeMap) {
  if (!pNodeMap) throw GenICam_3_0::InvalidArgumentException("no node map given");
  if (_IsValid()) {
    pNodeMap->Destroy();
    throw GenICam_3_0::RuntimeException("Node map already created");
  }
  try {
    m_pHolder = std::make_shared<Holder>(pNodeMap);
  } catch (const std::bad_alloc &) {
    // If make_shared cannot allocate, no Holder exists whose destructor could do this.
    pNodeMap->Destroy();
    throw GenICam_3_0::BadAllocException("out of memory while attaching the node map");
  }
}

// Gives up this reference's share. The map lives on while a copy still holds it.
void CNodeMapRef::_Destroy() { m_pHolder.reset(); }

bool CNodeMapRef::_IsValid() const { return m_pHolder != nullptr; }

INodeMap *CNodeMapRef::_GetPtr() const { return m_pHolder ? m_pHolder->pMap : nullptr; }

// The forwarding methods below go through here, so on an empty reference they throw. _GetPtr
// returns null in that case instead.
INodeMap &CNodeMapRef::Map() const {
  if (!m_pHolder) throw GenICam_3_0::AccessException("Feature not present (reference not valid)");
  return *m_pHolder->pMap;
}

gcstring CNodeMapRef::_GetDeviceName() const { return Map().GetDeviceName(); }
void CNodeMapRef::_GetNodes(NodeList_t &Nodes) const { Map().GetNodes(Nodes); }
INode *CNodeMapRef::_GetNode(const gcstring &Name) const { return Map().GetNode(Name); }
void CNodeMapRef::_InvalidateNodes() const { Map().InvalidateNodes(); }
bool CNodeMapRef::_Connect(IPort *pPort, const gcstring &PortName) const { return Map().Connect(pPort, PortName); }
bool CNodeMapRef::_Connect(IPort *pPort) const { return Map().Connect(pPort); }
void CNodeMapRef::_Poll(int64_t ElapsedTime) { Map().Poll(ElapsedTime); }
CLock &CNodeMapRef::_GetLock() const { return Map().GetLock(); }

}  // namespace GenApi_3_0
