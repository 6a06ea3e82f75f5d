// Tools of the light-controller producer: the two CRC-32 forms, byte swap,
// environment-variable expansion, the log configuration path, the safe-call
// reporter, pixel-format helpers, clocks and small utilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZtLcTools {

// Size of the buffer GetLogConfig fills (and of other path buffers).
constexpr size_t kPathBufferSize = 260;

// CRC-32 with an arithmetic shift (bit 31 copied into the vacated bits), as
// the card checks firmware chunks; start at 0, no inversions. A length of 0
// or less answers the value unchanged.
int32_t Crc32UpdateSigned(int32_t nCrc, const uint8_t *pData, int32_t nLength);
// Standard reflected CRC-32 update without inversions; event packets start it
// at 0xFFFFFFFF and do not invert the result.
uint64_t Crc32Update(uint64_t nCrc, const uint8_t *pData, uint32_t nLength);

// The eight bytes reversed.
uint64_t Swap64(uint64_t nValue);
// A second copy of Swap64 kept for callers that use this name.
uint64_t SwapUint64(uint64_t nValue);

// Replaces every "$(NAME)" by the variable's value (at most 259 characters of
// it); at the first unset variable the rest of the text stays as written.
void ReplaceEnvironmentVariables(std::string &strText);

// Writes "/var/log/<folder>/ZtSdkLog/LogServer.ini" into the buffer, <folder>
// being the path component in front of the last "/lib/" of this library's
// path (empty when there is none). 0, or -1009 for a null or empty buffer,
// -1016 when the path does not fit (the buffer is then empty).
int GetLogConfig(char *pBuffer, size_t nBufferSize);
// The rule behind GetLogConfig for a given library path (test seam and
// reuse): the folder component, empty when the path holds no "/lib/".
std::string LogConfigFolderOf(const std::string &strLibraryPath);

// Installs SecureCallErrorLog as the reporter of failed bounded calls, once
// per process.
void InitSecureCallReport();
bool IsSecureCallReportInit();
// Logs "<call> return error <code>" at Error level with the caller's place.
void SecureCallErrorLog(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode);

// Every pointer counts as valid here; callers test for null themselves.
bool IsValidPointer(const void *pPointer);
// Leaves the block as it is (the caller zeroes it before).
void FillRegisterBlock(uint8_t *pBlock, size_t nLength);

// Pixel formats (32-bit GenICam codes, bits 16 to 23 the bits per pixel).
uint32_t GetPixelBits(uint32_t nPixelFormat, int nMode);
uint32_t GetUnpackedPixelFormat(uint32_t nPixelFormat);
int GetPixelSizeFromName(const char *pName, uint32_t *pnBits);
uint32_t ConvertBayer8ToRGB8(uint32_t nPixelFormat);
uint32_t GetAlignedPixelBits(uint32_t nBits);
int GetPixelFormatFromName(const char *pName, uint32_t *pnPixelFormat);
bool IsBayerPixelFormat(uint32_t nPixelFormat);
// 2 for a Bayer format, 1 for any other.
int GetPixelKind(uint32_t nPixelFormat);

// Wall-clock time stamps since the epoch (not for durations: use the
// monotonic GetHighResTimeMs of the shared layer for those).
uint64_t GetCurrentTimeUs();
uint64_t GetCurrentTimeNs();

// Writes "[file:(line):(ms)]" and the formatted message (at most 512 bytes)
// to standard output.
void _ZtCtiDebugInfo(const char *pFile, int nLine, const char *pFormat, ...) __attribute__((format(printf, 3, 4)));

// Replaces the file at the path with the bytes: written to a temporary file
// in the same folder, flushed and renamed over it. 0, or -1 when the file
// cannot be written (the old file then stays as it was).
int WriteBufferToFile(const void *pData, size_t nLength, const char *pPath);

// Splits the text at every occurrence of the delimiter (empty pieces kept);
// an empty text gives no pieces, an empty delimiter the whole text.
void SplitString(const std::string &strText, std::vector<std::string> &vecParts, const std::string &strDelimiter);

// MD5 digests as 32 lowercase hexadecimal digits.
// Writes the digest of the bytes and its terminator (33 bytes): 0, or -1009
// for a null text, -1016 when the text buffer is shorter than 33 bytes.
int GetMD5String(char *pText, size_t nTextSize, const void *pData, size_t nLength);
std::string GetMD5OfString(const std::string &strText);
// Empty when the file cannot be opened or read to its end.
std::string GetMD5OfFile(const std::string &strPath);

}  // namespace ZtLcTools
