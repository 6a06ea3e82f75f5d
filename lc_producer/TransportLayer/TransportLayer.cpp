/*
 * Answers for the producer's system module: its information, its description URL and its register
 * port. Init must run first, since it sets the archive pointer and length that the URL, GetNumURLs
 * and Read depend on. A read tries the archive window at 0x10000 first and then the small register
 * map below it, and stacked reads pass through the same Read. The interface list lives in the same
 * class and is emptied by the destructor.
 */
#include "TransportLayer/TransportLayer.h"

#include <cstring>
#include <new>

#include "HandleFactory/HandleFactory.h"
#include "TransportLayer/SystemModuleArchive.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/LibraryState.h"
#include "ZtGenTLImp/PortUrlInfo.h"
#include "ZtGenTLImp/StackedAccess.h"
#include "ZtGenTLImp/ValueSetters.h"

namespace {

constexpr uint64_t TL_XML_ADDRESS = 0x10000;
// Major, minor and subminor version in one word: 0x01010000.
constexpr uint32_t TL_FILE_VERSION = (1u << 24) | (1u << 16) | 0u;  // 1.1.0
constexpr uint32_t TL_FILE_FORMAT_ZIPPED = 1u << 10;                // schema 0.0

const char *const kTLVendor = "ZTLC";
const char *const kTLModel = "ZtLCProducer";
const char *const kTLVersion = "1.1.0.1";
const char *const kTLID = "ZtLCProducer.dll";
const char *const kTLType = "LC";

// One register of the system-module port.
struct STLRegister {
  uint64_t nAddress;
  uint32_t nLength;
  bool bString;
  uint32_t nValue;    // integers
  const char *pText;  // strings; null: the library path
};

// The registers follow each other without gaps, for example 0x1008 plus 64 is 0x1048. A new length
// therefore moves the addresses behind it.
const STLRegister kRegisters[] = {
    {0x1000, 4, false, 1, nullptr},  {0x1004, 4, false, 6, nullptr},    {0x1008, 64, true, 0, kTLVendor},
    {0x1048, 64, true, 0, kTLModel}, {0x1088, 64, true, 0, kTLVersion}, {0x10C8, 256, true, 0, kTLID},
    {0x11C8, 512, true, 0, nullptr}, {0x13C8, 16, true, 0, kTLType},
};

}  // namespace

CTransportLayer::CTransportLayer() {
  (void)VUR_MEMSET_S(&m_stUrlInfo, sizeof(m_stUrlInfo), 0, sizeof(m_stUrlInfo));
  (void)VUR_MEMSET_S(m_chURL, sizeof(m_chURL), 0, sizeof(m_chURL));
}

// Closes interfaces that are still open and frees their records. A virtual call in a destructor
// reaches this class's own version, not an override.
CTransportLayer::~CTransportLayer() { ClearIFInfoList(); }

int CTransportLayer::Init() {
  m_pXmlCache = SystemModuleArchive();
  m_nXmlLength = SystemModuleArchiveSize();
  m_stUrlInfo.nFileVersion = TL_FILE_VERSION;
  m_stUrlInfo.nFileFormatSchema = TL_FILE_FORMAT_ZIPPED;
  m_stUrlInfo.nRegisterAddress = TL_XML_ADDRESS;
  m_stUrlInfo.nFileSize = m_nXmlLength;
  (void)VUR_MEMSET_S(m_chURL, sizeof(m_chURL), 0, sizeof(m_chURL));
  // Address and length are written in hex without a prefix: an archive of 0x1234 bytes gives
  // "Local:SystemModule.zip;10000;1234".
  const int nRet =
      VUR_SPRINTF_S(m_chURL, sizeof(m_chURL) - 2, "Local:SystemModule.zip;%llx;%llx",
                    static_cast<unsigned long long>(TL_XML_ADDRESS), static_cast<unsigned long long>(m_nXmlLength));
  if (nRet < 0 || nRet > 510) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Sprintf url error, nRet[%d]", 0);
    return GC_ERR_ERROR;
  }
  // Counts two zero bytes after the text, which the cleared buffer supplies: the 33 characters of
  // that example give 35.
  m_nURLSize = static_cast<uint64_t>(nRet) + 2;
  {
    CVurMutexGuard guard(&m_InterfaceListLock);
    m_vecIfaceList.clear();
  }
  // Makes index 0 the only valid one; before Init the count is 0 and GetURLInfo refuses every
  // index.
  m_nXmlNum = 1;
  return GC_ERR_SUCCESS;
}

int CTransportLayer::GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return AnswerTLInfo(iInfoCmd, piType, pBuffer, piSize);
}

int CTransportLayer::GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  switch (iInfoCmd) {
    case PORT_INFO_ID:
    case PORT_INFO_PORTNAME:
      return SetStringValue(piType, pBuffer, piSize, kTLID);
    case PORT_INFO_VENDOR:
      return SetStringValue(piType, pBuffer, piSize, kTLVendor);
    case PORT_INFO_MODEL:
      return SetStringValue(piType, pBuffer, piSize, kTLModel);
    case PORT_INFO_TLTYPE:
      return SetStringValue(piType, pBuffer, piSize, kTLType);
    case PORT_INFO_MODULE:
      return SetStringValue(piType, pBuffer, piSize, "TLSystem");
    case PORT_INFO_LITTLE_ENDIAN:
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI:
      return SetBool8Value(piType, pBuffer, piSize, 0);
    case PORT_INFO_BIG_ENDIAN:
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE:
      return SetBool8Value(piType, pBuffer, piSize, 1);
    case PORT_INFO_VERSION:
      return SetStringValue(piType, pBuffer, piSize, kTLVersion);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

// With a null sURL only the size is returned, so a caller can ask for it before allocating.
int CTransportLayer::GetURL(char *sURL, size_t *piSize) {
  if (piSize == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "sURL or piSize is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  if (sURL != nullptr) {
    if (*piSize < m_nURLSize) {
      LC_LOG(ZT_LOG_LEVEL_ERROR, "piSize too small, *piSize[%d], NeedSize[%d]", static_cast<int>(*piSize),
             static_cast<int>(m_nURLSize));
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    (void)VUR_MEMSET_S(sURL, *piSize, 0, m_nURLSize);
    (void)VUR_MEMCPY_S(sURL, *piSize, m_chURL, m_nURLSize);
  }
  *piSize = m_nURLSize;
  return GC_ERR_SUCCESS;
}

int CTransportLayer::GetNumURLs(uint32_t *piNumURLs) {
  if (piNumURLs == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "piNumURLs is null");
    return GC_ERR_INVALID_PARAMETER;
  }
  // The pointer is null until Init has run, which is how a call made too early is noticed.
  if (m_pXmlCache == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "m_pXmlCache is null");
    return GC_ERR_NOT_INITIALIZED;
  }
  *piNumURLs = m_nXmlNum;
  return GC_ERR_SUCCESS;
}

int CTransportLayer::GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                size_t *piSize) {
  if (iURLIndex >= m_nXmlNum) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid url index, iURLIndex[%d], nXmlNum[%d]", static_cast<int>(iURLIndex),
           static_cast<int>(m_nXmlNum));
    return GC_ERR_INVALID_INDEX;
  }
  return AnswerPortURLInfo(m_stUrlInfo, m_chURL, iInfoCmd, piType, pBuffer, piSize);
}

// The archive begins above the last register, so the order of the two lookups does not change
// which one answers.
int CTransportLayer::Read(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (ReadArchiveWindow(m_pXmlCache, m_nXmlLength, TL_XML_ADDRESS, iAddress, pBuffer, *piSize)) return GC_ERR_SUCCESS;
  return ReadRegisterMap(iAddress, pBuffer, piSize);
}

// Only the exact start address of a register matches; an address inside one, such as 0x1002, is
// invalid. The buffer must hold the register's full length even when the text is shorter.
int CTransportLayer::ReadRegisterMap(uint64_t iAddress, void *pBuffer, size_t *piSize) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  for (const STLRegister &reg : kRegisters) {
    if (reg.nAddress != iAddress) continue;
    if (*piSize < reg.nLength) {
      *piSize = reg.nLength;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (!reg.bString) {
      uint8_t *pOut = static_cast<uint8_t *>(pBuffer);
      // Written byte by byte, lowest first, whatever the host's byte order: the value 6 becomes 06
      // 00 00 00.
      for (int nByte = 0; nByte < 4; ++nByte) pOut[nByte] = static_cast<uint8_t>(reg.nValue >> (8 * nByte));
      *piSize = 4;
      return GC_ERR_SUCCESS;
    }
    char chPath[512] = {0};
    const char *pText = reg.pText;
    // The library path is known only at run time, so it is asked for at each read instead of being
    // kept in the table.
    if (pText == nullptr) {
      INFO_DATATYPE iType = 0;
      size_t nPathSize = sizeof(chPath);
      if (AnswerTLInfo(TL_INFO_PATHNAME, &iType, chPath, &nPathSize) != GC_ERR_SUCCESS) return GC_ERR_NOT_AVAILABLE;
      chPath[sizeof(chPath) - 1] = '\0';
      pText = chPath;
    }
    // One byte is kept for the terminator, and the size returned is that of the text: "LC" reports
    // 3, although the register is 16 bytes long.
    const size_t nLength = strnlen(pText, reg.nLength - 1);
    std::memcpy(pBuffer, pText, nLength);
    static_cast<char *>(pBuffer)[nLength] = '\0';
    *piSize = nLength + 1;
    return GC_ERR_SUCCESS;
  }
  return GC_ERR_INVALID_ADDRESS;
}

// The port has no writable register, so each write is refused without looking at its arguments.
int CTransportLayer::Write(uint64_t /*iAddress*/, const void * /*pBuffer*/, size_t * /*piSize*/) {
  return GC_ERR_ACCESS_DENIED;
}

int CTransportLayer::ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  if (pEntries == nullptr || piNumEntries == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Each entry goes through Read, so one stack may mix archive and register addresses.
  return RunStacked(pEntries, *piNumEntries, [this](uint64_t iAddress, void *pBuffer, size_t *piSize) {
    return Read(iAddress, pBuffer, piSize);
  });
}

int CreateTransportLayerLC(ITLModule **ppObject) {
  if (ppObject == nullptr) return GC_ERR_INVALID_PARAMETER;
  CTransportLayer *pObject = nullptr;
  // CreateHandle gets the concrete type; the assignment below then converts the pointer to the
  // ITLModule base, which a cast of ppObject itself would not do.
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}
