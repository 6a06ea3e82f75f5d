#include "ZtGenTLImp/EventHandleList.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "VurRuntime.h"
#include "ZtGenTLImp/LibraryState.h"

namespace {

// One listed event and the calls inside it. The entry and its event are
// deleted by whoever leaves last once the entry is out of the list.
struct EventEntry {
  IGenTLEvent *pEvent = nullptr;
  std::mutex mutex;
  std::condition_variable cvUserLeft;
  uint32_t nUsers = 0;
  bool bRemoved = false;
};

// Lock order: an event source's own event mutex, then this list's mutex,
// then an entry's mutex.
struct EventList {
  CVurMutex mutex;
  std::vector<EventEntry *> entries VUR_GUARDED_BY(mutex);
};

// Created on first use and never destroyed: event threads and calls of a
// consumer that never closed the library may still reach it at exit.
EventList &List() {
  static EventList *s_pList = new EventList;
  return *s_pList;
}

void DeleteEntry(EventEntry *pEntry) {
  delete pEntry->pEvent;
  delete pEntry;
}

// Counts a caller in; null when the event is not listed.
EventEntry *Acquire(const void *hEvent) {
  if (hEvent == nullptr) return nullptr;
  EventList &list = List();
  CVurMutexGuard lock(&list.mutex);
  for (EventEntry *pEntry : list.entries) {
    if (pEntry->pEvent == hEvent) {
      std::lock_guard<std::mutex> entryLock(pEntry->mutex);
      ++pEntry->nUsers;
      return pEntry;
    }
  }
  return nullptr;
}

void Release(EventEntry *pEntry) {
  bool bDelete = false;
  {
    std::lock_guard<std::mutex> lock(pEntry->mutex);
    --pEntry->nUsers;
    bDelete = pEntry->bRemoved && pEntry->nUsers == 0;
    if (pEntry->bRemoved) pEntry->cvUserLeft.notify_all();
  }
  if (bDelete) DeleteEntry(pEntry);
}

class CEventUse {
 public:
  explicit CEventUse(const void *hEvent) : m_pEntry(Acquire(hEvent)) {}
  ~CEventUse() {
    if (m_pEntry != nullptr) Release(m_pEntry);
  }
  CEventUse(const CEventUse &) = delete;
  CEventUse &operator=(const CEventUse &) = delete;
  IGenTLEvent *Event() const { return m_pEntry != nullptr ? m_pEntry->pEvent : nullptr; }

 private:
  EventEntry *m_pEntry;
};

}  // namespace

CVurMutexBase *EventListLock() { return &List().mutex; }

int AddEventHandle(IGenTLEvent *pEvent) {
  if (pEvent == nullptr) return GC_ERR_INVALID_PARAMETER;
  EventEntry *pEntry = new (std::nothrow) EventEntry;
  if (pEntry == nullptr) {
    delete pEvent;
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  pEntry->pEvent = pEvent;
  EventList &list = List();
  CVurMutexGuard lock(&list.mutex);
  for (EventEntry *pListed : list.entries) {
    if (pListed->pEvent == pEvent) {
      delete pEntry;
      return GC_ERR_RESOURCE_IN_USE;
    }
  }
  try {
    list.entries.push_back(pEntry);
  } catch (...) {
    DeleteEntry(pEntry);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

int RemoveEventHandle(IGenTLEvent *pEvent, bool bWaitForCallers) {
  EventEntry *pEntry = nullptr;
  {
    EventList &list = List();
    CVurMutexGuard lock(&list.mutex);
    std::vector<EventEntry *> &entries = list.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i]->pEvent == pEvent) {
        pEntry = entries[i];
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (pEntry == nullptr) return GC_ERR_INVALID_HANDLE;
    // The remover counts as a user until it is done with the entry.
    std::lock_guard<std::mutex> entryLock(pEntry->mutex);
    ++pEntry->nUsers;
    pEntry->bRemoved = true;
  }
  pEntry->pEvent->WakeAll();
  if (bWaitForCallers) {
    std::unique_lock<std::mutex> lock(pEntry->mutex);
    // A call that entered the event just after the wake-up is woken again.
    while (
        !pEntry->cvUserLeft.wait_for(lock, std::chrono::milliseconds(100), [pEntry] { return pEntry->nUsers == 1; })) {
      lock.unlock();
      pEntry->pEvent->WakeAll();
      lock.lock();
    }
  }
  Release(pEntry);
  return GC_ERR_SUCCESS;
}

bool IsEventHandleListed(const void *hEvent) {
  CEventUse use(hEvent);
  return use.Event() != nullptr;
}

GC_ERROR ZT_GenTL_EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  CEventUse use(hEvent);
  if (use.Event() == nullptr) return GC_ERR_INVALID_HANDLE;
  return use.Event()->GetData(pBuffer, piSize, iTimeout);
}

GC_ERROR ZT_GenTL_EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                   EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer,
                                   size_t *piOutSize) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  CEventUse use(hEvent);
  if (use.Event() == nullptr) return GC_ERR_INVALID_HANDLE;
  return use.Event()->GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}

GC_ERROR ZT_GenTL_EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                               size_t *piSize) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  CEventUse use(hEvent);
  if (use.Event() == nullptr) return GC_ERR_INVALID_HANDLE;
  return use.Event()->GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR ZT_GenTL_EventFlush(EVENT_HANDLE hEvent) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  CEventUse use(hEvent);
  if (use.Event() == nullptr) return GC_ERR_INVALID_HANDLE;
  return use.Event()->Flush();
}

GC_ERROR ZT_GenTL_EventKill(EVENT_HANDLE hEvent) {
  if (!IsLibraryInitialized()) return GC_ERR_NOT_INITIALIZED;
  CEventUse use(hEvent);
  if (use.Event() == nullptr) return GC_ERR_INVALID_HANDLE;
  return use.Event()->Kill();
}
