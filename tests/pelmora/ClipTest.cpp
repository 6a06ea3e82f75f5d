// Cutting a region of interest out of a decoded image, with its bounds.
#include <gtest/gtest.h>

#include <string>

#include "PelmoraTestImages.h"

namespace zt::pelmora::test {
namespace {

// Runs ClipImage on a 10 by 6 noise image and compares the packed result with the source byte by
// byte. The parameterised test takes each ClipCase through one path, and its expected code decides
// whether pixels or an untouched destination are checked. The plain tests start from the valid
// request GreyClip builds and change what they need, covering buffer lengths, null pointers and a
// shared buffer.
constexpr uint32_t kSrcWidth = 10;
constexpr uint32_t kSrcHeight = 6;

struct ClipCase {
  std::string name;
  uint32_t nPixelType;
  uint32_t nX, nY, nWidth, nHeight;
  uint32_t nExpected;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const ClipCase &c, std::ostream *pOut) { *pOut << c.name; }

class PelmoraClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(PelmoraClip, CutsInsideTheSourceOnly) {
  const ClipCase &c = GetParam();
  // The floor of 1 keeps the source non-empty even if BytesPerPixel gives 0 for the unknown type.
  const uint32_t nBpp = std::max(BytesPerPixel(c.nPixelType), 1u);
  const std::vector<uint8_t> src = Noise(kSrcWidth * kSrcHeight * nBpp, 21);
  // The 64 extra bytes are not declared in nDstBufSize, so the guard byte read at the end exists
  // even when the whole image is cut.
  std::vector<uint8_t> dst(src.size() + 64, 0xCD);

  ClipParam param{};
  param.nSrcWidth = kSrcWidth;
  param.nSrcHeight = kSrcHeight;
  param.nPixelType = c.nPixelType;
  param.pSrcData = src.data();
  param.nSrcLen = static_cast<uint32_t>(src.size());
  param.nOffsetX = c.nX;
  param.nOffsetY = c.nY;
  param.nWidth = c.nWidth;
  param.nHeight = c.nHeight;
  param.pDstBuf = dst.data();
  param.nDstBufSize = static_cast<uint32_t>(src.size());
  ASSERT_EQ(ClipImage(param), c.nExpected);
  if (c.nExpected != ZT_PL_OK) {
    EXPECT_EQ(param.nDstLen, 0u);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xCD));
    return;
  }
  const size_t nRowBytes = static_cast<size_t>(c.nWidth) * nBpp;
  ASSERT_EQ(param.nDstLen, nRowBytes * c.nHeight);
  for (uint32_t y = 0; y < c.nHeight; ++y) {
    // For InnerRgb the first row starts at (2 * 10 + 3) * 3 = byte 69 and is 12 bytes long; output
    // rows follow each other without padding.
    const uint8_t *pExpected = src.data() + ((c.nY + y) * kSrcWidth + c.nX) * nBpp;
    EXPECT_TRUE(std::equal(pExpected, pExpected + nRowBytes, dst.data() + y * nRowBytes)) << "row " << y;
  }
  EXPECT_EQ(dst[param.nDstLen], 0xCD);
}

// RightEdgeRgb just fits (6 + 4 = 10), while OneColumnTooWide reaches 11. In the wrapping cases a
// 32-bit sum would come out small (0xFFFFFFFF + 2 = 1) and pass a plain bounds comparison.
INSTANTIATE_TEST_SUITE_P(
    Regions, PelmoraClip,
    ::testing::Values(ClipCase{"WholeGrey", ZT_PL_PIXEL_MONO8, 0, 0, kSrcWidth, kSrcHeight, ZT_PL_OK},
                      ClipCase{"InnerRgb", ZT_PL_PIXEL_RGB8, 3, 2, 4, 3, ZT_PL_OK},
                      ClipCase{"BottomRightCornerGrey", ZT_PL_PIXEL_MONO8, 9, 5, 1, 1, ZT_PL_OK},
                      ClipCase{"RightEdgeRgb", ZT_PL_PIXEL_RGB8, 6, 0, 4, 6, ZT_PL_OK},
                      ClipCase{"OneColumnTooWide", ZT_PL_PIXEL_RGB8, 7, 0, 4, 1, ZT_PL_ERR_OUT_OF_RANGE},
                      ClipCase{"OneRowTooLow", ZT_PL_PIXEL_MONO8, 0, 4, 1, 3, ZT_PL_ERR_OUT_OF_RANGE},
                      ClipCase{"OffsetWrapsAround", ZT_PL_PIXEL_MONO8, 0xFFFFFFFFu, 0, 2, 1, ZT_PL_ERR_OUT_OF_RANGE},
                      ClipCase{"HeightWrapsAround", ZT_PL_PIXEL_RGB8, 0, 1, 1, 0xFFFFFFFFu, ZT_PL_ERR_OUT_OF_RANGE},
                      ClipCase{"ZeroWidth", ZT_PL_PIXEL_MONO8, 0, 0, 0, 1, ZT_PL_ERR_PARAMETER},
                      ClipCase{"ZeroHeight", ZT_PL_PIXEL_MONO8, 0, 0, 1, 0, ZT_PL_ERR_PARAMETER},
                      ClipCase{"UnknownPixelType", 5, 0, 0, 1, 1, ZT_PL_ERR_UNSUPPORTED}),
    [](const auto &info) { return info.param.name; });

// The result points into both vectors, so they must outlive it and not be resized. The region
// needs 4 * 3 = 12 bytes.
ClipParam GreyClip(const std::vector<uint8_t> &src, std::vector<uint8_t> &dst) {
  ClipParam param{};
  param.nSrcWidth = kSrcWidth;
  param.nSrcHeight = kSrcHeight;
  param.nPixelType = ZT_PL_PIXEL_MONO8;
  param.pSrcData = src.data();
  param.nSrcLen = static_cast<uint32_t>(src.size());
  param.nOffsetX = 1;
  param.nOffsetY = 1;
  param.nWidth = 4;
  param.nHeight = 3;
  param.pDstBuf = dst.data();
  param.nDstBufSize = static_cast<uint32_t>(dst.size());
  return param;
}

TEST(PelmoraClipBuffers, ShortDestinationReportsTheLength) {
  const std::vector<uint8_t> src = Noise(kSrcWidth * kSrcHeight, 1);
  // One byte less than the region needs.
  std::vector<uint8_t> dst(11, 0xCD);
  ClipParam param = GreyClip(src, dst);
  EXPECT_EQ(ClipImage(param), ZT_PL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(param.nDstLen, 12u);
  EXPECT_EQ(dst, std::vector<uint8_t>(11, 0xCD));
}

TEST(PelmoraClipBuffers, SourceShorterThanItsGeometryOrMissing) {
  const std::vector<uint8_t> src = Noise(kSrcWidth * kSrcHeight, 1);
  std::vector<uint8_t> dst(64);
  ClipParam param = GreyClip(src, dst);
  // 59 of 60 bytes still cover the region, whose last pixel is byte 34, so the length is checked
  // against the whole source image.
  param.nSrcLen -= 1;
  EXPECT_EQ(ClipImage(param), ZT_PL_ERR_PARAMETER);
  param = GreyClip(src, dst);
  param.pSrcData = nullptr;
  EXPECT_EQ(ClipImage(param), ZT_PL_ERR_PARAMETER);
  param = GreyClip(src, dst);
  param.pDstBuf = nullptr;
  EXPECT_EQ(ClipImage(param), ZT_PL_ERR_PARAMETER);
  param = GreyClip(src, dst);
  param.nSrcHeight = 0;
  EXPECT_EQ(ClipImage(param), ZT_PL_ERR_PARAMETER);
}

TEST(PelmoraClipBuffers, InPlace) {
  std::vector<uint8_t> image = Noise(kSrcWidth * kSrcHeight, 2);
  const std::vector<uint8_t> original = image;
  // Source rows start at bytes 11, 21 and 31 and land at 0, 4 and 8. Copying the last row first
  // would overwrite byte 11 before the first row is read.
  ClipParam param = GreyClip(image, image);
  ASSERT_EQ(ClipImage(param), ZT_PL_OK);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(image[y * 4 + x], original[(y + 1) * kSrcWidth + x + 1]);
}

}  // namespace
}  // namespace zt::pelmora::test
