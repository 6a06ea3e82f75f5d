// Loading a description: XML text or a zip archive in memory, parsed with
// tinyxml2 into the node graph; references resolved, cycles refused.
#include <tinyxml2.h>
#include <unzip.h>

#include <cctype>
#include <cstring>
#include <unordered_map>

#include "Internal.h"

namespace ZtGenApiImpl {

namespace {

// The uncompressed description taken from an archive is limited to this.
constexpr uint64_t kMaxZippedXmlSize = 256ULL * 1024 * 1024;

// Suffixes for the cycle message in CheckCycles, indexed by EAspect, so their order has to match
// that enum: index 2 on a node named Width prints Width.Max, while index 0 prints the bare name.
const char *const kAspectNames[A_COUNT] = {"", ".Min", ".Max", ".Inc", ".AccessMode", ""};

// IntReg and MaskedIntReg share one class and differ in the flag passed. The kind string is kept
// in the node as well, since the fallback class alone would not tell which element it came from.
std::unique_ptr<CNode> MakeNode(CNodeMapImpl &map, const std::string &strKind, const std::string &strName) {
  if (strKind == "Category") return std::make_unique<CCategoryNode>(map, strName, strKind);
  if (strKind == "Integer") return std::make_unique<CIntegerNode>(map, strName, strKind);
  if (strKind == "IntReg") return std::make_unique<CIntRegNode>(map, strName, strKind, false);
  if (strKind == "MaskedIntReg") return std::make_unique<CIntRegNode>(map, strName, strKind, true);
  if (strKind == "Float") return std::make_unique<CFloatNode>(map, strName, strKind);
  if (strKind == "FloatReg") return std::make_unique<CFloatRegNode>(map, strName, strKind);
  if (strKind == "Converter") return std::make_unique<CConverterNode>(map, strName, strKind);
  if (strKind == "IntConverter") return std::make_unique<CIntConverterNode>(map, strName, strKind);
  if (strKind == "SwissKnife") return std::make_unique<CSwissKnifeNode>(map, strName, strKind);
  if (strKind == "IntSwissKnife") return std::make_unique<CIntSwissKnifeNode>(map, strName, strKind);
  if (strKind == "Enumeration") return std::make_unique<CEnumerationNode>(map, strName, strKind);
  if (strKind == "Boolean") return std::make_unique<CBooleanNode>(map, strName, strKind);
  if (strKind == "Command") return std::make_unique<CCommandNode>(map, strName, strKind);
  if (strKind == "String") return std::make_unique<CStringNode>(map, strName, strKind);
  if (strKind == "StringReg") return std::make_unique<CStringRegNode>(map, strName, strKind);
  if (strKind == "Register") return std::make_unique<CRawRegisterNode>(map, strName, strKind);
  if (strKind == "Port") return std::make_unique<CPortNode>(map, strName, strKind);
  // Node and the kinds the engine does not evaluate (ConfRom, TextDesc,
  // IntKey, AdvFeatureLock, SmartFeature, DcamLock and the like) are plain
  // nodes: they can be found and referenced, but have no value.
  return std::make_unique<CNode>(map, strName, strKind);
}

// Decides whether an element without a Name is an error or is skipped. Named elements do not pass
// through here, so an unlisted kind that has a name still becomes a plain node.
bool IsNodeKind(const std::string &strKind) {
  static const char *const kKinds[] = {"Category",    "Integer",   "IntReg",       "MaskedIntReg", "Float",
                                       "FloatReg",    "Converter", "IntConverter", "SwissKnife",   "IntSwissKnife",
                                       "Enumeration", "Boolean",   "Command",      "String",       "StringReg",
                                       "Register",    "Port",      "Node"};
  for (const char *p : kKinds)
    if (strKind == p) return true;
  return false;
}

// ---- zip archive in memory ----

struct CMemoryFile {
  // Borrowed from the caller of ExtractZippedXml, and not freed here.
  const uint8_t *pData;
  uint64_t nSize;
  uint64_t nPos;
};

// The opaque pointer is the CMemoryFile itself. Returning it as the stream hands the same object
// to the read, tell and seek callbacks.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void *, int) { return opaque; }

// Near the end the read is short instead of failing: with 100 bytes and position 90, a request for
// 16 copies 10 and the next one returns 0. The comparison before the subtraction keeps the
// unsigned difference from wrapping.
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void *buf, uLong size) {
  auto *f = static_cast<CMemoryFile *>(stream);
  const uint64_t nLeft = f->nPos < f->nSize ? f->nSize - f->nPos : 0;
  const uint64_t n = size < nLeft ? size : nLeft;
  if (n) std::memcpy(buf, f->pData + f->nPos, static_cast<size_t>(n));
  f->nPos += n;
  return static_cast<uLong>(n);
}

// Zero bytes written reports failure, as the archive is read-only.
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void *, uLong) { return 0; }

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<CMemoryFile *>(stream)->nPos; }

// Moves within 0 to nSize, the end included; a refused seek leaves the position as it was. With
// 100 bytes and position 40, a relative offset of 60 lands on 100 and 61 returns -1. Offsets are
// unsigned, so from the end just 0 is accepted.
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto *f = static_cast<CMemoryFile *>(stream);
  uint64_t nBase = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      nBase = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      nBase = f->nPos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      nBase = f->nSize;
      break;
    default:
      return -1;
  }
  // Testing the offset alone first bounds both terms by nSize, so a huge offset cannot wrap the
  // sum back into range.
  if (offset > f->nSize || nBase + offset > f->nSize) return -1;
  f->nPos = nBase + offset;
  return 0;
}

int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }

int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// Owns the unzip handle so that each throw in ExtractZippedXml still releases it. Whoever opens or
// closes the current entry must keep m_bFileOpen in step; copying is disabled because two owners
// would close the handle twice.
class CUnzip {
 public:
  explicit CUnzip(unzFile h) : m_h(h) {}
  ~CUnzip() {
    // The entry has to be closed before the archive it belongs to.
    if (m_bFileOpen) unzCloseCurrentFile(m_h);
    if (m_h) unzClose(m_h);
  }
  CUnzip(const CUnzip &) = delete;
  CUnzip &operator=(const CUnzip &) = delete;
  unzFile Get() const { return m_h; }
  bool m_bFileOpen = false;

 private:
  unzFile m_h;
};

bool EndsWithXml(const std::string &s) {
  if (s.size() < 4) return false;
  std::string t = s.substr(s.size() - 4);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == ".xml";
}

}  // namespace

// Returns the first entry, in directory order, whose name ends in .xml in any letter case; later
// ones are not looked at. Failures are reported by throwing, so a returned string has been read to
// its end and has passed the checksum.
std::string ExtractZippedXml(const void *pData, size_t nSize) {
  if (!pData || nSize == 0) ThrowRuntime("the zipped description is empty");
  // Declared before zip so that it is destroyed after it: closing the archive still goes through
  // the callbacks, which use this object.
  CMemoryFile file{static_cast<const uint8_t *>(pData), nSize, 0};
  zlib_filefunc64_def funcs;
  funcs.zopen64_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell64_file = MemTell;
  funcs.zseek64_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  funcs.opaque = &file;
  CUnzip zip(unzOpen2_64("memory", &funcs));
  if (!zip.Get()) ThrowRuntime("the zipped description is no zip archive");
  int rc = unzGoToFirstFile(zip.Get());
  while (rc == UNZ_OK) {
    unz_file_info64 info;
    char name[512];
    if (unzGetCurrentFileInfo64(zip.Get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      ThrowRuntime("the zip archive has a damaged directory");
    // A name that fills the buffer comes back without a terminator. Setting one here bounds the
    // string, and the suffix test then sees at most the first 511 bytes.
    name[sizeof name - 1] = '\0';
    if (EndsWithXml(name)) {
      // Bit 0 of the entry's flags marks encryption in the zip format.
      if (info.flag & 1) ThrowRuntime("the description in the zip archive is encrypted");
      // This is the size the directory declares. The loop below counts the bytes really unpacked
      // as well, because the two need not agree.
      if (info.uncompressed_size > kMaxZippedXmlSize) ThrowRuntime("the description in the zip archive is too large");
      if (unzOpenCurrentFile(zip.Get()) != UNZ_OK) ThrowRuntime("the description in the zip archive cannot be opened");
      zip.m_bFileOpen = true;
      std::string strXml;
      char chunk[65536];
      for (;;) {
        // A negative result is an error, zero is the end of the entry, and otherwise it is the
        // number of bytes placed in chunk.
        const int n = unzReadCurrentFile(zip.Get(), chunk, sizeof chunk);
        if (n < 0) ThrowRuntime("the description in the zip archive is damaged");
        if (n == 0) break;
        if (strXml.size() + static_cast<size_t>(n) > kMaxZippedXmlSize)
          ThrowRuntime("the description in the zip archive is too large");
        strXml.append(chunk, static_cast<size_t>(n));
      }
      // Cleared before the close so that a throw on the next line does not make the destructor
      // close the entry again.
      zip.m_bFileOpen = false;
      // The checksum is compared at close, and just when the entry was read to its end, which is
      // why the loop runs until it gets zero.
      if (unzCloseCurrentFile(zip.Get()) != UNZ_OK)
        ThrowRuntime("the description in the zip archive fails its checksum");
      return strXml;
    }
    rc = unzGoToNextFile(zip.Get());
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) ThrowRuntime("the zip archive has a damaged directory");
  ThrowRuntime("the zip archive holds no .xml file");
}

// ---- loader ----

void CLoader::Fail(const CNode &node, const std::string &strMessage) const {
  // Does not return. Ref, PortRef and YesNo rely on that, as they have no path for carrying on
  // after it.
  ThrowRuntime(node.Kind() + " '" + node.Name() + "' " + strMessage);
}

// Looks the name up in the map, so the nodes must have been collected before any of them is
// loaded. The result is not null: an empty or unknown name throws.
CNode *CLoader::Ref(const CNode &owner, const tinyxml2::XMLElement *pRef) const {
  const std::string strName = ElementText(pRef);
  if (strName.empty()) Fail(owner, std::string("has an empty ") + pRef->Name());
  CNode *p = m_map.Find(strName);
  if (!p) Fail(owner, std::string("refers to the missing node '") + strName + "' (" + pRef->Name() + ")");
  return p;
}

// Null means the element is absent. An element that is present but names a missing node still
// throws through Ref.
CNode *CLoader::RefOpt(const CNode &owner, const CElem &e, const char *pName) const {
  const tinyxml2::XMLElement *p = e.First(pName);
  return p ? Ref(owner, p) : nullptr;
}

// Keeps the order given by the element and any repeated names; no match gives an empty vector.
std::vector<CNode *> CLoader::RefAll(const CNode &owner, const CElem &e, const char *pName) const {
  std::vector<CNode *> out;
  for (const tinyxml2::XMLElement *p : e.All(pName)) out.push_back(Ref(owner, p));
  return out;
}

CPortNode *CLoader::PortRef(const CNode &owner, const CElem &e) const {
  const tinyxml2::XMLElement *p = e.First("pPort");
  if (!p) Fail(owner, "has no pPort");
  CNode *pNode = Ref(owner, p);
  auto *pPort = dynamic_cast<CPortNode *>(pNode);
  if (!pPort) Fail(owner, "pPort names '" + pNode->Name() + "', which is no Port");
  return pPort;
}

int64_t CLoader::Int(const CNode &owner, const std::string &strText, const char *pWhat) const {
  int64_t n = 0;
  if (!StringToInt(strText, n)) Fail(owner, std::string("has a bad ") + pWhat + " '" + strText + "'");
  return n;
}

double CLoader::Real(const CNode &owner, const std::string &strText, const char *pWhat) const {
  double d = 0;
  if (!StringToFloat(strText, d)) Fail(owner, std::string("has a bad ") + pWhat + " '" + strText + "'");
  return d;
}

// Since a missing attribute and the text 0 both yield 0, bPresent tells them apart. A present
// attribute that does not parse throws.
int64_t CLoader::IntAttr(const CNode &owner, const tinyxml2::XMLElement *pElem, const char *pAttr,
                         bool &bPresent) const {
  const char *p = pElem->Attribute(pAttr);
  bPresent = p != nullptr;
  return p ? Int(owner, p, pAttr) : 0;
}

// Letter case matters beyond the spellings listed: yes and Yes are accepted, YES throws.
bool CLoader::YesNo(const CNode &owner, const std::string &strText, const char *pWhat) const {
  if (strText == "Yes" || strText == "yes" || strText == "true" || strText == "1") return true;
  if (strText == "No" || strText == "no" || strText == "false" || strText == "0") return false;
  Fail(owner, std::string("has a bad ") + pWhat + " '" + strText + "'");
}

// Adds a node and loads it at once instead of queueing it, so it suits calls made during loading,
// when the named nodes are already in the map. The map takes ownership; the returned pointer is
// borrowed from it.
CNode *CLoader::AddHidden(std::unique_ptr<CNode> pNode, const tinyxml2::XMLElement *pElem) {
  CNode *p = pNode.get();
  m_map.Add(std::move(pNode), false);
  p->Load(*this, CElem(pElem, nullptr));
  return p;
}

// Names share one space across the whole description, groups included, so a second use throws.
// Loading is put off to Build because a node may refer to one that stands later in the text.
void CLoader::AddNode(std::unique_ptr<CNode> pNode, const tinyxml2::XMLElement *pMain,
                      const tinyxml2::XMLElement *pOuter) {
  if (m_map.Find(pNode->Name()))
    ThrowRuntime("the description names '" + pNode->Name() + "' twice (line " + std::to_string(pMain->GetLineNum()) +
                 ")");
  // The raw pointer has to be taken before the move in the next statement empties pNode.
  m_vecPending.push_back({pNode.get(), pMain, pOuter});
  m_map.Add(std::move(pNode), true);
}

// First pass: creates the nodes without reading their contents. Groups are flattened by recursion
// and leave no node behind.
void CLoader::Collect(const tinyxml2::XMLElement *pParent) {
  for (const tinyxml2::XMLElement *p = pParent->FirstChildElement(); p; p = p->NextSiblingElement()) {
    const std::string strKind = p->Name();
    if (strKind == "Group") {
      Collect(p);
      continue;
    }
    const std::string strName = ElementAttribute(p, "Name");
    if (strKind == "StructReg") {
      for (const tinyxml2::XMLElement *q = p->FirstChildElement("StructEntry"); q;
           q = q->NextSiblingElement("StructEntry")) {
        const std::string strEntry = ElementAttribute(q, "Name");
        if (strEntry.empty()) ThrowRuntime("StructEntry without Name (line " + std::to_string(q->GetLineNum()) + ")");
        // Each StructEntry becomes a masked register of its own, while the enclosing StructReg
        // gets no node. The outer element goes along as pOuter so that loading can reach both.
        AddNode(std::make_unique<CIntRegNode>(m_map, strEntry, "StructEntry", true), q, p);
      }
      continue;
    }
    if (strName.empty()) {
      // Elements of other kinds without a name (extensions) are skipped.
      if (IsNodeKind(strKind)) ThrowRuntime(strKind + " without Name (line " + std::to_string(p->GetLineNum()) + ")");
      continue;
    }
    std::unique_ptr<CNode> pNode = MakeNode(m_map, strKind, strName);
    // Taken before the move below; it stays valid because the map then owns the node.
    auto *pEnum = dynamic_cast<CEnumerationNode *>(pNode.get());
    AddNode(std::move(pNode), p, nullptr);
    if (!pEnum) continue;
    for (const tinyxml2::XMLElement *q = p->FirstChildElement("EnumEntry"); q; q = q->NextSiblingElement("EnumEntry")) {
      const std::string strEntry = ElementAttribute(q, "Name");
      if (strEntry.empty()) ThrowRuntime("EnumEntry without Name (line " + std::to_string(q->GetLineNum()) + ")");
      // The entry is registered under a name built from both parts, for example
      // EnumEntry_PixelFormat_Mono8, so two enumerations may each have a Mono8. A repeat within
      // one enumeration is caught by AddNode.
      auto pEntry = std::make_unique<CEnumEntryNode>(m_map, "EnumEntry_" + strName + "_" + strEntry, strEntry, pEnum);
      pEnum->AddEntry(pEntry.get());
      AddNode(std::move(pEntry), q, nullptr);
    }
  }
}

// Depth-first search over pairs of node and aspect, with an explicit stack so that long chains do
// not use up the call stack. Pairs matter: A.Max needing B while B needs A.Min is allowed, but
// A.Max needing B.Max and B.Max needing A.Max is a cycle.
void CLoader::CheckCycles() const {
  const auto &nodes = m_map.All();
  std::unordered_map<const CNode *, size_t> index;
  index.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) index[nodes[i].get()] = i;
  std::vector<uint8_t> state(nodes.size() * A_COUNT, 0);  // 0 new, 1 on the path, 2 done
  struct Frame {
    CNode *pNode;
    EAspect eAspect;
    DepList deps;
    size_t nNext;
  };
  std::vector<Frame> path;
  // Flattens a pair into one slot: with six aspects, node 3 and aspect 2 give 3 * 6 + 2 = 20. A
  // dependency on a node outside the map makes at() throw.
  auto key = [&](const CNode *p, EAspect a) { return index.at(p) * A_COUNT + a; };
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (int a = 0; a < A_COUNT; ++a) {
      if (state[key(nodes[i].get(), static_cast<EAspect>(a))]) continue;
      path.push_back({nodes[i].get(), static_cast<EAspect>(a), {}, 0});
      nodes[i]->Deps(static_cast<EAspect>(a), path.back().deps);
      state[key(nodes[i].get(), static_cast<EAspect>(a))] = 1;
      while (!path.empty()) {
        Frame &f = path.back();
        // Everything this pair depends on has been followed without meeting a cycle, so it is done
        // and later paths may skip it.
        if (f.nNext == f.deps.size()) {
          state[key(f.pNode, f.eAspect)] = 2;
          path.pop_back();
          continue;
        }
        // Copied, because the push_back below may move the frames and leave f dangling.
        const CDep d = f.deps[f.nNext++];
        uint8_t &s = state[key(d.pNode, d.eAspect)];
        // Two nodes sharing a dependency are no cycle; the shared part is walked once.
        if (s == 2) continue;
        // State 1 means the pair is still on the path, so the search for nStart is bound to find
        // it. Steps leading up to the cycle are dropped: for X -> A -> B -> A the message shows A
        // -> B -> A.
        if (s == 1) {
          std::string strCycle;
          size_t nStart = 0;
          while (path[nStart].pNode != d.pNode || path[nStart].eAspect != d.eAspect) ++nStart;
          for (size_t k = nStart; k < path.size(); ++k)
            strCycle += path[k].pNode->Name() + kAspectNames[path[k].eAspect] + " -> ";
          strCycle += d.pNode->Name() + kAspectNames[d.eAspect];
          ThrowRuntime("the description holds a reference cycle: " + strCycle);
        }
        s = 1;
        Frame next{d.pNode, d.eAspect, {}, 0};
        d.pNode->Deps(d.eAspect, next.deps);
        path.push_back(std::move(next));
      }
    }
  }
}

// The order is fixed: collect names, load contents, link back, then check for cycles. Loading
// needs the names present, and the last two steps need the references that loading resolved.
void CLoader::Build(const tinyxml2::XMLElement *pRoot) {
  Collect(pRoot);
  // Nodes may be appended (inline address formulas) while loading.
  for (size_t i = 0; i < m_vecPending.size(); ++i) {
    // A copy stays valid even if the vector grows during Load.
    const Pending p = m_vecPending[i];
    p.pNode->Load(*this, CElem(p.pMain, p.pOuter));
  }
  DepList deps;
  for (const auto &pNode : m_map.All()) {
    deps.clear();
    for (int a = 0; a < A_COUNT; ++a) pNode->Deps(static_cast<EAspect>(a), deps);
    // A node that depends on one of its own aspects is not made its own parent; CheckCycles still
    // follows that dependency.
    for (const CDep &d : deps)
      if (d.pNode != pNode.get()) d.pNode->AddParent(pNode.get());
    if (auto *pCat = dynamic_cast<CCategoryNode *>(pNode.get()))
      for (CNode *pFeature : pCat->Features()) pFeature->AddParent(pNode.get());
    // Turns the link around: if X lists Y as an invalidator, Y records X as a node it invalidates.
    for (CNode *pInvalidator : pNode->Invalidators()) pInvalidator->AddInvalidated(pNode.get());
  }
  CheckCycles();
}

// Any failure throws, and the unique_ptr then frees the half-built map, so a caller gets a
// complete map or none.
std::unique_ptr<CNodeMapImpl> BuildNodeMap(const char *pXml, size_t nSize, const std::string &strDeviceName,
                                           bool bSuppressStrings) {
  if (!pXml || nSize == 0) ThrowRuntime("the description is empty");
  // The first argument turns on entity decoding, so &lt; in a formula reads as a less-than sign.
  // The document dies on return, hence nodes must copy what they need and keep no element
  // pointers.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(pXml, nSize) != tinyxml2::XML_SUCCESS)
    ThrowRuntime(std::string("the description is no well-formed XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "?"));
  const tinyxml2::XMLElement *pRoot = doc.RootElement();
  if (!pRoot) ThrowRuntime("the description has no root element");
  if (std::strcmp(pRoot->Name(), "RegisterDescription") != 0)
    ThrowRuntime(std::string("the description's root element is '") + pRoot->Name() + "', not 'RegisterDescription'");
  const char *pMajor = pRoot->Attribute("SchemaMajorVersion");
  // A missing version attribute is accepted; a present one must be exactly the text 1.
  if (pMajor && std::strcmp(pMajor, "1") != 0)
    ThrowRuntime(std::string("the description has schema version ") + pMajor + ", only 1.x is known");
  auto pMap = std::make_unique<CNodeMapImpl>(strDeviceName);
  CLoader loader(*pMap, bSuppressStrings);
  loader.Build(pRoot);
  return pMap;
}

}  // namespace ZtGenApiImpl
