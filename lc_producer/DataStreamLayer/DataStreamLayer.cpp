#include "DataStreamLayer/DataStreamLayer.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "DataStreamLayer/NewBufferEvent.h"
#include "DeviceLayer/DeviceLayer.h"
#include "InterfaceLayerLC/InterfaceLayer.h"
#include "HandleFactory/HandleFactory.h"
#include "ZtGenTLImp/EventHandleList.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/ValueSetters.h"

// Defined by the assembled archive of lc_producer/resources.
extern "C" const uint8_t _binary_DataStreamModule_zip_start[];
// Marks the address one past the last archive byte, so it serves only for the size subtraction and
// must not be read through.
extern "C" const uint8_t _binary_DataStreamModule_zip_end[];

const uint8_t *DataStreamModuleArchive() { return _binary_DataStreamModule_zip_start; }

uint64_t DataStreamModuleArchiveSize() {
  return static_cast<uint64_t>(_binary_DataStreamModule_zip_end - _binary_DataStreamModule_zip_start);
}

namespace {

// Register map of the stream port (all little-endian, read-only).
enum : uint64_t {
  // Each address selects a whole register: a read at 0x100A matches no case in ReadRegisterMap and
  // fails, even though it falls inside the height register's neighbourhood.
  kRegVersionMajor = 0x1000,
  kRegVersionMinor = 0x1004,
  kRegWidth = 0x1008,
  kRegHeight = 0x100C,
  kRegOffsetX = 0x1010,
  kRegOffsetY = 0x1014,
  kRegPixelFormat = 0x1018,
  // Eight bytes wide, unlike the four-byte registers before it, so the next free address is 0x1024
  // and not 0x1020.
  kRegPayloadSize = 0x101C,
};

constexpr uint32_t kConfigUseTrashBuffer = 2;
constexpr uint32_t kConfigGrabStrategy = 3;

}  // namespace

// Virtual calls made here stop at this class, so ResetStream runs in its base form even when a
// subclass object is being built.
CDataStreamLayer::CDataStreamLayer() {
  (void)ResetStream();
  std::memset(&m_stXmlInfo, 0, sizeof(m_stXmlInfo));
  std::memset(m_szUrl, 0, sizeof(m_szUrl));
  m_pXmlCache = DataStreamModuleArchive();
  m_iArchiveSize = DataStreamModuleArchiveSize();
  // The same base address goes into the information record and the URL, and Read maps the archive
  // there; the three must agree or a client fetches the wrong bytes.
  m_stXmlInfo.nRegisterAddress = kArchiveAddress;
  m_stXmlInfo.nFileVersion = (1u << 24) | (1u << 16);
  m_stXmlInfo.nFileFormatSchema = (1u << 10);
  m_stXmlInfo.nFileSize = m_iArchiveSize;
  const int nLen =
      std::snprintf(m_szUrl, sizeof(m_szUrl), "Local:DataStreamModule.zip;%llx;%llx",
                    static_cast<unsigned long long>(kArchiveAddress), static_cast<unsigned long long>(m_iArchiveSize));
  // m_szUrl holds 512 bytes and two terminators follow the text, so 510 is the longest length that
  // fits: the zeros then land at 510 and 511. A longer result was cut short by snprintf and would
  // carry a damaged size field.
  if (nLen >= 0 && nLen <= 510) {
    m_szUrl[nLen] = '\0';
    m_szUrl[nLen + 1] = '\0';
    // Counts both terminators, so a 40-character URL is reported as 42 bytes.
    m_iUrlSize = static_cast<size_t>(nLen) + 2;
    m_nXmlNum = 1;
  } else {
    std::memset(m_szUrl, 0, sizeof(m_szUrl));
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Sprintf url error, nRet[%d]", 0);
    // With a count of zero, GetURLInfo rejects every index, and m_iUrlSize keeps its initial 0.
    m_nXmlNum = 0;
  }
}

CDataStreamLayer::~CDataStreamLayer() { (void)ReleaseStream(); }

// Needed in addition to the base destructor: here the overrides of this class still apply, whereas
// the base destructor's later run sees only the base versions.
CDataStreamLayerLC::~CDataStreamLayerLC() { (void)ReleaseStream(); }

int CDataStreamLayer::ResetStream() {
  m_pParentDevice = nullptr;
  m_iStreamIndex = 0xFFFFFFFFu;
  m_enGrabStrategy = 0;
  m_iUseTrashBuffer = 0;
  m_iDelivered = 0;
  m_iUnderrun = 0;
  m_iCustom1004 = 0;
  m_iStarted = 0;
  m_iAnnounceMin = 0;
  m_iAlignment = 0;
  m_bCustom1008 = 0;
  m_bGrabbing = 0;
  m_bDefinesPayloadSize = 0;
  m_iPayloadSize = 0;
  m_iWidth = m_iHeight = m_iOffsetX = m_iOffsetY = m_iPixelFormat = 0;
  m_pDriverStream.reset();
  m_pTrashBuffer = nullptr;
  m_pInputAvailable = nullptr;
  {
    std::lock_guard<std::recursive_mutex> announced(m_mtxAnnounced);
    std::lock_guard<std::recursive_mutex> output(m_mtxOutput);
    std::lock_guard<std::recursive_mutex> input(m_mtxInput);
    std::lock_guard<std::recursive_mutex> pending(m_mtxPending);
    m_lstAnnounced.clear();
    m_lstInput.clear();
    m_lstOutput.clear();
    m_lstPending.clear();
  }
  m_bNotPrimed = 1;
  m_bInit = 0;
  m_iCustom1001 = m_iCustom1002 = m_iCustom1003 = m_iCustom1005 = 0;
  m_iFrameChunkSource = 0xFFFFFFFFu;
  m_pfnFrameCallback = nullptr;
  m_pCallbackContext = nullptr;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::ReleaseStream() {
  // Runs from both destructors: the second run finds everything released.
  // The virtual answers of the class being destroyed are the ones that run.
  (void)StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
  (void)UnRegisterEvent(EVENT_NEW_BUFFER);
  // Also for a stream that was never initialised.
  (void)DropNewBufferEvent();
  m_pParentDevice = nullptr;
  ReleaseAllBuffers();
  m_pDriverStream.reset();
  m_pfnFrameCallback = nullptr;
  m_pCallbackContext = nullptr;
  return GC_ERR_SUCCESS;
}

// Gives the first address after the archive window. A size of 0x1001 becomes 0x1004 and the result
// 0x11004; a size that is already a multiple of 4 is unchanged.
uint64_t CDataStreamLayer::WindowEnd() const {
  // File size rounded up to a multiple of 4; the archive is small, no wrap.
  return kArchiveAddress + ((m_iArchiveSize + 3) & ~uint64_t{3});
}

int CDataStreamLayer::GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  switch (iInfoCmd) {
    case PORT_INFO_ID:
    case PORT_INFO_PORTNAME:
      return SetStringValue(piType, pBuffer, piSize, "ZtLCProducer.dll");
    case PORT_INFO_VENDOR:
      return SetStringValue(piType, pBuffer, piSize, "ZTLC");
    case PORT_INFO_MODEL:
      return SetStringValue(piType, pBuffer, piSize, "ZtLCProducer");
    case PORT_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, "LC");
    case PORT_INFO_MODULE:
      return SetStringValue(piType, pBuffer, piSize, "TLDataStream");
    case PORT_INFO_LITTLE_ENDIAN:
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI:
      return SetBool8Value(piType, pBuffer, piSize, 0);
    case PORT_INFO_BIG_ENDIAN:
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE:
      return SetBool8Value(piType, pBuffer, piSize, 1);
    case PORT_INFO_VERSION:
      return SetStringValue(piType, pBuffer, piSize, "1.1.0.1");
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// A null sURL asks for the size alone. The size includes both terminators, and a buffer that is
// too small leaves *piSize as the caller passed it, so the needed size comes from the null query.
int CDataStreamLayer::GetURL(char *sURL, size_t *piSize) {
  if (piSize == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "sURL or piSize is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (sURL != nullptr) {
    if (*piSize < m_iUrlSize) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "piSize too small, *piSize[%d], NeedSize[%d]", static_cast<int>(*piSize),
             static_cast<int>(m_iUrlSize));
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memset(sURL, 0, m_iUrlSize);
    std::memcpy(sURL, m_szUrl, m_iUrlSize);
  }
  *piSize = m_iUrlSize;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetNumURLs(uint32_t *piNumURLs) {
  if (piNumURLs == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piNumURLs is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_pXmlCache == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "m_pXmlCache is null");
    return GC_ERR_NOT_INITIALIZED;
  }
  *piNumURLs = m_nXmlNum;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) {
  if (iURLIndex >= m_nXmlNum) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid url index, iURLIndex[%d], nXmlNum[%d]", static_cast<int>(iURLIndex),
           static_cast<int>(m_nXmlNum));
    return GC_ERR_INVALID_INDEX;
  }
  // Refused before the shared helper is asked: the constructor computes no hash for the archive,
  // and commands past the file name have no answer here.
  if (iInfoCmd > URL_INFO_FILENAME || iInfoCmd == URL_INFO_FILE_SHA1_HASH) return GC_ERR_NOT_IMPLEMENTED;
  return AnswerPortURLInfo(m_stXmlInfo, m_szUrl, iInfoCmd, piType, pBuffer, piSize);
}

// The registers lie at 0x1000 to 0x1023, below the archive at 0x10000, so trying the archive first
// cannot hide one. The archive read takes the size by value, which leaves *piSize as requested on
// success.
int CDataStreamLayer::Read(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (ReadArchiveWindow(m_pXmlCache, m_iArchiveSize, kArchiveAddress, iAddress, pBuffer, *piSize))
    return GC_ERR_SUCCESS;
  return ReadRegisterMap(iAddress, pBuffer, piSize);
}

// The refresh result is dropped on purpose of the fallback: when RefreshStreamInfo is not
// implemented, the registers still answer from the values last stored, initially zero.
int CDataStreamLayer::ReadRegisterMap(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  (void)RefreshStreamInfo();
  INFO_DATATYPE iType = 0;
  uint32_t iValue = 0;
  switch (iAddress) {
    case kRegVersionMajor:
      iValue = 1;
      break;
    case kRegVersionMinor:
      iValue = 6;
      break;
    case kRegWidth:
      iValue = m_iWidth;
      break;
    case kRegHeight:
      iValue = m_iHeight;
      break;
    case kRegOffsetX:
      iValue = m_iOffsetX;
      break;
    case kRegOffsetY:
      iValue = m_iOffsetY;
      break;
    case kRegPixelFormat:
      iValue = m_iPixelFormat;
      break;
    case kRegPayloadSize:
      // Checked apart from the shared four-byte test below, since a 4-byte buffer would pass that
      // one and be too short for this value. The needed size is handed back with the error.
      if (*piSize < 8) {
        *piSize = 8;
        return GC_ERR_BUFFER_TOO_SMALL;
      }
      return SetUInt64Value(&iType, pBuffer, piSize, m_iPayloadSize);
    default:
      return GC_ERR_INVALID_ADDRESS;
  }
  if (*piSize < 4) {
    *piSize = 4;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  // The cast only satisfies the setter's signed parameter; a pixel format with its top bit set
  // keeps the same 32 bits.
  return SetInt32Value(&iType, pBuffer, piSize, static_cast<int32_t>(iValue));
}

int CDataStreamLayer::Write(uint64_t /*iAddress*/, const void * /*pBuffer*/, size_t * /*piSize*/) {
  return GC_ERR_ACCESS_DENIED;
}

int CDataStreamLayer::ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  if (pEntries == nullptr || piNumEntries == nullptr) return GC_ERR_INVALID_PARAMETER;
  int nRet = GC_ERR_SUCCESS;
  for (size_t i = 0; i < *piNumEntries; ++i) {
    // Read works on a copy that is written back even on failure. A width entry with Size 2
    // therefore comes back with Size 4 beside GC_ERR_BUFFER_TOO_SMALL.
    size_t iSize = pEntries[i].Size;
    const int nOne = Read(pEntries[i].Address, pEntries[i].pBuffer, &iSize);
    pEntries[i].Size = iSize;
    // The first failure is the answer; the loop still reads every entry.
    if (nRet == GC_ERR_SUCCESS) nRet = nOne;
  }
  return nRet;
}

int CDataStreamLayer::SetConfigIntValue(uint32_t iKey, int64_t iValue) {
  if (iKey == kConfigUseTrashBuffer) {
    CGateWriter writer(m_gateConfig);
    m_iUseTrashBuffer = iValue;
    LC_LOG(ZT_LOG_LEVEL_INFO, "Use TrashBuffer!");
    return GC_ERR_SUCCESS;
  }
  // Only the low 32 bits survive the cast, so 0x100000001 arrives as strategy 1.
  if (iKey == kConfigGrabStrategy) return SetGrabStrategy(static_cast<uint32_t>(iValue));
  return GC_ERR_NOT_IMPLEMENTED;
}

// Refused while grabbing, so the strategy is not switched under a running acquisition. The value
// is stored as given.
int CDataStreamLayer::SetGrabStrategy(uint32_t iStrategy) {
  if (m_bGrabbing != 0) return GC_ERR_BUSY;
  m_enGrabStrategy = iStrategy;
  LC_LOG(ZT_LOG_LEVEL_INFO, "enGrabStrategy[%d]", static_cast<int>(iStrategy));
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  if (phEvent == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  // Held from the test to the assignment of m_pNewBufferEvent; otherwise two threads could both
  // find null and register two events for one stream.
  std::lock_guard<std::recursive_mutex> event(m_mtxEvent);
  if (m_pNewBufferEvent != nullptr) return GC_ERR_RESOURCE_IN_USE;
  // A fresh event per registration: the list owns it and deletes it when its
  // last caller has left after the unregistration.
  auto *pEvent = new (std::nothrow) CDSEventNewBufferWrapper(this);
  if (pEvent == nullptr) return GC_ERR_OUT_OF_MEMORY;
  int nRet = pEvent->Init();
  if (nRet != GC_ERR_SUCCESS) {
    // Until AddEventHandle is called the event belongs to this method and has to be deleted here;
    // after that call a second delete would free it twice.
    delete pEvent;
    return nRet;
  }
  // Set before the event enters the list, so a thread that finds it there already sees state 2.
  // DropNewBufferEvent sets state 1 on the way out.
  pEvent->SetState(2);
  nRet = AddEventHandle(pEvent);  // deletes the event when it fails
  if (nRet != GC_ERR_SUCCESS) return nRet;
  m_pNewBufferEvent = pEvent;
  *phEvent = pEvent;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::UnRegisterEvent(EVENT_TYPE iEventID) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  return DropNewBufferEvent();
}

// Detaches the pointer under the lock, so of two threads dropping at once one gets the event and
// the other GC_ERR_NOT_INITIALIZED. The removal itself waits for callers to leave and therefore
// runs after the lock is released: a caller that needs m_mtxEvent to finish would otherwise never
// get out.
int CDataStreamLayer::DropNewBufferEvent() {
  CDSEventNewBufferWrapper *pEvent = nullptr;
  {
    std::lock_guard<std::recursive_mutex> event(m_mtxEvent);
    pEvent = m_pNewBufferEvent;
    if (pEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
    pEvent->SetState(1);
    m_pNewBufferEvent = nullptr;
  }
  // Wakes every waiter (release flag, then a chained wake) and returns once
  // they have left and the event is deleted. An event the list no longer
  // holds (GCCloseLib) is not touched.
  (void)RemoveEventHandle(pEvent, true);
  return GC_ERR_SUCCESS;
}

// The answer describes the moment of the call; another thread may register or drop the event as
// soon as the lock is released.
bool CDataStreamLayer::HasNewBufferEvent() {
  std::lock_guard<std::recursive_mutex> event(m_mtxEvent);
  return m_pNewBufferEvent != nullptr;
}

// Takes no lock itself, so the caller must hold m_mtxEvent. Without it DropNewBufferEvent could
// delete the event between the null test and the call. The same holds for SignalNewBufferEvent.
void CDataStreamLayer::ResetNewBufferEvent() {
  if (m_pNewBufferEvent != nullptr) m_pNewBufferEvent->Reset();
}

void CDataStreamLayer::SignalNewBufferEvent() {
  if (m_pNewBufferEvent != nullptr) m_pNewBufferEvent->Signal();
}

int CDataStreamLayer::GetDSInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  switch (iInfoCmd) {
    case STREAM_INFO_ID:
      return SetStringValue(piType, pBuffer, piSize, "Stream0");
    case STREAM_INFO_NUM_DELIVERED:
      return SetUInt64Value(piType, pBuffer, piSize, m_iDelivered);
    case STREAM_INFO_NUM_UNDERRUN:
      return SetUInt64Value(piType, pBuffer, piSize, m_iUnderrun);
    case STREAM_INFO_NUM_ANNOUNCED:
      // This count and the two below are taken under separate locks, so successive queries can
      // straddle a buffer's move from one queue to another and need not add up.
      return SetSizeTValue(piType, pBuffer, piSize, AnnouncedCount());
    case STREAM_INFO_NUM_QUEUED:
      return SetSizeTValue(piType, pBuffer, piSize, InputCount());
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
      return SetSizeTValue(piType, pBuffer, piSize, OutputCount());
    case STREAM_INFO_NUM_STARTED:
      return SetUInt64Value(piType, pBuffer, piSize, m_iStarted);
    case STREAM_INFO_PAYLOAD_SIZE:
    case 1006:
    case 1007: {
      if (m_pParentDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
      // Unlike ReadRegisterMap, a failed refresh is returned to the caller here instead of falling
      // back on the stored values.
      const int nRet = RefreshStreamInfo();
      if (nRet != GC_ERR_SUCCESS) return nRet;
      const uint64_t iValue = iInfoCmd == STREAM_INFO_PAYLOAD_SIZE ? m_iPayloadSize
                              : iInfoCmd == 1006                   ? m_iWidth
                                                                   : m_iHeight;
      return SetSizeTValue(piType, pBuffer, piSize, iValue);
    }
    case STREAM_INFO_IS_GRABBING:
      return SetBool8Value(piType, pBuffer, piSize, m_bGrabbing);
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
      return SetBool8Value(piType, pBuffer, piSize, m_bDefinesPayloadSize);
    case STREAM_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, "LC");
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
      return SetSizeTValue(piType, pBuffer, piSize, m_iAnnounceMin);
    case STREAM_INFO_BUF_ALIGNMENT:
      return SetSizeTValue(piType, pBuffer, piSize, m_iAlignment);
    case 1001:
      return SetUInt64Value(piType, pBuffer, piSize, m_iCustom1001);
    case 1002:
      return SetUInt64Value(piType, pBuffer, piSize, m_iCustom1002);
    case 1003:
      return SetUInt64Value(piType, pBuffer, piSize, m_iCustom1003);
    case 1004:
      return SetUInt64Value(piType, pBuffer, piSize, m_iCustom1004);
    case 1005:
      return SetUInt64Value(piType, pBuffer, piSize, m_iCustom1005);
    case 1008:
      return SetBool8Value(piType, pBuffer, piSize, m_bCustom1008);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// The handle is made from the CHandleObject base, the same type that handles are cast back to
// before a dynamic_cast. Storing the IDevModule pointer directly could give a different address.
// Without a parent the output is set to null.
int CDataStreamLayer::GetParentDev(DEV_HANDLE *phDevice) {
  if (phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (m_pParentDevice == nullptr) {
    *phDevice = nullptr;
    return GC_ERR_INVALID_PARAMETER;
  }
  *phDevice = static_cast<CHandleObject *>(m_pParentDevice);
  return GC_ERR_SUCCESS;
}

// Walks from the device to its stream index, then to its parent interface, and asks that interface
// for the source of this index. A failure at any step leaves m_iFrameChunkSource as it was.
int CDataStreamLayer::ParseFrameAdditionInfoSource() {
  if (m_pParentDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  auto *pDevice = dynamic_cast<CDeviceLayer *>(m_pParentDevice);
  if (pDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  uint32_t iIndex = 0xFFFFFFFFu;
  uint32_t iSecond = 0xFFFFFFFFu;
  int nRet = pDevice->GetStreamIndex(&iIndex, &iSecond);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Get device stream index error, nRet[%d]", nRet);
    return nRet;
  }
  IF_HANDLE hIface = nullptr;
  nRet = pDevice->GetParentIF(&hIface);
  // A device without a parent interface answers -1002 (nothing to ask).
  auto *pIface = hIface != nullptr ? dynamic_cast<CInterfaceLayer *>(static_cast<CHandleObject *>(hIface)) : nullptr;
  // Turns a successful answer with a null or foreign handle into an error, while an error from
  // GetParentIF itself is kept as it is.
  if (nRet == GC_ERR_SUCCESS && pIface == nullptr) nRet = GC_ERR_NOT_INITIALIZED;
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Get interface handle error, nRet[%d]", nRet);
    return nRet;
  }
  int64_t iSource = 0;
  nRet = pIface->GetFrameAdditionInfoSource(iIndex, &iSource);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Get frame additional info source error, nRet[%d]", nRet);
    return nRet;
  }
  LC_LOG(ZT_LOG_LEVEL_INFO, "Stream[%d] has frame chunk sorce[%d]", static_cast<int>(iIndex),
         static_cast<int>(iSource));
  // Narrowed to 32 bits: a source of -1 becomes 0xFFFFFFFF, the same value ResetStream stores.
  m_iFrameChunkSource = static_cast<uint32_t>(iSource);
  return GC_ERR_SUCCESS;
}

// Stops nothing at this level; it only tells a stream without a driver stream
// (GC_ERR_NOT_INITIALIZED) from one whose subclass has to supply the stop.
int CDataStreamLayer::StopDriverStream() {
  if (m_pDriverStream == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, " StopDriverStream failed, nRet[%d]", GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

// The pointer must have been passed as a CDataStreamLayer pointer, because the cast from void
// applies no address correction. The stream has to outlive the thread, whose work is the virtual
// RecvThreadProc.
uint32_t CDataStreamLayer::RecvThread(void *pStream) {
  auto *pThis = static_cast<CDataStreamLayer *>(pStream);
  if (pThis == nullptr) return 0;
  const unsigned long iThread = static_cast<unsigned long>(pthread_self());
  LC_LOG(ZT_LOG_LEVEL_INFO, "RecvThreadProc start, ThreadId[%lu]", iThread);
  pThis->RecvThreadProc();
  LC_LOG(ZT_LOG_LEVEL_INFO, "RecvThreadProc end, ThreadId[%lu]", iThread);
  return 0;
}

// Keeps the pointer without copying the bytes, so the archive must stay valid as long as the port
// can be read.
void CDataStreamLayer::SetXmlCache(const uint8_t *pArchive, uint64_t iSize) {
  m_pXmlCache = pArchive;
  m_iArchiveSize = iSize;
}

void CDataStreamLayer::SetFrameCallback(PFN_FRAME_CALLBACK pfnCallback, void *pContext) {
  m_pfnFrameCallback = pfnCallback;
  m_pCallbackContext = pContext;
}

// The record argument is null, so a callback must work from its context and not dereference the
// first parameter.
void CDataStreamLayer::InvokeFrameCallback() {
  if (m_pfnFrameCallback != nullptr) m_pfnFrameCallback(nullptr, m_pCallbackContext);
}

// Fills the values that the register map and GetDSInfo report. The payload size is taken as given
// and not derived from width and height.
void CDataStreamLayer::SetGeometry(uint32_t iWidth, uint32_t iHeight, uint32_t iOffsetX, uint32_t iOffsetY,
                                   uint32_t iPixelFormat, uint64_t iPayloadSize) {
  m_iWidth = iWidth;
  m_iHeight = iHeight;
  m_iOffsetX = iOffsetX;
  m_iOffsetY = iOffsetY;
  m_iPixelFormat = iPixelFormat;
  m_iPayloadSize = iPayloadSize;
}

// The output is written whether or not creation succeeded, so the caller has to test the return
// code before using the object.
int CreateDataStreamLC(IDSModule **ppObject) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  CDataStreamLayerLC *pObject = nullptr;
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}
