/*
 * Runs one firmware upgrade on two threads: one hands the whole image to the target, the other
 * polls the target's progress and ends the run. The calls go in the order Init,
 * SetUpgFilePathName, ReadUpgFile, Start; GetUpgradeProcess then reads the atomics that the
 * threads write. The threads meet in m_nStatus, where a failure ends the polling, and in
 * m_pAbortEvent, which cuts a polling wait short. The image buffer belongs to the job and is
 * replaced only while IsRunning is false.
 */
#include "Tools/Upgrade.h"

#include <pthread.h>

#include <cerrno>
#include <new>

#include "Files/WholeFileReader.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/LcLog.h"

namespace {

constexpr unsigned int kWriterLevel = 2;
constexpr unsigned int kQueryLevel = 5;

unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

}  // namespace

UpgradeJob::UpgradeJob() = default;

// The order matters: the stop flag, the target's stop and the event come first so that both
// threads can finish, then the join. The buffer and the event go after it because the threads use
// them until they end. A finished callback still runs during this join when the query thread was
// active.
UpgradeJob::~UpgradeJob() {
  m_nRunning.store(0);
  if (m_nAttached != 0 && m_pTarget != nullptr) m_pTarget->StopUpgrade();
  if (m_pAbortEvent != nullptr) (void)VUR_SetEvent(m_pAbortEvent);
  JoinThreads();
  m_pFileDataBuf.reset();
  if (m_pAbortEvent != nullptr) {
    (void)VUR_CloseEvent(m_pAbortEvent);
    m_pAbortEvent = nullptr;
  }
  m_nStatus.store(GC_ERR_NOT_INITIALIZED);
}

// Null handles are skipped and joined ones set to null, so a repeated call does nothing. Start
// uses it to collect the ended threads of the previous run before it overwrites their handles.
void UpgradeJob::JoinThreads() {
  if (m_hQueryThread != nullptr) {
    (void)VUR_JoinThread(m_hQueryThread);
    (void)VUR_FreeThread(m_hQueryThread);
    m_hQueryThread = nullptr;
  }
  if (m_hWriterThread != nullptr) {
    (void)VUR_JoinThread(m_hWriterThread);
    (void)VUR_FreeThread(m_hWriterThread);
    m_hWriterThread = nullptr;
  }
}

// For a job whose threads have ended, since they read m_pTarget without a lock. The buffer and its
// capacity stay for reuse, but the length of 0 makes the writer refuse to run until ReadUpgFile
// has filled it again.
void UpgradeJob::ResetFields() {
  m_pTarget = nullptr;
  m_nAttached = 0;
  m_strFilePath.clear();
  m_nFileDataLen = 0;
  m_nRunning.store(0);
  m_nStatus.store(GC_ERR_NOT_INITIALIZED);
  m_nProgress.store(0);
  std::lock_guard<std::mutex> lock(m_CallbackLock);
  m_pfnCallback = nullptr;
  m_pCallbackValue = nullptr;
}

void UpgradeJob::SetWriterGateForTest(void (*pfnGate)(void *), void *pValue) {
  m_pfnWriterGate = pfnGate;
  m_pWriterGateValue = pValue;
}

// The target is borrowed, not owned, and must outlive the job or a ResetFields. A second Init is
// refused until ResetFields clears m_nAttached.
int UpgradeJob::Init(IUpgradable *pTarget) {
  if (pTarget == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (m_nAttached != 0) return GC_ERR_RESOURCE_IN_USE;
  m_pTarget = pTarget;
  m_nAttached = 1;
  return GC_ERR_SUCCESS;
}

int UpgradeJob::SetUpgFilePathName(const char *pPath) {
  if (m_nAttached == 0) return GC_ERR_NOT_INITIALIZED;
  if (pPath == nullptr || pPath[0] == '\0') return GC_ERR_INVALID_PARAMETER;
  // The copy may throw for lack of memory; callers get a code instead of an exception.
  try {
    m_strFilePath = pPath;
  } catch (...) {
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

int UpgradeJob::SetFinishedCallback(PFN_UPGRADE_FINISHED pfnCallback, void *pValue) {
  std::lock_guard<std::mutex> lock(m_CallbackLock);
  m_pfnCallback = pfnCallback;
  m_pCallbackValue = pValue;
  return GC_ERR_SUCCESS;
}

int UpgradeJob::ReadUpgFile() {
  if (m_strFilePath.empty() || m_nAttached == 0) return GC_ERR_NOT_INITIALIZED;
  // The writer of a running upgrade reads the buffer.
  if (IsRunning()) return GC_ERR_RESOURCE_IN_USE;
  // Non-blocking, so that a FIFO or a device cannot hold the call (and the
  // interface's upgrade mutex); only regular files are read. The path is the
  // consumer's own, so a link in it is followed.
  CWholeFileReader file;
  if (file.Open(m_strFilePath.c_str(), UINT64_MAX, EFileLinks::Follow) != ZT_FILE_OK) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Open upgrade file error, PathName[%s]", m_strFilePath.c_str());
    return UPG_ERR_FILE_OPEN;
  }
  // Refused by its size before anything is allocated or read.
  const uint64_t nLength = file.Size();
  if (nLength < 1 || nLength > UPG_MAX_FILE_SIZE) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Firmware file length error[%ld]", static_cast<long>(nLength));
    return UPG_ERR_FILE_MISMATCH;
  }
  // A buffer that is large enough is kept: after an 8 MB image a 3 MB one is read into the same
  // block, with m_nFileDataLen at 3 MB and the capacity still at 8 MB. When the new allocation
  // fails, the zeroed fields match the missing buffer.
  if (nLength > m_nBufferCapacity || m_pFileDataBuf == nullptr) {
    m_pFileDataBuf.reset();
    m_nBufferCapacity = 0;
    m_nFileDataLen = 0;
    m_pFileDataBuf.reset(new (std::nothrow) uint8_t[nLength]);
    if (m_pFileDataBuf == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    m_nBufferCapacity = nLength;
  }
  // A file that shrank or failed while it was read.
  uint64_t nRead = 0;
  if (file.ReadInto(m_pFileDataBuf.get(), nLength, &nRead) != ZT_FILE_OK || nRead != nLength) {
    // The buffer may now hold part of the new file over the old one; length 0 keeps the writer
    // from sending that mixture.
    m_nFileDataLen = 0;
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  m_nFileDataLen = nLength;
  return GC_ERR_SUCCESS;
}

int UpgradeJob::Start() {
  if (m_nAttached == 0 || m_pTarget == nullptr) {
    m_nRunning.store(0);
    return GC_ERR_NOT_INITIALIZED;
  }
  // A second start leaves the running upgrade as it is.
  if (IsRunning()) return GC_ERR_RESOURCE_IN_USE;
  if (m_pAbortEvent == nullptr) {
    m_pAbortEvent = VUR_CreateEvent(0, 0);
    if (m_pAbortEvent == nullptr) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "Create AbortQueryThdEvent failed, nRet[0x%x]", GC_ERR_RESOURCE_EXHAUSTED);
      return GC_ERR_RESOURCE_EXHAUSTED;
    }
  }
  (void)VUR_ResetEvent(m_pAbortEvent);
  JoinThreads();
  // From here on a stop (the destructor's) holds, even before the writer's
  // first chunk.
  m_pTarget->ArmUpgrade();
  // Set before the threads exist: the query loop leaves at once when it finds m_nRunning at 0 or a
  // status other than success.
  m_nRunning.store(1);
  m_nStatus.store(GC_ERR_SUCCESS);
  m_nProgress.store(0);
  // Raised before the creation because the thread itself lowers it at its end; raising it
  // afterwards could undo that and leave IsRunning true for good.
  m_bWriterActive.store(true);
  m_hWriterThread = VUR_CreateThread(&kWriterLevel, &UpgradeJob::WriteFirmware, this);
  if (m_hWriterThread == nullptr) {
    m_bWriterActive.store(false);
    m_nRunning.store(0);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  m_bQueryActive.store(true);
  m_hQueryThread = VUR_CreateThread(&kQueryLevel, &UpgradeJob::QueryProcess, this);
  if (m_hQueryThread == nullptr) {
    m_bQueryActive.store(false);
    m_nRunning.store(0);
    // The writer is already at work here, so the target is told to stop before the join waits for
    // it.
    m_pTarget->StopUpgrade();
    JoinThreads();
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

void *UpgradeJob::WriteFirmware(void *pArg) {
  UpgradeJob *pThis = static_cast<UpgradeJob *>(pArg);
  LC_LOG(ZT_LOG_LEVEL_INFO, "WriteFirmwareProc Thread Start, ThreadId[%lu]", ThreadId());
  const int nRet = pThis->WriteFirmwareProc();
  // A failure becomes the status unless the query thread ended the upgrade first.
  if (nRet != GC_ERR_SUCCESS) {
    int32_t nExpected = GC_ERR_SUCCESS;
    (void)pThis->m_nStatus.compare_exchange_strong(nExpected, nRet);
  }
  LC_LOG(ZT_LOG_LEVEL_INFO, "WriteFirmwareProc Thread End, ThreadId[%lu], Status[%d]", ThreadId(),
         static_cast<int>(pThis->m_nStatus.load()));
  // Lowered after the last use of the buffer and the status, since ReadUpgFile and Start may
  // proceed once IsRunning turns false.
  pThis->m_bWriterActive.store(false);
  return nullptr;
}

int UpgradeJob::WriteFirmwareProc() {
  if (m_pFileDataBuf == nullptr || m_nFileDataLen == 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, " err[%d], m_pFileDataBuf[%p], m_nFileDataLen[%d]", GC_ERR_NOT_INITIALIZED,
           static_cast<void *>(m_pFileDataBuf.get()), static_cast<int>(m_nFileDataLen));
    if (m_pAbortEvent != nullptr) (void)VUR_SetEvent(m_pAbortEvent);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (m_pfnWriterGate != nullptr) m_pfnWriterGate(m_pWriterGateValue);
  const int nRet = m_pTarget->WriteFirmware(m_pFileDataBuf.get(), m_nFileDataLen);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR,
           " WriteFirmwareProc will exit, nRet[%d], if abort query event exists[%d] will abort QueryProcessProc", nRet,
           m_pAbortEvent != nullptr ? 1 : 0);
    // Wakes the query thread from its wait of up to 500 ms. The failure code itself reaches
    // m_nStatus after this method has returned to WriteFirmware.
    if (m_pAbortEvent != nullptr) (void)VUR_SetEvent(m_pAbortEvent);
  }
  return nRet;
}

void *UpgradeJob::QueryProcess(void *pArg) {
  UpgradeJob *pThis = static_cast<UpgradeJob *>(pArg);
  LC_LOG(ZT_LOG_LEVEL_INFO, "QueryProcessProc Thread Start, ThreadId[%lu]", ThreadId());
  (void)pThis->QueryProcessProc();
  LC_LOG(ZT_LOG_LEVEL_INFO, "QueryProcessProc Thread End, ThreadId[%lu], Status[%d]", ThreadId(),
         static_cast<int>(pThis->m_nStatus.load()));
  pThis->m_bQueryActive.store(false);
  return nullptr;
}

int UpgradeJob::QueryProcessProc() {
  if (m_pAbortEvent == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Create AbortQueryThdEvent failed, nRet[0x%x]", GC_ERR_RESOURCE_EXHAUSTED);
    m_nRunning.store(0);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  uint32_t nFailed = 0;
  int nResult = GC_ERR_SUCCESS;
  for (;;) {
    if (m_nRunning.load() == 0 || m_nStatus.load() != GC_ERR_SUCCESS) break;
    // The count covers failures in a row, as each wait that ends normally sets it back to 0. With
    // the limit of 6 the sixth failure still allows another query, and the seventh ends the run.
    if (nFailed > UPG_MAX_FAILED_QUERIES) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "Query upgrade progress is wrong with %d times.", static_cast<int>(nFailed));
      nResult = GC_ERR_NOT_AVAILABLE;
      m_nStatus.store(nResult);
      break;
    }
    uint32_t nProgress = 0;
    const int nQuery = m_pTarget->GetUpgradeProgress(&nProgress);
    if (nQuery != GC_ERR_SUCCESS) {
      ++nFailed;
      LC_LOG(ZT_LOG_LEVEL_WARNING, "Query process error, nRet[%d]., nQueryCount[%d]", nQuery,
             static_cast<int>(nFailed));
      continue;
    }
    LC_LOG(ZT_LOG_LEVEL_TRACE, "Device is upgrading, Status[%d], nProcess[%d]", 0, static_cast<int>(nProgress));
    uint32_t nOld = m_nProgress.load();
    // Progress can only rise: a report of 35 after 40 leaves 40. A failed exchange reloads nOld,
    // so the comparison is made again with the current value.
    while (nProgress > nOld && !m_nProgress.compare_exchange_weak(nOld, nProgress)) {
    }
    // Reports above 100 are stored as 100, the value by which GetUpgradeProcess knows a completed
    // run.
    if (m_nProgress.load() > 99) {
      m_nProgress.store(100);
      m_nStatus.store(GC_ERR_SUCCESS);
      break;
    }
    const int nWait = VUR_WaitEvent(m_pAbortEvent, static_cast<int>(UPG_QUERY_INTERVAL_MS));
    // A set event does not end the loop by itself; the checks at its head decide from m_nRunning
    // and m_nStatus.
    if (nWait == 0) {
      nFailed = 0;
    } else if (nWait == ETIMEDOUT) {
      LC_LOG(ZT_LOG_LEVEL_DEBUG, "nWaitResult[%d], nRet[%d]", nWait, 0);
      nFailed = 0;
    } else {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "nWaitResult[%d], nRet[%d]", nWait, GC_ERR_ABORT);
      nResult = GC_ERR_ABORT;
      m_nStatus.store(nResult);
      break;
    }
  }
  m_nRunning.store(0);
  // nResult is still success when the writer's failure ended the loop, so the writer's code in
  // m_nStatus is kept.
  if (nResult != GC_ERR_SUCCESS) m_nStatus.store(nResult);
  PFN_UPGRADE_FINISHED pfnCallback = nullptr;
  void *pValue = nullptr;
  {
    // The pair is copied under the lock and called without it, so the callback may call
    // SetFinishedCallback without a deadlock. IsRunning is still true inside the callback, hence a
    // Start from there answers GC_ERR_RESOURCE_IN_USE.
    std::lock_guard<std::mutex> lock(m_CallbackLock);
    pfnCallback = m_pfnCallback;
    pValue = m_pCallbackValue;
  }
  if (pfnCallback != nullptr) {
    (void)pfnCallback(pValue);
    LC_LOG(ZT_LOG_LEVEL_INFO, "Upgrade Finished, nRet[%d]", nResult);
  }
  return nResult;
}

// Writes the progress while the run lasts or once it has reached 100, and answers the status. A
// run that ended early, say at 40, answers its failure code and leaves the caller's variable
// untouched; with no failure recorded the answer is GC_ERR_NOT_AVAILABLE.
int UpgradeJob::GetUpgradeProcess(uint32_t *pnProgress) {
  if (pnProgress == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (m_nAttached == 0) return GC_ERR_NOT_INITIALIZED;
  const uint32_t nProgress = m_nProgress.load();
  if (m_nRunning.load() != 0 || nProgress >= 100) {
    *pnProgress = nProgress;
    return m_nStatus.load();
  }
  const int32_t nStatus = m_nStatus.load();
  return nStatus != GC_ERR_SUCCESS ? nStatus : GC_ERR_NOT_AVAILABLE;
}
