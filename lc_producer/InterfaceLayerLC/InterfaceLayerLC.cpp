#include "InterfaceLayerLC/InterfaceLayerLC.h"

#include <cstring>
#include <new>

#include "DriverLayer/LightController/DriverProxy.h"
#include "HandleFactory/HandleFactory.h"
#include "InterfaceLayer/GenCPModule.h"
#include "ZtGenTLImp/LcLog.h"

#define IF_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, m_chInterfaceID, __VA_ARGS__)

// The card has to be closed here, while the derived object still exists; the base destructor
// releases only the XML and the cache.
CInterfaceLayerLC::~CInterfaceLayerLC() { (void)CInterfaceLayerLC::DeInit(); }

int CInterfaceLayerLC::Init(ITLModule *pTL, const char *sIfaceID, int32_t iAccess) {
  CTransportLayer *pcTL = dynamic_cast<CTransportLayer *>(pTL);
  if (pcTL == nullptr || sIfaceID == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid Parameter, hParentTL or sIfaceID is null, nRet[%d]", GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  m_pcParentTL = pcTL;
  int nRet = GC_ERR_SUCCESS;
  const size_t nID = strnlen(sIfaceID, sizeof(m_chInterfaceID) - 1);
  std::memset(m_chInterfaceID, 0, sizeof(m_chInterfaceID));
  std::memcpy(m_chInterfaceID, sIfaceID, nID);
  m_pOwnInfo.reset(new (std::nothrow) IfaceInfo());
  if (m_pOwnInfo == nullptr) nRet = GC_ERR_RESOURCE_EXHAUSTED;
  if (nRet == GC_ERR_SUCCESS) {
    // Only the look-up holds the interface-list mutex: the card's record is
    // copied, and the open's card traffic below runs without it, so calls on
    // other interfaces and list updates do not wait for this card.
    CVurMutexGuard listGuard(pcTL->GetInterfaceListLock());
    const IfaceInfo *pstRecord = pcTL->FindIFInfo(m_chInterfaceID);
    if (pstRecord == nullptr) {
      nRet = GC_ERR_INVALID_ID;
      IF_LOG(ZT_LOG_LEVEL_ERROR, "Cannot find interface info, sIfaceID[%s], nRet[%d]", m_chInterfaceID, nRet);
    } else {
      CopyIfaceInfo(m_pOwnInfo.get(), pstRecord);
      m_pstIfaceInfo = m_pOwnInfo.get();
    }
  }
  if (nRet == GC_ERR_SUCCESS) {
    std::memcpy(m_chManufacturer, m_pstIfaceInfo->chManufacturerName, sizeof(m_chManufacturer));
    std::memcpy(m_chModel, m_pstIfaceInfo->chModelName, sizeof(m_chModel));
    std::memcpy(m_chDeviceVersion, m_pstIfaceInfo->chDeviceVersion, sizeof(m_chDeviceVersion));
    m_chManufacturer[sizeof(m_chManufacturer) - 1] = '\0';
    m_chModel[sizeof(m_chModel) - 1] = '\0';
    m_chDeviceVersion[sizeof(m_chDeviceVersion) - 1] = '\0';
    CVurMutexGuard deviceGuard(&m_DeviceListLock);
    m_vecDevices.clear();
  }
  if (nRet == GC_ERR_SUCCESS && (iAccess < 1 || iAccess > 3)) {
    nRet = GC_ERR_ACCESS_DENIED;
    IF_LOG(ZT_LOG_LEVEL_ERROR, "iAccess is not valid, iAccess[%d], nRet[%d]", iAccess, nRet);
  }
  if (nRet == GC_ERR_SUCCESS) {
    nRet = OpenGenCPChannel(iAccess);
    if (nRet != GC_ERR_SUCCESS)
      IF_LOG(ZT_LOG_LEVEL_ERROR, "OpenGenCPChannel failed, iAccess[%d], nRet[%d]", iAccess, nRet);
  }
  if (nRet == GC_ERR_SUCCESS) {
    m_nAccess = static_cast<uint32_t>(iAccess);
    nRet = GetPortXMLInfo();
    if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "GetPortXMLInfo failed, nRet[%d]", nRet);
  }
  if (nRet == GC_ERR_SUCCESS) {
    nRet = CacheInterfaceXmlFile();
    if (nRet != GC_ERR_SUCCESS) IF_LOG(ZT_LOG_LEVEL_ERROR, "CacheInterfaceXmlFile failed, nRet[%d]", nRet);
  }
  if (nRet == GC_ERR_SUCCESS) {
    uint32_t nOpened = 0;
    uint32_t nMax = 0;
    bool bAllowed = true;
    int nQuery = GC_ERR_SUCCESS;
    {
      CVurMutexGuard channelGuard(&m_GenCPChannelLock);
      nQuery = m_pcGenCpChannel->GetProcessInfo(&nOpened, &nMax, &bAllowed);
    }
    // Only an explicit refusal by the card blocks the open.
    if (nQuery == GC_ERR_SUCCESS && !bAllowed) {
      nRet = GC_ERR_ACCESS_DENIED;
      IF_LOG(ZT_LOG_LEVEL_ERROR,
             "Open interface[%s] fail, the number of processes that have opened this interface is[%d], maximum "
             "number of processes support is[%d], nRet[%d]",
             m_chInterfaceID, static_cast<int>(nOpened), static_cast<int>(nMax), nRet);
    }
  }
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Open Interface failed, iAccess[%d], nRet[%d]", iAccess, nRet);
    (void)DeInit();
    return nRet;
  }
  m_bInit = 1;
  IF_LOG(ZT_LOG_LEVEL_INFO, "Open Interface Succeed, iAccess[%d]", iAccess);
  return GC_ERR_SUCCESS;
}

// Tolerates a partly opened interface and repeated calls, since Init uses it after any failed step
// and the destructor runs it again. The XML and the parser are left to the base DeInit.
int CInterfaceLayerLC::DeInit() {
  IF_LOG(ZT_LOG_LEVEL_INFO, "Close Interface");
  ReleaseEventsAndUpgrade();
  m_bUpgrading.store(false);
  CloseGenCPChannel();
  // The port was initialized with this device, so the device goes only after CloseGenCPChannel has
  // removed the port.
  m_pcDevice.reset();
  m_bInit = 0;
  return GC_ERR_SUCCESS;
}

int CInterfaceLayerLC::Read(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Param error, pBuffer[%p], piSize[%p]", pBuffer, static_cast<void *>(piSize));
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_bUpgrading.load()) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Device is in upgrading, Access defined, nRet[%d]", GC_ERR_ACCESS_DENIED);
    return GC_ERR_ACCESS_DENIED;
  }
  if (m_pcGenCpChannel == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "GenCpChannel is null, nRet[%d]", GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  // Taken before the channel lock to keep the lock order, because a window read may have to load
  // the XML through the channel.
  CVurMutexGuard xmlGuard(&m_XmlLock);
  bool bInWindow = false;
  const int nRet = ReadXmlWindow(iAddress, pBuffer, *piSize, &bInWindow);
  // A window read ends here even when it failed; its error is not hidden by a second attempt on
  // the card.
  if (bInWindow) return nRet;
  // The minimum applies to card reads only; shorter reads inside the XML window have already been
  // answered.
  if (*piSize < 4) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Param error, iSize[%d] is less than 4 Bits", static_cast<int>(*piSize));
    return GC_ERR_INVALID_PARAMETER;
  }
  if (*piSize > INT32_MAX) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard channelGuard(&m_GenCPChannelLock);
  // Checked again because the first test ran without the lock and the channel may have been closed
  // since.
  if (m_pcGenCpChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  return m_pcGenCpChannel->ReadMemory(iAddress, static_cast<uint8_t *>(pBuffer), static_cast<int64_t>(*piSize));
}

int CInterfaceLayerLC::Write(uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  if (piSize == nullptr || pBuffer == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, piSize or pBuffer is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_bUpgrading.load() || (m_nAccess != 2 && m_nAccess != 3)) return GC_ERR_ACCESS_DENIED;
  if (m_pcGenCpChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  int nRet = GC_ERR_SUCCESS;
  // In this range the address alone selects the trigger, and neither the buffer's content nor its
  // size is used.
  if (iAddress >= IF_TRIGGER_FIRST && iAddress <= IF_TRIGGER_LAST) {
    // Triggers are 4 bytes apart: IF_TRIGGER_FIRST + 8 gives bit 2, so the driver receives the
    // value 4.
    const uint32_t nBit = static_cast<uint32_t>((iAddress - IF_TRIGGER_FIRST) / 4);
    // Codes of -1000 and below are already GenTL codes, such as the one for a missing device, and
    // pass unchanged; -1 to -999 are driver statuses and get mapped.
    const int nDriver =
        m_pcDevice == nullptr ? GC_ERR_NOT_INITIALIZED : m_pcDevice->WriteRegister(IF_TRIGGER_REGISTER, 1u << nBit);
    // The driver answers the bytes written (4); its statuses become GenTL codes.
    nRet = nDriver >= 0 ? GC_ERR_SUCCESS : (nDriver <= -1000 ? nDriver : MapDriverError(nDriver));
  } else if (*piSize > INT32_MAX) {
    nRet = GC_ERR_INVALID_PARAMETER;
  } else {
    CVurMutexGuard channelGuard(&m_GenCPChannelLock);
    nRet = m_pcGenCpChannel == nullptr ? GC_ERR_NOT_INITIALIZED
                                       : m_pcGenCpChannel->WriteMemory(iAddress, static_cast<const uint8_t *>(pBuffer),
                                                                       static_cast<int32_t>(*piSize));
  }
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "[Cti][Write]GenCpChannel Write Memory, iAddress[%llx], nRet[%d]",
           static_cast<unsigned long long>(iAddress), nRet);
  }
  return nRet;
}

// Replaces the base version, so no device handle can be recorded through this class.
int CInterfaceLayerLC::AddDeviceHandle(const char * /*sDeviceID*/, DEV_HANDLE /*hDevice*/) {
  return GC_ERR_NOT_IMPLEMENTED;
}

int CInterfaceLayerLC::DeleteDeviceHandle(DEV_HANDLE /*hDevice*/) { return GC_ERR_NOT_IMPLEMENTED; }

// Only creates the object; Init must follow before it can be used. The output is written on
// failure too, so the caller has to check the returned code.
int CreateInterfaceLC(IIFModule **ppObject) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  CInterfaceLayerLC *pObject = nullptr;
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}
