// The handle factory: every module handle of the light-controller producer is
// the address of a module object registered here. A look-up counts its caller
// as a user of the handle's record until the release, and a close waits until
// the users inside the object have left before it deletes the object.
//
// Records live for the whole process and are reused; the list and its mutex
// are never destroyed, so calls of a consumer that never closed the library
// stay safe while the process exits. Lock order: the list mutex, released,
// then a record's mutex; no factory lock is held while a module operation,
// constructor or destructor runs.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <typeinfo>
#include <string>
#include <utility>

#include "ZtGenTLImp/GenTLBase.h"

struct HandleRecord;

// Registers a freshly built object: OnCreateHandle, then a free or new
// record. 0, or -1020 when the object refuses or no record can be had (the
// object is then deleted). Takes ownership in every case.
int RegisterHandleObject(CHandleObject *pObject);

// Finds the record of a handle and enters it as a reader: 0 with the record
// and the object, or -1006 for a null, unknown or closing handle, and for one
// not published yet unless bUnpublished (only its creator asks so).
int EnterHandle(const void *hHandle, HandleRecord **ppRecord, CHandleObject **ppObject, bool bUnpublished = false);
// Makes a handle whose object is not reachable on creation reachable: 0, or
// -1006 when no record holds it.
int PublishHandle(const void *hHandle);
// Ends a use begun by EnterHandle.
void LeaveHandle(HandleRecord *pRecord);

// Logs a failed construction at Error level ("new T failed! Exception[...]").
void LogCreateFailure(const char *pMangledType, const char *pWhat);

// New T object, registered; the object's address is its handle. 0, or -1020
// when construction throws, OnCreateHandle refuses or no record is left.
template <class T, class... Args>
int CreateHandle(T **ppObject, Args &&...args) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  *ppObject = nullptr;
  T *pObject = nullptr;
  try {
    pObject = new T(std::forward<Args>(args)...);
  } catch (const std::exception &e) {
    LogCreateFailure(typeid(T).name(), e.what());
    return GC_ERR_RESOURCE_EXHAUSTED;
  } catch (...) {
    LogCreateFailure(typeid(T).name(), "unknown");
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const int nRet = RegisterHandleObject(pObject);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  *ppObject = pObject;
  return GC_ERR_SUCCESS;
}

// Finds the handle's object as a T (a module class or the IGenTLPort and
// IGenTLEventSrc views): 0, -1006 (null, unknown or closing handle) or -1003
// (an object of another kind). A success must be followed by exactly one
// ReleaseHandle of the same handle.
template <class T>
int FindHandle(const void *hHandle, T **ppObject) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  *ppObject = nullptr;
  HandleRecord *pRecord = nullptr;
  CHandleObject *pObject = nullptr;
  const int nRet = EnterHandle(hHandle, &pRecord, &pObject);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  T *pKind = dynamic_cast<T *>(pObject);
  if (pKind == nullptr) {
    LeaveHandle(pRecord);
    return GC_ERR_NOT_IMPLEMENTED;
  }
  *ppObject = pKind;
  return GC_ERR_SUCCESS;
}

// Ends the use of a handle: 0, -1009 for a null handle, -1006 when no record
// holds it.
int ReleaseHandle(const void *hHandle);

// Deletes the handle's object once the calls inside it have left: 0, or -1006
// for a null handle or one that no record holds. A second closer of the same
// handle waits for the first and destroys nothing.
int DestroyHandle(const void *hHandle);

// Destroys every registered object in registration order (last GCCloseLib).
void DestroyAllHandles();

// Live objects that are a T (for tests and diagnostics).
template <class T>
size_t CountHandles();

// Records in the list (free ones included), and the use count of the record
// that holds a handle (0 when none does); for tests and diagnostics.
size_t HandleRecordCount();
uint32_t HandleUseCount(const void *hHandle);

// Visits every live object under the list mutex (the visitor must not call
// the factory); used by CountHandles.
void ForEachHandleObject(void (*pfnVisit)(CHandleObject *pObject, void *pContext), void *pContext);

template <class T>
size_t CountHandles() {
  size_t nCount = 0;
  ForEachHandleObject(
      [](CHandleObject *pObject, void *pContext) {
        if (dynamic_cast<T *>(pObject) != nullptr) ++*static_cast<size_t *>(pContext);
      },
      &nCount);
  return nCount;
}

// A use of a handle that ends when the guard goes (one release on every path).
// It keeps the record it entered, so the release needs no second search.
template <class T>
class CHandleUse {
 public:
  CHandleUse() = default;
  ~CHandleUse() { Reset(); }
  CHandleUse(const CHandleUse &) = delete;
  CHandleUse &operator=(const CHandleUse &) = delete;

  // FindHandle's code; on success the object stays in use until Reset.
  // bUnpublished also finds an object not published yet (for its creator).
  int Find(const void *hHandle, bool bUnpublished = false) {
    Reset();
    HandleRecord *pRecord = nullptr;
    CHandleObject *pObject = nullptr;
    const int nRet = EnterHandle(hHandle, &pRecord, &pObject, bUnpublished);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    m_pObject = dynamic_cast<T *>(pObject);
    if (m_pObject == nullptr) {
      LeaveHandle(pRecord);
      return GC_ERR_NOT_IMPLEMENTED;
    }
    m_pRecord = pRecord;
    return GC_ERR_SUCCESS;
  }
  void Reset() {
    if (m_pRecord != nullptr) LeaveHandle(m_pRecord);
    m_pRecord = nullptr;
    m_pObject = nullptr;
  }
  T *operator->() const { return m_pObject; }
  T *Get() const { return m_pObject; }

 private:
  HandleRecord *m_pRecord = nullptr;
  T *m_pObject = nullptr;
};
