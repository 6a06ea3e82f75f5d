// Internal classes of the node-map engine: the node graph, the node kinds and
// the node map. Nothing here is part of the public surface.
#ifndef ZT_GENAPI_INTERNAL_H
#define ZT_GENAPI_INTERNAL_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZtFormula.h"
#include "ZtGenApi.h"

namespace tinyxml2 {
// Only pointers to elements appear in this header, so the forward declaration is enough and
// including files do not pull in the XML library.
class XMLElement;
}

namespace ZtGenApiImpl {

using namespace GenApi_3_0;
using GenICam_3_0::gcstring;

// Because these helpers are declared noreturn, a caller can end a branch with one and needs no
// return value after it. A definition that did return would be undefined behaviour.
[[noreturn]] void ThrowAccess(const std::string &strMessage);
[[noreturn]] void ThrowRuntime(const std::string &strMessage);
[[noreturn]] void ThrowOutOfRange(const std::string &strMessage);
[[noreturn]] void ThrowInvalidArgument(const std::string &strMessage);
[[noreturn]] void ThrowLogical(const std::string &strMessage);
[[noreturn]] void ThrowProperty(const std::string &strMessage);

const char *AccessModeName(EAccessMode eMode);

// The aspects of a node that evaluation may ask for; the load-time cycle test
// works on (node, aspect) pairs, so that for instance Width.Max may depend on
// OffsetX while OffsetX.Max depends on Width.
enum EAspect { A_VALUE, A_MIN, A_MAX, A_INC, A_ACCESS, A_CHILDREN, A_COUNT };

class CNode;
class CNodeMapImpl;
class CLoader;
class CRegisterNode;
class CPortNode;

// The target of one dependency edge. The source is the node and aspect whose Deps call appended
// the pair, so it is not stored here.
struct CDep {
  CNode *pNode;
  EAspect eAspect;
};
typedef std::vector<CDep> DepList;

// State of one public call: whether reads bypass the register caches, and how
// deep evaluation has gone (a bound that keeps hostile descriptions from
// exhausting the stack).
struct CCtx {
  // The facades' value getters copy their IgnoreCache argument in here. Setters and limit queries
  // leave it false, so the registers they consult on the way may answer from their caches.
  bool bIgnoreCache = false;
  // Starts at 0 for each public call, because every facade method that evaluates something creates
  // its own context.
  int nDepth = 0;
};

// Ties one level of evaluation depth to a scope. The destructor lowers the count even when
// evaluation leaves by an exception, and copying is deleted because a second destructor run would
// lower it twice.
class CDepthGuard {
 public:
  explicit CDepthGuard(CCtx &ctx);
  ~CDepthGuard() { --m_ctx.nDepth; }
  CDepthGuard(const CDepthGuard &) = delete;
  CDepthGuard &operator=(const CDepthGuard &) = delete;

 private:
  // Held by reference, so the guard must live no longer than the context of the call it belongs
  // to.
  CCtx &m_ctx;
};

// The element (and for struct entries the enclosing StructReg) that a node is
// built from. Lookups prefer the node's own element.
class CElem {
 public:
  CElem(const tinyxml2::XMLElement *pMain, const tinyxml2::XMLElement *pOuter) : m_pMain(pMain), m_pOuter(pOuter) {}
  const tinyxml2::XMLElement *Main() const { return m_pMain; }
  // A null result means that no such element was found; Has relies on that.
  const tinyxml2::XMLElement *First(const char *pName) const;
  std::vector<const tinyxml2::XMLElement *> All(const char *pName) const;
  bool Has(const char *pName) const { return First(pName) != nullptr; }
  // Trimmed text of the first such element; empty when absent.
  std::string Text(const char *pName) const;

 private:
  // Both elements are borrowed from the parsed document, which must outlive this object.
  const tinyxml2::XMLElement *m_pMain;
  const tinyxml2::XMLElement *m_pOuter;
};

std::string ElementText(const tinyxml2::XMLElement *pElem);
std::string ElementAttribute(const tinyxml2::XMLElement *pElem, const char *pName);

// Builds a node map from a parsed document; reports every fault of the
// description as a RuntimeException naming the node.
class CLoader {
 public:
  // The map is kept by reference and filled in place, so it must outlive the loader.
  CLoader(CNodeMapImpl &map, bool bSuppressStrings) : m_map(map), m_bSuppressStrings(bSuppressStrings) {}
  void Build(const tinyxml2::XMLElement *pRoot);

  bool SuppressStrings() const { return m_bSuppressStrings; }
  [[noreturn]] void Fail(const CNode &node, const std::string &strMessage) const;
  // The node that the element's text names; a missing one fails the load.
  CNode *Ref(const CNode &owner, const tinyxml2::XMLElement *pRef) const;
  CNode *RefOpt(const CNode &owner, const CElem &e, const char *pName) const;
  std::vector<CNode *> RefAll(const CNode &owner, const CElem &e, const char *pName) const;
  CPortNode *PortRef(const CNode &owner, const CElem &e) const;
  int64_t Int(const CNode &owner, const std::string &strText, const char *pWhat) const;
  double Real(const CNode &owner, const std::string &strText, const char *pWhat) const;
  // The presence flag is a separate output because 0 is a legal attribute value and could not be
  // told from a missing attribute.
  int64_t IntAttr(const CNode &owner, const tinyxml2::XMLElement *pElem, const char *pAttr, bool &bPresent) const;
  bool YesNo(const CNode &owner, const std::string &strText, const char *pWhat) const;
  // Adds a node that belongs to another (inline address formula); it has no
  // name in the map.
  CNode *AddHidden(std::unique_ptr<CNode> pNode, const tinyxml2::XMLElement *pElem);

 private:
  void Collect(const tinyxml2::XMLElement *pParent);
  void AddNode(std::unique_ptr<CNode> pNode, const tinyxml2::XMLElement *pMain, const tinyxml2::XMLElement *pOuter);
  // Can only see the edges that Deps reports. A kind whose evaluation asks another node for
  // something must report that pair in its Deps, or a loop through it escapes this test and is met
  // only by the depth bound at run time.
  void CheckCycles() const;

  CNodeMapImpl &m_map;
  bool m_bSuppressStrings;
  // Keeps a created node together with the elements its Load needs, which lets creating and
  // loading be separate steps. That matters because a reference may name a node that stands later
  // in the document.
  struct Pending {
    CNode *pNode;
    const tinyxml2::XMLElement *pMain;
    const tinyxml2::XMLElement *pOuter;
  };
  std::vector<Pending> m_vecPending;
};

// Texts of the Representation and DisplayNotation elements.
ERepresentation ParseRepresentation(CLoader &ld, const CNode &owner, const std::string &strText);
EDisplayNotation ParseDisplayNotation(CLoader &ld, const CNode &owner, const std::string &strText);

// A plain text triple. Nodes keep these in a vector, so the order of insertion survives and
// nothing here prevents two entries with the same name.
struct CProperty {
  std::string strName;
  std::string strValue;
  std::string strAttribute;
};

// Base of the node kinds, with two layers of methods. The public interface methods take no
// context, and the facades lock the map and create one; the internal methods take a CCtx and
// expect the lock to be held already. INode is a virtual base, as are the interfaces added by the
// facades, so a base interface they share exists once in the node and one override serves them
// all.
class CNode : public virtual INode {
 public:
  CNode(CNodeMapImpl &map, std::string strName, std::string strKind);
  ~CNode() override;

  // INode
  EAccessMode GetAccessMode() const override;
  gcstring GetName(bool FullQualified = false) const override;
  ENameSpace GetNameSpace() const override { return m_eNameSpace; }
  EVisibility GetVisibility() const override;
  void InvalidateNode() override;
  bool IsCachable() const override;
  ECachingMode GetCachingMode() const override;
  int64_t GetPollingTime() const override { return m_nPollingTime; }
  gcstring GetToolTip() const override { return m_strToolTip; }
  gcstring GetDescription() const override { return m_strDescription; }
  gcstring GetDisplayName() const override;
  gcstring GetDeviceName() const override;
  void GetChildren(NodeList_t &Children, ELinkType LinkType = ctReadingChildren) const override;
  void GetParents(NodeList_t &Parents) const override;
  // Fallback for kinds without a more specific interface; TIntegerFacade, for instance, overrides
  // it with intfIInteger.
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
  bool GetProperty(const gcstring &PropertyName, gcstring &ValueStr, gcstring &AttributeStr) override;
  void GetPropertyNames(gcstring_vector &PropertyNames) const override;
  INodeMap *GetNodeMap() const override;
  bool IsFeature() const override;
  bool IsDeprecated() const override { return m_bDeprecated; }
  bool IsStreamable() const override { return m_bStreamable; }
  gcstring GetEventID() const override { return m_strEventID; }
  INode *GetAlias() const override;
  INode *GetCastAlias() const override;
  gcstring GetDocuURL() const override { return m_strDocuURL; }
  // Reports m_eUserImposed alone. The separate m_eImposed is not visible through this call.
  EAccessMode GetImposedAccessMode() const override { return m_eUserImposed; }
  EVisibility GetImposedVisibility() const override { return m_eImposedVisibility; }
  void ImposeAccessMode(EAccessMode ImposedAccessMode) override;
  void ImposeVisibility(EVisibility ImposedVisibility) override;

  const std::string &Name() const { return m_strName; }
  const std::string &Kind() const { return m_strKind; }
  CNodeMapImpl &Map() const { return m_map; }
  // Const but hands out a modifiable lock, so that const queries such as IsValueCacheValid can
  // lock as well.
  CLock &Lock() const;

  // Loading: reads the element; derived kinds read their own parts first
  // and call this for the common ones.
  virtual void Load(CLoader &ld, const CElem &e);
  // The (node, aspect) pairs that evaluating an aspect of this node asks for.
  virtual void Deps(EAspect eAspect, DepList &deps) const;
  // Nodes written when this one is written.
  virtual void Writing(std::vector<CNode *> &) const {}
  void AddParent(CNode *pParent);
  void SetPublic(bool bPublic) { m_bPublic = bPublic; }
  bool IsPublic() const { return m_bPublic; }
  // Stores the reverse edge of m_vecInvalidators: when A lists B as its invalidator, A is added to
  // B's list, so a change of B can reach A without a search. Nothing filters duplicates here.
  void AddInvalidated(CNode *pNode) { m_vecInvalidates.push_back(pNode); }
  const std::vector<CNode *> &Invalidators() const { return m_vecInvalidators; }
  const std::vector<CNode *> &Selected() const { return m_vecSelected; }
  const std::vector<CNode *> &Invalidated() const { return m_vecInvalidates; }

  // Access mode derived from the node's own mode and those it depends on.
  EAccessMode Access(CCtx &ctx);
  // Returns nothing, so a refusal can reach the caller only as an exception. The facades call it
  // before they fetch the value, with the same context as the read that follows.
  void CheckReadable(CCtx &ctx);
  void CheckWritable(CCtx &ctx);

  // Numeric protocol used between nodes (map lock held).
  virtual bool IsNumeric() const { return false; }
  // Separates the kinds whose own value is a double, CFloatBase and CFloatRegCore, from the
  // integer ones. Both groups answer IsNumeric with true, so a caller that must not lose a
  // fraction has to ask this too.
  virtual bool IsNativeFloat() const { return false; }
  // The non-virtual Get and Set methods are the entry points between nodes, and the protected
  // virtual methods with the Do prefix are the hooks behind them. A kind overrides the hook, so
  // that whatever is common to all kinds stays in one place.
  int64_t GetInt(CCtx &ctx);
  void SetInt(int64_t nValue, CCtx &ctx);
  double GetFloat(CCtx &ctx);
  void SetFloat(double dValue, CCtx &ctx);
  virtual int64_t IntMin(CCtx &ctx);
  virtual int64_t IntMax(CCtx &ctx);
  virtual int64_t IntInc(CCtx &ctx);
  virtual double FloatMin(CCtx &ctx);
  virtual double FloatMax(CCtx &ctx);
  // Belongs together with FloatInc. A kind that overrides FloatInc must return true here as well,
  // or TFloatFacade::GetInc answers 0.0 without ever calling it.
  virtual bool FloatHasInc(CCtx &) { return false; }
  virtual double FloatInc(CCtx &) { return 0.0; }
  virtual bool IsStringNode() const { return false; }
  std::string GetStr(CCtx &ctx);
  void SetStr(const std::string &strValue, CCtx &ctx);

  // Registers whose caches hold this node's value (found once, then kept).
  const std::vector<CRegisterNode *> &Terminals();
  void Poll(int64_t nElapsed);
  virtual bool CacheValid() const;

  // Checks of an integer or float about to be written (Verify).
  void CheckIntRange(int64_t nValue, CCtx &ctx);
  void CheckFloatRange(double dValue, CCtx &ctx);

 protected:
  // The kind's own contribution to the access mode, before the other restrictions are applied. RO
  // stands for kinds such as CCategoryNode and CEnumEntryNode that do not override it.
  virtual EAccessMode BaseAccess(CCtx &) { return RO; }
  // Kinds override the hooks that fit the form of their value: CIntegerCore the integer pair,
  // CFloatCore the floating-point pair, CStringCore the string pair. The formula kinds without an
  // inverse override only a getter.
  virtual int64_t DoGetInt(CCtx &ctx);
  virtual void DoSetInt(int64_t nValue, CCtx &ctx);
  virtual double DoGetFloat(CCtx &ctx);
  virtual void DoSetFloat(double dValue, CCtx &ctx);
  virtual std::string DoGetStr(CCtx &ctx);
  virtual void DoSetStr(const std::string &strValue, CCtx &ctx);
  [[noreturn]] void NoValue(const char *pWhat) const;
  std::string Quoted() const { return "'" + m_strName + "'"; }

  CNodeMapImpl &m_map;
  std::string m_strName;
  std::string m_strKind;
  ENameSpace m_eNameSpace = Custom;
  EVisibility m_eVisibility = Beginner;
  EVisibility m_eImposedVisibility = _UndefinedVisibility;
  std::string m_strToolTip;
  std::string m_strDescription;
  std::string m_strDisplayName;
  std::string m_strDocuURL;
  std::string m_strEventID;
  bool m_bDeprecated = false;
  bool m_bStreamable = false;
  // Both imposed modes start at RW, which takes nothing away when it is combined with another
  // mode.
  EAccessMode m_eImposed = RW;
  EAccessMode m_eUserImposed = RW;
  // These references stay null unless the node is given one, so code that uses them has to test
  // each of them first.
  CNode *m_pIsImplemented = nullptr;
  CNode *m_pIsAvailable = nullptr;
  CNode *m_pIsLocked = nullptr;
  CNode *m_pAlias = nullptr;
  CNode *m_pCastAlias = nullptr;
  std::vector<CNode *> m_vecInvalidators;  // nodes whose change invalidates this one
  std::vector<CNode *> m_vecInvalidates;   // nodes that list this one as invalidator
  std::vector<CNode *> m_vecSelected;
  std::vector<CNode *> m_vecParents;
  std::vector<CProperty> m_vecProps;
  // Minus one is reported while no polling time is set, so this state cannot be mistaken for a
  // period of 0.
  int64_t m_nPollingTime = -1;
  int64_t m_nPollElapsed = 0;
  // Hidden helper nodes need this cleared through SetPublic, since true is the default.
  bool m_bPublic = true;
  // Tells a list that was computed and came out empty, as for a node backed by no register, from
  // one that has not been computed yet.
  bool m_bTerminalsKnown = false;
  std::vector<CRegisterNode *> m_vecTerminals;
};

// Lets TValueSource and TLimit choose the integer or the floating-point protocol from their type
// at compile time. Only int64_t and double have a body below, so the two templates work with these
// two types.
template <class T>
T GetAs(CNode *pNode, CCtx &ctx);
// A full specialization is an ordinary function, so it must be inline to be defined in a header
// that several source files include.
template <>
inline int64_t GetAs<int64_t>(CNode *pNode, CCtx &ctx) {
  return pNode->GetInt(ctx);
}
template <>
inline double GetAs<double>(CNode *pNode, CCtx &ctx) {
  return pNode->GetFloat(ctx);
}
// Overloads on the value type mirror GetAs for writing. The argument has to be exactly int64_t or
// double: a plain int converts equally well to both, and the call would be ambiguous.
inline void SetAs(CNode *pNode, int64_t nValue, CCtx &ctx) { pNode->SetInt(nValue, ctx); }
inline void SetAs(CNode *pNode, double dValue, CCtx &ctx) { pNode->SetFloat(dValue, ctx); }

// Value | pValue | pIndex with ValueIndexed, pValueIndexed and a default:
// where an Integer, Float, Boolean, Enumeration or Command keeps its value.
template <class T>
class TValueSource {
 public:
  // False when the element names no value at all.
  bool Load(CLoader &ld, const CNode &owner, const CElem &e);
  T Get(CCtx &ctx);
  void Set(T value, CCtx &ctx);
  EAccessMode Access(CCtx &ctx);
  void Deps(EAspect eAspect, DepList &deps) const;
  // Gives pValue alone and is null for a constant or a value chosen through pIndex. LimitNode also
  // covers the indexed case, but needs a context because it has to read the index.
  CNode *Pointer() const { return m_pValue; }
  // The node whose limits stand for this value's when it has none of its
  // own: pValue, or the node that pIndex currently selects.
  CNode *LimitNode(CCtx &ctx);
  // Counterpart of LimitNode for the dependency test. It gets no context and so cannot read the
  // index, which means that it has to account for each node LimitNode might return later.
  void LimitDeps(EAspect eAspect, DepList &deps) const;
  void Writing(std::vector<CNode *> &out) const;

 private:
  // Has two ways to answer: a node as the return value, or a pointer to a constant stored in this
  // object through pConst. That pointer is not const, so the same lookup can serve a read and a
  // write.
  CNode *Selected(CCtx &ctx, T *&pConst);

  // A separate flag is needed because 0 in m_value is a legal value, not a sign of absence.
  bool m_bHasValue = false;
  T m_value{};
  CNode *m_pValue = nullptr;
  std::vector<CNode *> m_vecCopies;
  CNode *m_pIndex = nullptr;
  // The first member is the value the index must have, not a position in the vector. With entries
  // (10, A) and (20, B), an index that reads 20 selects B. m_vecIndexed pairs constants in the
  // same way.
  std::vector<std::pair<int64_t, CNode *>> m_vecPIndexed;
  std::vector<std::pair<int64_t, T>> m_vecIndexed;
  // The fallback for an index value that has no entry in either list. It is a node here or the
  // constant in m_default, for which m_bHasDefault tells a default of 0 from none at all.
  CNode *m_pDefault = nullptr;
  bool m_bHasDefault = false;
  T m_default{};
  // Get and Set are not told which node they work for, so the name is kept with the source.
  std::string m_strOwner;
};

// Min, Max and Inc as element or reference.
template <class T>
struct TLimit {
  // Tells a limit of 0 from no limit at all.
  bool bHas = false;
  T value{};
  CNode *pNode = nullptr;
  bool Load(CLoader &ld, const CNode &owner, const CElem &e, const char *pName, const char *pRefName);
  bool Present() const { return bHas || pNode; }
  // A reference wins over a constant and is evaluated on each call, so the limit can change while
  // the program runs. With neither set the result is 0, which is no real limit; callers must ask
  // Present first.
  T Get(CCtx &ctx) const { return pNode ? GetAs<T>(pNode, ctx) : value; }
};

// ---- facades: the public interfaces over the internal protocol ----

typedef std::lock_guard<CLock> CGuard;

std::string IntToString(int64_t nValue, bool bHex);
// Reports bad text by returning false instead of throwing, so that the caller can name the node in
// its exception. The output is meaningful only after true.
bool StringToInt(const std::string &strText, int64_t &nValue);
std::string FloatToString(double dValue);
bool StringToFloat(const std::string &strText, double &dValue);

// Puts IInteger on top of a node core. Base must offer, by these exact names, Lock, the access and
// range checks, GetInt and SetInt, the integer limits, Representation, Unit, CacheValid and the
// imposed-bound members; they are looked up only on instantiation, and the prefix this-> is
// required because Base is a template parameter. The value and limit methods follow one pattern:
// lock the map, make a fresh context, check, then delegate.
template <class Base>
class TIntegerFacade : public Base, public virtual IInteger {
 public:
  using Base::Base;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
  // The order matters: the access check comes first, then the range check, and only then the
  // write, so a refused value changes nothing. Passing false for Verify skips the range check but
  // not the access check.
  void SetValue(int64_t Value, bool Verify = true) override {
    CGuard g(this->Lock());
    CCtx ctx;
    this->CheckWritable(ctx);
    if (Verify) this->CheckIntRange(Value, ctx);
    this->SetInt(Value, ctx);
  }
  int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override {
    CGuard g(this->Lock());
    CCtx ctx;
    // Has to be set before CheckReadable, because working out the access mode may itself read
    // registers, and these should bypass their caches too.
    ctx.bIgnoreCache = IgnoreCache;
    this->CheckReadable(ctx);
    const int64_t n = this->GetInt(ctx);
    // The value has already been read at this point. With Verify set, a value outside the limits
    // leads to an exception instead of being returned.
    if (Verify) this->CheckIntRange(n, ctx);
    return n;
  }
  int64_t GetMin() override { return Limit(A_MIN); }
  int64_t GetMax() override { return Limit(A_MAX); }
  // An integer kind has an increment in any case, at least 1 for the register and formula kinds,
  // so there is no mode to work out as there is for floats.
  EIncMode GetIncMode() override { return fixedIncrement; }
  int64_t GetInc() override { return Limit(A_INC); }
  ERepresentation GetRepresentation() override { return this->Representation(); }
  gcstring GetUnit() override { return this->Unit(); }
  // Only records the bound and raises its flag. It neither compares the bound with the current
  // value or the opposite bound, nor writes anything to the device.
  void ImposeMin(int64_t Value) override {
    CGuard g(this->Lock());
    this->m_bImposedMin = true;
    this->m_nImposedMin = Value;
  }
  void ImposeMax(int64_t Value) override {
    CGuard g(this->Lock());
    this->m_bImposedMax = true;
    this->m_nImposedMax = Value;
  }
  INode *GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override {
    const int64_t n = GetValue(Verify, IgnoreCache);
    // HexNumber is the only representation that changes the text; the others share one format.
    return IntToString(n, this->Representation() == HexNumber);
  }
  void FromString(const gcstring &ValueStr, bool Verify = true) override {
    int64_t n = 0;
    // Parsing comes before any locking or access check, so malformed text is refused without
    // touching the node.
    if (!StringToInt(ValueStr.str(), n))
      ThrowInvalidArgument("'" + ValueStr.str() + "' is no integer for node '" + this->Name() + "'");
    SetValue(n, Verify);
  }
  bool IsValueCacheValid() const override {
    CGuard g(this->Lock());
    return this->CacheValid();
  }

 private:
  // Takes A_MIN and A_MAX and treats whatever else it gets as a question for the increment, so it
  // must be called with A_MIN, A_MAX or A_INC. Readability is not checked, which lets limits be
  // queried on a node whose value cannot be read.
  int64_t Limit(EAspect eAspect) {
    CGuard g(this->Lock());
    CCtx ctx;
    if (eAspect == A_MIN) return this->IntMin(ctx);
    if (eAspect == A_MAX) return this->IntMax(ctx);
    return this->IntInc(ctx);
  }
};

// The IFloat counterpart of TIntegerFacade with the same pattern of lock, context, check and
// delegation. Base must also provide FloatHasInc, FloatInc, m_eNotation and m_nPrecision.
template <class Base>
class TFloatFacade : public Base, public virtual IFloat {
 public:
  using Base::Base;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
  void SetValue(double Value, bool Verify = true) override {
    CGuard g(this->Lock());
    CCtx ctx;
    this->CheckWritable(ctx);
    if (Verify) this->CheckFloatRange(Value, ctx);
    this->SetFloat(Value, ctx);
  }
  double GetValue(bool Verify = false, bool IgnoreCache = false) override {
    CGuard g(this->Lock());
    CCtx ctx;
    ctx.bIgnoreCache = IgnoreCache;
    this->CheckReadable(ctx);
    const double d = this->GetFloat(ctx);
    if (Verify) this->CheckFloatRange(d, ctx);
    return d;
  }
  double GetMin() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->FloatMin(ctx);
  }
  double GetMax() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->FloatMax(ctx);
  }
  bool HasInc() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->FloatHasInc(ctx);
  }
  // Takes no lock of its own, since HasInc does so. Unlike integers, a float node may have no
  // increment.
  EIncMode GetIncMode() override { return HasInc() ? fixedIncrement : noIncrement; }
  // Asks whether there is an increment and fetches it under one lock, so both answers belong to
  // the same state. Without an increment the result is 0.0, not an exception.
  double GetInc() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->FloatHasInc(ctx) ? this->FloatInc(ctx) : 0.0;
  }
  ERepresentation GetRepresentation() override { return this->Representation(); }
  gcstring GetUnit() const override { return this->Unit(); }
  EDisplayNotation GetDisplayNotation() const override { return this->m_eNotation; }
  int64_t GetDisplayPrecision() const override { return this->m_nPrecision; }
  void ImposeMin(double Value) override {
    CGuard g(this->Lock());
    this->m_bImposedMin = true;
    this->m_dImposedMin = Value;
  }
  void ImposeMax(double Value) override {
    CGuard g(this->Lock());
    this->m_bImposedMax = true;
    this->m_dImposedMax = Value;
  }
  INode *GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override {
    // Only the value is passed on, so display notation and precision have no influence on this
    // text; they are hints for the user interface.
    return FloatToString(GetValue(Verify, IgnoreCache));
  }
  void FromString(const gcstring &ValueStr, bool Verify = true) override {
    double d = 0;
    if (!StringToFloat(ValueStr.str(), d))
      ThrowInvalidArgument("'" + ValueStr.str() + "' is no number for node '" + this->Name() + "'");
    SetValue(d, Verify);
  }
  bool IsValueCacheValid() const override {
    CGuard g(this->Lock());
    return this->CacheValid();
  }
};

// Puts IString on top of a core that offers MaxLength, GetStr and SetStr. CStringCore and
// CStringRegCore are the two cores used with it.
template <class Base>
class TStringFacade : public Base, public virtual IString {
 public:
  using Base::Base;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
  void SetValue(const gcstring &Value, bool Verify = true) override {
    CGuard g(this->Lock());
    CCtx ctx;
    this->CheckWritable(ctx);
    // The length counts bytes, not characters, and is cast so that two signed numbers are
    // compared. For a node that holds 16 bytes, a string of 16 passes and one of 17 throws.
    if (Verify && static_cast<int64_t>(Value.size()) > this->MaxLength(ctx))
      ThrowOutOfRange("string of " + std::to_string(Value.size()) + " bytes is longer than node '" + this->Name() +
                      "' holds");
    this->SetStr(Value.str(), ctx);
  }
  // Verify has no effect when a string is read, since the length limit concerns writing; the
  // parameter exists because the interface asks for it.
  gcstring GetValue(bool /*Verify*/ = false, bool IgnoreCache = false) override {
    CGuard g(this->Lock());
    CCtx ctx;
    ctx.bIgnoreCache = IgnoreCache;
    this->CheckReadable(ctx);
    return gcstring(this->GetStr(ctx));
  }
  int64_t GetMaxLength() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->MaxLength(ctx);
  }
  INode *GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override { return GetValue(Verify, IgnoreCache); }
  void FromString(const gcstring &ValueStr, bool Verify = true) override { SetValue(ValueStr, Verify); }
  bool IsValueCacheValid() const override {
    CGuard g(this->Lock());
    return this->CacheValid();
  }
};

// Raw access to a register node (IntReg, MaskedIntReg, FloatReg, StringReg,
// Register). The IValue part comes from the node's value facade.
template <class Base>
class TRegisterAccess : public Base, public virtual IRegister {
 public:
  using Base::Base;
  // Only the access check happens here. The buffer length and the Verify flag are handed to
  // SetRaw, which knows the register's length.
  void Set(const uint8_t *pBuffer, int64_t Length, bool Verify = true) override {
    CGuard g(this->Lock());
    CCtx ctx;
    this->CheckWritable(ctx);
    this->SetRaw(pBuffer, Length, Verify, ctx);
  }
  void Get(uint8_t *pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) override {
    CGuard g(this->Lock());
    CCtx ctx;
    ctx.bIgnoreCache = IgnoreCache;
    this->CheckReadable(ctx);
    this->GetRaw(pBuffer, Length, Verify, ctx);
  }
  // Evaluated on each call instead of being stored, because the length may come from another node.
  int64_t GetLength() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->Length(ctx);
  }
  // Evaluated on each call as well: an address built from other nodes moves when their values
  // change. No access check is made, so the address can be asked for even when the register cannot
  // be read.
  int64_t GetAddress() override {
    CGuard g(this->Lock());
    CCtx ctx;
    return this->Address(ctx);
  }
};

// ---- node kinds ----

class CCategoryNode : public CNode, public virtual ICategory {
 public:
  using CNode::CNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void GetFeatures(FeatureList_t &Features) const override;
  INode *GetNode() override { return this; }
  gcstring ToString(bool = false, bool = false) override { return gcstring(); }
  void FromString(const gcstring &, bool = true) override;
  bool IsValueCacheValid() const override { return true; }
  const std::vector<CNode *> &Features() const { return m_vecFeatures; }

 private:
  std::vector<CNode *> m_vecFeatures;
};

// Link between the registers and the transport supplied by the application. Registers go through
// ReadBytes and WriteBytes while their public call holds the map lock; Read and Write are the
// IPort entry points for outside callers.
class CPortNode : public CNode, public virtual IPort {
 public:
  using CNode::CNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
  void Read(void *pBuffer, int64_t Address, int64_t Length) override;
  void Write(const void *pBuffer, int64_t Address, int64_t Length) override;
  // Stores a borrowed pointer, so the port object must stay alive while it is attached. Attaching
  // null disconnects the node, as Connected then returns false.
  void Attach(IPort *pPort) { m_pPort = pPort; }
  bool Connected() const { return m_pPort != nullptr; }
  // Register traffic (map lock held).
  void ReadBytes(void *pBuffer, int64_t nAddress, int64_t nLength);
  void WriteBytes(const void *pBuffer, int64_t nAddress, int64_t nLength);

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override;

 private:
  IPort *m_pPort = nullptr;
};

// Numeric details shared by the integer kinds.
class CIntegerBase : public CNode {
 public:
  using CNode::CNode;
  bool IsNumeric() const override { return true; }
  ERepresentation Representation() const { return m_eRepresentation; }
  const std::string &Unit() const { return m_strUnit; }
  // Kinds such as CIntegerCore and CIntConverterCore override the NaturalMin and NaturalMax hooks
  // and leave this method alone, because the imposed bounds are kept in this base class and have
  // to be respected for each of them.
  int64_t IntMin(CCtx &ctx) override;
  int64_t IntMax(CCtx &ctx) override;
  double FloatMin(CCtx &ctx) override { return static_cast<double>(IntMin(ctx)); }
  // A double holds integers exactly only up to 2^53. INT64_MAX therefore becomes
  // 9223372036854775808.0, one more than the integer, and casting that back to int64_t would
  // overflow.
  double FloatMax(CCtx &ctx) override { return static_cast<double>(IntMax(ctx)); }

 protected:
  void LoadNumberInfo(CLoader &ld, const CElem &e);
  // Without limits from the kind, the full range of int64_t applies.
  virtual int64_t NaturalMin(CCtx &) { return INT64_MIN; }
  virtual int64_t NaturalMax(CCtx &) { return INT64_MAX; }
  ERepresentation m_eRepresentation = _UndefinedRepresentation;
  std::string m_strUnit;

 public:
  // Flags accompany the bounds because 0 is a valid bound. TIntegerFacade writes flag and value
  // under the map lock.
  bool m_bImposedMin = false;
  bool m_bImposedMax = false;
  int64_t m_nImposedMin = 0;
  int64_t m_nImposedMax = 0;
};

// Numeric details shared by the floating-point kinds, arranged like CIntegerBase: natural bounds
// come from a hook, and imposed bounds are stored beside it. No increment is declared here, so a
// derived kind has none unless it overrides both FloatHasInc and FloatInc.
class CFloatBase : public CNode {
 public:
  using CNode::CNode;
  bool IsNumeric() const override { return true; }
  bool IsNativeFloat() const override { return true; }
  ERepresentation Representation() const { return m_eRepresentation; }
  const std::string &Unit() const { return m_strUnit; }
  double FloatMin(CCtx &ctx) override;
  double FloatMax(CCtx &ctx) override;
  // The default float bounds lie far outside int64_t, and casting such a double to an integer is
  // undefined behaviour. Bounds have to be brought into the integer range before they are
  // converted.
  int64_t IntMin(CCtx &ctx) override;
  int64_t IntMax(CCtx &ctx) override;

 protected:
  void LoadNumberInfo(CLoader &ld, const CElem &e);
  // The lowest and, below, the highest finite double, so an infinity lies outside the default
  // range.
  virtual double NaturalMin(CCtx &) { return -1.7976931348623157e308; }
  virtual double NaturalMax(CCtx &) { return 1.7976931348623157e308; }
  ERepresentation m_eRepresentation = _UndefinedRepresentation;
  std::string m_strUnit;

 public:
  EDisplayNotation m_eNotation = fnAutomatic;
  int64_t m_nPrecision = 6;
  bool m_bImposedMin = false;
  bool m_bImposedMax = false;
  double m_dImposedMin = 0;
  double m_dImposedMax = 0;
};

// Integer node without a register of its own. Value and access mode come from m_src, which may be
// a constant, another node or an indexed choice; m_min, m_max and m_inc may each be missing,
// constant or taken from a node.
class CIntegerCore : public CIntegerBase {
 public:
  using CIntegerBase::CIntegerBase;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override { m_src.Writing(out); }
  int64_t IntInc(CCtx &ctx) override;

 protected:
  // A limit given for this node is used first; without one, the node returned by m_src.LimitNode
  // can supply its own. That is why these hooks need a context and why Deps has to cover the same
  // nodes.
  int64_t NaturalMin(CCtx &ctx) override;
  int64_t NaturalMax(CCtx &ctx) override;
  EAccessMode BaseAccess(CCtx &ctx) override { return m_src.Access(ctx); }
  int64_t DoGetInt(CCtx &ctx) override { return m_src.Get(ctx); }
  void DoSetInt(int64_t nValue, CCtx &ctx) override { m_src.Set(nValue, ctx); }

 private:
  TValueSource<int64_t> m_src;
  TLimit<int64_t> m_min, m_max, m_inc;
};
typedef TIntegerFacade<CIntegerCore> CIntegerNode;

class CFloatCore : public CFloatBase {
 public:
  using CFloatBase::CFloatBase;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override { m_src.Writing(out); }
  // Only asks whether an increment was given and evaluates nothing, so it is cheap and cannot fail
  // when the referenced node is unreadable.
  bool FloatHasInc(CCtx &) override { return m_inc.Present(); }
  double FloatInc(CCtx &ctx) override { return m_inc.Get(ctx); }

 protected:
  double NaturalMin(CCtx &ctx) override;
  double NaturalMax(CCtx &ctx) override;
  EAccessMode BaseAccess(CCtx &ctx) override { return m_src.Access(ctx); }
  double DoGetFloat(CCtx &ctx) override { return m_src.Get(ctx); }
  void DoSetFloat(double dValue, CCtx &ctx) override { m_src.Set(dValue, ctx); }

 private:
  TValueSource<double> m_src;
  TLimit<double> m_min, m_max, m_inc;
};
typedef TFloatFacade<CFloatCore> CFloatNode;

// Maps two stored numbers to true and false. Other nodes and formulas see 1 or 0 through the
// integer protocol, never the stored numbers themselves.
class CBooleanNode : public CNode, public virtual IBoolean {
 public:
  using CNode::CNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override { m_src.Writing(out); }
  bool IsNumeric() const override { return true; }
  void SetValue(bool Value, bool Verify = true) override;
  bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;
  INode *GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
  void FromString(const gcstring &ValueStr, bool Verify = true) override;
  bool IsValueCacheValid() const override;

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override { return m_src.Access(ctx); }
  // As a number a Boolean is 1 or 0.
  int64_t DoGetInt(CCtx &ctx) override { return ReadBool(ctx) ? 1 : 0; }
  // Any number other than 0 counts as true. With m_nOn at 5 and m_nOff at 2, writing 1 or 7 stores
  // 5 and writing 0 stores 2; reading them back through DoGetInt gives 1 and 0.
  void DoSetInt(int64_t nValue, CCtx &ctx) override { m_src.Set(nValue ? m_nOn : m_nOff, ctx); }

 private:
  bool ReadBool(CCtx &ctx);
  TValueSource<int64_t> m_src;
  int64_t m_nOn = 1;
  int64_t m_nOff = 0;
};

// A command keeps its target in a TValueSource, like the value kinds, but does not claim to be
// numeric. The number that starts it is held apart from the target, as a constant or in another
// node.
class CCommandNode : public CNode, public virtual ICommand {
 public:
  using CNode::CNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override { m_src.Writing(out); }
  void Execute(bool Verify = true) override;
  bool IsDone(bool Verify = true) override;
  INode *GetNode() override { return this; }
  gcstring ToString(bool = false, bool = false) override;
  void FromString(const gcstring &ValueStr, bool Verify = true) override;
  // A command has no value worth keeping: its state changes on the device, so a cached answer is
  // never offered.
  bool IsValueCacheValid() const override { return false; }

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override { return m_src.Access(ctx); }

 private:
  int64_t CommandValue(CCtx &ctx);
  TValueSource<int64_t> m_src;
  // Needed because 0 in m_nCommandValue could be either a real command value or none.
  // m_pCommandValue is the alternative that reads the number from a node.
  bool m_bHasCommandValue = false;
  int64_t m_nCommandValue = 0;
  CNode *m_pCommandValue = nullptr;
};

class CEnumEntryNode;

// Stores a number through m_src and translates it to and from the entries. It takes part in the
// integer protocol, so formulas and indexes can use an enumeration like an integer.
class CEnumerationNode : public CNode, public virtual IEnumeration {
 public:
  using CNode::CNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override { m_src.Writing(out); }
  bool IsNumeric() const override { return true; }
  // Keeps a borrowed pointer in the order of the calls; the entry is a node of its own and belongs
  // to the map.
  void AddEntry(CEnumEntryNode *pEntry) { m_vecEntries.push_back(pEntry); }
  const std::vector<CEnumEntryNode *> &Entries() const { return m_vecEntries; }

  void GetSymbolics(StringList_t &Symbolics) override;
  void GetEntries(NodeList_t &Entries) override;
  void SetIntValue(int64_t Value, bool Verify = true) override;
  int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
  IEnumEntry *GetEntryByName(const gcstring &Symbolic) override;
  IEnumEntry *GetEntry(const int64_t IntValue) override;
  IEnumEntry *GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;
  INode *GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
  void FromString(const gcstring &ValueStr, bool Verify = true) override;
  bool IsValueCacheValid() const override;

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override { return m_src.Access(ctx); }
  int64_t DoGetInt(CCtx &ctx) override { return m_src.Get(ctx); }
  void DoSetInt(int64_t nValue, CCtx &ctx) override { m_src.Set(nValue, ctx); }

 private:
  // Searches by number. The number read through m_src comes from the device or another node and
  // need not belong to an entry, so callers must be ready for a search without a match.
  CEnumEntryNode *EntryFor(int64_t nValue) const;
  TValueSource<int64_t> m_src;
  std::vector<CEnumEntryNode *> m_vecEntries;
};

// One choice of an enumeration. The node name and the symbolic name are separate because names
// index the whole map, while a symbolic such as Off may occur in several enumerations.
class CEnumEntryNode : public CNode, public virtual IEnumEntry {
 public:
  CEnumEntryNode(CNodeMapImpl &map, std::string strName, std::string strSymbolic, CEnumerationNode *pEnum)
      : CNode(map, std::move(strName), "EnumEntry"), m_strSymbolic(std::move(strSymbolic)), m_pEnum(pEnum) {}
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
  void Load(CLoader &ld, const CElem &e) override;
  int64_t GetValue() override { return m_nValue; }
  gcstring GetSymbolic() const override { return m_strSymbolic; }
  // Falls back to the integer value: an entry with value 3 and no numeric value gives 3.0, and
  // with a numeric value of 1.5 it gives 1.5.
  double GetNumericValue() override { return m_bHasNumeric ? m_dNumeric : static_cast<double>(m_nValue); }
  bool IsSelfClearing() override { return m_bSelfClearing; }
  INode *GetNode() override { return this; }
  gcstring ToString(bool = false, bool = false) override { return m_strSymbolic; }
  void FromString(const gcstring &ValueStr, bool Verify = true) override;
  bool IsValueCacheValid() const override { return true; }
  int64_t Value() const { return m_nValue; }
  const std::string &Symbolic() const { return m_strSymbolic; }

 private:
  std::string m_strSymbolic;
  // A borrowed back pointer. Enumeration and entry refer to each other, and the map owns both.
  CEnumerationNode *m_pEnum;
  int64_t m_nValue = 0;
  double m_dNumeric = 0;
  bool m_bHasNumeric = false;
  bool m_bSelfClearing = false;
};

// String node without a register of its own: the text is either kept here or held by the node in
// m_pValue. CStringRegCore is the variant that keeps its text in a register.
class CStringCore : public CNode {
 public:
  using CNode::CNode;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override {
    // A string kept in this node itself changes no other node, so there is nothing to report then.
    if (m_pValue) out.push_back(m_pValue);
  }
  bool IsStringNode() const override { return true; }
  int64_t MaxLength(CCtx &ctx);

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override;
  std::string DoGetStr(CCtx &ctx) override;
  void DoSetStr(const std::string &strValue, CCtx &ctx) override;

 private:
  // Holds the text while m_pValue is null.
  std::string m_strValue;
  CNode *m_pValue = nullptr;
};
typedef TStringFacade<CStringCore> CStringNode;

// Address, length, port, access and cache of a register.
class CRegisterNode : public CNode {
 public:
  using CNode::CNode;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override;
  // A NoCache register never reports a valid cache, even if the flag was set by a read.
  bool CacheValid() const override { return m_bCacheValid && m_eCaching != NoCache; }
  // The cached bytes when they belong to the given address and length.
  bool Cached(int64_t nAddress, int64_t nLength, uint8_t *pBuffer) const;

  int64_t Address(CCtx &ctx);
  int64_t Length(CCtx &ctx);
  CPortNode *Port() const { return m_pPort; }
  // The mode given for the register itself, without the nodes it depends on. Access gives the
  // effective mode.
  EAccessMode OwnMode() const { return m_eMode; }
  ECachingMode Caching() const { return m_eCaching; }
  // Drops only the flag. The bytes and their address stay in place until the next fill, so no code
  // may use them without testing the flag.
  void InvalidateCache() { m_bCacheValid = false; }
  // True when the cached bytes cover any byte of the range.
  bool CacheOverlaps(int64_t nAddress, int64_t nLength) const;

  // The register's bytes, from the cache unless bypassed.
  void ReadBytes(CCtx &ctx, uint8_t *pBuffer, int64_t nLength);
  // Like ReadBytes, this expects the map lock to be held and the access check to be done; the
  // facades do both before they get here.
  void WriteBytes(CCtx &ctx, const uint8_t *pBuffer, int64_t nLength);
  void GetRaw(uint8_t *pBuffer, int64_t nLength, bool bVerify, CCtx &ctx);
  void SetRaw(const uint8_t *pBuffer, int64_t nLength, bool bVerify, CCtx &ctx);

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override;
  // Lengths the kind accepts (checked at load when static, else at use).
  virtual bool LengthAllowed(int64_t nLength) const;
  EEndianess m_eEndian = LittleEndian;
  ESign m_eSign = Unsigned;

 private:
  // One term of the address: a constant, or the value of pNode when that is set. Terms add up, so
  // a constant of 0x1000 and a node that reads 0x20 give 0x1020.
  struct CAddressPart {
    int64_t nConst;
    CNode *pNode;
  };
  // One indexed term of the address, for registers that repeat at a fixed distance. The index
  // value is multiplied by the offset: index 3 with an offset of 16 adds 48.
  struct CIndexPart {
    CNode *pIndex;
    int64_t nOffset;
    CNode *pOffset;
    // Tells an offset given as 0 from a missing one.
    bool bHasOffset;
  };
  std::vector<CAddressPart> m_vecAddress;
  std::vector<CIndexPart> m_vecIndex;
  int64_t m_nLength = 0;
  // When set, the length is known only at run time, so LengthAllowed cannot be applied during
  // loading and is checked on use.
  CNode *m_pLength = nullptr;
  CPortNode *m_pPort = nullptr;
  EAccessMode m_eMode = RO;
  // By default a write goes to the device and also refreshes the cached bytes, as opposed to
  // WriteAround, which leaves the cache out.
  ECachingMode m_eCaching = WriteThrough;
  std::vector<uint8_t> m_vecCache;
  // The address the cached bytes were read from. An indexed register can move: bytes cached at
  // 0x100 must not answer a read after the index has shifted the register to 0x110, so Cached has
  // to compare the address as well as the flag.
  int64_t m_nCacheAddress = 0;
  bool m_bCacheValid = false;
};

// Integer register (IntReg) and masked or struct-entry field (MaskedIntReg,
// StructEntry): a bit field of 1 to 64 bits; IntReg takes all bits.
class CIntRegCore : public CRegisterNode {
 public:
  // The kind name does not decide how the bits are used; bMasked does. False means that the value
  // takes the whole register, true that it is a field inside it.
  CIntRegCore(CNodeMapImpl &map, std::string strName, std::string strKind, bool bMasked)
      : CRegisterNode(map, std::move(strName), std::move(strKind)), m_bMasked(bMasked) {}
  void Load(CLoader &ld, const CElem &e) override;
  bool IsNumeric() const override { return true; }
  ERepresentation Representation() const { return m_eRepresentation; }
  const std::string &Unit() const { return m_strUnit; }
  // The range follows from the width of the field and the sign: 8 bits hold 0 to 255 unsigned and
  // -128 to 127 signed. An unsigned field of 64 bits reaches beyond what int64_t can express, so
  // its upper limit needs special care.
  int64_t IntMin(CCtx &ctx) override;
  int64_t IntMax(CCtx &ctx) override;
  int64_t IntInc(CCtx &) override { return 1; }
  double FloatMin(CCtx &ctx) override { return static_cast<double>(IntMin(ctx)); }
  double FloatMax(CCtx &ctx) override { return static_cast<double>(IntMax(ctx)); }

  // These repeat the members of CIntegerBase under the same names. This class descends from
  // CRegisterNode instead, and TIntegerFacade finds the members by name, so renaming one here
  // breaks the facade.
  bool m_bImposedMin = false;
  bool m_bImposedMax = false;
  int64_t m_nImposedMin = 0;
  int64_t m_nImposedMax = 0;

 protected:
  // The register is handled as one uint64_t word, which has room for at most 8 bytes.
  bool LengthAllowed(int64_t nLength) const override { return nLength >= 1 && nLength <= 8; }
  int64_t DoGetInt(CCtx &ctx) override;
  void DoSetInt(int64_t nValue, CCtx &ctx) override;

 private:
  // Field position in value bits for a register of the given length.
  void Field(int64_t nLength, unsigned &nLsb, unsigned &nWidth) const;
  // Returns the whole register, not just the field. A masked write needs this word to preserve the
  // neighbouring bits: with 0xAB in the register, writing 5 to the upper four bits must give 0x5B.
  uint64_t ReadWord(CCtx &ctx, int64_t nLength, bool bForWrite);
  bool m_bMasked;
  // The bit numbers as given in the description. Field turns them into positions within the value,
  // which takes the register length, so they cannot be converted once and for all when the length
  // is variable.
  int64_t m_nLsb = 0;
  int64_t m_nMsb = 0;
  ERepresentation m_eRepresentation = _UndefinedRepresentation;
  std::string m_strUnit;
};
// The value facade has to be the outermost layer, because it supplies ToString, FromString and
// IsValueCacheValid, which TRegisterAccess leaves open. The result offers IInteger and IRegister
// on the same node.
typedef TIntegerFacade<TRegisterAccess<CIntRegCore>> CIntRegNode;

// Floating-point register. The bytes, address and cache are handled by CRegisterNode; this class
// adds the conversion between bytes and double and the float limits.
class CFloatRegCore : public CRegisterNode {
 public:
  using CRegisterNode::CRegisterNode;
  void Load(CLoader &ld, const CElem &e) override;
  bool IsNumeric() const override { return true; }
  bool IsNativeFloat() const override { return true; }
  ERepresentation Representation() const { return m_eRepresentation; }
  const std::string &Unit() const { return m_strUnit; }
  double FloatMin(CCtx &ctx) override;
  double FloatMax(CCtx &ctx) override;

  // The same names as in CFloatBase, which is not a base here, because TFloatFacade reaches these
  // members by name.
  EDisplayNotation m_eNotation = fnAutomatic;
  int64_t m_nPrecision = 6;
  bool m_bImposedMin = false;
  bool m_bImposedMax = false;
  double m_dImposedMin = 0;
  double m_dImposedMax = 0;

 protected:
  // The sizes of IEEE single and double precision; no other length can be interpreted as a float.
  bool LengthAllowed(int64_t nLength) const override { return nLength == 4 || nLength == 8; }
  double DoGetFloat(CCtx &ctx) override;
  // With a 4-byte register the value has to pass through single precision, so a written 0.1 reads
  // back as about 0.100000001.
  void DoSetFloat(double dValue, CCtx &ctx) override;

 private:
  ERepresentation m_eRepresentation = _UndefinedRepresentation;
  std::string m_strUnit;
};
typedef TFloatFacade<TRegisterAccess<CFloatRegCore>> CFloatRegNode;

// Text held directly in a register, with the register's length as its capacity.
class CStringRegCore : public CRegisterNode {
 public:
  using CRegisterNode::CRegisterNode;
  bool IsStringNode() const override { return true; }
  // The full length counts, with no byte set aside for a terminator: a 16-byte register accepts 16
  // bytes of text. Reading must therefore not depend on finding a zero byte.
  int64_t MaxLength(CCtx &ctx) { return Length(ctx); }

 protected:
  std::string DoGetStr(CCtx &ctx) override;
  void DoSetStr(const std::string &strValue, CCtx &ctx) override;
};
typedef TStringFacade<TRegisterAccess<CStringRegCore>> CStringRegNode;

// A register without any interpretation of its bytes. It is a class of its own so that
// TRegisterAccess can be layered on it as on the other register cores.
class CRawRegisterCore : public CRegisterNode {
 public:
  using CRegisterNode::CRegisterNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
};

// No value facade sits on top of this kind, so it supplies the remaining value methods itself. The
// base is a concrete type here, which is why Lock and CacheValid are found without this->.
class CRawRegisterNode : public TRegisterAccess<CRawRegisterCore> {
 public:
  using TRegisterAccess<CRawRegisterCore>::TRegisterAccess;
  INode *GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
  void FromString(const gcstring &ValueStr, bool Verify = true) override;
  bool IsValueCacheValid() const override {
    CGuard g(Lock());
    return CacheValid();
  }
};

// SwissKnife, IntSwissKnife, Converter and IntConverter: formulas over named
// variables, constants and sub-expressions.
class CFormulaSet {
 public:
  void Load(CLoader &ld, const CNode &owner, const CElem &e, ZtFormula::EMode eMode);
  // Compiles one formula of the node; names resolve to variables, constants,
  // expressions, the given extra name (TO or FROM), then PI and E.
  size_t Add(const std::string &strText, const char *pExtraName);
  // nFormula is an index returned by Add. pExtra carries the value of the extra name, TO or FROM;
  // a formula compiled without such a name has no use for it.
  ZtFormula::CValue Evaluate(CCtx &ctx, size_t nFormula, const ZtFormula::CValue *pExtra);
  void VariableDeps(EAspect eAspect, DepList &deps) const;
  EAccessMode VariablesAccess(CCtx &ctx);

 private:
  // What a name in a formula stands for, settled when the formula is compiled so that evaluation
  // needs no search by name. nIndex points into the list that belongs to eKind, while a CONSTANT
  // carries its value directly.
  struct CSlot {
    enum EKind { VARIABLE, CONSTANT, EXPRESSION, EXTRA, UNKNOWN } eKind;
    size_t nIndex;
    ZtFormula::CValue constant;
  };
  // A parsed formula with the meanings of its names beside it. The slots match the names of this
  // one formula and cannot be exchanged between formulas.
  struct CCompiled {
    ZtFormula::CFormula formula;
    std::vector<CSlot> vecSlots;
    std::string strWhat;
  };
  class CSource;
  friend class CSource;

  const CNode *m_pOwner = nullptr;
  ZtFormula::EMode m_eMode = ZtFormula::EMode::Integer;
  std::vector<std::pair<std::string, CNode *>> m_vecVariables;
  std::vector<std::pair<std::string, ZtFormula::CValue>> m_vecConstants;
  // Expressions are kept as text at first, because one may name another that comes later; their
  // compiled form is found through m_vecExpressionFormula.
  std::vector<std::pair<std::string, std::string>> m_vecExpressionTexts;
  std::vector<size_t> m_vecExpressionFormula;  // formula index of each expression
  std::vector<CCompiled> m_vecFormulas;
  // Marks expressions that are being worked on. Expressions can name each other, and a chain that
  // leads back to its start would otherwise recurse without end.
  std::vector<int> m_vecExpressionBusy;
};

// Integer computed by a formula from other nodes. It overrides the getter hook but not the setter,
// since a single formula gives no way back from a result to its variables, and it reports no nodes
// as written.
class CIntSwissKnifeCore : public CIntegerBase {
 public:
  using CIntegerBase::CIntegerBase;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  int64_t IntInc(CCtx &) override { return 1; }

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override;
  int64_t DoGetInt(CCtx &ctx) override;

 private:
  CFormulaSet m_formulas;
  // Index into m_formulas of the formula that gives the value; valid only after Load.
  size_t m_nFormula = 0;
};
typedef TIntegerFacade<CIntSwissKnifeCore> CIntSwissKnifeNode;

// Floating-point counterpart of CIntSwissKnifeCore, equally without a setter. It declares no
// increment, so its facade reports noIncrement.
class CSwissKnifeCore : public CFloatBase {
 public:
  using CFloatBase::CFloatBase;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;

 protected:
  EAccessMode BaseAccess(CCtx &ctx) override;
  double DoGetFloat(CCtx &ctx) override;

 private:
  CFormulaSet m_formulas;
  size_t m_nFormula = 0;
};
typedef TFloatFacade<CSwissKnifeCore> CSwissKnifeNode;

// How the converted value moves as the underlying one grows. This decides whether the converted
// ends of a range are its bounds: a rising or falling formula keeps the extremes at the ends,
// while a varying one may have them in between.
enum ESlope { SlopeAutomatic, SlopeIncreasing, SlopeDecreasing, SlopeVarying };

// Shared by the integer and float converters, which differ in the formula mode and the type they
// expose. Two formulas link the value the user sees, FROM, with the one held in m_pValue, TO. For
// example, with TO*10 one way and FROM/10 the other, a stored 25 reads as 250 and writing 250
// stores 25.
class CConverterLogic {
 public:
  void Load(CLoader &ld, const CNode &owner, const CElem &e, ZtFormula::EMode eMode);
  void Deps(EAspect eAspect, DepList &deps) const;
  // Mind the direction: the name tells the result and the parameter the input. From serves
  // reading, and To serves writing.
  ZtFormula::CValue From(CCtx &ctx, const ZtFormula::CValue &to);
  ZtFormula::CValue To(CCtx &ctx, const ZtFormula::CValue &from);
  // Fetches the value node and puts the result through From, so a read needs no input from the
  // caller.
  ZtFormula::CValue Read(CCtx &ctx);
  EAccessMode Access(CCtx &ctx);
  // The converted bounds of the value node, ordered.
  void Bounds(CCtx &ctx, ZtFormula::CValue &lo, ZtFormula::CValue &hi);
  CNode *Value() const { return m_pValue; }

 private:
  CFormulaSet m_formulas;
  size_t m_nTo = 0;
  size_t m_nFrom = 0;
  CNode *m_pValue = nullptr;
  // With 100-TO as the reading formula and 0 to 40 as the range of the value node, the ends
  // convert to 100 and 60. The slope is falling, and Bounds must deliver them as 60 and 100.
  ESlope m_eSlope = SlopeAutomatic;
  ZtFormula::EMode m_eMode = ZtFormula::EMode::Double;
};

// Integer node that can be read and written through a pair of formulas. The access mode comes from
// the conversion logic, and the natural limits are those of the value node after conversion.
class CIntConverterCore : public CIntegerBase {
 public:
  using CIntegerBase::CIntegerBase;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  // Adds the pointer without a test, so Load must not succeed without a value node.
  void Writing(std::vector<CNode *> &out) const override { out.push_back(m_conv.Value()); }
  int64_t IntInc(CCtx &) override { return 1; }

 protected:
  int64_t NaturalMin(CCtx &ctx) override;
  int64_t NaturalMax(CCtx &ctx) override;
  EAccessMode BaseAccess(CCtx &ctx) override { return m_conv.Access(ctx); }
  int64_t DoGetInt(CCtx &ctx) override;
  void DoSetInt(int64_t nValue, CCtx &ctx) override;

 private:
  CConverterLogic m_conv;
};
typedef TIntegerFacade<CIntConverterCore> CIntConverterNode;

// Floating-point counterpart of CIntConverterCore. Writing has the same need for a value node that
// is not null.
class CConverterCore : public CFloatBase {
 public:
  using CFloatBase::CFloatBase;
  void Load(CLoader &ld, const CElem &e) override;
  void Deps(EAspect eAspect, DepList &deps) const override;
  void Writing(std::vector<CNode *> &out) const override { out.push_back(m_conv.Value()); }

 protected:
  double NaturalMin(CCtx &ctx) override;
  double NaturalMax(CCtx &ctx) override;
  EAccessMode BaseAccess(CCtx &ctx) override { return m_conv.Access(ctx); }
  double DoGetFloat(CCtx &ctx) override;
  void DoSetFloat(double dValue, CCtx &ctx) override;

 private:
  CConverterLogic m_conv;
};
typedef TFloatFacade<CConverterCore> CConverterNode;

// ---- the node map ----

class CNodeMapImpl : public INodeMap {
 public:
  explicit CNodeMapImpl(std::string strDeviceName) : m_strDeviceName(std::move(strDeviceName)) {}
  ~CNodeMapImpl() override;

  void GetNodes(NodeList_t &Nodes) const override;
  INode *GetNode(const gcstring &Name) const override;
  // Const in the sense of the interface only: the map's own lists stay as they are, while the
  // nodes behind their pointers may change. The same holds for Connect.
  void InvalidateNodes() const override;
  bool Connect(IPort *pPort, const gcstring &PortName) const override;
  bool Connect(IPort *pPort) const override;
  gcstring GetDeviceName() override { return m_strDeviceName; }
  void Poll(int64_t ElapsedTime) override;
  CLock &GetLock() const override { return m_lock; }
  uint64_t GetNumNodes() const override { return m_vecPublic.size(); }
  // Requires a map created with new, and neither the map nor a pointer to one of its nodes may be
  // used afterwards. BuildNodeMap returns a unique_ptr, so ownership must be released from it
  // before this is called, or the map is deleted twice.
  void Destroy() override { delete this; }

  // Building.
  void Add(std::unique_ptr<CNode> pNode, bool bPublic);
  CNode *Find(const std::string &strName) const;
  // Includes the hidden nodes, unlike GetNumNodes, which counts only the public ones.
  const std::vector<std::unique_ptr<CNode>> &All() const { return m_vecNodes; }
  void AddRegister(CRegisterNode *pRegister) { m_vecRegisters.push_back(pRegister); }

  // Cache upkeep after writes (map lock held).
  void OnWritten(CNode *pNode);
  // Several registers may describe the same bytes. After 4 bytes are written at 0x100, another
  // register that has cached 2 bytes at 0x102 is stale and has to read again. The written register
  // is passed along so that it can be told from the others.
  void InvalidateOverlapping(const CRegisterNode *pWritten, int64_t nAddress, int64_t nLength);

 private:
  std::string m_strDeviceName;
  // Mutable so that const methods can hand it out; one lock serves the whole map, as evaluating a
  // node may reach many others.
  mutable CLock m_lock;
  // The only owner of the nodes; pointers between nodes are borrowed and end with the map. When
  // the vector grows, only the owning pointers move, so addresses of nodes stay valid while the
  // map is being built.
  std::vector<std::unique_ptr<CNode>> m_vecNodes;
  std::vector<CNode *> m_vecPublic;
  std::unordered_map<std::string, CNode *> m_mapByName;
  // A separate list lets cache upkeep visit the registers without going through all nodes.
  std::vector<CRegisterNode *> m_vecRegisters;
};

// Parses the description (XML text) and builds its node map; the description
// faults throw RuntimeException.
std::unique_ptr<CNodeMapImpl> BuildNodeMap(const char *pXml, size_t nSize, const std::string &strDeviceName,
                                           bool bSuppressStrings);
// The XML text of the first ".xml" file of a zip archive held in memory.
std::string ExtractZippedXml(const void *pData, size_t nSize);

}  // namespace ZtGenApiImpl

#endif
