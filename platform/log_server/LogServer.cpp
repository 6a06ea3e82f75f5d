// The local log server stand-in: receives the logger's datagrams on
// 127.0.0.1 port 12345 and appends each one, byte for byte, to the log file
// named on the command line (a regular file; no link is followed). Prints
// "ready" once bound; ends on SIGTERM or SIGINT. When the file cannot take a
// datagram (a full disk, a size limit) the datagram is dropped whole, the
// server says so once on standard error and goes on serving; once writing
// works again it says how many were dropped.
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

// Appends one datagram whole or not at all: after a short write the file is
// cut back to where the datagram began.
bool AppendWhole(int nFd, const char *pData, size_t nLength) {
  const off_t nStart = lseek(nFd, 0, SEEK_END);
  size_t nDone = 0;
  while (nDone < nLength) {
    const ssize_t nWritten = write(nFd, pData + nDone, nLength - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) {
      const int nErrno = errno;
      if (nDone > 0 && nStart >= 0 && ftruncate(nFd, nStart) != 0) {
        // Not cut: end the torn datagram so that the next starts on its own.
        const ssize_t nEnded = write(nFd, "\r\n", 2);
        (void)nEnded;
      }
      errno = nErrno;
      return false;
    }
    nDone += static_cast<size_t>(nWritten);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <log file>\n", argc > 0 ? argv[0] : "ZtLogServer");
    return 2;
  }
  // Opened before any signal is blocked, and without waiting: a FIFO or a
  // device at the path is refused instead of blocking the start.
  CVurUniqueFd logFile(open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!logFile) {
    std::perror(argv[1]);
    return 1;
  }
  struct stat st;
  if (fstat(logFile.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "%s: not a regular file\n", argv[1]);
    return 1;
  }
  fcntl(logFile.Get(), F_SETFL, O_APPEND);
  // A size limit makes a write fail instead of ending the server.
  signal(SIGXFSZ, SIG_IGN);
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
  unsigned long nDropped = 0;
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
      if (nReceived > 0) {
        if (!AppendWhole(logFile.Get(), chDatagram, static_cast<size_t>(nReceived))) {
          if (nDropped++ == 0) {
            std::fprintf(stderr, "ZtLogServer: %s: %s; dropping datagrams until writing works again\n", argv[1],
                         std::strerror(errno));
          }
        } else if (nDropped != 0) {
          std::fprintf(stderr, "ZtLogServer: writing again, %lu datagrams dropped\n", nDropped);
          nDropped = 0;
        }
      }
      continue;
    }
    if (fds[1].revents & POLLIN) break;
  }
  return 0;
}
