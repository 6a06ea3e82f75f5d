// A virtual camera's data stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZtGenTL.h"

class CDeviceDriver;
class CDeviceLayer;

class CDataStreamLayer {
 public:
  CDataStreamLayer() = default;
  virtual ~CDataStreamLayer() = default;

  virtual int GetParentDev(DEV_HANDLE *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int RegisterEvent(EVENT_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnregisterEvent(EVENT_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }
  // true: set the new-buffer event so that a waiter returns; false: reset it.
  virtual void ReleaseEventWait(bool) {}

  virtual int Init(CDeviceLayer *, CDeviceDriver *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int Close() { return GC_ERR_NOT_IMPLEMENTED; }

  virtual int AnnounceBuffer(void *, size_t, void *, BUFFER_HANDLE *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int AllocAndAnnounceBuffer(size_t, void *, BUFFER_HANDLE *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int FlushQueue(ACQ_QUEUE_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int StartAcquisition(ACQ_START_FLAGS, uint64_t) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int StopAcquisition(ACQ_STOP_FLAGS) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetInfo(STREAM_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetBufferID(uint32_t, BUFFER_HANDLE *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int RevokeBuffer(BUFFER_HANDLE, void **, void **) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int QueueBuffer(BUFFER_HANDLE) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetBufferInfo(BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE *, void *, size_t *) {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int GetBufferChunkData(BUFFER_HANDLE, SINGLE_CHUNK_DATA *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }

  // Waits up to the time-out in milliseconds for a delivered buffer (any
  // value at or above INT32_MAX waits without limit).
  virtual int GetEventData(void *, size_t *, uint64_t) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetEventInfo(EVENT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetEventDataInfo(const void *, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE *, void *, size_t *) {
    return GC_ERR_NOT_IMPLEMENTED;
  }

  // Sets the trigger event of each listed index (0 software trigger, 1 port
  // trigger of a frame grabber, 2 and up its lines); indexes outside 0 to 5 are
  // ignored. Called by the camera and the frame grabber without the stream's
  // handle lock.
  virtual int SignalTriggerEvents(const uint32_t * /*pIndexes*/, uint32_t /*nCount*/) { return GC_ERR_SUCCESS; }
};
