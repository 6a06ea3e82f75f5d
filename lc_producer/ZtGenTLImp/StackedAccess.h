// Stacked port access of the light-controller modules: every entry is
// processed (its size updated by the single access) and the first failure
// is the answer, so an earlier failure is never hidden by later successes.
#pragma once

#include <cstddef>

#include "ZtGenTL.h"

template <class FAccess>
int RunStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t nNumEntries, FAccess &&fnAccess) {
  int nFirst = GC_ERR_SUCCESS;
  for (size_t nEntry = 0; nEntry < nNumEntries; ++nEntry) {
    const int nRet = fnAccess(pEntries[nEntry].Address, pEntries[nEntry].pBuffer, &pEntries[nEntry].Size);
    if (nRet != GC_ERR_SUCCESS && nFirst == GC_ERR_SUCCESS) nFirst = nRet;
  }
  return nFirst;
}
