// The GenCP register client: READMEM and WRITEMEM transactions over one
// driver channel of a card port, the register port (IPort) of the node map
// and the interface, and the firmware target (IUpgradable) of the upgrade job.
//
// Lock order of callers: interface mutex, the interface's GenCPChannelLock,
// then this client's transaction mutex (taken inside every transaction).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DriverLayer/LightController/DriverProxy.h"
#include "VurRuntime.h"
#include "ZtGenTLImp/IPort.h"
#include "ZtGenTLImp/Upgradable.h"

// Wire constants (big-endian on the wire).
constexpr uint16_t GENCP_FLAGS_ACK_REQUESTED = 0x4000;
constexpr uint16_t GENCP_READMEM_CMD = 0x0800;
constexpr uint16_t GENCP_READMEM_ACK = 0x0801;
constexpr uint16_t GENCP_WRITEMEM_CMD = 0x0802;
constexpr uint16_t GENCP_WRITEMEM_ACK = 0x0803;
constexpr uint16_t GENCP_PENDING_ACK = 0x0805;
// One packet is at most 1024 bytes: 1016 data bytes per READMEM_ACK, 1008
// per WRITEMEM behind the address.
constexpr uint32_t GENCP_MAX_PACKET = 1024;
constexpr uint32_t GENCP_HEADER_SIZE = 8;
constexpr uint32_t GENCP_READMEM_CMD_SIZE = 20;
constexpr uint32_t GENCP_WRITEMEM_HEADER_SIZE = 16;
constexpr uint32_t GENCP_MAX_READ_DATA = 1016;
constexpr uint32_t GENCP_MAX_WRITE_DATA = 1008;
// Packet buffers above this are never allocated, whatever the channel offers.
constexpr uint64_t GENCP_MAX_BUFFER = 64 * 1024;
// Channel time-out of every write and read, ms.
constexpr uint32_t GENCP_CHANNEL_TIMEOUT_MS = 300;

// Firmware target and progress register.
constexpr uint64_t GENCP_FIRMWARE_ADDRESS = 0x200004;
constexpr uint64_t GENCP_PROGRESS_ADDRESS = 0x31518;
constexpr uint32_t GENCP_FIRMWARE_CHUNK_HEADER = 20;
constexpr uint32_t GENCP_FIRMWARE_CHUNK_DATA = GENCP_MAX_WRITE_DATA - GENCP_FIRMWARE_CHUNK_HEADER;  // 988

// GenCP status to GenTL code.
int GenCPStatusToGenTLError(uint16_t nStatus);
// GenCP status to firmware-upgrade code (-90001 to -90004).
int GenCPStatusToUpgradeError(uint16_t nStatus);

// What one received packet is to the transaction waiting for it.
enum class EGenCPAckKind {
  kMatched,    // the awaited acknowledgement, fields checked
  kPending,    // PENDING_ACK for the awaited request id
  kForeign,    // another request id or another acknowledge id
  kMalformed,  // shorter than its header or longer than the buffer: id unknown
  kBadPacket,  // the awaited id, but its lengths do not fit the request
};

// Fields of one acknowledgement (host order).
struct GENCP_ACK_INFO {
  uint16_t nStatus = 0;
  uint16_t nAckId = 0;
  uint16_t nLength = 0;
  uint16_t nRequestId = 0;
  // WRITEMEM_ACK: length written; PENDING_ACK: temporary time-out in ms.
  uint16_t nValue = 0;
};

// Classifies nReceived bytes of pPacket (a buffer of nCapacity bytes) for the
// command with request id nRequestId expecting nExpectedAckId over nChunk
// bytes. A successful READMEM_ACK must carry 1..nChunk data bytes, all of
// them received; a successful WRITEMEM_ACK must report 1..nChunk bytes
// written. Never reads beyond nReceived or nCapacity.
EGenCPAckKind ParseGenCPAck(const uint8_t *pPacket, uint32_t nReceived, uint32_t nCapacity, uint16_t nRequestId,
                            uint16_t nExpectedAckId, uint32_t nChunk, GENCP_ACK_INFO *pstInfo);

class CGenCPModule : public IUpgradable, public IPort {
 public:
  // Monotonic milliseconds; replaceable by tests.
  using PFN_NOW_MS = double (*)();

  CGenCPModule();
  // Tagged client: the name (at most 63 characters) tags its log lines.
  explicit CGenCPModule(const char *pName);
  virtual ~CGenCPModule();
  CGenCPModule(const CGenCPModule &) = delete;
  CGenCPModule &operator=(const CGenCPModule &) = delete;

  // IUpgradable: firmware in chunks of 988 bytes to 0x200004, progress from
  // register 0x31518, stop after the chunk in flight. The stop flag stays set
  // until ArmUpgrade, so a stop asked before the write starts sends nothing.
  int WriteFirmware(const uint8_t *pImage, uint64_t nLength) override;
  int GetUpgradeProgress(uint32_t *pnProgress) override;
  void StopUpgrade() override;
  void ArmUpgrade() override;

  // IPort. -1009 for a null length pointer, a length of 0 or above INT32_MAX,
  // or a null buffer; the length is not changed.
  int Read(uint64_t iAddress, void *pBuffer, uint64_t *piLength) override;
  // Write listeners see the write first; the first non-zero answer is
  // returned without traffic.
  int Write(uint64_t iAddress, const void *pBuffer, uint64_t *piLength) override;

  // Back to the state after construction (frees channel and buffers).
  void Reset();
  // Opens a synchronous channel on the port and allocates the packet
  // buffers. -1004 when already initialised; -1009 for a null port or a
  // channel whose largest transfer is below 1024 bytes.
  int Init(const CDriverPort *pcPort);

  // GenCP read of nLength bytes (chunks of at most 1016). 0 at once for a
  // length of 0 or less; -1002 before Init; -1009 for a null buffer or a
  // length above INT32_MAX.
  int ReadMemory(uint64_t nAddress, uint8_t *pBuffer, int64_t nLength);
  // GenCP write of nLength bytes (chunks of at most 1008, never re-sent).
  int WriteMemory(uint64_t nAddress, const uint8_t *pBuffer, int32_t nLength);

  // Always 0.
  int SetAccessMode(int iAccess);
  // Tells the card that an upgrade starts (1) or ended (0). -1002 without a
  // channel.
  int SetUpgradeStatus(uint32_t nFlag);
  // Opened processes, the card's limit and whether one more may open.
  int GetProcessInfo(uint32_t *pnOpened, uint32_t *pnMax, bool *pbAllowed);
  // -1009 for null; 0 (unchanged) when already listed; else appended.
  int AddWriteListener(IPort *pListener);

  bool IsInit() const { return m_bInit; }
  const char *NameTag() const { return m_chName; }
  // Test seam: the monotonic clock behind the stale and pending allowances
  // (null restores the real one).
  void SetClockForTest(PFN_NOW_MS pfnNowMs);

 private:
  int SendAndReceiveRead(int nSend, uint64_t nCallAddress, uint32_t nChunk, uint16_t nRequestId, uint32_t *pnData)
      VUR_REQUIRES(m_mutexTransaction);
  int ReceiveWriteAck(uint64_t nCallAddress, uint32_t nChunk, uint16_t nRequestId, uint32_t *pnWritten)
      VUR_REQUIRES(m_mutexTransaction);
  uint16_t NextRequestId() VUR_REQUIRES(m_mutexTransaction);

  char m_chName[64];
  // Recursive: the firmware writer holds it around each chunk and calls
  // WriteMemory, which takes it again.
  CVurMutex m_mutexTransaction;
  bool m_bInit = false;
  // Packet buffers and the request id belong to the transaction in progress.
  std::unique_ptr<uint8_t[]> m_pSendBuffer VUR_GUARDED_BY(m_mutexTransaction);
  uint64_t m_nSendBufferSize = 0;
  std::unique_ptr<uint8_t[]> m_pRecvBuffer VUR_GUARDED_BY(m_mutexTransaction);
  uint64_t m_nRecvBufferSize = 0;
  std::unique_ptr<CDriverChannel> m_pChannel;
  uint16_t m_nRequestId VUR_GUARDED_BY(m_mutexTransaction) = 0;
  // Written by StopUpgrade and the writer thread, read by the query thread.
  std::atomic<bool> m_bStop{false};
  std::atomic<int32_t> m_nUpgradeProgress{0};
  std::vector<IPort *> m_vecWriteListeners;
  PFN_NOW_MS m_pfnNowMs;
};
