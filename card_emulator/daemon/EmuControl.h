// The daemon's control socket: end-to-end tests script faults of the served
// cards and read what the cards saw, while the producer runs through the real
// system calls. One command per line, one answer line per command: "ok" with
// the values asked for, or "error" and the reason.
//
//   fail CARD REQUEST ERRNO [TIMES]     next TIMES requests fail (TIMES < 0: all)
//   gencp CARD drop|stale|pending|status|delay [VALUE]
//   read-count CARD COUNT [TIMES]       channel reads report COUNT bytes
//   packet CARD HEX                     raw bytes on the event port (ok N reached)
//   events CARD ID:STAMP...             one well-formed event packet
//   upgrade-status CARD STATUS          high half of the progress register
//   process-info CARD OPENED MAX ALLOWED
//   firmware CARD                       ok TOTAL RECEIVED CHUNKS BADCHUNKS
//   config-log CARD                     ok WORD3... (upgrade flags set, in order)
//   requests CARD REQUEST               ok COUNT
//   late CARD                           ok COUNT (packets a delay holds back)
//
// REQUEST is a request's name: driver-version, pci-info, write-register,
// read-register, no-data, channel-info, init-channel, channel-config,
// free-channel, write-channel, read-channel, driver-log-level, version-text,
// process-info. Numbers are decimal or 0x hexadecimal.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

class CEmuCard;

// Answers one command line for the cards (without the line end).
std::string EmuControlCommand(const std::vector<CEmuCard *> &vecCards, const std::string &strLine);

// Serves the commands on a Unix stream socket at a path until Stop.
class CEmuControlServer {
 public:
  explicit CEmuControlServer(std::vector<CEmuCard *> vecCards);
  ~CEmuControlServer();
  CEmuControlServer(const CEmuControlServer &) = delete;
  CEmuControlServer &operator=(const CEmuControlServer &) = delete;

  // Binds the socket (an old socket file at the path is replaced) and starts
  // serving; false when the socket cannot be made.
  bool Start(const std::string &strPath);
  // Stops serving and removes the socket file.
  void Stop();

 private:
  // Waits until the descriptor can be read (or has hung up); false once
  // Stop was asked.
  bool WaitReadable(int nFd);
  void Serve();
  void ServeClient(int nFd);

  std::vector<CEmuCard *> m_vecCards;
  std::string m_strPath;
  int m_nListenFd = -1;
  int m_anWakePipe[2] = {-1, -1};
  std::thread m_thread;
};
