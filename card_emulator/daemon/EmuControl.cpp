/*
 * Turns text lines from a Unix stream socket into calls on emulated cards and sends one answer
 * line back for each. Start launches a thread running Serve, which accepts clients one at a time;
 * ServeClient cuts the byte stream at line ends and hands the lines to EmuControlCommand. That
 * function finds the card by node name, checks the arguments with the Parse helpers and then calls
 * the card. A pipe shared by Stop and the serving thread ends both loops. The command function
 * keeps no state between calls, so it also works without a server.
 */
#include "EmuControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "CardEmulator/EmuCard.h"
#include "LcDriver/LibLCRequests.h"

namespace {

constexpr size_t kMaxLine = 16384;

// Shared by "fail" and "requests": a request without an entry here can be neither failed nor
// counted over the socket.
const struct {
  const char *pName;
  unsigned long nRequest;
} kRequests[] = {
    {"driver-version", LIBLC_REQ_DRIVER_VERSION},
    {"pci-info", LIBLC_REQ_PCI_INFO},
    {"write-register", LIBLC_REQ_WRITE_REGISTER},
    {"read-register", LIBLC_REQ_READ_REGISTER},
    {"no-data", LIBLC_REQ_NO_DATA},
    {"channel-info", LIBLC_REQ_CHANNEL_INFO},
    {"init-channel", LIBLC_REQ_INIT_CHANNEL},
    {"channel-config", LIBLC_REQ_CHANNEL_CONFIG},
    {"free-channel", LIBLC_REQ_FREE_CHANNEL},
    {"write-channel", LIBLC_REQ_WRITE_CHANNEL},
    {"read-channel", LIBLC_REQ_READ_CHANNEL},
    {"driver-log-level", LIBLC_REQ_DRIVER_LOG_LEVEL},
    {"version-text", LIBLC_REQ_VERSION_TEXT},
    {"process-info", LIBLC_REQ_PROCESS_INFO},
};

bool ParseNumber(const std::string &strText, long long *pnValue) {
  // strtoll would read an empty string as a complete 0.
  if (strText.empty()) return false;
  char *pEnd = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old value would look like a failure.
  errno = 0;
  // Base 0 lets the prefix decide: "16" and "0x10" both give 16, while a leading zero means octal,
  // so "010" gives 8.
  const long long nValue = std::strtoll(strText.c_str(), &pEnd, 0);
  if (errno != 0 || pEnd == nullptr || *pEnd != '\0') return false;
  *pnValue = nValue;
  return true;
}

bool ParseRequest(const std::string &strName, unsigned long *pnRequest) {
  for (const auto &stEntry : kRequests) {
    if (strName == stEntry.pName) {
      *pnRequest = stEntry.nRequest;
      return true;
    }
  }
  return false;
}

// Takes two digits per byte, so "c0ff" appends 192 and 255. On failure the bytes parsed so far
// stay in the vector, so the caller must discard it.
bool ParseHex(const std::string &strHex, std::vector<uint8_t> *pvecBytes) {
  if (strHex.empty() || strHex.size() % 2 != 0) return false;
  for (size_t i = 0; i < strHex.size(); i += 2) {
    const std::string strByte = strHex.substr(i, 2);
    char *pEnd = nullptr;
    const unsigned long nByte = std::strtoul(strByte.c_str(), &pEnd, 16);
    if (pEnd == nullptr || *pEnd != '\0') return false;
    pvecBytes->push_back(static_cast<uint8_t>(nByte));
  }
  return true;
}

// Reads vecArgs[2] unchecked, so the caller must ensure at least three words. Kinds with a value
// need exactly four words and the others exactly three: "pending 2" gives kPending with 2, while
// "drop 1" is refused.
bool ParseFault(const std::vector<std::string> &vecArgs, EMU_GENCP_FAULT *pstFault) {
  static const struct {
    const char *pName;
    EEmuGenCPFault eKind;
    bool bValue;
  } kKinds[] = {{"drop", EEmuGenCPFault::kDrop, false},
                {"stale", EEmuGenCPFault::kStale, false},
                {"pending", EEmuGenCPFault::kPending, true},
                {"status", EEmuGenCPFault::kStatus, true},
                {"delay", EEmuGenCPFault::kDelay, true}};
  for (const auto &stKind : kKinds) {
    if (vecArgs[2] != stKind.pName) continue;
    long long nValue = 0;
    if (stKind.bValue && (vecArgs.size() != 4 || !ParseNumber(vecArgs[3], &nValue) || nValue < 0)) return false;
    if (!stKind.bValue && vecArgs.size() != 3) return false;
    *pstFault = EMU_GENCP_FAULT{stKind.eKind, static_cast<uint32_t>(nValue)};
    return true;
  }
  return false;
}

std::string Join(const char *pHead, const std::vector<long long> &vecValues) {
  std::string strAnswer = pHead;
  for (long long nValue : vecValues) strAnswer += " " + std::to_string(nValue);
  return strAnswer;
}

}  // namespace

std::string EmuControlCommand(const std::vector<CEmuCard *> &vecCards, const std::string &strLine) {
  std::istringstream stream(strLine);
  std::vector<std::string> vecArgs;
  // Extraction splits at any whitespace, so repeated blanks and a carriage return before the line
  // end vanish.
  for (std::string strWord; stream >> strWord;) vecArgs.push_back(strWord);
  if (vecArgs.size() < 2) return "error usage: COMMAND CARD [ARGUMENTS]";
  CEmuCard *pCard = nullptr;
  for (CEmuCard *pEntry : vecCards) {
    // The search runs on after a match, so with duplicate node names the last card answers.
    if (pEntry->Config().strNodeName == vecArgs[1]) pCard = pEntry;
  }
  if (pCard == nullptr) return "error no card " + vecArgs[1];
  const std::string &strCommand = vecArgs[0];
  std::vector<long long> vecNumbers;
  for (size_t i = 2; i < vecArgs.size(); ++i) {
    long long nValue = 0;
    if (ParseNumber(vecArgs[i], &nValue)) vecNumbers.push_back(nValue);
  }
  // Words that are not numbers were skipped above, so a shorter list reveals them: "5 x" leaves
  // one number for two words. The subtraction cannot wrap, since at least two words are present.
  const bool bAllNumbers = vecNumbers.size() == vecArgs.size() - 2;

  if (strCommand == "fail" || strCommand == "requests") {
    unsigned long nRequest = 0;
    if (vecArgs.size() < 3 || !ParseRequest(vecArgs[2], &nRequest)) return "error unknown request";
    if (strCommand == "requests") return Join("ok", {pCard->RequestCount(nRequest)});
    long long nErrno = 0;
    long long nTimes = 1;
    if (vecArgs.size() < 4 || vecArgs.size() > 5 || !ParseNumber(vecArgs[3], &nErrno) || nErrno <= 0 ||
        (vecArgs.size() == 5 && !ParseNumber(vecArgs[4], &nTimes)))
      return "error usage: fail CARD REQUEST ERRNO [TIMES]";
    pCard->FailRequest(nRequest, static_cast<int>(nErrno), static_cast<int>(nTimes));
    return "ok";
  }
  if (strCommand == "gencp") {
    EMU_GENCP_FAULT stFault{};
    if (vecArgs.size() < 3 || !ParseFault(vecArgs, &stFault)) return "error usage: gencp CARD KIND [VALUE]";
    pCard->QueueGenCPFault(stFault);
    return "ok";
  }
  if (strCommand == "read-count") {
    if (!bAllNumbers || vecNumbers.empty() || vecNumbers.size() > 2)
      return "error usage: read-count CARD COUNT [TIMES]";
    pCard->ScriptReadCount(static_cast<int>(vecNumbers[0]),
                           vecNumbers.size() == 2 ? static_cast<int>(vecNumbers[1]) : 1);
    return "ok";
  }
  if (strCommand == "packet") {
    std::vector<uint8_t> vecBytes;
    if (vecArgs.size() != 3 || !ParseHex(vecArgs[2], &vecBytes)) return "error usage: packet CARD HEX";
    return Join("ok", {pCard->PushEventPacket(vecBytes)});
  }
  if (strCommand == "events") {
    std::vector<EMU_EVENT_ITEM> vecItems;
    for (size_t i = 2; i < vecArgs.size(); ++i) {
      // "0x9001:500" splits into id 36865 and stamp 500. A missing side becomes an empty string,
      // which ParseNumber refuses.
      const size_t nColon = vecArgs[i].find(':');
      long long nId = 0;
      long long nStamp = 0;
      if (nColon == std::string::npos || !ParseNumber(vecArgs[i].substr(0, nColon), &nId) ||
          !ParseNumber(vecArgs[i].substr(nColon + 1), &nStamp))
        return "error usage: events CARD ID:STAMP...";
      vecItems.push_back({static_cast<uint16_t>(nId), static_cast<uint64_t>(nStamp)});
    }
    if (vecItems.empty()) return "error usage: events CARD ID:STAMP...";
    return Join("ok", {pCard->PushEvents(vecItems)});
  }
  if (strCommand == "upgrade-status") {
    if (!bAllNumbers || vecNumbers.size() != 1) return "error usage: upgrade-status CARD STATUS";
    pCard->SetUpgradeStatus(static_cast<uint16_t>(vecNumbers[0]));
    return "ok";
  }
  if (strCommand == "process-info") {
    if (!bAllNumbers || vecNumbers.size() != 3) return "error usage: process-info CARD OPENED MAX ALLOWED";
    pCard->OverrideProcessInfo(static_cast<uint32_t>(vecNumbers[0]), static_cast<uint32_t>(vecNumbers[1]),
                               static_cast<uint32_t>(vecNumbers[2]));
    return "ok";
  }
  if (strCommand == "firmware") {
    const EMU_FIRMWARE_STATE stFirmware = pCard->Firmware();
    return Join("ok", {stFirmware.nTotal, stFirmware.nReceived, stFirmware.nChunks, stFirmware.nBadChunks});
  }
  if (strCommand == "late") {
    if (vecArgs.size() != 2) return "error usage: late CARD";
    // The cast is needed because a braced list does not allow narrowing from size_t to long long.
    return Join("ok", {static_cast<long long>(pCard->LatePacketCount())});
  }
  if (strCommand == "config-log") {
    std::vector<long long> vecWords;
    // Widening to long long keeps words with the top bit set positive: 0x80000000 prints as
    // 2147483648. An empty log answers a bare "ok".
    for (uint32_t nWord : pCard->ConfigWord3Log()) vecWords.push_back(nWord);
    return Join("ok", vecWords);
  }
  return "error unknown command " + strCommand;
}

// The card pointers are only borrowed: the cards must stay alive until Stop has joined the thread.
CEmuControlServer::CEmuControlServer(std::vector<CEmuCard *> vecCards) : m_vecCards(std::move(vecCards)) {}

CEmuControlServer::~CEmuControlServer() { Stop(); }

bool CEmuControlServer::Start(const std::string &strPath) {
  struct sockaddr_un stAddr;
  std::memset(&stAddr, 0, sizeof(stAddr));
  stAddr.sun_family = AF_UNIX;
  // The strict limit leaves room for the terminator that the memset above supplies.
  if (strPath.empty() || strPath.size() >= sizeof(stAddr.sun_path)) return false;
  std::memcpy(stAddr.sun_path, strPath.c_str(), strPath.size());
  if (pipe2(m_anWakePipe, O_CLOEXEC) != 0) return false;
  m_nListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_nListenFd < 0) return false;
  (void)unlink(strPath.c_str());
  if (bind(m_nListenFd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
      listen(m_nListenFd, 8) != 0)
    return false;
  // Set only once the socket is bound and listening, because Stop removes whatever file this
  // names. Descriptors from a failed start stay in the members until Stop closes them.
  m_strPath = strPath;
  m_thread = std::thread(&CEmuControlServer::Serve, this);
  return true;
}

// Can be called repeatedly, and the destructor relies on that: the thread is no longer joinable,
// the descriptors are -1 and the path is empty. The join must come before the closing, as the
// thread still polls these descriptors.
void CEmuControlServer::Stop() {
  if (m_thread.joinable()) {
    const char chWake = 1;
    (void)!write(m_anWakePipe[1], &chWake, 1);
    m_thread.join();
  }
  for (int *pFd : {&m_nListenFd, &m_anWakePipe[0], &m_anWakePipe[1]}) {
    if (*pFd >= 0) close(*pFd);
    *pFd = -1;
  }
  if (!m_strPath.empty()) (void)unlink(m_strPath.c_str());
  m_strPath.clear();
}

bool CEmuControlServer::WaitReadable(int nFd) {
  for (;;) {
    struct pollfd astPoll[2] = {{nFd, POLLIN, 0}, {m_anWakePipe[0], POLLIN, 0}};
    if (poll(astPoll, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake byte is never read, so the pipe stays readable and ends the wait in ServeClient and
    // then the one in Serve. Checking it first lets a stop win over pending input.
    if (astPoll[1].revents != 0) return false;
    if (astPoll[0].revents != 0) return true;
  }
}

void CEmuControlServer::Serve() {
  while (WaitReadable(m_nListenFd)) {
    const int nClient = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (nClient < 0) continue;
    ServeClient(nClient);
    close(nClient);
  }
}

// Keeps an unfinished line between reads: after "late ztfglc0\nfir" the first command is answered
// and "fir" waits for its rest. When the client hangs up, that rest is dropped unanswered.
void CEmuControlServer::ServeClient(int nFd) {
  std::string strPending;
  char achBuffer[4096];
  while (WaitReadable(nFd)) {
    const ssize_t nRead = read(nFd, achBuffer, sizeof(achBuffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) return;
    strPending.append(achBuffer, static_cast<size_t>(nRead));
    for (size_t nEnd = strPending.find('\n'); nEnd != std::string::npos; nEnd = strPending.find('\n')) {
      const std::string strAnswer = EmuControlCommand(m_vecCards, strPending.substr(0, nEnd)) + "\n";
      strPending.erase(0, nEnd + 1);
      size_t nDone = 0;
      while (nDone < strAnswer.size()) {
        // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return instead of a SIGPIPE that would end the process.
        const ssize_t nWritten = send(nFd, strAnswer.data() + nDone, strAnswer.size() - nDone, MSG_NOSIGNAL);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) return;
        nDone += static_cast<size_t>(nWritten);
      }
    }
    // Complete lines are already gone here, so the limit bounds only the unfinished rest; beyond
    // it the client is disconnected without an answer.
    if (strPending.size() > kMaxLine) return;
  }
}
