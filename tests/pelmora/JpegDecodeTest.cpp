// JPEG decoding through libjpeg-turbo: grey and colour output, and files that
// must fail with a code instead of a grey-filled image or an exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PelmoraTestImages.h"

namespace zt::pelmora::test {
namespace {

struct JpegCase {
  std::string name;
  uint32_t nWidth;
  uint32_t nHeight;
  int nComponents;
  JpegScans scans;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const JpegCase &c, std::ostream *pOut) { *pOut << c.name; }

class PelmoraJpegValid : public ::testing::TestWithParam<JpegCase> {};

TEST_P(PelmoraJpegValid, DecodesCloseToTheOriginal) {
  const JpegCase &c = GetParam();
  const std::vector<uint8_t> original = Gradient(c.nWidth, c.nHeight, c.nComponents);
  const Decoded d = DecodeWithQuery(WriteJpeg(c.nWidth, c.nHeight, c.nComponents, original, c.scans), ZT_PL_IMAGE_JPEG);

  ASSERT_EQ(d.nQueryRet, ZT_PL_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(d.nRet, ZT_PL_OK);
  EXPECT_EQ(d.param.nWidth, c.nWidth);
  EXPECT_EQ(d.param.nHeight, c.nHeight);
  EXPECT_EQ(d.param.nPixelType, c.nComponents == 1 ? ZT_PL_PIXEL_MONO8 : ZT_PL_PIXEL_RGB8);
  ASSERT_EQ(d.pixels.size(), original.size());
  int nWorst = 0;
  for (size_t i = 0; i < original.size(); ++i) nWorst = std::max(nWorst, std::abs(d.pixels[i] - original[i]));
  EXPECT_LE(nWorst, 24);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PelmoraJpegValid,
                         ::testing::Values(JpegCase{"GreyOddSize", 17, 9, 1, JpegScans::kSequential},
                                           JpegCase{"ColourSubsampledOddSize", 33, 17, 3, JpegScans::kSequential},
                                           JpegCase{"GreyProgressive", 24, 16, 1, JpegScans::kProgressive},
                                           JpegCase{"ColourProgressive", 20, 12, 3, JpegScans::kProgressive},
                                           JpegCase{"OnePixel", 1, 1, 3, JpegScans::kSequential}),
                         [](const auto &info) { return info.param.name; });

uint32_t Decode(const std::vector<uint8_t> &file, uint8_t *pOut, size_t nOutSize) {
  ImageInfo info;
  const uint32_t nRet = DecodeJpeg(file.data(), file.size(), pOut, nOutSize, info);
  if (nRet != ZT_PL_OK && nRet != ZT_PL_ERR_BUFFER_TOO_SMALL) {
    EXPECT_EQ(info.nLength, 0u);
  }
  return nRet;
}

// Start of frame: height and width as big-endian numbers after the marker,
// its length and the sample precision.
void SetFrameSize(std::vector<uint8_t> &file, uint16_t nWidth, uint16_t nHeight) {
  for (size_t i = 0; i + 9 < file.size(); ++i) {
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
      file[i + 5] = static_cast<uint8_t>(nHeight >> 8);
      file[i + 6] = static_cast<uint8_t>(nHeight);
      file[i + 7] = static_cast<uint8_t>(nWidth >> 8);
      file[i + 8] = static_cast<uint8_t>(nWidth);
      return;
    }
  }
  FAIL() << "no start-of-frame marker";
}

TEST(PelmoraJpegRefused, KindsTheLibraryDoesNotProduce) {
  std::vector<uint8_t> out(1 << 16);
  const std::vector<uint8_t> cmyk = WriteJpeg(8, 8, 4, Gradient(8, 8, 4));
  EXPECT_EQ(Decode(cmyk, nullptr, 0), ZT_PL_ERR_UNSUPPORTED);
  EXPECT_EQ(Decode(cmyk, out.data(), out.size()), ZT_PL_ERR_UNSUPPORTED);

  const std::vector<uint8_t> notJpeg = WriteBmp(BmpSpec{2, 2, false, 24, 40, 0, {}, {}, std::vector<uint8_t>(12)});
  EXPECT_EQ(Decode(notJpeg, out.data(), out.size()), ZT_PL_ERR_CORRUPT);
  EXPECT_EQ(Decode(Noise(2000, 3), out.data(), out.size()), ZT_PL_ERR_CORRUPT);
  ImageInfo info;
  EXPECT_EQ(DecodeJpeg(cmyk.data(), 0, out.data(), out.size(), info), ZT_PL_ERR_CORRUPT);
}

TEST(PelmoraJpegRefused, ClaimedSizeAboveTheLimit) {
  std::vector<uint8_t> colour = WriteJpeg(16, 16, 3, Gradient(16, 16, 3));
  SetFrameSize(colour, 65500, 65500);
  EXPECT_EQ(Decode(colour, nullptr, 0), ZT_PL_ERR_TOO_LARGE);

  // Large but allowed: the size query answers without decoding anything.
  std::vector<uint8_t> grey = WriteJpeg(16, 16, 1, Gradient(16, 16, 1));
  SetFrameSize(grey, 30000, 30000);
  ImageInfo info;
  EXPECT_EQ(DecodeJpeg(grey.data(), grey.size(), nullptr, 0, info), ZT_PL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(info.nLength, 900000000u);
}

// A bigger claimed size than the data covers: libjpeg would fill the rest
// with grey and call it a warning; the library calls it an error.
TEST(PelmoraJpegRefused, DataShortOfTheClaimedSize) {
  for (JpegScans scans : {JpegScans::kSequential, JpegScans::kProgressive}) {
    std::vector<uint8_t> file = WriteJpeg(16, 16, 3, Noise(16 * 16 * 3, 5), scans);
    SetFrameSize(file, 64, 64);
    std::vector<uint8_t> out(64 * 64 * 3);
    EXPECT_EQ(Decode(file, out.data(), out.size()), ZT_PL_ERR_CORRUPT);
  }
}

TEST(PelmoraJpegRefused, TooManyScans) {
  const std::vector<uint8_t> file = WriteJpeg(16, 16, 1, Noise(256, 9), JpegScans::kBitByBit);
  std::vector<uint8_t> out(256);
  EXPECT_EQ(Decode(file, out.data(), out.size()), ZT_PL_ERR_CORRUPT);
}

// Every cut of a file, inside the headers or the coded data, fails; noise keeps
// the coded data dense to its end. Each prefix is its own exact-size copy so
// that ASan sees any read past it.
TEST(PelmoraJpegTruncated, EveryCutFails) {
  for (JpegScans scans : {JpegScans::kSequential, JpegScans::kProgressive}) {
    const std::vector<uint8_t> file = WriteJpeg(24, 16, 3, Noise(24 * 16 * 3, 4), scans, 90);
    std::vector<uint8_t> out(24 * 16 * 3);
    ASSERT_EQ(Decode(file, out.data(), out.size()), ZT_PL_OK);
    for (size_t nLen = 1; nLen + 4 < file.size(); ++nLen) {
      const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(nLen));
      EXPECT_EQ(Decode(prefix, out.data(), out.size()), ZT_PL_ERR_CORRUPT)
          << "length " << nLen << " of " << file.size();
    }
  }
}

}  // namespace
}  // namespace zt::pelmora::test
