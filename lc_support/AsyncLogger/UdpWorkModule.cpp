/*
 * Sends and receives IPv4 datagrams through one bound UDP socket, held by an implementation object
 * behind a thin outer class that checks pointers and forwards. Construction works in a fixed
 * order: list the interface addresses, open and bind the socket, read back the bound port; a
 * negative status skips the steps after it. One mutex covers reopening, sending and receiving, so
 * these take turns on the socket. Addresses and ports are in host byte order for callers and are
 * converted next to the system calls. A packet's length goes in as the bytes to send and comes
 * back as the bytes moved.
 */
#include "AsyncLogger/UdpWorkModule.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

#include "VurRuntime.h"
#include "VurUniqueFd.h"

namespace {

// Takes host byte order: 0x7F000001 is stored as the bytes 127, 0, 0, 1.
sockaddr_in ConvertIpPort2SOCKADDR(uint32_t nIp, uint32_t nPort) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(nIp);
  addr.sin_port = htons(static_cast<uint16_t>(nPort));
  return addr;
}

// Waits for the socket with poll (select cannot take descriptors of 1024 or
// more): 0 ready, else the wait's code.
uint32_t WaitSocket(int nSocket, short nEvents, uint32_t nTimeOutUs) {
  // The sum is made in 64 bits because a time-out near the 32-bit maximum plus 999 would wrap. 1
  // us gives 1 ms, 1001 us gives 2 ms, and 0 stays 0, which polls without waiting.
  pollfd pfd{nSocket, nEvents, 0};
  // Round up so that a short time-out still waits.
  const int nTimeOutMs = static_cast<int>((static_cast<uint64_t>(nTimeOutUs) + 999) / 1000);
  int nRet;
  do {
    // A signal restarts the wait with the full time-out, so interrupted waits can last longer than
    // asked.
    nRet = poll(&pfd, 1, nTimeOutMs);
  } while (nRet < 0 && errno == EINTR);
  if (nRet < 0) return UDP_ERR_WAIT;
  if (nRet == 0) return UDP_ERR_TIMEOUT;
  // An error event on the socket also counts as ready; the send or receive that follows reports
  // it.
  return UDP_OK;
}

}  // namespace

// Owns the socket, the receive buffer and the mutex. The private helpers from BindSocket to
// CloseSocket take no lock themselves and rely on Send, SendBatch, Receive, Open or the destructor
// holding it.
class CUdpWorkModuleImp {
 public:
  CUdpWorkModuleImp(uint32_t nLocalIp, uint16_t nLocalPort, uint32_t nReceiveBufferSize) {
    VUR_InitMutex(&m_mutex);
    m_nLocalPort = nLocalPort;
    m_nReceiveSize = nReceiveBufferSize > 0xFFFFFu ? kUdpMaxReceiveBuffer : nReceiveBufferSize;
    // At least one byte is requested, since malloc(0) may return null.
    m_pReceiveBuffer = static_cast<uint8_t *>(malloc(m_nReceiveSize > 0 ? m_nReceiveSize : 1));
    m_nStatus = static_cast<int>(FindLocalInterfaces());
    if (m_nStatus >= 0) m_nStatus = static_cast<int>(SetLocalIP(nLocalIp));
    // Needed when port 0 was asked for: the kernel picks a port at bind time, and storing it lets
    // a later SetLocalIP bind the new socket to the same number.
    if (m_nStatus >= 0) m_nStatus = GetSocketName();
  }

  ~CUdpWorkModuleImp() {
    {
      // Waits for a call still using the socket. The inner block ends before the mutex is
      // destroyed, so it is unlocked by then.
      CVurLockGuard lock(&m_mutex);
      CloseSocket();
    }
    free(m_pReceiveBuffer);
    VUR_DestroyMutex(&m_mutex);
  }
  CUdpWorkModuleImp(const CUdpWorkModuleImp &) = delete;
  CUdpWorkModuleImp &operator=(const CUdpWorkModuleImp &) = delete;

  uint32_t GetLocalIPList(UdpLocalIpList *pList) const {
    pList->nCount = m_nLocalIpCount;
    // Copies the whole array; entries from nCount on are 0.
    std::memcpy(pList->nIp, m_nLocalIps, sizeof(m_nLocalIps));
    return UDP_OK;
  }
  uint32_t GetLocalIP() const { return m_nLocalIp; }
  uint16_t GetLocalPort() const { return m_nLocalPort; }
  int GetStatus() const { return m_nStatus; }

  // The address in use is accepted without reopening the socket. Loopback and 0 (any address) need
  // no matching interface; others must be in the list made at construction, so an address
  // configured later is refused.
  uint32_t SetLocalIP(uint32_t nIp) {
    if (nIp == m_nLocalIp) return UDP_OK;
    if (nIp != kUdpLoopback && nIp != 0 && !IsLocalInterface(nIp)) return UDP_ERR_INVALID_ARG;
    return Open(nIp);
  }

  uint32_t Send(UdpPacket *pPacket) {
    CVurLockGuard lock(&m_mutex);
    // This is the status from construction, not the outcome of this call, which is the return
    // value.
    pPacket->nStatus = m_nStatus;
    if (pPacket->bUseTimeOut != 0) {
      return WritenTimeOut(pPacket->pData, &pPacket->nLength, pPacket->nPeerIp, pPacket->nPeerPort,
                           pPacket->nTimeOutUs);
    }
    return Writen(pPacket->pData, &pPacket->nLength, pPacket->nPeerIp, pPacket->nPeerPort);
  }

  // Relies on the outer class having limited nCount to kUdpMaxBatch, the size of the stack arrays.
  // bUseTimeOut is not looked at here. On failure *pnSent tells how many leading packets went out,
  // and only those have nLength updated.
  uint32_t SendBatch(UdpPacket *pPackets, uint32_t nCount, uint32_t *pnSent) {
    *pnSent = 0;
    CVurLockGuard lock(&m_mutex);
    if (m_nSocket < 0) return UDP_ERR_NOT_READY;
    sockaddr_in addrs[kUdpMaxBatch];
    iovec iovs[kUdpMaxBatch];
    mmsghdr msgs[kUdpMaxBatch];
    // Clears the control data and flag fields, which the loop does not set and the kernel would
    // otherwise read as garbage.
    std::memset(msgs, 0, sizeof(mmsghdr) * nCount);
    for (uint32_t i = 0; i < nCount; ++i) {
      pPackets[i].nStatus = m_nStatus;
      addrs[i] = ConvertIpPort2SOCKADDR(pPackets[i].nPeerIp, pPackets[i].nPeerPort);
      iovs[i] = {pPackets[i].pData, pPackets[i].nLength};
      msgs[i].msg_hdr.msg_name = &addrs[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(addrs[i]);
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    while (*pnSent < nCount) {
      // The kernel may take only part of the batch: if 6 of 10 go out, the next round starts at
      // msgs + 6 with 4 left.
      const int nRet = sendmmsg(m_nSocket, msgs + *pnSent, nCount - *pnSent, MSG_NOSIGNAL);
      if (nRet < 0 && errno == EINTR) continue;
      if (nRet <= 0) return UDP_ERR_SEND;
      for (int i = 0; i < nRet; ++i) pPackets[*pnSent + i].nLength = msgs[*pnSent + i].msg_len;
      *pnSent += static_cast<uint32_t>(nRet);
    }
    return UDP_OK;
  }

  uint32_t Receive(UdpPacket *pPacket) {
    // The caller gets a pointer into the module's own buffer: it must not free it, and must use or
    // copy the data before the next Receive overwrites it.
    pPacket->pData = m_pReceiveBuffer;
    // Held during the wait as well, so a Send from another thread waits until this call returns.
    CVurLockGuard lock(&m_mutex);
    pPacket->nStatus = m_nStatus;
    if (pPacket->bUseTimeOut != 0) {
      return ReadnTimeOut(pPacket->pData, &pPacket->nLength, &pPacket->nPeerIp, &pPacket->nPeerPort,
                          pPacket->nTimeOutUs);
    }
    return Readn(pPacket->pData, &pPacket->nLength, &pPacket->nPeerIp, &pPacket->nPeerPort);
  }

 private:
  // Up to 32 interface addresses through SIOCGIFCONF and SIOCGIFADDR. No
  // socket means nothing found, which is not an error.
  uint32_t FindLocalInterfaces() {
    CVurUniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return UDP_OK;
    ifreq records[kUdpMaxLocalIps];
    std::memset(records, 0, sizeof(records));
    ifconf conf;
    std::memset(&conf, 0, sizeof(conf));
    // Goes in as the room in bytes and comes back as the bytes filled: 120 with 40-byte records
    // means 3 interfaces.
    conf.ifc_len = sizeof(records);
    conf.ifc_req = records;
    if (ioctl(probe.Get(), SIOCGIFCONF, &conf) < 0) return UDP_OK;
    uint32_t nFound = static_cast<uint32_t>(conf.ifc_len) / sizeof(ifreq);
    if (nFound > kUdpMaxLocalIps) nFound = kUdpMaxLocalIps;
    uint32_t nCount = 0;
    for (uint32_t i = 0; i < nFound; ++i) {
      ifreq request = records[i];
      // Looks the address up by the interface name in the copied record. Interfaces that fail or
      // are not IPv4 are skipped, so nCount can end below nFound.
      if (ioctl(probe.Get(), SIOCGIFADDR, &request) < 0) continue;
      if (request.ifr_addr.sa_family != AF_INET) continue;
      sockaddr_in addr;
      std::memcpy(&addr, &request.ifr_addr, sizeof(addr));
      m_nLocalIps[nCount++] = ntohl(addr.sin_addr.s_addr);
    }
    m_nLocalIpCount = nCount;
    return UDP_OK;
  }

  bool IsLocalInterface(uint32_t nIp) const {
    for (uint32_t i = 0; i < m_nLocalIpCount; ++i) {
      if (m_nLocalIps[i] == nIp) return true;
    }
    return false;
  }

  uint32_t Open(uint32_t nIp) {
    m_nLocalIp = nIp;
    CVurLockGuard lock(&m_mutex);
    // The old socket goes first, which frees the port that the new one is about to bind.
    CloseSocket();
    m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) return UDP_ERR_SOCKET;
    const int nOn = 1;
    const int nReceiveBuffer = 0xA00000;
    // Set before the bind, because SO_REUSEADDR has its effect there. The 10 MiB receive buffer is
    // a request that the kernel may silently cap.
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_BROADCAST, &nOn, sizeof(nOn)) != 0 ||
        setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn)) != 0 ||
        setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof(nReceiveBuffer)) != 0) {
      return static_cast<uint32_t>(-1);
    }
    return BindSocket(m_nLocalPort);
  }

  uint32_t BindSocket(uint16_t nPort) {
    if (m_nSocket < 0) return UDP_ERR_NOT_READY;
    const sockaddr_in addr = ConvertIpPort2SOCKADDR(m_nLocalIp, nPort);
    if (bind(m_nSocket, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) return UDP_ERR_BIND;
    return UDP_OK;
  }

  int GetSocketName() {
    sockaddr_in addr;
    socklen_t nLength = sizeof(addr);
    const int nRet = getsockname(m_nSocket, reinterpret_cast<sockaddr *>(&addr), &nLength);
    if (nRet == 0) m_nLocalPort = ntohs(addr.sin_port);
    return nRet;
  }

  // An empty datagram is not sent: length 0 answers UDP_ERR_NOT_READY, as a closed socket does.
  uint32_t Writen(const uint8_t *pData, uint32_t *pnLength, uint32_t nIp, uint32_t nPort) {
    if (m_nSocket < 0 || pnLength == nullptr || *pnLength == 0) return UDP_ERR_NOT_READY;
    if (pData == nullptr) return UDP_ERR_INVALID_ARG;
    const sockaddr_in addr = ConvertIpPort2SOCKADDR(nIp, nPort);
    ssize_t nSent;
    do {
      nSent =
          sendto(m_nSocket, pData, *pnLength, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
    } while (nSent < 0 && errno == EINTR);
    if (nSent < 0) return UDP_ERR_SEND;
    *pnLength = static_cast<uint32_t>(nSent);
    return UDP_OK;
  }

  uint32_t WritenTimeOut(const uint8_t *pData, uint32_t *pnLength, uint32_t nIp, uint32_t nPort, uint32_t nTimeOutUs) {
    if (pData == nullptr && pnLength == nullptr) return UDP_ERR_NOT_READY;
    if (m_nSocket < 0) return UDP_ERR_NOT_READY;
    // The socket is a blocking one, so this wait is what bounds the call. On a time-out nothing is
    // sent and *pnLength keeps its value.
    const uint32_t nWait = WaitSocket(m_nSocket, POLLOUT, nTimeOutUs);
    if (nWait != UDP_OK) return nWait;
    return Writen(pData, pnLength, nIp, nPort);
  }

  uint32_t Readn(uint8_t *pBuffer, uint32_t *pnLength, uint32_t *pnIp, uint32_t *pnPort) {
    if (m_nSocket < 0) return UDP_ERR_NOT_READY;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    socklen_t nAddrLength = sizeof(addr);
    ssize_t nReceived;
    do {
      // A datagram longer than m_nReceiveSize is cut to that size and its rest is lost. A result
      // of 0 is an empty datagram and counts as success.
      nReceived = recvfrom(m_nSocket, pBuffer, m_nReceiveSize, 0, reinterpret_cast<sockaddr *>(&addr), &nAddrLength);
    } while (nReceived < 0 && errno == EINTR);
    if (nReceived < 0) return UDP_ERR_RECEIVE;
    *pnLength = static_cast<uint32_t>(nReceived);
    if (pnIp != nullptr && pnPort != nullptr) {
      *pnIp = ntohl(addr.sin_addr.s_addr);
      *pnPort = ntohs(addr.sin_port);
    }
    return UDP_OK;
  }

  uint32_t ReadnTimeOut(uint8_t *pBuffer, uint32_t *pnLength, uint32_t *pnIp, uint32_t *pnPort, uint32_t nTimeOutUs) {
    if (pBuffer == nullptr || pnLength == nullptr) return UDP_ERR_INVALID_ARG;
    if (m_nSocket < 0) return UDP_ERR_NOT_READY;
    // Bytes after a short datagram therefore read as 0, and a time-out leaves an all-zero buffer.
    // Readn alone does not clear, so there the remains of a longer earlier datagram can follow the
    // new data.
    std::memset(pBuffer, 0, m_nReceiveSize);
    const uint32_t nWait = WaitSocket(m_nSocket, POLLIN, nTimeOutUs);
    if (nWait != UDP_OK) return nWait;
    return Readn(pBuffer, pnLength, pnIp, pnPort);
  }

  void CloseSocket() {
    if (m_nSocket >= 0) {
      close(m_nSocket);
      // Marks the socket as closed, so that a second call cannot close a descriptor number the
      // system has since given to something else.
      m_nSocket = -1;
    }
  }

  int m_nSocket = -1;
  // Differs from the usual addresses, so that the first SetLocalIP, even with 0, does not take the
  // "already in use" exit and opens the socket.
  uint32_t m_nLocalIp = 0xFFFFFFFFu;
  uint16_t m_nLocalPort = 0;
  uint32_t m_nLocalIpCount = 0;
  uint32_t m_nLocalIps[kUdpMaxLocalIps] = {};
  pthread_mutex_t m_mutex;
  uint8_t *m_pReceiveBuffer = nullptr;
  uint32_t m_nReceiveSize = 0;
  int m_nStatus = 0;
};

// When the allocation fails m_pImp is null, and the calls that need it answer UDP_ERR_NO_IMPL.
CUdpWorkModule::CUdpWorkModule(uint32_t nLocalIp, uint16_t nLocalPort, uint32_t nReceiveBufferSize)
    : m_pImp(new (std::nothrow) CUdpWorkModuleImp(nLocalIp, nLocalPort, nReceiveBufferSize)) {}

CUdpWorkModule::~CUdpWorkModule() = default;

// POSIX sockets need no process-wide start or stop, so this and DeinitNetwork succeed even without
// m_pImp.
uint32_t CUdpWorkModule::InitNetwork() { return UDP_OK; }

uint32_t CUdpWorkModule::DeinitNetwork() { return UDP_OK; }

uint32_t CUdpWorkModule::GetLocalIPList(UdpLocalIpList *pList) {
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  if (pList == nullptr) return UDP_ERR_INVALID_ARG;
  return m_pImp->GetLocalIPList(pList);
}

uint32_t CUdpWorkModule::GetLocalIP(uint32_t *pnIp) {
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  if (pnIp == nullptr) return UDP_ERR_INVALID_ARG;
  *pnIp = m_pImp->GetLocalIP();
  return UDP_OK;
}

uint32_t CUdpWorkModule::GetLocalPort(uint16_t *pnPort) {
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  if (pnPort == nullptr) return UDP_ERR_INVALID_ARG;
  *pnPort = m_pImp->GetLocalPort();
  // Port 0 means that no port was asked for and none could be read back; *pnPort is written in
  // that case too.
  return *pnPort == 0 ? UDP_ERR_NOT_READY : UDP_OK;
}

uint32_t CUdpWorkModule::SetLocalIP(uint32_t nIp) {
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  return m_pImp->SetLocalIP(nIp);
}

uint32_t CUdpWorkModule::Send(UdpPacket *pPacket) {
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  if (pPacket == nullptr) return UDP_ERR_INVALID_ARG;
  return m_pImp->Send(pPacket);
}

uint32_t CUdpWorkModule::SendBatch(UdpPacket *pPackets, uint32_t nCount, uint32_t *pnSent) {
  // Checked before m_pImp so that the count is already 0 on the error returns below.
  if (pnSent == nullptr) return UDP_ERR_INVALID_ARG;
  *pnSent = 0;
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  if (pPackets == nullptr || nCount > kUdpMaxBatch) return UDP_ERR_INVALID_ARG;
  return m_pImp->SendBatch(pPackets, nCount, pnSent);
}

uint32_t CUdpWorkModule::Receive(UdpPacket *pPacket) {
  if (m_pImp == nullptr) return UDP_ERR_NO_IMPL;
  if (pPacket == nullptr) return UDP_ERR_INVALID_ARG;
  return m_pImp->Receive(pPacket);
}

int CUdpWorkModule::GetSocketInfo(UdpSocketInfo *pInfo) {
  if (pInfo != nullptr) {
    pInfo->nSocket = -1;
    pInfo->nIp = 0xFFFFFFFFu;
    pInfo->nPort = 65535;
  }
  return -1;
}

int CUdpWorkModule::GetStatus() const {
  return m_pImp != nullptr ? m_pImp->GetStatus() : static_cast<int>(UDP_ERR_NO_IMPL);
}
