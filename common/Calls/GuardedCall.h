// The boundary of an exported call: no exception leaves the library. An
// allocation failure answers -1020 (GC_ERR_RESOURCE_EXHAUSTED), any other
// exception -1001 (GC_ERR_ERROR).
#pragma once

#include <new>

#include "ZtGenTL.h"

template <class Fn>
GC_ERROR GuardedCall(Fn fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  } catch (...) {
    return GC_ERR_ERROR;
  }
}
