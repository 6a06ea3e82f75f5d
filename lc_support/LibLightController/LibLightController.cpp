/*
 * Opens and drives light-controller cards through device nodes in /dev, handing the driver one
 * record per request. Enumeration fills a fixed card list; an entry of it opens a card context,
 * which yields a port context, which in turn yields a channel context for data transfer. Contexts
 * are tagged, and those of ports and channels reuse the card's descriptor instead of opening their
 * own, so they depend on the card staying open. System calls made here go through a replaceable
 * table, and outcomes are normally left in the calling thread's last error as well as in the
 * result.
 */
#include "LibLightController/LibLightController.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "LibLightController/Helper.h"
#include "LcDriver/LibLCRequests.h"

namespace {

constexpr const char *kDevDir = "/dev/";

// Records the status as the calling thread's last error and answers it.
int Answer(int nStatus) {
  SetLastLCError(nStatus);
  return nStatus;
}

// The failure of an enumeration step: the list is left allocated and cleared.
int EnumFailure(void *pDir, int nStatus) {
  // pDir is null when the folder never opened. The status arrives already computed, so whatever
  // the close does to errno cannot change the answer.
  if (pDir != nullptr) LibLCOs().pfnCloseDir(pDir);
  ClearDeviceList(0);
  return Answer(nStatus);
}

}  // namespace

int LibLC_Init() {
  SetLastLCError(LIBLC_SUCCESS);
  LibLC_SetLogLevel(0);
  return LIBLC_SUCCESS;
}

int LibLC_DeInit() {
  FreeDeviceList();
  return LIBLC_SUCCESS;
}

int LibLC_EnumDevices() {
  int nRet = AllocDeviceList();
  if (nRet != LIBLC_SUCCESS) return Answer(nRet);
  DEVICE_INFO *pstList = LibLCDeviceList();
  const LIBLC_OS_CALLS &stOs = LibLCOs();

  void *pDir = stOs.pfnOpenDir(kDevDir);
  if (pDir == nullptr) {
    // errno is copied before the log call, because writing a line may itself overwrite it.
    const int nErrno = errno;
    LIBLC_LOG(2, "driver is no insmod\n");
    // Only a missing folder means no card; a process out of descriptors or
    // memory has not seen the cards go, so that enumeration fails instead.
    const int nStatus = nErrno == ENOENT || nErrno == ENOTDIR ? LIBLC_SUCCESS : MapErrnoToLCError(nErrno);
    // For ENOENT nStatus is 0, which is not negative, so the answer becomes LIBLC_ERR_NO_DEVICE
    // (-4); a negative mapped code is passed on as it is.
    return EnumFailure(nullptr, nStatus < 0 ? nStatus : LIBLC_ERR_NO_DEVICE);
  }

  // First pass: count the card nodes.
  uint32_t nCount = 0;
  for (const char *pName = stOs.pfnReadDir(pDir); pName != nullptr; pName = stOs.pfnReadDir(pDir)) {
    if (IsCardNodeName(pName)) {
      ++nCount;
      LIBLC_LOG(2, "found Card, path[%s], Count[%u]\n", pName, nCount);
    } else {
      LIBLC_LOG(2, "No Cards found, path[%s]\n", pName);
    }
  }
  if (nCount == 0) {
    LIBLC_LOG(2, "No Cards found\n");
    return EnumFailure(pDir, LIBLC_ERR_NO_DEVICE);
  }
  // The list has room for a fixed number of cards; further nodes are left out.
  if (nCount > LIBLC_MAX_DEVICES) nCount = LIBLC_MAX_DEVICES;

  // Second pass: fill the entries in directory order.
  stOs.pfnRewindDir(pDir);
  // From here nCount is only an upper bound, since the folder can change between the passes.
  // nFilled counts the entries that really hold a card and becomes the result.
  uint32_t nFilled = 0;
  // With 40 nodes present nCount is 32 and the loop stops after 32 filled entries, which keeps
  // pstList[nFilled] inside the array. A name is valid only until the next pfnReadDir call, so it
  // is used up within its own turn.
  for (const char *pName = stOs.pfnReadDir(pDir); pName != nullptr && nFilled < nCount; pName = stOs.pfnReadDir(pDir)) {
    if (!IsCardNodeName(pName)) continue;
    DEVICE_INFO &stEntry = pstList[nFilled];
    if (stEntry.nPortCount == 0) stEntry.nPortCount = 6;
    nRet = BuildPortList(&stEntry);
    if (nRet != LIBLC_SUCCESS) {
      LIBLC_LOG(1, "build port list error, %s\n", LibLC_GetErrorString(nRet));
      return EnumFailure(pDir, nRet);
    }
    // The path has to be in place before GetDevicePciInfo and LibLC_OpenDevice, which get nothing
    // but the entry to find the node by.
    nRet = BuildDevicePath(&stEntry, pName);
    if (nRet != LIBLC_SUCCESS) {
      LIBLC_LOG(1, "Get device path error, %s\n", LibLC_GetErrorString(nRet));
      return EnumFailure(pDir, nRet);
    }
    nRet = PrepareDescription(&stEntry);
    if (nRet != LIBLC_SUCCESS) return EnumFailure(pDir, nRet);
    // The errno of the open is fetched beside the status so that a vanished node can be told from
    // other failures. The skipped turn does not advance nFilled, so the next node reuses the same
    // entry.
    int nOpenErrno = 0;
    nRet = GetDevicePciInfo(&stEntry, &nOpenErrno);
    if (nRet != LIBLC_SUCCESS) {
      // A node that went away after it was listed is no card any more.
      if (nOpenErrno == ENOENT) continue;
      // Any other failure ends the whole enumeration, and the cards filled in earlier turns are
      // cleared with it; a partial list is not passed off as a success.
      return EnumFailure(pDir, nRet);
    }
    // The probe's outcome decides nothing: the entry counts even when the card cannot be opened
    // right now. What the probe leaves in the last error is overwritten by the final status.
    DEVICE_CONTEXT *pstProbe = LibLC_OpenDevice(&stEntry);
    if (pstProbe != nullptr) LibLC_CloseDevice(pstProbe);
    ++nFilled;
  }
  stOs.pfnCloseDir(pDir);

  // Nodes removed between the passes: the list ends with the last entry filled.
  if (nFilled == 0) {
    LIBLC_LOG(2, "No Cards found\n");
    ClearDeviceList(0);
    return Answer(LIBLC_ERR_NO_DEVICE);
  }
  // Linking waits until nFilled is final. With 2 cards entry 0 points to entry 1, and entry 1 ends
  // the list with null.
  for (uint32_t i = 0; i < nFilled; ++i) pstList[i].pNext = (i + 1 < nFilled) ? &pstList[i + 1] : nullptr;
  // An entry whose node vanished can be left partly filled behind the last card, so the tail from
  // index nFilled is cleared.
  ClearDeviceList(nFilled);
  SetLastLCError(LIBLC_SUCCESS);
  return static_cast<int>(nFilled);
}

DEVICE_INFO *LibLC_GetDeviceList() {
  // A null list is not an error here; callers see null together with a last error of 0.
  SetLastLCError(LIBLC_SUCCESS);
  return LibLCDeviceList();
}

// Only the path and the port count of the entry are checked. The caller owns the returned context
// and gives it back through LibLC_CloseDevice.
DEVICE_CONTEXT *LibLC_OpenDevice(const DEVICE_INFO *pstDevInfo) {
  if (pstDevInfo == nullptr || pstDevInfo->pchDevicePath == nullptr || pstDevInfo->pchDevicePath[0] == '\0' ||
      pstDevInfo->nPortCount == 0) {
    SetLastLCError(LIBLC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  // Memory is taken before the node is opened, so running out of it cannot leave an open
  // descriptor behind.
  DEVICE_CONTEXT *pstContext = new (std::nothrow) DEVICE_CONTEXT{LIBLC_TAG_DEVICE, -1};
  if (pstContext == nullptr) {
    SetLastLCError(LIBLC_ERR_NO_MEMORY);
    return nullptr;
  }
  int nFd = -1;
  int nErrno = 0;
  int nRet = OpenDriverHandle(pstDevInfo->pchDevicePath, &nFd, &nErrno);
  if (nRet != LIBLC_SUCCESS) {
    char szText[128];
    LIBLC_LOG(1, "Get driver handle error, error: %s,path = %s\n", LibLCErrnoText(nErrno, szText, sizeof(szText)),
              pstDevInfo->pchDevicePath);
    delete pstContext;
    SetLastLCError(nRet);
    return nullptr;
  }
  pstContext->nFd = nFd;
  SetLastLCError(LIBLC_SUCCESS);
  return pstContext;
}

int LibLC_CloseDevice(DEVICE_CONTEXT *pstContext) {
  if (!CheckDeviceContext(pstContext)) {
    LIBLC_LOG(1, "Device handle context error\n");
    return Answer(LIBLC_ERR_HANDLE_STATE);
  }
  // The kernel may give the same number to the next open, so a port or channel context that
  // outlives this call could address a different file.
  LibLCOs().pfnClose(pstContext->nFd);
  pstContext->nTag = 0;
  pstContext->nFd = -1;
  delete pstContext;
  return Answer(LIBLC_SUCCESS);
}

// A result of 0 alone does not prove a failure; the last error does.
uint32_t LibLC_GetDriverVersion(DEVICE_CONTEXT *pstContext) {
  if (!CheckDeviceContext(pstContext)) {
    LIBLC_LOG(1, "Device handle context error\n");
    SetLastLCError(LIBLC_ERR_HANDLE_STATE);
    return 0;
  }
  DRIVER_U32_PARAM stParam{};
  int nRet = DeviceIoControlSync(pstContext->nFd, LIBLC_REQ_DRIVER_VERSION, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Get Pci information error, %s\n", LibLC_GetErrorString(nRet));
    SetLastLCError(nRet);
    return 0;
  }
  SetLastLCError(LIBLC_SUCCESS);
  return stParam.nValue;
}

// On entry *pnSize is the capacity of pBuffer, on exit the size needed. It keeps its old value
// when the context, a parameter or the driver request fails.
int LibLC_GetPciInfo(DEVICE_CONTEXT *pstContext, char *pBuffer, uint32_t *pnSize) {
  if (!CheckDeviceContext(pstContext)) {
    LIBLC_LOG(1, "Device handle context error\n");
    return Answer(LIBLC_ERR_HANDLE_STATE);
  }
  if (pBuffer == nullptr || pnSize == nullptr || *pnSize == 0) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  // The driver learns no size from this request: it writes into our buffer.
  char szScratch[LIBLC_VERSION_TEXT_SIZE] = {};
  int nRet = DeviceIoControlSync(pstContext->nFd, LIBLC_REQ_VERSION_TEXT, szScratch, 0);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Get Pci information error, %s\n", LibLC_GetErrorString(nRet));
    pBuffer[0] = '\0';
    return Answer(nRet);
  }
  // Forces an end into the scratch buffer, so strlen stays inside it even when the driver filled
  // every byte.
  szScratch[sizeof(szScratch) - 1] = '\0';
  // The text "1.2.3" needs 6 bytes. With a capacity of 5 the caller gets an empty string, 6 in
  // *pnSize and LIBLC_ERR_OVERFLOW, and can retry with a larger buffer.
  uint32_t nNeeded = static_cast<uint32_t>(std::strlen(szScratch)) + 1;
  if (nNeeded > *pnSize) {
    pBuffer[0] = '\0';
    *pnSize = nNeeded;
    return Answer(LIBLC_ERR_OVERFLOW);
  }
  std::memcpy(pBuffer, szScratch, nNeeded);
  *pnSize = nNeeded;
  return Answer(LIBLC_SUCCESS);
}

int LibLC_WriteRegister(DEVICE_CONTEXT *pstContext, uint32_t nSpace, uint32_t nAddress, uint32_t nValue) {
  if (!CheckDeviceContext(pstContext)) return Answer(LIBLC_ERR_HANDLE_STATE);
  if (nSpace != 0) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  REGISTER_PARAM stParam{};
  stParam.nSpace = 0;
  stParam.nAddress = nAddress;
  stParam.nValue = nValue;
  int nRet = DeviceIoControlSync(pstContext->nFd, LIBLC_REQ_WRITE_REGISTER, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) return Answer(nRet);
  // Answer does not fit here: it would record the byte count 4 as the last error, where success
  // has to leave 0.
  SetLastLCError(LIBLC_SUCCESS);
  return 4;
}

int LibLC_ReadRegister(DEVICE_CONTEXT *pstContext, uint32_t nSpace, uint32_t nAddress, uint32_t *pnValue) {
  if (!CheckDeviceContext(pstContext)) return Answer(LIBLC_ERR_HANDLE_STATE);
  if (nSpace != 0 || pnValue == nullptr) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  REGISTER_PARAM stParam{};
  stParam.nAddress = nAddress;
  int nRet = DeviceIoControlSync(pstContext->nFd, LIBLC_REQ_READ_REGISTER, &stParam, 0);
  // On failure *pnValue keeps what the caller had in it.
  if (nRet != LIBLC_SUCCESS) return Answer(nRet);
  *pnValue = stParam.nValue;
  SetLastLCError(LIBLC_SUCCESS);
  return 4;
}

int LibLC_IssueNoDataRequest(DEVICE_CONTEXT *pstContext) {
  if (!CheckDeviceContext(pstContext)) return Answer(LIBLC_ERR_HANDLE_STATE);
  return Answer(DeviceIoControlSync(pstContext->nFd, LIBLC_REQ_NO_DATA, nullptr, 0));
}

int LibLC_LockDevice(DEVICE_CONTEXT *pstContext, bool bLock) {
  if (!CheckDeviceContext(pstContext)) return Answer(LIBLC_ERR_HANDLE_STATE);
  // F_OFD_SETLK does not wait. The lock belongs to this open, so the probe that LibLC_EnumDevices
  // opens and closes on the same node does not drop it, as closing would with a classic
  // per-process record lock.
  if (LibLCOs().pfnFcntl(pstContext->nFd, F_OFD_SETLK, bLock ? F_WRLCK : F_UNLCK) == 0) return Answer(LIBLC_SUCCESS);
  const int nErrno = errno;
  // fcntl may report a conflicting lock with either of these two codes.
  return Answer(nErrno == EAGAIN || nErrno == EACCES ? LIBLC_ERR_BUSY : MapErrnoToLCError(nErrno));
}

int LibLC_SetDriverLogLevel(DEVICE_CONTEXT *pstContext, const uint32_t *pnLevel) {
  if (!CheckDeviceContext(pstContext)) {
    LIBLC_LOG(1, "Device handle context error\n");
    return Answer(LIBLC_ERR_HANDLE_STATE);
  }
  if (pnLevel == nullptr) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  DRIVER_U32_PARAM stParam{*pnLevel};
  return Answer(DeviceIoControlSync(pstContext->nFd, LIBLC_REQ_DRIVER_LOG_LEVEL, &stParam, 0));
}

// Sends nothing to the driver; the port index first reaches it in LibLC_InitChannel.
PORT_CONTEXT *LibLC_InitPort(DEVICE_CONTEXT *pstDevice, uint32_t nPortIndex) {
  if (!CheckDeviceContext(pstDevice)) {
    SetLastLCError(LIBLC_ERR_HANDLE_STATE);
    return nullptr;
  }
  if (nPortIndex >= LIBLC_PORT_INDEX_LIMIT) {
    SetLastLCError(LIBLC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  PORT_CONTEXT *pstPort = new (std::nothrow) PORT_CONTEXT{LIBLC_TAG_PORT, pstDevice->nFd, nPortIndex};
  if (pstPort == nullptr) {
    LIBLC_LOG(1, "malloc pstPortContext error");
    SetLastLCError(LIBLC_ERR_NO_MEMORY);
    return nullptr;
  }
  SetLastLCError(LIBLC_SUCCESS);
  return pstPort;
}

int LibLC_DeInitPort(PORT_CONTEXT *pstPort) {
  if (!CheckPortContext(pstPort)) return Answer(LIBLC_ERR_HANDLE_STATE);
  pstPort->nTag = 0;
  pstPort->nFd = -1;
  // Only the context is freed. The descriptor is the card's and stays open for other ports.
  delete pstPort;
  return Answer(LIBLC_SUCCESS);
}

int LibLC_PortControl(PORT_CONTEXT *pstPort, void *pBuffer, int nLength) {
  if (!CheckPortContext(pstPort)) return Answer(LIBLC_ERR_HANDLE_STATE);
  if (pBuffer == nullptr || nLength < 1) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  return Answer(LIBLC_ERR_NOT_SUPPORTED);
}

CHANNEL_CONTEXT *LibLC_InitChannel(PORT_CONTEXT *pstPort) {
  if (!CheckPortContext(pstPort)) {
    SetLastLCError(LIBLC_ERR_HANDLE_STATE);
    return nullptr;
  }
  // Allocated before the request: the other way round, a lack of memory would leave a channel open
  // in the driver with no context to free it by.
  CHANNEL_CONTEXT *pstChannel = new (std::nothrow) CHANNEL_CONTEXT{LIBLC_TAG_CHANNEL, pstPort->nFd, 0, 0, 0, 0};
  if (pstChannel == nullptr) {
    LIBLC_LOG(1, "malloc pstChannelContext error");
    SetLastLCError(LIBLC_ERR_NO_MEMORY);
    return nullptr;
  }
  INIT_CHANNEL_PARAM stParam{};
  // This field works in both directions: it carries the port index to the driver and brings the
  // first channel id back.
  stParam.nPortOrIdA = pstPort->nPortIndex;
  int nRet = DeviceIoControlSync(pstPort->nFd, LIBLC_REQ_INIT_CHANNEL, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Init Channel error, %s\n", LibLC_GetErrorString(nRet));
    delete pstChannel;
    SetLastLCError(nRet);
    return nullptr;
  }
  pstChannel->nChannelIdA = stParam.nPortOrIdA;
  pstChannel->nChannelIdB = stParam.nChannelIdB;
  pstChannel->nMaxWriteLength = stParam.nMaxWriteLength;
  pstChannel->nDriverValue = stParam.nDriverValue;
  SetLastLCError(LIBLC_SUCCESS);
  return pstChannel;
}

int LibLC_ControlChannel(CHANNEL_CONTEXT *pstChannel, uint32_t nType, void *pBuffer, int nSize) {
  if (!CheckChannelContext(pstChannel)) return Answer(LIBLC_ERR_HANDLE_STATE);
  if (pBuffer == nullptr || nSize < 1) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  int nRet;
  switch (nType) {
    case LIBLC_CONTROL_GET_CONFIG:
    case LIBLC_CONTROL_SET_CONFIG:
      if (nSize < static_cast<int>(sizeof(CHANNEL_CONFIG))) {
        LIBLC_LOG(1, "Buffer too small\n");
        return Answer(LIBLC_ERR_OVERFLOW);
      }
      nRet = nType == LIBLC_CONTROL_GET_CONFIG ? GetChannelInfo(pstChannel, static_cast<CHANNEL_CONFIG *>(pBuffer))
                                               : SetChannelConfig(pstChannel, static_cast<CHANNEL_CONFIG *>(pBuffer));
      break;
    case LIBLC_CONTROL_GET_PROCESS_INFO:
      // The record itself takes 12 bytes, yet the caller must declare 28; a size of 12 is refused
      // with LIBLC_ERR_OVERFLOW.
      if (nSize < LIBLC_PROCESS_INFO_DECLARED_SIZE) {
        LIBLC_LOG(1, "Buffer too small\n");
        return Answer(LIBLC_ERR_OVERFLOW);
      }
      nRet = GetChannelProcessInfo(pstChannel, static_cast<CHANNEL_PROCESS_INFO *>(pBuffer));
      break;
    default:
      // Returns at once because nRet has no value on this path.
      return Answer(LIBLC_ERR_NOT_SUPPORTED);
  }
  return Answer(nRet);
}

int LibLC_FreeChannel(CHANNEL_CONTEXT *pstChannel) {
  if (!CheckChannelContext(pstChannel)) return Answer(LIBLC_ERR_HANDLE_STATE);
  FREE_CHANNEL_PARAM stParam{pstChannel->nChannelIdA, pstChannel->nChannelIdB};
  int nRet = DeviceIoControlSync(pstChannel->nFd, LIBLC_REQ_FREE_CHANNEL, &stParam, 0);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Free channel error, %s", LibLC_GetErrorString(nRet));
    // The caller keeps a context whose state the driver disputes.
    if (nRet == LIBLC_ERR_HANDLE_STATE) return Answer(nRet);
  }
  pstChannel->nTag = 0;
  pstChannel->nFd = -1;
  delete pstChannel;
  return Answer(nRet);
}

int LibLC_WriteChannel(CHANNEL_CONTEXT *pstChannel, const void *pData, int nLength, int nTimeoutMs) {
  int nRet;
  if (!CheckChannelContext(pstChannel)) {
    nRet = LIBLC_ERR_HANDLE_STATE;
  } else if (pData == nullptr || nLength < 1) {
    nRet = LIBLC_ERR_INVALID_PARAMETER;
  } else if (static_cast<uint32_t>(nLength) > pstChannel->nMaxWriteLength) {
    // nLength is at least 1 here, so the cast keeps its value. With a maximum of 4096 a write of
    // 4097 bytes is refused before the driver sees it; nothing is split.
    nRet = LIBLC_ERR_OVERFLOW;
  } else {
    WRITE_CHANNEL_PARAM stParam{};
    stParam.nChannelIdA = pstChannel->nChannelIdA;
    stParam.nChannelIdB = pstChannel->nChannelIdB;
    stParam.nDataAddress = reinterpret_cast<uint64_t>(pData);
    stParam.nTimeoutMs = nTimeoutMs;
    stParam.nLength = nLength;
    // The time-out goes to the driver inside the record and to the helper as an argument. The
    // record holds only the address of pData, so that memory must stay valid until the call
    // returns.
    nRet = DeviceIoControlSync(pstChannel->nFd, LIBLC_REQ_WRITE_CHANNEL, &stParam, nTimeoutMs);
    if (nRet == LIBLC_SUCCESS) {
      // The driver may answer with new ids, and later requests on this channel have to carry them.
      // After a failure the old ones are kept.
      pstChannel->nChannelIdA = stParam.nChannelIdA;
      pstChannel->nChannelIdB = stParam.nChannelIdB;
      SetLastLCError(LIBLC_SUCCESS);
      return nLength;
    }
    LIBLC_LOG(1, "Write Channel DeviceIoControlSync error, %d\n", nRet);
  }
  LIBLC_LOG(1, "return error: %d\n", nRet);
  return Answer(nRet);
}

int LibLC_ReadChannel(CHANNEL_CONTEXT *pstChannel, void *pBuffer, int nCapacity, int nTimeoutMs) {
  if (!CheckChannelContext(pstChannel)) return Answer(LIBLC_ERR_HANDLE_STATE);
  if (pBuffer == nullptr || nCapacity < 1) return Answer(LIBLC_ERR_INVALID_PARAMETER);
  READ_CHANNEL_PARAM stParam{};
  stParam.nChannelIdA = pstChannel->nChannelIdA;
  stParam.nChannelIdB = pstChannel->nChannelIdB;
  stParam.nBufferAddress = reinterpret_cast<uint64_t>(pBuffer);
  // Holds the capacity on the way in and the count read on the way out.
  stParam.nLength = nCapacity;
  stParam.nTimeoutMs = nTimeoutMs;
  int nRet = DeviceIoControlSync(pstChannel->nFd, LIBLC_REQ_READ_CHANNEL, &stParam, nTimeoutMs);
  if (nRet != LIBLC_SUCCESS) {
    LIBLC_LOG(1, "Read Channel DeviceIoControlSync error, %d\n", nRet);
    return Answer(nRet);
  }
  // The driver's count is checked against what the buffer can hold.
  if (stParam.nLength < 0 || stParam.nLength > nCapacity) {
    // With a capacity of 64, a reported count of 80 or -1 ends here, so the caller is not led to
    // read past its buffer.
    LIBLC_LOG(1, "Read Channel byte count error, %d\n", stParam.nLength);
    return Answer(LIBLC_ERR_OVERFLOW);
  }
  SetLastLCError(LIBLC_SUCCESS);
  return stParam.nLength;
}

int LibLC_ReadChannelAsync(CHANNEL_CONTEXT *pstChannel, void *pBuffer, int *pnLength) {
  (void)pstChannel;
  (void)pBuffer;
  (void)pnLength;
  return LIBLC_SUCCESS;
}

int LibLC_CancelChannel(CHANNEL_CONTEXT *pstChannel) {
  (void)pstChannel;
  return LIBLC_SUCCESS;
}
