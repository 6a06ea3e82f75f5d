#include "LibLightController/Helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "LcDriver/LibLCRequests.h"

namespace {

void *RealOpenDir(const char *pPath) { return opendir(pPath); }
const char *RealReadDir(void *pDir) {
  struct dirent *pEntry = readdir(static_cast<DIR *>(pDir));
  return pEntry != nullptr ? pEntry->d_name : nullptr;
}
void RealRewindDir(void *pDir) { rewinddir(static_cast<DIR *>(pDir)); }
int RealCloseDir(void *pDir) { return closedir(static_cast<DIR *>(pDir)); }
int RealOpen(const char *pPath, int nFlags) { return open(pPath, nFlags); }
int RealClose(int nFd) { return close(nFd); }
int RealIoctl(int nFd, unsigned long nRequest, void *pRecord) { return ioctl(nFd, nRequest, pRecord); }
int RealFcntl(int nFd, int nCommand, int nArg) {
  if (nCommand != F_OFD_SETLK) return fcntl(nFd, nCommand, nArg);
  struct flock stLock;
  std::memset(&stLock, 0, sizeof(stLock));
  stLock.l_type = static_cast<short>(nArg);
  stLock.l_whence = SEEK_SET;
  return fcntl(nFd, F_OFD_SETLK, &stLock);
}

// The initialisers are positional: their order must follow the members of LIBLC_OS_CALLS.
const LIBLC_OS_CALLS g_stRealCalls = {RealOpenDir, RealReadDir, RealRewindDir, RealCloseDir,
                                      RealOpen,    RealClose,   RealIoctl,     RealFcntl};
std::atomic<const LIBLC_OS_CALLS *> g_pstOsCalls{&g_stRealCalls};

// Per thread: several threads use different channels at once.
thread_local int t_nLastError = 0;
// Starts at 0, so error lines (level 1) stay silent until LibLC_SetLogLevel raises it.
std::atomic<int> g_nPrintLevel{0};
// The functions that use this list take no lock, so callers have to keep enumeration, use and
// release apart.
DEVICE_INFO *g_pstDevList = nullptr;

constexpr const char *kLogTag = "LibLightController";
constexpr size_t kLogLineSize = 512;
constexpr size_t kShortPathSize = 128;

const char *BaseName(const char *pPath) {
  const char *pSlash = std::strrchr(pPath, '/');
  return pSlash != nullptr ? pSlash + 1 : pPath;
}

}  // namespace

const LIBLC_OS_CALLS *LibLC_GetDefaultOsCalls() { return &g_stRealCalls; }

// Only the pointer is stored, not a copy of the table, so a replacement must stay alive for as
// long as calls may go through it.
void LibLC_SetOsCalls(const LIBLC_OS_CALLS *pstCalls) {
  g_pstOsCalls.store(pstCalls != nullptr ? pstCalls : &g_stRealCalls);
}

const LIBLC_OS_CALLS &LibLCOs() { return *g_pstOsCalls.load(std::memory_order_acquire); }

void SetLastLCError(int nStatus) { t_nLastError = nStatus; }
int LibLC_GetLastError() { return t_nLastError; }

// Statuses are zero or negative and the negated value is the index, so the texts must stay in the
// order of the status codes. For example, -2 picks entry 2, "Invalid parameter". Positive values
// and those below LIBLC_ERR_HANDLE_STATE get the fallback text.
const char *LibLC_GetErrorString(int nStatus) {
  static const char *const s_apTexts[] = {"Success",
                                          "Input/output error",
                                          "Invalid parameter",
                                          "Access denied",
                                          "No such device",
                                          "Entity not found or destination Unreachable",
                                          "Resource busy",
                                          "Operation timed out",
                                          "Over flow",
                                          "Pipe error",
                                          "System call interrupted",
                                          "Insufficient memory",
                                          "Operation not supported or unimplemented on this platform",
                                          "Invalid callorder",
                                          "IO request canceled",
                                          "Card Hardware error",
                                          "Handle state error"};
  if (nStatus <= 0 && nStatus >= LIBLC_ERR_HANDLE_STATE) return s_apTexts[-nStatus];
  return "Unkown error";
}

const char *LibLC_GetLastErrorString() { return LibLC_GetErrorString(t_nLastError); }

void LibLC_SetLogLevel(int nLevel) {
  if (nLevel < 0) nLevel = 0;
  if (nLevel > 3) nLevel = 3;
  g_nPrintLevel.store(nLevel, std::memory_order_relaxed);
}

bool LibLCLogEnabled(int nLevel) { return nLevel <= g_nPrintLevel.load(std::memory_order_relaxed); }

void LibLC_Log(int nLevel, int nLine, const char *pFile, const char *pFormat, ...) {
  if (!LibLCLogEnabled(nLevel) || pFormat == nullptr) return;
  char szLine[kLogLineSize];
  int nHead = std::snprintf(szLine, sizeof(szLine), "[%s]:\t[%s]\t[%04d]\t", kLogTag,
                            BaseName(pFile != nullptr ? pFile : ""), nLine);
  if (nHead < 0) return;
  // snprintf returns the length the full text would have had. If the head alone fills the 512
  // bytes, there is no room for the message and the shortened head is printed by itself; otherwise
  // the message is cut at the end of the buffer.
  if (static_cast<size_t>(nHead) < sizeof(szLine)) {
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(szLine + nHead, sizeof(szLine) - static_cast<size_t>(nHead), pFormat, args);
    va_end(args);
  }
  std::fputs(szLine, stdout);
  // Flushed per line because stdout is normally block-buffered when it is not a terminal, which
  // would hold lines back.
  std::fflush(stdout);
}

// Several errno values share one status, so the mapping cannot be reversed; code that needs the
// exact cause must keep errno itself, as OpenDriverHandle does. EBADFD is a different number from
// EBADF, which falls to the default.
int MapErrnoToLCError(int nErrno) {
  switch (nErrno) {
    case 0:
      return LIBLC_SUCCESS;
    case EIO:
      return LIBLC_ERR_IO;
    case ENXIO:
      return LIBLC_ERR_NOT_FOUND;
    case ENOMEM:
    case EFBIG:
    case EOVERFLOW:
      return LIBLC_ERR_NO_MEMORY;
    case EACCES:
      return LIBLC_ERR_ACCESS_DENIED;
    case EBUSY:
      return LIBLC_ERR_BUSY;
    case EINVAL:
      return LIBLC_ERR_INVALID_PARAMETER;
    case ENOTTY:
      return LIBLC_ERR_NOT_SUPPORTED;
    case ETIMEDOUT:
      return LIBLC_ERR_TIMEOUT;
    case EBADFD:
      // The driver no longer knows the channel or handle it was given.
      return LIBLC_ERR_HANDLE_STATE;
    default:
      return LIBLC_ERR_UNKNOWN;
  }
}

const char *LibLCErrnoText(int nErrno, char *pBuffer, size_t nSize) {
  // This is the GNU form of strerror_r, which may return a constant string and leave the buffer
  // unused. The returned pointer is therefore the one to read, never the buffer.
  const char *pText = strerror_r(nErrno, pBuffer, nSize);
  return pText != nullptr ? pText : "";
}

int DeviceIoControlSync(int nFd, unsigned long nRequest, void *pRecord, int nTimeoutMs) {
  (void)nTimeoutMs;
  if (nFd == 0 || nFd == -1) return LIBLC_ERR_INVALID_PARAMETER;
  int nRet = LibLCOs().pfnIoctl(nFd, nRequest, pRecord);
  if (nRet >= 0) return LIBLC_SUCCESS;
  // Saved at once, because the console output below may change errno before it is mapped.
  int nErrno = errno;
  if (LibLCLogEnabled(1)) {
    char szText[128];
    LIBLC_LOG(1, "DeviceIoControl error, %s, nRet %d, errno %d\n", LibLCErrnoText(nErrno, szText, sizeof(szText)), nRet,
              nErrno);
  }
  return MapErrnoToLCError(nErrno);
}

int OpenDriverHandle(const char *pPath, int *pnFd, int *pnErrno) {
  *pnFd = -1;
  *pnErrno = 0;
  // The table is fetched once, so the open, the move and the close all come from the same one even
  // if it is replaced meanwhile.
  const LIBLC_OS_CALLS &stOs = LibLCOs();
  int nFd = stOs.pfnOpen(pPath, O_RDWR | O_CLOEXEC);
  int nErrno = errno;
  if (nFd == 0) {
    // 0 is the invalid descriptor of every context: keep the card elsewhere.
    int nMoved = stOs.pfnFcntl(0, F_DUPFD_CLOEXEC, 3);
    // Read before the close, which could overwrite it. A failed duplicate gives -1, and the error
    // path below then reports the reason for that failure.
    nErrno = errno;
    stOs.pfnClose(0);
    nFd = nMoved;
  }
  if (nFd < 0) {
    char szText[128];
    LIBLC_LOG(1, "Get driver handle error, error: %s\n", LibLCErrnoText(nErrno, szText, sizeof(szText)));
    *pnErrno = nErrno;
    return MapErrnoToLCError(nErrno);
  }
  *pnFd = nFd;
  return LIBLC_SUCCESS;
}

// The three context checks differ only in the tag, which keeps a context of one kind from being
// used as another. A zeroed context is refused through its descriptor of 0, the reason
// OpenDriverHandle never hands that value out.
bool CheckDeviceContext(const DEVICE_CONTEXT *pstContext) {
  return pstContext != nullptr && pstContext->nTag == LIBLC_TAG_DEVICE && pstContext->nFd != 0 && pstContext->nFd != -1;
}

bool CheckPortContext(const PORT_CONTEXT *pstContext) {
  return pstContext != nullptr && pstContext->nTag == LIBLC_TAG_PORT && pstContext->nFd != 0 && pstContext->nFd != -1;
}

bool CheckChannelContext(const CHANNEL_CONTEXT *pstContext) {
  return pstContext != nullptr && pstContext->nTag == LIBLC_TAG_CHANNEL && pstContext->nFd != 0 &&
         pstContext->nFd != -1;
}

// Returns a reference to the pointer itself, so an assignment through it replaces the shared list.
DEVICE_INFO *&LibLCDeviceList() { return g_pstDevList; }

int AllocDeviceList() {
  // An existing list is kept, so repeated enumerations reuse the same entries and buffers.
  if (g_pstDevList != nullptr) return LIBLC_SUCCESS;
  // The trailing parentheses zero the entries. The steps that follow take a null buffer pointer to
  // mean "not allocated yet".
  g_pstDevList = new (std::nothrow) DEVICE_INFO[LIBLC_MAX_DEVICES]();
  if (g_pstDevList == nullptr) {
    LIBLC_LOG(1, "malloc g_pstDevList error\n");
    return LIBLC_ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < LIBLC_MAX_DEVICES; ++i) {
    if (PrepareDescription(&g_pstDevList[i]) != LIBLC_SUCCESS) {
      ClearDeviceList(0);
      return LIBLC_ERR_NO_MEMORY;
    }
  }
  return LIBLC_SUCCESS;
}

// The buffers go first, since the entries hold the only pointers used here to reach them; null
// ones are harmless to delete. Resetting the list pointer lets a later AllocDeviceList start
// afresh. Pointers to entries or ports held elsewhere are invalid afterwards.
void FreeDeviceList() {
  if (g_pstDevList == nullptr) return;
  for (uint32_t i = 0; i < LIBLC_MAX_DEVICES; ++i) {
    delete[] g_pstDevList[i].pstPortList;
    delete[] g_pstDevList[i].pchDevicePath;
    delete[] g_pstDevList[i].pchDescription;
  }
  delete[] g_pstDevList;
  g_pstDevList = nullptr;
}

// Wipes contents but frees nothing. After three cards have been found, a call with 3 blanks the
// entries from index 3 on; a value at or past LIBLC_MAX_DEVICES does nothing.
void ClearDeviceList(uint32_t nFirst) {
  if (g_pstDevList == nullptr) return;
  for (uint32_t i = nFirst; i < LIBLC_MAX_DEVICES; ++i) {
    DEVICE_INFO &stEntry = g_pstDevList[i];
    if (stEntry.pstPortList != nullptr) std::memset(stEntry.pstPortList, 0, sizeof(PORT_INFO) * LIBLC_MAX_PORTS);
    if (stEntry.pchDevicePath != nullptr) std::memset(stEntry.pchDevicePath, 0, LIBLC_PATH_SIZE);
    if (stEntry.pchDescription != nullptr) std::memset(stEntry.pchDescription, 0, LIBLC_DESC_SIZE);
  }
}

int BuildPortList(DEVICE_INFO *pstEntry) {
  if (pstEntry->pstPortList == nullptr) {
    pstEntry->pstPortList = new (std::nothrow) PORT_INFO[LIBLC_MAX_PORTS]();
    if (pstEntry->pstPortList == nullptr) {
      LIBLC_LOG(1, "malloc portlist error\n");
      return LIBLC_ERR_NO_MEMORY;
    }
  }
  // Needed for a reused array: links and owners from an earlier, larger port count must not
  // survive past the new end.
  std::memset(pstEntry->pstPortList, 0, sizeof(PORT_INFO) * LIBLC_MAX_PORTS);
  uint32_t nCount = pstEntry->nPortCount > LIBLC_MAX_PORTS ? LIBLC_MAX_PORTS : pstEntry->nPortCount;
  for (uint32_t i = 0; i < nCount; ++i) {
    PORT_INFO &stPort = pstEntry->pstPortList[i];
    stPort.nPortIndex = i;
    stPort.pOwner = pstEntry;
    // Links the used ports in index order. With a count of 2, port 0 points to port 1 and port 1
    // ends the chain; with 0 the loop does not run and the array stays zeroed.
    stPort.pNext = (i + 1 < nCount) ? &pstEntry->pstPortList[i + 1] : nullptr;
  }
  return LIBLC_SUCCESS;
}

// The "/dev/" part takes 5 characters, so the longest accepted name has 122: together 127, plus
// the terminator makes 128.
bool IsCardNodeName(const char *pName) {
  size_t nPrefix = std::strlen(LIBLC_NODE_PREFIX);
  if (std::strncmp(pName, LIBLC_NODE_PREFIX, nPrefix) != 0) return false;
  // "/dev/" + name + terminator must fit the short path buffer.
  return std::strlen(pName) + std::strlen("/dev/") < kShortPathSize;
}

int BuildDevicePath(DEVICE_INFO *pstEntry, const char *pName) {
  char szPath[kShortPathSize];
  int nLen = std::snprintf(szPath, sizeof(szPath), "/dev/%s", pName);
  // The path is built in a local buffer first, so a name that is too long leaves the entry as it
  // was.
  if (nLen < 0 || static_cast<size_t>(nLen) >= sizeof(szPath)) return LIBLC_ERR_INVALID_PARAMETER;
  if (pstEntry->pchDevicePath == nullptr) {
    pstEntry->pchDevicePath = new (std::nothrow) char[LIBLC_PATH_SIZE]();
    if (pstEntry->pchDevicePath == nullptr) {
      LIBLC_LOG(1, "malloc pDevicePath error\n");
      return LIBLC_ERR_NO_MEMORY;
    }
  }
  // An unchanged path is not rewritten. A new one is copied over a cleared buffer so that no tail
  // of a longer old path remains; LIBLC_PATH_SIZE must be able to hold the local path with its
  // terminator.
  if (std::strncmp(pstEntry->pchDevicePath, szPath, LIBLC_PATH_SIZE) != 0) {
    std::memset(pstEntry->pchDevicePath, 0, LIBLC_PATH_SIZE);
    std::memcpy(pstEntry->pchDevicePath, szPath, static_cast<size_t>(nLen) + 1);
  }
  return LIBLC_SUCCESS;
}

int PrepareDescription(DEVICE_INFO *pstEntry) {
  if (pstEntry->pchDescription == nullptr) {
    pstEntry->pchDescription = new (std::nothrow) char[LIBLC_DESC_SIZE]();
    if (pstEntry->pchDescription == nullptr) {
      LIBLC_LOG(1, "Device Desc malloc error\n");
      return LIBLC_ERR_NO_MEMORY;
    }
    pstEntry->nDescriptionSize = LIBLC_DESC_SIZE;
  } else {
    std::memset(pstEntry->pchDescription, 0, LIBLC_DESC_SIZE);
  }
  // Must equal the allocated size: GetDevicePciInfo passes it to the driver as the room available
  // and places the terminator by it.
  pstEntry->nDescriptionSize = LIBLC_DESC_SIZE;
  return LIBLC_SUCCESS;
}

// Opens the node only for this one request and keeps no descriptor. The entry's path and
// description buffers must already exist.
int GetDevicePciInfo(DEVICE_INFO *pstEntry, int *pnOpenErrno) {
  int nFd = -1;
  int nRet = OpenDriverHandle(pstEntry->pchDevicePath, &nFd, pnOpenErrno);
  if (nRet != LIBLC_SUCCESS) {
    char szText[128];
    LIBLC_LOG(1, "Get driver handle error, GetLastError: %s\n", LibLCErrnoText(*pnOpenErrno, szText, sizeof(szText)));
    return nRet;
  }
  PCI_INFO_PARAM stParam{};
  // The record carries the buffer's address, not the text, so the description is filled in place
  // and must stay allocated during the request.
  stParam.nDescAddress = reinterpret_cast<uint64_t>(pstEntry->pchDescription);
  stParam.nDescSize = pstEntry->nDescriptionSize;
  nRet = DeviceIoControlSync(nFd, LIBLC_REQ_PCI_INFO, &stParam, 0);
  // The entry's PCI fields change only on success; after a failed request they still hold their
  // earlier values.
  if (nRet == LIBLC_SUCCESS) {
    pstEntry->nPciLocation = stParam.anWord[2];
    pstEntry->nPciLocationCopy = stParam.anWord[2];
    pstEntry->nPciWord0 = static_cast<uint16_t>(stParam.anWord[0]);
    pstEntry->nPciWord1 = static_cast<uint16_t>(stParam.anWord[1]);
    pstEntry->nPciWord3 = static_cast<uint16_t>(stParam.anWord[3]);
    pstEntry->nPciWord4 = static_cast<uint16_t>(stParam.anWord[4]);
    // Limited here so that loops over the port array can rely on the stored count.
    pstEntry->nPortCount = stParam.anWord[5] > LIBLC_MAX_PORTS ? LIBLC_MAX_PORTS : stParam.anWord[5];
  } else {
    LIBLC_LOG(1, "Get Pci information error, %d\n", nRet);
  }
  // The driver may fill the whole buffer: the text always ends inside it.
  pstEntry->pchDescription[pstEntry->nDescriptionSize - 1] = '\0';
  // Reached after success and failure alike, so the descriptor is released on both paths.
  LibLCOs().pfnClose(nFd);
  return nRet;
}

int GetChannelInfo(CHANNEL_CONTEXT *pstChannel, CHANNEL_CONFIG *pstConfig) {
  CHANNEL_INFO_PARAM stParam{};
  stParam.nChannelIdA = pstChannel->nChannelIdA;
  stParam.nChannelIdB = pstChannel->nChannelIdB;
  int nRet = DeviceIoControlSync(pstChannel->nFd, LIBLC_REQ_CHANNEL_INFO, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Get info of channel %u:%u error, %s\n", pstChannel->nChannelIdA, pstChannel->nChannelIdB,
              LibLC_GetErrorString(nRet));
    return nRet;
  }
  // The driver may answer with other ids, and later requests on this context then use those. They
  // are taken over only after success.
  pstChannel->nChannelIdA = stParam.nChannelIdA;
  pstChannel->nChannelIdB = stParam.nChannelIdB;
  // Keeps the low 32 bits of each value, so 0x100000005 becomes 5. Word 3 is not filled in here,
  // yet SetChannelConfig sends it, so the caller has to set it.
  for (int i = 0; i < 3; ++i) pstConfig->anWord[i] = static_cast<uint32_t>(stParam.anConfig[i]);
  return LIBLC_SUCCESS;
}

int SetChannelConfig(CHANNEL_CONTEXT *pstChannel, const CHANNEL_CONFIG *pstConfig) {
  CHANNEL_CONFIG_PARAM stParam{};
  stParam.nChannelIdA = pstChannel->nChannelIdA;
  stParam.nChannelIdB = pstChannel->nChannelIdB;
  stParam.nZero = 0;
  stParam.nWord2 = pstConfig->anWord[2];
  // Ids 1 and 2 with word 3 equal to 3 give 0x00010203. The parts are joined without masking, so
  // id B and word 3 must each fit in 8 bits and id A in 16, or they run into each other. Words 0
  // and 1 of the configuration are not sent.
  stParam.nCombined = (pstChannel->nChannelIdA << 16) | (pstChannel->nChannelIdB << 8) | pstConfig->anWord[3];
  int nRet = DeviceIoControlSync(pstChannel->nFd, LIBLC_REQ_CHANNEL_CONFIG, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) LIBLC_LOG(1, "set channel config error, %s\n", LibLC_GetErrorString(nRet));
  return nRet;
}

// The counts reach the caller's structure only after success; on failure it is left untouched and
// the status is returned.
int GetChannelProcessInfo(CHANNEL_CONTEXT *pstChannel, CHANNEL_PROCESS_INFO *pstInfo) {
  PROCESS_INFO_PARAM stParam{};
  stParam.nChannelIdA = pstChannel->nChannelIdA;
  stParam.nChannelIdB = pstChannel->nChannelIdB;
  int nRet = DeviceIoControlSync(pstChannel->nFd, LIBLC_REQ_PROCESS_INFO, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Get device process info of channel %u:%u error, %s\n", pstChannel->nChannelIdA,
              pstChannel->nChannelIdB, LibLC_GetErrorString(nRet));
    return nRet;
  }
  pstInfo->nOpenedCount = stParam.nOpenedCount;
  pstInfo->nMaxCount = stParam.nMaxCount;
  pstInfo->nAllowed = stParam.nAllowed;
  return LIBLC_SUCCESS;
}
