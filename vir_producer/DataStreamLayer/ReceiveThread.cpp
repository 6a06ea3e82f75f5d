// The receive thread: waits for the trigger the camera selects (or runs
// free), fills the first queued buffer, paces frames to the frame rate and
// delivers them to the output queue with the new-buffer event.
#include <algorithm>
#include <cmath>

#include "DataStreamLayer/DataStreamLayer.h"
#include "Tools/InnerTool.h"

namespace {

constexpr uint32_t kNoTrigger = 0xFFFFFFFFu;
constexpr int kTriggerWaitMs = 10;
constexpr int64_t kIdleWaitNs = 5000000;
// Once every loaded image has failed in a row the thread pauses, doubling
// the pause up to the limit while fills keep failing, so that a missing media
// library or a folder of bad files costs no CPU. Single files that fail (a 3D
// frame of another mode) are passed over at once.
constexpr int64_t kFirstBackOffNs = 5000000;
constexpr int64_t kMaxBackOffNs = 100000000;

}  // namespace

void *CDataStreamLayer::RecvThread(void *pStream) {
  if (pStream == nullptr) return nullptr;
  TraceLog(" RecvThread start\r\n");
  // Nothing may escape a thread of the consumer's process: the stream then
  // delivers no further frames.
  try {
    static_cast<CDataStreamLayer *>(pStream)->RecvThreadProcess();
  } catch (...) {
  }
  TraceLog(" RecvThread end\r\n");
  return nullptr;
}

StreamBuffer *CDataStreamLayer::BeginFill(uint64_t *pnEpoch) {
  CVurMutexGuard guard(&m_InputLock);
  StreamBuffer *pBuffer = m_InputQueue.pHead;
  if (pBuffer != nullptr) {
    m_pFilling = pBuffer;
    *pnEpoch = m_nInputEpoch;
  }
  return pBuffer;
}

void CDataStreamLayer::AbandonFill() {
  CVurMutexGuard guard(&m_InputLock);
  ResetTriggerEvents();
  m_pFilling = nullptr;
}

bool CDataStreamLayer::FinishFill(StreamBuffer *pBuffer, uint64_t nEpoch, StreamFrame &frame, uint32_t nFrameID) {
  CVurMutexGuard inputGuard(&m_InputLock);
  CVurMutexGuard outputGuard(&m_OutputLock);
  // The frame is made: triggers that came while it was made are dropped (no
  // trigger overlap). Done under the lock that also ends the buffer's
  // acquiring state, so a trigger sent while the buffer still shows
  // acquiring is one of them.
  ResetTriggerEvents();
  m_pFilling = nullptr;
  // A flush that took buffers out of the input queue meanwhile drops the frame.
  if (nEpoch != m_nInputEpoch || pBuffer->ePlace != BUFFER_IN_INPUT_QUEUE) return false;
  m_InputQueue.Remove(pBuffer);
  pBuffer->nSizeFilled = frame.nSizeFilled;
  pBuffer->nWidth = frame.nWidth;
  pBuffer->nHeight = frame.nHeight;
  pBuffer->nXOffset = frame.nXOffset;
  pBuffer->nYOffset = frame.nYOffset;
  pBuffer->nDataSize = frame.nDataSize;
  pBuffer->nPixelFormat = frame.nPixelFormat;
  pBuffer->bContainsChunkData = frame.bContainsChunkData;
  pBuffer->chunks.Swap(frame.chunks);
  pBuffer->nFrameID = nFrameID;
  pBuffer->bNewData = true;
  pBuffer->bQueued = false;
  pBuffer->bIncomplete = false;
  AppendToOutput(pBuffer);
  UpdateQueueCounts();
  m_stInfo.nNumDelivered.fetch_add(1);
  VUR_SetEvent(m_pNewBufferEvent);
  return true;
}

void CDataStreamLayer::RecvThreadProcess() {
  uint32_t nPathCount;
  DeviceKeyInfo stKey;
  {
    CVurMutexGuard guard(&m_StreamLock);
    if (!m_bImagesLoaded) LoadLocalImages();
    nPathCount = m_nPathCount;
    stKey = m_stKeyInfo;
  }
  if (nPathCount == 0 && !IsAcquisitionPixelFormat(stKey.nPixelFormat)) {
    TraceLog("PixelFormat is not support, nPixelFormat[%x], RecvThreadProcess end\r\n", stKey.nPixelFormat);
    return;
  }
  uint8_t *pScratch = nullptr;
  uint64_t nScratchSize = 0;
  if (IsBayer8PixelFormat(stKey.nPixelFormat)) {
    nScratchSize = static_cast<uint64_t>(stKey.nWidth) * stKey.nHeight * 3;
    pScratch = static_cast<uint8_t *>(VUR_AlignedMalloc(nScratchSize, 64));
    if (pScratch == nullptr) {
      TraceLog("Malloc BayerData buffer failed, nPixelFormat[%x]\r\n", stKey.nPixelFormat);
      return;
    }
  }

  StreamFrame frame;
  uint32_t nPatternCounter = 0;
  uint32_t nImageIndex = 0;
  uint32_t nBurstRemaining = 0;
  uint32_t nFailures = 0;
  int64_t nBackOffNs = 0;
  int64_t nLastDeadlineNs = MonotonicNowNs();
  while (m_stInfo.bGrabbing.load()) {
    stKey = GetKeyInfo();
    uint32_t nTrigger = kNoTrigger;
    const int nTriggerRet = WaitTrigger(&nTrigger);
    // The frames of a burst follow their trigger without a wait.
    bool bTriggered = nBurstRemaining > 0;
    if (nTriggerRet == GC_ERR_SUCCESS && nBurstRemaining == 0 && nTrigger != kNoTrigger) {
      // A trigger sent since the last frame ended counts, also one sent while
      // this thread was between two waits; stop also wakes this wait.
      if (VUR_WaitEvent(m_pTriggerEvents[nTrigger].load(), kTriggerWaitMs) != 0) continue;
      if (!m_stInfo.bGrabbing.load()) break;
      nBurstRemaining = stKey.nBurstFrameCount;
      bTriggered = true;
    }
    if (nBurstRemaining > 0) --nBurstRemaining;

    uint64_t nEpoch = 0;
    StreamBuffer *pBuffer = BeginFill(&nEpoch);
    if (pBuffer == nullptr) {
      // As a camera with no buffer ready, the triggered frame is lost; the
      // consumer sees it in STREAM_INFO_NUM_UNDERRUN.
      if (bTriggered) {
        m_stInfo.nNumUnderrun.fetch_add(1);
        TraceLog("qel:RecvThreadProcess, no buffer queued: the triggered frame is dropped\r\n");
      }
      m_StopSignal.WaitForWork(kIdleWaitNs);
      continue;
    }
    frame.pBase = static_cast<uint8_t *>(pBuffer->pBase);
    frame.nSize = pBuffer->nSize;

    if (nPathCount > 0) {
      // Running free, a failing image costs one pass and the next pass takes
      // the next image; a triggered frame tries the following images until
      // one fills or each loaded image was tried once.
      int nRet;
      uint32_t nLoaded;
      uint32_t nTried = 0;
      do {
        frame.ResetFill();
        {
          CVurMutexGuard guard(&m_StreamLock);
          nRet = GetLocalImage(frame, nImageIndex, pScratch, nScratchSize, stKey);
          nLoaded = m_nLoadedCount;
          ++nImageIndex;
          if (nImageIndex >= nLoaded) nImageIndex = 0;
        }
        ++nTried;
        if (nRet != GC_ERR_SUCCESS) TraceLog("qel:RecvThreadProcess,GC_ERR_SUCCESS != nRet, nRet = %d", nRet);
      } while (nRet != GC_ERR_SUCCESS && bTriggered && nTried < nLoaded && m_stInfo.bGrabbing.load());
      if (nRet != GC_ERR_SUCCESS) {
        AbandonFill();
        if (bTriggered) {
          TraceLog("qel:RecvThreadProcess, no image filled the triggered frame: the trigger is spent\r\n");
          nBurstRemaining = 0;
        } else if (++nFailures >= std::max<uint32_t>(nLoaded, 1)) {
          nBackOffNs = nBackOffNs == 0 ? kFirstBackOffNs : std::min(nBackOffNs * 2, kMaxBackOffNs);
          m_StopSignal.WaitFor(nBackOffNs);
        }
        continue;
      }
    } else {
      frame.ResetFill();
      GetTmpData(frame, nPatternCounter, pScratch, nScratchSize, stKey);
      nPatternCounter = (nPatternCounter + 1) % 8;
    }
    nFailures = 0;
    nBackOffNs = 0;
    const uint32_t nFrameID = m_nFrameIDCounter++;

    // Frames are paced to deadlines one period apart, so that the time a
    // fill takes does not lower the rate; a late frame goes out at once and
    // the next period counts from it. A stop ends the wait and the filled
    // frame goes out at once.
    float fRate = 0.0f;
    ControlFrameRate(&fRate);
    const int64_t nNowNs = MonotonicNowNs();
    bool bStopped = false;
    if (fRate > 0.0f && std::isfinite(fRate)) {
      const double dPeriodNs = 1e9 / static_cast<double>(fRate);
      int64_t nDeadlineNs = dPeriodNs >= 9e18 ? INT64_MAX : nLastDeadlineNs + static_cast<int64_t>(dPeriodNs);
      if (nDeadlineNs < nNowNs) nDeadlineNs = nNowNs;
      if (nDeadlineNs > nNowNs) bStopped = m_StopSignal.WaitUntil(nDeadlineNs);
      nLastDeadlineNs = nDeadlineNs;
    } else {
      nLastDeadlineNs = nNowNs;
    }

    if (FinishFill(pBuffer, nEpoch, frame, nFrameID)) {
      TraceLog(
          "qel:RecvThreadProcess, FrameNum[%d], iWidth[%d], iHeight[%d], nPixelFormat[%x], iSizeFilled[%d], "
          "bContainsChunkdata[%d]",
          static_cast<int>(nFrameID), static_cast<int>(frame.nWidth), static_cast<int>(frame.nHeight),
          static_cast<unsigned>(frame.nPixelFormat), static_cast<int>(frame.nSizeFilled),
          frame.bContainsChunkData ? 1 : 0);
    } else {
      TraceLog("qel:RecvThreadProcess, FrameNum[%d] dropped: its buffer was flushed while it was filled\r\n",
               static_cast<int>(nFrameID));
    }
    if (bStopped) break;
  }
  VUR_AlignedFree(pScratch);
}
