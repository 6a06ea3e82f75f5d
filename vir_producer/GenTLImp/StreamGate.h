// The wait gate of the data streams: the shared event-gate protocol over the
// data-stream registry.
#pragma once

#include "DataStreamLayer/DataStreamLayer.h"
#include "GenTLImp/ModuleRegistries.h"
#include "Handles/EventGate.h"

// Holding the stream's handle lock: keeps new EventGetData callers out, wakes
// the one that waits, waits for it to leave, resets the event and runs fn
// with the gate's mutex held. nNoRegistry is the answer when no stream was ever opened.
template <class Fn>
int RunWithEventWaitersOut(DS_HANDLE hStream, int nNoRegistry, Fn fn) {
  return RunWithEventWaitersOut(DataStreamRegistry::Current(), hStream, nNoRegistry, fn);
}

// The wait side of the gate, for EventGetData; -1020 when no stream was ever opened.
template <class Fn>
int RunAsEventWaiter(EVENT_HANDLE hEvent, Fn fn) {
  return RunAsEventWaiter(DataStreamRegistry::Current(), hEvent, GC_ERR_RESOURCE_EXHAUSTED, fn);
}
