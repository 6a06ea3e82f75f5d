#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PixelFormats.h"

namespace {

using namespace zt_demo;

// Larger dimensions are taken as a broken frame description.
constexpr uint64_t kMaxSide = 1 << 16;

struct CLayout {
  const char *pMagic;
  unsigned nMaxValue;
  unsigned nBytesPerPixel;  // in the frame
};

// A false return leaves layout as it was. The two-byte formats are the ones that SaveFrameImage
// scans for their range and byte-swaps.
bool LayoutOf(uint64_t iFormat, CLayout &layout) {
  if (iFormat == kMono8 || IsBayer8(iFormat))
    layout = {"P5", 255, 1};
  else if (iFormat == kMono10)
    layout = {"P5", 1023, 2};
  else if (iFormat == kMono12)
    layout = {"P5", 4095, 2};
  else if (iFormat == kRGB8)
    layout = {"P6", 255, 3};
  else
    return false;
  return true;
}

bool WriteAll(int fd, const void *pData, size_t nSize) {
  const char *p = static_cast<const char *>(pData);
  while (nSize > 0) {
    // write may accept only part of the data, so the loop advances by what was taken and goes on
    // with the rest.
    const ssize_t n = write(fd, p, nSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, and the caller builds its message from errno.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    nSize -= static_cast<size_t>(n);
  }
  return true;
}

bool IsFolderTarget(const std::string &sTarget) {
  struct stat info {};
  return sTarget.empty() || sTarget.back() == '/' || (stat(sTarget.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

// The file name's extension, lower case, with its dot ("" without one).
std::string ExtensionOf(const std::string &sName) {
  const size_t nSlash = sName.rfind('/');
  const size_t nDot = sName.rfind('.');
  if (nDot == std::string::npos || (nSlash != std::string::npos && nDot < nSlash)) return "";
  std::string sExtension = sName.substr(nDot);
  for (char &c : sExtension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return sExtension;
}

std::string TargetPath(const std::string &sTarget, const char *pExtension) {
  const std::string sDefaultName = std::string("zt_demo_frame") + pExtension;
  if (sTarget.empty()) return sDefaultName;
  if (IsFolderTarget(sTarget)) return sTarget.back() == '/' ? sTarget + sDefaultName : sTarget + "/" + sDefaultName;
  return sTarget;
}

}  // namespace

bool IsImageTarget(const std::string &sTarget, std::string &sWhy) {
  if (IsFolderTarget(sTarget)) return true;
  const std::string sExtension = ExtensionOf(sTarget);
  if (sExtension == ".pgm" || sExtension == ".ppm") return true;
  sWhy = "the first frame is written as PGM (.pgm) or PPM (.ppm), not as " +
         (sExtension.empty() ? std::string("a file without extension") : sExtension);
  return false;
}

const char *ImageFileExtension(uint64_t iPixelFormat) {
  CLayout layout{};
  if (!LayoutOf(iPixelFormat, layout)) return nullptr;
  return std::strcmp(layout.pMagic, "P6") == 0 ? ".ppm" : ".pgm";
}

bool SaveFrameImage(const CFrameView &frame, const std::string &sTarget, std::string &sWritten, std::string &sWhy) {
  CLayout layout{};
  if (!LayoutOf(frame.iPixelFormat, layout)) {
    sWhy = std::string(PixelFormatName(frame.iPixelFormat)) + " frames are not saved as images";
    return false;
  }
  if (frame.nWidth == 0 || frame.nHeight == 0 || frame.nWidth > kMaxSide || frame.nHeight > kMaxSide) {
    sWhy = "the frame has no usable size";
    return false;
  }
  const uint64_t nRowBytes = frame.nWidth * layout.nBytesPerPixel;
  if (frame.pData == nullptr || frame.nSize / nRowBytes < frame.nHeight) {
    sWhy = "the buffer holds fewer bytes than the frame's size needs";
    return false;
  }

  const char *pExtension = ImageFileExtension(frame.iPixelFormat);
  const std::string sPath = TargetPath(sTarget, pExtension);
  if (ExtensionOf(sPath) != pExtension) {
    sWhy = std::string("a ") + PixelFormatName(frame.iPixelFormat) + " frame is written as " +
           (std::strcmp(pExtension, ".ppm") == 0 ? "PPM (.ppm)" : "PGM (.pgm)") + ", which " + sPath + " does not name";
    return false;
  }
  std::vector<char> vecTemp(sPath.begin(), sPath.end());
  const char kSuffix[] = ".XXXXXX";
  vecTemp.insert(vecTemp.end(), kSuffix, kSuffix + sizeof(kSuffix));
  const int fd = mkstemp(vecTemp.data());
  if (fd < 0) {
    sWhy = "cannot create a file beside " + sPath + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, 0644);

  // A 16-bit frame whose pixels exceed the format's range (left-aligned
  // data) is saved with the full 16-bit range, so that the file stays valid.
  unsigned nMaxValue = layout.nMaxValue;
  if (layout.nBytesPerPixel == 2) {
    for (uint64_t i = 0; i + 1 < nRowBytes * frame.nHeight; i += 2) {
      if ((frame.pData[i] | frame.pData[i + 1] << 8) > static_cast<int>(nMaxValue)) {
        nMaxValue = 65535;
        break;
      }
    }
  }
  char header[64];
  const int nHeader = std::snprintf(header, sizeof(header), "%s\n%llu %llu\n%u\n", layout.pMagic,
                                    static_cast<unsigned long long>(frame.nWidth),
                                    static_cast<unsigned long long>(frame.nHeight), nMaxValue);
  bool bOk = nHeader > 0 && WriteAll(fd, header, static_cast<size_t>(nHeader));
  if (layout.nBytesPerPixel == 2) {
    // The frame holds little-endian 16-bit pixels; a 16-bit PGM is big-endian.
    std::vector<unsigned char> vecRow(nRowBytes);
    for (uint64_t y = 0; bOk && y < frame.nHeight; ++y) {
      const unsigned char *pRow = frame.pData + y * nRowBytes;
      for (uint64_t x = 0; x < nRowBytes; x += 2) {
        vecRow[x] = pRow[x + 1];
        vecRow[x + 1] = pRow[x];
      }
      bOk = WriteAll(fd, vecRow.data(), vecRow.size());
    }
  } else {
    bOk = bOk && WriteAll(fd, frame.pData, nRowBytes * frame.nHeight);
  }
  bOk = bOk && fsync(fd) == 0;
  int nError = bOk ? 0 : errno;
  if (close(fd) != 0 && bOk) {
    nError = errno;
    bOk = false;
  }
  if (bOk && rename(vecTemp.data(), sPath.c_str()) != 0) {
    nError = errno;
    bOk = false;
  }
  if (bOk) {
    sWritten = sPath;
    return true;
  }
  sWhy = "cannot write " + sPath + ": " + std::strerror(nError != 0 ? nError : EIO);
  unlink(vecTemp.data());
  return false;
}
