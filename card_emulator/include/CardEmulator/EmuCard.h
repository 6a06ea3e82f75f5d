// One emulated light-controller card and its driver: the requests of the
// card driver library with their records, channels with blocking receive
// queues, a GenCP responder on port 0 over a sparse big-endian register map,
// the firmware sink, the progress register, the trigger register and an
// event-packet source on the last port, with fault scripts for tests.
//
// Front ends (the in-process backend, the FUSE daemon) turn calls into
// Open/Close/Ioctl; every answer is 0 or a negative errno, as the driver's.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The caller's memory behind the addresses a record carries.
class IEmuMemory {
 public:
  virtual ~IEmuMemory() = default;
  // 0 or -EFAULT.
  virtual int Read(uint64_t nAddress, void *pDest, size_t nLength) = 0;
  virtual int Write(uint64_t nAddress, const void *pSrc, size_t nLength) = 0;
};

// Memory of the calling process itself.
class CEmuLocalMemory : public IEmuMemory {
 public:
  int Read(uint64_t nAddress, void *pDest, size_t nLength) override;
  int Write(uint64_t nAddress, const void *pSrc, size_t nLength) override;
};

struct EMU_CARD_CONFIG {
  std::string strNodeName = "ztfglc0";
  // PCI words 0, 1, 3, 4 and the location (bus << 8 | device << 3 | function).
  uint32_t nPciVendorDevice = 0x4C431F3A;
  uint32_t nPciClass = 0x11800001;
  uint32_t nPciLocation = 0x300;
  uint32_t nPciSubsystem = 0x00011F3A;
  uint32_t nPciRevision = 0x2;
  uint32_t nPortCount = 4;
  // Light outputs (LightChannelCount), 1 to EMU_MAX_LIGHT_CHANNELS; apart
  // from the driver's port count.
  uint32_t nLightChannels = 4;
  uint32_t nDriverVersion = 0x01010000;  // 1.1
  std::string strDescription = "ZTLC light-controller card LC-A, 4 outputs";
  std::string strVersionText = "ZTLC LC driver 1.1.0.7";
  std::string strManufacturer = "ZTLC";
  std::string strModel = "LC-A";
  std::string strDeviceVersion = "1.0.3";
  std::string strSerial = "S1";
  std::string strUserName;
  uint32_t nMaxProcesses = 2;
  uint32_t nMaxTransfer = 1024;
  bool bZippedXml = true;
  // Channel id B changes with every accepted write.
  bool bChangeIds = false;
  // The driver fills the whole description buffer without a terminator.
  bool bUnterminatedDescription = false;
  // Time the card takes to program a received firmware, in ms.
  uint32_t nProgramMs = 1500;
};

// Register layout of the card (GenCP addresses, big-endian values).
constexpr uint64_t EMU_REG_MANUFACTURER = 0x4;
constexpr uint64_t EMU_REG_MODEL = 0x44;
constexpr uint64_t EMU_REG_DEVICE_VERSION = 0xC4;
constexpr uint64_t EMU_REG_SERIAL = 0x144;
constexpr uint64_t EMU_REG_USER_NAME = 0x184;
constexpr uint64_t EMU_REG_MANIFEST_ADDRESS = 0x1D0;
constexpr uint64_t EMU_MANIFEST_TABLE = 0x10000;
constexpr uint64_t EMU_XML_ADDRESS = 0x20000;
constexpr uint64_t EMU_REG_FEATURES = 0x30000;  // 0x40 bytes of feature registers
// Per light output n: brightness at + 8 n, enable at + 8 n + 4.
constexpr uint64_t EMU_REG_LIGHT_CHANNELS = 0x30100;
constexpr uint32_t EMU_MAX_LIGHT_CHANNELS = 16;
constexpr uint64_t EMU_REG_PROGRESS = 0x31518;
constexpr uint64_t EMU_REG_IDENT_BLOCK = 0x50100;  // 32 bytes
constexpr uint64_t EMU_REG_FIRMWARE = 0x200004;
constexpr uint32_t EMU_PCI_TRIGGER_REGISTER = 0x350000;
// Event id of a trigger event: base plus the bit.
constexpr uint16_t EMU_TRIGGER_EVENT_BASE = 0x9000;

// GenCP.
constexpr uint16_t EMU_GENCP_FLAGS = 0x4000;
constexpr uint16_t EMU_GENCP_READMEM = 0x0800;
constexpr uint16_t EMU_GENCP_READMEM_ACK = 0x0801;
constexpr uint16_t EMU_GENCP_WRITEMEM = 0x0802;
constexpr uint16_t EMU_GENCP_WRITEMEM_ACK = 0x0803;
constexpr uint16_t EMU_GENCP_PENDING_ACK = 0x0805;
constexpr uint16_t EMU_GENCP_INVALID_PARAMETER = 0x8002;
constexpr uint16_t EMU_GENCP_INVALID_ADDRESS = 0x8003;
constexpr uint16_t EMU_GENCP_WRITE_PROTECT = 0x8004;
constexpr uint16_t EMU_GENCP_BUSY = 0x8007;
constexpr uint16_t EMU_GENCP_INVALID_HEADER = 0x800E;

// One scripted misbehaviour, used up by the next GenCP command.
enum class EEmuGenCPFault {
  kDrop,     // no acknowledgement at all
  kStale,    // an acknowledgement with another request id first
  kPending,  // nValue PENDING_ACK packets first (time-out field 500)
  kStatus,   // the acknowledgement carries status nValue
  kDelay,    // the acknowledgement arrives nValue ms late
};
struct EMU_GENCP_FAULT {
  EEmuGenCPFault eKind;
  uint32_t nValue;
};

// One item of an event packet.
struct EMU_EVENT_ITEM {
  uint16_t nEventId;
  uint64_t nTimestamp;
};

// A GenCP command as the card received it.
struct EMU_GENCP_RECORD {
  uint16_t nCommand;
  uint16_t nRequestId;
  uint64_t nAddress;
  uint32_t nLength;  // bytes asked for (read) or carried (write)
};

// The firmware sink's view of an upgrade.
struct EMU_FIRMWARE_STATE {
  uint32_t nTotal = 0;     // total length the chunks announce
  uint32_t nReceived = 0;  // bytes accepted in order
  uint32_t nChunks = 0;
  uint32_t nBadChunks = 0;  // refused: header, length, offset or CRC
  uint32_t nBadCrc = 0;
  std::vector<uint8_t> vecImage;
  bool bProgramming = false;
};

// Builds an event packet: marker 0xC0, length at 6, 12-byte items, padding,
// CRC-32 (reflected, from 0xFFFFFFFF, not inverted) over bytes 4..8+L-1,
// stored least significant byte first.
std::vector<uint8_t> EmuBuildEventPacket(const std::vector<EMU_EVENT_ITEM> &vecItems);
// CRC of firmware chunks: table CRC-32 update with an arithmetic shift, from 0.
uint32_t EmuCrc32Signed(uint32_t nCrc, const uint8_t *pData, size_t nLength);

class CEmuCard {
 public:
  explicit CEmuCard(const EMU_CARD_CONFIG &stConfig);
  ~CEmuCard();
  CEmuCard(const CEmuCard &) = delete;
  CEmuCard &operator=(const CEmuCard &) = delete;

  const EMU_CARD_CONFIG &Config() const { return m_stConfig; }
  // The port that carries event packets: the last one, at most port 5.
  uint32_t EventPort() const;

  // An open of the card node by a process: 0 and an open id, or -errno.
  int Open(uint32_t nPid, uint64_t *pnOpenId);
  // Releases the open, its lock and every channel made through it.
  void Close(uint64_t nOpenId);
  // The card's exclusive lock of one open (as an open-file-description lock
  // of the card node): 0, -EAGAIN while another open holds it, -EBADF for an
  // unknown open. Unlocking a lock the open does not hold answers 0.
  int LockOpen(uint64_t nOpenId, bool bLock);
  // One request. pRecord holds nRecordSize bytes (LibLCRecordSize of the
  // request; null for the record-less one), read and changed in place.
  int Ioctl(uint64_t nOpenId, unsigned long nRequest, void *pRecord, size_t nRecordSize, IEmuMemory &rMemory);

  // ---- Fault scripts ----
  // The next nTimes requests of this number fail with errno (nTimes < 0: all).
  void FailRequest(unsigned long nRequest, int nErrno, int nTimes = 1);
  void QueueGenCPFault(const EMU_GENCP_FAULT &stFault);
  // The next nTimes channel reads succeed with nCount bytes reported (0 for
  // a read that delivers nothing, or a count outside the buffer).
  void ScriptReadCount(int nCount, int nTimes = 1);
  // Answers of the process-information request instead of the real counts.
  void OverrideProcessInfo(uint32_t nOpened, uint32_t nMax, uint32_t nAllowed);
  // High half of the progress register.
  void SetUpgradeStatus(uint16_t nStatus);
  // Called with the offset field of every firmware chunk before the card
  // takes it, on the sender's thread and under the card's lock (it must not
  // call the card).
  void SetFirmwareChunkHook(std::function<void(uint32_t nOffset)> fnHook);

  // ---- Event source ----
  // Queues raw bytes on every open channel of the event port; answers the
  // number of channels reached.
  int PushEventPacket(const std::vector<uint8_t> &vecPacket);
  int PushEvents(const std::vector<EMU_EVENT_ITEM> &vecItems);

  // ---- Observation ----
  std::vector<uint32_t> TriggerLog() const;
  std::vector<EMU_GENCP_RECORD> GenCPLog() const;
  EMU_FIRMWARE_STATE Firmware() const;
  uint32_t DriverLogLevel() const;
  // Words 2 and 3 of the last configuration a channel set.
  uint32_t LastConfigWord3() const;
  // Word 3 (the upgrade flag) of every configuration a channel set, in order.
  std::vector<uint32_t> ConfigWord3Log() const;
  size_t OpenCount() const;
  size_t ChannelCount() const;
  // Requests of one number the card has seen.
  uint32_t RequestCount(unsigned long nRequest) const;
  // Packets queued on the card's channels that a delay still holds back.
  size_t LatePacketCount() const;
  // 4 big-endian bytes of the register map (or of a computed register).
  uint32_t PeekRegister(uint64_t nAddress) const;

 private:
  struct CPacket {
    std::vector<uint8_t> vecBytes;
    std::chrono::steady_clock::time_point tReady;
  };
  struct CChannel {
    uint32_t nPort = 0;
    uint32_t nIdA = 0;
    uint32_t nIdB = 0;
    uint64_t nOpenId = 0;
    uint32_t nConfig[4] = {};
    bool bClosed = false;
    std::deque<CPacket> queQueue;
    std::condition_variable cvQueue;
  };
  struct CRegion {
    std::vector<uint8_t> vecBytes;
    bool bWritable = false;
  };
  struct CRequestFault {
    int nErrno;
    int nTimes;
  };

  void BuildRegisterMap();
  void SetString(uint64_t nAddress, const std::string &strValue);
  std::shared_ptr<CChannel> FindChannel(uint32_t nIdA, uint32_t nIdB) const;
  int ReadChannel(std::unique_lock<std::mutex> &lock, void *pRecord, IEmuMemory &rMemory);
  int WriteChannel(void *pRecord, IEmuMemory &rMemory);
  void HandleGenCP(CChannel &rChannel, const std::vector<uint8_t> &vecCommand);
  uint16_t ReadRegisters(uint64_t nAddress, uint32_t nLength, std::vector<uint8_t> *pvecData) const;
  uint16_t WriteRegisters(uint64_t nAddress, const uint8_t *pData, uint32_t nLength, uint32_t *pnWritten);
  uint16_t AcceptFirmwareChunk(const uint8_t *pData, uint32_t nLength);
  uint32_t ProgressValue() const;
  int PushEventLocked(const std::vector<uint8_t> &vecPacket);
  void Enqueue(CChannel &rChannel, std::vector<uint8_t> vecBytes, std::chrono::steady_clock::time_point tReady);
  uint32_t CountProcesses() const;

  EMU_CARD_CONFIG m_stConfig;
  mutable std::mutex m_mutex;
  std::map<uint64_t, uint32_t> m_mapOpens;  // open id -> process id
  uint64_t m_nNextOpenId = 1;
  uint64_t m_nLockHolder = 0;  // open id holding the card's lock, 0 for none
  std::map<uint64_t, std::shared_ptr<CChannel>> m_mapChannels;  // (A << 32 | B)
  uint32_t m_nNextChannel = 1;
  std::map<uint64_t, CRegion> m_mapRegions;
  std::map<uint32_t, uint32_t> m_mapPciRegisters;
  std::map<unsigned long, CRequestFault> m_mapRequestFaults;
  std::map<unsigned long, uint32_t> m_mapRequestCounts;
  std::deque<EMU_GENCP_FAULT> m_queGenCPFaults;
  std::deque<int> m_queReadCounts;
  bool m_bProcessOverride = false;
  uint32_t m_anProcessOverride[3] = {};
  uint16_t m_nUpgradeStatus = 0;
  std::vector<uint32_t> m_vecTriggerLog;
  std::vector<EMU_GENCP_RECORD> m_vecGenCPLog;
  EMU_FIRMWARE_STATE m_stFirmware;
  std::function<void(uint32_t)> m_fnChunkHook;
  std::chrono::steady_clock::time_point m_tProgramStart;
  uint32_t m_nDriverLogLevel = 0;
  uint32_t m_nLastConfigWord3 = 0;
  std::vector<uint32_t> m_vecConfigWord3Log;
  uint64_t m_nEventClock = 0;
};

// The card file the daemon reads (INI): one section per card, named after
// its node ("ztfglc0"), keys Model, Serial, Manufacturer, DeviceVersion,
// UserName, PciLocation, Ports (the driver's ports), LightChannels (light
// outputs, 1 to 16), DriverVersion, MaxProcesses, MaxTransfer, ZippedXml,
// ChangeIds, Description, VersionText (numbers decimal or 0x hex).
// Answers 0 and the cards, or -1 when the file cannot be read or holds none.
int EmuReadCardFile(const char *pPath, std::vector<EMU_CARD_CONFIG> *pvecCards);

// The interface description, plain and zipped (made at build time).
extern const unsigned char g_abyEmuInterfaceXml[];
extern const unsigned long g_abyEmuInterfaceXmlSize;
extern const unsigned char g_abyEmuInterfaceZip[];
extern const unsigned long g_abyEmuInterfaceZipSize;
