// Value nodes that are not registers or formulas: Integer, Float, Boolean,
// Command, Enumeration with its entries, String, Category and Port.
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>

#include "Internal.h"

namespace ZtGenApiImpl {

namespace {

// The primary template is declared without a body, so just the two specializations below can be
// used. They let the TValueSource and TLimit templates choose the integer or the real parser of
// the loader from their value type.
template <class T>
T ParseNumber(CLoader &ld, const CNode &owner, const std::string &strText, const char *pWhat);
template <>
int64_t ParseNumber<int64_t>(CLoader &ld, const CNode &owner, const std::string &strText, const char *pWhat) {
  return ld.Int(owner, strText, pWhat);
}
template <>
double ParseNumber<double>(CLoader &ld, const CNode &owner, const std::string &strText, const char *pWhat) {
  return ld.Real(owner, strText, pWhat);
}

// A null target passes without complaint. A target that exists must report itself numeric, so a
// pValue naming, say, a category stops the load here instead of failing at the first read.
void RequireNumeric(CLoader &ld, const CNode &owner, const CNode *pTarget, const char *pWhat) {
  if (pTarget && !pTarget->IsNumeric())
    ld.Fail(owner, std::string(pWhat) + " names '" + pTarget->Name() + "', which has no numeric value");
}

// Strings held by a String node (no register behind it) are limited to this.
constexpr int64_t kStringNodeMaxLength = 4096;

}  // namespace

// Matching is exact and case-sensitive: "HexNumber" is accepted, "hexnumber" goes to Fail. Fail
// has to leave by throwing, because nothing is returned after it.
ERepresentation ParseRepresentation(CLoader &ld, const CNode &owner, const std::string &s) {
  static const struct {
    const char *p;
    ERepresentation e;
  } k[] = {{"Linear", Linear},         {"Logarithmic", Logarithmic}, {"Boolean", Boolean},
           {"PureNumber", PureNumber}, {"HexNumber", HexNumber},     {"IPV4Address", IPV4Address},
           {"MACAddress", MACAddress}};
  for (const auto &r : k)
    if (s == r.p) return r.e;
  ld.Fail(owner, "bad Representation '" + s + "'");
}

EDisplayNotation ParseDisplayNotation(CLoader &ld, const CNode &owner, const std::string &s) {
  if (s == "Automatic") return fnAutomatic;
  if (s == "Fixed") return fnFixed;
  if (s == "Scientific") return fnScientific;
  ld.Fail(owner, "bad DisplayNotation '" + s + "'");
}

// ---- value source ----

template <class T>
bool TValueSource<T>::Load(CLoader &ld, const CNode &owner, const CElem &e) {
  // The name is copied because Get and Set receive no owner, yet their error messages have to name
  // the node.
  m_strOwner = owner.Name();
  if (const tinyxml2::XMLElement *p = e.First("pValue")) {
    m_pValue = ld.Ref(owner, p);
    RequireNumeric(ld, owner, m_pValue, "pValue");
  }
  // Copies are write targets alone: Set forwards to them, while Get and Access do not look at
  // them.
  m_vecCopies = ld.RefAll(owner, e, "pValueCopy");
  for (CNode *p : m_vecCopies) RequireNumeric(ld, owner, p, "pValueCopy");
  if (e.Has("Value")) {
    m_bHasValue = true;
    m_value = ParseNumber<T>(ld, owner, e.Text("Value"), "Value");
  }
  // Indexed entries and defaults are read just when pIndex exists. Without it, ValueIndexed or
  // ValueDefault elements are ignored and no error is raised for them.
  if (const tinyxml2::XMLElement *p = e.First("pIndex")) {
    m_pIndex = ld.Ref(owner, p);
    RequireNumeric(ld, owner, m_pIndex, "pIndex");
    bool bPresent = false;
    for (const tinyxml2::XMLElement *q : e.All("pValueIndexed")) {
      const int64_t nIndex = ld.IntAttr(owner, q, "Index", bPresent);
      // An entry without its Index attribute could not be matched by Selected, so it ends the
      // load.
      if (!bPresent) ld.Fail(owner, "pValueIndexed without Index");
      CNode *pNode = ld.Ref(owner, q);
      RequireNumeric(ld, owner, pNode, "pValueIndexed");
      m_vecPIndexed.emplace_back(nIndex, pNode);
    }
    for (const tinyxml2::XMLElement *q : e.All("ValueIndexed")) {
      const int64_t nIndex = ld.IntAttr(owner, q, "Index", bPresent);
      if (!bPresent) ld.Fail(owner, "ValueIndexed without Index");
      m_vecIndexed.emplace_back(nIndex, ParseNumber<T>(ld, owner, ElementText(q), "ValueIndexed"));
    }
    if (const tinyxml2::XMLElement *q = e.First("pValueDefault")) {
      m_pDefault = ld.Ref(owner, q);
      RequireNumeric(ld, owner, m_pDefault, "pValueDefault");
    }
    if (e.Has("ValueDefault")) {
      m_bHasDefault = true;
      m_default = ParseNumber<T>(ld, owner, e.Text("ValueDefault"), "ValueDefault");
    }
  }
  // Tells the caller whether there is something to read from. Copies alone do not count, and the
  // Load methods of the nodes turn a false result into a load failure.
  return m_pValue || m_bHasValue || m_pIndex;
}

// Picks the source for the current index value; m_pIndex must be set. The order is pValueIndexed,
// ValueIndexed, pValueDefault, ValueDefault, and the first match in document order wins among
// equal indices. With pValueIndexed 1 and ValueIndexed 2, index 2 yields a null node and pConst at
// the stored constant; index 3 falls to the defaults. If both results are null, nothing applies to
// this index.
template <class T>
CNode *TValueSource<T>::Selected(CCtx &ctx, T *&pConst) {
  pConst = nullptr;
  const int64_t nIndex = m_pIndex->GetInt(ctx);
  for (auto &r : m_vecPIndexed)
    if (r.first == nIndex) return r.second;
  for (auto &r : m_vecIndexed)
    if (r.first == nIndex) {
      // Points into the stored entry rather than at a copy, which is what lets Set change the
      // constant for this index in place.
      pConst = &r.second;
      return nullptr;
    }
  if (m_pDefault) return m_pDefault;
  if (m_bHasDefault) pConst = &m_default;
  return nullptr;
}

// A pValue reference wins over a constant Value, and both win over pIndex. Set and Access test in
// the same order, so a value is read from the place it was written to.
template <class T>
T TValueSource<T>::Get(CCtx &ctx) {
  if (m_pValue) return GetAs<T>(m_pValue, ctx);
  if (m_bHasValue) return m_value;
  T *pConst = nullptr;
  CNode *pNode = Selected(ctx, pConst);
  if (pNode) return GetAs<T>(pNode, ctx);
  if (pConst) return *pConst;
  // Reached when the index matches no entry and there is no default. The index is read again just
  // to put its value in the message.
  ThrowRuntime("Node '" + m_strOwner + "' has no value for index " + std::to_string(m_pIndex->GetInt(ctx)));
}

template <class T>
void TValueSource<T>::Set(T value, CCtx &ctx) {
  if (m_pValue) {
    SetAs(m_pValue, value, ctx);
  } else if (m_bHasValue) {
    // A constant Value acts as storage: the new value replaces the one loaded from the XML and is
    // what the next Get returns.
    m_value = value;
  } else {
    T *pConst = nullptr;
    CNode *pNode = Selected(ctx, pConst);
    if (pNode)
      SetAs(pNode, value, ctx);
    else if (pConst)
      *pConst = value;
    else
      ThrowRuntime("Node '" + m_strOwner + "' has no value for index " + std::to_string(m_pIndex->GetInt(ctx)));
  }
  // Copies follow the main target, so an exception thrown while writing the main target leaves
  // them untouched. They receive the same value, whichever kind of source took it.
  for (CNode *p : m_vecCopies) SetAs(p, value, ctx);
}

// Reports access of the place a value would come from. Stored constants are RW because Set can
// overwrite them. Copies have no influence on the result.
template <class T>
EAccessMode TValueSource<T>::Access(CCtx &ctx) {
  if (m_pValue) return m_pValue->Access(ctx);
  if (m_bHasValue) return RW;
  // Selected reads the index, so an unreadable index must be caught first; the result is then NA
  // instead of an error out of an access query.
  if (!IsReadable(m_pIndex->Access(ctx))) return NA;
  T *pConst = nullptr;
  CNode *pNode = Selected(ctx, pConst);
  if (pNode) return pNode->Access(ctx);
  return pConst ? RW : NA;
}

// Lists what the value or access depends on. Which indexed node is in use changes at run time, so
// all candidates are listed, not just the current one. Limit aspects are handled by LimitDeps.
template <class T>
void TValueSource<T>::Deps(EAspect eAspect, DepList &deps) const {
  if (eAspect != A_VALUE && eAspect != A_ACCESS) return;
  if (m_pValue) deps.push_back({m_pValue, eAspect});
  if (m_pIndex) {
    deps.push_back({m_pIndex, A_VALUE});
    // Access needs the index twice: its value decides which node is asked, and its own access
    // decides whether it can be read at all.
    if (eAspect == A_ACCESS) deps.push_back({m_pIndex, A_ACCESS});
    for (const auto &r : m_vecPIndexed) deps.push_back({r.second, eAspect});
    if (m_pDefault) deps.push_back({m_pDefault, eAspect});
  }
}

// Gives the node whose limits the owner inherits when it has none of its own. Null means there is
// no such node, either because the source is a constant or because the index selects none; callers
// then use their type's widest range or default step.
template <class T>
CNode *TValueSource<T>::LimitNode(CCtx &ctx) {
  if (m_pValue) return m_pValue;
  if (!m_pIndex) return nullptr;
  T *pConst = nullptr;
  return Selected(ctx, pConst);
}

// Counterpart of LimitNode for dependency tracking. The index counts by value, since a new index
// may select a node with other limits, while the candidates count by the limit aspect asked for.
template <class T>
void TValueSource<T>::LimitDeps(EAspect eAspect, DepList &deps) const {
  if (m_pValue) deps.push_back({m_pValue, eAspect});
  if (!m_pIndex) return;
  deps.push_back({m_pIndex, A_VALUE});
  for (const auto &r : m_vecPIndexed) deps.push_back({r.second, eAspect});
  if (m_pDefault) deps.push_back({m_pDefault, eAspect});
}

// Collects the nodes a Set may write to, over all index values. The index node itself is left out
// because it is read, not written.
template <class T>
void TValueSource<T>::Writing(std::vector<CNode *> &out) const {
  if (m_pValue) out.push_back(m_pValue);
  for (CNode *p : m_vecCopies) out.push_back(p);
  for (const auto &r : m_vecPIndexed) out.push_back(r.second);
  if (m_pDefault) out.push_back(m_pDefault);
}

// A reference takes precedence: when the pRefName element exists, a constant of the same limit is
// not parsed. Having neither is legal; the false result and Present() then send the owner to
// inherited limits.
template <class T>
bool TLimit<T>::Load(CLoader &ld, const CNode &owner, const CElem &e, const char *pName, const char *pRefName) {
  if (const tinyxml2::XMLElement *p = e.First(pRefName)) {
    pNode = ld.Ref(owner, p);
    RequireNumeric(ld, owner, pNode, pRefName);
  } else if (e.Has(pName)) {
    bHas = true;
    value = ParseNumber<T>(ld, owner, e.Text(pName), pName);
  }
  return Present();
}

// The member templates are defined in this source file, so other translation units can link just
// these instantiations. A further value type needs its own line here and a ParseNumber
// specialization.
template class TValueSource<int64_t>;
template class TValueSource<double>;
template struct TLimit<int64_t>;
template struct TLimit<double>;

// ---- integer and float bases ----

void CIntegerBase::LoadNumberInfo(CLoader &ld, const CElem &e) {
  if (e.Has("Representation")) m_eRepresentation = ParseRepresentation(ld, *this, e.Text("Representation"));
  m_strUnit = e.Text("Unit");
}

// An imposed minimum can narrow the natural range but not widen it. With a natural minimum of 0,
// imposing 10 gives 10, while imposing -5 still gives 0.
int64_t CIntegerBase::IntMin(CCtx &ctx) {
  const int64_t n = NaturalMin(ctx);
  return m_bImposedMin && m_nImposedMin > n ? m_nImposedMin : n;
}

// Mirror of IntMin: the smaller of the two maxima counts. With a natural maximum of 100, imposing
// 50 gives 50 and imposing 200 leaves 100.
int64_t CIntegerBase::IntMax(CCtx &ctx) {
  const int64_t n = NaturalMax(ctx);
  return m_bImposedMax && m_nImposedMax < n ? m_nImposedMax : n;
}

void CFloatBase::LoadNumberInfo(CLoader &ld, const CElem &e) {
  if (e.Has("Representation")) m_eRepresentation = ParseRepresentation(ld, *this, e.Text("Representation"));
  m_strUnit = e.Text("Unit");
  if (e.Has("DisplayNotation")) m_eNotation = ParseDisplayNotation(ld, *this, e.Text("DisplayNotation"));
  if (e.Has("DisplayPrecision")) m_nPrecision = ld.Int(*this, e.Text("DisplayPrecision"), "DisplayPrecision");
}

// Same rule as for integers: the imposed bound applies just where it is tighter than the natural
// one, which is evaluated anew on each call because it may come from another node.
double CFloatBase::FloatMin(CCtx &ctx) {
  const double d = NaturalMin(ctx);
  return m_bImposedMin && m_dImposedMin > d ? m_dImposedMin : d;
}

double CFloatBase::FloatMax(CCtx &ctx) {
  const double d = NaturalMax(ctx);
  return m_bImposedMax && m_dImposedMax < d ? m_dImposedMax : d;
}

int64_t CFloatBase::IntMin(CCtx &ctx) { return CNode::IntMin(ctx); }
int64_t CFloatBase::IntMax(CCtx &ctx) { return CNode::IntMax(ctx); }

// ---- Integer ----

void CIntegerCore::Load(CLoader &ld, const CElem &e) {
  if (!m_src.Load(ld, *this, e)) ld.Fail(*this, "has neither Value, pValue nor pIndex");
  m_min.Load(ld, *this, e, "Min", "pMin");
  m_max.Load(ld, *this, e, "Max", "pMax");
  m_inc.Load(ld, *this, e, "Inc", "pInc");
  LoadNumberInfo(ld, e);
  CNode::Load(ld, e);
}

// Must mirror how NaturalMin, NaturalMax and IntInc find their result; a dependency left out here
// would let a changed limit go unnoticed.
void CIntegerCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_src.Deps(eAspect, deps);
  const TLimit<int64_t> *pLimit = eAspect == A_MIN   ? &m_min
                                  : eAspect == A_MAX ? &m_max
                                  : eAspect == A_INC ? &m_inc
                                                     : nullptr;
  if (!pLimit) return;
  // Three cases: a referenced limit depends on that node's value, a constant limit on nothing, and
  // a missing limit on the same limit of the source. With pMin but no Max, A_MIN follows the pMin
  // node's value and A_MAX follows the source's maximum.
  if (pLimit->pNode)
    deps.push_back({pLimit->pNode, A_VALUE});
  else if (!pLimit->bHas)
    m_src.LimitDeps(eAspect, deps);
}

// Uses the node's own Min or pMin first, then the minimum of the source node. For a plain constant
// source there is no node, so the full int64_t range is open.
int64_t CIntegerCore::NaturalMin(CCtx &ctx) {
  if (m_min.Present()) return m_min.Get(ctx);
  CNode *p = m_src.LimitNode(ctx);
  return p ? p->IntMin(ctx) : INT64_MIN;
}

int64_t CIntegerCore::NaturalMax(CCtx &ctx) {
  if (m_max.Present()) return m_max.Get(ctx);
  CNode *p = m_src.LimitNode(ctx);
  return p ? p->IntMax(ctx) : INT64_MAX;
}

// Falls back through the source like the limits do; with no node to ask, the step is 1.
int64_t CIntegerCore::IntInc(CCtx &ctx) {
  if (m_inc.Present()) return m_inc.Get(ctx);
  CNode *p = m_src.LimitNode(ctx);
  return p ? p->IntInc(ctx) : 1;
}

// ---- Float ----

void CFloatCore::Load(CLoader &ld, const CElem &e) {
  if (!m_src.Load(ld, *this, e)) ld.Fail(*this, "has neither Value, pValue nor pIndex");
  m_min.Load(ld, *this, e, "Min", "pMin");
  m_max.Load(ld, *this, e, "Max", "pMax");
  m_inc.Load(ld, *this, e, "Inc", "pInc");
  LoadNumberInfo(ld, e);
  CNode::Load(ld, e);
}

// Works as for integers, except that a missing increment is not taken from the source, so A_INC
// then adds no limit dependency.
void CFloatCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_src.Deps(eAspect, deps);
  const TLimit<double> *pLimit = eAspect == A_MIN   ? &m_min
                                 : eAspect == A_MAX ? &m_max
                                 : eAspect == A_INC ? &m_inc
                                                    : nullptr;
  if (!pLimit) return;
  if (pLimit->pNode)
    deps.push_back({pLimit->pNode, A_VALUE});
  else if (!pLimit->bHas && eAspect != A_INC)
    m_src.LimitDeps(eAspect, deps);
}

double CFloatCore::NaturalMin(CCtx &ctx) {
  if (m_min.Present()) return m_min.Get(ctx);
  CNode *p = m_src.LimitNode(ctx);
  // The explicit base qualifier matters: an unqualified call would dispatch back to this override
  // and recurse without end.
  return p ? p->FloatMin(ctx) : CFloatBase::NaturalMin(ctx);
}

double CFloatCore::NaturalMax(CCtx &ctx) {
  if (m_max.Present()) return m_max.Get(ctx);
  CNode *p = m_src.LimitNode(ctx);
  return p ? p->FloatMax(ctx) : CFloatBase::NaturalMax(ctx);
}

// ---- Boolean ----

void CBooleanNode::Load(CLoader &ld, const CElem &e) {
  if (!m_src.Load(ld, *this, e)) ld.Fail(*this, "has neither Value nor pValue");
  if (e.Has("OnValue")) m_nOn = ld.Int(*this, e.Text("OnValue"), "OnValue");
  if (e.Has("OffValue")) m_nOff = ld.Int(*this, e.Text("OffValue"), "OffValue");
  CNode::Load(ld, e);
}

void CBooleanNode::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_src.Deps(eAspect, deps);
}

// OnValue is tested first, so it wins if both are equal. Other numbers are errors rather than
// true: with OnValue 5 and OffValue 3, reading 4 throws.
bool CBooleanNode::ReadBool(CCtx &ctx) {
  const int64_t n = m_src.Get(ctx);
  if (n == m_nOn) return true;
  if (n == m_nOff) return false;
  ThrowOutOfRange("Value " + std::to_string(n) + " of node '" + m_strName + "' is neither its OnValue " +
                  std::to_string(m_nOn) + " nor its OffValue " + std::to_string(m_nOff));
}

void CBooleanNode::SetValue(bool Value, bool /*Verify*/) {
  // The lock spans the access check and the write, so another thread using the same lock cannot
  // change the node's access in between.
  CGuard g(Lock());
  CCtx ctx;
  CheckWritable(ctx);
  SetInt(Value ? 1 : 0, ctx);
}

bool CBooleanNode::GetValue(bool /*Verify*/, bool IgnoreCache) const {
  CGuard g(Lock());
  CCtx ctx;
  ctx.bIgnoreCache = IgnoreCache;
  // The interface method is const, while access checks and reads take non-const nodes, hence the
  // cast.
  auto *pSelf = const_cast<CBooleanNode *>(this);
  pSelf->CheckReadable(ctx);
  return pSelf->ReadBool(ctx);
}

gcstring CBooleanNode::ToString(bool Verify, bool IgnoreCache) { return GetValue(Verify, IgnoreCache) ? "1" : "0"; }

// Accepts "1", "0", "true" and "false" in any letter case. Nothing is trimmed, so " 1" is
// rejected, as is "on".
void CBooleanNode::FromString(const gcstring &ValueStr, bool Verify) {
  std::string s = ValueStr.str();
  // The cast to unsigned char is required because tolower has undefined behaviour for negative
  // char values, which non-ASCII bytes can be.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "1" || s == "true") return SetValue(true, Verify);
  if (s == "0" || s == "false") return SetValue(false, Verify);
  ThrowInvalidArgument("'" + ValueStr.str() + "' is no boolean for node '" + m_strName + "'");
}

bool CBooleanNode::IsValueCacheValid() const {
  CGuard g(Lock());
  return CacheValid();
}

// ---- Command ----

void CCommandNode::Load(CLoader &ld, const CElem &e) {
  if (!m_src.Load(ld, *this, e)) ld.Fail(*this, "has neither Value nor pValue");
  // One of the two forms is mandatory, and the reference wins if both are present. Without a
  // command value there would be nothing for Execute to write or for IsDone to compare with.
  if (const tinyxml2::XMLElement *p = e.First("pCommandValue")) {
    m_pCommandValue = ld.Ref(*this, p);
    RequireNumeric(ld, *this, m_pCommandValue, "pCommandValue");
  } else if (e.Has("CommandValue")) {
    m_bHasCommandValue = true;
    m_nCommandValue = ld.Int(*this, e.Text("CommandValue"), "CommandValue");
  } else {
    ld.Fail(*this, "has neither CommandValue nor pCommandValue");
  }
  CNode::Load(ld, e);
}

void CCommandNode::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_src.Deps(eAspect, deps);
  // A referenced command value affects the value aspect alone; the command's access comes from the
  // base class and the source.
  if (eAspect == A_VALUE && m_pCommandValue) deps.push_back({m_pCommandValue, A_VALUE});
}

int64_t CCommandNode::CommandValue(CCtx &ctx) {
  return m_pCommandValue ? m_pCommandValue->GetInt(ctx) : m_nCommandValue;
}

// Writes the command value straight to the source, which also passes it to any pValueCopy nodes.
// It returns once the write is through, without waiting for completion; callers poll IsDone for
// that.
void CCommandNode::Execute(bool /*Verify*/) {
  CGuard g(Lock());
  CCtx ctx;
  CheckWritable(ctx);
  {
    CDepthGuard guard(ctx);
    m_src.Set(CommandValue(ctx), ctx);
  }
  // Comes after the write, so a Set that throws does not report the command as written.
  m_map.OnWritten(this);
}

// Done once the value no longer reads as the command value; a command that
// cannot be read back counts as done.
bool CCommandNode::IsDone(bool /*Verify*/) {
  CGuard g(Lock());
  CCtx ctx;
  if (!IsReadable(Access(ctx))) return true;
  // Completion shows as a change of the value on the device side, which a cached value would hide.
  // With command value 1, reading 1 means still running and reading 0 means done.
  ctx.bIgnoreCache = true;
  CDepthGuard guard(ctx);
  return m_src.Get(ctx) != CommandValue(ctx);
}

gcstring CCommandNode::ToString(bool, bool) { ThrowLogical("Command '" + m_strName + "' has no value to show"); }

// The text is ignored: whatever string is passed, the command is executed.
void CCommandNode::FromString(const gcstring &, bool Verify) { Execute(Verify); }

// ---- Enumeration and entries ----

void CEnumerationNode::Load(CLoader &ld, const CElem &e) {
  if (!m_src.Load(ld, *this, e)) ld.Fail(*this, "has neither Value, pValue nor pIndex");
  CNode::Load(ld, e);
}

void CEnumerationNode::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_src.Deps(eAspect, deps);
}

// Null if no entry has the value. Where several entries share one, the first in the list stands
// for it.
CEnumEntryNode *CEnumerationNode::EntryFor(int64_t nValue) const {
  for (CEnumEntryNode *p : m_vecEntries)
    if (p->Value() == nValue) return p;
  return nullptr;
}

// Lists just the entries available at this moment, so the result can differ between calls.
// GetEntries in contrast returns the whole list.
void CEnumerationNode::GetSymbolics(StringList_t &Symbolics) {
  CGuard g(Lock());
  Symbolics.clear();
  for (CEnumEntryNode *p : m_vecEntries) {
    // A fresh context per entry keeps one entry's access evaluation from affecting the next.
    CCtx ctx;
    if (IsAvailable(p->Access(ctx))) Symbolics.push_back(p->Symbolic());
  }
}

void CEnumerationNode::GetEntries(NodeList_t &Entries) {
  CGuard g(Lock());
  Entries.assign(m_vecEntries.begin(), m_vecEntries.end());
}

// Refuses values without an entry and entries that are currently unavailable, so what this method
// writes matches an available entry. The enumeration's own access is checked first.
void CEnumerationNode::SetIntValue(int64_t Value, bool /*Verify*/) {
  CGuard g(Lock());
  CCtx ctx;
  CheckWritable(ctx);
  CEnumEntryNode *pEntry = EntryFor(Value);
  if (!pEntry) ThrowInvalidArgument("Enumeration '" + m_strName + "' has no entry of value " + std::to_string(Value));
  if (!IsAvailable(pEntry->Access(ctx)))
    ThrowAccess("Entry '" + pEntry->Symbolic() + "' of enumeration '" + m_strName + "' is not available");
  SetInt(Value, ctx);
}

int64_t CEnumerationNode::GetIntValue(bool Verify, bool IgnoreCache) {
  CGuard g(Lock());
  CCtx ctx;
  ctx.bIgnoreCache = IgnoreCache;
  CheckReadable(ctx);
  const int64_t n = GetInt(ctx);
  // Without Verify, a number that matches no entry is returned as it is, so callers can still see
  // an unexpected value.
  if (Verify && !EntryFor(n))
    ThrowOutOfRange("Value " + std::to_string(n) + " of enumeration '" + m_strName + "' matches no entry");
  return n;
}

IEnumEntry *CEnumerationNode::GetEntryByName(const gcstring &Symbolic) {
  CGuard g(Lock());
  for (CEnumEntryNode *p : m_vecEntries)
    if (p->Symbolic() == Symbolic.str()) return p;
  return nullptr;
}

IEnumEntry *CEnumerationNode::GetEntry(const int64_t IntValue) {
  CGuard g(Lock());
  return EntryFor(IntValue);
}

// GetIntValue takes the same lock again, so the lock must be re-entrant. With Verify off, an
// unknown value gives null instead of an exception.
IEnumEntry *CEnumerationNode::GetCurrentEntry(bool Verify, bool IgnoreCache) {
  CGuard g(Lock());
  return EntryFor(GetIntValue(Verify, IgnoreCache));
}

gcstring CEnumerationNode::ToString(bool Verify, bool IgnoreCache) {
  CGuard g(Lock());
  const int64_t n = GetIntValue(Verify, IgnoreCache);
  CEnumEntryNode *pEntry = EntryFor(n);
  // Still needed although GetIntValue can check: with Verify off it lets unknown values through,
  // and there would be no symbolic name to return.
  if (!pEntry) ThrowOutOfRange("Value " + std::to_string(n) + " of enumeration '" + m_strName + "' matches no entry");
  return pEntry->Symbolic();
}

// Looks the name up regardless of availability and leaves that check to SetIntValue. An unknown
// name and an unavailable entry therefore give different errors.
void CEnumerationNode::FromString(const gcstring &ValueStr, bool Verify) {
  CGuard g(Lock());
  IEnumEntry *pEntry = GetEntryByName(ValueStr);
  if (!pEntry) ThrowInvalidArgument("Enumeration '" + m_strName + "' has no entry '" + ValueStr.str() + "'");
  SetIntValue(pEntry->GetValue(), Verify);
}

bool CEnumerationNode::IsValueCacheValid() const {
  CGuard g(Lock());
  return CacheValid();
}

void CEnumEntryNode::Load(CLoader &ld, const CElem &e) {
  if (!e.Has("Value")) ld.Fail(*this, "has no Value");
  m_nValue = ld.Int(*this, e.Text("Value"), "Value");
  if (e.Has("NumericValue")) {
    m_bHasNumeric = true;
    m_dNumeric = ld.Real(*this, e.Text("NumericValue"), "NumericValue");
  }
  if (e.Has("IsSelfClearing")) m_bSelfClearing = ld.YesNo(*this, e.Text("IsSelfClearing"), "IsSelfClearing");
  // An explicit Symbolic element replaces the symbolic name held so far; without it the earlier
  // one stays.
  if (e.Has("Symbolic")) m_strSymbolic = e.Text("Symbolic");
  CNode::Load(ld, e);
}

void CEnumEntryNode::FromString(const gcstring &, bool) {
  ThrowAccess("Entry '" + m_strSymbolic + "' of enumeration '" + m_pEnum->Name() + "' cannot be written");
}

// ---- String ----

void CStringCore::Load(CLoader &ld, const CElem &e) {
  // A reference wins over a constant Value and must name a string node, because reads and writes
  // are passed on through GetStr and SetStr.
  if (const tinyxml2::XMLElement *p = e.First("pValue")) {
    m_pValue = ld.Ref(*this, p);
    if (!m_pValue->IsStringNode()) ld.Fail(*this, "pValue names '" + m_pValue->Name() + "', which is no string");
  } else if (e.Has("Value")) {
    m_strValue = e.Text("Value");
  } else {
    ld.Fail(*this, "has neither Value nor pValue");
  }
  CNode::Load(ld, e);
}

// A constant string has no other node to depend on. With pValue, value and access both follow the
// referenced node.
void CStringCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  if (m_pValue && (eAspect == A_VALUE || eAspect == A_ACCESS)) deps.push_back({m_pValue, eAspect});
}

EAccessMode CStringCore::BaseAccess(CCtx &ctx) { return m_pValue ? m_pValue->Access(ctx) : RW; }

std::string CStringCore::DoGetStr(CCtx &ctx) { return m_pValue ? m_pValue->GetStr(ctx) : m_strValue; }

void CStringCore::DoSetStr(const std::string &strValue, CCtx &ctx) {
  if (m_pValue)
    m_pValue->SetStr(strValue, ctx);
  else
    m_strValue = strValue;
}

// Follows the pValue chain until it reaches a string register, whose limit then applies. The depth
// guard counts each step of that chain in the context. Without pValue both casts yield null, since
// dynamic_cast accepts a null pointer, and the fixed limit is returned; other kinds of string node
// get it too.
int64_t CStringCore::MaxLength(CCtx &ctx) {
  CDepthGuard guard(ctx);
  if (auto *pReg = dynamic_cast<CStringRegCore *>(m_pValue)) return pReg->MaxLength(ctx);
  if (auto *pStr = dynamic_cast<CStringCore *>(m_pValue)) return pStr->MaxLength(ctx);
  return kStringNodeMaxLength;
}

// ---- Category ----

void CCategoryNode::Load(CLoader &ld, const CElem &e) {
  m_vecFeatures = ld.RefAll(*this, e, "pFeature");
  CNode::Load(ld, e);
}

// A category's children aspect includes that of its features, so a change deep in nested
// categories reaches the outer ones.
void CCategoryNode::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  if (eAspect == A_CHILDREN)
    for (CNode *p : m_vecFeatures) deps.push_back({p, A_CHILDREN});
}

void CCategoryNode::GetFeatures(FeatureList_t &Features) const {
  CGuard g(Lock());
  Features.clear();
  // Features that do not implement IValue are skipped, so the result may be shorter than the list
  // loaded from the XML.
  for (CNode *p : m_vecFeatures)
    if (auto *pValue = dynamic_cast<IValue *>(p)) Features.push_back(pValue);
}

void CCategoryNode::FromString(const gcstring &, bool) { ThrowLogical("Category '" + m_strName + "' has no value"); }

// ---- Port ----

EAccessMode CPortNode::BaseAccess(CCtx &) {
  // With no port connected the node is NA, which lets access queries answer normally before a
  // connection exists. Otherwise the connected port's mode is the limit.
  if (!m_pPort) return NA;
  const EAccessMode eMode = m_pPort->GetAccessMode();
  return eMode == RW ? RW : Combine(RW, eMode);
}

// Checks the connection itself because it does no access check and takes no lock; the public Read
// does both before calling it.
void CPortNode::ReadBytes(void *pBuffer, int64_t nAddress, int64_t nLength) {
  if (!m_pPort) ThrowAccess("Port '" + m_strName + "' is not connected");
  m_pPort->Read(pBuffer, nAddress, nLength);
}

void CPortNode::WriteBytes(const void *pBuffer, int64_t nAddress, int64_t nLength) {
  if (!m_pPort) ThrowAccess("Port '" + m_strName + "' is not connected");
  m_pPort->Write(pBuffer, nAddress, nLength);
}

void CPortNode::Read(void *pBuffer, int64_t Address, int64_t Length) {
  CGuard g(Lock());
  CCtx ctx;
  CheckReadable(ctx);
  ReadBytes(pBuffer, Address, Length);
}

// Public raw write: lock, access check, then transfer. CheckWritable runs first so that a port
// without write access is refused before any bytes are sent.
void CPortNode::Write(const void *pBuffer, int64_t Address, int64_t Length) {
  CGuard g(Lock());
  CCtx ctx;
  CheckWritable(ctx);
  WriteBytes(pBuffer, Address, Length);
  // A raw write bypasses the register nodes, so there is no telling which of them cover the
  // written addresses. The whole map is invalidated rather than single nodes, and after the write,
  // so that values cached before it are not kept.
  m_map.InvalidateNodes();
}

}  // namespace ZtGenApiImpl
