// Runs an operation on a GenICam node map and turns whatever it throws into
// the operation's answer: one node-map code per GenICam exception kind.
#pragma once

#include "ZtGenApi.h"
#include "ZtGenTL.h"

// Node-map error codes, one per GenICam exception kind.
enum {
  // Node missing, without the needed interface, enumeration entry missing,
  // or an exception of no kind below.
  ZT_ERR_NODEMAP_GENERIC = -10101,
  ZT_ERR_NODEMAP_INVALID_ARGUMENT = -10102,
  ZT_ERR_NODEMAP_OUT_OF_RANGE = -10103,
  ZT_ERR_NODEMAP_PROPERTY = -10104,
  ZT_ERR_NODEMAP_RUNTIME = -10105,
  ZT_ERR_NODEMAP_LOGICAL_ERROR = -10106,
  ZT_ERR_NODEMAP_ACCESS = -10107,
  ZT_ERR_NODEMAP_TIMEOUT = -10108,
  ZT_ERR_NODEMAP_DYNAMIC_CAST = -10109,
};

struct CNodeMapCallRules {
  // The eight named GenICam kinds answer their own codes; otherwise every
  // GenICam exception answers -10101.
  bool bMapKinds;
  // An int thrown by the port (a GenTL code) is the answer; otherwise it
  // answers nCatchAll.
  bool bPassPortCode;
  // Answer to anything else.
  int nCatchAll;
};

template <class F>
int CallNodeMap(const CNodeMapCallRules &rules, F &&fn) noexcept {
  try {
    return fn();
  } catch (const GenICam_3_0::InvalidArgumentException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_INVALID_ARGUMENT : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::OutOfRangeException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_OUT_OF_RANGE : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::PropertyException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_PROPERTY : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::RuntimeException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_RUNTIME : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::LogicalErrorException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_LOGICAL_ERROR : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::AccessException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_ACCESS : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::TimeoutException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_TIMEOUT : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::DynamicCastException &) {
    return rules.bMapKinds ? ZT_ERR_NODEMAP_DYNAMIC_CAST : ZT_ERR_NODEMAP_GENERIC;
  } catch (const GenICam_3_0::GenericException &) {
    return ZT_ERR_NODEMAP_GENERIC;
  } catch (int nCode) {
    // A port throws only failures; a zero must not read as success.
    if (!rules.bPassPortCode) return rules.nCatchAll;
    return nCode != 0 ? nCode : GC_ERR_ERROR;
  } catch (...) {
    return rules.nCatchAll;
  }
}

// Accessors that pass the port's code on.
constexpr CNodeMapCallRules kAccessorRules = {true, true, ZT_ERR_NODEMAP_GENERIC};
// GetNodeAccessMode and GetNodeInterfaceType.
constexpr CNodeMapCallRules kInspectRules = {true, false, GC_ERR_INVALID_PARAMETER};
// Loading and the tree listing: every GenICam exception is -10101.
constexpr CNodeMapCallRules kLoadRules = {false, true, GC_ERR_INVALID_PARAMETER};
// XML_GetNodeFeature and XML_UpdateNodeFeature.
constexpr CNodeMapCallRules kFeatureRules = {true, true, GC_ERR_INVALID_PARAMETER};
