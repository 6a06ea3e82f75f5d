// Card driver library: finds the light-controller cards that the kernel driver
// exposes as "/dev/ztfglc*" nodes, opens them and exchanges fixed records with
// the driver through ioctl requests (card, port and channel operations).
//
// Every entry point reports its status through the calling thread's last
// error (LibLC_GetLastErrorString gives its text); negative results are the
// same status codes. Contexts are opaque handles made and freed here; port and
// channel contexts carry a copy of the card's descriptor and must be released
// before the card is closed.
//
// The library takes no locks: callers serialise the use of one card list and
// of one channel. The card list lives from the first enumeration to
// LibLC_DeInit; pointers into it stay valid while their contents change with
// every enumeration.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of the library (LibLCError).
enum LibLCError : int {
  LIBLC_SUCCESS = 0,
  LIBLC_ERR_IO = -1,
  LIBLC_ERR_INVALID_PARAMETER = -2,
  LIBLC_ERR_ACCESS_DENIED = -3,
  LIBLC_ERR_NO_DEVICE = -4,
  LIBLC_ERR_NOT_FOUND = -5,
  LIBLC_ERR_BUSY = -6,
  LIBLC_ERR_TIMEOUT = -7,
  LIBLC_ERR_OVERFLOW = -8,
  LIBLC_ERR_PIPE = -9,
  LIBLC_ERR_INTERRUPTED = -10,
  LIBLC_ERR_NO_MEMORY = -11,
  LIBLC_ERR_NOT_SUPPORTED = -12,
  LIBLC_ERR_CALL_ORDER = -13,
  LIBLC_ERR_CANCELED = -14,
  LIBLC_ERR_HARDWARE = -15,
  LIBLC_ERR_HANDLE_STATE = -16,
  LIBLC_ERR_UNKNOWN = -99,
};

// Room of the fixed arrays: cards in the list, ports per card.
constexpr uint32_t LIBLC_MAX_DEVICES = 32;
constexpr uint32_t LIBLC_MAX_PORTS = 32;
// Port indexes from this value on are refused.
constexpr uint32_t LIBLC_PORT_INDEX_LIMIT = 6;
// Size of a card's device path and description buffers.
constexpr uint32_t LIBLC_PATH_SIZE = 1024;
constexpr uint32_t LIBLC_DESC_SIZE = 1024;
// Name prefix of the driver's card nodes in "/dev/".
constexpr const char *LIBLC_NODE_PREFIX = "ztfglc";

// Kind tags of the contexts.
constexpr uint64_t LIBLC_TAG_DEVICE = 12;
constexpr uint64_t LIBLC_TAG_PORT = 20;
constexpr uint64_t LIBLC_TAG_CHANNEL = 28;

#pragma pack(push, 1)
struct DEVICE_INFO;

// One port of a card's port list.
struct PORT_INFO {
  PORT_INFO *pNext;     // next port of the same array; null after the last
  DEVICE_INFO *pOwner;  // the card
  uint32_t nPortIndex;  // counted from 0
  uint8_t abyReserved[12];
};

// One entry of the card list.
struct DEVICE_INFO {
  DEVICE_INFO *pNext;      // next card; null after the last card found
  PORT_INFO *pstPortList;  // LIBLC_MAX_PORTS entries
  uint32_t nPciLocation;   // bus in bits 15..8, device in 7..3, function in 2..0
  uint16_t nPciWord0;      // low halves of words 0, 1, 3 and 4 of the PCI record
  uint16_t nPciWord1;
  uint16_t nPciWord3;
  uint16_t nPciWord4;
  uint32_t nPortCount;  // ports the driver reports (at most LIBLC_MAX_PORTS)
  uint32_t nPciLocationCopy;
  char *pchDevicePath;   // LIBLC_PATH_SIZE bytes: "/dev/" and the node name
  char *pchDescription;  // LIBLC_DESC_SIZE bytes, always terminated
  uint32_t nDescriptionSize;
};

// An opened card.
struct DEVICE_CONTEXT {
  uint64_t nTag;  // LIBLC_TAG_DEVICE
  int32_t nFd;
};

// A port of an opened card.
struct PORT_CONTEXT {
  uint64_t nTag;  // LIBLC_TAG_PORT
  int32_t nFd;    // copy of the card's
  uint32_t nPortIndex;
};

// An open channel of a port. The driver may change both ids in its answers.
struct CHANNEL_CONTEXT {
  uint64_t nTag;  // LIBLC_TAG_CHANNEL
  int32_t nFd;    // copy of the port's
  uint32_t nChannelIdA;
  uint32_t nChannelIdB;
  uint32_t nMaxWriteLength;
  uint32_t nDriverValue;
};
#pragma pack(pop)

// Channel configuration (LibLC_ControlChannel types 0 and 1): word 1 is the
// largest transfer in bytes, word 3 the upgrade flag the card is told.
struct CHANNEL_CONFIG {
  uint32_t anWord[4];
};

// Process accounting of a channel's card (LibLC_ControlChannel type 2; the
// caller declares at least 28 bytes).
struct CHANNEL_PROCESS_INFO {
  uint32_t nOpenedCount;
  uint32_t nMaxCount;
  uint32_t nAllowed;  // non-zero: one more process may open the card
};
constexpr int LIBLC_PROCESS_INFO_DECLARED_SIZE = 28;

// Control types of LibLC_ControlChannel.
constexpr uint32_t LIBLC_CONTROL_GET_CONFIG = 0;
constexpr uint32_t LIBLC_CONTROL_SET_CONFIG = 1;
constexpr uint32_t LIBLC_CONTROL_GET_PROCESS_INFO = 2;

// ---- Library state ----------------------------------------------------------

// Last error 0 and print level 0; the card list is kept. Answers 0.
int LibLC_Init();
// Releases the card list and every buffer it holds. Answers 0.
int LibLC_DeInit();
// Console print level, clamped to 0 (silent) .. 3; 1 prints errors, 2 and 3
// also the enumeration's information lines.
void LibLC_SetLogLevel(int nLevel);
// Text of the calling thread's last error.
const char *LibLC_GetLastErrorString();
// The calling thread's last error (a status code).
int LibLC_GetLastError();
// Text of any status code ("Unkown error" for codes outside the table).
const char *LibLC_GetErrorString(int nStatus);

// ---- Cards -------------------------------------------------------------------

// Rebuilds the card list from "/dev/". Answers the number of cards filled
// (1..32) or a negative status (-4 when there is none).
int LibLC_EnumDevices();
// First entry of the card list; null before the first enumeration.
DEVICE_INFO *LibLC_GetDeviceList();
// Opens the card read-write; null on failure (see the last error).
DEVICE_CONTEXT *LibLC_OpenDevice(const DEVICE_INFO *pstDevInfo);
// Closes the card and frees the context: 0, or -16 for an invalid context.
int LibLC_CloseDevice(DEVICE_CONTEXT *pstContext);
// Driver version: major in bits 31..24, minor in 23..16; 0 on failure.
uint32_t LibLC_GetDriverVersion(DEVICE_CONTEXT *pstContext);
// The driver's version text, terminated, into pBuffer of *pnSize bytes. The
// driver writes into a zeroed scratch buffer of the library, never into the
// caller's. On success and on -8 (buffer too small, left empty) *pnSize is
// the size the text needs with its terminator.
int LibLC_GetPciInfo(DEVICE_CONTEXT *pstContext, char *pBuffer, uint32_t *pnSize);
// Register access in space 0: 4 (bytes) or a negative status.
int LibLC_WriteRegister(DEVICE_CONTEXT *pstContext, uint32_t nSpace, uint32_t nAddress, uint32_t nValue);
int LibLC_ReadRegister(DEVICE_CONTEXT *pstContext, uint32_t nSpace, uint32_t nAddress, uint32_t *pnValue);
// The record-less request: a status.
int LibLC_IssueNoDataRequest(DEVICE_CONTEXT *pstContext);
// Takes (bLock) or drops an exclusive lock of the whole card, held by this
// open of the card (an open-file-description lock): across processes and
// across opens at most one holder; it goes when the card is closed, also by
// the kernel when the holder dies. 0, -6 when another open holds it, or the
// status of the failure.
int LibLC_LockDevice(DEVICE_CONTEXT *pstContext, bool bLock);
// Driver log level (0..7): a status.
int LibLC_SetDriverLogLevel(DEVICE_CONTEXT *pstContext, const uint32_t *pnLevel);

// ---- Ports and channels ------------------------------------------------------

// Port 0..5 of an opened card; null on failure.
PORT_CONTEXT *LibLC_InitPort(DEVICE_CONTEXT *pstDevice, uint32_t nPortIndex);
// 0, or -16 for an invalid context.
int LibLC_DeInitPort(PORT_CONTEXT *pstPort);
// Placeholder without caller: -16, -2 for a null buffer or a length below 1,
// else -12.
int LibLC_PortControl(PORT_CONTEXT *pstPort, void *pBuffer, int nLength);
// Opens a channel on the port; null on failure.
CHANNEL_CONTEXT *LibLC_InitChannel(PORT_CONTEXT *pstPort);
// Type 0 reads the configuration into words 0..2 (word 3 untouched, 16
// bytes at least), type 1 sends words 2 and 3 (16 bytes), type 2 reads the
// process accounting (28 bytes declared). A status.
int LibLC_ControlChannel(CHANNEL_CONTEXT *pstChannel, uint32_t nType, void *pBuffer, int nSize);
// Releases the channel: 0 or a status. On -16 the context stays the
// caller's; on any other answer it is freed.
int LibLC_FreeChannel(CHANNEL_CONTEXT *pstChannel);
// Writes 1..maximum write length bytes: the length written or a status.
int LibLC_WriteChannel(CHANNEL_CONTEXT *pstChannel, const void *pData, int nLength, int nTimeoutMs);
// Reads at most nCapacity bytes: the count read (0 when the driver delivered
// nothing) or a status; -7 on time-out, -8 when the driver reports a count
// outside 0..nCapacity.
int LibLC_ReadChannel(CHANNEL_CONTEXT *pstChannel, void *pBuffer, int nCapacity, int nTimeoutMs);
// Placeholders: answer 0 and touch nothing.
int LibLC_ReadChannelAsync(CHANNEL_CONTEXT *pstChannel, void *pBuffer, int *pnLength);
int LibLC_CancelChannel(CHANNEL_CONTEXT *pstChannel);

// ---- System-call seam --------------------------------------------------------

// Every call the library makes to the operating system. The default table
// holds the real calls; tests install a table of their own (an emulated
// card). Each function keeps the real call's contract: a negative answer (or
// null) with errno set on failure.
struct LIBLC_OS_CALLS {
  void *(*pfnOpenDir)(const char *pPath);
  // Next entry's name, valid until the next call; null at the end.
  const char *(*pfnReadDir)(void *pDir);
  void (*pfnRewindDir)(void *pDir);
  int (*pfnCloseDir)(void *pDir);
  int (*pfnOpen)(const char *pPath, int nFlags);
  int (*pfnClose)(int nFd);
  int (*pfnIoctl)(int nFd, unsigned long nRequest, void *pRecord);
  // fcntl with an int argument (F_DUPFD_CLOEXEC); for F_OFD_SETLK the
  // argument is the lock type (F_WRLCK or F_UNLCK) over the whole file.
  int (*pfnFcntl)(int nFd, int nCommand, int nArg);
};
// The real calls.
const LIBLC_OS_CALLS *LibLC_GetDefaultOsCalls();
// Installs a table (null: the real calls). Install before any other call.
void LibLC_SetOsCalls(const LIBLC_OS_CALLS *pstCalls);
