// Fuzzes JPEG decoding: errors come back as codes, a short buffer is never
// written, and a decode fills exactly the length the size query reported.
#include <cstdlib>
#include <vector>

#include "PelmoraCodec.h"

namespace {

// A small file may claim a huge image; decoding it only repeats the row loop.
constexpr uint32_t kMaxFuzzBytes = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  zt::pelmora::ImageInfo info;
  if (zt::pelmora::DecodeJpeg(pData, nSize, nullptr, 0, info) != ZT_PL_ERR_BUFFER_TOO_SMALL) {
    if (info.nLength != 0) std::abort();
    return 0;
  }
  if (info.nLength > kMaxFuzzBytes) return 0;
  if (static_cast<uint64_t>(info.nWidth) * info.nHeight * zt::pelmora::BytesPerPixel(info.nPixelType) != info.nLength)
    std::abort();

  // Exactly the reported length, so that ASan sees any write past it.
  std::vector<uint8_t> image(info.nLength);
  zt::pelmora::ImageInfo decoded;
  if (zt::pelmora::DecodeJpeg(pData, nSize, image.data(), image.size() - 1, decoded) != ZT_PL_ERR_BUFFER_TOO_SMALL)
    std::abort();
  const uint32_t nRet = zt::pelmora::DecodeJpeg(pData, nSize, image.data(), image.size(), decoded);
  if (nRet == ZT_PL_OK) {
    if (decoded.nLength != info.nLength || decoded.nPixelType != info.nPixelType) std::abort();
  } else if (decoded.nLength != 0) {
    std::abort();
  }
  return 0;
}
