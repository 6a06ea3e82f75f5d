/*
 * Checks CUdpWorkModule on loopback sockets: binding, address queries, a datagram round trip and
 * receive time-outs. The constructor's outcome is read through GetStatus. Modules are bound to
 * port 0, so no fixed port is needed, and ExchangeOnce must ask both sides for their real ports
 * before it sends. Two tests share that helper, one with ordinary descriptors and one with high
 * ones.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "AsyncLogger/UdpWorkModule.h"

namespace {

// Belongs to a block reserved for documentation. The first octet sits in the top byte, as in host
// order.
constexpr uint32_t kForeignIp = 0xCB007107u;  // 203.0.113.7, on no interface here

TEST(UdpWorkModule, ForeignAddressLeavesNoSocket) {
  CUdpWorkModule module(kForeignIp, 0, 8192);
  EXPECT_EQ(static_cast<int>(UDP_ERR_INVALID_ARG), module.GetStatus());
  uint8_t chData[4] = {1, 2, 3, 4};
  UdpPacket packet{};
  packet.pData = chData;
  packet.nLength = 4;
  packet.nPeerIp = kUdpLoopback;
  packet.nPeerPort = 9;
  // Send answers that the module is not ready, while nStatus carries the original reason from the
  // constructor. A null packet is still reported as an invalid argument, even in this state.
  EXPECT_EQ(UDP_ERR_NOT_READY, module.Send(&packet));
  EXPECT_EQ(static_cast<int32_t>(UDP_ERR_INVALID_ARG), packet.nStatus);
  EXPECT_EQ(UDP_ERR_INVALID_ARG, module.Send(nullptr));
  EXPECT_EQ(UDP_ERR_INVALID_ARG, module.GetLocalPort(nullptr));
}

TEST(UdpWorkModule, PortZeroBindsAnEphemeralPortAndListsLoopback) {
  CUdpWorkModule module(kUdpLoopback, 0, 8192);
  EXPECT_EQ(0, module.GetStatus());
  uint16_t nPort = 0;
  EXPECT_EQ(UDP_OK, module.GetLocalPort(&nPort));
  EXPECT_NE(0, nPort);
  uint32_t nIp = 0;
  EXPECT_EQ(UDP_OK, module.GetLocalIP(&nIp));
  EXPECT_EQ(kUdpLoopback, nIp);
  UdpLocalIpList list{};
  EXPECT_EQ(UDP_OK, module.GetLocalIPList(&list));
  bool bLoopback = false;
  for (uint32_t i = 0; i < list.nCount; ++i) bLoopback |= list.nIp[i] == kUdpLoopback;
  EXPECT_TRUE(bLoopback);
  // A local interface address is accepted as well.
  EXPECT_EQ(UDP_OK, module.SetLocalIP(kUdpLoopback));
  UdpSocketInfo info{};
  EXPECT_EQ(-1, module.GetSocketInfo(&info));
  EXPECT_EQ(-1, info.nSocket);
  EXPECT_EQ(65535u, info.nPort);
}

// Sends one datagram from one module to another and receives it with a time-out.
void ExchangeOnce(CUdpWorkModule &sender, CUdpWorkModule &receiver) {
  uint16_t nSenderPort = 0;
  uint16_t nReceiverPort = 0;
  ASSERT_EQ(UDP_OK, sender.GetLocalPort(&nSenderPort));
  ASSERT_EQ(UDP_OK, receiver.GetLocalPort(&nReceiverPort));
  const char chText[] = "one line\r\n";
  UdpPacket out{};
  out.pData = reinterpret_cast<uint8_t *>(const_cast<char *>(chText));
  // Leaves out the terminating zero: 11 - 1 = 10 bytes travel.
  out.nLength = sizeof(chText) - 1;
  out.nPeerIp = kUdpLoopback;
  out.nPeerPort = nReceiverPort;
  out.bUseTimeOut = 1;
  out.nTimeOutUs = 1000000;
  ASSERT_EQ(UDP_OK, sender.Send(&out));
  EXPECT_EQ(sizeof(chText) - 1, out.nLength);
  // The packet starts without a buffer; Receive itself points pData at the data and fills in the
  // length and peer.
  UdpPacket in{};
  in.bUseTimeOut = 1;
  in.nTimeOutUs = 5000000;
  ASSERT_EQ(UDP_OK, receiver.Receive(&in));
  ASSERT_EQ(sizeof(chText) - 1, in.nLength);
  EXPECT_EQ(0, std::memcmp(in.pData, chText, in.nLength));
  EXPECT_EQ(kUdpLoopback, in.nPeerIp);
  EXPECT_EQ(nSenderPort, in.nPeerPort);
}

TEST(UdpWorkModule, DatagramRoundTripAndTimeOut) {
  CUdpWorkModule sender(kUdpLoopback, 0, 8192);
  CUdpWorkModule receiver(kUdpLoopback, 0, 0x200000);
  ExchangeOnce(sender, receiver);
  UdpPacket in{};
  in.bUseTimeOut = 1;
  // The exchange consumed the one datagram, so the wait runs its full 50 ms and ends in a
  // time-out.
  in.nTimeOutUs = 50000;
  EXPECT_EQ(UDP_ERR_TIMEOUT, receiver.Receive(&in));
}

// With more than 1024 descriptors open, the module's socket lies above what
// an fd_set holds; waiting on it must still work.
TEST(UdpWorkModule, WaitsOnDescriptorsAbove1024) {
  rlimit limit{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  if (limit.rlim_cur < 1200) {
    // An unprivileged process can raise its soft limit up to the hard limit at most, so the value
    // is tested again before going on.
    limit.rlim_cur = limit.rlim_max < 1200 ? limit.rlim_max : 1200;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit below 1200";
  int nPipe[2];
  ASSERT_EQ(0, pipe(nPipe));
  std::vector<int> vecFds;
  while (true) {
    // dup returns the lowest free descriptor, so the loop fills the gaps up to 1100. Sockets
    // opened next lie above that, and a limit of 1200 leaves room up to 1199.
    const int nFd = dup(nPipe[0]);
    ASSERT_GE(nFd, 0);
    vecFds.push_back(nFd);
    if (nFd >= 1100) break;
  }
  {
    // Both outcomes of a wait are tried up here: a time-out on an empty socket, then data
    // arriving.
    CUdpWorkModule sender(kUdpLoopback, 0, 8192);
    CUdpWorkModule receiver(kUdpLoopback, 0, 8192);
    UdpPacket in{};
    in.bUseTimeOut = 1;
    in.nTimeOutUs = 10000;
    EXPECT_EQ(UDP_ERR_TIMEOUT, receiver.Receive(&in));
    ExchangeOnce(sender, receiver);
  }
  for (int nFd : vecFds) close(nFd);
  close(nPipe[0]);
  close(nPipe[1]);
}

}  // namespace
