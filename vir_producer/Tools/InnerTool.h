// Small shared tools of the virtual producer: trace calls, clocks, byte
// reversal of port values, the RGB24 to Bayer mosaic, CRC-32, process info.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Trace sinks of the entry paths. The library defines no trace output, so
// both cost nothing; the format attribute still checks the callers' texts.
__attribute__((format(printf, 1, 2))) inline void TraceLog(const char *, ...) {}
__attribute__((format(printf, 3, 4))) inline void TraceLogAt(const char *, int, const char *, ...) {}

// Monotonic clock in milliseconds, for measuring elapsed time.
double GetHighResTimeMs();
// Wall-clock milliseconds since the epoch.
uint64_t GetCurrentTimeMs();

// Reverses the four bytes of the word when the size is 1 to 4.
void SwapDword(uint32_t *pnWord, size_t nSize);
// Reverses the four bytes of the buffer's first 32-bit word when the size is
// 1 to 4; the buffer must hold four bytes.
void SwapPortBuffer(void *pBuffer, size_t nSize);

// Bayer orders, in the order of their pixel formats BayerGR8 (0x01080008) to
// BayerBG8 (0x0108000B): the pixel format minus 0x01080008 is the order.
enum EBayerOrder { BAYER_ORDER_GR = 0, BAYER_ORDER_RG = 1, BAYER_ORDER_GB = 2, BAYER_ORDER_BG = 3 };

// RGB24 (R, G, B per pixel, rows packed) to one byte per pixel: each output
// byte is the input pixel's component that the order places there. 0, or
// -1009 for a null image or an unknown order.
int ConvertRGB24ToBayer8(const uint8_t *pRGB, uint8_t *pBayer, uint32_t nWidth, uint32_t nHeight, EBayerOrder eOrder);

// True for BayerGR8, BayerRG8, BayerGB8 and BayerBG8.
bool IsBayer8PixelFormat(uint32_t nPixelFormat);

// CRC-32 (reflected, polynomial 0xEDB88320) over 32-bit words, each fed with
// its bytes reversed. No initial or final inversion; a trailing partial word
// is ignored.
uint32_t make_crc_32(uint32_t nCrc, const uint8_t *pData, uint32_t nLength);

// The running program's file name (bounded by nNameSize) and process id.
// 0, or -1 when the name cannot be read or does not fit (then it is empty).
int GetCurrentProcessInfo(char *pName, size_t nNameSize, pid_t *pnProcessId);

// Marks the safe-call set-up as done; this library registers no reporter.
void InitSecureCallReport();
bool IsSecureCallReportInit();
