// SwissKnife, IntSwissKnife, Converter and IntConverter over the formula evaluator.
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

#include "Internal.h"

namespace ZtGenApiImpl {

using ZtFormula::CValue;
using ZtFormula::EMode;

// Supplies the formula's names while it runs; every variable is read at most
// once per evaluation.
class CFormulaSet::CSource : public ZtFormula::IVariableSource {
 public:
  CSource(CFormulaSet &set, const CCompiled &compiled, CCtx &ctx, const CValue *pExtra)
      : m_set(set), m_compiled(compiled), m_ctx(ctx), m_pExtra(pExtra) {}

  // nIndex counts the formula's names, and vecSlots is parallel to them. slot.nIndex then points
  // into the set's variable or expression table, depending on the kind.
  CValue GetVariable(size_t nIndex) override {
    const CSlot &slot = m_compiled.vecSlots[nIndex];
    switch (slot.eKind) {
      case CSlot::VARIABLE: {
        // Sized at the first variable read, so formulas without variables allocate nothing. The
        // new entries start with first == false, meaning not read yet.
        if (m_vecRead.size() < m_set.m_vecVariables.size()) m_vecRead.resize(m_set.m_vecVariables.size());
        auto &memo = m_vecRead[slot.nIndex];
        if (!memo.first) {
          CNode *pNode = m_set.m_vecVariables[slot.nIndex].second;
          // Read in the set's own mode, so that an integer formula gets the exact 64-bit value and
          // not one rounded through double.
          memo.second = m_set.m_eMode == EMode::Integer ? CValue(pNode->GetInt(m_ctx)) : CValue(pNode->GetFloat(m_ctx));
          memo.first = true;
        }
        return memo.second;
      }
      case CSlot::CONSTANT:
        return slot.constant;
      case CSlot::EXTRA:
        return m_pExtra ? *m_pExtra : CValue();
      case CSlot::EXPRESSION: {
        // The flag belongs to the set, so the nested sources see it too. With A = 'B + 1' and B =
        // 'A * 2', evaluating A marks A and starts B, whose request for A then throws instead of
        // recursing.
        int &nBusy = m_set.m_vecExpressionBusy[slot.nIndex];
        if (nBusy)
          ThrowRuntime("Expression '" + m_set.m_vecExpressionTexts[slot.nIndex].first + "' of node '" +
                       m_set.m_pOwner->Name() + "' refers to itself");
        nBusy = 1;
        try {
          // Runs with a new source and thus an empty memo, and the result is not kept: an
          // expression used twice is computed twice.
          const CValue v = m_set.Evaluate(m_ctx, m_set.m_vecExpressionFormula[slot.nIndex], m_pExtra);
          nBusy = 0;
          return v;
        } catch (...) {
          // Without this reset, a single failed evaluation would make every later one look like a
          // circular reference.
          nBusy = 0;
          throw;
        }
      }
      default:
        // Thrown only when the name is really needed; an unknown name in a skipped branch goes
        // unnoticed.
        ThrowRuntime("Formula " + m_compiled.strWhat + " of node '" + m_set.m_pOwner->Name() +
                     "' uses the unknown name '" + m_compiled.formula.Names()[nIndex] + "'");
    }
  }

 private:
  CFormulaSet &m_set;
  const CCompiled &m_compiled;
  CCtx &m_ctx;
  const CValue *m_pExtra;
  std::vector<std::pair<bool, CValue>> m_vecRead;
};

// Fills the variable, constant and expression tables completely before compiling anything, because
// Add resolves names against them. Expressions may therefore refer to ones that come later. Call
// this before adding the owner's own formulas.
void CFormulaSet::Load(CLoader &ld, const CNode &owner, const CElem &e, EMode eMode) {
  m_pOwner = &owner;
  m_eMode = eMode;
  for (const tinyxml2::XMLElement *p : e.All("pVariable")) {
    const std::string strName = ElementAttribute(p, "Name");
    if (strName.empty()) ld.Fail(owner, "pVariable without Name");
    CNode *pNode = ld.Ref(owner, p);
    if (!pNode->IsNumeric())
      ld.Fail(owner, "pVariable " + strName + " names '" + pNode->Name() + "', which has no numeric value");
    // A repeated name replaces the node but keeps its position: the last definition wins.
    // Constants are treated likewise.
    auto it =
        std::find_if(m_vecVariables.begin(), m_vecVariables.end(), [&](const auto &v) { return v.first == strName; });
    if (it != m_vecVariables.end())
      it->second = pNode;
    else
      m_vecVariables.emplace_back(strName, pNode);
  }
  for (const tinyxml2::XMLElement *p : e.All("Constant")) {
    const std::string strName = ElementAttribute(p, "Name");
    if (strName.empty()) ld.Fail(owner, "Constant without Name");
    const std::string strText = ElementText(p);
    int64_t n = 0;
    // Integer text is tried first, which keeps large constants exact; anything else is read as a
    // real number.
    const CValue v = StringToInt(strText, n) ? CValue(n) : CValue(ld.Real(owner, strText, "Constant"));
    auto it =
        std::find_if(m_vecConstants.begin(), m_vecConstants.end(), [&](const auto &c) { return c.first == strName; });
    if (it != m_vecConstants.end())
      it->second = v;
    else
      m_vecConstants.emplace_back(strName, v);
  }
  for (const tinyxml2::XMLElement *p : e.All("Expression")) {
    const std::string strName = ElementAttribute(p, "Name");
    if (strName.empty()) ld.Fail(owner, "Expression without Name");
    m_vecExpressionTexts.emplace_back(strName, ElementText(p));
  }
  m_vecExpressionBusy.assign(m_vecExpressionTexts.size(), 0);
  for (size_t i = 0; i < m_vecExpressionTexts.size(); ++i) {
    // The formula is referred to by index, not by address, because later calls to Add may move the
    // vector's elements.
    const size_t nFormula = Add(m_vecExpressionTexts[i].second, nullptr);
    m_vecFormulas[nFormula].strWhat = "of expression " + m_vecExpressionTexts[i].first;
    m_vecExpressionFormula.push_back(nFormula);
  }
}

// Resolves each name once, so that evaluation needs no searching. The order is variable, constant,
// expression, extra name, built-in: a variable named 'E' hides the built-in one. Returns the index
// to pass to Evaluate.
size_t CFormulaSet::Add(const std::string &strText, const char *pExtraName) {
  CCompiled c;
  // The result is not checked here: a malformed formula is stored with no slots, and Evaluate
  // throws its message on first use, so loading goes on.
  c.formula.Parse(strText, m_eMode);
  c.strWhat = pExtraName ? (std::string("with ") + pExtraName) : std::string();
  for (const std::string &strName : c.formula.Names()) {
    CSlot slot{CSlot::UNKNOWN, 0, CValue()};
    double d = 0;
    auto var =
        std::find_if(m_vecVariables.begin(), m_vecVariables.end(), [&](const auto &v) { return v.first == strName; });
    auto con =
        std::find_if(m_vecConstants.begin(), m_vecConstants.end(), [&](const auto &v) { return v.first == strName; });
    auto exp = std::find_if(m_vecExpressionTexts.begin(), m_vecExpressionTexts.end(),
                            [&](const auto &v) { return v.first == strName; });
    if (var != m_vecVariables.end()) {
      slot.eKind = CSlot::VARIABLE;
      slot.nIndex = static_cast<size_t>(var - m_vecVariables.begin());
    } else if (con != m_vecConstants.end()) {
      slot.eKind = CSlot::CONSTANT;
      slot.constant = con->second;
    } else if (exp != m_vecExpressionTexts.end()) {
      slot.eKind = CSlot::EXPRESSION;
      slot.nIndex = static_cast<size_t>(exp - m_vecExpressionTexts.begin());
    } else if (pExtraName && strName == pExtraName) {
      slot.eKind = CSlot::EXTRA;
    } else if (ZtFormula::CFormula::BuiltinConstant(strName, d)) {
      slot.eKind = CSlot::CONSTANT;
      slot.constant = CValue(d);
    }
    c.vecSlots.push_back(slot);
  }
  m_vecFormulas.push_back(std::move(c));
  return m_vecFormulas.size() - 1;
}

// Turns each failure into an exception that names the owner node. The reference c has to stay
// valid during nested evaluations, so Add must not be called while one is running.
CValue CFormulaSet::Evaluate(CCtx &ctx, size_t nFormula, const CValue *pExtra) {
  CDepthGuard guard(ctx);
  const CCompiled &c = m_vecFormulas[nFormula];
  if (!c.formula.IsValid())
    ThrowRuntime("Formula " + c.strWhat + (c.strWhat.empty() ? "" : " ") + "of node '" + m_pOwner->Name() +
                 "' is malformed: " + c.formula.Error());
  // A new source for every call, so values it has remembered never survive into the next
  // evaluation.
  CSource source(*this, c, ctx, pExtra);
  CValue result;
  std::string strError;
  if (!c.formula.Evaluate(source, result, &strError))
    ThrowRuntime("Formula " + c.strWhat + (c.strWhat.empty() ? "" : " ") + "of node '" + m_pOwner->Name() +
                 "' failed: " + strError);
  return result;
}

// Expressions reach other nodes only through this same table, so listing the variables covers them
// as well. Variables that no formula uses are listed too.
void CFormulaSet::VariableDeps(EAspect eAspect, DepList &deps) const {
  for (const auto &v : m_vecVariables) deps.push_back({v.second, eAspect});
}

// One unreadable variable makes the result NA, even if the formula would skip it. Otherwise the
// answer is RO, since a formula can only be read.
EAccessMode CFormulaSet::VariablesAccess(CCtx &ctx) {
  for (const auto &v : m_vecVariables)
    if (!IsReadable(v.second->Access(ctx))) return NA;
  return RO;
}

// ---- SwissKnife kinds ----

void CIntSwissKnifeCore::Load(CLoader &ld, const CElem &e) {
  // Has to come before Add, which would otherwise find empty tables and mark every variable as
  // unknown.
  m_formulas.Load(ld, *this, e, EMode::Integer);
  if (!e.Has("Formula")) ld.Fail(*this, "has no Formula");
  m_nFormula = m_formulas.Add(e.Text("Formula"), nullptr);
  LoadNumberInfo(ld, e);
  CNode::Load(ld, e);
}

void CIntSwissKnifeCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  // Both the value and the access mode are derived from the variables; other aspects do not depend
  // on them.
  if (eAspect == A_VALUE || eAspect == A_ACCESS) m_formulas.VariableDeps(eAspect, deps);
}

EAccessMode CIntSwissKnifeCore::BaseAccess(CCtx &ctx) { return m_formulas.VariablesAccess(ctx); }

int64_t CIntSwissKnifeCore::DoGetInt(CCtx &ctx) { return m_formulas.Evaluate(ctx, m_nFormula, nullptr).AsInteger(); }

void CSwissKnifeCore::Load(CLoader &ld, const CElem &e) {
  // Same steps as the integer kind, but in Double mode, where '1 / 2' gives 0.5 instead of 0.
  m_formulas.Load(ld, *this, e, EMode::Double);
  if (!e.Has("Formula")) ld.Fail(*this, "has no Formula");
  m_nFormula = m_formulas.Add(e.Text("Formula"), nullptr);
  LoadNumberInfo(ld, e);
  CNode::Load(ld, e);
}

void CSwissKnifeCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  if (eAspect == A_VALUE || eAspect == A_ACCESS) m_formulas.VariableDeps(eAspect, deps);
}

EAccessMode CSwissKnifeCore::BaseAccess(CCtx &ctx) { return m_formulas.VariablesAccess(ctx); }

double CSwissKnifeCore::DoGetFloat(CCtx &ctx) { return m_formulas.Evaluate(ctx, m_nFormula, nullptr).AsDouble(); }

// ---- converters ----

void CConverterLogic::Load(CLoader &ld, const CNode &owner, const CElem &e, EMode eMode) {
  m_eMode = eMode;
  m_formulas.Load(ld, owner, e, eMode);
  const tinyxml2::XMLElement *pValue = e.First("pValue");
  if (!pValue) ld.Fail(owner, "has no pValue");
  m_pValue = ld.Ref(owner, pValue);
  if (!m_pValue->IsNumeric()) ld.Fail(owner, "pValue names '" + m_pValue->Name() + "', which has no numeric value");
  if (!e.Has("FormulaTo")) ld.Fail(owner, "has no FormulaTo");
  if (!e.Has("FormulaFrom")) ld.Fail(owner, "has no FormulaFrom");
  m_nTo = m_formulas.Add(e.Text("FormulaTo"), "FROM");
  m_nFrom = m_formulas.Add(e.Text("FormulaFrom"), "TO");
  // Without a Slope element m_eSlope keeps its initial value; any other text than these four is a
  // load error.
  if (e.Has("Slope")) {
    const std::string s = e.Text("Slope");
    if (s == "Increasing")
      m_eSlope = SlopeIncreasing;
    else if (s == "Decreasing")
      m_eSlope = SlopeDecreasing;
    else if (s == "Varying")
      m_eSlope = SlopeVarying;
    else if (s == "Automatic")
      m_eSlope = SlopeAutomatic;
    else
      ld.Fail(owner, "bad Slope '" + s + "'");
  }
}

void CConverterLogic::Deps(EAspect eAspect, DepList &deps) const {
  if (eAspect == A_VALUE || eAspect == A_ACCESS) {
    deps.push_back({m_pValue, eAspect});
    m_formulas.VariableDeps(eAspect, deps);
  } else if (eAspect == A_MIN || eAspect == A_MAX) {
    // Each bound depends on both ends of pValue, because a falling formula turns the minimum into
    // the maximum. The variables count by value, as they take part in computing the bounds.
    deps.push_back({m_pValue, A_MIN});
    deps.push_back({m_pValue, A_MAX});
    m_formulas.VariableDeps(A_VALUE, deps);
  }
}

CValue CConverterLogic::From(CCtx &ctx, const CValue &to) { return m_formulas.Evaluate(ctx, m_nFrom, &to); }

CValue CConverterLogic::To(CCtx &ctx, const CValue &from) { return m_formulas.Evaluate(ctx, m_nTo, &from); }

CValue CConverterLogic::Read(CCtx &ctx) {
  const CValue to = m_eMode == EMode::Integer ? CValue(m_pValue->GetInt(ctx)) : CValue(m_pValue->GetFloat(ctx));
  return From(ctx, to);
}

EAccessMode CConverterLogic::Access(CCtx &ctx) {
  // Both directions need the variables, so an unreadable one blocks writing too. Otherwise the
  // node is as accessible as pValue.
  if (m_formulas.VariablesAccess(ctx) == NA) return NA;
  return m_pValue->Access(ctx);
}

// Converts the two ends of pValue's range and puts them in order; points in between are not tried.
// With FormulaFrom '100 - TO' and a range of 0 to 30, the ends become 100 and 70, giving 70 to
// 100.
void CConverterLogic::Bounds(CCtx &ctx, CValue &lo, CValue &hi) {
  CValue a, b;
  if (m_eMode == EMode::Integer) {
    a = From(ctx, CValue(m_pValue->IntMin(ctx)));
    b = From(ctx, CValue(m_pValue->IntMax(ctx)));
  } else {
    a = From(ctx, CValue(m_pValue->FloatMin(ctx)));
    b = From(ctx, CValue(m_pValue->FloatMax(ctx)));
  }
  bool bSwap = false;
  // A declared direction is taken at its word; for Varying and Automatic the two results are
  // compared.
  if (m_eSlope == SlopeDecreasing)
    bSwap = true;
  else if (m_eSlope != SlopeIncreasing)
    bSwap = a.AsDouble() > b.AsDouble();
  lo = bSwap ? b : a;
  hi = bSwap ? a : b;
}

void CIntConverterCore::Load(CLoader &ld, const CElem &e) {
  m_conv.Load(ld, *this, e, EMode::Integer);
  LoadNumberInfo(ld, e);
  CNode::Load(ld, e);
}

void CIntConverterCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_conv.Deps(eAspect, deps);
}

int64_t CIntConverterCore::DoGetInt(CCtx &ctx) { return m_conv.Read(ctx).AsInteger(); }

void CIntConverterCore::DoSetInt(int64_t nValue, CCtx &ctx) {
  // The conversion comes first, so a formula that fails throws before anything is written to
  // pValue.
  m_conv.Value()->SetInt(m_conv.To(ctx, CValue(nValue)).AsInteger(), ctx);
}

// Bounds that the formula cannot give (for instance a division by zero at an
// end of the range) fall back to the whole 64-bit range.
int64_t CIntConverterCore::NaturalMin(CCtx &ctx) {
  // Both ends are computed even though one is returned, since only Bounds knows which is lower.
  // One failing end thus makes both minimum and maximum fall back: '1000 / TO' over 0 to 10 fails
  // at 0.
  try {
    CValue lo, hi;
    m_conv.Bounds(ctx, lo, hi);
    return lo.AsInteger();
  } catch (const GenICam_3_0::RuntimeException &) {
    return INT64_MIN;
  }
}

int64_t CIntConverterCore::NaturalMax(CCtx &ctx) {
  try {
    CValue lo, hi;
    m_conv.Bounds(ctx, lo, hi);
    return hi.AsInteger();
  } catch (const GenICam_3_0::RuntimeException &) {
    return INT64_MAX;
  }
}

void CConverterCore::Load(CLoader &ld, const CElem &e) {
  m_conv.Load(ld, *this, e, EMode::Double);
  LoadNumberInfo(ld, e);
  CNode::Load(ld, e);
}

void CConverterCore::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  m_conv.Deps(eAspect, deps);
}

double CConverterCore::DoGetFloat(CCtx &ctx) { return m_conv.Read(ctx).AsDouble(); }

void CConverterCore::DoSetFloat(double dValue, CCtx &ctx) {
  // Same order as in the integer converter: convert first, then write, so an error leaves pValue
  // alone.
  m_conv.Value()->SetFloat(m_conv.To(ctx, CValue(dValue)).AsDouble(), ctx);
}

double CConverterCore::NaturalMin(CCtx &ctx) {
  try {
    CValue lo, hi;
    m_conv.Bounds(ctx, lo, hi);
    return lo.AsDouble();
  } catch (const GenICam_3_0::RuntimeException &) {
    // Falls back to the bound of the float base class, where the integer converter uses the 64-bit
    // limit. Only RuntimeException is caught; other exceptions pass through.
    return CFloatBase::NaturalMin(ctx);
  }
}

double CConverterCore::NaturalMax(CCtx &ctx) {
  try {
    CValue lo, hi;
    m_conv.Bounds(ctx, lo, hi);
    return hi.AsDouble();
  } catch (const GenICam_3_0::RuntimeException &) {
    return CFloatBase::NaturalMax(ctx);
  }
}

}  // namespace ZtGenApiImpl
