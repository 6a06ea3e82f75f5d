#include "HandleFactory/HandleFactory.h"

#include <cxxabi.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "VurRuntime.h"
#include "ZtGenTLImp/LcLog.h"

// One per object that was ever registered at the same time as the others;
// reused once free and no look-up is still finishing on it.
struct HandleRecord {
  // The registered object; null when free. Written under the list mutex.
  std::atomic<CHandleObject *> pObject{nullptr};
  // Set when a close begins; cleared only when the record is reused.
  std::atomic<bool> bClosing{false};
  // Set while the object waits for PublishHandle; look-ups pass it by.
  std::atomic<bool> bUnpublished{false};
  // Look-ups and closers that still hold this record; raised under the list
  // mutex, lowered without it. A record is reused only at 0.
  std::atomic<uint32_t> nUseCount{0};
  // Guards the reader count and the closer flag; mutex of both conditions.
  std::mutex mutex;
  std::condition_variable cvCloserMayEnter;
  std::condition_variable cvReadersGone;
  uint32_t nReaderCount = 0;
  bool bCloserActive = false;

  // Lowers the reader count and wakes a closer waiting for the last reader.
  void EndRead() {
    std::lock_guard<std::mutex> lock(mutex);
    if (nReaderCount > 0) --nReaderCount;
    if (nReaderCount == 0 && bCloserActive) cvReadersGone.notify_one();
  }
};

namespace {

// Lock order: the list mutex, released, then a record's mutex.
struct HandleRecordList {
  CVurMutex mutex;
  std::vector<HandleRecord *> records VUR_GUARDED_BY(mutex);
};

// Created on first use and never destroyed (see the header).
HandleRecordList &List() {
  static HandleRecordList *s_pList = new HandleRecordList;
  return *s_pList;
}

// The record that holds the object; with bOpenOnly, only when no close has begun.
HandleRecord *FindRecordLocked(HandleRecordList &list, const void *hHandle, bool bOpenOnly) VUR_REQUIRES(list.mutex) {
  for (HandleRecord *pRecord : list.records) {
    if (pRecord->pObject.load() == hHandle && (!bOpenOnly || !pRecord->bClosing.load())) return pRecord;
  }
  return nullptr;
}

void DeleteObject(CHandleObject *pObject) {
  try {
    (void)pObject->OnDestroyHandle();
  } catch (...) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "OnDestroyHandle failed with an exception");
  }
  delete pObject;
}

// Steps of a close on a record the caller holds a use of: wait for another
// closer, own the record, wait for its readers, detach and delete the object.
void CloseRecord(HandleRecord *pRecord) {
  {
    std::unique_lock<std::mutex> lock(pRecord->mutex);
    pRecord->cvCloserMayEnter.wait(lock, [pRecord] { return !pRecord->bCloserActive; });
    pRecord->bCloserActive = true;
    pRecord->cvReadersGone.wait(lock, [pRecord] { return pRecord->nReaderCount == 0; });
  }
  CHandleObject *pObject = nullptr;
  {
    HandleRecordList &list = List();
    CVurMutexGuard lock(&list.mutex);
    pObject = pRecord->pObject.exchange(nullptr);
  }
  if (pObject != nullptr) DeleteObject(pObject);
  {
    std::lock_guard<std::mutex> lock(pRecord->mutex);
    pRecord->bCloserActive = false;
  }
  pRecord->cvCloserMayEnter.notify_all();
}

}  // namespace

void LogCreateFailure(const char *pMangledType, const char *pWhat) {
  int nStatus = 0;
  char *pName = abi::__cxa_demangle(pMangledType, nullptr, nullptr, &nStatus);
  // The line names the function the failure belongs to, CreateHandle.
  ZT_LOG_WriteLog(ZT_LOG_LEVEL_ERROR, __FILE__, __LINE__, "CreateHandle", "", "new %s failed! Exception[%s]",
                  nStatus == 0 && pName != nullptr ? pName : pMangledType, pWhat != nullptr ? pWhat : "");
  std::free(pName);
}

int RegisterHandleObject(CHandleObject *pObject) {
  if (pObject == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  int nHook = GC_ERR_ERROR;
  try {
    nHook = pObject->OnCreateHandle();
  } catch (...) {
    nHook = GC_ERR_ERROR;
  }
  if (nHook != GC_ERR_SUCCESS) {
    delete pObject;
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const bool bReachable = pObject->ReachableOnCreate();
  HandleRecordList &list = List();
  {
    CVurMutexGuard lock(&list.mutex);
    for (HandleRecord *pRecord : list.records) {
      if (pRecord->pObject.load() == nullptr && pRecord->nUseCount.load() == 0) {
        pRecord->bClosing.store(false);
        pRecord->bUnpublished.store(!bReachable);
        pRecord->pObject.store(pObject);
        return GC_ERR_SUCCESS;
      }
    }
  }
  HandleRecord *pRecord = new (std::nothrow) HandleRecord;
  if (pRecord != nullptr) {
    pRecord->bUnpublished.store(!bReachable);
    pRecord->pObject.store(pObject);
    CVurMutexGuard lock(&list.mutex);
    try {
      list.records.push_back(pRecord);
      return GC_ERR_SUCCESS;
    } catch (...) {
    }
  }
  delete pRecord;
  DeleteObject(pObject);
  return GC_ERR_RESOURCE_EXHAUSTED;
}

int EnterHandle(const void *hHandle, HandleRecord **ppRecord, CHandleObject **ppObject, bool bUnpublished) {
  if (hHandle == nullptr) return GC_ERR_INVALID_HANDLE;
  HandleRecord *pRecord = nullptr;
  {
    HandleRecordList &list = List();
    CVurMutexGuard lock(&list.mutex);
    pRecord = FindRecordLocked(list, hHandle, true);
    if (pRecord == nullptr || (pRecord->bUnpublished.load() && !bUnpublished)) return GC_ERR_INVALID_HANDLE;
    pRecord->nUseCount.fetch_add(1);
  }
  {
    std::unique_lock<std::mutex> lock(pRecord->mutex);
    pRecord->cvCloserMayEnter.wait(lock, [pRecord] { return !pRecord->bCloserActive; });
    ++pRecord->nReaderCount;
  }
  CHandleObject *pObject = pRecord->pObject.load();
  if (pRecord->bClosing.load() || pObject != hHandle) {
    LeaveHandle(pRecord);
    return GC_ERR_INVALID_HANDLE;
  }
  *ppRecord = pRecord;
  *ppObject = pObject;
  return GC_ERR_SUCCESS;
}

int PublishHandle(const void *hHandle) {
  if (hHandle == nullptr) return GC_ERR_INVALID_HANDLE;
  HandleRecordList &list = List();
  CVurMutexGuard lock(&list.mutex);
  HandleRecord *pRecord = FindRecordLocked(list, hHandle, true);
  if (pRecord == nullptr) return GC_ERR_INVALID_HANDLE;
  pRecord->bUnpublished.store(false);
  return GC_ERR_SUCCESS;
}

void LeaveHandle(HandleRecord *pRecord) {
  pRecord->EndRead();
  pRecord->nUseCount.fetch_sub(1);
}

int ReleaseHandle(const void *hHandle) {
  if (hHandle == nullptr) return GC_ERR_INVALID_PARAMETER;
  HandleRecord *pRecord = nullptr;
  {
    HandleRecordList &list = List();
    CVurMutexGuard lock(&list.mutex);
    pRecord = FindRecordLocked(list, hHandle, false);
  }
  if (pRecord == nullptr) return GC_ERR_INVALID_HANDLE;
  LeaveHandle(pRecord);
  return GC_ERR_SUCCESS;
}

int DestroyHandle(const void *hHandle) {
  if (hHandle == nullptr) return GC_ERR_INVALID_HANDLE;
  HandleRecord *pRecord = nullptr;
  {
    HandleRecordList &list = List();
    CVurMutexGuard lock(&list.mutex);
    pRecord = FindRecordLocked(list, hHandle, false);
    if (pRecord == nullptr) return GC_ERR_INVALID_HANDLE;
    // A closer holds a use, so the record cannot be given to a new object
    // while this closer still waits on it.
    pRecord->nUseCount.fetch_add(1);
    pRecord->bClosing.store(true);
  }
  CloseRecord(pRecord);
  pRecord->nUseCount.fetch_sub(1);
  return GC_ERR_SUCCESS;
}

void DestroyAllHandles() {
  std::vector<HandleRecord *> records;
  {
    HandleRecordList &list = List();
    CVurMutexGuard lock(&list.mutex);
    try {
      records = list.records;
    } catch (...) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "no memory to copy the handle list");
      return;
    }
    for (HandleRecord *pRecord : records) {
      pRecord->bClosing.store(true);
      pRecord->nUseCount.fetch_add(1);
    }
  }
  for (HandleRecord *pRecord : records) {
    CloseRecord(pRecord);
    pRecord->nUseCount.fetch_sub(1);
  }
}

void ForEachHandleObject(void (*pfnVisit)(CHandleObject *pObject, void *pContext), void *pContext) {
  HandleRecordList &list = List();
  CVurMutexGuard lock(&list.mutex);
  for (HandleRecord *pRecord : list.records) {
    CHandleObject *pObject = pRecord->pObject.load();
    if (pObject != nullptr) pfnVisit(pObject, pContext);
  }
}

size_t HandleRecordCount() {
  HandleRecordList &list = List();
  CVurMutexGuard lock(&list.mutex);
  return list.records.size();
}

uint32_t HandleUseCount(const void *hHandle) {
  HandleRecordList &list = List();
  CVurMutexGuard lock(&list.mutex);
  HandleRecord *pRecord = FindRecordLocked(list, hHandle, false);
  return pRecord != nullptr ? pRecord->nUseCount.load() : 0;
}
