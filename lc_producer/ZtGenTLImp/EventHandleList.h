// The process-wide list of registered event objects (the EVENT_HANDLE values
// that GCRegisterEvent gives out) and the five event functions over it.
//
// The list owns its events. A call on an event counts itself as a user of
// the event's entry while it runs outside the list lock; taking an event out
// of the list wakes the calls waiting inside it first, and the event object
// is deleted when the last call has left. The list and EventListLock are
// never destroyed.
#pragma once

#include "VurRuntime.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/GenTLEvent.h"

// The list's runtime recursive mutex (checked form). An event source's own
// event mutex is taken before it.
CVurMutexBase *EventListLock();

// Appends the event and takes ownership: 0, -1009 for null, -1004 when it is
// listed already, -1020 when no entry can be allocated (the event is then
// deleted).
int AddEventHandle(IGenTLEvent *pEvent);

// Takes every entry of the event out of the list, wakes the calls inside it
// (WakeAll) and hands it to its last user for deletion; with bWaitForCallers
// it returns only once they have left and the event is deleted (for owners
// whose resources the event uses). The caller must hold none of the locks that
// a call inside the event takes. 0, or -1006 when the event is not listed.
int RemoveEventHandle(IGenTLEvent *pEvent, bool bWaitForCallers);

// 1 when the event is listed.
bool IsEventHandleListed(const void *hEvent);

// The event functions: -1002 before GCInitLib, -1006 for an event that is not
// listed (null included), else the event object's answer.
GC_ERROR ZT_GenTL_EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout);
GC_ERROR ZT_GenTL_EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                   EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer,
                                   size_t *piOutSize);
GC_ERROR ZT_GenTL_EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                               size_t *piSize);
GC_ERROR ZT_GenTL_EventFlush(EVENT_HANDLE hEvent);
GC_ERROR ZT_GenTL_EventKill(EVENT_HANDLE hEvent);
