#include "TransportLayer/TransportLayerVIR.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "DeviceCtrl/InterfaceDriver.h"
#include "GenTLImp/CloseSequences.h"
#include "Info/InfoAnswer.h"
#include "Memory/NoThrow.h"
#include "Tools/InnerTool.h"
#include "VurRuntime.h"

namespace {

// The URL names the description file without its extension.
const char kXmlName[] = "ZtInterface";

const char *const kTLTexts[] = {
    "ZtProducerVIR.dll",   // TL_INFO_ID
    "GEV",                 // TL_INFO_VENDOR
    "VIR GenTL Producer",  // TL_INFO_MODEL
    "1.0.0.0",             // TL_INFO_VERSION
    "GEV",                 // TL_INFO_TLTYPE
    "ZtProducerVIR.dll",   // TL_INFO_NAME
    nullptr,               // TL_INFO_PATHNAME
    "VIR GenTL Producer",  // TL_INFO_DISPLAYNAME
};

// Path of the loaded library file, or empty when it cannot be named.
const char *LibraryPath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&LibraryPath), &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  return "";
}

// Maps an information command to the entry's own buffer, so the result lives only as long as the
// entry and has to be used under the list lock. Numbers above 1000 lie in GenTL's custom command
// range, for example 1005 yields the model name. Null stands for an unsupported command, which
// GetInterfaceInfo turns into GC_ERR_NOT_IMPLEMENTED.
const char *EntryText(const TLInterfaceEntry &entry, INTERFACE_INFO_CMD iInfoCmd) {
  switch (iInfoCmd) {
    case INTERFACE_INFO_ID:
      return entry.chInterfaceID;
    case INTERFACE_INFO_DISPLAYNAME:
      return entry.chDisplayName;
    case INTERFACE_INFO_TLTYPE:
      return entry.chTLType;
    case 1001:
      return entry.chSerialNumber;
    case 1005:
      return entry.chModelName;
    case 1006:
      return entry.chDeviceVersion;
    case 1007:
      return entry.chManufacturer;
    case 1008:
      return entry.chUserDefinedName;
    default:
      return nullptr;
  }
}

}  // namespace

// A null argument is replaced by the NoBaseFolders object, so m_pFolders is never null and
// GetBaseFolders can dereference it unchecked.
CTransportLayerVIR::CTransportLayerVIR(const CBaseFolders *pFolders)
    : m_pFolders(pFolders != nullptr ? pFolders : &NoBaseFolders()) {
  Init();
}

CTransportLayerVIR::~CTransportLayerVIR() { Destroy(); }

int CTransportLayerVIR::Init() {
  CVurMutexGuard guard(&m_ListMutex);
  FreeEntries();
  // The handles are forgotten here, not closed; closing them is the work of Destroy.
  std::memset(m_hOpenInterfaces, 0, sizeof(m_hOpenInterfaces));
  std::memset(m_chURL, 0, sizeof(m_chURL));
  std::memset(m_chXmlName, 0, sizeof(m_chXmlName));
  m_nURLLength = m_nReserved = m_nURLScheme = m_nXmlAddress = m_nURLXmlSize = m_nXmlSize = 0;
  return GC_ERR_SUCCESS;
}

void CTransportLayerVIR::FreeEntries() {
  for (std::unique_ptr<TLInterfaceEntry> &pEntry : m_pEntries) pEntry.reset();
  m_nEntryNum = 0;
}

int CTransportLayerVIR::Destroy() {
  // Closing an interface removes it from the table; every entry is tried,
  // also past an entry that an earlier close left empty.
  for (IF_HANDLE &hIface : m_hOpenInterfaces) {
    // The slot is emptied before the close, so the handle is already out of the table while
    // CloseInterfaceHandle runs. The list lock is taken only after the last close.
    IF_HANDLE hClose = hIface;
    hIface = nullptr;
    if (hClose != nullptr) CloseInterfaceHandle(hClose);
  }
  CVurMutexGuard guard(&m_ListMutex);
  FreeEntries();
  m_nXmlSize = 0;
  return GC_ERR_SUCCESS;
}

int CTransportLayerVIR::GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0)) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nCmd = static_cast<uint32_t>(iInfoCmd);
  if (nCmd > TL_INFO_GENTL_VER_MINOR) return GC_ERR_NOT_IMPLEMENTED;
  switch (nCmd) {
    case TL_INFO_PATHNAME: {
      const char *pPath = LibraryPath();
      if (pPath[0] == '\0') {
        *piType = INFO_DATATYPE_STRING;
        *piSize = 0;
        return GC_ERR_SUCCESS;
      }
      return AnswerText(pPath, piType, pBuffer, piSize);
    }
    case TL_INFO_CHAR_ENCODING:
      return AnswerNumberTruncated<int32_t>(TL_CHAR_ENCODING_UTF8, INFO_DATATYPE_INT32, piType, pBuffer, piSize);
    case TL_INFO_GENTL_VER_MAJOR:
      return AnswerNumberTruncated<uint32_t>(1, INFO_DATATYPE_UINT32, piType, pBuffer, piSize);
    case TL_INFO_GENTL_VER_MINOR:
      return AnswerNumberTruncated<uint32_t>(5, INFO_DATATYPE_UINT32, piType, pBuffer, piSize);
    default:
      return AnswerText(kTLTexts[nCmd], piType, pBuffer, piSize);
  }
}

// The timeout is ignored: the call waits for the lock and for the driver however long they take.
int CTransportLayerVIR::UpdateInterfaceList(bool8_t *pbChanged, uint64_t) {
  CVurMutexGuard guard(&m_ListMutex);
  return RebuildEntries(pbChanged);
}

// Since the old entries go first, a driver error leaves an empty list, and a failed allocation
// leaves the entries copied so far. pbChanged is only handed on to the driver, and
// FindInterfaceForOpen passes null for it.
int CTransportLayerVIR::RebuildEntries(bool8_t *pbChanged) {
  FreeEntries();
  int nRet = CInterfaceDriver::UpdateInterfaceList(*m_pFolders, pbChanged);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  uint32_t nNum = 0;
  nRet = CInterfaceDriver::GetNumInterfaces(&nNum);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  for (uint32_t i = 0; i < nNum && m_nEntryNum < ZT_MAX_INTERFACES; ++i) {
    InterfaceInfoRecord stRecord;
    // A record that cannot be read is skipped without a gap, so list indexes can differ from
    // driver indexes: if record 1 of 0 to 2 fails, entry 1 holds record 2.
    if (CInterfaceDriver::GetInterfaceInfo(i, &stRecord) != GC_ERR_SUCCESS) continue;
    std::unique_ptr<TLInterfaceEntry> pEntry = MakeUniqueNoThrow<TLInterfaceEntry>();
    if (pEntry == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    std::memcpy(pEntry->chInterfaceID, stRecord.chInterfaceID, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chDisplayName, stRecord.chDisplayName, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chSerialNumber, stRecord.chSerialNumber, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chModelName, stRecord.chModelName, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chManufacturer, stRecord.chManufacturer, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chDeviceVersion, stRecord.chDeviceVersion, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chUserDefinedName, stRecord.chUserDefinedName, ZT_INFO_TEXT_SIZE);
    std::memcpy(pEntry->chTLType, stRecord.chTLType, ZT_INFO_TEXT_SIZE);
    m_pEntries[m_nEntryNum++] = std::move(pEntry);
  }
  return GC_ERR_SUCCESS;
}

int CTransportLayerVIR::GetNumInterfaces(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_ListMutex);
  *piNum = m_nEntryNum;
  return GC_ERR_SUCCESS;
}

int CTransportLayerVIR::GetInterfaceID(uint32_t iIndex, char *sID, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The lock is held until the text is answered, because a rebuild in between would free the
  // entry.
  CVurMutexGuard guard(&m_ListMutex);
  if (iIndex >= m_nEntryNum) return GC_ERR_INVALID_INDEX;
  return AnswerText(m_pEntries[iIndex]->chInterfaceID, nullptr, sID, piSize);
}

int CTransportLayerVIR::GetInterfaceInfo(const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                         void *pBuffer, size_t *piSize) {
  // A null pBuffer passes whatever the size says; only a real buffer needs a nonzero size.
  if (sIfaceID == nullptr || piSize == nullptr || piType == nullptr || (pBuffer != nullptr && *piSize == 0))
    return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_ListMutex);
  const TLInterfaceEntry *pEntry = nullptr;
  for (uint32_t i = 0; i < m_nEntryNum && pEntry == nullptr; ++i) {
    if (std::strcmp(m_pEntries[i]->chInterfaceID, sIfaceID) == 0) pEntry = m_pEntries[i].get();
  }
  if (pEntry == nullptr) return GC_ERR_INVALID_ID;
  const char *pText = EntryText(*pEntry, iInfoCmd);
  if (pText == nullptr) return GC_ERR_NOT_IMPLEMENTED;
  return AnswerText(pText, piType, pBuffer, piSize);
}

bool CTransportLayerVIR::HasEntry(const char *sIfaceID) const {
  for (uint32_t i = 0; i < m_nEntryNum; ++i) {
    if (std::strcmp(m_pEntries[i]->chInterfaceID, sIfaceID) == 0) return true;
  }
  return false;
}

int CTransportLayerVIR::FindInterfaceForOpen(const char *sIfaceID) {
  if (sIfaceID == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_ListMutex);
  if (HasEntry(sIfaceID)) return GC_ERR_SUCCESS;
  // The rebuild replaces the whole list even if the ID stays unknown, so indexes fetched earlier
  // may then name other interfaces.
  const int nRet = RebuildEntries(nullptr);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  return HasEntry(sIfaceID) ? GC_ERR_SUCCESS : GC_ERR_INVALID_ID;
}

// Takes the first free slot and does not look for duplicates. When the table is full the handle is
// not recorded, so Destroy will not close it.
int CTransportLayerVIR::SetInterfaceHandle(IF_HANDLE hIface) {
  for (IF_HANDLE &hEntry : m_hOpenInterfaces) {
    if (hEntry == nullptr) {
      hEntry = hIface;
      return GC_ERR_SUCCESS;
    }
  }
  return GC_ERR_RESOURCE_EXHAUSTED;
}

void CTransportLayerVIR::RemoveInterfaceHandle(IF_HANDLE hIface) {
  if (hIface == nullptr) return;
  for (IF_HANDLE &hEntry : m_hOpenInterfaces) {
    if (hEntry == hIface) hEntry = nullptr;
  }
}

int CTransportLayerVIR::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  static const PortInfoAnswers kAnswers = {
      "ZtProducerVIR.dll", "GEV", "VIR GenTL Producer", "GEV", "TLSystem", "1.0.0.0", "ZtProducerVIR.dll", true, true};
  return AnswerPortInfo(iInfoCmd, kAnswers, piType, pBuffer, piSize);
}

int CTransportLayerVIR::BuildUrl() {
  VUR_STRCPY_S(m_chXmlName, sizeof(m_chXmlName), kXmlName);
  m_nURLScheme = URL_SCHEME_LOCAL;
  m_nXmlAddress = XML_ADDRESS;
  m_nReserved = 0;
  m_nURLXmlSize = m_nXmlSize;
  std::memset(m_chURL, 0, sizeof(m_chURL));
  const int nLength =
      VUR_SPRINTF_S(m_chURL, sizeof(m_chURL), "Local:%s.%s;%#x;%x", m_chXmlName, "xml", m_nXmlAddress, m_nURLXmlSize);
  // Two bytes must remain after the text, so 510 characters is the longest URL accepted in the
  // 512-byte buffer.
  if (nLength < 0 || nLength > static_cast<int>(URL_SIZE) - 2) {
    TraceLog("print url error");
    return GC_ERR_ERROR;
  }
  // Counts the terminating zero and one more zero byte, both present because the buffer was
  // cleared first. With size 0 the text is "Local:ZtInterface.xml;0x186a0;0", 31 characters,
  // giving a length of 33.
  m_nURLLength = static_cast<uint32_t>(nLength) + 2;
  return GC_ERR_SUCCESS;
}

int CTransportLayerVIR::GetPortURL(char *sURL, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // A zero size marks the URL as not built. Because the description size is 0 as well, the mark
  // never clears and each call builds the same text again.
  if (m_nURLXmlSize == 0) {
    const int nRet = BuildUrl();
    if (nRet != GC_ERR_SUCCESS) return nRet;
  }
  return AnswerText(m_chURL, nullptr, sURL, piSize);
}

int CTransportLayerVIR::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                       size_t *piSize) {
  if (piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0)) return GC_ERR_INVALID_PARAMETER;
  if (iURLIndex != 0) return GC_ERR_NOT_AVAILABLE;
  if (m_nURLXmlSize == 0) {
    const int nRet = BuildUrl();
    if (nRet != GC_ERR_SUCCESS) return nRet;
  }
  switch (iInfoCmd) {
    case URL_INFO_URL:
      // Answers m_nURLLength bytes, including both trailing zeros, whereas GetPortURL hands the
      // same buffer over as plain text.
      return AnswerBytes(m_chURL, m_nURLLength, INFO_DATATYPE_STRING, piType, pBuffer, piSize);
    case URL_INFO_FILE_SIZE:
      return AnswerNumberTruncated<uint64_t>(m_nXmlSize, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
    case URL_INFO_FILENAME:
      return AnswerText(m_chXmlName, piType, pBuffer, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

int CTransportLayerVIR::GetNumPortURLs(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piNum = 1;
  return GC_ERR_SUCCESS;
}

int CTransportLayerVIR::ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // The read must lie wholly inside the description window, compared without
  // any sum that could wrap. The window is empty, so only an empty read at
  // its start succeeds.
  const uint64_t nStart = m_nXmlAddress;
  // The first two tests keep both subtractions in the third from wrapping. The start is 0 until
  // BuildUrl sets it to 100000; from then on a read of 0 bytes at 100000 passes, while 1 byte
  // there fails the size test.
  if (iAddress < nStart || *piSize > m_nURLXmlSize || iAddress - nStart > m_nURLXmlSize - *piSize)
    return GC_ERR_INVALID_PARAMETER;
  return GC_ERR_SUCCESS;
}

int CTransportLayerVIR::WritePort(uint64_t, const void *, size_t *) { return GC_ERR_NOT_IMPLEMENTED; }
