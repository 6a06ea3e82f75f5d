// Tools of the light-controller producer.
#include "Tools/InnerTool.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Bytes/Crc32.h"
#include "System/SystemInfo.h"
#include "Tools/MD5.h"
#include "VurRuntime.h"

namespace ZtLcTools {

namespace {

// Small, mostly independent helpers for the producer: checksums and byte order, variable
// replacement, the log configuration path, pixel format arithmetic, time, debug output, file
// writing, string splitting and MD5. The one state kept between calls is a flag that tells whether
// the secure-call error report was installed. The pixel helpers work on the numeric format code,
// whose bits 16 to 23 hold the bits per pixel. The XML cache relies on ReplaceEnvironmentVariables
// for its folder and on GetMD5String for its side files, so a change to either affects existing
// caches.
constexpr int kErrorLevel = 2;
constexpr size_t kMaxVariableValue = 259;
constexpr int kErrInvalidParameter = -1009;
constexpr int kErrBufferTooSmall = -1016;
constexpr int kErrError = -1001;

std::atomic<bool> g_bSecureCallReportInit{false};

struct CPixelName {
  const char *pName;
  uint32_t nCode;
};

// The NIR names share the code of the plain name, for instance RGB8 and RGB8NIR8 with 0x02180014,
// so a code cannot be turned back into a single name.
const CPixelName kPixelNames[] = {{"Mono8", 0x01080001},     {"Mono10", 0x01100003},     {"Mono12", 0x01100005},
                                  {"RGB8", 0x02180014},      {"RGB8NIR8", 0x02180014},   {"RGB10", 0x02300018},
                                  {"RGB12", 0x0230001A},     {"RGB12NIR12", 0x0230001A}, {"BGR8", 0x02180015},
                                  {"BGR8NIR8", 0x02180015},  {"BGR10", 0x02300019},      {"BGR12", 0x0230001B},
                                  {"BGR12NIR12", 0x0230001B}};

bool InRange(uint32_t nValue, uint32_t nFirst, uint32_t nLast) { return nValue >= nFirst && nValue <= nLast; }

}  // namespace

int32_t Crc32UpdateSigned(int32_t nCrc, const uint8_t *pData, int32_t nLength) {
  if (nLength <= 0 || pData == nullptr) return nCrc;
  return static_cast<int32_t>(Crc32UpdateSignedBytes(static_cast<uint32_t>(nCrc), pData, static_cast<size_t>(nLength)));
}

uint64_t Crc32Update(uint64_t nCrc, const uint8_t *pData, uint32_t nLength) {
  if (nLength == 0 || pData == nullptr) return nCrc;
  // The leading "::" picks the global 32-bit function; without it this function would call itself
  // endlessly.
  if ((nCrc >> 32) == 0) return ::Crc32Update(static_cast<uint32_t>(nCrc), pData, nLength);
  // A start value above 32 bits shifts its high bits down as the 64-bit update does.
  for (uint32_t i = 0; i < nLength; ++i) {
    nCrc = (nCrc >> 8) ^ Crc32UpdateByte(0, static_cast<uint8_t>((nCrc ^ pData[i]) & 0xFF));
  }
  return nCrc;
}

uint64_t Swap64(uint64_t nValue) { return __builtin_bswap64(nValue); }

uint64_t SwapUint64(uint64_t nValue) { return __builtin_bswap64(nValue); }

void ReplaceEnvironmentVariables(std::string &strText) {
  size_t nDollar = strText.find('$');
  while (nDollar != std::string::npos) {
    // The search for ")" starts at the "$", so an earlier bracket does not count. Without a
    // closing one the rest of the text stays as it is.
    const size_t nClose = strText.find(')', nDollar);
    if (nClose == std::string::npos) return;
    // The character after "$" (normally "(") is not examined.
    const std::string strName = nClose > nDollar + 2 ? strText.substr(nDollar + 2, nClose - nDollar - 2) : "";
    const char *pValue = strName.empty() ? nullptr : std::getenv(strName.c_str());
    // An unset variable ends the whole replacement: its reference and those after it stay in the
    // text.
    if (pValue == nullptr) return;
    std::string strValue(pValue);
    if (strValue.size() > kMaxVariableValue) strValue.resize(kMaxVariableValue);
    strText.replace(nDollar, nClose - nDollar + 1, strValue);
    // Goes on behind the inserted value, so a "$" inside a value is not expanded again and a
    // variable that names itself cannot loop.
    nDollar = strText.find('$', nDollar + strValue.size());
  }
}

std::string LogConfigFolderOf(const std::string &strLibraryPath) {
  const size_t nSlash = strLibraryPath.rfind('/');
  if (nSlash == std::string::npos) return std::string();
  const std::string strFolder = strLibraryPath.substr(0, nSlash + 1);
  // The last "/lib/" counts. "/opt/Foo/lib/64/libx.so" has the folder "/opt/Foo/lib/64/" and
  // yields "Foo", the component before it. At index 0 there is no such component, and nLib - 1
  // below would have no valid position.
  const size_t nLib = strFolder.rfind("/lib/");
  if (nLib == std::string::npos || nLib == 0) return std::string();
  const size_t nStart = strFolder.rfind('/', nLib - 1);
  const std::string strComponent =
      nStart == std::string::npos ? strFolder.substr(0, nLib) : strFolder.substr(nStart + 1, nLib - nStart - 1);
  // "." and ".." would lead the path out of /var/log.
  if (strComponent == "." || strComponent == "..") return std::string();
  return strComponent;
}

int GetLogConfig(char *pBuffer, size_t nBufferSize) {
  if (pBuffer == nullptr || nBufferSize == 0) return kErrInvalidParameter;
  pBuffer[0] = '\0';
  std::string strLibrary;
  Dl_info info;
  // Asks the dynamic linker which file holds this very function, so the path follows the library
  // and not the program that loaded it.
  if (dladdr(reinterpret_cast<void *>(&GetLogConfig), &info) != 0 && info.dli_fname != nullptr) {
    strLibrary = info.dli_fname;
  }
  const std::string strFolder = LogConfigFolderOf(strLibrary);
  // The text is limited by the caller's buffer and by kPathBufferSize, whichever is smaller. If it
  // does not fit, the caller gets an empty string and not a cut path.
  const size_t nMax = nBufferSize < kPathBufferSize ? nBufferSize : kPathBufferSize;
  if (VUR_SPRINTF_S(pBuffer, nMax, "/var/log/%s/%s/LogServer.ini", strFolder.c_str(), "ZtSdkLog") < 0) {
    pBuffer[0] = '\0';
    return kErrBufferTooSmall;
  }
  return 0;
}

void SecureCallErrorLog(const char *pFile, int nLine, const char *pFunction, const char *pCall, int nCode) {
  VUR_Log(kErrorLevel, pFile != nullptr ? pFile : "", nLine, pFunction != nullptr ? pFunction : "",
          "%s return error %d", pCall != nullptr ? pCall : "", nCode);
}

void InitSecureCallReport() {
  // The exchange lets only the first caller install the handler, even when several threads arrive
  // together.
  if (!g_bSecureCallReportInit.exchange(true, std::memory_order_acq_rel)) {
    VUR_SetSecureCallReport(&SecureCallErrorLog);
  }
}

bool IsSecureCallReportInit() { return g_bSecureCallReportInit.load(std::memory_order_acquire); }

bool IsValidPointer(const void *) { return true; }

void FillRegisterBlock(uint8_t *, size_t) {}

uint32_t GetPixelBits(uint32_t nPixelFormat, int nMode) {
  // Mode 1 gives the bits that carry data for four formats: 0x01100003 gives 10, while its code
  // says 0x10, that is 16. Other formats and modes take the number from the code.
  if (nMode == 1) {
    switch (nPixelFormat) {
      case 0x01100003:
        return 10;
      case 0x01100005:
        return 12;
      case 0x02300018:
        return 30;
      case 0x0230001A:
        return 36;
      default:
        break;
    }
  }
  return (nPixelFormat >> 16) & 0xFF;
}

uint32_t GetUnpackedPixelFormat(uint32_t nPixelFormat) {
  if (nPixelFormat == 0x010C0004) return 0x01100003;
  if (nPixelFormat == 0x010C0006) return 0x01100005;
  // The eight packed codes map in order onto eight 16-bit ones: 0x010C0028 is the third, 2 above
  // the first, and becomes 0x0110000E.
  if (InRange(nPixelFormat, 0x010C0026, 0x010C002D)) return nPixelFormat - 0x010C0026 + 0x0110000C;
  return nPixelFormat;
}

int GetPixelSizeFromName(const char *pName, uint32_t *pnBits) {
  if (pName == nullptr || pnBits == nullptr || pName[0] == '\0') return kErrInvalidParameter;
  *pnBits = 0;
  int nBits = 0;
  // "Bpp12" gives 12. A text that does not fit leaves the output at 0 and returns an error.
  if (VUR_SSCANF_S(pName, "Bpp%d", &nBits) != 1) return kErrError;
  *pnBits = static_cast<uint32_t>(nBits);
  return 0;
}

uint32_t ConvertBayer8ToRGB8(uint32_t nPixelFormat) {
  // Only the four 8-bit codes of this range change; other Bayer codes come back as they are.
  return InRange(nPixelFormat, 0x01080008, 0x0108000B) ? 0x02180014 : nPixelFormat;
}

uint32_t GetAlignedPixelBits(uint32_t nBits) {
  // Below 24 bits the pixel counts as one channel, rounded up to whole bytes: 10 becomes 16.
  if (nBits < 24) return (nBits + 7) / 8 * 8;
  // From 24 bits up, three equal channels are assumed and each is rounded up to whole bytes: 30
  // gives 10 per channel, 2 bytes each, 48 in all.
  const uint32_t nChannel = nBits / 3;
  return (nChannel + 7) / 8 * 24;
}

int GetPixelFormatFromName(const char *pName, uint32_t *pnPixelFormat) {
  if (pName == nullptr || pName[0] == '\0' || pnPixelFormat == nullptr) return kErrInvalidParameter;
  for (const CPixelName &entry : kPixelNames) {
    if (std::strcmp(entry.pName, pName) == 0) {
      *pnPixelFormat = entry.nCode;
      break;
    }
  }
  return 0;
}

bool IsBayerPixelFormat(uint32_t nPixelFormat) {
  return InRange(nPixelFormat, 0x01080008, 0x0108000B) || nPixelFormat == 0x01080046 ||
         InRange(nPixelFormat, 0x010C0026, 0x010C002D) || InRange(nPixelFormat, 0x0110000C, 0x01100013) ||
         InRange(nPixelFormat, 0x0110002E, 0x01100031);
}

// Unknown codes count as kind 1 too, since only the listed Bayer ranges give 2.
int GetPixelKind(uint32_t nPixelFormat) { return IsBayerPixelFormat(nPixelFormat) ? 2 : 1; }

uint64_t GetCurrentTimeUs() {
  struct timeval tv;
  // This is the wall clock, so the value can jump when the system time is set; it does not suit
  // measuring intervals.
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t GetCurrentTimeNs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // The source counts microseconds, so the result is a multiple of 1000.
  return static_cast<uint64_t>(tv.tv_sec) * 1000000000ULL + static_cast<uint64_t>(tv.tv_usec) * 1000ULL;
}

void _ZtCtiDebugInfo(const char *pFile, int nLine, const char *pFormat, ...) {
  char szLine[512];
  int nPrefix = std::snprintf(szLine, sizeof szLine, "[%-20s:(%04d):(%ldms)]", pFile != nullptr ? pFile : "", nLine,
                              static_cast<long>(GetCurrentTimeMs()));
  if (nPrefix < 0) return;
  // snprintf returns the length it would have needed. With a long file name that can exceed the
  // buffer, so it is cut to 511, which leaves vsnprintf one byte for the terminator.
  if (static_cast<size_t>(nPrefix) >= sizeof szLine) nPrefix = static_cast<int>(sizeof szLine - 1);
  if (pFormat != nullptr) {
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(szLine + nPrefix, sizeof szLine - static_cast<size_t>(nPrefix), pFormat, args);
    va_end(args);
  }
  // No line end is added; the caller's format has to bring its own.
  std::fputs(szLine, stdout);
}

int WriteBufferToFile(const void *pData, size_t nLength, const char *pPath) {
  if (pPath == nullptr || pPath[0] == '\0' || (pData == nullptr && nLength != 0)) return -1;
  // The temporary file lies beside the target, because rename replaces a file in one step only
  // within the same file system.
  std::string strTemp = std::string(pPath) + ".XXXXXX";
  const int nFd = mkstemp(&strTemp[0]);
  if (nFd < 0) return -1;
  struct stat st;
  // mkstemp creates the file readable by its owner alone. The mode of the file being replaced is
  // carried over, or 0644 is used for a new one.
  const mode_t nMode = stat(pPath, &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool bOk = fchmod(nFd, nMode) == 0;
  const uint8_t *pBytes = static_cast<const uint8_t *>(pData);
  size_t nDone = 0;
  while (bOk && nDone < nLength) {
    const ssize_t n = write(nFd, pBytes + nDone, nLength - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bOk = false;
      break;
    }
    nDone += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the target name does not come to stand for data that is not
  // on disk yet.
  if (bOk && fsync(nFd) != 0) bOk = false;
  if (close(nFd) != 0) bOk = false;
  if (bOk && rename(strTemp.c_str(), pPath) != 0) bOk = false;
  if (!bOk) {
    unlink(strTemp.c_str());
    return -1;
  }
  return 0;
}

void SplitString(const std::string &strText, std::vector<std::string> &vecParts, const std::string &strDelimiter) {
  vecParts.clear();
  if (strText.empty()) return;
  // An empty delimiter would be found at every start position without moving on, and the loop
  // below would not end.
  if (strDelimiter.empty()) {
    vecParts.push_back(strText);
    return;
  }
  size_t nStart = 0;
  for (;;) {
    const size_t nFound = strText.find(strDelimiter, nStart);
    if (nFound == std::string::npos) {
      // The rest after the last delimiter is always added, even when empty: "a,b," split at ","
      // gives "a", "b" and "".
      vecParts.push_back(strText.substr(nStart));
      return;
    }
    vecParts.push_back(strText.substr(nStart, nFound - nStart));
    nStart = nFound + strDelimiter.size();
  }
}

int GetMD5String(char *pText, size_t nTextSize, const void *pData, size_t nLength) {
  if (pText == nullptr) return kErrInvalidParameter;
  // 32 hex digits and the terminator need 33 bytes. A smaller buffer gets an empty string if it
  // has room for one.
  if (nTextSize < 33) {
    if (nTextSize > 0) pText[0] = '\0';
    return kErrBufferTooSmall;
  }
  MD5 md5;
  md5.update(static_cast<const unsigned char *>(pData), nLength);
  const std::string strDigest = md5.finalize().hexdigest();
  std::memcpy(pText, strDigest.c_str(), strDigest.size() + 1);
  return 0;
}

std::string GetMD5OfString(const std::string &strText) { return MD5(strText).hexdigest(); }

std::string GetMD5OfFile(const std::string &strPath) {
  std::ifstream file(strPath, std::ios::binary);
  if (!file) return std::string();
  MD5 md5;
  char aBlock[1024];
  // The last, shorter block makes read fail although bytes arrived; gcount lets it be hashed all
  // the same. An empty file skips the loop and gives the digest of no data.
  while (file.read(aBlock, sizeof aBlock) || file.gcount() > 0) {
    md5.update(aBlock, static_cast<size_t>(file.gcount()));
    if (file.eof()) break;
  }
  // A read error gives an empty string, as an unopened file does, and not the digest of a part.
  if (file.bad()) return std::string();
  return md5.finalize().hexdigest();
}

}  // namespace ZtLcTools
