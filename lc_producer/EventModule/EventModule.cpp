/*
 * Takes packets from a card's event port, checks their framing and CRC, and delivers them by two
 * routes that share CEventTriggerChannel::ReadEvent. The plain event reads on the caller's thread
 * and leaves the raw packet in the caller's buffer. The trigger event has a thread that splits
 * each packet into records of a preallocated pool; record indexes move from the free list to the
 * delivered list and back once GetData has copied the record out. m_pEvent tells waiting callers
 * that a record, a Kill, a removal or the end of the thread is there to be seen. Init opens the
 * channel before it starts the thread, and teardown joins the thread before it releases the
 * channel.
 */
#include "EventModule/EventModule.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "Bytes/Crc32.h"
#include "DriverLayer/LightController/DriverProxy.h"
#include "System/SystemInfo.h"
#include "ZtGenTLImp/LcLog.h"
#include "ZtGenTLImp/ValueSetters.h"

// Tags the message with the object's m_chName, so it works just in non-static members; the static
// EventThread calls ZT_LOG_WriteLog itself for that reason.
#define EV_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, m_chName, __VA_ARGS__)

namespace {

// Passed by address to VUR_CreateThread; as a namespace constant it outlives the call that starts
// the thread.
constexpr unsigned int kEventThreadLevel = 5;

// Most significant byte first: the bytes 0x01 0x2C give 300. The caller makes sure that two bytes
// are readable.
uint16_t ReadBe16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Same byte order as ReadBe16, over eight bytes. The value is widened before each shift, so no
// bits are lost.
uint64_t ReadBe64(const uint8_t *p) {
  uint64_t nValue = 0;
  for (int i = 0; i < 8; ++i) nValue = (nValue << 8) | p[i];
  return nValue;
}

// Clearing the whole array first means that a null or short name leaves zeros behind it. A name of
// 70 characters keeps its first 63.
void CopyName(char (&chName)[64], const char *pName, size_t nNameLength) {
  std::memset(chName, 0, sizeof(chName));
  if (pName == nullptr) return;
  // The last byte stays a terminator: the tag is printed as text.
  const size_t nCopy = std::min(nNameLength, sizeof(chName) - 1);
  // strnlen stops at the first zero byte or at nCopy, so the name need not be terminated within
  // nNameLength.
  std::memcpy(chName, pName, strnlen(pName, nCopy));
}

}  // namespace

uint32_t EventPacketCrc(const uint8_t *pData, size_t nLength) { return Crc32Update(0xFFFFFFFFu, pData, nLength); }

// ---- CEventTriggerChannel ----

CEventTriggerChannel::CEventTriggerChannel() = default;
// Defined here and not in the header, because the header merely declares CDriverChannel and
// unique_ptr needs the complete type to delete it.
CEventTriggerChannel::~CEventTriggerChannel() = default;

// Works on a local channel and moves it into the member after everything has succeeded. A failed
// call therefore leaves the object uninitialised, and Init can be tried again.
int CEventTriggerChannel::Init(const CDriverPort *pcPort) {
  if (m_bInit) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Channel has been init, m_bInit[%d], nRet[%d]", 1, GC_ERR_RESOURCE_IN_USE);
    return GC_ERR_RESOURCE_IN_USE;
  }
  std::unique_ptr<CDriverChannel> pcChannel(new (std::nothrow) CDriverChannel());
  if (pcChannel == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "new EventTriggerChannel failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const int nRet = pcChannel->Init(pcPort, true);
  if (nRet != GC_ERR_SUCCESS) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Init port failed, nRet[%d]", nRet);
    return nRet;
  }
  // Kept so that ReadEvent can cut each request down to what the channel can transfer at once.
  m_nMaxTransferLength = pcChannel->GetMaxTransferLength();
  m_pcChannel = std::move(pcChannel);
  m_bInit = true;
  return GC_ERR_SUCCESS;
}

// Packet layout: marker at byte 0, message length L big-endian at bytes 6 and 7, message from byte
// 8, padding to a multiple of four, then a four-byte CRC. With L = 10 the padding is 2 and the
// packet takes 8 + 10 + 2 + 4 = 24 bytes. The size is judged by what was received, so trailing
// bytes beyond the CRC are tolerated.
int CEventTriggerChannel::ReadEvent(uint8_t *pBuffer, uint64_t *piSize, uint32_t nTimeoutMs) {
  if (m_pcChannel == nullptr) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, m_pcChannel[%p]", static_cast<void *>(m_pcChannel.get()));
    return GC_ERR_NOT_INITIALIZED;
  }
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  const uint64_t nCallerSize = *piSize;
  uint64_t nWant = std::min(nCallerSize, m_nMaxTransferLength);
  // Keeps the request within a signed 32-bit count, which also makes the cast below lossless.
  nWant = std::min<uint64_t>(nWant, INT32_MAX);
  uint32_t nReceived = static_cast<uint32_t>(nWant);
  const int nRead = m_pcChannel->Read(pBuffer, &nReceived, nTimeoutMs);
  // A time-out leaves here as well, unchanged; both callers test for GC_ERR_TIMEOUT and simply
  // read again.
  if (nRead != GC_ERR_SUCCESS) {
    *piSize = 0;
    return nRead;
  }
  // The channel never reports more than it was asked for; a count beyond the
  // buffer would be a driver fault and is refused as a short packet would be.
  if (nReceived > nWant) nReceived = 0;
  // The marker and the length field lie in the first eight bytes, so nothing of the buffer is
  // looked at before they are known to have arrived.
  if (nReceived < 8) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Event size error %d", static_cast<int>(nReceived));
    *piSize = 0;
    return GC_ERR_INVALID_VALUE;
  }
  if (pBuffer[0] != IF_EVENT_MARKER) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "ReadEvent data err EventCmdId[%x]", pBuffer[0]);
    *piSize = 0;
    return GC_ERR_INVALID_VALUE;
  }
  const uint64_t nMsgLen = ReadBe16(pBuffer + 6);
  // The outer modulo turns 4 into 0 for a length that is already aligned: L = 12 gives 0, L = 13
  // gives 3.
  const uint64_t nPad = (4 - nMsgLen % 4) % 4;
  // Must come before the CRC is fetched, since L comes from the packet and decides where the CRC
  // is read. L is at most 65535, so the sum cannot overflow.
  if (nReceived < 8 + nMsgLen + nPad + 4) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Message too large, Message Length[%d], packet length[%d], Alignbit[%d]",
           static_cast<int>(nMsgLen), static_cast<int>(nReceived), static_cast<int>(nMsgLen % 4));
    *piSize = 0;
    return GC_ERR_INVALID_VALUE;
  }
  const uint8_t *pCrc = pBuffer + 8 + nMsgLen + nPad;
  // The stored CRC is little-endian, unlike the length field. The casts keep the top byte from
  // being shifted into the sign bit of an int.
  const uint32_t nStored = static_cast<uint32_t>(pCrc[0]) | (static_cast<uint32_t>(pCrc[1]) << 8) |
                           (static_cast<uint32_t>(pCrc[2]) << 16) | (static_cast<uint32_t>(pCrc[3]) << 24);
  // Covers the second half of the header and the message, L + 4 bytes from offset 4; the first
  // four bytes and the padding are left out. For L = 10 that is bytes 4 to 17.
  const uint32_t nComputed = EventPacketCrc(pBuffer + 4, static_cast<size_t>(nMsgLen + 4));
  if (nComputed != nStored) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Calculated CRC[%#x], ParsedCRC[%#x], nLen[%d], nMsgLen[%d]", nComputed, nStored,
           static_cast<int>(nReceived), static_cast<int>(nMsgLen));
    *piSize = 0;
    return IF_ERR_EVENT_CRC;
  }
  if (nMsgLen > nCallerSize) {
    LC_LOG(ZT_LOG_LEVEL_ERROR, "Event size[%d], OutBufferLen[%d]", static_cast<int>(nMsgLen),
           static_cast<int>(nCallerSize));
    *piSize = 0;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  *piSize = nMsgLen;
  return GC_ERR_SUCCESS;
}

int CEventTriggerChannel::CancelEvent() {
  if (m_pcChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  const int nRet = m_pcChannel->Cancel();
  if (nRet != 0) LC_LOG(ZT_LOG_LEVEL_ERROR, "CancelAsyncRead failed, nRet[%d]", nRet);
  return nRet;
}

// ---- CIFEvent ----

CIFEvent::CIFEvent(const CDriverPort *pcPort, const char *pName, size_t nNameLength) : m_pcEventPort(pcPort) {
  CopyName(m_chName, pName, nNameLength);
}

CIFEvent::~CIFEvent() = default;

// The port is borrowed and has to stay valid while the event is used. A second call is refused
// once a channel exists.
int CIFEvent::Init() {
  if (m_pcEventPort == nullptr) return GC_ERR_NOT_INITIALIZED;
  if (m_pcChannel != nullptr) return GC_ERR_RESOURCE_IN_USE;
  std::unique_ptr<CEventTriggerChannel> pcChannel(new (std::nothrow) CEventTriggerChannel());
  if (pcChannel == nullptr) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "new CEventTriggerChannel error, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const int nRet = pcChannel->Init(m_pcEventPort);
  if (nRet != GC_ERR_SUCCESS) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "Init event channel failed, nRet[%d]", nRet);
    return nRet;
  }
  m_pcChannel = std::move(pcChannel);
  return GC_ERR_SUCCESS;
}

// On success pBuffer holds the whole packet while *piSize is the message length, so the message is
// at offset 8. For L = 10 the caller gets *piSize = 10 and finds the message in bytes 8 to 17.
int CIFEvent::GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  if (m_pcChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Taken before the first read, so a Cancel from here on ends this call, while calls that start
  // later compare against the new number. A counter needs no reset and reaches several running
  // calls alike, which a flag cleared by one of them would not.
  const uint64_t nGeneration = m_nCancelGeneration.load();
  // Time-outs at or above INT32_MAX (GENTL_INFINITE included) wait for ever.
  const bool bForever = iTimeout >= static_cast<uint64_t>(INT32_MAX);
  const double dDeadline = GetHighResTimeMs() + static_cast<double>(bForever ? 0 : iTimeout);
  bool bFirst = true;
  int nRet = GC_ERR_TIMEOUT;
  for (;;) {
    uint32_t nSlice = IF_EVENT_READ_SLICE_MS;
    if (!bForever) {
      const double dRemain = dDeadline - GetHighResTimeMs();
      // The first pass reads even when no time is left, so a time-out of 0 still polls the channel
      // once. With a time-out of 120 and no packet, the slices are about 50, 50 and 20 ms.
      if (dRemain <= 0 && !bFirst) break;
      // Rounded up, because a remainder of 0.3 ms would otherwise become 0 and the loop would spin
      // until the deadline.
      nSlice = dRemain <= 0 ? 0 : static_cast<uint32_t>(std::min<double>(nSlice, std::ceil(dRemain)));
    }
    bFirst = false;
    // Set afresh for each slice: ReadEvent writes 0 into it on a time-out, and the next slice
    // would then ask for no bytes.
    uint64_t nSize = *piSize;
    nRet = m_pcChannel->ReadEvent(static_cast<uint8_t *>(pBuffer), &nSize, nSlice);
    if (nRet != GC_ERR_TIMEOUT) {
      *piSize = static_cast<size_t>(nSize);
      break;
    }
    // Looked at after a slice without a packet, so a packet that has already been read is still
    // delivered despite a Cancel.
    if (m_nCancelGeneration.load() != nGeneration) {
      nRet = GC_ERR_ABORT;
      break;
    }
  }
  // The time-outs inside the loop changed just the local nSize, so the caller's size is cleared
  // here.
  if (nRet == GC_ERR_TIMEOUT) *piSize = 0;
  if (nRet != GC_ERR_SUCCESS && nRet != GC_ERR_TIMEOUT)
    EV_LOG(ZT_LOG_LEVEL_WARNING, "Read Event error, nRet[%d]", nRet);
  return nRet;
}

// ---- CIFEventTrigger ----

bool CIFEventTrigger::CIndexRing::Push(uint32_t nIndex) {
  // Also refuses before Init has supplied the slots. The callers hold the lock that belongs to the
  // list.
  if (pSlots == nullptr || nCount >= IF_EVENT_POOL_RECORDS) return false;
  // The tail is derived from head and count: with nHead = 299999 and nCount = 1 the new index goes
  // to slot 0.
  pSlots[(nHead + nCount) % IF_EVENT_POOL_RECORDS] = nIndex;
  ++nCount;
  return true;
}

// Takes the oldest index. *pnIndex is left alone when the list is empty.
bool CIFEventTrigger::CIndexRing::Pop(uint32_t *pnIndex) {
  if (pSlots == nullptr || nCount == 0) return false;
  *pnIndex = pSlots[nHead];
  nHead = (nHead + 1) % IF_EVENT_POOL_RECORDS;
  --nCount;
  return true;
}

CIFEventTrigger::CIFEventTrigger(const CDriverPort *pcPort, const char *pName, size_t nNameLength)
    : m_pcEventPort(pcPort) {
  CopyName(m_chName, pName, nNameLength);
}

// The thread is joined first because CloseEventChannel refuses while a thread handle exists. The
// event object goes last, since the thread signals it until it has ended.
CIFEventTrigger::~CIFEventTrigger() {
  (void)StopEventThread();
  (void)CloseEventChannel();
  if (m_pEvent != nullptr) {
    (void)VUR_SetEvent(m_pEvent);
    (void)VUR_CloseEvent(m_pEvent);
    m_pEvent = nullptr;
  }
}

// Creates what does not exist yet, puts every record back into the free list, then opens the
// channel and starts the thread. The thread comes last because it uses all the rest. After a
// failure the parts already made stay with the object, and the destructor releases them.
int CIFEventTrigger::Init() {
  if (m_pRecvBuffer == nullptr) {
    m_pRecvBuffer.reset(new (std::nothrow) uint8_t[IF_EVENT_RECV_SIZE]);
    if (m_pRecvBuffer == nullptr) {
      EV_LOG(ZT_LOG_LEVEL_ERROR, "Malloc recv buffer failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
      return GC_ERR_OUT_OF_MEMORY;
    }
    m_nRecvBufferSize = IF_EVENT_RECV_SIZE;
  }
  if (m_pPool == nullptr) {
    m_pPool.reset(new (std::nothrow) EventNode[IF_EVENT_POOL_RECORDS]);
    std::unique_ptr<uint32_t[]> pFree(new (std::nothrow) uint32_t[IF_EVENT_POOL_RECORDS]);
    std::unique_ptr<uint32_t[]> pDelivered(new (std::nothrow) uint32_t[IF_EVENT_POOL_RECORDS]);
    if (m_pPool == nullptr || pFree == nullptr || pDelivered == nullptr) {
      // m_pPool is the test for whether this block has run, so it must be null again if one of the
      // index arrays is missing.
      m_pPool.reset();
      EV_LOG(ZT_LOG_LEVEL_ERROR, "Malloc event data list failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
      return GC_ERR_OUT_OF_MEMORY;
    }
    {
      CVurMutexGuard freeGuard(&m_FreeListLock);
      m_FreeList.pSlots = std::move(pFree);
    }
    CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
    m_DeliveredList.pSlots = std::move(pDelivered);
  }
  {
    CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
    m_DeliveredList.nHead = 0;
    m_DeliveredList.nCount = 0;
  }
  {
    CVurMutexGuard freeGuard(&m_FreeListLock);
    m_FreeList.nHead = 0;
    m_FreeList.nCount = 0;
    // Each index enters once. From then on a record is in the free list, in the delivered list, or
    // held by ParseEvent or GetData, so a list never has to take more than its 300000 slots.
    for (uint32_t i = 0; i < IF_EVENT_POOL_RECORDS; ++i) (void)m_FreeList.Push(i);
  }
  if (m_pEvent == nullptr) {
    m_pEvent = VUR_CreateEvent(0, 0);
    if (m_pEvent == nullptr) {
      EV_LOG(ZT_LOG_LEVEL_ERROR, "Create event object failed, nRet[%d]", GC_ERR_OUT_OF_MEMORY);
      return GC_ERR_OUT_OF_MEMORY;
    }
  }
  int nRet = OpenEventChannel();
  if (nRet != GC_ERR_SUCCESS) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "Open Event channel failed, nRet[%d]", nRet);
    return nRet;
  }
  nRet = StartEventThread();
  if (nRet != GC_ERR_SUCCESS) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "Start Event thread failed, nRet[%d]", nRet);
    return nRet;
  }
  return GC_ERR_SUCCESS;
}

// m_pcChannel has no lock of its own, so it may be set just while no event thread runs; Init keeps
// to this order.
int CIFEventTrigger::OpenEventChannel() {
  if (m_pcEventPort == nullptr) return GC_ERR_NOT_INITIALIZED;
  if (m_pcChannel != nullptr) return GC_ERR_RESOURCE_IN_USE;
  std::unique_ptr<CEventTriggerChannel> pcChannel(new (std::nothrow) CEventTriggerChannel());
  if (pcChannel == nullptr) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "new CEventTriggerChannel error, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  const int nRet = pcChannel->Init(m_pcEventPort);
  if (nRet != GC_ERR_SUCCESS) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "Init event channel failed, nRet[%d]", nRet);
    return nRet;
  }
  m_pcChannel = std::move(pcChannel);
  return GC_ERR_SUCCESS;
}

int CIFEventTrigger::CloseEventChannel() {
  // Only once the thread has been stopped: it reads through the channel.
  if (m_hEventThread != nullptr) return GC_ERR_RESOURCE_IN_USE;
  m_pcChannel.reset();
  return GC_ERR_SUCCESS;
}

int CIFEventTrigger::StartEventThread() {
  if (m_hEventThread != nullptr) {
    EV_LOG(ZT_LOG_LEVEL_ERROR, "m_hEventThread is not null");
    return GC_ERR_RESOURCE_IN_USE;
  }
  // Both flags are set before the thread exists. Set afterwards, the thread could find m_bRunning
  // false and leave at once, or its own clearing of m_bThreadAlive could be overwritten.
  m_bRunning.store(true);
  m_bThreadAlive.store(true);
  m_hEventThread = VUR_CreateThread(&kEventThreadLevel, &CIFEventTrigger::EventThread, this);
  if (m_hEventThread == nullptr) {
    m_bRunning.store(false);
    m_bThreadAlive.store(false);
    EV_LOG(ZT_LOG_LEVEL_ERROR, "Create event failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

// The thread sees the cleared flag once its current read returns, so the join can take about one
// 50 ms slice. A thread that ended by itself still has its handle and is joined here too; without
// a thread the call just succeeds.
int CIFEventTrigger::StopEventThread() {
  m_bRunning.store(false);
  if (m_hEventThread != nullptr) {
    (void)VUR_JoinThread(m_hEventThread);
    (void)VUR_FreeThread(m_hEventThread);
    m_hEventThread = nullptr;
  }
  return GC_ERR_SUCCESS;
}

void *CIFEventTrigger::EventThread(void *pArg) {
  CIFEventTrigger *pThis = static_cast<CIFEventTrigger *>(pArg);
  const unsigned long nThreadId = static_cast<unsigned long>(pthread_self());
  ZT_LOG_WriteLog(ZT_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, pThis->m_chName,
                  "Interface[%s] event thread start, ThreadId[%lu]", pThis->m_chName, nThreadId);
  (void)pThis->EventThreadProc();
  ZT_LOG_WriteLog(ZT_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, pThis->m_chName,
                  "Interface[%s] event thread end, ThreadId[%lu]", pThis->m_chName, nThreadId);
  // Last access to the object from this thread.
  pThis->m_bThreadAlive.store(false);
  return nullptr;
}

// Counts failures in a row: a read or parse error adds one, a parsed packet resets the count, and
// a time-out does neither.
int CIFEventTrigger::EventThreadProc() {
  m_nErrorCount = 0;
  long long nPackets = 0;
  long long nEvents = 0;
  int nRet = GC_ERR_SUCCESS;
  // Nine errors in a row are still tolerated; the tenth makes the count 10 and ends the loop.
  while (m_bRunning.load() && m_nErrorCount <= IF_EVENT_MAX_ERRORS) {
    if (m_pcChannel == nullptr || m_pRecvBuffer == nullptr) {
      nRet = GC_ERR_NOT_INITIALIZED;
      break;
    }
    // ReadEvent replaces the size with the message length or 0, so the full buffer size is
    // restored on each pass.
    uint64_t nSize = m_nRecvBufferSize;
    nRet = m_pcChannel->ReadEvent(m_pRecvBuffer.get(), &nSize, IF_EVENT_READ_SLICE_MS);
    // The usual result on a quiet port; it brings the loop back to check m_bRunning.
    if (nRet == GC_ERR_TIMEOUT) continue;
    if (nRet == GC_ERR_ABORT) break;
    if (nRet != GC_ERR_SUCCESS) {
      EV_LOG(ZT_LOG_LEVEL_WARNING, "Read Event error, nRet[%d]", nRet);
      ++m_nErrorCount;
      continue;
    }
    ++nPackets;
    uint32_t nCount = 0;
    // nSize is now the message length, without header, padding and CRC, which matches the pointer
    // moved on by 8.
    nRet = ParseEvent(m_pRecvBuffer.get() + 8, nSize, &nCount);
    if (nRet == GC_ERR_SUCCESS) {
      m_nErrorCount = 0;
      nEvents += nCount;
    } else {
      EV_LOG(ZT_LOG_LEVEL_WARNING, "Parse event error, nRet[%d]", nRet);
      ++m_nErrorCount;
    }
  }
  // Ended by itself (errors, the channel gone), not by a stop: once the
  // waiting records are out, GetData answers -1010 instead of waiting.
  if (m_bRunning.load()) {
    // Set before the signal, so that a GetData woken by it finds the flag.
    m_bEnded.store(true);
    (void)VUR_SetEvent(m_pEvent);
    EV_LOG(ZT_LOG_LEVEL_ERROR, "Interface[%s] event thread stopped for good, nRet[%d]", m_chName, nRet);
  }
  EV_LOG(ZT_LOG_LEVEL_INFO,
         "Interface[%s] event thread exit, nRecvPktCount[%lld] EventReceived[%lld] Delivered[%d] Dropped[%d] "
         "Remain[%d]",
         m_chName, nPackets, nEvents, static_cast<int>(m_nHandedOut.load()), static_cast<int>(m_nDropped.load()),
         static_cast<int>(DeliveredCount()));
  return nRet;
}

// A message is a row of items, each with its size at bytes 0 and 1, event id at 2 and 3 and time
// stamp at 4 to 11, all big-endian. A message of 28 bytes with item sizes 12 and 16 gives two
// records, read at offsets 0 and 12. A bad item size ends the walk, but the records before it stay
// delivered and the result is still success.
int CIFEventTrigger::ParseEvent(const uint8_t *pMessage, uint64_t nLength, uint32_t *pnCount) {
  if (pMessage == nullptr || nLength < 12) return GC_ERR_INVALID_PARAMETER;
  uint32_t nCount = 0;
  uint64_t nOffset = 0;
  // The subtraction cannot wrap, because an accepted item is no longer than what remains. Fewer
  // than 12 bytes at the end are ignored, as they cannot hold a time stamp.
  while (nLength - nOffset >= 12) {
    const uint8_t *pItem = pMessage + nOffset;
    const uint64_t nRemain = nLength - nOffset;
    const uint64_t nItemSize = ReadBe16(pItem);
    // The lower bound also guarantees progress: an item size of 0 would keep nOffset in place for
    // ever.
    if (nItemSize < 10 || nItemSize > nRemain) {
      EV_LOG(ZT_LOG_LEVEL_ERROR, "Message size error, MsgSize[%d], DataSize[%d]", static_cast<int>(nItemSize),
             static_cast<int>(nRemain));
      break;
    }
    uint32_t nIndex = 0;
    bool bTaken = false;
    {
      CVurMutexGuard freeGuard(&m_FreeListLock);
      bTaken = m_FreeList.Pop(&nIndex);
    }
    // With no free record the oldest waiting one is given up and reused, so a slow consumer loses
    // old events and not new ones. The free list's lock has been released by now, which keeps
    // clear of the lock order used in Flush.
    if (!bTaken) {
      CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
      bTaken = m_DeliveredList.Pop(&nIndex);
      if (bTaken) {
        const uint64_t nDropped = m_nDropped.fetch_add(1) + 1;
        EV_LOG(ZT_LOG_LEVEL_DEBUG, "No FreeEventNode, Drop event[%d], nEventId[%x], nTimeStamp[%ld]",
               static_cast<int>(nDropped), static_cast<unsigned>(m_pPool[nIndex].nEventId),
               static_cast<long>(m_pPool[nIndex].nTimeStamp));
      }
    }
    // Every record is in one of the lists: one of them always had one.
    if (!bTaken) break;
    // Written without a lock: the index is in neither list at this point, so no other thread
    // reaches the record. It is appended after both fields are filled.
    m_pPool[nIndex].nEventId = ReadBe16(pItem + 2);
    m_pPool[nIndex].nTimeStamp = ReadBe64(pItem + 4);
    {
      CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
      (void)m_DeliveredList.Push(nIndex);
    }
    (void)VUR_SetEvent(m_pEvent);
    nOffset += nItemSize;
    ++nCount;
  }
  if (pnCount != nullptr) *pnCount = nCount;
  return GC_ERR_SUCCESS;
}

// Waits for the signal, takes the oldest record, copies it out and returns its index to the free
// list. Several callers may wait at once; each signal that matters to more than one of them is
// passed on.
int CIFEventTrigger::GetData(void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (m_pEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
  // Answered before any wait, so no record is lost to a small buffer; the caller learns the needed
  // size, 16 bytes for two 64-bit fields.
  if (*piSize < sizeof(EventNode)) {
    *piSize = sizeof(EventNode);
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  if (m_bClosing.load()) return GC_ERR_ABORT;
  if (EndedAndEmpty()) return GC_ERR_IO;
  // Time-outs at or above INT32_MAX (GENTL_INFINITE included) wait for ever.
  const bool bForever = iTimeout >= static_cast<uint64_t>(INT32_MAX);
  const double dDeadline = GetHighResTimeMs() + static_cast<double>(bForever ? 0 : iTimeout);
  uint64_t nWaitMs = iTimeout;
  uint32_t nIndex = 0;
  bool bMore = false;
  for (;;) {
    const int nWait = VUR_WaitEvent64(m_pEvent, nWaitMs);
    // On removal each woken call wakes the next one.
    if (m_bClosing.load()) {
      (void)VUR_SetEvent(m_pEvent);
      return GC_ERR_ABORT;
    }
    if (nWait == ETIMEDOUT) return GC_ERR_TIMEOUT;
    if (nWait != 0) return GC_ERR_ABORT;
    bool bTaken = false;
    {
      CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
      bTaken = m_DeliveredList.Pop(&nIndex);
      if (bTaken) {
        // Copied under the list lock: a full pool may take the oldest record
        // back as soon as it is out of the list.
        VUR_MEMCPY_S(pBuffer, *piSize, &m_pPool[nIndex], sizeof(EventNode));
        // Read under the same lock as the Pop. Several records may have been appended while the
        // event was already set, so one wake-up can stand for more than one record.
        bMore = m_DeliveredList.nCount > 0;
      }
    }
    if (bTaken) {
      // A delivered record uses up a pending Kill, which is meant for a wake-up that finds the
      // list empty.
      m_bKilled.store(false);
      break;
    }
    // Woken without a record: by the end of the thread (each woken call wakes
    // the next one), by Kill, or by a signal whose record an earlier call
    // already took (the thread sets the event after appending); then wait
    // again for the rest of the time.
    if (EndedAndEmpty()) {
      (void)VUR_SetEvent(m_pEvent);
      return GC_ERR_IO;
    }
    // The exchange reads and clears in one step, so one Kill ends one call even when several are
    // woken.
    if (m_bKilled.exchange(false)) return GC_ERR_ABORT;
    if (!bForever) {
      const double dRemain = dDeadline - GetHighResTimeMs();
      if (dRemain <= 0) return GC_ERR_TIMEOUT;
      // Waits for what is left and not for the full time again: with a time-out of 200 and an
      // empty wake-up after 150.5 ms, the next wait is 50 ms. Rounding up avoids a wait of 0
      // before the deadline.
      nWaitMs = static_cast<uint64_t>(std::ceil(dRemain));
    }
  }
  m_nHandedOut.fetch_add(1);
  *piSize = sizeof(EventNode);
  {
    // Taken after the delivered list's lock has been released, and after the copy: once the index
    // is in the free list, ParseEvent may overwrite the record.
    CVurMutexGuard freeGuard(&m_FreeListLock);
    (void)m_FreeList.Push(nIndex);
  }
  // Wakes the next caller for the records still waiting, since the thread may not signal again for
  // them.
  if (bMore) (void)VUR_SetEvent(m_pEvent);
  return GC_ERR_SUCCESS;
}

int CIFEventTrigger::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (m_pcEventPort == nullptr || m_pcChannel == nullptr || m_pEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
  switch (static_cast<int32_t>(iInfoCmd)) {
    case EVENT_EVENT_TYPE:
      return SetInt32Value(piType, pBuffer, piSize, IF_EVENT_TRIGGER);
    case EVENT_NUM_IN_QUEUE:
      return SetSizeTValue(piType, pBuffer, piSize, DeliveredCount());
    case EVENT_NUM_FIRED:
      // Counts records that GetData has handed out, not those received; dropped and flushed
      // records are not included.
      return SetSizeTValue(piType, pBuffer, piSize, m_nHandedOut.load());
    case EVENT_SIZE_MAX:
    case EVENT_INFO_DATA_SIZE_MAX:
      return SetSizeTValue(piType, pBuffer, piSize, sizeof(EventNode));
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

int CIFEventTrigger::GetDataInfo(const void * /*pInBuffer*/, size_t /*iInSize*/, EVENT_DATA_INFO_CMD /*iInfoCmd*/,
                                 INFO_DATATYPE * /*piType*/, void * /*pOutBuffer*/, size_t * /*piOutSize*/) {
  if (m_pcChannel == nullptr || m_pEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
  return GC_ERR_NOT_IMPLEMENTED;
}

// The event is reset before the lists are emptied. The other way round, a record appended in
// between would lose its signal and lie there until the next one arrives. A signal left over for a
// flushed record does no harm, as GetData goes back to waiting.
int CIFEventTrigger::Flush() {
  if (m_pcEventPort == nullptr || m_pEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
  (void)VUR_ResetEvent(m_pEvent);
  // Lock order delivered list, then free list; no path takes them the other way.
  CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
  // Both locks are held for the whole move, so ParseEvent can neither append nor take a record
  // halfway through.
  CVurMutexGuard freeGuard(&m_FreeListLock);
  uint32_t nIndex = 0;
  while (m_DeliveredList.Pop(&nIndex)) (void)m_FreeList.Push(nIndex);
  return GC_ERR_SUCCESS;
}

// The flag is set before the signal so that the woken call finds it. With no call waiting it stays
// set for a later GetData.
int CIFEventTrigger::Kill() {
  if (m_pcEventPort == nullptr || m_pEvent == nullptr) return GC_ERR_NOT_INITIALIZED;
  m_bKilled.store(true);
  (void)VUR_SetEvent(m_pEvent);
  return GC_ERR_SUCCESS;
}

// Nothing here clears m_bClosing again, so the trigger event hands out no more records after this.
// One signal is enough, because each woken GetData sets the event again.
void CIFEventTrigger::WakeAll() {
  m_bClosing.store(true);
  if (m_pEvent != nullptr) (void)VUR_SetEvent(m_pEvent);
}

bool CIFEventTrigger::EndedAndEmpty() const {
  // The flag first: the ended thread appends nothing after setting it.
  if (!m_bEnded.load()) return false;
  CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
  return m_DeliveredList.nCount == 0;
}

// A snapshot: the thread or another GetData may change the count as soon as the lock is released.
uint64_t CIFEventTrigger::DeliveredCount() const {
  CVurMutexGuard deliveredGuard(&m_DeliveredListLock);
  return m_DeliveredList.nCount;
}

// Together with DeliveredCount this can fall short of the pool size while a record is being filled
// or handed out, and the two counts are taken at different moments.
uint64_t CIFEventTrigger::FreeCount() const {
  CVurMutexGuard freeGuard(&m_FreeListLock);
  return m_FreeList.nCount;
}
