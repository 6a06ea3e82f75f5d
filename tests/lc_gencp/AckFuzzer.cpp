// Acknowledgement parsing on arbitrary bytes. Input: request id (2 bytes),
// expected acknowledgement (1 byte: even READMEM_ACK, odd WRITEMEM_ACK),
// requested chunk (2 bytes), then the received packet. The packet sits in a
// buffer of exactly its size, so any read past it is caught by ASan; what
// the parser accepts must lie inside the packet and the chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "InterfaceLayer/GenCPModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  if (nSize < 5) return 0;
  const uint16_t nRequestId = static_cast<uint16_t>((pData[0] << 8) | pData[1]);
  const uint16_t nExpected = (pData[2] & 1) != 0 ? GENCP_WRITEMEM_ACK : GENCP_READMEM_ACK;
  const uint32_t nChunk = static_cast<uint32_t>((pData[3] << 8) | pData[4]) % (GENCP_MAX_READ_DATA + 1);
  const size_t nPacket = nSize - 5;
  std::vector<uint8_t> vecPacket(pData + 5, pData + nSize);
  GENCP_ACK_INFO stInfo;
  const uint32_t nReceived = static_cast<uint32_t>(nPacket);
  const EGenCPAckKind eKind =
      ParseGenCPAck(vecPacket.data(), nReceived, GENCP_MAX_PACKET, nRequestId, nExpected, nChunk, &stInfo);
  if (eKind == EGenCPAckKind::kMatched && stInfo.nStatus == 0) {
    if (nPacket > GENCP_MAX_PACKET) abort();
    const uint32_t nCount = nExpected == GENCP_READMEM_ACK ? stInfo.nLength : stInfo.nValue;
    if (nCount == 0 || nCount > nChunk) abort();
    if (nExpected == GENCP_READMEM_ACK) {
      if (GENCP_HEADER_SIZE + nCount > nPacket) abort();
      uint8_t abyCopy[GENCP_MAX_READ_DATA];
      std::memcpy(abyCopy, vecPacket.data() + GENCP_HEADER_SIZE, nCount);
    }
  }
  return 0;
}
