// The implementations behind the exported GenTL functions of the virtual
// producer. Each checks the library state and its arguments, resolves the
// handle and calls the module object.
#pragma once

#include "ZtGenTL.h"

#define ZT_GENTL_IMPL_DECLARE(name, args) GC_ERROR ZT_GenTL_##name args;
ZT_GENTL_FUNCTIONS(ZT_GENTL_IMPL_DECLARE)
#undef ZT_GENTL_IMPL_DECLARE

// Two internal entries without callers; both answer -1003.
GC_ERROR ZT_GenTL_ReservedEntry();
GC_ERROR ZT_GenTL_ReservedEntryEx();
