// Buffer, stream and event information answers. Buffer information and text
// answers must fit whole (-1016 with the needed size); the number answers of
// stream and event information copy as many bytes as the buffer holds.
#include "DataStreamLayer/DataStreamLayer.h"
#include "Info/InfoAnswer.h"

namespace {

// The checks shared by all three information operations.
bool InfoArgumentsBad(const INFO_DATATYPE *piType, const void *pBuffer, const size_t *piSize) {
  // A null pBuffer passes whatever *piSize holds, since that is how GenTL asks for the needed
  // size, while a real buffer of 0 bytes is refused. The null test of piSize has to stay ahead of
  // the read of *piSize.
  return piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0);
}

// The number of bytes answered is the size of T, deduced from the argument, so the casts at the
// call sites decide it and must agree with iType. A 32-bit field passed without its cast to size_t
// would be announced as SIZET but fill only 4 bytes.
template <class T>
int AnswerStrict(T value, INFO_DATATYPE iType, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return AnswerBytes(&value, sizeof(value), iType, piType, pBuffer, piSize);
}

// Goes through bool8_t, the one-byte type that INFO_DATATYPE_BOOL8 promises, because C++ leaves
// the size of bool to the implementation.
int AnswerBool(bool bValue, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return AnswerStrict(static_cast<bool8_t>(bValue ? 1 : 0), INFO_DATATYPE_BOOL8, piType, pBuffer, piSize);
}

}  // namespace

// Checks the arguments first, then the handle, then the command, so an unknown command on an
// unknown buffer answers the invalid handle. The answer is copied out while both queue locks are
// held: each single answer is consistent, but two calls in a row may see the buffer before and
// after a delivery.
int CDataStreamLayer::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                    void *pBuffer, size_t *piSize) {
  if (InfoArgumentsBad(piType, pBuffer, piSize)) return GC_ERR_INVALID_PARAMETER;
  const uint64_t nHandle = reinterpret_cast<uintptr_t>(hBuffer);
  // The handle is a number to look up and is not dereferenced here, so a handle that no longer
  // names a buffer ends in an error. The lookup can precede the queue locks because the announced
  // list is not theirs to guard; it relies on the caller holding the stream's handle lock.
  StreamBuffer *pRecord = nHandle == 0 ? nullptr : FindBuffer(nHandle);
  if (pRecord == nullptr) return GC_ERR_INVALID_HANDLE;

  // The receive thread writes the state and frame fields under both locks.
  CVurMutexGuard inputGuard(&m_InputLock);
  // FinishFill takes the two locks in this same order; reversing it here could deadlock with a
  // delivery.
  CVurMutexGuard outputGuard(&m_OutputLock);
  const StreamBuffer &b = *pRecord;
  switch (iInfoCmd) {
    case BUFFER_INFO_BASE:
      return AnswerStrict(b.pBase, INFO_DATATYPE_PTR, piType, pBuffer, piSize);
    case BUFFER_INFO_SIZE:
      return AnswerStrict(static_cast<size_t>(b.nSize), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_USER_PTR:
      return AnswerStrict(b.pUserPtr, INFO_DATATYPE_PTR, piType, pBuffer, piSize);
    case BUFFER_INFO_TIMESTAMP:
      return AnswerStrict(b.nTimestamp, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case BUFFER_INFO_NEW_DATA:
      return AnswerBool(b.bNewData, piType, pBuffer, piSize);
    case BUFFER_INFO_IS_QUEUED:
      // BeginFill leaves the buffer at the head of the input queue with this flag unchanged, and
      // FinishFill clears it on delivery, so being filled does not end the queued state.
      return AnswerBool(b.bQueued, piType, pBuffer, piSize);
    case BUFFER_INFO_IS_ACQUIRING:
      // Derived rather than stored: BeginFill points m_pFilling at the buffer, and FinishFill or
      // AbandonFill clears it. The answer therefore stays true while a finished frame waits for
      // its pacing deadline.
      return AnswerBool(m_pFilling == pRecord, piType, pBuffer, piSize);
    case BUFFER_INFO_IS_INCOMPLETE:
      return AnswerBool(b.bIncomplete, piType, pBuffer, piSize);
    case BUFFER_INFO_TLTYPE:
      return AnswerText("CXP", piType, pBuffer, piSize);
    case BUFFER_INFO_SIZE_FILLED:
      // A frame is made in a separate StreamFrame and its sizes, offsets and pixel format are
      // copied here only by FinishFill, so a query during a fill sees no half-written values.
      return AnswerStrict(static_cast<size_t>(b.nSizeFilled), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_WIDTH:
      return AnswerStrict(static_cast<size_t>(b.nWidth), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_HEIGHT:
      return AnswerStrict(static_cast<size_t>(b.nHeight), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_XOFFSET:
      return AnswerStrict(static_cast<size_t>(b.nXOffset), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_YOFFSET:
      return AnswerStrict(static_cast<size_t>(b.nYOffset), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_XPADDING:
      return AnswerStrict(static_cast<size_t>(b.nXPadding), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_YPADDING:
      return AnswerStrict(static_cast<size_t>(b.nYPadding), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_FRAMEID:
      return AnswerStrict(b.nFrameID, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case BUFFER_INFO_IMAGEPRESENT:
      return AnswerBool(b.bImagePresent, piType, pBuffer, piSize);
    case BUFFER_INFO_IMAGEOFFSET:
      return AnswerStrict(static_cast<size_t>(b.nImageOffset), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_PAYLOADTYPE:
      return AnswerStrict(static_cast<size_t>(b.nPayloadType), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_PIXELFORMAT:
      return AnswerStrict(b.nPixelFormat, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
      return AnswerStrict(b.nPixelFormatNamespace, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case BUFFER_INFO_DATA_SIZE:
      return AnswerStrict(static_cast<size_t>(b.nDataSize), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    case BUFFER_INFO_TIMESTAMP_NS:
      return AnswerStrict(b.nTimestampNs, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
      return AnswerBool(b.bContainsChunkData, piType, pBuffer, piSize);
    case BUFFER_INFO_CUSTOM_ID + 2:
      // The cast matters: a plain 0 would be deduced as int and answer 4 bytes under a UINT64
      // type.
      return AnswerStrict(static_cast<uint64_t>(0), INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Takes no queue lock, as the running counters are atomics. Two counts read by successive calls
// need not belong to the same moment.
int CDataStreamLayer::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (InfoArgumentsBad(piType, pBuffer, piSize)) return GC_ERR_INVALID_PARAMETER;
  switch (iInfoCmd) {
    case STREAM_INFO_ID:
      return AnswerText("Stream0", piType, pBuffer, piSize);
    case STREAM_INFO_NUM_DELIVERED:
      // FinishFill adds to this only after its flush check, so a frame dropped by a flush does not
      // count as delivered.
      return AnswerNumberTruncated(m_stInfo.nNumDelivered.load(), INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case STREAM_INFO_NUM_UNDERRUN:
      // Counts triggered frames that found no queued buffer. Passes of a free-running camera over
      // an empty input queue are not counted.
      return AnswerNumberTruncated(m_stInfo.nNumUnderrun.load(), INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case STREAM_INFO_NUM_ANNOUNCED:
      // With a short buffer the leading bytes are copied: on a little-endian machine a count of 5
      // read into 4 bytes still gives 5, while 0x100000002 would give 2.
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nNumAnnounced.load()), INFO_DATATYPE_SIZET, piType,
                                   pBuffer, piSize);
    case STREAM_INFO_NUM_QUEUED:
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nNumQueued.load()), INFO_DATATYPE_SIZET, piType,
                                   pBuffer, piSize);
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nNumAwaitDelivery.load()), INFO_DATATYPE_SIZET, piType,
                                   pBuffer, piSize);
    case STREAM_INFO_NUM_STARTED:
      return AnswerNumberTruncated(m_stInfo.nNumStarted, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case STREAM_INFO_PAYLOAD_SIZE: {
      *piType = INFO_DATATYPE_SIZET;
      uint64_t nSize = 0;
      // Every failure of GetPayloadSize becomes "not available" here. The type has been set by
      // then, but *piSize is left as the caller passed it.
      if (GetPayloadSize(&nSize) != GC_ERR_SUCCESS) return GC_ERR_NOT_AVAILABLE;
      // Kept for EVENT_SIZE_MAX, which answers this stored value without asking the camera again.
      // bPayloadDefined is not touched by this query.
      m_stInfo.nPayloadSize = nSize;
      return AnswerNumberTruncated(static_cast<size_t>(nSize), INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
    }
    case STREAM_INFO_IS_GRABBING:
      return AnswerBoolTruncated(m_stInfo.bGrabbing.load(), piType, pBuffer, piSize);
    case STREAM_INFO_DEFINES_PAYLOADSIZE: {
      uint64_t nSize = 0;
      // A failure to get the payload size is itself the answer here: the call succeeds and reports
      // false, and the last stored size stays as it was.
      m_stInfo.bPayloadDefined = GetPayloadSize(&nSize) == GC_ERR_SUCCESS;
      if (m_stInfo.bPayloadDefined) m_stInfo.nPayloadSize = nSize;
      return AnswerBoolTruncated(m_stInfo.bPayloadDefined, piType, pBuffer, piSize);
    }
    case STREAM_INFO_TLTYPE:
      return AnswerText("CXP", piType, pBuffer, piSize);
    case STREAM_INFO_NUM_CHUNKS_MAX:
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nNumChunksMax), INFO_DATATYPE_SIZET, piType, pBuffer,
                                   piSize);
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nBufAnnounceMin), INFO_DATATYPE_SIZET, piType, pBuffer,
                                   piSize);
    case STREAM_INFO_BUF_ALIGNMENT:
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nBufAlignment), INFO_DATATYPE_SIZET, piType, pBuffer,
                                   piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Answers from the stream's counters and stored payload data alone, without checking that an event
// is registered.
int CDataStreamLayer::GetEventInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (InfoArgumentsBad(piType, pBuffer, piSize)) return GC_ERR_INVALID_PARAMETER;
  switch (iInfoCmd) {
    case EVENT_EVENT_TYPE:
      return AnswerNumberTruncated(static_cast<int32_t>(EVENT_NEW_BUFFER), INFO_DATATYPE_INT32, piType, pBuffer,
                                   piSize);
    case EVENT_NUM_IN_QUEUE:
      // The same counter that STREAM_INFO_NUM_AWAIT_DELIVERY reports.
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nNumAwaitDelivery.load()), INFO_DATATYPE_SIZET, piType,
                                   pBuffer, piSize);
    case EVENT_SIZE_MAX:
      *piType = INFO_DATATYPE_SIZET;
      // Depends on the flag that the STREAM_INFO_DEFINES_PAYLOADSIZE query sets or clears. While
      // it is false the stored size is withheld, though the type is already filled in.
      if (!m_stInfo.bPayloadDefined) return GC_ERR_NOT_AVAILABLE;
      return AnswerNumberTruncated(static_cast<size_t>(m_stInfo.nPayloadSize), INFO_DATATYPE_SIZET, piType, pBuffer,
                                   piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}
