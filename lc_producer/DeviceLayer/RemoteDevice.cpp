#include "DeviceLayer/RemoteDevice.h"

#include <chrono>
#include <new>
#include <thread>

#include "HandleFactory/HandleFactory.h"
#include "ZtGenTLImp/StackedAccess.h"
#include "ZtGenTLImp/LcLog.h"

CRemoteDevice::~CRemoteDevice() { (void)CRemoteDevice::DeInit(); }

// Names the base version on purpose: this class's own DeInit releases nothing, so the cache entry
// would not get its Release call here.
CRemoteDeviceLC::~CRemoteDeviceLC() { (void)CRemoteDevice::DeInit(); }

int CRemoteDevice::DeInit() {
  // Release must come before the reset that destroys the entry. A second DeInit finds no entry and
  // succeeds.
  if (m_pXmlCacheInfo) {
    (void)m_pXmlCacheInfo->Release();
    m_pXmlCacheInfo.reset();
  }
  return GC_ERR_SUCCESS;
}

int CRemoteDeviceLC::DeInit() { return GC_ERR_NOT_IMPLEMENTED; }

int CRemoteDevice::GetNumURLs(uint32_t *piNumURLs) {
  if (m_bInit == 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_bInit[%d]", 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (piNumURLs == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piNumURLs is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  *piNumURLs = m_nNumURLs;
  return GC_ERR_SUCCESS;
}

// Both stacked calls process every entry and answer the first failure, as
// the other modules' stacked calls do.
int CRemoteDevice::ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  if (pEntries == nullptr || piNumEntries == nullptr) return GC_ERR_INVALID_PARAMETER;
  return RunStacked(pEntries, *piNumEntries, [this](uint64_t iAddress, void *pBuffer, size_t *piSize) {
    return Read(iAddress, pBuffer, piSize);
  });
}

int CRemoteDevice::WriteStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  if (pEntries == nullptr || piNumEntries == nullptr) return GC_ERR_INVALID_PARAMETER;
  return RunStacked(pEntries, *piNumEntries, [this](uint64_t iAddress, void *pBuffer, size_t *piSize) {
    return Write(iAddress, pBuffer, piSize);
  });
}

int CRemoteDevice::GetUpgradeProcess(int32_t *piProgress) {
  std::lock_guard<std::recursive_mutex> guard(m_mtxUpgrade);
  if (m_pUpgradeJob == nullptr || m_bUpgrading == 0) return GC_ERR_NOT_INITIALIZED;
  uint32_t nProgress = 0;
  const int nRet = m_pUpgradeJob->GetUpgradeProcess(piProgress != nullptr ? &nProgress : nullptr);
  if (nRet == GC_ERR_SUCCESS) *piProgress = static_cast<int32_t>(nProgress);
  return nRet;
}

int CRemoteDevice::UpgradeFinished() {
  // The delay comes before the lock, so GetUpgradeProcess is not held up for that second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::lock_guard<std::recursive_mutex> guard(m_mtxUpgrade);
  m_bUpgrading = 0;
  m_bUpgradeFinished = 1;
  return GC_ERR_SUCCESS;
}

int CRemoteDevice::TryReadXMLCache() {
  // One entry per device: once it exists, the file is not read again until DeInit drops it.
  if (m_pXmlCacheInfo) return GC_ERR_SUCCESS;
  CACHE_DEV_INFO stInfo;
  int nRet = GetCacheDevInfo(&stInfo);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Get CACHE_DEV_INFO from device faild, nRet[%d]", nRet);
    return nRet;
  }
  std::unique_ptr<CXmlCacheInfo> pEntry(new (std::nothrow) CXmlCacheInfo(stInfo));
  if (!pEntry) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "new CXmlCacheInfo, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  nRet = pEntry->Init();
  if (nRet != GC_ERR_SUCCESS) {
    // An entry whose init failed is not kept: a retry builds a new one.
    LC_LOG(ZT_LOG_LEVEL_ERROR, "CXmlCacheInfo init faild, nRet[%d]", nRet);
    return nRet;
  }
  // The device owns the entry from here on, also when the file read below fails; DeInit releases
  // it in both cases.
  m_pXmlCacheInfo = std::move(pEntry);
  nRet = m_pXmlCacheInfo->ReadCacheFile();
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "ReadCacheFilefaild, nRet[%d]", nRet);
    return nRet;
  }
  m_pXmlCacheInfo->SetCacheState(true, false);
  return GC_ERR_SUCCESS;
}

int CreateRemoteDeviceLC(IRemoteDevModule **ppObject) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  // As in CreateDeviceLC, the pointer type selects the class that CreateHandle builds.
  CRemoteDeviceLC *pObject = nullptr;
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}
