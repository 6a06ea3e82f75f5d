// A small IPv4 UDP endpoint: one datagram socket bound to a local address
// and port, with send and receive operations, optionally bounded by a
// time-out. The logger sends its lines through it to the local log server.
#pragma once

#include <cstdint>
#include <memory>

// Result codes.
constexpr uint32_t UDP_OK = 0;
constexpr uint32_t UDP_ERR_NO_IMPL = 0x80000000u;
constexpr uint32_t UDP_ERR_NOT_READY = 0x80000003u;
constexpr uint32_t UDP_ERR_INVALID_ARG = 0x80000004u;
constexpr uint32_t UDP_ERR_SOCKET = 0x80000500u;
constexpr uint32_t UDP_ERR_BIND = 0x80000501u;
constexpr uint32_t UDP_ERR_SEND = 0x80000504u;
constexpr uint32_t UDP_ERR_RECEIVE = 0x80000505u;
constexpr uint32_t UDP_ERR_WAIT = 0x80000506u;
constexpr uint32_t UDP_ERR_TIMEOUT = 0x80000507u;

constexpr uint32_t kUdpLoopback = 0x7F000001u;
constexpr uint32_t kUdpMaxLocalIps = 32;
constexpr uint32_t kUdpMaxReceiveBuffer = 0x100000u;
// Datagrams handed to the system in one call of SendBatch at most.
constexpr uint32_t kUdpMaxBatch = 1024;

// The caller's record for one send or receive. Addresses and ports in host order.
struct UdpPacket {
  uint8_t *pData;
  uint32_t nLength;
  uint32_t nPeerIp;
  uint32_t nPeerPort;
  uint32_t nTimeOutUs;
  uint8_t bUseTimeOut;
  int32_t nStatus;
};
static_assert(sizeof(UdpPacket) == 32, "a packet record is 32 bytes");

struct UdpLocalIpList {
  uint32_t nCount;
  uint32_t nIp[kUdpMaxLocalIps];
};

struct UdpSocketInfo {
  int nSocket;
  uint32_t nIp;
  uint32_t nPort;
};

class CUdpWorkModuleImp;

class CUdpWorkModule {
 public:
  // Binds at once; a failure is kept as the module's status (copied into
  // every packet) and the module still exists.
  CUdpWorkModule(uint32_t nLocalIp, uint16_t nLocalPort, uint32_t nReceiveBufferSize);
  ~CUdpWorkModule();
  CUdpWorkModule(const CUdpWorkModule &) = delete;
  CUdpWorkModule &operator=(const CUdpWorkModule &) = delete;

  static uint32_t InitNetwork();
  static uint32_t DeinitNetwork();

  uint32_t GetLocalIPList(UdpLocalIpList *pList);
  uint32_t GetLocalIP(uint32_t *pnIp);
  uint32_t GetLocalPort(uint16_t *pnPort);
  uint32_t SetLocalIP(uint32_t nIp);
  uint32_t Send(UdpPacket *pPacket);
  // Sends up to kUdpMaxBatch packets (no time-out), one datagram each, in as
  // few system calls as the system takes them; *pnSent the packets sent, in
  // order (each packet's length becomes the bytes sent). Stops at the first
  // that cannot be sent: UDP_ERR_SEND.
  uint32_t SendBatch(UdpPacket *pPackets, uint32_t nCount, uint32_t *pnSent);
  // The packet's data pointer is set to the module's receive buffer, valid
  // until the next receive.
  uint32_t Receive(UdpPacket *pPacket);
  // Socket -1, address 0xFFFFFFFF and port 65535; answers -1.
  int GetSocketInfo(UdpSocketInfo *pInfo);
  // The construction status.
  int GetStatus() const;

 private:
  std::unique_ptr<CUdpWorkModuleImp> m_pImp;
};
