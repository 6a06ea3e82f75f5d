// Who holds the log server's port: a process name proves nothing about who
// receives the datagrams, so the logger asks the system which user's socket
// is bound where they go.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

enum ELogServerPort {
  ZT_LOG_PORT_OURS = 0,   // every socket that can receive them belongs to root or to us
  ZT_LOG_PORT_NONE = 1,   // no socket can receive them
  ZT_LOG_PORT_OTHER = 2,  // a socket of another user can
};

// Looks through the socket tables of /proc/net/udp and /proc/net/udp6 (their
// texts) for the sockets that datagrams to 127.0.0.1 port nPort reach: bound
// to 127.0.0.1 or to any address on that port (IPv6: :: or ::ffff:127.0.0.1).
// *pnOtherUid receives the owner of a socket of another user than root and
// nEuid.
ELogServerPort ZtLogCheckServerPort(const std::string &strUdp, const std::string &strUdp6, uint32_t nPort, uid_t nEuid,
                                    uid_t *pnOtherUid);

// The same for the tables of the calling process's network namespace and its
// effective user.
ELogServerPort ZtLogCheckServerPort(uint32_t nPort, uid_t *pnOtherUid);
