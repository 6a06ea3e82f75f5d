/*
 * Emulates a light controller card behind its driver's ioctl interface, with a register map and
 * channels that hold timed packet queues. Ioctl checks the open and the scripted faults, then
 * serves the request. Data written to a channel on port 0 is run as a GenCP command, and its
 * answer is queued on that channel for a later read; trigger events go to channels on the event
 * port. One mutex guards the shared state: the helpers without a lock of their own need the caller
 * to hold it, and a blocked read releases it while waiting.
 */
#include "CardEmulator/EmuCard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "Bytes/Crc32.h"
#include "Bytes/BigEndian.h"
#include "LcDriver/LibLCRequests.h"

namespace {

using Clock = std::chrono::steady_clock;

// The limits add up to packets of 1024 bytes. A read answer is 8 header bytes plus 1016 of data; a
// write command is 8 header bytes, 8 address bytes and 1008 of data. A firmware chunk spends 20 of
// those 1008 on its own header, which leaves 988.
constexpr uint32_t kMaxReadData = 1016;
constexpr uint32_t kMaxWriteData = 1008;
constexpr uint32_t kMaxChunkData = 988;
constexpr uint32_t kChunkHeader = 20;
constexpr uint32_t kManifestEntry = 64;

// Packs both ids into one map key without loss: ids 1 and 5 give 0x0000000100000005.
uint64_t ChannelKey(uint32_t nIdA, uint32_t nIdB) { return (uint64_t{nIdA} << 32) | nIdB; }

std::vector<uint8_t> BuildAck(uint16_t nStatus, uint16_t nAckId, uint16_t nRequestId,
                              const std::vector<uint8_t> &vecPayload) {
  std::vector<uint8_t> vecAck(8 + vecPayload.size());
  PutBE16(&vecAck[0], nStatus);
  PutBE16(&vecAck[2], nAckId);
  // The length field counts the payload alone, so a 4-byte payload makes a 12-byte packet that
  // carries the length 4.
  PutBE16(&vecAck[4], static_cast<uint16_t>(vecPayload.size()));
  PutBE16(&vecAck[6], nRequestId);
  std::copy(vecPayload.begin(), vecPayload.end(), vecAck.begin() + 8);
  return vecAck;
}

}  // namespace

// Addresses in the records are pointers of this same process, so a plain copy is enough. A length
// of 0 succeeds even with a null address; otherwise a null address gives -EFAULT.
int CEmuLocalMemory::Read(uint64_t nAddress, void *pDest, size_t nLength) {
  if (nLength == 0) return 0;
  if (nAddress == 0) return -EFAULT;
  std::memcpy(pDest, reinterpret_cast<const void *>(nAddress), nLength);
  return 0;
}

int CEmuLocalMemory::Write(uint64_t nAddress, const void *pSrc, size_t nLength) {
  if (nLength == 0) return 0;
  if (nAddress == 0) return -EFAULT;
  std::memcpy(reinterpret_cast<void *>(nAddress), pSrc, nLength);
  return 0;
}

// Gives other results than the usual CRC loop once bit 31 is set: 0x80000000 shifted by 8 becomes
// 0xFF800000, not 0x00800000. A sender of firmware chunks must compute the same variant. The start
// value is the caller's, and the result is not inverted.
uint32_t EmuCrc32Signed(uint32_t nCrc, const uint8_t *pData, size_t nLength) {
  for (size_t i = 0; i < nLength; ++i) {
    uint32_t nIndex = (nCrc ^ pData[i]) & 0xFF;
    // Arithmetic shift: bit 31 is copied into the vacated bits.
    nCrc = static_cast<uint32_t>(static_cast<int32_t>(nCrc) >> 8) ^ Crc32UpdateByte(0, static_cast<uint8_t>(nIndex));
  }
  return nCrc;
}

std::vector<uint8_t> EmuBuildEventPacket(const std::vector<EMU_EVENT_ITEM> &vecItems) {
  size_t nMessage = 12 * vecItems.size();
  // Rounds the message up to a multiple of 4. Items of 12 bytes already end there, so two items
  // make 8 + 24 + 0 + 4 = 36 bytes.
  size_t nPad = (4 - nMessage % 4) % 4;
  std::vector<uint8_t> vecPacket(8 + nMessage + nPad + 4, 0);
  vecPacket[0] = 0xC0;
  PutBE16(&vecPacket[6], static_cast<uint16_t>(nMessage));
  for (size_t i = 0; i < vecItems.size(); ++i) {
    uint8_t *pItem = &vecPacket[8 + 12 * i];
    PutBE16(pItem, 12);
    PutBE16(pItem + 2, vecItems[i].nEventId);
    PutBE64(pItem + 4, vecItems[i].nTimestamp);
  }
  // The CRC starts at byte 4, so it covers the second half of the header and the message, but
  // neither the first four bytes nor the padding. It is stored low byte first, unlike the
  // big-endian fields.
  uint32_t nCrc = Crc32Update(0xFFFFFFFFu, &vecPacket[4], nMessage + 4);
  uint8_t *pCrc = &vecPacket[8 + nMessage + nPad];
  for (int i = 0; i < 4; ++i) pCrc[i] = static_cast<uint8_t>(nCrc >> (8 * i));
  return vecPacket;
}

CEmuCard::CEmuCard(const EMU_CARD_CONFIG &stConfig) : m_stConfig(stConfig) {
  // The settings are brought into range before the register map is built, because the map
  // publishes the light channel count. At least one port is needed, as EventPort subtracts 1 from
  // the count.
  if (m_stConfig.nPortCount == 0) m_stConfig.nPortCount = 1;
  m_stConfig.nLightChannels = std::min(std::max(m_stConfig.nLightChannels, 1u), EMU_MAX_LIGHT_CHANNELS);
  if (m_stConfig.nMaxTransfer < 24) m_stConfig.nMaxTransfer = 24;
  BuildRegisterMap();
}

CEmuCard::~CEmuCard() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto &entry : m_mapChannels) {
    entry.second->bClosed = true;
    entry.second->cvQueue.notify_all();
  }
}

void CEmuCard::SetString(uint64_t nAddress, const std::string &strValue) {
  // In the region at address 0 a register address is also the byte offset. BuildRegisterMap must
  // have created that region before this is called.
  CRegion &rRegion = m_mapRegions[0];
  // Copying at most 63 bytes leaves a terminating zero from the zero-filled region in a 64-byte
  // field.
  size_t nCopy = std::min<size_t>(strValue.size(), 63);
  std::memcpy(&rRegion.vecBytes[nAddress], strValue.data(), nCopy);
}

// A region is a start address, its bytes and one writable flag for the whole range. The bootstrap
// block is therefore split into three adjoining regions, with the name in the middle one; a read
// may still run across the borders.
void CEmuCard::BuildRegisterMap() {
  // Bootstrap block: identity strings and the manifest table address; only
  // the user-defined name is writable.
  m_mapRegions[0] = CRegion{std::vector<uint8_t>(EMU_REG_USER_NAME, 0), false};
  SetString(EMU_REG_MANUFACTURER, m_stConfig.strManufacturer);
  SetString(EMU_REG_MODEL, m_stConfig.strModel);
  SetString(EMU_REG_DEVICE_VERSION, m_stConfig.strDeviceVersion);
  SetString(EMU_REG_SERIAL, m_stConfig.strSerial);
  CRegion stUser{std::vector<uint8_t>(64, 0), true};
  std::memcpy(stUser.vecBytes.data(), m_stConfig.strUserName.data(),
              std::min<size_t>(m_stConfig.strUserName.size(), 63));
  m_mapRegions[EMU_REG_USER_NAME] = stUser;
  CRegion stTail{std::vector<uint8_t>(0x200 - (EMU_REG_USER_NAME + 64), 0), false};
  // The tail region begins right after the name, so its start is subtracted from the absolute
  // register address to get an offset inside it.
  PutBE64(&stTail.vecBytes[EMU_REG_MANIFEST_ADDRESS - (EMU_REG_USER_NAME + 64)], EMU_MANIFEST_TABLE);
  m_mapRegions[EMU_REG_USER_NAME + 64] = stTail;

  const unsigned char *pXml = m_stConfig.bZippedXml ? g_abyEmuInterfaceZip : g_abyEmuInterfaceXml;
  size_t nXml = m_stConfig.bZippedXml ? g_abyEmuInterfaceZipSize : g_abyEmuInterfaceXmlSize;
  // The table is an 8-byte entry count, here 1, followed by one 64-byte entry. Offsets 8 and 16
  // within the entry give the address and size of the XML data.
  CRegion stManifest{std::vector<uint8_t>(8 + kManifestEntry, 0), false};
  PutBE64(&stManifest.vecBytes[0], 1);
  uint8_t *pEntry = &stManifest.vecBytes[8];
  PutBE32(pEntry, 0x01000000);  // file version 1.0.0
  // The plain file yields 0x01010000, and the zipped one adds bit 10 and yields 0x01010400. This
  // must agree with the array chosen above, or a client would unpack the wrong kind of data.
  uint32_t nFormat = (1u << 24) | (1u << 16) | ((m_stConfig.bZippedXml ? 1u : 0u) << 10);
  PutBE32(pEntry + 4, nFormat);  // schema 1.1, zipped or plain
  PutBE64(pEntry + 8, EMU_XML_ADDRESS);
  PutBE64(pEntry + 16, nXml);
  m_mapRegions[EMU_MANIFEST_TABLE] = stManifest;
  m_mapRegions[EMU_XML_ADDRESS] = CRegion{std::vector<uint8_t>(pXml, pXml + nXml), false};

  CRegion stFeatures{std::vector<uint8_t>(0x40, 0), true};
  PutBE32(&stFeatures.vecBytes[0x14], m_stConfig.nLightChannels);  // LightChannelCount
  m_mapRegions[EMU_REG_FEATURES] = stFeatures;
  m_mapRegions[EMU_REG_LIGHT_CHANNELS] = CRegion{std::vector<uint8_t>(8 * EMU_MAX_LIGHT_CHANNELS, 0), true};
  m_mapRegions[EMU_REG_IDENT_BLOCK] = CRegion{std::vector<uint8_t>(0x74, 0), true};  // 0x50100..0x50173
}

// Events use the last port, with the count capped at 6: 1 port gives 0, 4 ports give 3 and 8 ports
// give 5. With a single port, events share port 0 with the GenCP answers.
uint32_t CEmuCard::EventPort() const {
  uint32_t nPorts = std::min<uint32_t>(m_stConfig.nPortCount, 6);
  return nPorts - 1;
}

int CEmuCard::Open(uint32_t nPid, uint64_t *pnOpenId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t nId = m_nNextOpenId++;
  m_mapOpens[nId] = nPid;
  *pnOpenId = nId;
  return 0;
}

int CEmuCard::LockOpen(uint64_t nOpenId, bool bLock) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mapOpens.find(nOpenId) == m_mapOpens.end()) return -EBADF;
  if (!bLock) {
    // Unlocking from an open that does not hold the lock changes nothing and still succeeds.
    if (m_nLockHolder == nOpenId) m_nLockHolder = 0;
    return 0;
  }
  // A holder of 0 means unlocked. Locking again from the same open succeeds, while another open is
  // refused at once instead of waiting.
  if (m_nLockHolder != 0 && m_nLockHolder != nOpenId) return -EAGAIN;
  m_nLockHolder = nOpenId;
  return 0;
}

void CEmuCard::Close(uint64_t nOpenId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapOpens.erase(nOpenId);
  if (m_nLockHolder == nOpenId) m_nLockHolder = 0;
  for (auto it = m_mapChannels.begin(); it != m_mapChannels.end();) {
    if (it->second->nOpenId == nOpenId) {
      // A read blocked on this channel has its own reference and does not notice the removal from
      // the map. The flag tells it to give up, and the notification makes it look at the flag.
      it->second->bClosed = true;
      it->second->cvQueue.notify_all();
      it = m_mapChannels.erase(it);
    } else {
      ++it;
    }
  }
}

// An unknown id pair gives null, which the callers turn into -EBADFD. The shared pointer keeps the
// channel alive even if it leaves the map, which ReadChannel depends on while it waits.
std::shared_ptr<CEmuCard::CChannel> CEmuCard::FindChannel(uint32_t nIdA, uint32_t nIdB) const {
  auto it = m_mapChannels.find(ChannelKey(nIdA, nIdB));
  return it != m_mapChannels.end() ? it->second : nullptr;
}

// Counts distinct process ids among the opens that have a channel on port 0. Two such channels of
// one process count once, and an open without one does not count.
uint32_t CEmuCard::CountProcesses() const {
  std::set<uint32_t> setPids;
  for (const auto &entry : m_mapChannels) {
    if (entry.second->nPort != 0) continue;
    auto itOpen = m_mapOpens.find(entry.second->nOpenId);
    if (itOpen != m_mapOpens.end()) setPids.insert(itOpen->second);
  }
  return static_cast<uint32_t>(setPids.size());
}

int CEmuCard::Ioctl(uint64_t nOpenId, unsigned long nRequest, void *pRecord, size_t nRecordSize, IEmuMemory &rMemory) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Counted before the checks, so RequestCount includes requests that failed.
  ++m_mapRequestCounts[nRequest];
  if (m_mapOpens.find(nOpenId) == m_mapOpens.end()) return -EBADF;
  auto itFault = m_mapRequestFaults.find(nRequest);
  // A positive count is used up by one failure at a time and stops at 0; a negative count is not
  // decremented and keeps failing.
  if (itFault != m_mapRequestFaults.end() && itFault->second.nTimes != 0) {
    if (itFault->second.nTimes > 0) --itFault->second.nTimes;
    return -itFault->second.nErrno;
  }
  size_t nNeeded = LibLCRecordSize(nRequest);
  // A record size of 0 marks an unknown request, except for the one that carries no data. The
  // record is checked here once, so the cases below can cast it directly.
  if (nRequest != LIBLC_REQ_NO_DATA && nNeeded == 0) return -ENOTTY;
  if (nNeeded != 0 && (pRecord == nullptr || nRecordSize < nNeeded)) return -EFAULT;

  switch (nRequest) {
    case LIBLC_REQ_DRIVER_VERSION:
      static_cast<DRIVER_U32_PARAM *>(pRecord)->nValue = m_stConfig.nDriverVersion;
      return 0;
    case LIBLC_REQ_PCI_INFO: {
      auto *pParam = static_cast<PCI_INFO_PARAM *>(pRecord);
      pParam->anWord[0] = m_stConfig.nPciVendorDevice;
      pParam->anWord[1] = m_stConfig.nPciClass;
      pParam->anWord[2] = m_stConfig.nPciLocation;
      pParam->anWord[3] = m_stConfig.nPciSubsystem;
      pParam->anWord[4] = m_stConfig.nPciRevision;
      pParam->anWord[5] = m_stConfig.nPortCount;
      if (pParam->nDescAddress != 0 && pParam->nDescSize != 0) {
        std::vector<uint8_t> vecDesc(pParam->nDescSize, 0);
        const std::string &strDesc = m_stConfig.strDescription;
        // The unterminated form repeats the text over the whole buffer without an ending zero:
        // "ab" in 5 bytes becomes "ababa". The normal form cuts the text so that the last byte
        // stays zero.
        if (m_stConfig.bUnterminatedDescription) {
          for (size_t i = 0; i < vecDesc.size(); ++i) vecDesc[i] = static_cast<uint8_t>(strDesc[i % strDesc.size()]);
        } else {
          std::memcpy(vecDesc.data(), strDesc.data(), std::min(strDesc.size(), vecDesc.size() - 1));
        }
        if (rMemory.Write(pParam->nDescAddress, vecDesc.data(), vecDesc.size()) != 0) return -EFAULT;
      }
      return 0;
    }
    case LIBLC_REQ_WRITE_REGISTER:
    case LIBLC_REQ_READ_REGISTER: {
      auto *pParam = static_cast<REGISTER_PARAM *>(pRecord);
      if (pParam->nSpace != 0 || pParam->nAddress > UINT32_MAX) return -EINVAL;
      uint32_t nAddress = static_cast<uint32_t>(pParam->nAddress);
      if (nRequest == LIBLC_REQ_READ_REGISTER) {
        // A register not written before is created here with the value 0. These registers are
        // separate from the regions that GenCP commands reach.
        pParam->nValue = m_mapPciRegisters[nAddress];
        return 0;
      }
      m_mapPciRegisters[nAddress] = pParam->nValue;
      if (nAddress == EMU_PCI_TRIGGER_REGISTER) {
        m_vecTriggerLog.push_back(pParam->nValue);
        // Each set bit becomes one event with its own rising timestamp, and they travel in one
        // packet: 0x5 gives the ids base + 0 and base + 2. A value of 0 is logged but sends
        // nothing.
        std::vector<EMU_EVENT_ITEM> vecItems;
        for (uint16_t nBit = 0; nBit < 32; ++nBit) {
          if (pParam->nValue & (1u << nBit))
            vecItems.push_back({uint16_t(EMU_TRIGGER_EVENT_BASE + nBit), ++m_nEventClock});
        }
        if (!vecItems.empty()) PushEventLocked(EmuBuildEventPacket(vecItems));
      }
      return 0;
    }
    case LIBLC_REQ_NO_DATA:
      return 0;
    case LIBLC_REQ_CHANNEL_INFO: {
      auto *pParam = static_cast<CHANNEL_INFO_PARAM *>(pRecord);
      auto pChannel = FindChannel(pParam->nChannelIdA, pParam->nChannelIdB);
      if (!pChannel) return -EBADFD;
      for (int i = 0; i < 3; ++i) pParam->anConfig[i] = pChannel->nConfig[i];
      return 0;
    }
    case LIBLC_REQ_INIT_CHANNEL: {
      auto *pParam = static_cast<INIT_CHANNEL_PARAM *>(pRecord);
      uint32_t nPort = pParam->nPortOrIdA;
      if (nPort >= m_stConfig.nPortCount) return -ENXIO;
      auto pChannel = std::make_shared<CChannel>();
      pChannel->nPort = nPort;
      pChannel->nIdA = nPort + 1;
      // The first id is the port plus one, so it may repeat; the counter, shared by the ports,
      // makes the pair unique.
      pChannel->nIdB = m_nNextChannel++;
      pChannel->nOpenId = nOpenId;
      pChannel->nConfig[0] = nPort;
      pChannel->nConfig[1] = m_stConfig.nMaxTransfer;
      m_mapChannels[ChannelKey(pChannel->nIdA, pChannel->nIdB)] = pChannel;
      // The same record brings the port in and takes the ids out, so it may be cleared only after
      // the port has been read.
      std::memset(pParam, 0, sizeof(*pParam));
      pParam->nPortOrIdA = pChannel->nIdA;
      pParam->nChannelIdB = pChannel->nIdB;
      pParam->nMaxWriteLength = m_stConfig.nMaxTransfer;
      pParam->nDriverValue = 0xD1;
      return 0;
    }
    case LIBLC_REQ_CHANNEL_CONFIG: {
      auto *pParam = static_cast<CHANNEL_CONFIG_PARAM *>(pRecord);
      auto pChannel = FindChannel(pParam->nChannelIdA, pParam->nChannelIdB);
      if (!pChannel) return -EBADFD;
      pChannel->nConfig[2] = pParam->nWord2;
      // Keeps the low byte alone: 0x1234 is stored and logged as 0x34.
      pChannel->nConfig[3] = pParam->nCombined & 0xFF;
      m_nLastConfigWord3 = pChannel->nConfig[3];
      m_vecConfigWord3Log.push_back(m_nLastConfigWord3);
      return 0;
    }
    case LIBLC_REQ_FREE_CHANNEL: {
      auto *pParam = static_cast<FREE_CHANNEL_PARAM *>(pRecord);
      auto it = m_mapChannels.find(ChannelKey(pParam->nChannelIdA, pParam->nChannelIdB));
      if (it == m_mapChannels.end()) return -EBADFD;
      it->second->bClosed = true;
      it->second->cvQueue.notify_all();
      m_mapChannels.erase(it);
      return 0;
    }
    case LIBLC_REQ_WRITE_CHANNEL:
      return WriteChannel(pRecord, rMemory);
    case LIBLC_REQ_READ_CHANNEL:
      // The lock is passed along because the read may have to wait and must release the mutex
      // meanwhile, so that writes and events can fill the queue.
      return ReadChannel(lock, pRecord, rMemory);
    case LIBLC_REQ_DRIVER_LOG_LEVEL: {
      uint32_t nLevel = static_cast<DRIVER_U32_PARAM *>(pRecord)->nValue;
      if (nLevel > 7) return -EINVAL;
      m_nDriverLogLevel = nLevel;
      return 0;
    }
    case LIBLC_REQ_VERSION_TEXT: {
      const std::string &strText = m_stConfig.strVersionText;
      // One byte is kept for the terminating zero. The subtraction cannot wrap, because the check
      // above guarantees a record of at least one byte.
      size_t nCopy = std::min(strText.size(), nRecordSize - 1);
      std::memcpy(pRecord, strText.data(), nCopy);
      static_cast<char *>(pRecord)[nCopy] = '\0';
      return 0;
    }
    case LIBLC_REQ_PROCESS_INFO: {
      auto *pParam = static_cast<PROCESS_INFO_PARAM *>(pRecord);
      if (!FindChannel(pParam->nChannelIdA, pParam->nChannelIdB)) return -EBADFD;
      if (m_bProcessOverride) {
        pParam->nOpenedCount = m_anProcessOverride[0];
        pParam->nMaxCount = m_anProcessOverride[1];
        pParam->nAllowed = m_anProcessOverride[2];
      } else {
        pParam->nOpenedCount = CountProcesses();
        pParam->nMaxCount = m_stConfig.nMaxProcesses;
        // The answer depends on the total, not on who asks: with a maximum of 2, two processes get
        // 1, but once a third is counted the first two get 0 as well.
        pParam->nAllowed = pParam->nOpenedCount <= m_stConfig.nMaxProcesses ? 1 : 0;
      }
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

int CEmuCard::WriteChannel(void *pRecord, IEmuMemory &rMemory) {
  auto *pParam = static_cast<WRITE_CHANNEL_PARAM *>(pRecord);
  auto pChannel = FindChannel(pParam->nChannelIdA, pParam->nChannelIdB);
  if (!pChannel) return -EBADFD;
  if (pParam->nLength < 1 || static_cast<uint32_t>(pParam->nLength) > m_stConfig.nMaxTransfer) return -EINVAL;
  std::vector<uint8_t> vecData(static_cast<size_t>(pParam->nLength));
  if (rMemory.Read(pParam->nDataAddress, vecData.data(), vecData.size()) != 0) return -EFAULT;
  // The command runs within the write, so an answer is already queued when the write returns. Data
  // for other ports is accepted and discarded.
  if (pChannel->nPort == 0) HandleGenCP(*pChannel, vecData);
  // Moves the channel to a new key after the write. The caller must continue with the ids returned
  // in the record, since the old pair is no longer found; queued packets stay with the channel
  // object.
  if (m_stConfig.bChangeIds) {
    m_mapChannels.erase(ChannelKey(pChannel->nIdA, pChannel->nIdB));
    pChannel->nIdB = m_nNextChannel++;
    m_mapChannels[ChannelKey(pChannel->nIdA, pChannel->nIdB)] = pChannel;
  }
  pParam->nChannelIdA = pChannel->nIdA;
  pParam->nChannelIdB = pChannel->nIdB;
  return 0;
}

int CEmuCard::ReadChannel(std::unique_lock<std::mutex> &lock, void *pRecord, IEmuMemory &rMemory) {
  auto *pParam = static_cast<READ_CHANNEL_PARAM *>(pRecord);
  auto pChannel = FindChannel(pParam->nChannelIdA, pParam->nChannelIdB);
  if (!pChannel) return -EBADFD;
  if (pParam->nLength < 1) return -EINVAL;
  // A scripted count is reported as a successful read, while the buffer, the packet queue and the
  // timeout are left alone.
  if (!m_queReadCounts.empty()) {
    pParam->nLength = m_queReadCounts.front();
    m_queReadCounts.pop_front();
    return 0;
  }
  // A negative timeout waits without limit. With 0 the loop looks at the queue once and returns
  // -ETIMEDOUT if no packet is due.
  bool bForever = pParam->nTimeoutMs < 0;
  Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(bForever ? 0 : pParam->nTimeoutMs);
  for (;;) {
    // Tested on each pass, because the channel may have been closed while the wait had released
    // the mutex. Packets still queued are then not delivered.
    if (pChannel->bClosed) return -EBADFD;
    Clock::time_point tNow = Clock::now();
    if (!pChannel->queQueue.empty() && pChannel->queQueue.front().tReady <= tNow) {
      CPacket &rPacket = pChannel->queQueue.front();
      // The packet is removed only after it was delivered in full. One that is too large, or
      // cannot be copied out, stays at the front, so a retry with a larger buffer can still get
      // it.
      if (rPacket.vecBytes.size() > static_cast<size_t>(pParam->nLength)) return -EOVERFLOW;
      if (rMemory.Write(pParam->nBufferAddress, rPacket.vecBytes.data(), rPacket.vecBytes.size()) != 0) return -EFAULT;
      pParam->nLength = static_cast<int32_t>(rPacket.vecBytes.size());
      pChannel->queQueue.pop_front();
      return 0;
    }
    if (!bForever && tNow >= tDeadline) return -ETIMEDOUT;
    Clock::time_point tWake = bForever ? Clock::time_point::max() : tDeadline;
    // Sleeps until the deadline or until the front packet is due, whichever comes first: with 100
    // ms left and a packet due in 30 ms, it wakes after 30 ms. The loop then tests everything
    // again, which also covers spurious wake-ups.
    if (!pChannel->queQueue.empty()) tWake = std::min(tWake, pChannel->queQueue.front().tReady);
    // The maximum means no deadline and an empty queue, so just a notification can end this wait.
    if (tWake == Clock::time_point::max()) {
      pChannel->cvQueue.wait(lock);
    } else {
      pChannel->cvQueue.wait_until(lock, tWake);
    }
  }
}

// Behind a packet due in 50 ms, a new one due now also becomes due in 50 ms. ReadChannel relies on
// this order, since it looks at the front packet alone.
void CEmuCard::Enqueue(CChannel &rChannel, std::vector<uint8_t> vecBytes, Clock::time_point tReady) {
  // Packets leave in order: a late packet holds back the ones behind it.
  if (!rChannel.queQueue.empty()) tReady = std::max(tReady, rChannel.queQueue.back().tReady);
  rChannel.queQueue.push_back(CPacket{std::move(vecBytes), tReady});
  rChannel.cvQueue.notify_all();
}

// Runs one command against the registers first and decides about the answer afterwards. A scripted
// fault therefore changes or drops the answer, but does not undo a write that has already taken
// place.
void CEmuCard::HandleGenCP(CChannel &rChannel, const std::vector<uint8_t> &vecCommand) {
  // Too short for the 8-byte header, so there is no request id to answer; the data is ignored and
  // not logged.
  if (vecCommand.size() < 8) return;
  const uint8_t *pCmd = vecCommand.data();
  uint16_t nFlags = GetBE16(pCmd);
  uint16_t nCommand = GetBE16(pCmd + 2);
  uint16_t nLength = GetBE16(pCmd + 4);
  uint16_t nRequestId = GetBE16(pCmd + 6);
  uint16_t nStatus = 0;
  uint16_t nAckId = static_cast<uint16_t>(nCommand + 1);
  std::vector<uint8_t> vecPayload;
  EMU_GENCP_RECORD stRecord{nCommand, nRequestId, 0, 0};

  if (nCommand == EMU_GENCP_READMEM) {
    // A read command is the 8-byte header plus 12 bytes: the address at offset 8, two bytes not
    // looked at here, and the count at offset 18.
    if (vecCommand.size() != 20 || nLength != 12) {
      nStatus = EMU_GENCP_INVALID_HEADER;
    } else {
      stRecord.nAddress = GetBE64(pCmd + 8);
      stRecord.nLength = GetBE16(pCmd + 18);
      if (stRecord.nLength < 1 || stRecord.nLength > kMaxReadData) {
        nStatus = EMU_GENCP_INVALID_PARAMETER;
      } else {
        nStatus = ReadRegisters(stRecord.nAddress, stRecord.nLength, &vecPayload);
      }
    }
  } else if (nCommand == EMU_GENCP_WRITEMEM) {
    uint32_t nWritten = 0;
    // The minimum of 17 is header, address and one data byte. The amount to write follows from the
    // packet size, so a 20-byte command writes 4 bytes.
    if (vecCommand.size() < 17 || nLength != vecCommand.size() - 8) {
      nStatus = EMU_GENCP_INVALID_HEADER;
    } else {
      stRecord.nAddress = GetBE64(pCmd + 8);
      stRecord.nLength = static_cast<uint32_t>(vecCommand.size() - 16);
      if (stRecord.nLength > kMaxWriteData) {
        nStatus = EMU_GENCP_INVALID_PARAMETER;
      } else {
        nStatus = WriteRegisters(stRecord.nAddress, pCmd + 16, stRecord.nLength, &nWritten);
      }
    }
    // A write is answered with these 4 bytes even when it fails, with the written count in the
    // last two. The status fault below stores into them and needs them to exist.
    vecPayload.assign(4, 0);
    PutBE16(&vecPayload[2], static_cast<uint16_t>(nWritten));
  } else {
    nStatus = 0x8001;  // not implemented
  }
  // Refused commands are logged too; after a malformed header their address and length are 0.
  m_vecGenCPLog.push_back(stRecord);
  // Without these flags no answer is sent, and a queued fault is kept for a later command that
  // does ask for one.
  if (!(nFlags & EMU_GENCP_FLAGS)) return;

  Clock::time_point tReady = Clock::now();
  bool bDrop = false;
  if (!m_queGenCPFaults.empty()) {
    EMU_GENCP_FAULT stFault = m_queGenCPFaults.front();
    m_queGenCPFaults.pop_front();
    switch (stFault.eKind) {
      case EEmuGenCPFault::kDrop:
        bDrop = true;
        break;
      case EEmuGenCPFault::kStale:
        // Puts an answer with the previous request id in front of the real one: request 7 first
        // sees an answer numbered 6. The real answer still follows below.
        Enqueue(rChannel, BuildAck(0, nAckId, static_cast<uint16_t>(nRequestId - 1), vecPayload), tReady);
        break;
      case EEmuGenCPFault::kPending:
        // Queues nValue pending answers under the right request id; the final answer follows
        // directly behind them.
        for (uint32_t i = 0; i < stFault.nValue; ++i) {
          std::vector<uint8_t> vecPending(4, 0);
          PutBE16(&vecPending[2], 500);
          Enqueue(rChannel, BuildAck(0, EMU_GENCP_PENDING_ACK, nRequestId, vecPending), tReady);
        }
        break;
      case EEmuGenCPFault::kStatus:
        // The command has already run at this point. The answer carries the scripted status,
        // without read data or with a written count of 0.
        nStatus = static_cast<uint16_t>(stFault.nValue);
        if (nCommand == EMU_GENCP_READMEM) vecPayload.clear();
        if (nCommand == EMU_GENCP_WRITEMEM) PutBE16(&vecPayload[2], 0);
        // A busy answer to a firmware chunk: the card programs what it has.
        if (nStatus == EMU_GENCP_BUSY && stRecord.nAddress == EMU_REG_FIRMWARE && !m_stFirmware.bProgramming) {
          m_stFirmware.bProgramming = true;
          m_tProgramStart = Clock::now();
        }
        break;
      case EEmuGenCPFault::kDelay:
        // Because packets keep their order, this also delays later answers on the same channel.
        tReady += std::chrono::milliseconds(stFault.nValue);
        break;
    }
  }
  // ReadRegisters may have collected bytes before it met a gap, and a failed answer must not carry
  // them.
  if (nStatus != 0 && nCommand == EMU_GENCP_READMEM) vecPayload.clear();
  if (!bDrop) Enqueue(rChannel, BuildAck(nStatus, nAckId, nRequestId, vecPayload), tReady);
}

uint16_t CEmuCard::ReadRegisters(uint64_t nAddress, uint32_t nLength, std::vector<uint8_t> *pvecData) const {
  pvecData->clear();
  // Progress depends on the clock, so it is computed at the time of the read and not stored in a
  // region. This applies to a read of exactly 4 bytes.
  if (nAddress == EMU_REG_PROGRESS && nLength == 4) {
    pvecData->assign(4, 0);
    PutBE32(pvecData->data(), ProgressValue());
    return 0;
  }
  uint64_t nCursor = nAddress;
  uint64_t nEnd = nAddress + nLength;
  while (nCursor < nEnd) {
    // upper_bound finds the first region that starts after the cursor, so the one before it is the
    // only candidate. Each pass takes what that region offers, which lets a read cross adjoining
    // regions; a gap ends it with an invalid address.
    auto it = m_mapRegions.upper_bound(nCursor);
    if (it == m_mapRegions.begin()) return EMU_GENCP_INVALID_ADDRESS;
    --it;
    uint64_t nRegionEnd = it->first + it->second.vecBytes.size();
    if (nCursor >= nRegionEnd) return EMU_GENCP_INVALID_ADDRESS;
    uint64_t nTake = std::min(nEnd, nRegionEnd) - nCursor;
    auto itBegin = it->second.vecBytes.begin() + static_cast<std::ptrdiff_t>(nCursor - it->first);
    pvecData->insert(pvecData->end(), itBegin, itBegin + static_cast<std::ptrdiff_t>(nTake));
    nCursor += nTake;
  }
  return 0;
}

uint16_t CEmuCard::WriteRegisters(uint64_t nAddress, const uint8_t *pData, uint32_t nLength, uint32_t *pnWritten) {
  *pnWritten = 0;
  // Data for this address is parsed as a firmware chunk, not stored in a region. The reported
  // count is the full length or 0.
  if (nAddress == EMU_REG_FIRMWARE) {
    uint16_t nStatus = AcceptFirmwareChunk(pData, nLength);
    if (nStatus == 0) *pnWritten = nLength;
    return nStatus;
  }
  auto it = m_mapRegions.upper_bound(nAddress);
  if (it == m_mapRegions.begin()) return EMU_GENCP_INVALID_ADDRESS;
  --it;
  uint64_t nOffset = nAddress - it->first;
  // Unlike a read, a write must fit into a single region. An address in a gap has an offset beyond
  // the region's size, so this test refuses it too.
  if (nOffset + nLength > it->second.vecBytes.size()) return EMU_GENCP_INVALID_ADDRESS;
  if (!it->second.bWritable) return EMU_GENCP_WRITE_PROTECT;
  std::memcpy(&it->second.vecBytes[nOffset], pData, nLength);
  *pnWritten = nLength;
  return 0;
}

uint16_t CEmuCard::AcceptFirmwareChunk(const uint8_t *pData, uint32_t nLength) {
  EMU_FIRMWARE_STATE &rFw = m_stFirmware;
  // Called before the checks, so it also sees chunks that are refused later. The card's mutex is
  // held here, so the hook must not call a method of this card that locks it.
  if (m_fnChunkHook && nLength >= kChunkHeader) m_fnChunkHook(GetBE32(pData + 16));
  if (nLength < kChunkHeader + 1) {
    ++rFw.nBadChunks;
    return EMU_GENCP_INVALID_PARAMETER;
  }
  // Chunk layout, big-endian: format at 0, data length at 2, CRC at 4, image size at 12 and image
  // offset at 16, with the data from byte 20 on. Bytes 8 to 11 are not looked at.
  uint16_t nFormat = GetBE16(pData);
  uint32_t nData = GetBE16(pData + 2);
  uint32_t nCrc = GetBE32(pData + 4);
  uint32_t nTotal = GetBE32(pData + 12);
  uint32_t nOffset = GetBE32(pData + 16);
  bool bHeaderOk = nFormat == 1 && nData >= 1 && nData <= kMaxChunkData && nLength == kChunkHeader + nData &&
                   nTotal > 0 && nOffset + nData <= nTotal;
  // A valid header with offset 0 discards the earlier image, even if the CRC test below then
  // fails. The chunk and error counters run on across images.
  if (bHeaderOk && nOffset == 0) {
    // A new image starts.
    rFw.nTotal = nTotal;
    rFw.nReceived = 0;
    rFw.vecImage.clear();
    rFw.bProgramming = false;
  }
  // Chunks must arrive in order and without gaps: after a first chunk of 988 bytes the next offset
  // has to be 988. A repeated chunk is refused too, except at offset 0, where the image starts
  // over.
  if (!bHeaderOk || nTotal != rFw.nTotal || nOffset != rFw.nReceived) {
    ++rFw.nBadChunks;
    return EMU_GENCP_INVALID_PARAMETER;
  }
  if (EmuCrc32Signed(0, pData + kChunkHeader, nData) != nCrc) {
    ++rFw.nBadChunks;
    ++rFw.nBadCrc;
    return EMU_GENCP_INVALID_PARAMETER;
  }
  rFw.vecImage.insert(rFw.vecImage.end(), pData + kChunkHeader, pData + kChunkHeader + nData);
  rFw.nReceived += nData;
  ++rFw.nChunks;
  // The last missing byte starts the programming phase; from here ProgressValue derives the
  // percentage from the elapsed time.
  if (rFw.nReceived == rFw.nTotal) {
    rFw.bProgramming = true;
    m_tProgramStart = Clock::now();
  }
  return 0;
}

uint32_t CEmuCard::ProgressValue() const {
  uint32_t nPercent = 0;
  if (m_stFirmware.bProgramming) {
    // With nProgramMs at 2000, 500 ms give 25 percent, and the result stops at 100. A duration of
    // 0 counts as finished at once and must not reach the division.
    auto nElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_tProgramStart).count();
    nPercent = m_stConfig.nProgramMs == 0
                   ? 100
                   : static_cast<uint32_t>(std::min<int64_t>(100, nElapsed * 100 / m_stConfig.nProgramMs));
  }
  // The status fills the upper 16 bits and the percentage the lower: status 1 at 25 percent reads
  // as 0x00010019.
  return (uint32_t{m_nUpgradeStatus} << 16) | nPercent;
}

// Needs the mutex held: the trigger path in Ioctl already owns it, and going through
// PushEventPacket would lock it twice. Returns how many channels got a copy, so 0 means that none
// was listening.
int CEmuCard::PushEventLocked(const std::vector<uint8_t> &vecPacket) {
  int nReached = 0;
  uint32_t nPort = EventPort();
  for (auto &entry : m_mapChannels) {
    if (entry.second->nPort != nPort || entry.second->bClosed) continue;
    Enqueue(*entry.second, vecPacket, Clock::now());
    ++nReached;
  }
  return nReached;
}

int CEmuCard::PushEventPacket(const std::vector<uint8_t> &vecPacket) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PushEventLocked(vecPacket);
}

int CEmuCard::PushEvents(const std::vector<EMU_EVENT_ITEM> &vecItems) {
  return PushEventPacket(EmuBuildEventPacket(vecItems));
}

void CEmuCard::FailRequest(unsigned long nRequest, int nErrno, int nTimes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces an earlier plan for the same request, so nTimes 0 cancels it and a negative value
  // fails the request until the next call.
  m_mapRequestFaults[nRequest] = CRequestFault{nErrno, nTimes};
}

void CEmuCard::QueueGenCPFault(const EMU_GENCP_FAULT &stFault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Faults are used in this order, one per answered command, whichever channel the command comes
  // from.
  m_queGenCPFaults.push_back(stFault);
}

void CEmuCard::ScriptReadCount(int nCount, int nTimes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each entry replaces one read on whichever channel reads next. An nTimes of 0 or less adds
  // nothing.
  for (int i = 0; i < nTimes; ++i) m_queReadCounts.push_back(nCount);
}

void CEmuCard::OverrideProcessInfo(uint32_t nOpened, uint32_t nMax, uint32_t nAllowed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // From here on the process query returns these three values as given, without checking that they
  // agree with each other.
  m_bProcessOverride = true;
  m_anProcessOverride[0] = nOpened;
  m_anProcessOverride[1] = nMax;
  m_anProcessOverride[2] = nAllowed;
}

void CEmuCard::SetUpgradeStatus(uint16_t nStatus) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Appears in the upper half of the progress register at the next read and leaves the percentage
  // as it is.
  m_nUpgradeStatus = nStatus;
}

void CEmuCard::SetFirmwareChunkHook(std::function<void(uint32_t nOffset)> fnHook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fnChunkHook = std::move(fnHook);
}

std::vector<uint32_t> CEmuCard::TriggerLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, so the caller can go through it while the card keeps
  // logging.
  return m_vecTriggerLog;
}

std::vector<EMU_GENCP_RECORD> CEmuCard::GenCPLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecGenCPLog;
}

EMU_FIRMWARE_STATE CEmuCard::Firmware() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Copies the image received so far together with the counters, so the values in one result
  // belong to the same moment.
  return m_stFirmware;
}

uint32_t CEmuCard::DriverLogLevel() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nDriverLogLevel;
}

uint32_t CEmuCard::LastConfigWord3() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nLastConfigWord3;
}

std::vector<uint32_t> CEmuCard::ConfigWord3Log() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecConfigWord3Log;
}

size_t CEmuCard::OpenCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mapOpens.size();
}

size_t CEmuCard::ChannelCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mapChannels.size();
}

uint32_t CEmuCard::RequestCount(unsigned long nRequest) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapRequestCounts.find(nRequest);
  return it != m_mapRequestCounts.end() ? it->second : 0;
}

size_t CEmuCard::LatePacketCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Clock::time_point tNow = Clock::now();
  size_t nLate = 0;
  for (const auto &entry : m_mapChannels) {
    // Counts queued packets that are not yet due. A packet held back by a delayed one in front of
    // it counts as well, since Enqueue moved its time.
    for (const CPacket &stPacket : entry.second->queQueue) nLate += stPacket.tReady > tNow ? 1 : 0;
  }
  return nLate;
}

uint32_t CEmuCard::PeekRegister(uint64_t nAddress) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint8_t> vecData;
  // An unreadable address gives 0 and cannot be told from a register that holds 0. The direct call
  // also serves the progress register and leaves no entry in the GenCP log.
  if (ReadRegisters(nAddress, 4, &vecData) != 0) return 0;
  return GetBE32(vecData.data());
}
