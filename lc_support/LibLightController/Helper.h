// Internals of the card driver library: the system-call seam, request
// plumbing, the errno-to-status map, the console log, the last error, context
// checks, the enumeration steps and the channel control steps.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "LibLightController/LibLightController.h"

// The installed system-call table (never null).
const LIBLC_OS_CALLS &LibLCOs();

// The calling thread's last error.
void SetLastLCError(int nStatus);

// Console line at a level (1 errors, 2 information); nothing when the level
// is above the print level. The message is formatted once and written as text.
void LibLC_Log(int nLevel, int nLine, const char *pFile, const char *pFormat, ...)
    __attribute__((format(printf, 4, 5)));
#define LIBLC_LOG(level, ...) LibLC_Log((level), __LINE__, __FILE__, __VA_ARGS__)
// True when a line of this level would be printed.
bool LibLCLogEnabled(int nLevel);

// Status for an operating-system error number.
int MapErrnoToLCError(int nErrno);
// The system's text for errno into the buffer (thread-safe).
const char *LibLCErrnoText(int nErrno, char *pBuffer, size_t nSize);

// One ioctl request: -2 for a descriptor of 0 or -1 (no call); 0 when the
// driver accepts it; otherwise the status for errno. The time-out does not
// reach the driver by this path (the channel records carry it).
int DeviceIoControlSync(int nFd, unsigned long nRequest, void *pRecord, int nTimeoutMs);

// Opens a card node read-write (close-on-exec). A descriptor of 0 is moved
// above 2 so that 0 stays the invalid value. 0 and the descriptor, or a
// status and the open's errno.
int OpenDriverHandle(const char *pPath, int *pnFd, int *pnErrno);

// Context checks: not null, expected tag, descriptor neither 0 nor -1.
bool CheckDeviceContext(const DEVICE_CONTEXT *pstContext);
bool CheckPortContext(const PORT_CONTEXT *pstContext);
bool CheckChannelContext(const CHANNEL_CONTEXT *pstContext);

// The process-wide card list (LIBLC_MAX_DEVICES entries), null before the
// first enumeration.
DEVICE_INFO *&LibLCDeviceList();
// Enumeration steps.
int AllocDeviceList();
void FreeDeviceList();
// Zeroes the buffers of entries nFirst..31 (the entries' own fields stay).
void ClearDeviceList(uint32_t nFirst);
int BuildPortList(DEVICE_INFO *pstEntry);
// "/dev/" and the node name; -2 when it does not fit the 128-byte path.
int BuildDevicePath(DEVICE_INFO *pstEntry, const char *pName);
int PrepareDescription(DEVICE_INFO *pstEntry);
// *pnOpenErrno is the errno of a failed open, else 0.
int GetDevicePciInfo(DEVICE_INFO *pstEntry, int *pnOpenErrno);
// A directory entry that names a card: the prefix, case-sensitive, and a
// name short enough for the path buffer.
bool IsCardNodeName(const char *pName);

// Channel control steps (the context is checked by the caller).
int GetChannelInfo(CHANNEL_CONTEXT *pstChannel, CHANNEL_CONFIG *pstConfig);
int SetChannelConfig(CHANNEL_CONTEXT *pstChannel, const CHANNEL_CONFIG *pstConfig);
int GetChannelProcessInfo(CHANNEL_CONTEXT *pstChannel, CHANNEL_PROCESS_INFO *pstInfo);
