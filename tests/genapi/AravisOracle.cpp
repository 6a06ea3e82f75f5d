// Aravis over a register map: a device class whose memory reads and writes
// go to the map, and ArvGc built on it from the description text.
#include "AravisOracle.h"

#include <arv.h>

#include <cstring>

namespace {

// Runs Aravis's GenICam code against bytes held in a std::map, so feature values can be checked
// without a camera. A small GObject device class answers memory and register access from that map,
// and CAravisOracle builds an ArvGc on one such device. Feature calls look up a node by name,
// check its type, then let Aravis work through the device into the map. Failures arrive as GError
// and leave as text through TakeError, or as a false result. The evaluator functions are static
// and need neither device nor map.
struct ZtOracleDevice {
  ArvDevice parent_instance;
  std::map<int64_t, uint8_t> *pBytes;
};

struct ZtOracleDeviceClass {
  ArvDeviceClass parent_class;
};

// Generates zt_oracle_device_get_type and hooks up the init and class_init functions below, which
// must keep the names derived from this prefix.
G_DEFINE_TYPE(ZtOracleDevice, zt_oracle_device, ARV_TYPE_DEVICE)

gboolean OracleRead(ArvDevice *pDevice, guint64 nAddress, guint32 nSize, void *pBuffer, GError **) {
  auto *pSelf = reinterpret_cast<ZtOracleDevice *>(pDevice);
  auto *p = static_cast<uint8_t *>(pBuffer);
  for (guint32 i = 0; i < nSize; ++i) {
    auto it = pSelf->pBytes->find(static_cast<int64_t>(nAddress + i));
    p[i] = it == pSelf->pBytes->end() ? 0 : it->second;
  }
  return TRUE;
}

gboolean OracleWrite(ArvDevice *pDevice, guint64 nAddress, guint32 nSize, void *pBuffer, GError **) {
  auto *pSelf = reinterpret_cast<ZtOracleDevice *>(pDevice);
  const auto *p = static_cast<const uint8_t *>(pBuffer);
  // Here operator[] is wanted: writing to an unknown address creates its entry.
  for (guint32 i = 0; i < nSize; ++i) (*pSelf->pBytes)[static_cast<int64_t>(nAddress + i)] = p[i];
  return TRUE;
}

// Copies four bytes straight into the guint32, so the value is in host byte order; on a
// little-endian host the byte at nAddress is the lowest.
gboolean OracleReadRegister(ArvDevice *pDevice, guint64 nAddress, guint32 *pValue, GError **pError) {
  return OracleRead(pDevice, nAddress, 4, pValue, pError);
}

gboolean OracleWriteRegister(ArvDevice *pDevice, guint64 nAddress, guint32 nValue, GError **pError) {
  return OracleWrite(pDevice, nAddress, 4, &nValue, pError);
}

void zt_oracle_device_init(ZtOracleDevice *pSelf) { pSelf->pBytes = nullptr; }

// Runs once for the class, so only function pointers belong here; the map differs per instance and
// is set after construction.
void zt_oracle_device_class_init(ZtOracleDeviceClass *pClass) {
  ArvDeviceClass *pDeviceClass = ARV_DEVICE_CLASS(pClass);
  pDeviceClass->read_memory = OracleRead;
  pDeviceClass->write_memory = OracleWrite;
  pDeviceClass->read_register = OracleReadRegister;
  pDeviceClass->write_register = OracleWriteRegister;
}

// Frees the error and resets the caller's pointer, because GLib expects a null GError before the
// next call. No error gives an empty string, and an error with a null message gives "error", so it
// still reads as a failure.
std::string TakeError(GError *&pError) {
  std::string s = pError ? (pError->message ? pError->message : "error") : "";
  if (pError) g_error_free(pError);
  pError = nullptr;
  return s;
}

}  // namespace

struct CAravisOracle::Impl {
  ZtOracleDevice *pDevice = nullptr;
  ArvGc *pGc = nullptr;
};

CAravisOracle::CAravisOracle(const std::string &strXml, std::map<int64_t, uint8_t> *pBytes) : m_pImpl(new Impl) {
  m_pImpl->pDevice = static_cast<ZtOracleDevice *>(g_object_new(zt_oracle_device_get_type(), nullptr));
  // Set before the ArvGc exists, since reads and writes dereference this pointer unchecked. The
  // map stays the caller's and must outlive this object.
  m_pImpl->pDevice->pBytes = pBytes;
  m_pImpl->pGc = arv_gc_new(ARV_DEVICE(m_pImpl->pDevice), strXml.data(), strXml.size());
  // Callers may change the map directly between reads; with register caching on, Aravis could
  // return the older value.
  if (m_pImpl->pGc) arv_gc_set_register_cache_policy(m_pImpl->pGc, ARV_REGISTER_CACHE_POLICY_DISABLE);
}

CAravisOracle::~CAravisOracle() {
  if (m_pImpl->pGc) g_object_unref(m_pImpl->pGc);
  if (m_pImpl->pDevice) g_object_unref(m_pImpl->pDevice);
}

bool CAravisOracle::Loaded() const { return m_pImpl->pGc != nullptr; }

bool CAravisOracle::Has(const std::string &strName) const {
  return m_pImpl->pGc && arv_gc_get_node(m_pImpl->pGc, strName.c_str()) != nullptr;
}

bool CAravisOracle::Available(const std::string &strName) {
  ArvGcNode *pNode = arv_gc_get_node(m_pImpl->pGc, strName.c_str());
  if (!pNode || !ARV_IS_GC_FEATURE_NODE(pNode)) return false;
  GError *pError = nullptr;
  const bool bImplemented = arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(pNode), &pError);
  // The text is dropped, but the call is needed to clear pError for the next query.
  TakeError(pError);
  const bool bAvailable = arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(pNode), &pError);
  TakeError(pError);
  return bImplemented && bAvailable;
}

// The outputs are filled one by one and stop at the first error, so use them only when the result
// is true. Integer limits pass through double, which is exact only up to 2^53 in magnitude.
bool CAravisOracle::Bounds(const std::string &strName, bool bFloat, double &dMin, double &dMax, double &dInc) {
  ArvGcNode *pNode = arv_gc_get_node(m_pImpl->pGc, strName.c_str());
  GError *pError = nullptr;
  if (bFloat && pNode && ARV_IS_GC_FLOAT(pNode)) {
    dMin = arv_gc_float_get_min(ARV_GC_FLOAT(pNode), &pError);
    if (!pError) dMax = arv_gc_float_get_max(ARV_GC_FLOAT(pNode), &pError);
    // Float features report no increment here; 0 stands for that.
    dInc = 0;
  } else if (!bFloat && pNode && ARV_IS_GC_INTEGER(pNode)) {
    dMin = static_cast<double>(arv_gc_integer_get_min(ARV_GC_INTEGER(pNode), &pError));
    if (!pError) dMax = static_cast<double>(arv_gc_integer_get_max(ARV_GC_INTEGER(pNode), &pError));
    if (!pError) dInc = static_cast<double>(arv_gc_integer_get_inc(ARV_GC_INTEGER(pNode), &pError));
  } else {
    return false;
  }
  return TakeError(pError).empty();
}

// Fills only the field that matches eKind: enumerations, integers and booleans use nValue, the
// others their own member. An error from Aravis ends up in strError and leaves bOk false.
CFeatureValue CAravisOracle::Read(const std::string &strName, CFeatureValue::EKind eKind) {
  CFeatureValue v;
  v.eKind = eKind;
  ArvGcNode *pNode = arv_gc_get_node(m_pImpl->pGc, strName.c_str());
  if (!pNode) {
    v.strError = "no such node";
    return v;
  }
  GError *pError = nullptr;
  switch (eKind) {
    case CFeatureValue::ENUMERATION: {
      if (!ARV_IS_GC_ENUMERATION(pNode)) break;
      v.nValue = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(pNode), &pError);
      if (pError) break;
      guint n = 0;
      const char **pp = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(pNode), &n, &pError);
      for (guint i = 0; pp && i < n; ++i) v.vecSymbolics.push_back(pp[i]);
      // Only the array is ours to free; the strings in it belong to Aravis and were copied above.
      g_free(pp);
      break;
    }
    case CFeatureValue::INTEGER:
      if (!ARV_IS_GC_INTEGER(pNode)) break;
      v.nValue = arv_gc_integer_get_value(ARV_GC_INTEGER(pNode), &pError);
      break;
    case CFeatureValue::FLOAT:
      if (!ARV_IS_GC_FLOAT(pNode)) break;
      v.dValue = arv_gc_float_get_value(ARV_GC_FLOAT(pNode), &pError);
      break;
    case CFeatureValue::BOOLEAN:
      if (!ARV_IS_GC_BOOLEAN(pNode)) break;
      v.nValue = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(pNode), &pError) ? 1 : 0;
      break;
    case CFeatureValue::STRING: {
      if (!ARV_IS_GC_STRING(pNode)) break;
      const char *p = arv_gc_string_get_value(ARV_GC_STRING(pNode), &pError);
      if (p) v.strValue = p;
      break;
    }
    case CFeatureValue::REGISTER: {
      if (!ARV_IS_GC_REGISTER(pNode)) break;
      const guint64 n = arv_gc_register_get_length(ARV_GC_REGISTER(pNode), &pError);
      if (pError) break;
      // The vector needs its full length first, as Aravis writes n bytes through data().
      v.vecBytes.resize(n);
      arv_gc_register_get(ARV_GC_REGISTER(pNode), v.vecBytes.data(), n, &pError);
      break;
    }
    default:
      break;
  }
  if (pError) {
    v.strError = TakeError(pError);
    return v;
  }
  v.bOk = true;
  return v;
}

std::string CAravisOracle::Write(const std::string &strName, const std::string &strValue) {
  ArvGcNode *pNode = arv_gc_get_node(m_pImpl->pGc, strName.c_str());
  if (!pNode || !ARV_IS_GC_FEATURE_NODE(pNode)) return "no such feature";
  GError *pError = nullptr;
  // Aravis parses the text according to the node's own type, so one call serves every kind of
  // feature.
  arv_gc_feature_node_set_value_from_string(ARV_GC_FEATURE_NODE(pNode), strValue.c_str(), &pError);
  return TakeError(pError);
}

std::string CAravisOracle::Execute(const std::string &strName) {
  ArvGcNode *pNode = arv_gc_get_node(m_pImpl->pGc, strName.c_str());
  if (!pNode || !ARV_IS_GC_COMMAND(pNode)) return "no such command";
  GError *pError = nullptr;
  arv_gc_command_execute(ARV_GC_COMMAND(pNode), &pError);
  return TakeError(pError);
}

// Variables are bound by name before evaluating. nResult is assigned even when evaluation fails,
// so check the return value first.
bool CAravisOracle::EvaluateInt(const std::string &strFormula, const std::map<std::string, int64_t> &vars,
                                int64_t &nResult) {
  ArvEvaluator *pEval = arv_evaluator_new(strFormula.c_str());
  for (const auto &v : vars) arv_evaluator_set_int64_variable(pEval, v.first.c_str(), v.second);
  GError *pError = nullptr;
  nResult = arv_evaluator_evaluate_as_int64(pEval, &pError);
  // Must be taken before TakeError, which sets pError to null.
  const bool bOk = pError == nullptr;
  TakeError(pError);
  g_object_unref(pEval);
  return bOk;
}

bool CAravisOracle::EvaluateDouble(const std::string &strFormula, const std::map<std::string, double> &vars,
                                   double &dResult) {
  ArvEvaluator *pEval = arv_evaluator_new(strFormula.c_str());
  for (const auto &v : vars) arv_evaluator_set_double_variable(pEval, v.first.c_str(), v.second);
  GError *pError = nullptr;
  dResult = arv_evaluator_evaluate_as_double(pEval, &pError);
  const bool bOk = pError == nullptr;
  TakeError(pError);
  g_object_unref(pEval);
  return bOk;
}
