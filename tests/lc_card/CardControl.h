// The test side of the card daemon's control socket (card_emulator/daemon/
// EmuControl.h): inside zt-card-namespace the socket stands beside the
// daemon's mount, at $ZT_CARD_FUSE_DIR.control.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// Sends one command and answers the daemon's line ("ok ..." or "error ...");
// "error control socket" when the daemon cannot be reached.
inline std::string CardControl(const std::string &strCommand) {
  const char *pDir = getenv("ZT_CARD_FUSE_DIR");
  const std::string strPath = std::string(pDir != nullptr ? pDir : "") + ".control";
  struct sockaddr_un stAddr;
  std::memset(&stAddr, 0, sizeof(stAddr));
  stAddr.sun_family = AF_UNIX;
  if (pDir == nullptr || strPath.size() >= sizeof(stAddr.sun_path)) return "error control socket";
  std::memcpy(stAddr.sun_path, strPath.c_str(), strPath.size());
  const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (nFd < 0) return "error control socket";
  std::string strAnswer;
  const std::string strLine = strCommand + "\n";
  if (connect(nFd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) == 0 &&
      send(nFd, strLine.data(), strLine.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strLine.size())) {
    char chByte = 0;
    while (read(nFd, &chByte, 1) == 1 && chByte != '\n') strAnswer.push_back(chByte);
  }
  close(nFd);
  return strAnswer.empty() ? "error control socket" : strAnswer;
}

// The numbers of an "ok" answer; empty for an error.
inline std::vector<long long> CardControlValues(const std::string &strCommand) {
  std::istringstream stream(CardControl(strCommand));
  std::string strHead;
  std::vector<long long> vecValues;
  if (!(stream >> strHead) || strHead != "ok") return vecValues;
  for (long long nValue; stream >> nValue;) vecValues.push_back(nValue);
  return vecValues;
}
