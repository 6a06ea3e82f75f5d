// A virtual camera's data stream.
#pragma once

#include "ZtGenTL.h"

class CDataStreamLayer {
 public:
  CDataStreamLayer() = default;
  virtual ~CDataStreamLayer() = default;

  virtual int GetParentDev(DEV_HANDLE *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int RegisterEvent(EVENT_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnregisterEvent(EVENT_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }
  // true: set the new-buffer event so that a waiter returns; false: reset it.
  virtual void ReleaseEventWait(bool) {}
};
