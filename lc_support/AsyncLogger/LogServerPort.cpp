#include "AsyncLogger/LogServerPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "VurUniqueFd.h"

namespace {

// A table of many sockets is read to its end, up to this size.
constexpr size_t kMaxTable = 16u << 20;

std::string ReadTable(const char *pPath) {
  std::string strText;
  CVurUniqueFd file(open(pPath, O_RDONLY | O_CLOEXEC));
  if (!file) return strText;
  char chBlock[8192];
  for (;;) {
    const ssize_t nRead = read(file.Get(), chBlock, sizeof(chBlock));
    if (nRead <= 0 || strText.size() > kMaxTable) break;
    strText.append(chBlock, static_cast<size_t>(nRead));
  }
  return strText;
}

// Each line after the header: "sl: local:port remote:port st tx:rx tr:when
// retrnsmt uid ...", addresses in hexadecimal as the kernel holds them.
// pReaches tells whether a local address (its hexadecimal text) receives
// datagrams sent to the loopback address.
template <typename Reaches>
void ScanTable(const std::string &strTable, uint32_t nPort, uid_t nEuid, Reaches pReaches, ELogServerPort *pResult,
               uid_t *pnOtherUid) {
  size_t nStart = strTable.find('\n');
  while (nStart != std::string::npos && nStart + 1 < strTable.size()) {
    const size_t nEnd = strTable.find('\n', nStart + 1);
    const std::string strLine =
        strTable.substr(nStart + 1, nEnd == std::string::npos ? std::string::npos : nEnd - nStart - 1);
    nStart = nEnd;
    char chLocal[33] = {0};
    unsigned nLocalPort = 0;
    unsigned long nUid = 0;
    if (std::sscanf(strLine.c_str(), " %*u: %32[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %*x %*x:%*x %*x:%*x %*x %lu", chLocal,
                    &nLocalPort, &nUid) != 3) {
      continue;
    }
    if (nLocalPort != nPort || !pReaches(chLocal)) continue;
    if (nUid == 0 || nUid == nEuid) {
      if (*pResult == ZT_LOG_PORT_NONE) *pResult = ZT_LOG_PORT_OURS;
      continue;
    }
    *pResult = ZT_LOG_PORT_OTHER;
    *pnOtherUid = static_cast<uid_t>(nUid);
    return;
  }
}

}  // namespace

ELogServerPort ZtLogCheckServerPort(const std::string &strUdp, const std::string &strUdp6, uint32_t nPort, uid_t nEuid,
                                    uid_t *pnOtherUid) {
  ELogServerPort eResult = ZT_LOG_PORT_NONE;
  // The IPv4 table prints the address as the 32-bit word in memory order:
  // 127.0.0.1 reads 0100007F on this little-endian machine.
  ScanTable(
      strUdp, nPort, nEuid,
      [](const char *pLocal) { return strcasecmp(pLocal, "0100007F") == 0 || std::strcmp(pLocal, "00000000") == 0; },
      &eResult, pnOtherUid);
  if (eResult == ZT_LOG_PORT_OTHER) return eResult;
  // An IPv6 socket bound to any address receives IPv4 datagrams too unless
  // it is IPv6-only, which the table does not tell: counted all the same.
  ScanTable(
      strUdp6, nPort, nEuid,
      [](const char *pLocal) {
        return std::strcmp(pLocal, "00000000000000000000000000000000") == 0 ||
               strcasecmp(pLocal, "0000000000000000FFFF00000100007F") == 0;
      },
      &eResult, pnOtherUid);
  return eResult;
}

ELogServerPort ZtLogCheckServerPort(uint32_t nPort, uid_t *pnOtherUid) {
  return ZtLogCheckServerPort(ReadTable("/proc/net/udp"), ReadTable("/proc/net/udp6"), nPort, geteuid(), pnOtherUid);
}
