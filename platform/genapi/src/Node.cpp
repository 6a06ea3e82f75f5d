// The common part of every node: names and texts, derived access mode,
// graph links, properties, cache invalidation and the numeric defaults.
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "Internal.h"

namespace ZtGenApiImpl {

namespace {

// Nested evaluation deeper than this is refused; real descriptions stay far below.
constexpr int kMaxEvaluationDepth = 96;

// A null pointer gives an empty string, as does text made up of whitespace alone: the first loop
// then stops at e and the second has nothing left to strip.
std::string Trim(const char *p) {
  if (!p) return std::string();
  const char *e = p + std::strlen(p);
  while (p < e && std::strchr(" \t\r\n", *p)) ++p;
  while (e > p && std::strchr(" \t\r\n", e[-1])) --e;
  return std::string(p, e);
}

// Matching is exact and case-sensitive. There is no return after Fail, so this function depends on
// Fail not coming back.
EVisibility ParseVisibility(CLoader &ld, const CNode &node, const std::string &s) {
  if (s == "Beginner") return Beginner;
  if (s == "Expert") return Expert;
  if (s == "Guru") return Guru;
  if (s == "Invisible") return Invisible;
  ld.Fail(node, "bad Visibility '" + s + "'");
}

}  // namespace

// Counts one level of nested evaluation in the context. With the limit at 96, the 96th nested
// guard passes and the 97th throws, which turns a circular or runaway description into an error
// instead of a stack overflow.
CDepthGuard::CDepthGuard(CCtx &ctx) : m_ctx(ctx) {
  if (++m_ctx.nDepth > kMaxEvaluationDepth) {
    // The destructor does not run for an object whose constructor throws, so the count has to be
    // taken back by hand here.
    --m_ctx.nDepth;
    ThrowRuntime("node evaluation nested too deeply");
  }
}

// GetText gives null for an element without leading text, which Trim turns into an empty string. A
// missing element and an empty one therefore look alike to the caller.
std::string ElementText(const tinyxml2::XMLElement *pElem) { return pElem ? Trim(pElem->GetText()) : std::string(); }

std::string ElementAttribute(const tinyxml2::XMLElement *pElem, const char *pName) {
  const char *p = pElem ? pElem->Attribute(pName) : nullptr;
  return p ? Trim(p) : std::string();
}

// The main element wins, and the outer one is asked when the main element has no child of that
// name. This lets a struct entry take settings from the element around it.
const tinyxml2::XMLElement *CElem::First(const char *pName) const {
  const tinyxml2::XMLElement *p = m_pMain ? m_pMain->FirstChildElement(pName) : nullptr;
  if (!p && m_pOuter) p = m_pOuter->FirstChildElement(pName);
  return p;
}

// The two levels are not merged. One matching child in the main element hides every child of that
// name in the outer one; otherwise document order is kept.
std::vector<const tinyxml2::XMLElement *> CElem::All(const char *pName) const {
  std::vector<const tinyxml2::XMLElement *> out;
  for (const tinyxml2::XMLElement *p = m_pMain ? m_pMain->FirstChildElement(pName) : nullptr; p;
       p = p->NextSiblingElement(pName))
    out.push_back(p);
  if (out.empty() && m_pOuter)
    for (const tinyxml2::XMLElement *p = m_pOuter->FirstChildElement(pName); p; p = p->NextSiblingElement(pName))
      out.push_back(p);
  return out;
}

std::string CElem::Text(const char *pName) const { return ElementText(First(pName)); }

CNode::CNode(CNodeMapImpl &map, std::string strName, std::string strKind)
    : m_map(map), m_strName(std::move(strName)), m_strKind(std::move(strKind)) {}

CNode::~CNode() = default;

// Nodes have no lock of their own. They share the map's lock, so one guard covers an evaluation
// that runs through many nodes.
CLock &CNode::Lock() const { return m_map.GetLock(); }

// Fills the part common to the node kinds. Elements that are absent leave the member at its
// default, and a bad value ends the load through the loader.
void CNode::Load(CLoader &ld, const CElem &e) {
  // The name space is an attribute of the main element itself, so unlike the child elements below
  // it has no fallback to the outer element.
  const std::string strNameSpace = ElementAttribute(e.Main(), "NameSpace");
  if (strNameSpace == "Standard") m_eNameSpace = Standard;
  if (!ld.SuppressStrings()) {
    m_strToolTip = e.Text("ToolTip");
    m_strDescription = e.Text("Description");
  }
  m_strDisplayName = e.Text("DisplayName");
  m_strDocuURL = e.Text("DocuURL");
  m_strEventID = e.Text("EventID");
  if (e.Has("Visibility")) m_eVisibility = ParseVisibility(ld, *this, e.Text("Visibility"));
  if (e.Has("IsDeprecated")) m_bDeprecated = ld.YesNo(*this, e.Text("IsDeprecated"), "IsDeprecated");
  if (e.Has("Streamable")) m_bStreamable = ld.YesNo(*this, e.Text("Streamable"), "Streamable");
  if (e.Has("ImposedAccessMode")) {
    const std::string s = e.Text("ImposedAccessMode");
    if (s == "RO")
      m_eImposed = RO;
    else if (s == "WO")
      m_eImposed = WO;
    else if (s == "RW")
      m_eImposed = RW;
    else if (s == "NA")
      m_eImposed = NA;
    else if (s == "NI")
      m_eImposed = NI;
    else
      ld.Fail(*this, "bad ImposedAccessMode '" + s + "'");
  }
  if (e.Has("PollingTime")) m_nPollingTime = ld.Int(*this, e.Text("PollingTime"), "PollingTime");
  // These links stay null when the element is absent, so Deps and Access test each one before
  // using it.
  m_pIsImplemented = ld.RefOpt(*this, e, "pIsImplemented");
  m_pIsAvailable = ld.RefOpt(*this, e, "pIsAvailable");
  m_pIsLocked = ld.RefOpt(*this, e, "pIsLocked");
  m_pAlias = ld.RefOpt(*this, e, "pAlias");
  m_pCastAlias = ld.RefOpt(*this, e, "pCastAlias");
  m_vecInvalidators = ld.RefAll(*this, e, "pInvalidator");
  m_vecSelected = ld.RefAll(*this, e, "pSelected");

  // Every simple child element is a property.
  auto collect = [this](const tinyxml2::XMLElement *pParent) {
    if (!pParent) return;
    for (const tinyxml2::XMLElement *p = pParent->FirstChildElement(); p; p = p->NextSiblingElement()) {
      // An element with child elements of its own has no single text value and is skipped. For a
      // struct this also keeps sibling entries with children out of the list.
      if (p->FirstChildElement()) continue;
      CProperty prop;
      prop.strName = p->Name();
      prop.strValue = ElementText(p);
      for (const tinyxml2::XMLAttribute *a = p->FirstAttribute(); a; a = a->Next()) {
        // Several attributes are joined by a blank, for example "Offset=4 Unit=mm".
        if (!prop.strAttribute.empty()) prop.strAttribute += ' ';
        prop.strAttribute += std::string(a->Name()) + "=" + a->Value();
      }
      m_vecProps.push_back(std::move(prop));
    }
  };
  // For a struct entry the simple children of the surrounding element are collected first, so
  // GetProperty lists their values ahead of the entry's own.
  if (e.Main() && e.Main()->Parent() && e.Main()->Parent()->ToElement() &&
      std::strcmp(e.Main()->Name(), "StructEntry") == 0)
    collect(e.Main()->Parent()->ToElement());
  collect(e.Main());
}

// The common part adds dependencies for the access aspect alone. Each condition node counts twice,
// because Access needs both its value and its own access mode.
void CNode::Deps(EAspect eAspect, DepList &deps) const {
  if (eAspect != A_ACCESS) return;
  for (CNode *p : {m_pIsImplemented, m_pIsAvailable, m_pIsLocked}) {
    if (!p) continue;
    deps.push_back({p, A_VALUE});
    deps.push_back({p, A_ACCESS});
  }
}

// A parent that refers to this node through several elements is recorded once, in the order of
// first mention.
void CNode::AddParent(CNode *pParent) {
  if (std::find(m_vecParents.begin(), m_vecParents.end(), pParent) == m_vecParents.end())
    m_vecParents.push_back(pParent);
}

// Derives the mode in a fixed order: implemented, available, the kind's own BaseAccess, locked,
// then the imposed modes. A step can narrow the mode or end the evaluation, and later steps do not
// widen it again.
EAccessMode CNode::Access(CCtx &ctx) {
  CDepthGuard guard(ctx);
  // A condition node that cannot be read leaves the node not available.
  auto flag = [&ctx](CNode *p, bool &bValue) {
    // Readability is checked before the value is fetched, so an unreadable condition gives false
    // here instead of an access exception. bValue is then left as it was.
    if (!IsReadable(p->Access(ctx))) return false;
    bValue = p->GetInt(ctx) != 0;
    return true;
  };
  bool b = false;
  if (m_pIsImplemented) {
    // An unreadable pIsImplemented gives NA, since nothing is known about the feature; a readable
    // value of 0 gives NI.
    if (!flag(m_pIsImplemented, b)) return NA;
    if (!b) return NI;
  }
  if (m_pIsAvailable) {
    // The order of the two tests matters: b holds this node's value only after flag has returned
    // true.
    if (!flag(m_pIsAvailable, b) || !b) return NA;
  }
  EAccessMode eMode = BaseAccess(ctx);
  // With nothing left to restrict, the lock is not evaluated, which also saves a possible device
  // read.
  if (eMode == NI || eMode == NA) return eMode;
  if (m_pIsLocked) {
    // An unreadable lock counts as locked.
    if (!flag(m_pIsLocked, b) || b) eMode = eMode == RW ? RO : eMode == WO ? NA : eMode;
  }
  // RW restricts nothing, so Combine is skipped for it. The mode from the description and the one
  // set by the user are applied one after the other.
  if (m_eImposed != RW) eMode = Combine(eMode, m_eImposed);
  if (m_eUserImposed != RW) eMode = Combine(eMode, m_eUserImposed);
  return eMode;
}

void CNode::CheckReadable(CCtx &ctx) {
  const EAccessMode eMode = Access(ctx);
  if (!IsReadable(eMode))
    ThrowAccess("Node '" + m_strName + "' is not readable (access mode " + AccessModeName(eMode) + ")");
}

void CNode::CheckWritable(CCtx &ctx) {
  const EAccessMode eMode = Access(ctx);
  if (!IsWritable(eMode))
    ThrowAccess("Node '" + m_strName + "' is not writable (access mode " + AccessModeName(eMode) + ")");
}

// Each public call starts with a context of its own, so the depth count covers this one
// evaluation. The const_cast is needed because evaluation may fill caches.
EAccessMode CNode::GetAccessMode() const {
  CGuard g(Lock());
  CCtx ctx;
  return const_cast<CNode *>(this)->Access(ctx);
}

// The full name carries the name space as prefix: a node Gain in the Standard name space gives
// "Std::Gain", otherwise "Cust::Gain". CNodeMapImpl::Find accepts both forms.
gcstring CNode::GetName(bool FullQualified) const {
  if (!FullQualified) return m_strName;
  return (m_eNameSpace == Standard ? "Std::" : "Cust::") + m_strName;
}

EVisibility CNode::GetVisibility() const {
  CGuard g(Lock());
  // An imposed visibility can hide a node further but not reveal it. With Expert in the
  // description, imposing Guru gives Guru, while imposing Beginner leaves Expert. The undefined
  // value means that nothing is imposed and is ruled out before the comparison.
  if (m_eImposedVisibility != _UndefinedVisibility && m_eImposedVisibility > m_eVisibility) return m_eImposedVisibility;
  return m_eVisibility;
}

void CNode::ImposeAccessMode(EAccessMode ImposedAccessMode) {
  CGuard g(Lock());
  // Replaces the mode imposed by an earlier call. The mode from the description lives in
  // m_eImposed, so imposing RW here lifts the user's restriction and leaves that one in force.
  m_eUserImposed = ImposedAccessMode;
}

void CNode::ImposeVisibility(EVisibility ImposedVisibility) {
  CGuard g(Lock());
  m_eImposedVisibility = ImposedVisibility;
}

gcstring CNode::GetDisplayName() const { return m_strDisplayName.empty() ? m_strName : m_strDisplayName; }

gcstring CNode::GetDeviceName() const { return m_map.GetDeviceName(); }

INodeMap *CNode::GetNodeMap() const { return &m_map; }

INode *CNode::GetAlias() const { return m_pAlias; }

INode *CNode::GetCastAlias() const { return m_pCastAlias; }

// Looks at direct parents only: a node reached solely through another node's value or condition is
// no feature.
bool CNode::IsFeature() const {
  for (CNode *p : m_vecParents)
    if (p->Kind() == "Category") return true;
  return false;
}

// Finds the registers that this node's value rests on by walking the value dependencies with an
// explicit stack. The result is kept after the first call, so the graph must be fully linked
// before anyone asks; links added later would not show up.
const std::vector<CRegisterNode *> &CNode::Terminals() {
  if (m_bTerminalsKnown) return m_vecTerminals;
  std::unordered_set<CNode *> seen;
  std::vector<CNode *> stack{this};
  // Marking a node when it is pushed means that it is visited once, so shared dependencies give no
  // duplicates and a cycle ends.
  seen.insert(this);
  DepList deps;
  while (!stack.empty()) {
    CNode *p = stack.back();
    stack.pop_back();
    // A register does not end the walk. Its address, index and length nodes are followed too, so
    // the registers behind those are included.
    if (auto *pReg = dynamic_cast<CRegisterNode *>(p)) m_vecTerminals.push_back(pReg);
    deps.clear();
    p->Deps(A_VALUE, deps);
    for (const CDep &d : deps)
      if (seen.insert(d.pNode).second) stack.push_back(d.pNode);
  }
  m_bTerminalsKnown = true;
  return m_vecTerminals;
}

// Drops the caches of the registers beneath this node, itself included if it is a register. Nodes
// that depend on this one are not visited.
void CNode::InvalidateNode() {
  CGuard g(Lock());
  for (CRegisterNode *p : Terminals()) p->InvalidateCache();
}

void CNode::Poll(int64_t nElapsed) {
  if (m_nPollingTime <= 0) return;
  // Time adds up over calls and the excess is dropped. With a polling time of 1000 and steps of
  // 400, the sum goes 400, 800, 1200; the third call invalidates and starts again from 0, not from
  // 200.
  m_nPollElapsed += nElapsed;
  if (m_nPollElapsed >= m_nPollingTime) {
    m_nPollElapsed = 0;
    for (CRegisterNode *p : Terminals()) p->InvalidateCache();
  }
}

// Valid when every register beneath the node holds a valid cache. A node without registers is
// therefore valid.
bool CNode::CacheValid() const {
  for (CRegisterNode *p : const_cast<CNode *>(this)->Terminals())
    if (!p->CacheValid()) return false;
  return true;
}

bool CNode::IsCachable() const { return GetCachingMode() != NoCache; }

// One uncached register makes the whole node uncached. Otherwise WriteThrough is reported, also
// for a node whose registers use WriteAround and for one without registers.
ECachingMode CNode::GetCachingMode() const {
  CGuard g(Lock());
  for (CRegisterNode *p : const_cast<CNode *>(this)->Terminals())
    if (p->Caching() == NoCache) return NoCache;
  return WriteThrough;
}

// Each link type first gathers raw pointers in nodes; hidden nodes and duplicates are removed in
// one place at the end. An unknown link type gives an empty list.
void CNode::GetChildren(NodeList_t &Children, ELinkType LinkType) const {
  CGuard g(Lock());
  Children.clear();
  std::vector<CNode *> nodes;
  switch (LinkType) {
    case ctReadingChildren:
      if (auto *pCat = dynamic_cast<const CCategoryNode *>(this)) {
        nodes = pCat->Features();
      } else {
        DepList deps;
        // The aspects are asked in turn, so a node that serves several of them appears more than
        // once until the final filter.
        for (int a = A_VALUE; a < A_COUNT; ++a) Deps(static_cast<EAspect>(a), deps);
        for (const CDep &d : deps)
          if (d.pNode != this) nodes.push_back(d.pNode);
      }
      break;
    case ctWritingChildren:
      Writing(nodes);
      break;
    case ctInvalidatingChildren:
      nodes = m_vecInvalidators;
      break;
    case ctParentNodes:
      nodes = m_vecParents;
      break;
    case ctDependingNodes: {
      // Climbs from parent to parent, so indirect dependents are found as well. Starting with this
      // node in the set keeps it out of its own result, even in a cycle.
      std::unordered_set<const CNode *> seen{this};
      std::vector<const CNode *> stack{this};
      while (!stack.empty()) {
        const CNode *p = stack.back();
        stack.pop_back();
        for (CNode *q : p->m_vecParents)
          if (seen.insert(q).second) {
            nodes.push_back(q);
            stack.push_back(q);
          }
      }
      break;
    }
    case ctTerminalNodes:
      for (CRegisterNode *p : const_cast<CNode *>(this)->Terminals()) nodes.push_back(p);
      break;
    default:
      break;
  }
  std::unordered_set<CNode *> seen;
  // Nodes created internally, such as inline address formulas, are not public and are left out.
  // The first occurrence decides the order.
  for (CNode *p : nodes)
    if (p->IsPublic() && seen.insert(p).second) Children.push_back(p);
}

void CNode::GetParents(NodeList_t &Parents) const { GetChildren(Parents, ctParentNodes); }

// Repeated elements are joined by tabs: two pSelected children A and B give "A\tB". When nothing
// matches, the result is false and both output strings stay untouched.
bool CNode::GetProperty(const gcstring &PropertyName, gcstring &ValueStr, gcstring &AttributeStr) {
  CGuard g(Lock());
  bool bFound = false;
  std::string strValue, strAttribute;
  for (const CProperty &p : m_vecProps) {
    if (p.strName != PropertyName.str()) continue;
    if (bFound) {
      strValue += '\t';
      // A tab is added here even if an attribute text is empty, so the fields of both strings keep
      // the same positions.
      strAttribute += '\t';
    }
    strValue += p.strValue;
    strAttribute += p.strAttribute;
    bFound = true;
  }
  // The node's name was not collected as a child element, so it is supplied from the member, with
  // an empty attribute string.
  if (!bFound && PropertyName == "Name") {
    strValue = m_strName;
    bFound = true;
  }
  if (bFound) {
    ValueStr = strValue;
    AttributeStr = strAttribute;
  }
  return bFound;
}

void CNode::GetPropertyNames(gcstring_vector &PropertyNames) const {
  CGuard g(Lock());
  PropertyNames.clear();
  for (const CProperty &p : m_vecProps) {
    bool bSeen = false;
    // Lists a repeated name once, in the order of first appearance. The linear search keeps that
    // order without a second container.
    for (const gcstring &s : PropertyNames) bSeen = bSeen || s == p.strName;
    if (!bSeen) PropertyNames.push_back(p.strName);
  }
}

// ---- numeric and string protocol ----

void CNode::NoValue(const char *pWhat) const {
  ThrowLogical("Node '" + m_strName + "' (" + m_strKind + ") has no " + pWhat + " value");
}

// Entry point for one node evaluating another. The guard counts the level here, so the DoGet and
// DoSet methods of the kinds need not.
int64_t CNode::GetInt(CCtx &ctx) {
  CDepthGuard guard(ctx);
  return DoGetInt(ctx);
}

void CNode::SetInt(int64_t nValue, CCtx &ctx) {
  CDepthGuard guard(ctx);
  DoSetInt(nValue, ctx);
  // Runs after DoSetInt has returned, so a write that throws does not invalidate the dependent
  // registers. The same order holds in SetFloat and SetStr.
  m_map.OnWritten(this);
}

double CNode::GetFloat(CCtx &ctx) {
  CDepthGuard guard(ctx);
  return DoGetFloat(ctx);
}

void CNode::SetFloat(double dValue, CCtx &ctx) {
  CDepthGuard guard(ctx);
  DoSetFloat(dValue, ctx);
  m_map.OnWritten(this);
}

std::string CNode::GetStr(CCtx &ctx) {
  CDepthGuard guard(ctx);
  return DoGetStr(ctx);
}

void CNode::SetStr(const std::string &strValue, CCtx &ctx) {
  CDepthGuard guard(ctx);
  DoSetStr(strValue, ctx);
  m_map.OnWritten(this);
}

// A float read as an integer is truncated towards zero.
int64_t CNode::DoGetInt(CCtx &ctx) {
  // The integer and float defaults call each other, and their tests on IsNativeFloat are opposite,
  // so a kind that implements neither side gets an exception and not endless recursion.
  if (!IsNativeFloat()) NoValue("integer");
  // Truncation gives 2 for 2.7 and -2 for -2.7.
  const double d = std::trunc(DoGetFloat(ctx));
  // Written as a negated range test so that NaN fails it too. The upper bound is 2^63 and is
  // excluded, because the largest int64_t is 2^63 - 1; converting a value outside the range would
  // be undefined.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    ThrowOutOfRange("value of node '" + m_strName + "' does not fit a 64-bit integer");
  return static_cast<int64_t>(d);
}

// An integer node given a float takes the nearest integer.
void CNode::DoSetFloat(double dValue, CCtx &ctx) {
  if (!IsNumeric() || IsNativeFloat()) NoValue("float");
  // Halves are rounded away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  const double d = std::round(dValue);
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    ThrowOutOfRange("value for node '" + m_strName + "' does not fit a 64-bit integer");
  // Calls DoSetInt and not SetInt, so the enclosing SetFloat reports the write to the map once.
  DoSetInt(static_cast<int64_t>(d), ctx);
}

double CNode::DoGetFloat(CCtx &ctx) {
  if (!IsNumeric() || IsNativeFloat()) NoValue("float");
  // Beyond 2^53 a double cannot hold every integer, so large values may come out rounded.
  return static_cast<double>(DoGetInt(ctx));
}

void CNode::DoSetInt(int64_t nValue, CCtx &ctx) {
  if (!IsNativeFloat()) NoValue("writable integer");
  DoSetFloat(static_cast<double>(nValue), ctx);
}

// There is no return statement, so NoValue must not come back.
std::string CNode::DoGetStr(CCtx &) { NoValue("string"); }

void CNode::DoSetStr(const std::string &, CCtx &) { NoValue("string"); }

// Limits are clamped and not rejected, since a float node's range may well exceed 64 bits. NaN
// becomes 0.
static int64_t ClampToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  // As a double this constant is 2^63, so the test catches exactly the values that the cast below
  // could not represent.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

int64_t CNode::IntMin(CCtx &ctx) { return IsNativeFloat() ? ClampToInt(std::ceil(FloatMin(ctx))) : INT64_MIN; }
int64_t CNode::IntMax(CCtx &ctx) { return IsNativeFloat() ? ClampToInt(std::floor(FloatMax(ctx))) : INT64_MAX; }
int64_t CNode::IntInc(CCtx &) { return 1; }
// An integer node derives its float limit from IntMin, while a float node falls back to the
// largest finite double. The opposite tests here and in IntMin keep the two from calling each
// other forever.
double CNode::FloatMin(CCtx &ctx) {
  return IsNumeric() && !IsNativeFloat() ? static_cast<double>(IntMin(ctx)) : -1.7976931348623157e308;
}
double CNode::FloatMax(CCtx &ctx) {
  return IsNumeric() && !IsNativeFloat() ? static_cast<double>(IntMax(ctx)) : 1.7976931348623157e308;
}

void CNode::CheckIntRange(int64_t nValue, CCtx &ctx) {
  const int64_t nMin = IntMin(ctx), nMax = IntMax(ctx);
  if (nValue < nMin)
    ThrowOutOfRange("Value " + std::to_string(nValue) + " of node '" + m_strName + "' is below its minimum " +
                    std::to_string(nMin));
  if (nValue > nMax)
    ThrowOutOfRange("Value " + std::to_string(nValue) + " of node '" + m_strName + "' is above its maximum " +
                    std::to_string(nMax));
  const int64_t nInc = IntInc(ctx);
  // The value is at least nMin by now, so the unsigned difference is the true distance even where
  // a signed one would overflow. With minimum 2 and increment 4, 10 passes (8 % 4 is 0) and 11
  // fails (9 % 4 is 1). Increments of 1 or less skip the test, which also avoids a division by
  // zero.
  if (nInc > 1 && (static_cast<uint64_t>(nValue) - static_cast<uint64_t>(nMin)) % static_cast<uint64_t>(nInc) != 0)
    ThrowOutOfRange("Value " + std::to_string(nValue) + " of node '" + m_strName + "' is not its minimum " +
                    std::to_string(nMin) + " plus a multiple of its increment " + std::to_string(nInc));
}

void CNode::CheckFloatRange(double dValue, CCtx &ctx) {
  const double dMin = FloatMin(ctx), dMax = FloatMax(ctx);
  // Comparisons with NaN are false, so without this test NaN would pass both limits below.
  if (std::isnan(dValue)) ThrowOutOfRange("NaN is no value for node '" + m_strName + "'");
  if (dValue < dMin)
    ThrowOutOfRange("Value " + FloatToString(dValue) + " of node '" + m_strName + "' is below its minimum " +
                    FloatToString(dMin));
  if (dValue > dMax)
    ThrowOutOfRange("Value " + FloatToString(dValue) + " of node '" + m_strName + "' is above its maximum " +
                    FloatToString(dMax));
  if (FloatHasInc(ctx)) {
    const double dInc = FloatInc(ctx);
    // An increment of zero or less is taken as no increment, so the division below has a positive
    // divisor.
    if (dInc > 0) {
      const double dSteps = (dValue - dMin) / dInc;
      // The tolerance absorbs binary rounding. With minimum 0 and increment 0.1, the value 0.3
      // gives a hair under 3 steps and passes, while 0.35 gives about 3.5 and is refused.
      if (std::fabs(dSteps - std::round(dSteps)) > 1e-6)
        ThrowOutOfRange("Value " + FloatToString(dValue) + " of node '" + m_strName +
                        "' is not its minimum plus a multiple of its increment " + FloatToString(dInc));
    }
  }
}

}  // namespace ZtGenApiImpl
