// Acquisition: the camera's key information, the payload size, start and
// stop, the trigger the camera's settings select and the frame rate.
#include <sys/stat.h>

#include <cstring>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DataStreamLayer/MediaLibrary.h"
#include "DataStreamLayer/StreamSafeCall.h"
#include "DeviceCtrl/InfoRecords.h"
#include "DeviceLayer/DeviceLayer.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "Tools/InnerTool.h"
#include "Tools/XmlParse.h"

namespace {

// Turns the camera's current feature values into the state that streaming runs on.
// GetDeviceKeyInfo gathers them into m_stKeyInfo, and the payload size, the 3D decision and the
// checks at start are taken from that snapshot. StartAcquisition refreshes it before creating the
// receive thread; StopAcquisition joins the thread before it frees the image slots. WaitTrigger
// and ControlFrameRate ask the device again at each call, so changed trigger and rate settings
// take effect without a restart. The snapshot and the slots are used under m_StreamLock.
constexpr uint32_t kMono8 = 0x01080001u;
constexpr uint32_t kMono10 = 0x01100003u;
constexpr uint32_t kMono12 = 0x01100005u;
constexpr uint32_t kRGB8 = 0x02180014u;

// Looked for anywhere in the model name, so ZT-KW also matches the models that contain ZT-KWN, and
// the order does not change the answer.
const char *const k3DSeries[] = {"ZT-KR", "ZT-KW", "ZT-KWN", "ZT-LF", "ZT-LH", "ZT-LJ", "ZT-LNP"};

// Trigger sources that wait for the software trigger (event 0).
bool IsSoftwareTriggerSource(uint32_t nSource) { return nSource <= 3 || nSource == 7; }

}  // namespace

// StartAcquisition refuses a camera whose format is not among these, unless it is a 3D camera.
bool CDataStreamLayer::IsAcquisitionPixelFormat(uint32_t nPixelFormat) {
  return nPixelFormat == kMono8 || nPixelFormat == kRGB8 || nPixelFormat == kMono10 || nPixelFormat == kMono12 ||
         IsBayer8PixelFormat(nPixelFormat);
}

// A feature that cannot be read does not fail the call; it gets a fallback, such as Mono8 for the
// format, 1 for the burst count or 2 for the frame rate. Success therefore means that a device is
// present, not that every value came from it.
int CDataStreamLayer::GetDeviceKeyInfo() {
  CDeviceLayer *pDevice = m_pDevice;
  if (pDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  pDevice->InvalidateNodes();
  // Starts from the stored record, so the model name keeps its earlier value when it cannot be
  // read.
  DeviceKeyInfo stKey = GetKeyInfo();
  IntNodeValueEx stInt = {};

  // An unreadable width counts as 0, which later makes GetPayloadSize turn to the PayloadSize
  // feature.
  stKey.nWidth = pDevice->GetIntValueEx("Width", &stInt) == GC_ERR_SUCCESS ? static_cast<uint32_t>(stInt.nValue) : 0;
  if (pDevice->GetIntValueEx("Height", &stInt) == GC_ERR_SUCCESS) {
    stKey.nHeight = static_cast<uint32_t>(stInt.nValue);
  } else {
    // A camera on a frame grabber may leave its height to the grabber's port.
    uint32_t nHeight = 0;
    CInterfaceLayer *pParent = pDevice->GetParentInterface();
    if (pParent == nullptr || pParent->GetPortImageHeight(pDevice, &nHeight) != GC_ERR_SUCCESS) nHeight = 0;
    stKey.nHeight = nHeight;
  }
  stKey.nWidthMax =
      pDevice->GetIntValueEx("WidthMax", &stInt) == GC_ERR_SUCCESS ? static_cast<uint32_t>(stInt.nValue) : stKey.nWidth;
  stKey.nHeightMax = pDevice->GetIntValueEx("HeightMax", &stInt) == GC_ERR_SUCCESS ? static_cast<uint32_t>(stInt.nValue)
                                                                                   : stKey.nHeight;
  stKey.nOffsetX =
      pDevice->GetIntValueEx("OffsetX", &stInt) == GC_ERR_SUCCESS ? static_cast<uint32_t>(stInt.nValue) : 0;
  stKey.nOffsetY =
      pDevice->GetIntValueEx("OffsetY", &stInt) == GC_ERR_SUCCESS ? static_cast<uint32_t>(stInt.nValue) : 0;
  EnumNodeValue stEnum = {};
  stKey.nPixelFormat = pDevice->GetEnumValue("PixelFormat", &stEnum) == GC_ERR_SUCCESS ? stEnum.nValue : kMono8;
  stKey.nBurstFrameCount = pDevice->GetIntValueEx("AcquisitionBurstFrameCount", &stInt) == GC_ERR_SUCCESS
                               ? static_cast<uint32_t>(stInt.nValue)
                               : 1;
  FloatNodeValue stFloat = {};
  stKey.fFrameRate = pDevice->GetFloatValue("ResultingFrameRate", &stFloat) == GC_ERR_SUCCESS ? stFloat.fValue : 2.0f;
  bool bChunkMode = false;
  stKey.nChunkModeActive =
      pDevice->GetBoolValue("ChunkModeActive", &bChunkMode) == GC_ERR_SUCCESS && bChunkMode ? 1 : 0;
  StringNodeValue stString = {};
  if (pDevice->GetStringValue("DeviceModelName", &stString) == GC_ERR_SUCCESS) {
    // Ends the text within its field, so the copy below cannot run past it.
    stString.chValue[sizeof(stString.chValue) - 1] = '\0';
    DS_STRCPY_S(stKey.chDeviceModelName, sizeof(stKey.chDeviceModelName), stString.chValue);
  }
  const char *pMode = pDevice->Get3DImageMode();
  DS_STRCPY_S(stKey.chImageMode, sizeof(stKey.chImageMode), pMode != nullptr ? pMode : "");

  // Locked only for the store, after all device reads, so other users of the record do not wait
  // for register access.
  CVurMutexGuard guard(&m_StreamLock);
  m_stKeyInfo = stKey;
  return GC_ERR_SUCCESS;
}

// Returns a copy, so the caller can go on using it after the lock is released.
DeviceKeyInfo CDataStreamLayer::GetKeyInfo() {
  CVurMutexGuard guard(&m_StreamLock);
  return m_stKeyInfo;
}

// Both conditions are needed: chunk mode on and a model name from the list. With chunk mode off, a
// listed model counts as an ordinary camera.
bool CDataStreamLayer::Is3DCamera(const DeviceKeyInfo &stKey) {
  if (stKey.nChunkModeActive == 0) return false;
  // One byte longer than the field and filled with zeros, so the search finds an end even when the
  // name takes up the whole field.
  char chModel[sizeof(stKey.chDeviceModelName) + 1] = {};
  std::memcpy(chModel, stKey.chDeviceModelName, sizeof(stKey.chDeviceModelName));
  for (const char *pSeries : k3DSeries) {
    if (std::strstr(chModel, pSeries) != nullptr) return true;
  }
  return false;
}

bool CDataStreamLayer::Is3DCamera() { return Is3DCamera(GetKeyInfo()); }

// For a 3D camera the size is that of the largest loaded image; for others it is computed from
// width, height and format. The key information is refreshed first, so the answer follows the
// current settings.
int CDataStreamLayer::GetPayloadSize(uint64_t *pnSize) {
  if (pnSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (m_pDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  int nRet = GetDeviceKeyInfo();
  if (nRet != GC_ERR_SUCCESS) return nRet;
  const DeviceKeyInfo stKey = GetKeyInfo();
  uint64_t nSize = 0;
  if (Is3DCamera(stKey)) {
    // Held across both the load and the scan, because StopAcquisition frees the slots under the
    // same lock.
    CVurMutexGuard guard(&m_StreamLock);
    if (!m_bImagesLoaded) {
      nRet = LoadLocalImages();
      if (nRet != GC_ERR_SUCCESS) return nRet;
    }
    for (uint32_t i = 0; i < m_nLoadedCount; ++i) {
      if (m_pImageSlots[i] != nullptr && m_pImageSlots[i]->nLength > nSize) nSize = m_pImageSlots[i]->nLength;
    }
  } else {
    const uint64_t nBitsPerPixel = GetBitsPerPixel(stKey.nPixelFormat);
    // The cast makes the product 64 bits wide, and dividing last keeps formats that are not whole
    // bytes: 640 x 480 at 12 bits gives 460800, whereas 12 / 8 taken first would give 307200.
    nSize = static_cast<uint64_t>(stKey.nWidth) * stKey.nHeight * nBitsPerPixel / 8;
    if (nSize == 0) {
      IntNodeValueEx stInt = {};
      if (m_pDevice->GetIntValueEx("PayloadSize", &stInt) != GC_ERR_SUCCESS || stInt.nValue < 0)
        return GC_ERR_INVALID_VALUE;
      nSize = static_cast<uint64_t>(stInt.nValue);
    }
  }
  *pnSize = nSize;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  if (iStartFlags != ACQ_START_FLAGS_DEFAULT) return GC_ERR_NOT_IMPLEMENTED;
  if (iNumToAcquire == 0) return GC_ERR_INVALID_PARAMETER;
  // Consumers may queue their buffers after the start (from a thread of
  // their own): the receive thread waits for the first one. Without any
  // announced buffer nothing could ever be delivered.
  if (m_nAnnouncedCount == 0) return GC_ERR_INVALID_BUFFER;
  if (m_stInfo.bGrabbing.load()) return GC_ERR_RESOURCE_IN_USE;

  // The key information decides whether this is a 3D camera, so it is read
  // before anything depends on it.
  int nRet = GetDeviceKeyInfo();
  if (nRet != GC_ERR_SUCCESS) return nRet;
  DeviceKeyInfo stKey = GetKeyInfo();
  const bool b3D = Is3DCamera(stKey);
  if (b3D) {
    m_pDevice->Get3DImageModeByValue();
    const char *pMode = m_pDevice->Get3DImageMode();
    CVurMutexGuard guard(&m_StreamLock);
    DS_STRCPY_S(m_stKeyInfo.chImageMode, sizeof(m_stKeyInfo.chImageMode), pMode != nullptr ? pMode : "");
  }
  const DeviceInfoRecord *pRecord = m_pDevice->GetDeviceRecord();
  m_nFrameIDCounter = pRecord != nullptr && pRecord->nTLayerType == ZT_DEV_TLTYPE_VIR_GEV ? 1 : 0;
  if (!IsAcquisitionPixelFormat(stKey.nPixelFormat) && !b3D) return GC_ERR_NOT_IMPLEMENTED;

  m_stInfo.bGrabbing.store(true);
  LoadImageLibrary();
  m_stInfo.nNumDelivered.store(0);
  m_stInfo.nNumUnderrun.store(0);
  if (m_pRecvThread == nullptr) {
    m_StopSignal.Reset();
    m_stLineRateCache.bValid = false;
    m_pRecvThread = VUR_CreateThread(nullptr, &CDataStreamLayer::RecvThread, this);
    if (m_pRecvThread == nullptr) {
      m_stInfo.bGrabbing.store(false);
      return GC_ERR_RESOURCE_EXHAUSTED;
    }
  }
  return GC_ERR_SUCCESS;
}

// The waits must be ended before the join, or it would block until they ran out. Clearing the
// pointer lets a repeated call return at once and the next start create a new thread.
void CDataStreamLayer::JoinRecvThread() {
  if (m_pRecvThread == nullptr) return;
  // Ends the thread's frame-period and idle waits, and its trigger wait.
  m_StopSignal.Set();
  for (auto &pEvent : m_pTriggerEvents) VUR_SetEvent(pEvent.load());
  VUR_JoinThread(m_pRecvThread);
  VUR_FreeThread(m_pRecvThread);
  m_pRecvThread = nullptr;
}

// The order matters: the flag is cleared and the thread joined before the image slots go, since
// the thread may be using them.
int CDataStreamLayer::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
  if (static_cast<uint32_t>(iStopFlags) > ACQ_STOP_FLAGS_KILL) return GC_ERR_NOT_IMPLEMENTED;
  if (!m_stInfo.bGrabbing.load()) return GC_ERR_NOT_INITIALIZED;
  m_stInfo.bGrabbing.store(false);
  JoinRecvThread();
  ReleaseEventWait(false);
  // The join set every trigger event to wake the thread; left set, they would pass for triggers in
  // the next run.
  ResetTriggerEvents();
  CVurMutexGuard guard(&m_StreamLock);
  // Makes the next GetPayloadSize for a 3D camera load the images again.
  m_bImagesLoaded = false;
  FreeImageSlots();
  return GC_ERR_SUCCESS;
}

// Does not wait itself but picks the event to wait for. *pnIndex is written only when a case fits,
// so the caller must give it a starting value.
int CDataStreamLayer::WaitTrigger(uint32_t *pnIndex) {
  CDeviceLayer *pDevice = m_pDevice;
  if (pDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  EnumNodeValue stMode = {};
  int nRet = pDevice->GetEnumValue("TriggerMode", &stMode);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  pDevice->SetTriggerMode(static_cast<int>(stMode.nValue));
  EnumNodeValue stSource = {};
  nRet = pDevice->GetEnumValue("TriggerSource", &stSource);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  pDevice->SetTriggerSource(stSource.nValue);

  if (stMode.nValue == 1) {
    switch (stSource.nValue) {
      case 0x15:
        *pnIndex = 2;
        break;
      case 0x1A:
        *pnIndex = 3;
        break;
      case 0x1B:
        *pnIndex = 4;
        break;
      case 0x1C:
        *pnIndex = 5;
        break;
      default:
        if (IsSoftwareTriggerSource(stSource.nValue)) *pnIndex = 0;
        break;
    }
  } else if (stMode.nValue == 0 && pDevice->GetFrameGrabberTrigger()) {
    *pnIndex = 1;
  }
  return GC_ERR_SUCCESS;
}

// The camera's line rate from its INI section. Every frame asks, so the
// answer is kept while the INI file is the same file, unchanged: a rewrite
// (a new file renamed over it, or a change of its time or size) is read at
// the next frame.
bool CDataStreamLayer::ReadLineRate(int64_t *pnLineRate) {
  struct stat st;
  // When stat fails, the kept answer is neither used nor renewed, and each call reads the INI
  // file.
  const bool bStat = stat(m_pFolders->m_chCameraIni, &st) == 0;
  LineRateCache &cache = m_stLineRateCache;
  if (bStat && cache.bValid && cache.nDevice == st.st_dev && cache.nInode == st.st_ino && cache.nSize == st.st_size &&
      cache.nModifiedSec == st.st_mtim.tv_sec && cache.nModifiedNsec == st.st_mtim.tv_nsec) {
    *pnLineRate = cache.nLineRate;
    return cache.bPresent;
  }
  // The file's stamp was taken before this read, so a change made in between leaves an old stamp
  // behind and is noticed at the next call.
  const bool bPresent = m_pDevice->GetIniIntValue("AcquisitionLineRate", pnLineRate) == GC_ERR_SUCCESS;
  cache.bValid = bStat;
  if (bStat) {
    cache.nDevice = st.st_dev;
    cache.nInode = st.st_ino;
    cache.nSize = st.st_size;
    cache.nModifiedSec = st.st_mtim.tv_sec;
    cache.nModifiedNsec = st.st_mtim.tv_nsec;
    // A missing entry is remembered as well, which spares a camera without one a file read at each
    // frame.
    cache.bPresent = bPresent;
    cache.nLineRate = bPresent ? *pnLineRate : 0;
  }
  return bPresent;
}

// Later sources override earlier ones: 2.0, then ResultingFrameRate, then AcquisitionFrameRate if
// enabled, then the line rate. A line rate of 10000 with a height of 500 gives 20 frames per
// second.
int CDataStreamLayer::ControlFrameRate(float *pfRate) {
  CDeviceLayer *pDevice = m_pDevice;
  if (pDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  double dRate = 2.0;
  FloatNodeValue stFloat = {};
  if (pDevice->GetFloatValue("ResultingFrameRate", &stFloat) == GC_ERR_SUCCESS) dRate = stFloat.fValue;
  bool bEnable = false;
  if (pDevice->GetBoolValue("AcquisitionFrameRateEnable", &bEnable) == GC_ERR_SUCCESS && bEnable &&
      pDevice->GetFloatValue("AcquisitionFrameRate", &stFloat) == GC_ERR_SUCCESS)
    dRate = stFloat.fValue;
  int64_t nLineRate = 0;
  // Called before the lock is taken, so file access does not hold up other users of the stream's
  // state.
  const bool bLineRate = ReadLineRate(&nLineRate);
  CVurMutexGuard guard(&m_StreamLock);
  // Lines per second over lines per frame; a camera without a height has no
  // line rate to speak of.
  if (bLineRate && m_stKeyInfo.nHeight != 0)
    dRate = static_cast<double>(nLineRate) / static_cast<double>(m_stKeyInfo.nHeight);
  m_stKeyInfo.fFrameRate = static_cast<float>(dRate);
  if (pfRate != nullptr) *pfRate = m_stKeyInfo.fFrameRate;
  return GC_ERR_SUCCESS;
}
