#include "InterfaceLayer/GenCPModule.h"

#include <algorithm>
#include <climits>
#include <new>

#include "AsyncLogger/AsyncLogger.h"
#include "Bytes/BigEndian.h"
#include "System/SystemInfo.h"
#include "Tools/InnerTool.h"
#include "ZtGenTL.h"

// Uses m_chName, so it compiles only inside member functions of the module.
#define GENCP_LOG(level, ...) ZT_LOG_WriteLog((level), __FILE__, __LINE__, __func__, m_chName, __VA_ARGS__)

namespace {

// Reads counted per send before the attempt fails.
constexpr int kMaxCountedReads = 2;
// A stale packet is not counted within this time after the send (reads only).
constexpr double kStaleAllowanceMs = 899.0;
// A PENDING_ACK is not counted within this time after the send.
constexpr double kPendingAllowanceMs = 9999.0;
// Sends of the same command for one read chunk. With three counted reads per send, a silent card
// costs nine channel time-outs before ReadMemory gives up.
constexpr int kReadSendAttempts = 3;

double RealNowMs() { return GetHighResTimeMs(); }

}  // namespace

// Only status 0 maps to GC_ERR_SUCCESS and unknown codes end as GC_ERR_ERROR, so callers may take
// a success here as proof that the card accepted the command. WriteFirmware relies on 0x8007 being
// the status that becomes GC_ERR_BUSY.
int GenCPStatusToGenTLError(uint16_t nStatus) {
  switch (nStatus) {
    case 0x0000:
      return GC_ERR_SUCCESS;
    case 0x8001:
      return GC_ERR_NOT_IMPLEMENTED;
    case 0x8002:
    case 0x8005:
    case 0x800E:
    case 0x800F:
      return GC_ERR_INVALID_PARAMETER;
    case 0x8003:
      return GC_ERR_INVALID_ADDRESS;
    case 0x8004:
    case 0x8006:
      return GC_ERR_ACCESS_DENIED;
    case 0x8007:
      return GC_ERR_BUSY;
    case 0x800B:
      return GC_ERR_TIMEOUT;
    default:
      return GC_ERR_ERROR;
  }
}

// Coarser than the GenTL mapping: 0x8005 and 0x8006 share one code here, while 0x8007 has none of
// its own and falls to -90004.
int GenCPStatusToUpgradeError(uint16_t nStatus) {
  switch (nStatus) {
    case 0x0000:
      return 0;
    case 0x8001:
      return -90003;
    case 0x8005:
    case 0x8006:
      return -90001;
    case 0x800B:
      return -90002;
    default:
      return -90004;
  }
}

// Sorts a received packet by checks whose order matters: size first, then request id, then command
// id, then status, and the data lengths last. Only kMatched may be acted on, and even then the
// caller must still look at the status, because a refused command is also kMatched.
EGenCPAckKind ParseGenCPAck(const uint8_t *pPacket, uint32_t nReceived, uint32_t nCapacity, uint16_t nRequestId,
                            uint16_t nExpectedAckId, uint32_t nChunk, GENCP_ACK_INFO *pstInfo) {
  GENCP_ACK_INFO stInfo;
  if (pPacket == nullptr || nReceived < GENCP_HEADER_SIZE || nReceived > nCapacity) {
    // The caller's structure is filled with the default values here too, so its log lines never
    // print fields left over from an earlier packet.
    if (pstInfo != nullptr) *pstInfo = stInfo;
    return EGenCPAckKind::kMalformed;
  }
  stInfo.nStatus = GetBE16(pPacket);
  stInfo.nAckId = GetBE16(pPacket + 2);
  stInfo.nLength = GetBE16(pPacket + 4);
  stInfo.nRequestId = GetBE16(pPacket + 6);
  // The 16 bits at offset 10 are the time-out of a pending acknowledgement or the written count of
  // a WRITEMEM_ACK. For a READMEM_ACK they are just part of the data and are not used.
  if (nReceived >= GENCP_HEADER_SIZE + 4) stInfo.nValue = GetBE16(pPacket + 10);
  if (pstInfo != nullptr) *pstInfo = stInfo;

  // Tested before the pending check, so a pending acknowledgement for an older request counts as
  // foreign and cannot prolong the present wait.
  if (stInfo.nRequestId != nRequestId) return EGenCPAckKind::kForeign;
  if (stInfo.nAckId == GENCP_PENDING_ACK) {
    return nReceived >= GENCP_HEADER_SIZE + 4 ? EGenCPAckKind::kPending : EGenCPAckKind::kBadPacket;
  }
  if (stInfo.nAckId != nExpectedAckId) return EGenCPAckKind::kForeign;
  // A failure status carries no data to check.
  if (stInfo.nStatus != 0) return EGenCPAckKind::kMatched;
  if (nExpectedAckId == GENCP_READMEM_ACK) {
    // Rejecting length 0 keeps ReadMemory's loop moving forward. The bound nChunk protects the
    // caller's buffer, and the bound nReceived stops bytes of an earlier packet in the receive
    // buffer from being taken as data.
    if (stInfo.nLength == 0 || stInfo.nLength > nChunk || GENCP_HEADER_SIZE + stInfo.nLength > nReceived) {
      return EGenCPAckKind::kBadPacket;
    }
    return EGenCPAckKind::kMatched;
  }
  // The count must lie between 1 and nChunk: 0 would make WriteMemory loop without progress, and
  // more would skip bytes that were never sent.
  if (nReceived < GENCP_HEADER_SIZE + 4 || stInfo.nValue == 0 || stInfo.nValue > nChunk) {
    return EGenCPAckKind::kBadPacket;
  }
  return EGenCPAckKind::kMatched;
}

CGenCPModule::CGenCPModule() : m_pfnNowMs(RealNowMs) {
  m_chName[0] = '\0';
  Reset();
}

// The name is copied after the delegated constructor has run, because Reset clears m_chName.
CGenCPModule::CGenCPModule(const char *pName) : CGenCPModule() {
  if (pName != nullptr) VUR_SPRINTF_S(m_chName, sizeof(m_chName), "%s", pName);
}

CGenCPModule::~CGenCPModule() = default;

// Waits for a running transaction, then returns the module to its state before Init, name
// included. The listeners are only forgotten, not deleted, and the clock set by SetClockForTest
// stays.
void CGenCPModule::Reset() {
  CVurMutexGuard guard(&m_mutexTransaction);
  m_bInit = false;
  m_pChannel.reset();
  m_pSendBuffer.reset();
  m_pRecvBuffer.reset();
  m_nSendBufferSize = 0;
  m_nRecvBufferSize = 0;
  m_nRequestId = 0;
  m_nUpgradeProgress = 0;
  m_bStop = false;
  m_vecWriteListeners.clear();
  VUR_MEMSET_S(m_chName, sizeof(m_chName), 0, sizeof(m_chName));
}

// A null pointer brings back the real clock. The clock only decides when stale and pending packets
// begin to count; the channel's own time-outs do not use it.
void CGenCPModule::SetClockForTest(PFN_NOW_MS pfnNowMs) { m_pfnNowMs = pfnNowMs != nullptr ? pfnNowMs : RealNowMs; }

int CGenCPModule::Init(const CDriverPort *pcPort) {
  CVurMutexGuard guard(&m_mutexTransaction);
  if (m_bInit) return GC_ERR_RESOURCE_IN_USE;
  if (pcPort == nullptr) {
    GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Invalid param, pcPort is null, nRet[%d]", GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  // A channel left over from a failed Init is used again.
  if (!m_pChannel) {
    m_pChannel.reset(new (std::nothrow) CDriverChannel());
    if (!m_pChannel) {
      GENCP_LOG(ZT_LOG_LEVEL_ERROR, "new CDriverChannel failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
      return GC_ERR_RESOURCE_EXHAUSTED;
    }
  }
  int nRet = m_pChannel->Init(pcPort, false);
  if (nRet != GC_ERR_SUCCESS) {
    GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Init channel failed, nRet[%d]", nRet);
    return nRet;
  }
  // Every acknowledgement read offers 1024 bytes and the channel refuses a
  // larger request than its maximum: a smaller channel cannot carry GenCP.
  const uint64_t nMaxTransfer = m_pChannel->GetMaxTransferLength();
  if (nMaxTransfer < GENCP_MAX_PACKET) {
    GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Channel max transfer length too small, nMaxTransfer[%lu], nRet[%d]",
              static_cast<unsigned long>(nMaxTransfer), GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  // Both buffers get the same size, which is at least GENCP_MAX_PACKET after the check above, so a
  // full acknowledgement read fits.
  const uint64_t nSize = std::min(nMaxTransfer, GENCP_MAX_BUFFER);
  m_pRecvBuffer.reset(new (std::nothrow) uint8_t[nSize]());
  if (!m_pRecvBuffer) {
    GENCP_LOG(ZT_LOG_LEVEL_ERROR, "new recv buffer failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  m_nRecvBufferSize = nSize;
  m_pSendBuffer.reset(new (std::nothrow) uint8_t[nSize]());
  if (!m_pSendBuffer) {
    GENCP_LOG(ZT_LOG_LEVEL_ERROR, "new send buffer failed, nRet[%d]", GC_ERR_RESOURCE_EXHAUSTED);
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  m_nSendBufferSize = nSize;
  // Set last, so a failure on the way leaves memory access refused with GC_ERR_NOT_INITIALIZED
  // while Init may be called again.
  m_bInit = true;
  return GC_ERR_SUCCESS;
}

// Call with m_mutexTransaction held. The first id after Reset is 0, and ids start again from 0
// after 65535.
uint16_t CGenCPModule::NextRequestId() { return m_nRequestId++; }

// Either fills the whole range or returns an error, in which case the chunks read before the
// failure are already in pBuffer. A length of 0 or less succeeds at once, even with a null buffer.
int CGenCPModule::ReadMemory(uint64_t nAddress, uint8_t *pBuffer, int64_t nLength) {
  CVurMutexGuard guard(&m_mutexTransaction);
  if (!m_bInit) return GC_ERR_NOT_INITIALIZED;
  if (nLength <= 0) return GC_ERR_SUCCESS;
  if (pBuffer == nullptr || nLength > INT32_MAX) return GC_ERR_INVALID_PARAMETER;

  int64_t nDone = 0;
  while (nDone < nLength) {
    const uint32_t nChunk = static_cast<uint32_t>(std::min<int64_t>(nLength - nDone, GENCP_MAX_READ_DATA));
    const uint16_t nRequestId = NextRequestId();
    uint8_t *pCmd = m_pSendBuffer.get();
    PutBE16(pCmd, GENCP_FLAGS_ACK_REQUESTED);
    PutBE16(pCmd + 2, GENCP_READMEM_CMD);
    // Bytes that follow the 8-byte header: 8 of address, 2 of zero and 2 for the count.
    PutBE16(pCmd + 4, 12);
    PutBE16(pCmd + 6, nRequestId);
    PutBE64(pCmd + 8, nAddress + static_cast<uint64_t>(nDone));
    PutBE16(pCmd + 16, 0);
    PutBE16(pCmd + 18, static_cast<uint16_t>(nChunk));

    uint32_t nData = 0;
    int nRet = GC_ERR_ERROR;
    // The command goes out again with the same request id, so a late answer to the first send
    // still satisfies the second. Any failure of the wait leads to another send, a refusal by the
    // card included; a failed channel write ends the call at once.
    for (int nSend = 0; nSend < kReadSendAttempts; ++nSend) {
      const int nWritten = m_pChannel->Write(pCmd, GENCP_READMEM_CMD_SIZE, GENCP_CHANNEL_TIMEOUT_MS);
      if (nWritten < 0) {
        GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Write error, nRegAddress[%lx], nRet[%d]", static_cast<unsigned long>(nAddress),
                  nWritten);
        return nWritten;
      }
      nRet = SendAndReceiveRead(nSend, nAddress, nChunk, nRequestId, &nData);
      if (nRet == GC_ERR_SUCCESS) break;
    }
    if (nRet != GC_ERR_SUCCESS) return nRet;
    VUR_MEMCPY_S(pBuffer + nDone, static_cast<size_t>(nLength - nDone), m_pRecvBuffer.get() + GENCP_HEADER_SIZE, nData);
    // The card may return less than was asked. If 100 bytes are requested and 60 arrive, the next
    // command asks for 40 at nAddress + 60.
    nDone += nData;
  }
  return GC_ERR_SUCCESS;
}

// One send's wait for its READMEM_ACK: at most three counted reads, with the
// allowances for stale packets and pending acknowledgements.
int CGenCPModule::SendAndReceiveRead(int nSend, uint64_t nCallAddress, uint32_t nChunk, uint16_t nRequestId,
                                     uint32_t *pnData) {
  // Taken once, after the caller's write has returned, and not renewed by pending packets, so the
  // allowances run from the send.
  const double dSendMs = m_pfnNowMs();
  // Time-outs, stale packets and late pending packets share this count. Values 1 and 2 let the
  // wait go on and 3 ends it; the event that makes it 3 decides the code, GC_ERR_TIMEOUT or
  // GC_ERR_INVALID_VALUE.
  int nCount = 0;
  const uint32_t nCapacity = static_cast<uint32_t>(std::min<uint64_t>(m_nRecvBufferSize, GENCP_MAX_PACKET));
  for (;;) {
    // Set again for each read, because the same variable offers the space and is afterwards taken
    // as the received length.
    uint32_t nReceived = nCapacity;
    const int nRet = m_pChannel->Read(m_pRecvBuffer.get(), &nReceived, GENCP_CHANNEL_TIMEOUT_MS);
    if (nRet == GC_ERR_TIMEOUT) {
      GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Read timeout, nRegAddress[%lx], RetryTimes[%d] ",
                static_cast<unsigned long>(nCallAddress), nCount);
      if (++nCount > kMaxCountedReads) return GC_ERR_TIMEOUT;
      continue;
    }
    if (nRet != GC_ERR_SUCCESS) {
      GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Read error, nRegAddress[%lx], nRet[%d] ", static_cast<unsigned long>(nCallAddress),
                nRet);
      return nRet;
    }
    GENCP_ACK_INFO stAck;
    const EGenCPAckKind eKind =
        ParseGenCPAck(m_pRecvBuffer.get(), nReceived, nCapacity, nRequestId, GENCP_READMEM_ACK, nChunk, &stAck);
    switch (eKind) {
      case EGenCPAckKind::kPending:
        // Pending packets at 4000 ms and 8000 ms cost nothing. Others at 10000, 10200 and 10400 ms
        // raise the count to 1, 2 and 3, and the last one ends the wait.
        if (m_pfnNowMs() - dSendMs > kPendingAllowanceMs) ++nCount;
        GENCP_LOG(ZT_LOG_LEVEL_DEBUG, "Read: pending ack, RegAddress[%lx], RetryTimes[%d], Timeout[%d]",
                  static_cast<unsigned long>(nCallAddress), nSend, stAck.nValue);
        // Pending acknowledgements beyond their allowance end as a time-out.
        if (nCount > kMaxCountedReads) return GC_ERR_TIMEOUT;
        continue;
      case EGenCPAckKind::kMatched: {
        const int nMapped = GenCPStatusToGenTLError(stAck.nStatus);
        if (nMapped != GC_ERR_SUCCESS) {
          GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Ack packet status error, nRegAddress[%lx], nStatusCode[%d], nRet[%d]",
                    static_cast<unsigned long>(nCallAddress), stAck.nStatus, nMapped);
          return nMapped;
        }
        *pnData = stAck.nLength;
        return GC_ERR_SUCCESS;
      }
      case EGenCPAckKind::kBadPacket:
        GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Bad ack packet, nRegAddress[%lx], nRecvLength[%u], nAckLength[%u], nRet[%d]",
                  static_cast<unsigned long>(nCallAddress), nReceived, stAck.nLength, GC_ERR_INVALID_VALUE);
        return GC_ERR_INVALID_VALUE;
      case EGenCPAckKind::kMalformed:
      case EGenCPAckKind::kForeign:
        // A packet that is not even a header is always counted; a stale one
        // only after the allowance.
        if (eKind == EGenCPAckKind::kMalformed || m_pfnNowMs() - dSendMs > kStaleAllowanceMs) ++nCount;
        GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Recv packet error, SendRequestId[%x], RecvRequestId[%x]", nRequestId,
                  stAck.nRequestId);
        if (nCount > kMaxCountedReads) return GC_ERR_INVALID_VALUE;
        continue;
    }
  }
}

// Sends the data in chunks and waits for each acknowledgement before the next chunk. An error can
// leave the earlier chunks written on the card.
int CGenCPModule::WriteMemory(uint64_t nAddress, const uint8_t *pBuffer, int32_t nLength) {
  // Recursive: the firmware writer already holds it around its chunk.
  CVurMutexGuard guard(&m_mutexTransaction);
  if (!m_bInit) return GC_ERR_NOT_INITIALIZED;
  if (nLength <= 0) return GC_ERR_SUCCESS;
  uint8_t *pCmd = m_pSendBuffer.get();
  uint8_t *pData = pCmd + GENCP_WRITEMEM_HEADER_SIZE;
  // WriteFirmware passes the data area of the send buffer itself. The copy is then skipped, and a
  // length above what one command holds is refused.
  const bool bInPlace = pBuffer == pData;
  if (pBuffer == nullptr || (bInPlace && static_cast<uint32_t>(nLength) > GENCP_MAX_WRITE_DATA)) {
    return GC_ERR_INVALID_PARAMETER;
  }

  int32_t nDone = 0;
  while (nDone < nLength) {
    const uint32_t nChunk = static_cast<uint32_t>(std::min<int32_t>(nLength - nDone, GENCP_MAX_WRITE_DATA));
    const uint16_t nRequestId = NextRequestId();
    PutBE16(pCmd, GENCP_FLAGS_ACK_REQUESTED);
    PutBE16(pCmd + 2, GENCP_WRITEMEM_CMD);
    // The length field counts the 8 address bytes as well as the data: 100 data bytes give 108.
    PutBE16(pCmd + 4, static_cast<uint16_t>(nChunk + 8));
    PutBE16(pCmd + 6, nRequestId);
    PutBE64(pCmd + 8, nAddress + static_cast<uint64_t>(nDone));
    if (!bInPlace) VUR_MEMCPY_S(pData, m_nSendBufferSize - GENCP_WRITEMEM_HEADER_SIZE, pBuffer + nDone, nChunk);
    const int nWritten =
        m_pChannel->Write(pCmd, static_cast<int32_t>(GENCP_WRITEMEM_HEADER_SIZE + nChunk), GENCP_CHANNEL_TIMEOUT_MS);
    if (nWritten < 0) {
      GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Write error, nRegAddress[%ld], nRet[%d] ", static_cast<long>(nAddress), nWritten);
      return nWritten;
    }
    uint32_t nAcked = 0;
    const int nRet = ReceiveWriteAck(nAddress, nChunk, nRequestId, &nAcked);
    if (nRet != GC_ERR_SUCCESS) return nRet;
    nDone += static_cast<int32_t>(nAcked);
  }
  return GC_ERR_SUCCESS;
}

// The wait for one WRITEMEM_ACK: a stale packet always counts, and the call
// ends after the third counted read (a write is never re-sent).
int CGenCPModule::ReceiveWriteAck(uint64_t nCallAddress, uint32_t nChunk, uint16_t nRequestId, uint32_t *pnWritten) {
  const double dSendMs = m_pfnNowMs();
  int nCount = 0;
  const uint32_t nCapacity = static_cast<uint32_t>(std::min<uint64_t>(m_nRecvBufferSize, GENCP_MAX_PACKET));
  for (;;) {
    uint32_t nReceived = nCapacity;
    const int nRet = m_pChannel->Read(m_pRecvBuffer.get(), &nReceived, GENCP_CHANNEL_TIMEOUT_MS);
    if (nRet == GC_ERR_TIMEOUT) {
      GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Read timeout, nRegAddress[%ld], RetryTimes[%d] ",
                static_cast<long>(nCallAddress), nCount);
      // Waits again without sending, since the card may already have carried out the write.
      if (++nCount > kMaxCountedReads) return GC_ERR_TIMEOUT;
      continue;
    }
    if (nRet != GC_ERR_SUCCESS) {
      GENCP_LOG(ZT_LOG_LEVEL_ERROR, "Read error, nRegAddress[%ld], nRet[%d] ", static_cast<long>(nCallAddress), nRet);
      return nRet;
    }
    GENCP_ACK_INFO stAck;
    const EGenCPAckKind eKind =
        ParseGenCPAck(m_pRecvBuffer.get(), nReceived, nCapacity, nRequestId, GENCP_WRITEMEM_ACK, nChunk, &stAck);
    switch (eKind) {
      case EGenCPAckKind::kPending:
        if (m_pfnNowMs() - dSendMs > kPendingAllowanceMs) ++nCount;
        GENCP_LOG(ZT_LOG_LEVEL_DEBUG, "Write: pending ack, RegAddress[%ld], RetryTimes[%d], Timeout[%d]",
                  static_cast<long>(nCallAddress), 0, stAck.nValue);
        if (nCount > kMaxCountedReads) return GC_ERR_TIMEOUT;
        continue;
      case EGenCPAckKind::kMatched: {
        const int nMapped = GenCPStatusToGenTLError(stAck.nStatus);
        if (nMapped != GC_ERR_SUCCESS) {
          GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Ack packet status error, nRegAddress[%lx], nRet[%d], nStatusCode[%x]",
                    static_cast<unsigned long>(nCallAddress), nMapped, stAck.nStatus);
          return nMapped;
        }
        *pnWritten = stAck.nValue;
        return GC_ERR_SUCCESS;
      }
      case EGenCPAckKind::kBadPacket:
        GENCP_LOG(ZT_LOG_LEVEL_WARNING, "Bad ack packet, nRegAddress[%ld], nRecvLength[%u], nWritten[%u], nRet[%d]",
                  static_cast<long>(nCallAddress), nReceived, stAck.nValue, GC_ERR_INVALID_VALUE);
        return GC_ERR_INVALID_VALUE;
      case EGenCPAckKind::kMalformed:
      case EGenCPAckKind::kForeign:
        // There is no time allowance here, unlike in the read: three stale packets end the write
        // even if they arrive right after the send.
        ++nCount;
        GENCP_LOG(ZT_LOG_LEVEL_WARNING,
                  "Recv packet error, nRegAddress[%ld], AckCommandId[%x], CmdRequestId[%d], AckRequestId[%d]",
                  static_cast<long>(nCallAddress), stAck.nAckId, nRequestId, stAck.nRequestId);
        if (nCount > kMaxCountedReads) return GC_ERR_INVALID_VALUE;
        continue;
    }
  }
}

// *piLength is not changed, because a success means that the full length was read.
int CGenCPModule::Read(uint64_t iAddress, void *pBuffer, uint64_t *piLength) {
  if (piLength == nullptr || *piLength == 0 || *piLength > INT32_MAX || pBuffer == nullptr) {
    return GC_ERR_INVALID_PARAMETER;
  }
  return ReadMemory(iAddress, static_cast<uint8_t *>(pBuffer), static_cast<int64_t>(*piLength));
}

int CGenCPModule::Write(uint64_t iAddress, const void *pBuffer, uint64_t *piLength) {
  if (piLength == nullptr || *piLength == 0 || *piLength > INT32_MAX || pBuffer == nullptr) {
    return GC_ERR_INVALID_PARAMETER;
  }
  // Listeners see the data before the card does and outside the transaction lock. The first one
  // that fails stops the call, so the card is not written, though earlier listeners have already
  // taken the data.
  for (IPort *pListener : m_vecWriteListeners) {
    const int nRet = pListener->Write(iAddress, pBuffer, piLength);
    if (nRet != GC_ERR_SUCCESS) return nRet;
  }
  return WriteMemory(iAddress, static_cast<const uint8_t *>(pBuffer), static_cast<int32_t>(*piLength));
}

int CGenCPModule::SetAccessMode(int) { return GC_ERR_SUCCESS; }

// Needs only the channel object and takes no transaction lock. The flag travels as the fourth
// number of the configuration and the others are zero.
int CGenCPModule::SetUpgradeStatus(uint32_t nFlag) {
  if (!m_pChannel) return GC_ERR_NOT_INITIALIZED;
  CHANNEL_CONFIG stConfig = {{0, 0, 0, nFlag}};
  return m_pChannel->SetConfig(&stConfig);
}

int CGenCPModule::GetProcessInfo(uint32_t *pnOpened, uint32_t *pnMax, bool *pbAllowed) {
  if (pnOpened == nullptr || pnMax == nullptr || pbAllowed == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (!m_pChannel) return GC_ERR_NOT_INITIALIZED;
  uint32_t nOpened = 0;
  uint32_t nMax = 0;
  uint8_t bAllowed = 0;
  // Local variables keep the caller's outputs untouched on failure. Codes from -999 to -1 go
  // through MapDriverError; one such as -1020 is returned as it is.
  const int nRet = m_pChannel->GetProcessInfo(&nOpened, &nMax, &bAllowed);
  // The channel answers a failing driver status as it is: turn it into a
  // GenTL code.
  if (nRet != GC_ERR_SUCCESS) return nRet < 0 && nRet > -1000 ? MapDriverError(nRet) : nRet;
  *pnOpened = nOpened;
  *pnMax = nMax;
  *pbAllowed = bAllowed != 0;
  return GC_ERR_SUCCESS;
}

int CGenCPModule::AddWriteListener(IPort *pListener) {
  if (pListener == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Adding a listener twice succeeds but keeps one entry, so it sees each write once. The module
  // stores the bare pointer and does not own it, so the listener must live until Reset or the end
  // of the module.
  if (std::find(m_vecWriteListeners.begin(), m_vecWriteListeners.end(), pListener) == m_vecWriteListeners.end()) {
    m_vecWriteListeners.push_back(pListener);
  }
  return GC_ERR_SUCCESS;
}

int CGenCPModule::WriteFirmware(const uint8_t *pImage, uint64_t nLength) {
  if (pImage == nullptr || nLength == 0) return GC_ERR_INVALID_PARAMETER;
  if (!m_bInit) return GC_ERR_NOT_INITIALIZED;
  // The chunk header carries the total and the offset as 32-bit numbers.
  if (nLength > UINT32_MAX) return GC_ERR_INVALID_PARAMETER;
  GENCP_LOG(ZT_LOG_LEVEL_INFO, "Write firmware begin to addr[%#x]", static_cast<unsigned>(GENCP_FIRMWARE_ADDRESS));
  uint64_t nRemaining = nLength;
  int nRet = GC_ERR_SUCCESS;
  // The flag is not cleared here: a stop asked before this call holds.
  while (nRemaining > 0 && !m_bStop) {
    CVurMutexGuard guard(&m_mutexTransaction);
    const uint64_t nSent = nLength - nRemaining;
    const uint32_t nChunk = static_cast<uint32_t>(std::min<uint64_t>(nRemaining, GENCP_FIRMWARE_CHUNK_DATA));
    uint8_t *pChunk = m_pSendBuffer.get() + GENCP_WRITEMEM_HEADER_SIZE;
    PutBE16(pChunk, 1);
    PutBE16(pChunk + 2, static_cast<uint16_t>(nChunk));
    VUR_MEMCPY_S(pChunk + GENCP_FIRMWARE_CHUNK_HEADER,
                 m_nSendBufferSize - GENCP_WRITEMEM_HEADER_SIZE - GENCP_FIRMWARE_CHUNK_HEADER, pImage + nSent, nChunk);
    const uint32_t nCrc = static_cast<uint32_t>(
        ZtLcTools::Crc32UpdateSigned(0, pChunk + GENCP_FIRMWARE_CHUNK_HEADER, static_cast<int32_t>(nChunk)));
    PutBE32(pChunk + 4, nCrc);
    PutBE32(pChunk + 8, 0);
    PutBE32(pChunk + 12, static_cast<uint32_t>(nLength));
    PutBE32(pChunk + 16, static_cast<uint32_t>(nSent));
    nRet = WriteMemory(GENCP_FIRMWARE_ADDRESS, pChunk, static_cast<int32_t>(nChunk + GENCP_FIRMWARE_CHUNK_HEADER));
    if (nRet != GC_ERR_SUCCESS) {
      GENCP_LOG(ZT_LOG_LEVEL_ERROR, "WriteMemory error[%d], Send Length[%d], Firmware Length[%d]", nRet,
                static_cast<int>(nSent), static_cast<int>(nLength));
      // A busy card has started to program what it received.
      if (nRet == GC_ERR_BUSY) {
        GENCP_LOG(ZT_LOG_LEVEL_INFO, "Device is upgrading");
        m_nUpgradeProgress = 20;
        nRet = GC_ERR_SUCCESS;
      }
      break;
    }
    nRemaining -= nChunk;
    m_nUpgradeProgress = static_cast<int32_t>((nLength - nRemaining) * 20 / nLength);
  }
  GENCP_LOG(ZT_LOG_LEVEL_INFO, "Write firmware end, nRet %d", nRet);
  return nRet;
}

// Below 20 the answer is the stored download progress and the card is not asked. From 20 on, the
// card's register supplies both the progress and the return value.
int CGenCPModule::GetUpgradeProgress(uint32_t *pnProgress) {
  if (pnProgress == nullptr) return GC_ERR_INVALID_PARAMETER;
  // One copy serves the test and the answer, as WriteFirmware may store a new value in between.
  const int32_t nStored = m_nUpgradeProgress;
  if (nStored <= 19) {
    *pnProgress = static_cast<uint32_t>(nStored);
    return GC_ERR_SUCCESS;
  }
  uint8_t abyValue[4] = {0};
  const int nRet = ReadMemory(GENCP_PROGRESS_ADDRESS, abyValue, sizeof(abyValue));
  if (nRet != GC_ERR_SUCCESS) {
    *pnProgress = static_cast<uint32_t>(nStored);
    return nRet;
  }
  const uint32_t nValue = GetBE32(abyValue);
  // The low 16 bits are the card's own percentage, scaled to the remaining 80 points: 50 gives 20
  // + 50 * 80 / 100 = 60. The result is never below 20, so later calls go on asking the card.
  const int32_t nProgress = static_cast<int32_t>(20 + (nValue & 0xFFFF) * 80 / 100);
  m_nUpgradeProgress = nProgress;
  *pnProgress = static_cast<uint32_t>(nProgress);
  // The high 16 bits are returned unchanged, so a nonzero result from here is a positive number
  // from the card and not a GenTL code.
  return static_cast<int>(nValue >> 16);
}

// Takes no lock, so it does not wait for the chunk in progress; WriteFirmware looks at the flag
// after each chunk.
void CGenCPModule::StopUpgrade() { m_bStop = true; }

void CGenCPModule::ArmUpgrade() { m_bStop = false; }
