// What an EVENT_HANDLE names: an event object that a module registered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

class IGenTLEvent {
 public:
  virtual ~IGenTLEvent() = default;
  virtual int GetData(void* /*pBuffer*/, size_t* /*piSize*/, uint64_t /*iTimeout*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetInfo(EVENT_INFO_CMD /*iInfoCmd*/, INFO_DATATYPE* /*piType*/, void* /*pBuffer*/, size_t* /*piSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetDataInfo(const void* /*pInBuffer*/, size_t /*iInSize*/, EVENT_DATA_INFO_CMD /*iInfoCmd*/,
                          INFO_DATATYPE* /*piType*/, void* /*pOutBuffer*/, size_t* /*piOutSize*/) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int Flush() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int Kill() { return GC_ERR_NOT_IMPLEMENTED; }
  // Wakes every call waiting inside the object; run when the event is taken
  // out of the event-handle list, before its callers are waited for. An
  // event whose Kill ends only one waiter overrides this.
  virtual void WakeAll() { (void)Kill(); }
};
