/*
 * Binds a device to borrowed interface and remote-device pointers, and builds the node map from
 * the remote device's XML description. Attach stores the pointers, then AttatchRemoteDevice
 * obtains the cached description and passes it to LoadDescription, which keeps the parser that
 * ApplyImagesPerFrame later reads. DetachRemoteDevice undoes this, parser first. The handle
 * getters and event calls depend on m_bInit, while the stream queries and the forwarded port calls
 * do not.
 */
#include "DeviceLayer/DeviceLayer.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "DeviceLayer/RemoteDevice.h"
#include "HandleFactory/HandleFactory.h"
#include "ZtGenTLImp/LcLog.h"

// The node map is released; the remote device is not called (its handle may
// already be destroyed: DevClose destroys it before the device).
CDeviceLayer::~CDeviceLayer() {
  m_pXmlParser.reset();
  m_pRemoteDevice = nullptr;
}

// Leaves both members null, so the base destructor that runs next finds nothing more to release.
CDeviceLayerLC::~CDeviceLayerLC() {
  m_pXmlParser.reset();
  m_pRemoteDevice = nullptr;
}

// Stores the pointers without taking ownership and does not set m_bInit; SetInit does that
// separately.
void CDeviceLayer::Attach(IIFModule *pIface, CRemoteDevice *pRemote, const char *sStreamID, uint32_t nNumStreams) {
  m_pParentIF = pIface;
  m_pRemoteDevice = pRemote;
  std::memset(m_szStreamID, 0, sizeof(m_szStreamID));
  // The array was zeroed and its last byte is never written, so the text stays terminated. A
  // 70-character ID is cut to its first 63 characters, and a null ID leaves an empty string.
  if (sStreamID != nullptr) std::strncpy(m_szStreamID, sStreamID, sizeof(m_szStreamID) - 1);
  m_nNumStreams = nNumStreams;
}

// Succeeds with a null handle when no remote device is attached, so a caller has to check the
// handle as well as the code. The handle is the CHandleObject address of the object, which code
// turning it back into a pointer must assume.
int CDeviceLayer::GetPort(PORT_HANDLE *phRemoteDevice) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  if (phRemoteDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
  *phRemoteDevice = m_pRemoteDevice != nullptr ? static_cast<CHandleObject *>(m_pRemoteDevice) : nullptr;
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::GetRemoteDevice(PORT_HANDLE *phRemoteDevice) {
  if (m_bInit == 0) return GC_ERR_NOT_INITIALIZED;
  // Differs from GetPort only here: a null output pointer gives GC_ERR_INVALID_HANDLE, not
  // GC_ERR_INVALID_PARAMETER.
  if (phRemoteDevice == nullptr) return GC_ERR_INVALID_HANDLE;
  *phRemoteDevice = m_pRemoteDevice != nullptr ? static_cast<CHandleObject *>(m_pRemoteDevice) : nullptr;
  return GC_ERR_SUCCESS;
}

// No device event is offered. The state and the pointer are checked first, so those errors win
// over GC_ERR_NOT_IMPLEMENTED, and *phEvent is left untouched.
int CDeviceLayer::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  if (m_bInit == 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_bInit[%d]", 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (phEvent == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, phEvent[%p]", static_cast<void *>(phEvent));
    return GC_ERR_INVALID_PARAMETER;
  }
  LC_LOG(ZT_LOG_LEVEL_WARNING, "Register device event error, iEventID[%d], nRet[%d]", static_cast<int>(iEventID),
         GC_ERR_NOT_IMPLEMENTED);
  return GC_ERR_NOT_IMPLEMENTED;
}

int CDeviceLayer::UnRegisterEvent(EVENT_TYPE /*iEventID*/) {
  if (m_bInit == 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_bInit[%d]", 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

int CDeviceLayer::GetNumDataStreams(uint32_t *piNumDataStreams) {
  if (piNumDataStreams == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piNumDataStreams is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  *piNumDataStreams = m_nNumStreams;
  LC_LOG(ZT_LOG_LEVEL_DEBUG, "Stream number[%d]", static_cast<int>(m_nNumStreams));
  return GC_ERR_SUCCESS;
}

// Supports the usual two-step query: a null sDataStreamID only reports the size, and a second call
// with a buffer of that size copies the text.
int CDeviceLayer::GetDataStreamID(uint32_t iIndex, char *sDataStreamID, size_t *piSize) {
  if (piSize == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piSize is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (iIndex >= m_nNumStreams) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid index, iIndex[%d], nNumStream[%d]", static_cast<int>(iIndex),
           static_cast<int>(m_nNumStreams));
    return GC_ERR_INVALID_INDEX;
  }
  // Includes the terminator: an ID of 7 characters needs 8 bytes. A buffer of 7 is refused with
  // *piSize set to 8, and nothing is copied.
  const size_t iNeed = std::strlen(m_szStreamID) + 1;
  if (sDataStreamID != nullptr) {
    if (*piSize < iNeed) {
      *piSize = iNeed;
      LC_LOG(ZT_LOG_LEVEL_ERROR, "*piSize is too small *piSize[%d], nLen[%d]", static_cast<int>(iNeed),
             static_cast<int>(iNeed));
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(sDataStreamID, m_szStreamID, iNeed);
  }
  *piSize = iNeed;
  return GC_ERR_SUCCESS;
}

// A null result means that no remote device is attached; the port calls below turn it into
// GC_ERR_NOT_INITIALIZED and otherwise return the remote device's own result unchanged.
IGenTLPort *CDeviceLayer::RemotePort() const {
  return m_pRemoteDevice == nullptr ? nullptr : static_cast<IRemoteDevModule *>(m_pRemoteDevice);
}

int CDeviceLayer::GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  IGenTLPort *pPort = RemotePort();
  return pPort == nullptr ? GC_ERR_NOT_INITIALIZED : pPort->GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

int CDeviceLayer::GetURL(char *sURL, size_t *piSize) {
  IGenTLPort *pPort = RemotePort();
  return pPort == nullptr ? GC_ERR_NOT_INITIALIZED : pPort->GetURL(sURL, piSize);
}

int CDeviceLayer::GetNumURLs(uint32_t *piNumURLs) {
  IGenTLPort *pPort = RemotePort();
  return pPort == nullptr ? GC_ERR_NOT_INITIALIZED : pPort->GetNumURLs(piNumURLs);
}

int CDeviceLayer::GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                             size_t *piSize) {
  IGenTLPort *pPort = RemotePort();
  return pPort == nullptr ? GC_ERR_NOT_INITIALIZED : pPort->GetURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}

int CDeviceLayer::Read(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  IGenTLPort *pPort = RemotePort();
  return pPort == nullptr ? GC_ERR_NOT_INITIALIZED : pPort->Read(iAddress, pBuffer, piSize);
}

int CDeviceLayer::Write(uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  IGenTLPort *pPort = RemotePort();
  return pPort == nullptr ? GC_ERR_NOT_INITIALIZED : pPort->Write(iAddress, pBuffer, piSize);
}

int CDeviceLayer::GetParentIF(IF_HANDLE *phIface) {
  if (phIface == nullptr) return GC_ERR_INVALID_PARAMETER;
  *phIface = m_pParentIF != nullptr ? static_cast<CHandleObject *>(m_pParentIF) : nullptr;
  return GC_ERR_SUCCESS;
}

// Can be called again: an existing cache entry is reused and an existing node map is kept. Loading
// a different description needs DetachRemoteDevice and a new Attach first.
int CDeviceLayer::AttatchRemoteDevice() {
  if (m_pRemoteDevice == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "RemoteDevice has not been initialized, nRet[%d]", GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  int nRet = GC_ERR_SUCCESS;
  if (m_pRemoteDevice->XmlCacheInfo() == nullptr) {
    nRet = m_pRemoteDevice->CacheDeviceXmlFile();
    if (nRet != GC_ERR_SUCCESS) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "Cache device xml error, nRet[%d]", nRet);
      return nRet;
    }
  }
  CXmlCacheInfo *pCache = m_pRemoteDevice->XmlCacheInfo();
  // Looked up again because the entry may have been made only by the call above; success there is
  // not taken as proof that one exists.
  if (pCache == nullptr) return GC_ERR_NOT_INITIALIZED;
  uint64_t iLength = 0;
  const uint8_t *pXml = pCache->GetBuffer(&iLength);
  if (m_pXmlParser) return GC_ERR_SUCCESS;
  // File format 1 selects the zip loader; other formats are loaded as plain XML text.
  nRet = LoadDescription(pXml, iLength, pCache->GetFileFormat() == 1);
  // A description that does not load is not written back to the cache.
  if (nRet != GC_ERR_SUCCESS) pCache->SetCacheState(false, false);
  return nRet;
}

int CDeviceLayer::LoadDescription(const uint8_t *pXml, uint64_t iLength, bool bZipped) {
  if (m_pRemoteDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  // The loaders take a 32-bit length. Without the upper limit, 4294967297 bytes would be passed on
  // as a length of 1.
  if (pXml == nullptr || iLength == 0 || iLength > UINT32_MAX) return GC_ERR_INVALID_PARAMETER;
  // The first loaded description wins; the bytes of a later call are ignored and the call still
  // succeeds.
  if (m_pXmlParser) return GC_ERR_SUCCESS;
  // The parser keeps working through this remote device, so it must be released before the device
  // goes away. The local owner frees it on the failure paths below.
  std::unique_ptr<CXmlParser> pParser(new (std::nothrow) CXmlParser(m_pRemoteDevice));
  if (!pParser) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "new XmlParser is null, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const int nRet = bZipped ? pParser->LoadXmlFromZip(pXml, static_cast<uint32_t>(iLength))
                           : pParser->LoadXml(reinterpret_cast<const char *>(pXml), static_cast<uint32_t>(iLength));
  // The half-loaded node map is not kept: a later call loads again.
  if (nRet != GC_ERR_SUCCESS) return nRet;
  m_pXmlParser = std::move(pParser);
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::DetachRemoteDevice() {
  // The parser was built on the remote device, so it goes before that device is detached.
  m_pXmlParser.reset();
  if (m_pRemoteDevice != nullptr) {
    (void)m_pRemoteDevice->DetachDevice();
    // The object is not deleted, as this class does not own it. From here the port calls answer
    // GC_ERR_NOT_INITIALIZED, and a second detach does nothing.
    m_pRemoteDevice = nullptr;
  }
  return GC_ERR_SUCCESS;
}

// Multiplies *piCount by the images one frame yields. The features are tried in a fixed order and
// at most one factor is applied; without a node map, or with none of the features active, the
// count stays as it is.
void CDeviceLayer::ApplyImagesPerFrame(uint64_t *piCount) {
  if (piCount == nullptr || !m_pXmlParser) return;
  int64_t iValue = 0;
  char szSymbolic[64] = {};
  // A positive value is the factor itself: a count of 10 with value 2 becomes 20. Zero or a failed
  // read moves on to the next feature.
  if (m_pXmlParser->GetEnumValue("MultiISPSelector", szSymbolic, sizeof(szSymbolic), &iValue, nullptr, true) ==
          GC_ERR_SUCCESS &&
      iValue > 0) {
    *piCount *= static_cast<uint64_t>(iValue);
    return;
  }
  int64_t iEnable = 0;
  int64_t iNumber = 0;
  // Both reads must succeed for this branch; if SeqExpNumber cannot be read, MultiLightControl is
  // still tried.
  if (m_pXmlParser->GetIntValue("SeqExpEnable", &iEnable, true) == GC_ERR_SUCCESS && iEnable >= 1 &&
      m_pXmlParser->GetIntValue("SeqExpNumber", &iNumber, true) == GC_ERR_SUCCESS) {
    // A zero would wipe out the count, so it is skipped, yet the search still ends here.
    if (iNumber != 0) *piCount *= static_cast<uint64_t>(iNumber);
    return;
  }
  if (m_pXmlParser->GetEnumValue("MultiLightControl", szSymbolic, sizeof(szSymbolic), &iValue, nullptr, false) ==
      GC_ERR_SUCCESS) {
    // Only the low four bits are the factor: 0x12 gives 2, so 10 becomes 20, while 0x10 gives 0
    // and changes nothing.
    const uint64_t iLow = static_cast<uint64_t>(iValue) & 0xFu;
    if (iLow != 0) *piCount *= iLow;
  }
}

// Thread entry point. The argument must have been passed as a CDeviceLayer pointer, since the cast
// back from void applies no base adjustment, and the object must outlive the thread.
// EventThreadProc is virtual and empty in this class, so without an override the thread ends at
// once.
uint32_t CDeviceLayer::EventThread(void *pDevice) {
  auto *pThis = static_cast<CDeviceLayer *>(pDevice);
  if (pThis == nullptr) return 0;
  const unsigned long iThread = static_cast<unsigned long>(pthread_self());
  LC_LOG(ZT_LOG_LEVEL_INFO, "EventThread Start, ThreadId[%lu]", iThread);
  pThis->EventThreadProc();
  LC_LOG(ZT_LOG_LEVEL_INFO, "EventThread End, ThreadId[%lu]", iThread);
  return 0;
}

int CreateDeviceLC(IDevModule **ppObject) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The concrete pointer type tells CreateHandle which class to build. The result is stored in
  // *ppObject whatever the code is, so callers check the return value first.
  CDeviceLayerLC *pObject = nullptr;
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}
