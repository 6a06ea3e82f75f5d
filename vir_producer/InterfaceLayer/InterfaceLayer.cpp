/*
 * Opens one interface through a driver object, then serves its device list, its attached cameras,
 * its port URL and its node values. Init must come first; for types other than the two fixed ones
 * it also loads a description and builds a node map, which sets the port count and attach limit.
 * Callers then refresh the list, look a device up by ID and attach the opened camera to a slot,
 * through which Close later shuts it. The port lock guards the list, slots, counts, description
 * and URL. The route lock and the node map's own lock are taken before it, never after.
 */
#include "InterfaceLayer/InterfaceLayer.h"

#include <cstring>
#include <new>

#include "DeviceCtrl/DeviceDriver.h"
#include "DeviceCtrl/InterfaceDriver.h"
#include "GenTLImp/CloseSequences.h"
#include "Info/InfoAnswer.h"
#include "Memory/NoThrow.h"
#include "Tools/InnerTool.h"
#include "Tools/TLCXP.h"
#include "Tools/XmlParse.h"
#include "TransportLayer/TransportLayerVIR.h"
#include "VurRuntime.h"

namespace {

// Matches the whole type text. A true result makes Init stop before InitFrameGrabber, so such an
// interface has no node map and its node calls answer GC_ERR_NOT_INITIALIZED.
bool IsFixedInterfaceType(const char *pType) {
  return std::strcmp(pType, ZT_IF_TYPE_VIR_GEV) == 0 || std::strcmp(pType, ZT_IF_TYPE_VIR_U3V) == 0;
}

// The interface's type wins over the device's: on the two fixed interface types the device type
// number is not looked at. On other interfaces the number picks the name, and an unlisted number
// gives null, which GetDeviceInfo turns into GC_ERR_NOT_IMPLEMENTED.
const char *DeviceTypeName(const char *pInterfaceType, uint32_t nDeviceType) {
  if (std::strcmp(pInterfaceType, ZT_IF_TYPE_VIR_GEV) == 0) return ZT_IF_TYPE_VIR_GEV;
  if (std::strcmp(pInterfaceType, ZT_IF_TYPE_VIR_U3V) == 0) return ZT_IF_TYPE_VIR_U3V;
  switch (nDeviceType) {
    case ZT_DEV_TLTYPE_GEV:
      return ZT_IF_TYPE_FG_GEV;
    case ZT_DEV_TLTYPE_CL:
      return ZT_IF_TYPE_FG_CL;
    case ZT_DEV_TLTYPE_CXP:
      return ZT_IF_TYPE_FG_CXP;
    case ZT_DEV_TLTYPE_XOF:
      return ZT_IF_TYPE_FG_XOF;
    default:
      return nullptr;
  }
}

// A text field of the record answered as a string. The field is read only
// up to its own size, since a field of another part may lie at that place.
template <size_t N>
int AnswerField(const char (&chField)[N], INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  // One byte more than the field, because a field may be filled to its end with no terminator: 16
  // characters in a 16-byte field need 17 bytes here.
  char chText[N + 1];
  const size_t nLength = strnlen(chField, N);
  std::memcpy(chText, chField, nLength);
  chText[nLength] = '\0';
  return ::SetStringValue(piType, pBuffer, piSize, chText);
}

}  // namespace

CInterfaceLayer::CInterfaceLayer() {}

// Cameras still attached are closed here too. After an explicit Close the slots are already empty,
// so the loop over them finds nothing to do.
CInterfaceLayer::~CInterfaceLayer() { Close(); }

// A null parent is accepted: the folders then keep their earlier value and GetIFInfo answers
// GC_ERR_NOT_INITIALIZED. The driver gets its folders before OpenInterface is called, and
// m_stRecord is replaced only when that call succeeds.
int CInterfaceLayer::Init(CTransportLayerVIR *pParent, const char *pInterfaceID) {
  if (pInterfaceID == nullptr) return GC_ERR_INVALID_PARAMETER;
  m_pParent = pParent;
  if (pParent != nullptr) m_pFolders = &pParent->GetBaseFolders();
  VUR_STRCPY_S(m_chInterfaceID, sizeof(m_chInterfaceID), pInterfaceID);

  m_pDriver = MakeUniqueNoThrow<CInterfaceDriver>();
  if (m_pDriver == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  m_pDriver->Init();
  m_pDriver->SetBaseFolders(m_pFolders);
  InterfaceInfoRecord stRecord;
  const int nRet = m_pDriver->OpenInterface(pInterfaceID, &stRecord);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  m_stRecord = stRecord;

  // A fixed interface is only a device list: no description, no register
  // files, port count and attach limit stay at their maximum.
  if (IsFixedInterfaceType(m_stRecord.chTLType)) {
    m_eKind = KIND_FIXED;
    return GC_ERR_SUCCESS;
  }
  const char *pType = m_stRecord.chTLType;
  // An unknown type becomes KIND_OTHER and still goes through InitFrameGrabber. It needs a
  // description like the rest, but keeps the port count and attach limit it had.
  m_eKind = std::strcmp(pType, ZT_IF_TYPE_FG_GEV) == 0   ? KIND_GEV
            : std::strcmp(pType, ZT_IF_TYPE_FG_CL) == 0  ? KIND_CL
            : std::strcmp(pType, ZT_IF_TYPE_FG_CXP) == 0 ? KIND_CXP
            : std::strcmp(pType, ZT_IF_TYPE_FG_XOF) == 0 ? KIND_XOF
                                                         : KIND_OTHER;
  return InitFrameGrabber();
}

// Runs in a fixed order: map file, description, node map, then the counts read from the nodes. A
// failure returns at once and leaves what was built so far in place, for Close to release.
int CInterfaceLayer::InitFrameGrabber() {
  int nRet = LoadMapFile();
  if (nRet != GC_ERR_SUCCESS) return nRet;
  size_t nSize = 0;
  // Called with no buffer for its effect on m_Description, not for the size. The result is not
  // tested here; the HasBuffer check below decides whether a description was obtained.
  GetGenICamXML(nullptr, 0, &nSize);
  // The description stays until Close; the node map is built outside the
  // port lock, which its reads take after the node map's own.
  const char *pXml;
  uint32_t nXmlSize;
  {
    CVurMutexGuard guard(&m_PortLock);
    if (!m_Description.HasBuffer()) return GC_ERR_INVALID_PARAMETER;
    pXml = m_Description.Data();
    nXmlSize = m_Description.Size();
  }

  // Adapter and parser are made once and reused if this method runs again. The adapter is given
  // its port when it is made, so a reused one needs no second SetPort.
  if (m_pAdapter == nullptr) {
    m_pAdapter = MakeUniqueNoThrow<CTLCXP>();
    if (m_pAdapter == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    m_pAdapter->SetPort(&m_NodeMapPort);
  }
  if (m_pXmlParse == nullptr) {
    m_pXmlParse = MakeUniqueNoThrow<CZtXmlParse>(m_chInterfaceID);
    if (m_pXmlParse == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  }
  nRet = m_pXmlParse->LoadXml(m_pAdapter.get(), pXml, nXmlSize);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  nRet = m_pXmlParse->InvalidateNodes();
  if (nRet != GC_ERR_SUCCESS) {
    TraceLog("qel:InvalidateNodes fail\r\n");
    return nRet;
  }

  // Starts as the number of ports the card offers and ends up as the cap on listed devices in
  // RebuildDeviceList. With a LinkSelector of 2 entries a CXP or XOF card gets 2 ports; if the
  // node cannot be read it gets 4.
  uint32_t nPorts;
  EnumNodeValue stEnum = {};
  switch (m_eKind) {
    case KIND_CXP:
    case KIND_XOF:
      nPorts = m_pXmlParse->GetEnumValue("LinkSelector", &stEnum) == GC_ERR_SUCCESS ? stEnum.nEntryCount : 4;
      break;
    case KIND_CL: {
      StringNodeValue stType = {};
      // A CL card has 1 port when FirmwareVersionType reads exactly "Full". Any other text, or a
      // failed read, gives 2.
      nPorts = m_pXmlParse->GetStringValue("FirmwareVersionType", &stType) == GC_ERR_SUCCESS &&
                       std::strcmp(stType.chValue, "Full") == 0
                   ? 1
                   : 2;
      break;
    }
    case KIND_GEV:
      nPorts = 4;
      break;
    default:
      // Leaves before StreamSelector is read, so neither count changes for an unknown kind.
      return GC_ERR_SUCCESS;
  }
  // Cleared because the LinkSelector read may have filled it, and the same structure now receives
  // StreamSelector.
  stEnum = {};
  const uint32_t nLimit =
      m_pXmlParse->GetEnumValue("StreamSelector", &stEnum) == GC_ERR_SUCCESS ? stEnum.nEntryCount : 4;
  // Taken only after the last node read: node reads take the node map's lock first and the port
  // lock second, so holding the port lock across them would turn that order round and could
  // deadlock. Both counts change under one hold.
  CVurMutexGuard guard(&m_PortLock);
  m_nPortNum = nPorts;
  m_nAttachLimit = nLimit;
  return GC_ERR_SUCCESS;
}

uint32_t CInterfaceLayer::GetPortNum() {
  CVurMutexGuard guard(&m_PortLock);
  return m_nPortNum;
}

uint32_t CInterfaceLayer::GetAttachLimit() {
  CVurMutexGuard guard(&m_PortLock);
  return m_nAttachLimit;
}

// Goes on after a failure so that the remaining cameras and the interface's own resources are
// still released. The first error is the one returned; later ones are dropped.
int CInterfaceLayer::Close() {
  // A camera's close detaches it, which takes the port lock: the lock is not
  // held while a camera closes.
  int nFirstError = GC_ERR_SUCCESS;
  for (uint32_t i = 0; i < ZT_MAX_DEVICES; ++i) {
    CDeviceLayer *pDevice;
    {
      CVurMutexGuard guard(&m_PortLock);
      pDevice = m_pPortSlots[i];
    }
    if (pDevice == nullptr) continue;
    const int nRet = CloseDeviceHandle(pDevice);
    if (nRet != GC_ERR_SUCCESS && nFirstError == GC_ERR_SUCCESS) nFirstError = nRet;
    // A camera that could not be closed through its handle is gone as a
    // handle: its slot must not keep the pointer.
    CVurMutexGuard guard(&m_PortLock);
    // If the slot still holds the pointer, DetachDevice did not clear it, so the slot and the
    // count are corrected here. If it was cleared, the count has already gone down and must not be
    // lowered twice. The pointer is just compared, not followed, since the camera may no longer
    // exist.
    if (m_pPortSlots[i] == pDevice) {
      m_pPortSlots[i] = nullptr;
      if (m_nAttachedNum > 0) --m_nAttachedNum;
    }
  }

  {
    CVurMutexGuard guard(&m_PortLock);
    FreeDeviceList();
    m_pDriver.reset();
    m_Description.Free();
    m_RegFiles.Clear();
  }
  // Comes after the block above so that the port lock has been given up by then.
  ReleaseFrameGrabber();
  return nFirstError;
}

void CInterfaceLayer::ReleaseFrameGrabber() {
  // Outside the port lock: the node map's lock comes before the port lock
  // whenever it reads a register.
  m_pAdapter.reset();
  if (m_pXmlParse != nullptr) m_pXmlParse->ReleaseNodeMap();
  m_pXmlParse.reset();
}

// The caller holds the port lock. This gives the records' memory back, whereas RebuildDeviceList
// keeps the records and overwrites them.
void CInterfaceLayer::FreeDeviceList() {
  for (std::unique_ptr<DeviceInfoRecord> &pRecord : m_pDeviceList) pRecord.reset();
  m_nDeviceNum = 0;
}

// The parent answers from the stored interface ID; nothing is read from m_stRecord here.
int CInterfaceLayer::GetIFInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (m_pParent == nullptr) return GC_ERR_NOT_INITIALIZED;
  return m_pParent->GetInterfaceInfo(m_chInterfaceID, iInfoCmd, piType, pBuffer, piSize);
}

// Succeeds even when Init was given no parent; the handle written is then null.
int CInterfaceLayer::GetParentTL(TL_HANDLE *phSystem) {
  if (phSystem == nullptr) return GC_ERR_INVALID_PARAMETER;
  *phSystem = m_pParent;
  return GC_ERR_SUCCESS;
}

void *CInterfaceLayer::GetDriverContext() { return m_pDriver != nullptr ? m_pDriver->GetContext() : nullptr; }

// Reports the list as the last rebuild left it, without asking the driver. Before the first
// rebuild or after Close there is nothing to count.
int CInterfaceLayer::GetNumDevices(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  *piNum = m_nDeviceNum;
  return GC_ERR_SUCCESS;
}

// The ID handed out is the serial number, which FindDevice matches exactly. The index is checked
// under the same lock as the read, so a rebuild cannot shorten the list in between.
int CInterfaceLayer::GetDeviceID(uint32_t iIndex, char *sDeviceID, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  if (iIndex >= m_nDeviceNum) return GC_ERR_INVALID_INDEX;
  const char *pSerial = DeviceSerialNumber(*m_pDeviceList[iIndex]);
  if (pSerial == nullptr) return GC_ERR_NOT_IMPLEMENTED;
  return AnswerText(pSerial, nullptr, sDeviceID, piSize);
}

// Holds the port lock for the whole rebuild, since the count is zero and records are half written
// while it runs.
int CInterfaceLayer::UpdateDeviceList(bool8_t *pbChanged, uint64_t) {
  CVurMutexGuard guard(&m_PortLock);
  return RebuildDeviceList(pbChanged);
}

// The caller must hold the port lock; UpdateDeviceList and FindDeviceForOpen do. The count is
// cleared first, so a driver failure leaves an empty list rather than old entries. Camera slots
// are not touched, so after a rebuild a slot's index may no longer match its camera's entry.
int CInterfaceLayer::RebuildDeviceList(bool8_t *pbChanged) {
  m_nDeviceNum = 0;
  if (m_pDriver == nullptr) return GC_ERR_NOT_INITIALIZED;
  int nRet = m_pDriver->UpdateDeviceListInner(pbChanged);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  uint32_t nNum = 0;
  nRet = m_pDriver->GetNumDevices(&nNum);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // The cap applies to the driver's devices before they are read: with 6 found and 4 ports,
  // indexes 0 to 3 are tried, and a failed one is not made up for by index 4.
  if (nNum > m_nPortNum) nNum = m_nPortNum;
  if (nNum > ZT_MAX_DEVICES) nNum = ZT_MAX_DEVICES;
  for (uint32_t i = 0; i < nNum; ++i) {
    std::unique_ptr<DeviceInfoRecord> &pSlot = m_pDeviceList[m_nDeviceNum];
    if (pSlot == nullptr) pSlot = MakeUniqueNoThrow<DeviceInfoRecord>();
    if (pSlot == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    DeviceInfoRecord *pRecord = pSlot.get();
    std::memset(pRecord, 0, sizeof(*pRecord));
    // A device whose data cannot be read is left out without a gap, as m_nDeviceNum does not
    // advance and its record is used again. With 3 devices and index 1 failing, entries 0 and 1
    // hold driver devices 0 and 2.
    if (m_pDriver->GetDeviceInfo(i, pRecord) != GC_ERR_SUCCESS) continue;
    OnDeviceListed(m_nDeviceNum, *pRecord);
    ++m_nDeviceNum;
  }
  return GC_ERR_SUCCESS;
}

// The caller holds the port lock and must copy the record before giving it up, because a rebuild
// overwrites records in place. The exact pass runs over the whole list first: with "AB1" listed
// before "AB12", a search for "AB12" would otherwise stop at "AB1", which it contains.
const DeviceInfoRecord *CInterfaceLayer::FindDevice(const char *sDeviceID) const {
  for (uint32_t i = 0; i < m_nDeviceNum; ++i) {
    const char *pSerial = DeviceSerialNumber(*m_pDeviceList[i]);
    if (pSerial != nullptr && std::strcmp(pSerial, sDeviceID) == 0) return m_pDeviceList[i].get();
  }
  // An ID that carries the serial number with more text around it.
  for (uint32_t i = 0; i < m_nDeviceNum; ++i) {
    const char *pSerial = DeviceSerialNumber(*m_pDeviceList[i]);
    if (pSerial != nullptr && std::strstr(sDeviceID, pSerial) != nullptr) return m_pDeviceList[i].get();
  }
  return nullptr;
}

// Searches the present list and does not refresh it; an unknown ID is an error at once. The caller
// gets a copy that later rebuilds cannot change.
int CInterfaceLayer::GetDeviceInfo(const char *sDeviceID, DeviceInfoRecord *pRecord) {
  if (sDeviceID == nullptr || pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  const DeviceInfoRecord *pFound = FindDevice(sDeviceID);
  if (pFound == nullptr) return GC_ERR_INVALID_ID;
  *pRecord = *pFound;
  return GC_ERR_SUCCESS;
}

// Differs from GetDeviceInfo by rebuilding the list once when the ID is not in it, so a camera
// connected since the last update can be opened. Search, rebuild and second search share one lock
// hold.
int CInterfaceLayer::FindDeviceForOpen(const char *sDeviceID, DeviceInfoRecord *pRecord) {
  if (sDeviceID == nullptr || pRecord == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  const DeviceInfoRecord *pFound = FindDevice(sDeviceID);
  if (pFound == nullptr) {
    const int nRet = RebuildDeviceList(nullptr);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    pFound = FindDevice(sDeviceID);
  }
  if (pFound == nullptr) return GC_ERR_INVALID_ID;
  *pRecord = *pFound;
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::GetDeviceInfo(const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize) {
  // A null buffer passes whatever the size, as it asks for the length needed. A buffer with size
  // zero is refused.
  if (piSize == nullptr || sDeviceID == nullptr || piType == nullptr || (pBuffer != nullptr && *piSize == 0))
    return GC_ERR_INVALID_PARAMETER;
  DeviceInfoRecord stRecord;
  // Works on a copy, so the port lock is already free while the answer is made, including during
  // the in-use query below.
  const int nRet = GetDeviceInfo(sDeviceID, &stRecord);
  if (nRet != GC_ERR_SUCCESS) return nRet;

  const uint32_t nType = stRecord.nTLayerType;
  const GigEDeviceInfo &gige = stRecord.SpecialInfo.stGigEInfo;
  const Usb3DeviceInfo &usb3 = stRecord.SpecialInfo.stUsb3Info;
  const GenTLDeviceInfo &gentl = stRecord.SpecialInfo.stGenTLInfo;
  const bool bGigE = IsGigEDeviceType(nType);
  const bool bUsb3 = IsUsb3DeviceType(nType);
  const bool bGrabber = IsGrabberDeviceType(nType);
  if (!bGigE && !bUsb3 && !bGrabber) return GC_ERR_NOT_IMPLEMENTED;

  switch (iInfoCmd) {
    case DEVICE_INFO_ID:
      // Returns the caller's own text, so an ID with more text around the serial number comes back
      // unchanged. The leading :: is needed because the member SetStringValue hides the free
      // function.
      return ::SetStringValue(piType, pBuffer, piSize, sDeviceID);
    case DEVICE_INFO_VENDOR:
      if (bGigE) return AnswerField(gige.chManufacturerName, piType, pBuffer, piSize);
      return bUsb3 ? AnswerField(usb3.chVendorName, piType, pBuffer, piSize)
                   : AnswerField(gentl.chVendorName, piType, pBuffer, piSize);
    case DEVICE_INFO_MODEL:
      return ::SetStringValue(piType, pBuffer, piSize, DeviceModelName(stRecord));
    case DEVICE_INFO_TLTYPE: {
      const char *pName = DeviceTypeName(m_stRecord.chTLType, nType);
      if (pName == nullptr) return GC_ERR_NOT_IMPLEMENTED;
      return ::SetStringValue(piType, pBuffer, piSize, pName);
    }
    case DEVICE_INFO_DISPLAYNAME: {
      // Builds model, then serial number in brackets: "M1" and "123" give "M1(123)". The serial
      // number is not null here, since FindDevice matches no record without one.
      char chName[256] = {};
      VUR_STRCAT_S(chName, sizeof(chName), DeviceModelName(stRecord));
      VUR_STRCAT_S(chName, sizeof(chName), "(");
      VUR_STRCAT_S(chName, sizeof(chName), DeviceSerialNumber(stRecord));
      VUR_STRCAT_S(chName, sizeof(chName), ")");
      return ::SetStringValue(piType, pBuffer, piSize, chName);
    }
    case DEVICE_INFO_ACCESS_STATUS: {
      // In-use state is asked for afresh on each query through a temporary driver object on the
      // same folders, not taken from the slots. It is BUSY for any nonzero answer, otherwise
      // READWRITE.
      const CDeviceDriver driver(m_pFolders);
      const int32_t nStatus =
          driver.IsDeviceInUse(&stRecord) != 0 ? DEVICE_ACCESS_STATUS_BUSY : DEVICE_ACCESS_STATUS_READWRITE;
      return SetInt32Value(piType, pBuffer, piSize, nStatus);
    }
    case DEVICE_INFO_USER_DEFINED_NAME:
      if (bGigE) return AnswerField(gige.chUserDefinedName, piType, pBuffer, piSize);
      return bUsb3 ? AnswerField(usb3.chUserDefinedName, piType, pBuffer, piSize)
                   : AnswerField(gentl.chUserDefinedName, piType, pBuffer, piSize);
    case DEVICE_INFO_SERIAL_NUMBER:
      return ::SetStringValue(piType, pBuffer, piSize, DeviceSerialNumber(stRecord));
    case DEVICE_INFO_VERSION:
      if (bGigE) return AnswerField(gige.chDeviceVersion, piType, pBuffer, piSize);
      return bUsb3 ? AnswerField(usb3.chDeviceVersion, piType, pBuffer, piSize)
                   : AnswerField(gentl.chDeviceVersion, piType, pBuffer, piSize);
    // For GigE this is the same field as DEVICE_INFO_VENDOR; for USB3 and grabber devices it is a
    // different one.
    case 1001:
      if (bGigE) return AnswerField(gige.chManufacturerName, piType, pBuffer, piSize);
      return bUsb3 ? AnswerField(usb3.chManufacturerName, piType, pBuffer, piSize)
                   : AnswerField(gentl.chManufacturerInfo, piType, pBuffer, piSize);
    // The GigE and USB3 fields below are read from their place in the record
    // whatever the device's kind, as the parts overlay one another.
    case 1002:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(gige.nIpCfgOption));
    case 1003:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(gige.nIpCfgCurrent));
    case 1004:
      // The cast keeps the bits but not the sign: a stored 0xC0A80001 is answered as -1062731775,
      // so the reader must treat it as unsigned again.
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(gige.nCurrentIp));
    case 1005:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(gige.nCurrentSubNetMask));
    case 1006:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(gige.nDefultGateWay));
    case 1007:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(gige.nNetExport));
    case 1008:
      // The high part is widened before the shift, as shifting a 32-bit value by 32 is undefined.
      // High 0x0011 and low 0x22334455 give 0x001122334455.
      return SetInt64Value(
          piType, pBuffer, piSize,
          static_cast<int64_t>((static_cast<uint64_t>(stRecord.nMacAddrHigh) << 32) | stRecord.nMacAddrLow));
    case 1010:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(stRecord.nDevTypeInfo));
    case 2009:
      return AnswerField(usb3.chDeviceGUID, piType, pBuffer, piSize);
    case 2010:
      return SetInt32Value(piType, pBuffer, piSize, usb3.CrtlInEndPoint);
    case 2011:
      return SetInt32Value(piType, pBuffer, piSize, usb3.CrtlOutEndPoint);
    case 2012:
      return SetInt32Value(piType, pBuffer, piSize, usb3.StreamEndPoint);
    case 2013:
      return SetInt32Value(piType, pBuffer, piSize, usb3.EventEndPoint);
    case 2014:
      return SetInt32Value(piType, pBuffer, piSize, usb3.idVendor);
    case 2015:
      return SetInt32Value(piType, pBuffer, piSize, usb3.idProduct);
    case 2016:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(usb3.nDeviceNumber));
    case 2017:
      return AnswerField(usb3.chFamilyName, piType, pBuffer, piSize);
    case 2018:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(usb3.nbcdUSB));
    case 2019:
      return SetInt32Value(piType, pBuffer, piSize, static_cast<int32_t>(usb3.nDeviceAddress));
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// AttachDevice does not test the limit itself, so this has to be asked before a camera is
// attached.
bool CInterfaceLayer::CanAttachDevice() {
  CVurMutexGuard guard(&m_PortLock);
  return static_cast<uint32_t>(m_nAttachedNum) < m_nAttachLimit;
}

// Puts the camera in the slot with the same index as its list entry, found by serial number or,
// failing that, by MatchDeviceEntry. OnDeviceAttached runs only for a camera placed this way, not
// for one given a slot from the top.
void CInterfaceLayer::AttachDevice(CDeviceLayer *pDevice, DeviceInfoRecord stRecord) {
  if (pDevice == nullptr) return;
  CVurMutexGuard guard(&m_PortLock);
  const char *pSerial = DeviceSerialNumber(stRecord);
  uint32_t nIndex = ZT_MAX_DEVICES;
  for (uint32_t i = 0; i < m_nDeviceNum && pSerial != nullptr; ++i) {
    const char *pEntrySerial = DeviceSerialNumber(*m_pDeviceList[i]);
    if (pEntrySerial != nullptr && std::strcmp(pEntrySerial, pSerial) == 0) {
      nIndex = i;
      break;
    }
  }
  if (nIndex == ZT_MAX_DEVICES) nIndex = MatchDeviceEntry(stRecord);
  // An index of ZT_MAX_DEVICES or more counts as no match and must be ruled out before the slot is
  // read.
  if (nIndex < ZT_MAX_DEVICES && m_pPortSlots[nIndex] == nullptr) {
    m_pPortSlots[nIndex] = pDevice;
    OnDeviceAttached(nIndex, stRecord);
  } else {
    // The list was rebuilt since the camera was found, or its slot is taken:
    // it still gets a slot, so that closing the interface closes it. Slots
    // are taken from the top, away from the listed entries.
    for (uint32_t i = ZT_MAX_DEVICES; i-- > 0;) {
      if (m_pPortSlots[i] == nullptr) {
        m_pPortSlots[i] = pDevice;
        break;
      }
    }
  }
  // Counts the camera whichever way it was placed. DetachDevice likewise lowers the count without
  // regard to the slot search, so the two balance.
  ++m_nAttachedNum;
}

// Close reaches this through the camera's own close, which is why it holds no port lock at that
// point. The route lock must come first here; taking the two the other way round elsewhere could
// deadlock.
void CInterfaceLayer::DetachDevice(CDeviceLayer *pDevice) {
  if (pDevice == nullptr) return;
  // A trigger command that found this camera sets its events first.
  CVurMutexGuard routeGuard(&m_RouteLock);
  CVurMutexGuard guard(&m_PortLock);
  uint32_t nSlot = 0;
  while (nSlot < ZT_MAX_DEVICES && m_pPortSlots[nSlot] != pDevice) ++nSlot;
  if (nSlot < ZT_MAX_DEVICES) m_pPortSlots[nSlot] = nullptr;
  // Called even when no slot held the camera; nSlot is then ZT_MAX_DEVICES, which the callee must
  // not use as an index.
  OnDeviceDetached(nSlot, pDevice);
  if (m_nAttachedNum > 0) --m_nAttachedNum;
}

// Apart from the interface ID the answers are constants, the same for every m_eKind, so nothing
// here needs the port lock.
int CInterfaceLayer::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  const PortInfoAnswers answers = {
      m_chInterfaceID, "GEV", "VIR GenTL Producer", "GEV", "TLInterface", "1.0.0.0", "Device", true, true};
  return AnswerPortInfo(iInfoCmd, answers, piType, pBuffer, piSize);
}

// One URL, which goes with GetPortURLInfo refusing every index but 0.
int CInterfaceLayer::GetNumPortURLs(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piNum = 1;
  return GC_ERR_SUCCESS;
}

// The caller holds the port lock, which guards m_stUrlInfo and m_Description. Model "M1" with a
// description of 8192 bytes gives "local:M1.xml;100000;2000", the size being in hex.
void CInterfaceLayer::BuildUrl() {
  PortUrlInfo &url = m_stUrlInfo;
  std::memset(url.chURL, 0, sizeof(url.chURL));
  const int nLength = VUR_SPRINTF_S(url.chURL, sizeof(url.chURL), "local:%s.xml;100000;%x", m_stRecord.chModelName,
                                    m_Description.Size());
  VUR_STRCPY_S(url.chFileName, sizeof(url.chFileName), m_stRecord.chModelName);
  url.nDescriptionAddress = DESCRIPTION_ADDRESS;
  url.nURLScheme = URL_SCHEME_LOCAL;
  url.nReserved = 0;
  // Counts the terminator and one more zero byte, which the memset above supplies: the 24
  // characters of that example give 26. A failed or empty print leaves 2.
  url.nURLLength = nLength > 0 ? static_cast<uint32_t>(nLength) + 2 : 2;
  url.nDescriptionSize = m_Description.Size();
  TraceLog("URL[%s], nURLLen[%d]", url.chURL, static_cast<int>(url.nURLLength));
}

int CInterfaceLayer::GetPortURL(char *sURL, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_PortLock);
  // A zero size means the URL has not been built. While there is no description the size stays
  // zero, so the URL is built again on each request until one is loaded.
  if (m_stUrlInfo.nDescriptionSize == 0) BuildUrl();
  return AnswerBytes(m_stUrlInfo.chURL, m_stUrlInfo.nURLLength, INFO_DATATYPE_STRING, nullptr, sURL, piSize);
}

int CInterfaceLayer::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                    size_t *piSize) {
  // Bad pointers are reported before a bad index, so a call with both gets
  // GC_ERR_INVALID_PARAMETER.
  if (piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0)) return GC_ERR_INVALID_PARAMETER;
  if (iURLIndex != 0) return GC_ERR_NOT_AVAILABLE;
  CVurMutexGuard guard(&m_PortLock);
  if (m_stUrlInfo.nDescriptionSize == 0) BuildUrl();
  switch (iInfoCmd) {
    case URL_INFO_URL:
      return AnswerBytes(m_stUrlInfo.chURL, m_stUrlInfo.nURLLength, INFO_DATATYPE_STRING, piType, pBuffer, piSize);
    case URL_INFO_FILE_SIZE:
      return AnswerNumberTruncated<uint64_t>(m_stUrlInfo.nDescriptionSize, INFO_DATATYPE_UINT64, piType, pBuffer,
                                             piSize);
    case URL_INFO_FILENAME:
      return AnswerText(m_stUrlInfo.chFileName, piType, pBuffer, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// This and the node calls below need the parser, which exists only once InitFrameGrabber has made
// it and until Close. They take no port lock, because a node access takes the node map's lock
// first and the port lock inside it.
int CInterfaceLayer::GetIntValueEx(const char *pName, IntNodeValueEx *pValue) {
  return m_pXmlParse ? m_pXmlParse->GetIntValueEx(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CInterfaceLayer::SetIntValue(const char *pName, int64_t nValue) {
  return m_pXmlParse ? m_pXmlParse->SetIntValue(pName, nValue) : GC_ERR_NOT_INITIALIZED;
}

int CInterfaceLayer::GetEnumValue(const char *pName, EnumNodeValue *pValue) {
  return m_pXmlParse ? m_pXmlParse->GetEnumValue(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CInterfaceLayer::SetEnumValue(const char *pName, uint32_t nValue) {
  return m_pXmlParse ? m_pXmlParse->SetEnumValue(pName, nValue) : GC_ERR_NOT_INITIALIZED;
}

int CInterfaceLayer::ExecuteCommand(const char *pName) {
  return m_pXmlParse ? m_pXmlParse->ExecuteCommand(pName) : GC_ERR_NOT_INITIALIZED;
}

int CInterfaceLayer::GetStringValue(const char *pName, StringNodeValue *pValue) {
  return m_pXmlParse ? m_pXmlParse->GetStringValue(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CInterfaceLayer::SetStringValue(const char *pName, const char *pValue) {
  return m_pXmlParse ? m_pXmlParse->SetStringValue(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

// Asks the driver again under the stored ID and fills the caller's record; the copy in m_stRecord
// stays as Init left it.
int CInterfaceLayer::OpenInterface(InterfaceInfoRecord *pRecord) {
  if (!m_pDriver) return GC_ERR_NOT_INITIALIZED;
  return m_pDriver->OpenInterface(m_chInterfaceID, pRecord);
}
