// The interface list of the transport layer: one record per card that the
// driver reports, identified over GenCP, sorted by PCI location.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "DriverLayer/LightController/DriverProxy.h"
#include "HandleFactory/HandleFactory.h"
#include "TransportLayer/IdentitySource.h"
#include "TransportLayer/TransportLayer.h"
#include "ZtGenTLImp/CloseSequences.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/LibraryState.h"
#include "ZtGenTLImp/ValueSetters.h"

namespace {

// The text registers are read as 64-byte blocks, so the model at 0x44 follows directly on the
// manufacturer at 0x4 (0x4 + 0x40).
constexpr uint64_t GENCP_REG_MANUFACTURER = 0x4;
constexpr uint64_t GENCP_REG_MODEL = 0x44;
constexpr uint64_t GENCP_REG_DEVICE_VERSION = 0xC4;
constexpr uint64_t GENCP_REG_SERIAL = 0x144;
constexpr uint64_t GENCP_REG_USER_NAME = 0x184;
constexpr uint64_t GENCP_REG_HOST_BLOCK = 0x50100;
constexpr int ERR_DRIVER_VERSION = -90201;

// One 64-byte identity register; the text is bounded to 63 characters even
// when the card sends no terminator.
int ReadIdentityText(IPort *pcGenCP, uint64_t nAddress, char (&chText)[IFACE_TEXT_SIZE]) {
  uint8_t abyRaw[IFACE_TEXT_SIZE] = {0};
  uint64_t nLength = sizeof(abyRaw);
  const int nRet = pcGenCP->Read(nAddress, abyRaw, &nLength);
  // Cleared before the result is tested: ReadIFInfo passes uninitialised arrays and carries on
  // after some failed reads, so a failure has to leave an empty text.
  std::memset(chText, 0, sizeof(chText));
  if (nRet != 0) return nRet;
  const size_t nText = strnlen(reinterpret_cast<const char *>(abyRaw), IFACE_TEXT_SIZE - 1);
  std::memcpy(chText, abyRaw, nText);
  return 0;
}

// The source must not be the destination itself, because the destination is zeroed before the
// copy. At most 63 characters are taken, which keeps the last byte as terminator.
void CopyText(char (&chDest)[IFACE_TEXT_SIZE], const char *pSrc) {
  const size_t nText = strnlen(pSrc, IFACE_TEXT_SIZE - 1);
  std::memset(chDest, 0, sizeof(chDest));
  std::memcpy(chDest, pSrc, nText);
}

// Needs the model, serial and PCI location in place, so TakeCardInfo has to run before the
// identity read. Model "M4", serial "A12" and location 0x329 give "M4-A12-329".
void FormatInterfaceID(IfaceInfo *pstInfo) {
  (void)VUR_SPRINTF_S(pstInfo->chInterfaceID, sizeof(pstInfo->chInterfaceID), "%s%s%s%s%x", pstInfo->chModelName, "-",
                      pstInfo->chSerialNumber, "-", pstInfo->nPciLocation);
}

// Takes what the driver knows of the card and splits the location into bus, device and function:
// 0x329 gives bus 3, device 5 (0x65 & 0x1F) and function 1. The port indexes are left to
// UpdatePortConfig.
void TakeCardInfo(IfaceInfo *pstInfo, const DEVICE_INFO *pstCard) {
  // The record's own card information has been taken over already.
  if (pstCard == &pstInfo->stCardInfo) return;
  CopyCardInfo(pstInfo, pstCard);
  pstInfo->nBusNumber = (pstCard->nPciLocation >> 8) & 0xFF;
  pstInfo->nDeviceNumber = (pstCard->nPciLocation >> 3) & 0x1F;
  pstInfo->nFunctionNumber = pstCard->nPciLocation & 0x7;
  pstInfo->nPciLocation = pstCard->nPciLocation;
  pstInfo->nPciLocationCopy = pstCard->nPciLocationCopy;
  pstInfo->nDescriptionSize = pstCard->nDescriptionSize;
}

}  // namespace

// Makes a deep copy: the plain assignment first brings over the source's pointers, then each one
// is pointed at the destination's own arrays or set to null. Texts longer than their array are
// cut, with the terminator kept.
void CopyCardInfo(CardInfoCopy *pDest, const DEVICE_INFO *pstCard) {
  DEVICE_INFO &stCopy = pDest->stCardInfo;
  stCopy = *pstCard;
  stCopy.pNext = nullptr;
  // The source may be a copy of this kind itself: its texts are read first.
  char chPath[LIBLC_PATH_SIZE] = {0};
  if (pstCard->pchDevicePath != nullptr) {
    std::memcpy(chPath, pstCard->pchDevicePath, strnlen(pstCard->pchDevicePath, LIBLC_PATH_SIZE - 1));
  }
  std::memcpy(pDest->chDevicePath, chPath, sizeof(chPath));
  stCopy.pchDevicePath = pstCard->pchDevicePath != nullptr ? pDest->chDevicePath : nullptr;
  char chDescription[LIBLC_DESC_SIZE] = {0};
  if (pstCard->pchDescription != nullptr) {
    std::memcpy(chDescription, pstCard->pchDescription, strnlen(pstCard->pchDescription, LIBLC_DESC_SIZE - 1));
  }
  std::memcpy(pDest->chDescription, chDescription, sizeof(chDescription));
  stCopy.pchDescription = pstCard->pchDescription != nullptr ? pDest->chDescription : nullptr;
  // The ports in list order, linked within the copy and owned by it.
  PORT_INFO astPorts[LIBLC_MAX_PORTS] = {};
  uint32_t nCount = 0;
  // Ports beyond LIBLC_MAX_PORTS are dropped, which also bounds the walk over the list.
  for (const PORT_INFO *pstPort = pstCard->pstPortList; pstPort != nullptr && nCount < LIBLC_MAX_PORTS;
       pstPort = pstPort->pNext) {
    astPorts[nCount++] = *pstPort;
  }
  // Runs over all slots so that unused ones are cleared of earlier ports. With two ports, slot 0
  // links to slot 1, slot 1 ends the list, and the rest are zero with no owner.
  for (uint32_t i = 0; i < LIBLC_MAX_PORTS; ++i) {
    PORT_INFO &stPort = pDest->astPortList[i];
    stPort = astPorts[i];
    stPort.pOwner = i < nCount ? &stCopy : nullptr;
    stPort.pNext = i + 1 < nCount ? &pDest->astPortList[i + 1] : nullptr;
  }
  stCopy.pstPortList = pstCard->pstPortList != nullptr ? pDest->astPortList : nullptr;
}

// The interface handle is left out on purpose: while an update talks to the cards on scratch
// copies, an interface may be opened or closed, and copying the scratch handle back would undo
// that.
void CopyIfaceInfo(IfaceInfo *pDest, const IfaceInfo *pSrc) {
  std::memcpy(pDest->chInterfaceID, pSrc->chInterfaceID, IFACE_TEXT_SIZE);
  std::memcpy(pDest->chDisplayName, pSrc->chDisplayName, IFACE_TEXT_SIZE);
  std::memcpy(pDest->chSerialNumber, pSrc->chSerialNumber, IFACE_TEXT_SIZE);
  std::memcpy(pDest->chModelName, pSrc->chModelName, IFACE_TEXT_SIZE);
  std::memcpy(pDest->chManufacturerName, pSrc->chManufacturerName, IFACE_TEXT_SIZE);
  std::memcpy(pDest->chDeviceVersion, pSrc->chDeviceVersion, IFACE_TEXT_SIZE);
  std::memcpy(pDest->chUserDefinedName, pSrc->chUserDefinedName, IFACE_TEXT_SIZE);
  pDest->nBusNumber = pSrc->nBusNumber;
  pDest->nDeviceNumber = pSrc->nDeviceNumber;
  pDest->nFunctionNumber = pSrc->nFunctionNumber;
  pDest->nPciLocation = pSrc->nPciLocation;
  pDest->nPciLocationCopy = pSrc->nPciLocationCopy;
  pDest->nPortCount = pSrc->nPortCount;
  std::memcpy(pDest->anPortIndex, pSrc->anPortIndex, sizeof(pDest->anPortIndex));
  pDest->nDescriptionSize = pSrc->nDescriptionSize;
  // A plain copy of the structure would leave the destination pointing into the source's arrays,
  // which go away with a scratch record.
  CopyCardInfo(pDest, &pSrc->stCardInfo);
}

// The caller holds m_InterfaceListLock and uses the result under it; an update may change or
// delete the record afterwards.
IfaceInfo *CTransportLayer::FindIFInfo(const char *sIfaceID) {
  if (sIfaceID == nullptr) return nullptr;
  for (IfaceInfo *pstInfo : m_vecIfaceList) {
    if (std::strncmp(pstInfo->chInterfaceID, sIfaceID, sizeof(pstInfo->chInterfaceID)) == 0) return pstInfo;
  }
  return nullptr;
}

int CTransportLayer::GetNumInterfaces(uint32_t *piNumIfaces) {
  if (piNumIfaces == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piNumIfaces is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  CVurMutexGuard guard(&m_InterfaceListLock);
  *piNumIfaces = static_cast<uint32_t>(m_vecIfaceList.size());
  return GC_ERR_SUCCESS;
}

// With a null sID this is a size query. The size counts the terminator: "M4-A12-329" needs 11
// bytes, and a buffer of 8 gets GC_ERR_BUFFER_TOO_SMALL with *piSize set to 11.
int CTransportLayer::GetInterfaceID(uint32_t iIndex, char *sID, size_t *piSize) {
  if (piSize == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piSize is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  CVurMutexGuard guard(&m_InterfaceListLock);
  if (iIndex >= m_vecIfaceList.size()) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid index, iIndex[%d], InterfaceCount[%d]", static_cast<int>(iIndex),
           static_cast<int>(m_vecIfaceList.size()));
    return GC_ERR_INVALID_INDEX;
  }
  const IfaceInfo *pstInfo = m_vecIfaceList[iIndex];
  if (pstInfo->chInterfaceID[0] == '\0') {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "GetIFInfo failed!, iIndex[%d]", static_cast<int>(iIndex));
    return GC_ERR_INVALID_INDEX;
  }
  const size_t nNeeded = strnlen(pstInfo->chInterfaceID, IFACE_TEXT_SIZE - 1) + 1;
  if (sID != nullptr && *piSize < nNeeded) {
    *piSize = nNeeded;
    LC_LOG(ZT_LOG_LEVEL_ERROR, "*piSize is too small, *piSize[%d]", static_cast<int>(nNeeded));
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  if (sID != nullptr) {
    std::memcpy(sID, pstInfo->chInterfaceID, nNeeded - 1);
    sID[nNeeded - 1] = '\0';
  }
  *piSize = nNeeded;
  return GC_ERR_SUCCESS;
}

int CTransportLayer::GetInterfaceInfo(const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                      void *pBuffer, size_t *piSize) {
  if (sIfaceID == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "sIfaceID is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  // Held until the value has been handed over, as the texts are read straight from the record,
  // which a merge may rewrite.
  CVurMutexGuard guard(&m_InterfaceListLock);
  const IfaceInfo *pstInfo = FindIFInfo(sIfaceID);
  if (pstInfo == nullptr) {
    // The precision bounds what is logged of an ID that comes from the consumer.
    LC_LOG(ZT_LOG_LEVEL_ERROR, "GetIFInfo failed, sIfaceID[%.63s]", sIfaceID);
    return GC_ERR_INVALID_ID;
  }
  switch (iInfoCmd) {
    case INTERFACE_INFO_ID:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chInterfaceID);
    case INTERFACE_INFO_DISPLAYNAME:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chDisplayName);
    case INTERFACE_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, "LC");
    // Values from 1000 up are the range GenTL leaves to a producer's own information commands.
    case 1001:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chSerialNumber);
    case 1002:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(pstInfo->nBusNumber));
    case 1003:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(pstInfo->nDeviceNumber));
    case 1004:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(pstInfo->nFunctionNumber));
    case 1005:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chModelName);
    case 1006:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chDeviceVersion);
    case 1007:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chManufacturerName);
    case 1008:
      return SetStringValue(piType, pBuffer, piSize, pstInfo->chUserDefinedName);
    case 1009:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(pstInfo->nDescriptionSize));
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// The caller holds m_InterfaceListLock, and must keep holding it while it uses the record; on a
// miss *ppstInfo is null.
int CTransportLayer::FindInListLocked(const char *sIfaceID, IfaceInfo **ppstInfo) {
  *ppstInfo = FindIFInfo(sIfaceID);
  return *ppstInfo == nullptr ? GC_ERR_INVALID_ID : GC_ERR_SUCCESS;
}

int CTransportLayer::SetInterfaceHandle(const char *sIfaceID, IF_HANDLE hIface) {
  if (sIfaceID == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "sIfaceID is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  // A consumer may open an ID it knows from an earlier run without listing
  // first: an ID not listed yet makes the list update once.
  for (int nPass = 0; nPass < 2; ++nPass) {
    {
      CVurMutexGuard guard(&m_InterfaceListLock);
      IfaceInfo *pstInfo = nullptr;
      if (FindInListLocked(sIfaceID, &pstInfo) == GC_ERR_SUCCESS) {
        // A record carries one open interface at a time, so a second open is refused rather than
        // replacing the handle.
        if (pstInfo->hInterface != nullptr) {
          LC_LOG(ZT_LOG_LEVEL_ERROR, "Interface's handle is not null, sIfaceID[%.63s]", sIfaceID);
          return GC_ERR_RESOURCE_IN_USE;
        }
        pstInfo->hInterface = hIface;
        return GC_ERR_SUCCESS;
      }
    }
    // Called after the inner block has released the list lock: an update takes the update lock
    // first and the list lock second, and it talks to the cards. Its result is ignored because the
    // second pass shows whether the ID is there now.
    if (nPass == 0) (void)UpdateInterfaceList(nullptr, 0);
  }
  LC_LOG(ZT_LOG_LEVEL_ERROR, "GetIFInfo failed, sIfaceID[%.63s]", sIfaceID);
  return GC_ERR_INVALID_ID;
}

// Searches by handle because a refresh may have given the record another ID since the opening. An
// update may already have taken the record out of the list; the answer is then
// GC_ERR_INVALID_PARAMETER.
int CTransportLayer::ForgetInterfaceHandle(IF_HANDLE hIface) {
  CVurMutexGuard guard(&m_InterfaceListLock);
  for (IfaceInfo *pstInfo : m_vecIfaceList) {
    if (pstInfo->hInterface == hIface) {
      pstInfo->hInterface = nullptr;
      return GC_ERR_SUCCESS;
    }
  }
  return GC_ERR_INVALID_PARAMETER;
}

// Needs the PCI location already filled in by TakeCardInfo, as a location of 0 is refused. Entries
// of anPortIndex from nPortCount on keep their former content.
int CTransportLayer::UpdatePortConfig(IfaceInfo *pstInfo, const DEVICE_INFO *pstCard) {
  if (pstInfo == nullptr || pstInfo->nPciLocation == 0 || pstCard == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, nRet[%d]", GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  uint32_t nCount = 0;
  for (const PORT_INFO *pstPort = pstCard->pstPortList; pstPort != nullptr && nCount < IFACE_MAX_PORTS;
       pstPort = pstPort->pNext) {
    pstInfo->anPortIndex[nCount++] = pstPort->nPortIndex;
  }
  pstInfo->nPortCount = nCount;
  return GC_ERR_SUCCESS;
}

// Reads everything into local texts first, so a failed model or serial read leaves the record's
// old identity whole. Those two are required because the interface ID is built from them; the
// other three may fail and then count as empty. The flag behind pbChanged is raised but not
// cleared, so one flag can gather the changes of several cards.
int CTransportLayer::ReadIFInfo(IPort *pcGenCP, IfaceInfo *pstInfo, uint8_t *pbChanged) {
  if (pcGenCP == nullptr || pstInfo == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Keeps the identity reads of this transport layer from running into each other.
  CVurMutexGuard guard(&m_IdentityLock);
  char chModel[IFACE_TEXT_SIZE];
  char chSerial[IFACE_TEXT_SIZE];
  char chManufacturer[IFACE_TEXT_SIZE];
  char chVersion[IFACE_TEXT_SIZE];
  char chUserName[IFACE_TEXT_SIZE];
  int nRet = ReadIdentityText(pcGenCP, GENCP_REG_MODEL, chModel);
  if (nRet != 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "ReadMemory ZT_GENCP_REG_ModelName failed, nRet[%d]", nRet);
    return nRet;
  }
  nRet = ReadIdentityText(pcGenCP, GENCP_REG_SERIAL, chSerial);
  if (nRet != 0) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "ReadMemory ZT_GENCP_REG_SerialNumber failed, nRet[%d]", nRet);
    return nRet;
  }
  nRet = ReadIdentityText(pcGenCP, GENCP_REG_MANUFACTURER, chManufacturer);
  if (nRet != 0) LC_LOG(ZT_LOG_LEVEL_WARNING, "ReadMemory ZT_GENCP_REG_ManufacturerName failed, nRet[%d]", nRet);
  nRet = ReadIdentityText(pcGenCP, GENCP_REG_DEVICE_VERSION, chVersion);
  if (nRet != 0) LC_LOG(ZT_LOG_LEVEL_WARNING, "ReadMemory ZT_GENCP_REG_DeviceVersion failed, nRet[%d]", nRet);
  nRet = ReadIdentityText(pcGenCP, GENCP_REG_USER_NAME, chUserName);
  if (nRet != 0) LC_LOG(ZT_LOG_LEVEL_WARNING, "ReadMemory ZT_GENCP_REG_UserDefinedName failed, nRet[%d]", nRet);
  // A successful read may still bring an empty text, and an ID without model or serial would not
  // identify the card.
  if (chModel[0] == '\0' || chSerial[0] == '\0') return GC_ERR_ERROR;
  // A new record starts with empty texts, so it always differs here and gets its interface ID.
  // Manufacturer and version are taken over together with a new model or serial; the user-defined
  // name is compared separately below, as it is not part of the ID.
  if (std::strcmp(pstInfo->chModelName, chModel) != 0 || std::strcmp(pstInfo->chSerialNumber, chSerial) != 0) {
    CopyText(pstInfo->chModelName, chModel);
    CopyText(pstInfo->chSerialNumber, chSerial);
    CopyText(pstInfo->chManufacturerName, chManufacturer);
    CopyText(pstInfo->chDeviceVersion, chVersion);
    FormatInterfaceID(pstInfo);
    if (pbChanged != nullptr) *pbChanged = 1;
  }
  if (std::strcmp(pstInfo->chUserDefinedName, chUserName) != 0) {
    CopyText(pstInfo->chUserDefinedName, chUserName);
    if (pbChanged != nullptr) *pbChanged = 1;
  }
  // The host block after an identity read: 32 zero bytes; its answer is not used.
  uint8_t abyBlock[32] = {0};
  uint64_t nBlock = sizeof(abyBlock);
  (void)pcGenCP->Write(GENCP_REG_HOST_BLOCK, abyBlock, &nBlock);
  return GC_ERR_SUCCESS;
}

// Refreshes one record by one of two routes: through the interface open on the card, or else
// through a short-lived channel. An update passes a scratch copy, so the listed record stays
// unchanged whatever happens here.
int CTransportLayer::UpdateIFInfo(IfaceInfo *pstInfo, const DEVICE_INFO *pstCard, uint8_t *pbChanged) {
  if (pstInfo == nullptr || pstCard == nullptr || pbChanged == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Get card info, nRet[%d]", GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  TakeCardInfo(pstInfo, pstCard);
  // This value doubles as the mark for "no identity read yet". It stays when no interface is open,
  // its handle is no longer found or it is no identity source, and RefreshIdentity may answer it
  // too. Any other failure of the open interface is final and opens no second channel to the card.
  int nRet = GC_ERR_NOT_INITIALIZED;
  if (pstInfo->hInterface != nullptr) {
    // A use of the open interface for the refresh, so that it cannot be
    // destroyed while its GenCP client reads the identity.
    CHandleUse<CHandleObject> use;
    if (use.Find(pstInfo->hInterface) == GC_ERR_SUCCESS) {
      IIdentitySource *pSource = dynamic_cast<IIdentitySource *>(use.Get());
      if (pSource != nullptr) nRet = pSource->RefreshIdentity(this, pstInfo, pbChanged);
    }
  }
  if (nRet == GC_ERR_NOT_INITIALIZED) {
    std::unique_ptr<IIdentityChannel> pChannel;
    nRet = OpenIdentityChannel(&pstInfo->stCardInfo, &pChannel);
    if (nRet == GC_ERR_SUCCESS) nRet = ReadIFInfo(pChannel->Port(), pstInfo, pbChanged);
  }
  if (nRet != GC_ERR_SUCCESS) LC_LOG(ZT_LOG_LEVEL_ERROR, "Get card info, nRet[%d]", nRet);
  return nRet;
}

int CTransportLayer::ReadNewIFInfo(const DEVICE_INFO *pstCard, std::unique_ptr<IfaceInfo> *ppRecord) {
  // Value-initialised, so the texts are empty and hInterface is null; ReadIFInfo relies on the
  // empty texts to notice a new identity.
  IfaceInfo *pstInfo = pstCard == nullptr ? nullptr : new (std::nothrow) IfaceInfo();
  if (pstInfo == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_DEBUG, "new InterfaceInfo failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
    return GC_ERR_OUT_OF_MEMORY;
  }
  // Owns the record through the early returns below; *ppRecord is set on success and otherwise
  // left alone.
  std::unique_ptr<IfaceInfo> pOwned(pstInfo);
  TakeCardInfo(pstInfo, pstCard);
  (void)UpdatePortConfig(pstInfo, &pstInfo->stCardInfo);
  // Declared after the owner of the record, so on a failure the channel is closed before the card
  // information it was opened with is freed.
  std::unique_ptr<IIdentityChannel> pChannel;
  int nRet = OpenIdentityChannel(&pstInfo->stCardInfo, &pChannel);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_DEBUG, "Init GenCPChannel failed, nRet[%d]", nRet);
    return nRet;
  }
  // No change flag is needed: the caller marks the change when it lists the record.
  nRet = ReadIFInfo(pChannel->Port(), pstInfo, nullptr);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Get card info error, nRet[%d]", nRet);
    return nRet;
  }
  *ppRecord = std::move(pOwned);
  return GC_ERR_SUCCESS;
}

int CTransportLayer::AddNewIFInfoToList(const DEVICE_INFO *pstCard) {
  std::unique_ptr<IfaceInfo> pRecord;
  const int nRet = ReadNewIFInfo(pstCard, &pRecord);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Taken after the card traffic, so other threads can use the list while the identity is read.
  CVurMutexGuard guard(&m_InterfaceListLock);
  m_vecIfaceList.push_back(pRecord.release());
  return GC_ERR_SUCCESS;
}

// Copies the driver's shared card list under the driver lock, so the caller can work on the copies
// without it. Success with an empty vector means that there are no cards, and the caller then
// drops its records; a failure leaves them listed.
int CTransportLayer::ReadCardList(std::vector<std::unique_ptr<CardInfoCopy>> *pvecCards) {
  // Declared before the guard, so its destructor runs after this function has released the driver
  // lock.
  CDriverDevice cardZero;
  CVurMutexGuard driverGuard(DriverLibLock());
  CDriverLib *pcLib = GetDriverLib();
  if (pcLib == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "g_hDriverLib is Nullptr error, nRet[0x%x]", GC_ERR_ABORT);
    return GC_ERR_ABORT;
  }
  const int nCards = pcLib->EnumDevices();
  // No card is an empty list; any other failed enumeration says nothing about
  // the cards already listed.
  if (nCards == LIBLC_ERR_NO_DEVICE || nCards == 0) return GC_ERR_SUCCESS;
  if (nCards < 0) {
    const int nRet = MapDriverError(nCards);
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Enum devices failed, list kept, nRet[%d]", nRet);
    return nRet;
  }
  // The driver version is read through the first card and stands for the whole list.
  int nRet = cardZero.Init(pcLib->GetDeviceInfo(0));
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Open card error, nRet[%s]", pcLib->GetLastErrorString());
    return nRet;
  }
  const uint32_t nVersion = cardZero.GetDriverVersion();
  // The top byte is the major and the next one the minor version: 0x01010203 is 1.1 and accepted,
  // 0x01020000 is 1.2 and refused.
  const uint32_t nMajor = nVersion >> 24;
  const uint32_t nMinor = (nVersion >> 16) & 0xFF;
  if (nMajor != 1 || nMinor != 1) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Driver Version [%d.%d] not supported, Driver Version should be equal[%d.%d.x.x]",
           static_cast<int>(nMajor), static_cast<int>(nMinor), 1, 1);
    return ERR_DRIVER_VERSION;
  }
  for (int nCard = 0; nCard < nCards; ++nCard) {
    const DEVICE_INFO *pstCard = pcLib->GetDeviceInfo(nCard);
    // An entry that cannot be had ends the list; the cards copied so far are still reported.
    if (pstCard == nullptr) break;
    std::unique_ptr<CardInfoCopy> pCopy(new (std::nothrow) CardInfoCopy());
    if (pCopy == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    CopyCardInfo(pCopy.get(), pstCard);
    pvecCards->push_back(std::move(pCopy));
  }
  return GC_ERR_SUCCESS;
}

// Wraps the update proper with its lock, turns exceptions into a code and closes the interfaces of
// removed records. *pbChanged is written on success only, and the timeout is not used.
int CTransportLayer::UpdateInterfaceList(bool8_t *pbChanged, uint64_t /*iTimeout*/) {
  // Lives outside the try block, so records taken off the list before an exception are still
  // closed and freed.
  std::vector<IfaceInfo *> vecRemoved;
  uint8_t bChanged = 0;
  int nRet = GC_ERR_SUCCESS;
  try {
    CVurMutexGuard updateGuard(&m_UpdateLock);
    nRet = UpdateUnderUpdateLock(&bChanged, &vecRemoved);
  } catch (...) {
    nRet = GC_ERR_RESOURCE_EXHAUSTED;
  }
  // Removed records' interfaces are closed with no list, update or driver
  // lock held: a consumer thread inside such an interface may need them.
  CloseRemoved(&vecRemoved);
  if (nRet == GC_ERR_SUCCESS && pbChanged != nullptr) *pbChanged = bChanged;
  return nRet;
}

// Works in three steps: pair the listed records with the cards under the list lock, talk to the
// cards without it, then merge the results under it again. Readers of the list are therefore not
// held up by slow cards. The caller holds m_UpdateLock and must close whatever ends up in
// pvecRemoved, even after a failure.
int CTransportLayer::UpdateUnderUpdateLock(uint8_t *pbChanged, std::vector<IfaceInfo *> *pvecRemoved) {
  std::vector<std::unique_ptr<CardInfoCopy>> vecCards;
  int nRet = ReadCardList(&vecCards);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Records are added and removed only by updates, which this lock
  // serialises, so the records paired here stay until the merge below.
  struct SRefresh {
    IfaceInfo *pstRecord;
    size_t nCard;
    std::unique_ptr<IfaceInfo> pScratch;
    int nRet;
  };
  std::vector<SRefresh> vecRefresh;
  // One mark per card, so a card pairs with at most one record; cards left unmarked are new.
  std::vector<uint8_t> vecMatched(vecCards.size(), 0);
  {
    // Records of cards gone leave the list only once the pairing cannot fail
    // any more: a record is always either listed or handed to the caller.
    std::vector<IfaceInfo *> vecGone;
    CVurMutexGuard guard(&m_InterfaceListLock);
    for (IfaceInfo *pstInfo : m_vecIfaceList) {
      size_t nFound = vecCards.size();
      for (size_t nCard = 0; nCard < vecCards.size(); ++nCard) {
        const DEVICE_INFO &stCard = vecCards[nCard]->stCardInfo;
        // Pairing goes by place on the bus, not by serial number. A different card in the same
        // slot keeps the record, and ReadIFInfo then gives it a new ID and reports the change.
        if (!vecMatched[nCard] && stCard.nPciLocationCopy == pstInfo->nPciLocationCopy &&
            stCard.nPciLocation == pstInfo->nPciLocation) {
          nFound = nCard;
          break;
        }
      }
      if (nFound == vecCards.size()) {
        LC_LOG(ZT_LOG_LEVEL_WARNING, "Interface[%s] is not in old list, delete interface info", pstInfo->chInterfaceID);
        vecGone.push_back(pstInfo);
        continue;
      }
      vecMatched[nFound] = 1;
      // The refresh writes to this scratch record, since other threads may read the listed one
      // while no list lock is held.
      SRefresh stRefresh{pstInfo, nFound, std::unique_ptr<IfaceInfo>(new (std::nothrow) IfaceInfo()), GC_ERR_SUCCESS};
      if (stRefresh.pScratch == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
      CopyIfaceInfo(stRefresh.pScratch.get(), pstInfo);
      // CopyIfaceInfo leaves the handle out, but UpdateIFInfo needs it to choose its route to the
      // card.
      stRefresh.pScratch->hInterface = pstInfo->hInterface;
      vecRefresh.push_back(std::move(stRefresh));
    }
    if (!vecGone.empty()) {
      // Room is made before the first erase, so the push_back below cannot throw between taking a
      // record off the list and handing it over.
      pvecRemoved->reserve(pvecRemoved->size() + vecGone.size());
      *pbChanged = 1;
      for (IfaceInfo *pstGone : vecGone) {
        m_vecIfaceList.erase(std::find(m_vecIfaceList.begin(), m_vecIfaceList.end(), pstGone));
        pvecRemoved->push_back(pstGone);
      }
    }
  }
  // The card traffic, with no list lock held: identities into the scratch
  // copies, new cards into new records.
  for (SRefresh &stRefresh : vecRefresh) {
    stRefresh.nRet = UpdateIFInfo(stRefresh.pScratch.get(), &vecCards[stRefresh.nCard]->stCardInfo, pbChanged);
  }
  std::vector<std::unique_ptr<IfaceInfo>> vecNew;
  for (size_t nCard = 0; nCard < vecCards.size(); ++nCard) {
    if (vecMatched[nCard]) continue;
    std::unique_ptr<IfaceInfo> pRecord;
    // A new card that cannot be identified does not fail the update; it stays unlisted and is
    // tried again by the next one, where it is unmatched once more.
    if (ReadNewIFInfo(&vecCards[nCard]->stCardInfo, &pRecord) != GC_ERR_SUCCESS) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "AddNewIFInfoToList failed, nNewIFIndex[%d]", static_cast<int>(nCard));
      continue;
    }
    vecNew.push_back(std::move(pRecord));
  }
  CVurMutexGuard guard(&m_InterfaceListLock);
  for (SRefresh &stRefresh : vecRefresh) {
    IfaceInfo *pstInfo = stRefresh.pstRecord;
    if (stRefresh.nRet == GC_ERR_SUCCESS) {
      // The listed record's handle survives this copy, including one set or cleared during the
      // card traffic.
      CopyIfaceInfo(pstInfo, stRefresh.pScratch.get());
    } else if (pstInfo->hInterface == nullptr) {
      // A card not open here whose identity cannot be read is not listed.
      LC_LOG(ZT_LOG_LEVEL_WARNING, "Interface[%s] is not in old list, delete interface info", pstInfo->chInterfaceID);
      // Handed over before it is erased: if push_back throws, the record is still in the list.
      pvecRemoved->push_back(pstInfo);
      m_vecIfaceList.erase(std::find(m_vecIfaceList.begin(), m_vecIfaceList.end(), pstInfo));
      *pbChanged = 1;
    }
    // An open card whose refresh failed (busy, late, programming firmware)
    // keeps its record and its interface.
  }
  for (std::unique_ptr<IfaceInfo> &pRecord : vecNew) {
    // The pointer is released after the push_back, so the unique_ptr still frees the record if the
    // list cannot grow.
    m_vecIfaceList.push_back(pRecord.get());
    (void)pRecord.release();
    *pbChanged = 1;
  }
  // The order fixes the indexes that GetInterfaceID answers; records with equal locations keep
  // their relative order.
  std::stable_sort(m_vecIfaceList.begin(), m_vecIfaceList.end(),
                   [](const IfaceInfo *pA, const IfaceInfo *pB) { return pA->nPciLocation < pB->nPciLocation; });
  // Positions count from 1, so the first card of model "M4" is shown as "M4-1". A card added at a
  // lower location renumbers those behind it, which is why the names are rebuilt after each merge.
  for (size_t nPos = 0; nPos < m_vecIfaceList.size(); ++nPos) {
    IfaceInfo *pstInfo = m_vecIfaceList[nPos];
    (void)VUR_SPRINTF_S(pstInfo->chDisplayName, sizeof(pstInfo->chDisplayName), "%s%s%d", pstInfo->chModelName, "-",
                        static_cast<int>(nPos + 1));
  }
  LC_LOG(ZT_LOG_LEVEL_DEBUG, "Interface list size[%d]", static_cast<int>(m_vecIfaceList.size()));
  return GC_ERR_SUCCESS;
}

// For records already off the list. The interface is closed while its record still exists, and the
// record is freed last; the result of the close does not stop the deletion.
void CTransportLayer::DeleteIFInfo(IfaceInfo *pstInfo) {
  if (pstInfo == nullptr) return;
  if (pstInfo->hInterface != nullptr) (void)CloseInterface(pstInfo->hInterface);
  delete pstInfo;
}

void CTransportLayer::CloseRemoved(std::vector<IfaceInfo *> *pvecRemoved) {
  for (IfaceInfo *pstInfo : *pvecRemoved) DeleteIFInfo(pstInfo);
  // The pointers are dangling after the loop, so the list is emptied at once.
  pvecRemoved->clear();
}

void CTransportLayer::ClearIFInfoList() {
  std::vector<IfaceInfo *> vecRemoved;
  {
    CVurMutexGuard guard(&m_InterfaceListLock);
    // The swap empties the list in one step under the lock; the interfaces are closed after its
    // release, as their closing may need that lock.
    vecRemoved.swap(m_vecIfaceList);
  }
  CloseRemoved(&vecRemoved);
}
