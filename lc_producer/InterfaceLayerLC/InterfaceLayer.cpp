/*
 * Serves the interface module's port information, its XML description, stacked register access,
 * the list of device handles and a few node-map parameters, all on top of one GenCP channel.
 * OpenGenCPChannel has to succeed before anything that reads the card. The description comes in
 * stages: GetPortXMLInfo finds its address and size, CacheInterfaceXmlFile fetches it from the
 * disk cache or the card and parses it, and ReadXmlWindow then answers reads from the copy in
 * memory. Locks nest as m_XmlLock, m_CacheLock, m_GenCPChannelLock, and a new path must keep that
 * order.
 */
#include "InterfaceLayerLC/InterfaceLayer.h"

#include <cstring>
#include <new>
#include <string>

#include "DriverLayer/LightController/DriverProxy.h"
#include "EventModule/EventModule.h"
#include "InterfaceLayer/GenCPModule.h"
#include "Tools/CacheXmlToFile.h"
#include "Tools/Upgrade.h"
#include "XmlParserImp/XmlParser.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/PortUrlInfo.h"
#include "ZtGenTLImp/StackedAccess.h"
#include "ZtGenTLImp/ValueSetters.h"

#define IF_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, m_chInterfaceID, __VA_ARGS__)

namespace {

// Value of the format field that marks a zipped description; every other value is handled as plain
// XML.
constexpr uint32_t FILE_FORMAT_ZIPPED = 1;

// Takes bits 10 to 15 of the schema word, which must already be in host order. For example
// 0x01010400 shifted right by 10 is 0x4041, and the mask leaves 1, a zipped file.
uint32_t FileFormat(const URL_INFO_RECORD &stInfo) { return (stInfo.nFileFormatSchema >> 10) & 0x3F; }

// Swaps unconditionally, which is right on a little-endian host: the bytes 00 00 00 01 load as
// 0x01000000 and become 1.
uint32_t FromBigEndian32(uint32_t nValue) { return __builtin_bswap32(nValue); }
uint64_t FromBigEndian64(uint64_t nValue) { return __builtin_bswap64(nValue); }

}  // namespace

// The zeroed URL record matters beyond tidiness: a file size of 0 is how GetURLInfo and
// ReadXmlWindow recognise that the card's record has not been read yet.
CInterfaceLayer::CInterfaceLayer() {
  (void)VUR_MEMSET_S(m_chInterfaceID, sizeof(m_chInterfaceID), 0, sizeof(m_chInterfaceID));
  std::memset(m_chManufacturer, 0, sizeof(m_chManufacturer));
  std::memset(m_chModel, 0, sizeof(m_chModel));
  std::memset(m_chDeviceVersion, 0, sizeof(m_chDeviceVersion));
  (void)VUR_MEMSET_S(&m_stUrlInfo, sizeof(m_stUrlInfo), 0, sizeof(m_stUrlInfo));
  (void)VUR_MEMSET_S(m_chURL, sizeof(m_chURL), 0, sizeof(m_chURL));
}

// The qualified name makes it plain that this class's own DeInit runs; an override in a derived
// class is already out of reach in a destructor.
CInterfaceLayer::~CInterfaceLayer() { (void)CInterfaceLayer::DeInit(); }

// Releases the description only; channel, port and device are not touched. The locks are taken in
// the same order as in CacheInterfaceXmlFile, since the reverse order could deadlock with it.
int CInterfaceLayer::DeInit() {
  CVurMutexGuard xmlGuard(&m_XmlLock);
  CVurMutexGuard cacheGuard(&m_CacheLock);
  ReleaseXml();
  return GC_ERR_SUCCESS;
}

// The parser goes first because it was loaded from the buffer that the cache object owns.
// Releasing the cache object is also the moment when data marked dirty goes to disk. Calling this
// again with nothing loaded is harmless.
void CInterfaceLayer::ReleaseXml() {
  m_pcXmlParser.reset();
  if (m_pcCacheInfo != nullptr) (void)m_pcCacheInfo->Release();
  m_pcCacheInfo.reset();
}

int CInterfaceLayer::GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  // An open channel is required even for answers that need no card access.
  if (m_pcGenCpChannel == nullptr) return GC_ERR_INVALID_PARAMETER;
  // A null buffer is a legal size query, but a real buffer with a size of 0 is refused.
  if (piType == nullptr || piSize == nullptr || (pBuffer != nullptr && *piSize == 0)) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, piType or piSize is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  // Reads work for every access value; writes only for 2 and 3.
  const bool bWritable = m_nAccess == 2 || m_nAccess == 3;
  const bool bReadable = m_nAccess >= 1 && m_nAccess <= 3;
  switch (iInfoCmd) {
    case PORT_INFO_ID:
      return SetStringValue(piType, pBuffer, piSize, m_chInterfaceID);
    case PORT_INFO_VENDOR:
      return AnswerRecordText(&IfaceInfo::chManufacturerName, piType, pBuffer, piSize);
    case PORT_INFO_MODEL:
      return AnswerRecordText(&IfaceInfo::chModelName, piType, pBuffer, piSize);
    case PORT_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, GetTLType());
    case PORT_INFO_MODULE:
      return SetStringValue(piType, pBuffer, piSize, "TLInterface");
    case PORT_INFO_LITTLE_ENDIAN:
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI:
      return SetBool8Value(piType, pBuffer, piSize, 0);
    // The register space is big-endian, which is why GetPortXMLInfo swaps every field it reads.
    case PORT_INFO_BIG_ENDIAN:
      return SetBool8Value(piType, pBuffer, piSize, 1);
    case PORT_INFO_ACCESS_READ:
      return SetBool8Value(piType, pBuffer, piSize, bReadable ? 1 : 0);
    case PORT_INFO_ACCESS_WRITE:
      return SetBool8Value(piType, pBuffer, piSize, bWritable ? 1 : 0);
    case PORT_INFO_VERSION:
      return AnswerRecordText(&IfaceInfo::chDeviceVersion, piType, pBuffer, piSize);
    case PORT_INFO_PORTNAME:
      return SetStringValue(piType, pBuffer, piSize, "Device");
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// The member pointer selects the text field, so one method serves vendor, model and version. The
// text is copied under the list mutex and answered after it is released. A missing parent or
// record yields an empty string, not an error.
int CInterfaceLayer::AnswerRecordText(char (IfaceInfo::*pField)[IFACE_TEXT_SIZE], INFO_DATATYPE *piType, void *pBuffer,
                                      size_t *piSize) {
  char chText[IFACE_TEXT_SIZE] = {0};
  if (m_pcParentTL != nullptr && m_pstIfaceInfo != nullptr) {
    // The list's record, which updates refresh; found again by ID, since it
    // goes when its card does.
    CVurMutexGuard guard(m_pcParentTL->GetInterfaceListLock());
    const IfaceInfo *pstRecord = m_pcParentTL->FindIFInfo(m_chInterfaceID);
    if (pstRecord != nullptr) {
      const char *pText = pstRecord->*pField;
      // Copies at most one byte less than the buffer, so the last zero of chText remains as
      // terminator even if the field is full.
      std::memcpy(chText, pText, strnlen(pText, sizeof(chText) - 1));
    }
  }
  return SetStringValue(piType, pBuffer, piSize, chText);
}

// Follows three reads: the manifest pointer, the entry count at the table's start, and the first
// URL record behind it. Members change only after every check has passed, so a failure leaves the
// earlier state and the next caller tries again. GetURL and GetURLInfo call it with m_XmlLock
// held.
int CInterfaceLayer::GetPortXMLInfo() {
  if (m_pcGenCpChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  CVurMutexGuard guard(&m_GenCPChannelLock);
  uint64_t nValue = 0;
  int nRet = m_pcGenCpChannel->ReadMemory(IF_MANIFEST_POINTER, reinterpret_cast<uint8_t *>(&nValue), 8);
  // Zero can be tested before the byte swap, as it reads the same in both orders.
  if (nRet != GC_ERR_SUCCESS || nValue == 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, " ManifestTable Address error[%d], nAddress:[%lx]", nRet,
           static_cast<unsigned long>(nValue));
    return GC_ERR_NOT_AVAILABLE;
  }
  const uint64_t nTable = FromBigEndian64(nValue);
  uint64_t nCount = 0;
  nRet = m_pcGenCpChannel->ReadMemory(nTable, reinterpret_cast<uint8_t *>(&nCount), 8);
  if (nRet != GC_ERR_SUCCESS || nCount == 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, " nManifestCount error[%d], nManifestCount:[%lx]", nRet,
           static_cast<unsigned long>(nCount));
    return GC_ERR_NOT_AVAILABLE;
  }
  URL_INFO_RECORD stInfo;
  std::memset(&stInfo, 0, sizeof(stInfo));
  // Skips the 8-byte count: with the table at 0x10000 the record starts at 0x10008. Only the first
  // record is read, whatever the count says.
  nRet = m_pcGenCpChannel->ReadMemory(nTable + 8, reinterpret_cast<uint8_t *>(&stInfo), sizeof(stInfo));
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Read xml URL info failed, nRet[%d]", nRet);
    return nRet;
  }
  // The swaps must come before the size check and FileFormat, both of which work on host-order
  // values.
  stInfo.nFileVersion = FromBigEndian32(stInfo.nFileVersion);
  stInfo.nFileFormatSchema = FromBigEndian32(stInfo.nFileFormatSchema);
  stInfo.nRegisterAddress = FromBigEndian64(stInfo.nRegisterAddress);
  stInfo.nFileSize = FromBigEndian64(stInfo.nFileSize);
  // The size becomes a buffer: a card's absurd size is refused, not allocated.
  if (stInfo.nFileSize == 0 || stInfo.nFileSize > IF_MAX_XML_SIZE ||
      stInfo.nRegisterAddress > UINT64_MAX - stInfo.nFileSize) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Interface xml size not supported, nSize[%llu]",
           static_cast<unsigned long long>(stInfo.nFileSize));
    return GC_ERR_NOT_AVAILABLE;
  }
  // The file is named by its real format, so that a consumer picks the
  // right loader.
  const char *pName =
      FileFormat(stInfo) == FILE_FORMAT_ZIPPED ? "protocol_interface_xml.zip" : "protocol_interface_xml.xml";
  char chURL[512] = {0};
  // Two bytes are held back so that the text is followed by two zeros from the cleared buffer.
  const int nLength =
      VUR_SPRINTF_S(chURL, sizeof(chURL) - 2, "local:%s;%lx;%lx", pName,
                    static_cast<unsigned long>(stInfo.nRegisterAddress), static_cast<unsigned long>(stInfo.nFileSize));
  if (nLength <= 0) return GC_ERR_ERROR;
  m_stUrlInfo = stInfo;
  // Copies the full size of the member, so m_chURL must not be made larger than the local buffer.
  std::memcpy(m_chURL, chURL, sizeof(m_chURL));
  // Counts both trailing zeros. Address 0x10000 and size 0x2000 with the plain name give
  // "local:protocol_interface_xml.xml;10000;2000", 43 characters, so the stored size is 45.
  m_nURLSize = static_cast<uint64_t>(nLength) + 2;
  m_nXmlNum = 1;
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::GetURL(char *sURL, size_t *piSize) {
  if (piSize == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, sURL or piSize is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  CVurMutexGuard guard(&m_XmlLock);
  // The size stays 0 until GetPortXMLInfo succeeds, so the card is read once and a failed attempt
  // is repeated on the next call.
  if (m_nURLSize == 0) {
    const int nRet = GetPortXMLInfo();
    if (nRet != GC_ERR_SUCCESS) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "GetPortXMLInfo failed, nRet[%d]", nRet);
      return nRet;
    }
  }
  // A null buffer asks for the size.
  if (sURL != nullptr) {
    // The caller's size is left unchanged on this error; a second call with a null buffer tells
    // how much is needed.
    if (*piSize < m_nURLSize) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "*piSize is too small, *piSize[%d], nUrlLength[%d]", static_cast<int>(*piSize),
             static_cast<int>(m_nURLSize));
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(sURL, m_chURL, m_nURLSize);
  }
  *piSize = m_nURLSize;
  return GC_ERR_SUCCESS;
}

// Reports the stored count without reading the card. GetPortXMLInfo sets it to 1 once a
// description has been found.
int CInterfaceLayer::GetNumURLs(uint32_t *piNumURLs) {
  if (piNumURLs == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, piNumURLs is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (m_pcGenCpChannel == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_pcGenCpChannel is null");
    return GC_ERR_NOT_INITIALIZED;
  }
  CVurMutexGuard guard(&m_XmlLock);
  *piNumURLs = m_nXmlNum;
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                size_t *piSize) {
  if (iURLIndex != 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid index, iURLIndex[%d]", static_cast<int>(iURLIndex));
    return GC_ERR_INVALID_INDEX;
  }
  CVurMutexGuard guard(&m_XmlLock);
  // Works as a "not read yet" test because GetPortXMLInfo refuses a size of 0 and so never stores
  // one.
  if (m_stUrlInfo.nFileSize == 0) {
    const int nRet = GetPortXMLInfo();
    if (nRet != GC_ERR_SUCCESS) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "GetPortXMLInfo failed, nRet[%d]", nRet);
      return nRet;
    }
  }
  return AnswerPortURLInfo(m_stUrlInfo, m_chURL, iInfoCmd, piType, pBuffer, piSize);
}

// Brings the description into memory and into the node map. It does not look up the address
// itself: GetPortXMLInfo must have succeeded before, otherwise everything is released and the call
// fails. On any error no parser and no cache object are left behind.
int CInterfaceLayer::CacheInterfaceXmlFile() {
  CVurMutexGuard xmlGuard(&m_XmlLock);
  if (m_pcGenCpChannel == nullptr || m_stUrlInfo.nRegisterAddress == 0 || m_stUrlInfo.nFileSize == 0 ||
      m_stUrlInfo.nFileSize > IF_MAX_XML_SIZE) {
    ReleaseXml();
    return GC_ERR_NOT_INITIALIZED;
  }
  CVurMutexGuard cacheGuard(&m_CacheLock);
  int nRet = GC_ERR_SUCCESS;
  if (m_pcCacheInfo == nullptr) {
    const uint32_t nVersion = m_stUrlInfo.nFileVersion;
    const uint32_t nSchema = m_stUrlInfo.nFileFormatSchema;
    // Building the key allocates strings and may throw, while the nothrow new may return null. The
    // catch resets the pointer so that one null check below covers both.
    try {
      CACHE_DEV_INFO stKey;
      stKey.strIdentity1 = m_chManufacturer;
      stKey.strIdentity2 = GetTLType();
      stKey.strIdentity3 = m_chModel;
      stKey.strIdentity4 = m_chDeviceVersion;
      // The top two bytes form the schema version: 0x01010400 gives "1.1".
      stKey.strSchemaVersion = std::to_string(nSchema >> 24) + "." + std::to_string((nSchema >> 16) & 0xFF);
      // Major and minor take a byte each, the last part 16 bits: 0x01020003 gives "1.2.3". A new
      // file version thus gets another key and does not match the old cache entry.
      stKey.strFileVersion = std::to_string(nVersion >> 24) + "." + std::to_string((nVersion >> 16) & 0xFF) + "." +
                             std::to_string(nVersion & 0xFFFF);
      stKey.nFileFormat = FileFormat(m_stUrlInfo) == FILE_FORMAT_ZIPPED ? 1 : 0;
      stKey.nFileSize = m_stUrlInfo.nFileSize;
      m_pcCacheInfo.reset(new (std::nothrow) CXmlCacheInfo(stKey));
    } catch (...) {
      m_pcCacheInfo.reset();
    }
    if (m_pcCacheInfo == nullptr) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "new CXmlCacheInfo, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
      ReleaseXml();
      return GC_ERR_RESOURCE_EXHAUSTED;
    }
    nRet = m_pcCacheInfo->Init();
    if (nRet != GC_ERR_SUCCESS) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "CXmlCacheInfo init faild, nRet[%d]", nRet);
      ReleaseXml();
      return nRet;
    }
    nRet = m_pcCacheInfo->ReadCacheFile();
    // A cache miss is not fatal. The code is logged and then overwritten by FillXmlFromCard, which
    // reads the card because the state is still not loaded.
    if (nRet != GC_ERR_SUCCESS) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "ReadCacheFilefaild, nRet[%d]", nRet);
    } else {
      // Loaded but not dirty: the data came from the disk, so it need not be written back.
      m_pcCacheInfo->SetCacheState(true, false);
    }
  }
  // The node map already exists, so only the buffer is filled again and nothing is parsed.
  if (m_pcXmlParser != nullptr) {
    nRet = FillXmlFromCard();
    if (nRet != GC_ERR_SUCCESS) ReleaseXml();
    return nRet;
  }
  // A cached description that passes its checks but does not load is read
  // from the card once more (and replaces the entry at release).
  for (bool bFromCache = m_pcCacheInfo->IsLoaded() && !m_pcCacheInfo->IsDirty();; bFromCache = false) {
    // In a first pass with a cached copy this returns at once without card traffic. In a second
    // pass the cleared state makes it read the card.
    nRet = FillXmlFromCard();
    if (nRet != GC_ERR_SUCCESS) {
      ReleaseXml();
      return nRet;
    }
    nRet = LoadXmlParser();
    if (nRet == GC_ERR_SUCCESS) return GC_ERR_SUCCESS;
    // Clearing both flags does two jobs: the next fill really goes to the card, and rejected data
    // is not written to disk when the cache object is released.
    m_pcCacheInfo->SetCacheState(false, false);
    // Data fresh from the card gets no second try, so the loop runs at most twice.
    if (!bFromCache) break;
    IF_LOG(ZT_LOG_LEVEL_WARNING, "Cached xml does not load, read it from the card, nRet[%d]", nRet);
  }
  // A file the node map rejects is neither kept nor cached.
  ReleaseXml();
  return nRet;
}

// Makes sure the cache buffer holds the file. The caller has checked that the size is non-zero and
// within IF_MAX_XML_SIZE and that m_pcCacheInfo exists.
int CInterfaceLayer::FillXmlFromCard() {
  CVurMutexGuard channelGuard(&m_GenCPChannelLock);
  if (m_pcCacheInfo->IsLoaded()) return GC_ERR_SUCCESS;
  uint64_t nBufferSize = 0;
  uint8_t *pBuffer = m_pcCacheInfo->GetBuffer(&nBufferSize);
  // The buffer is compared with the file size before the read, since ReadMemory knows only the
  // length it is given. A missing channel is reported with the same code.
  const int nRet = pBuffer == nullptr || nBufferSize < m_stUrlInfo.nFileSize || m_pcGenCpChannel == nullptr
                       ? GC_ERR_RESOURCE_EXHAUSTED
                       : m_pcGenCpChannel->ReadMemory(m_stUrlInfo.nRegisterAddress, pBuffer,
                                                      static_cast<int64_t>(m_stUrlInfo.nFileSize));
  // The state stays "not loaded" on this path, so a partly filled buffer is not used later.
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Read interface xml error, nRet[%d]", nRet);
    return nRet;
  }
  // Fetched from the card: written to the disk cache at release.
  m_pcCacheInfo->SetCacheState(true, true);
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::LoadXmlParser() {
  // The parser gets a plain pointer to the GenCP client and does not own it, so the client has to
  // outlive the parser.
  m_pcXmlParser.reset(new (std::nothrow) CXmlParser(m_pcGenCpChannel.get()));
  if (m_pcXmlParser == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "new XmlParser, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  uint64_t nBufferSize = 0;
  const uint8_t *pData = m_pcCacheInfo->GetBuffer(&nBufferSize);
  const uint32_t nSize = static_cast<uint32_t>(m_stUrlInfo.nFileSize);
  const int nRet = FileFormat(m_stUrlInfo) == FILE_FORMAT_ZIPPED
                       ? m_pcXmlParser->LoadXmlFromZip(pData, nSize)
                       : m_pcXmlParser->LoadXml(reinterpret_cast<const char *>(pData), nSize);
  // A parser that failed to load is dropped at once. Other methods test only the pointer, so
  // non-null has to mean a loaded description.
  if (nRet != 0) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "LoadXml failed, FileFormat[%d], nRet[%d]", static_cast<int>(FileFormat(m_stUrlInfo)),
           nRet);
    m_pcXmlParser.reset();
  }
  return nRet;
}

// Answers a register read from the XML copy in memory. Success with *pbInWindow false means that
// the address is not covered and pBuffer is untouched. A read that only partly overlaps the file
// counts as outside.
int CInterfaceLayer::ReadXmlWindow(uint64_t iAddress, void *pBuffer, size_t nSize, bool *pbInWindow) {
  CVurMutexGuard guard(&m_XmlLock);
  const uint64_t nBase = m_stUrlInfo.nRegisterAddress;
  // With base 0x10000 and length 0x2000, 8 bytes at 0x11FF8 are inside, as offset 0x1FF8 does not
  // exceed 0x2000 - 8. For 16 bytes the limit is 0x1FF0 and the read is outside. Checking the size
  // against the length first keeps that subtraction from wrapping.
  const uint64_t nLength = m_stUrlInfo.nFileSize;
  // Compared without sums that could wrap.
  *pbInWindow = nLength != 0 && iAddress >= nBase && nSize <= nLength && iAddress - nBase <= nLength - nSize;
  if (!*pbInWindow) return GC_ERR_SUCCESS;
  if (m_pcCacheInfo == nullptr || !m_pcCacheInfo->IsLoaded() || m_pcCacheInfo->Data() == nullptr) {
    // Takes m_XmlLock again on the same thread, so that mutex must stay recursive.
    const int nRet = CacheInterfaceXmlFile();
    if (nRet != GC_ERR_SUCCESS) return nRet;
  }
  uint64_t nBufferSize = 0;
  const uint8_t *pData = m_pcCacheInfo == nullptr ? nullptr : m_pcCacheInfo->GetBuffer(&nBufferSize);
  if (pData == nullptr || nBufferSize < nLength) return GC_ERR_NOT_INITIALIZED;
  // An empty read skips the copy, because memcpy must not be given a null pointer even for 0
  // bytes.
  if (nSize > 0) std::memcpy(pBuffer, pData + (iAddress - nBase), nSize);
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  if (!m_bInit) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_bInit[%d]", 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (pEntries == nullptr || piNumEntries == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, pEntries or piNumEntries is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  // Every entry goes through the interface's own Read, so a stacked access follows the same rules
  // as a single one.
  return RunStacked(pEntries, *piNumEntries, [this](uint64_t iAddress, void *pBuffer, size_t *piSize) {
    return Read(iAddress, pBuffer, piSize);
  });
}

int CInterfaceLayer::WriteStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  if (!m_bInit) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_bInit[%d]", 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (pEntries == nullptr || piNumEntries == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, pEntries or piNumEntries is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  return RunStacked(pEntries, *piNumEntries, [this](uint64_t iAddress, void *pBuffer, size_t *piSize) {
    return Write(iAddress, pBuffer, piSize);
  });
}

int CInterfaceLayer::GetIFInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (m_pcParentTL == nullptr) return GC_ERR_NOT_INITIALIZED;
  return m_pcParentTL->GetInterfaceInfo(m_chInterfaceID, iInfoCmd, piType, pBuffer, piSize);
}

int CInterfaceLayer::GetNumDevices(uint32_t *piNumDevices) {
  if (piNumDevices == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "piNumDevices is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  CVurMutexGuard guard(&m_DeviceListLock);
  *piNumDevices = static_cast<uint32_t>(m_vecDevices.size());
  IF_LOG(ZT_LOG_LEVEL_TRACE, "Device number[%d]", static_cast<int>(*piNumDevices));
  return GC_ERR_SUCCESS;
}

// The handle is the CHandleObject base pointer, which may differ from the CTransportLayer address,
// so keep the cast. Without a parent the call succeeds with a null handle.
int CInterfaceLayer::GetParentTL(TL_HANDLE *phSystem) {
  if (phSystem == nullptr) return GC_ERR_INVALID_PARAMETER;
  *phSystem = m_pcParentTL == nullptr ? nullptr : static_cast<CHandleObject *>(m_pcParentTL);
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::GetVersionString(char *sProducer, size_t iProducerSize, char *sDriver, size_t iDriverSize) {
  static const char kVersion[] = " V1.1.0.1 Baseline Build20251111";
  if (m_pcDevice == nullptr) return GC_ERR_NOT_INITIALIZED;
  if (sProducer == nullptr || sDriver == nullptr) return GC_ERR_INVALID_PARAMETER;
  // sizeof includes the terminator: the text needs 33 bytes, so a buffer of 32 is refused. The
  // producer text is written before the driver is asked and may be filled in even if the call then
  // fails.
  if (iProducerSize < sizeof(kVersion)) return GC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(sProducer, kVersion, sizeof(kVersion));
  // The driver's text is bounded by the caller's buffer; a short buffer is
  // -1016, other driver statuses are mapped.
  uint32_t nDriverSize = iDriverSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(iDriverSize);
  const int nRet = m_pcDevice->GetPciInfo(sDriver, &nDriverSize);
  if (nRet == 0) return GC_ERR_SUCCESS;
  if (nRet == -8) return GC_ERR_BUFFER_TOO_SMALL;
  // Positive driver statuses count as success; only negative ones are mapped to errors.
  return nRet > 0 ? GC_ERR_SUCCESS : MapDriverError(nRet);
}

// Returns the address of the list entry so that callers can change it in place. Hold
// m_DeviceListLock for as long as the pointer is used, since a change of the vector can invalidate
// it.
DEV_HANDLE *CInterfaceLayer::FindDevice(const char *sDeviceID) {
  for (DEV_HANDLE &hDevice : m_vecDevices) {
    if (CompareDeviceID(&hDevice, sDeviceID) == 0) return &hDevice;
  }
  return nullptr;
}

int CInterfaceLayer::AddDeviceHandle(const char *sDeviceID, DEV_HANDLE hDevice) {
  if (sDeviceID == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Invalid parameter, sDeviceID is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  CVurMutexGuard guard(&m_DeviceListLock);
  DEV_HANDLE *phRecord = FindDevice(sDeviceID);
  if (phRecord == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Cannot find device info, sDeviceID[%.63s], nRet[%d]", sDeviceID, GC_ERR_INVALID_ID);
    IF_LOG(ZT_LOG_LEVEL_ERROR, "AddDeviceHandle returns, nRet[%d]", GC_ERR_INVALID_ID);
    return GC_ERR_INVALID_ID;
  }
  // An entry with a null handle is a known but closed device. A non-null handle means it is open,
  // and a second open is refused.
  if (*phRecord != nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Device has been opened, sDeviceID[%.63s], nRet[%d]", sDeviceID, GC_ERR_RESOURCE_IN_USE);
    IF_LOG(ZT_LOG_LEVEL_ERROR, "AddDeviceHandle returns, nRet[%d]", GC_ERR_RESOURCE_IN_USE);
    return GC_ERR_RESOURCE_IN_USE;
  }
  *phRecord = hDevice;
  return GC_ERR_SUCCESS;
}

int CInterfaceLayer::DeleteDeviceHandle(DEV_HANDLE hDevice) {
  CVurMutexGuard guard(&m_DeviceListLock);
  for (DEV_HANDLE &hRecord : m_vecDevices) {
    if (hRecord == hDevice) {
      // Only the handle is cleared. The entry stays in the list, so the device can be opened again
      // without a new search.
      hRecord = nullptr;
      return GC_ERR_SUCCESS;
    }
  }
  IF_LOG(ZT_LOG_LEVEL_ERROR, "DeleteDeviceHandle returns: nRet[%d]", GC_ERR_INVALID_ID);
  return GC_ERR_INVALID_ID;
}

void CInterfaceLayer::ClearDeviceHandles() {
  CVurMutexGuard guard(&m_DeviceListLock);
  for (DEV_HANDLE &hRecord : m_vecDevices) ReleaseDeviceHandle(&hRecord);
  m_vecDevices.clear();
}

// Builds device, port and client in that order, each on top of the one before, and publishes the
// client last. An opened device is kept for later calls even if a later step fails.
int CInterfaceLayer::OpenGenCPChannel(int32_t iAccess) {
  if (m_pstIfaceInfo == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Not initialized, m_pstIfaceInfo is null, nRet[%d]", GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  int nRet = GC_ERR_SUCCESS;
  if (m_pcDevice == nullptr) {
    std::unique_ptr<CDriverDevice> pcDevice(new (std::nothrow) CDriverDevice());
    if (pcDevice == nullptr) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "new CDriverDevice failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
      return GC_ERR_RESOURCE_EXHAUSTED;
    }
    nRet = pcDevice->Init(&m_pstIfaceInfo->stCardInfo);
    if (nRet != GC_ERR_SUCCESS) {
      IF_LOG(ZT_LOG_LEVEL_ERROR, "Init driver failed, nRet[%d]", nRet);
      return nRet;
    }
    m_pcDevice = std::move(pcDevice);
  }
  std::unique_ptr<CDriverPort> pcPort(new (std::nothrow) CDriverPort());
  if (pcPort == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "new CDriverPort failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  // Register traffic uses port 0, while events use the card's last port. On a card with a single
  // port both are port 0.
  nRet = pcPort->Init(m_pcDevice.get(), 0);
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Init GenCP port failed, nRet[%d]", nRet);
    return nRet;
  }
  // Stored before the client is built because the client's Init takes a pointer to it; the port
  // must outlive the client.
  m_pcGenCPPort = std::move(pcPort);
  std::unique_ptr<CGenCPModule> pcClient(new (std::nothrow) CGenCPModule(m_chInterfaceID));
  if (pcClient == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "new CGenCPModule failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  nRet = pcClient->Init(m_pcGenCPPort.get());
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "Init GenCP Channel failed, nRet[%d]", nRet);
    return nRet;
  }
  nRet = pcClient->SetAccessMode(iAccess);
  if (nRet != GC_ERR_SUCCESS) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "SetAccessMode failed, iAccess[%d], nRet[%d] ", iAccess, nRet);
    return nRet;
  }
  {
    // Other threads test and use the pointer under this lock, so the finished client is swapped in
    // under it too.
    CVurMutexGuard guard(&m_GenCPChannelLock);
    m_pcGenCpChannel = std::move(pcClient);
  }
  // Done last, so a failed open leaves the interface's access value unchanged.
  SetAccessMode(iAccess);
  return GC_ERR_SUCCESS;
}

// Frees in reverse order of opening: the client first, then the port it runs on. The lock makes
// this wait for a request that holds it, and later callers find a null channel. The device stays
// open.
void CInterfaceLayer::CloseGenCPChannel() {
  CVurMutexGuard guard(&m_GenCPChannelLock);
  m_pcGenCpChannel.reset();
  if (m_pcGenCPPort != nullptr) m_pcGenCPPort->DeInit();
  m_pcGenCPPort.reset();
}

int CInterfaceLayer::RefreshIdentity(CTransportLayer *pcTL, IfaceInfo *pstInfo, uint8_t *pbChanged) {
  // The list reads a record's handle before its card traffic; by then that
  // interface may have closed and another card's taken its address. Only a
  // record of this transport layer and this card is refreshed here.
  if (pcTL == nullptr || pcTL != m_pcParentTL || pstInfo == nullptr || m_pstIfaceInfo == nullptr ||
      pstInfo->nPciLocation != m_pstIfaceInfo->nPciLocation ||
      pstInfo->nPciLocationCopy != m_pstIfaceInfo->nPciLocationCopy) {
    return GC_ERR_NOT_INITIALIZED;
  }
  CVurMutexGuard guard(&m_GenCPChannelLock);
  // The channel may have closed before the lock was obtained, so it is tested under the lock.
  if (m_pcGenCpChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  return pcTL->ReadIFInfo(m_pcGenCpChannel.get(), pstInfo, pbChanged);
}

namespace {

constexpr int kNodeMapWrongNode = -80025;

// A selector may be described as an enumeration or as an integer.
int GetSelector(CXmlParser *pcParser, const char *pName, int64_t *pnValue) {
  const int nRet = pcParser->GetEnumValue(pName, nullptr, 0, pnValue, nullptr, false);
  // Only this one status leads to the integer attempt; any other error is returned as it is.
  return nRet == kNodeMapWrongNode ? pcParser->GetIntValue(pName, pnValue, false) : nRet;
}

// Same fallback for writing. The callers below pass bVerify true when selecting a stream and false
// when putting the old value back.
int SetSelector(CXmlParser *pcParser, const char *pName, int64_t nValue, bool bVerify) {
  const int nRet = pcParser->SetEnumValue(pName, nValue, bVerify);
  return nRet == kNodeMapWrongNode ? pcParser->SetIntValue(pName, nValue, bVerify) : nRet;
}

}  // namespace

// Selects the stream, reads its source and puts the old selector back. The selector is shared by
// all streams, so the channel lock covers the whole sequence; otherwise SetISPParamsLockState
// could switch the stream between the two steps.
int CInterfaceLayer::GetFrameAdditionInfoSource(uint32_t nStreamIndex, int64_t *pnSource) {
  if (pnSource == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_GenCPChannelLock);
  if (m_pcXmlParser == nullptr) return GC_ERR_NOT_INITIALIZED;
  int64_t nPrevious = 0;
  int nRet = GetSelector(m_pcXmlParser.get(), "StreamSelector", &nPrevious);
  const bool bRestore = nRet == 0;
  if (nRet != 0) {
    IF_LOG(ZT_LOG_LEVEL_INFO, "Get StreamSelector node fail, nRet[%d]", nRet);
    return nRet;
  }
  nRet = SetSelector(m_pcXmlParser.get(), "StreamSelector", nStreamIndex, true);
  if (nRet != 0) {
    IF_LOG(ZT_LOG_LEVEL_INFO, "Set StreamSelector node fail, nStreamIndex[%d], nRet[%d]",
           static_cast<int>(nStreamIndex), nRet);
  } else {
    nRet = m_pcXmlParser->GetEnumValue("FrameChunkSource", nullptr, 0, pnSource, nullptr, true);
    if (nRet != 0) IF_LOG(ZT_LOG_LEVEL_INFO, "Get FrameChunkSource node fail, nRet[%d]", nRet);
  }
  // Runs even if selecting or reading failed. Its own result is dropped, so the caller gets the
  // status of the real work.
  if (bRestore) (void)SetSelector(m_pcXmlParser.get(), "StreamSelector", nPrevious, false);
  return nRet;
}

int CInterfaceLayer::SetISPParamsLockState(uint32_t nStreamIndex, bool bLock) {
  CVurMutexGuard guard(&m_GenCPChannelLock);
  if (m_pcXmlParser == nullptr) {
    IF_LOG(ZT_LOG_LEVEL_ERROR, "m_pcXmlParser is null, nRet[%d]", GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  int64_t nPrevious = 0;
  // Unlike in GetFrameAdditionInfoSource, an unreadable selector does not stop the call. The lock
  // state is still set, and only the restore at the end is left out.
  const bool bRestore = GetSelector(m_pcXmlParser.get(), "StreamSelector", &nPrevious) == 0;
  int nRet = SetSelector(m_pcXmlParser.get(), "StreamSelector", nStreamIndex, true);
  if (nRet == 0) {
    nRet = m_pcXmlParser->SetIntValue("TLParamsLocked", bLock ? 1 : 0, true);
    if (nRet != 0) IF_LOG(ZT_LOG_LEVEL_WARNING, "Set TLParamsLocked error, bLock[%d], nRet[%d]", bLock ? 1 : 0, nRet);
  }
  if (bRestore) (void)SetSelector(m_pcXmlParser.get(), "StreamSelector", nPrevious, false);
  return nRet;
}

int CInterfaceLayer::GetFrameMergeEnable(bool *pbEnable) {
  if (pbEnable == nullptr) return GC_ERR_INVALID_PARAMETER;
  *pbEnable = false;
  if (m_pcXmlParser == nullptr) return GC_ERR_NOT_INITIALIZED;
  int64_t nValue = 0;
  // FrameMerge is consulted only if FTOMode cannot be read. An FTOMode of 0 is a valid answer and
  // gives false, and any non-zero value, such as 2, gives true. On errors *pbEnable stays false.
  if (m_pcXmlParser->GetIntValue("FTOMode", &nValue, false) != 0) {
    const int nRet = m_pcXmlParser->GetIntValue("FrameMerge", &nValue, false);
    if (nRet != 0) {
      IF_LOG(ZT_LOG_LEVEL_WARNING, "Get FrameMerge node value error, nRet[%d]", nRet);
      return nRet;
    }
  }
  *pbEnable = nValue != 0;
  return GC_ERR_SUCCESS;
}
