// File-descriptor input and output, a device-control call with a fixed
// request record, and the thread's system error number, in the runtime
// layer's style.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// The record VUR_IoControl hands to ioctl by address.
struct VUR_IOCTL_RECORD {
  uint64_t nInBuffer;
  uint32_t nInLength;
  uint64_t nOutBuffer;
  uint32_t nOutLength;
  uint32_t nBytesReturned;
  uint8_t chReserved[256];
};
#pragma pack(pop)
static_assert(sizeof(VUR_IOCTL_RECORD) == 284, "device-control record is 284 bytes");

// Access modes of VUR_OpenFile.
enum {
  VUR_FILE_READ = 1,
  VUR_FILE_WRITE_NEW = 2,
  VUR_FILE_READ_WRITE = 3,
  VUR_FILE_READ_WRITE_NEW = 4,
  VUR_FILE_APPEND = 5,
  VUR_FILE_READ_APPEND = 6,
};

constexpr int64_t VUR_SEEK_INVALID = 0xFFFFFFFF;

// The descriptor or -1. Descriptors are opened close-on-exec.
int VUR_OpenFile(const char *pPath, int nAccessMode, unsigned int nPermissions);
// 1 with the bytes moved in *pnBytes (may be null); 0 on failure. Descriptor
// 0, a length of 0 or a null buffer set errno to EINVAL.
int VUR_ReadFile(int nFd, void *pBuffer, uint32_t nLength, uint32_t *pnBytes);
int VUR_WriteFile(int nFd, const void *pBuffer, uint32_t nLength, uint32_t *pnBytes);
// The new position (origin 0 start, 1 current, 2 end), -1 when the system
// refuses, VUR_SEEK_INVALID for descriptor 0 or another origin.
int64_t VUR_SeekFile(int nFd, int64_t nOffset, int nOrigin);
// The file's size; the position is left where it was. -1 on failure.
int64_t VUR_GetFileSize(int nFd);
// 1 closed, 0 failed.
int VUR_CloseFile(int nFd);
// Calls ioctl with the request's size field (bits 16 to 29) set to the
// record's size 0x11C; 1 on success, else 0.
int VUR_IoControl(int nFd, uint32_t nRequest, void *pInBuffer, uint32_t nInLength, void *pOutBuffer,
                  uint32_t nOutLength, uint32_t *pnBytesReturned);
int VUR_GetLastError(void);
void VUR_SetLastError(int nError);

// Internal test seam: replaces the ioctl call of VUR_IoControl (null restores it).
using VUR_IOCTL_FN = int (*)(int nFd, unsigned long nRequest, void *pRecord);
void VUR_SetIoctlForTest(VUR_IOCTL_FN pfnIoctl);
