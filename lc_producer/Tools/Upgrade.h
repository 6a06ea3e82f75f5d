// A firmware upgrade of one card: the whole file in memory, a writer thread
// that streams it to the firmware target and a query thread that follows the
// card's progress until 100 % or a failure, then calls the finished callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "VurRuntime.h"
#include "ZtGenTLImp/Upgradable.h"

// Codes of an upgrade.
constexpr int UPG_ERR_FILE_MISMATCH = -90001;
constexpr int UPG_ERR_IN_PROCESS = -90002;
constexpr int UPG_ERR_FILE_OPEN = -90005;
// Failed progress queries in a row that end an upgrade.
constexpr uint32_t UPG_MAX_FAILED_QUERIES = 6;
// Largest firmware image read into memory.
constexpr uint64_t UPG_MAX_FILE_SIZE = 256ull * 1024 * 1024;
constexpr uint32_t UPG_QUERY_INTERVAL_MS = 500;

typedef int (*PFN_UPGRADE_FINISHED)(void *pValue);

class UpgradeJob {
 public:
  UpgradeJob();
  ~UpgradeJob();
  UpgradeJob(const UpgradeJob &) = delete;
  UpgradeJob &operator=(const UpgradeJob &) = delete;

  int Init(IUpgradable *pTarget);
  int SetUpgFilePathName(const char *pPath);
  int SetFinishedCallback(PFN_UPGRADE_FINISHED pfnCallback, void *pValue);
  // -1004 while an upgrade is running (its buffer is left alone); -90005
  // for a file that cannot be opened or is no regular file (opened without
  // blocking), -90001 for an empty file or one above UPG_MAX_FILE_SIZE
  // (refused before reading).
  int ReadUpgFile();
  // -1004 while an upgrade is running; the running upgrade is not touched.
  int Start();
  int GetUpgradeProcess(uint32_t *pnProgress);
  // Fields back to the constructor's values; frees nothing.
  void ResetFields();

  // Test seam: the writer thread calls pfnGate(pValue) before it hands the
  // image to the target (null: no call).
  void SetWriterGateForTest(void (*pfnGate)(void *), void *pValue);

  // True until both threads have ended and the finished callback returned.
  bool IsRunning() const { return m_nRunning.load() != 0 || m_bWriterActive.load() || m_bQueryActive.load(); }

 private:
  static void *WriteFirmware(void *pArg);
  int WriteFirmwareProc();
  static void *QueryProcess(void *pArg);
  int QueryProcessProc();
  void JoinThreads();

  IUpgradable *m_pTarget = nullptr;
  uint32_t m_nAttached = 0;
  std::string m_strFilePath;
  std::unique_ptr<uint8_t[]> m_pFileDataBuf;
  uint64_t m_nFileDataLen = 0;
  uint64_t m_nBufferCapacity = 0;
  VUR_THREAD *m_hWriterThread = nullptr;
  VUR_THREAD *m_hQueryThread = nullptr;
  std::atomic<uint32_t> m_nRunning{0};
  std::atomic<bool> m_bWriterActive{false};
  std::atomic<bool> m_bQueryActive{false};
  std::atomic<int32_t> m_nStatus{-1002};
  std::atomic<uint32_t> m_nProgress{0};
  EventObject *m_pAbortEvent = nullptr;
  std::mutex m_CallbackLock;
  PFN_UPGRADE_FINISHED m_pfnCallback = nullptr;
  void *m_pCallbackValue = nullptr;
  void (*m_pfnWriterGate)(void *) = nullptr;
  void *m_pWriterGateValue = nullptr;
};
