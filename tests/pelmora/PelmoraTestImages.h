// BMP and JPEG files written in memory for the media-library tests, the
// concurrency test and the corpus tool.
#ifndef ZT_PELMORA_TEST_IMAGES_H
#define ZT_PELMORA_TEST_IMAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PelmoraCodec.h"

namespace zt::pelmora::test {

// A BMP file to write. Pixels are given top-down and unpadded: palette indices
// for 8-bit files, R, G, B triples for 24- and 32-bit files.
struct BmpSpec {
  int32_t nWidth = 0;
  int32_t nHeight = 0;  // stored negated for a top-down file
  bool bTopDown = false;
  uint16_t nBitCount = 24;
  uint32_t nHeaderSize = 40;
  uint32_t nCompression = 0;
  std::array<uint32_t, 3> aMasks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};  // R, G, B for BI_BITFIELDS
  std::vector<uint32_t> palette;                                             // 0x00RRGGBB
  std::vector<uint8_t> pixels;
};

std::vector<uint8_t> WriteBmp(const BmpSpec &spec);

// Offsets of BMP header fields, for tests that break them.
constexpr size_t kBmpPixelOffset = 10;
constexpr size_t kBmpHeaderSize = 14;
constexpr size_t kBmpWidth = 18;
constexpr size_t kBmpHeight = 22;
constexpr size_t kBmpPlanes = 26;
constexpr size_t kBmpBitCount = 28;
constexpr size_t kBmpCompression = 30;
constexpr size_t kBmpColoursUsed = 46;

void Put16(std::vector<uint8_t> &bytes, size_t nOffset, uint16_t nValue);
void Put32(std::vector<uint8_t> &bytes, size_t nOffset, uint32_t nValue);

// The packed top-down image a decoder must produce from a BMP spec: grey
// bytes when every palette entry is grey, R, G, B otherwise.
std::vector<uint8_t> ExpectedBmpPixels(const BmpSpec &spec);

// Scan layouts: one sequential scan; the usual progressive script; and a
// progressive script that sends every coefficient bit by bit in its own scan
// (close to 700 scans for a grey image).
enum class JpegScans { kSequential, kProgressive, kBitByBit };

// A JPEG of 1 (grey), 3 (RGB) or 4 (CMYK) components from packed top-down
// samples, written with libjpeg-turbo's compressor.
std::vector<uint8_t> WriteJpeg(uint32_t nWidth, uint32_t nHeight, int nComponents, const std::vector<uint8_t> &samples,
                               JpegScans scans = JpegScans::kSequential, int nQuality = 95);

// Smooth test content that survives JPEG compression closely, and noise that
// fills the entropy-coded data to its last byte.
std::vector<uint8_t> Gradient(uint32_t nWidth, uint32_t nHeight, int nComponents);
std::vector<uint8_t> Noise(size_t nBytes, uint32_t nSeed);

// One decode the way a caller does it: ask for the length with no buffer,
// then decode into a buffer of exactly that length.
struct Decoded {
  uint32_t nQueryRet = 0;
  uint32_t nRet = 0;
  DecodeParam param{};
  std::vector<uint8_t> pixels;
};
Decoded DecodeWithQuery(const std::vector<uint8_t> &file, uint32_t nImageType);

}  // namespace zt::pelmora::test

#endif
