// The local log server stand-in: receives the logger's datagrams on
// 127.0.0.1 port 12345 and appends each one, byte for byte, to the log file
// named on the command line. Prints "ready" once bound; ends on SIGTERM or
// SIGINT.
//
//   ZtLogServer <log file>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "VurUniqueFd.h"

namespace {

constexpr uint16_t kServerPort = 12345;
constexpr size_t kDatagramMax = 65536;

bool WriteAll(int nFd, const char *pData, size_t nLength) {
  while (nLength > 0) {
    const ssize_t nWritten = write(nFd, pData, nLength);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) return false;
    pData += nWritten;
    nLength -= static_cast<size_t>(nWritten);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <log file>\n", argc > 0 ? argv[0] : "ZtLogServer");
    return 2;
  }
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return 1;
  CVurUniqueFd signals(signalfd(-1, &mask, SFD_CLOEXEC));
  if (!signals) {
    std::perror("signalfd");
    return 1;
  }
  CVurUniqueFd logFile(open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!logFile) {
    std::perror(argv[1]);
    return 1;
  }
  CVurUniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    std::perror("socket");
    return 1;
  }
  const int nBuffer = 8 << 20;
  setsockopt(sock.Get(), SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(kServerPort);
  if (bind(sock.Get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
    std::perror("bind 127.0.0.1:12345");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  static char chDatagram[kDatagramMax];
  pollfd fds[2] = {{sock.Get(), POLLIN, 0}, {signals.Get(), POLLIN, 0}};
  for (;;) {
    const int nReady = poll(fds, 2, -1);
    if (nReady < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 1;
    }
    // Datagrams already queued are written before a stop request is honoured.
    if (fds[0].revents & POLLIN) {
      const ssize_t nReceived = recv(sock.Get(), chDatagram, sizeof(chDatagram), MSG_DONTWAIT);
      if (nReceived > 0 && !WriteAll(logFile.Get(), chDatagram, static_cast<size_t>(nReceived))) {
        std::perror("write");
        return 1;
      }
      continue;
    }
    if (fds[1].revents & POLLIN) break;
  }
  return 0;
}
