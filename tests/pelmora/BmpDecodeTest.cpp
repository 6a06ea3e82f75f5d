// BMP decoding: the layouts the library accepts, and files that must fail
// cleanly without a byte written.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PelmoraTestImages.h"

namespace zt::pelmora::test {
namespace {

// Builds small BMP files in memory, decodes them and compares pixels or error codes. Helpers
// describe a picture as a BmpSpec, WriteBmp turns it into bytes, and a patch may then edit those
// bytes so that headers and contents disagree. One suite decodes the accepted layouts, one feeds
// in lying headers, and the last test cuts good files at every length. Grey palettes fall from 255
// instead of rising from 0, so no index equals its grey value and a decoder that merely copied
// indices would be caught.
std::vector<uint32_t> GreyPalette(size_t nEntries) {
  std::vector<uint32_t> palette;
  for (size_t i = 0; i < nEntries; ++i) {
    const uint32_t v = static_cast<uint32_t>(255 - i);
    palette.push_back(v << 16 | v << 8 | v);
  }
  return palette;
}

// Yields indices from 0 to nRange - 1. The range must not be 0, and 256 leaves the noise bytes
// unchanged.
std::vector<uint8_t> Indices(size_t nCount, uint32_t nRange, uint32_t nSeed) {
  std::vector<uint8_t> indices = Noise(nCount, nSeed);
  for (uint8_t &i : indices) i = static_cast<uint8_t>(i % nRange);
  return indices;
}

// Holds three bytes per pixel for 32-bit files too. The height must be positive here because it
// enters the size calculation; a top-down file is requested through bTopDown, not through a
// negative height.
BmpSpec Rgb(int32_t nWidth, int32_t nHeight, uint16_t nBitCount, uint32_t nSeed) {
  BmpSpec spec;
  spec.nWidth = nWidth;
  spec.nHeight = nHeight;
  spec.nBitCount = nBitCount;
  spec.pixels = Noise(static_cast<size_t>(nWidth) * nHeight * 3, nSeed);
  return spec;
}

// The index range is separate from the palette size, so a case can use indices that have no
// palette entry.
BmpSpec Paletted(int32_t nWidth, int32_t nHeight, std::vector<uint32_t> palette, uint32_t nIndexRange) {
  BmpSpec spec;
  spec.nWidth = nWidth;
  spec.nHeight = nHeight;
  spec.nBitCount = 8;
  spec.palette = std::move(palette);
  spec.pixels = Indices(static_cast<size_t>(nWidth) * nHeight, nIndexRange, 7);
  return spec;
}

struct ValidCase {
  std::string name;
  BmpSpec spec;
  // Edits the finished file and may be null. The expected pixels come from the unpatched spec, so
  // a patch must leave the picture itself unchanged.
  std::function<void(std::vector<uint8_t> &)> patch;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const ValidCase &c, std::ostream *pOut) { *pOut << c.name; }

// The names become part of the test names, so they must be unique and consist of letters and
// digits.
std::vector<ValidCase> ValidCases() {
  std::vector<ValidCase> cases;
  // Rows are padded to four bytes: five pixels take 15 bytes and one byte of padding, which the
  // decoder must skip.
  cases.push_back({"Rgb24BottomUpOddWidth", Rgb(5, 3, 24, 1), nullptr});
  BmpSpec topDown = Rgb(3, 4, 24, 2);
  topDown.bTopDown = true;
  cases.push_back({"Rgb24TopDown", topDown, nullptr});
  // A palette of pure greys must decode to one byte per pixel; the coloured palettes below give
  // three.
  cases.push_back({"GreyPaletteOddWidth", Paletted(7, 3, GreyPalette(256), 256), nullptr});
  cases.push_back({"GreyPaletteCountZeroMeansAll", Paletted(6, 2, GreyPalette(256), 256),
                   [](std::vector<uint8_t> &f) { Put32(f, kBmpColoursUsed, 0); }});
  // All five entries are used, as the indices run from 0 to 4.
  cases.push_back({"ColourPalette", Paletted(6, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x808080}, 5), nullptr});
  // Indices reach 7 while the palette has three entries, so 3 to 7 must come out black instead of
  // reading past the palette.
  cases.push_back({"IndexPastShortPaletteIsBlack", Paletted(9, 2, {0xFF0000, 0x00FF00, 0x0000FF}, 8), nullptr});
  BmpSpec grey1 = Paletted(1, 1, GreyPalette(2), 2);
  grey1.bTopDown = true;
  cases.push_back({"OnePixelTopDownGrey", grey1, nullptr});
  cases.push_back({"Rgb32", Rgb(3, 3, 32, 3), nullptr});
  BmpSpec rgba = Rgb(3, 2, 32, 4);
  // Compression 3 means that masks locate the channels. With the 40-byte header they follow it at
  // offset 54.
  rgba.nCompression = 3;
  rgba.aMasks = {0x000000FFu, 0x0000FF00u, 0x00FF0000u};
  rgba.bTopDown = true;
  cases.push_back({"Rgb32BitfieldsAfterInfoHeader", rgba, nullptr});
  BmpSpec v5 = Rgb(4, 2, 32, 5);
  v5.nCompression = 3;
  v5.nHeaderSize = 124;
  // These masks leave bits 16 to 23 unused, so a decoder that takes the top byte as the spare one
  // fails here.
  v5.aMasks = {0x0000FF00u, 0xFF000000u, 0x000000FFu};
  cases.push_back({"Rgb32BitfieldsInV5Header", v5, nullptr});
  BmpSpec v4 = Rgb(2, 2, 24, 6);
  v4.nHeaderSize = 108;
  cases.push_back({"Rgb24V4Header", v4, nullptr});
  // The last row of the file (the top row of a bottom-up image) may omit its padding.
  cases.push_back({"LastRowWithoutPadding", Rgb(5, 3, 24, 8), [](std::vector<uint8_t> &f) { f.pop_back(); }});
  return cases;
}

class PelmoraBmpValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(PelmoraBmpValid, DecodesToPackedTopDownRows) {
  const ValidCase &c = GetParam();
  std::vector<uint8_t> file = WriteBmp(c.spec);
  // Calling an empty std::function throws, hence the test.
  if (c.patch) c.patch(file);
  const Decoded d = DecodeWithQuery(file, ZT_PL_IMAGE_BMP);
  const std::vector<uint8_t> expected = ExpectedBmpPixels(c.spec);
  const size_t nPixels = static_cast<size_t>(c.spec.nWidth) * c.spec.nHeight;
  // The type follows from the size: one expected byte per pixel means grey, otherwise RGB.
  const uint32_t nType = expected.size() == nPixels ? ZT_PL_PIXEL_MONO8 : ZT_PL_PIXEL_RGB8;

  // The size query succeeds by answering that the buffer is too small. Both return codes are
  // asserted because the checks below mean nothing after a failure.
  ASSERT_EQ(d.nQueryRet, ZT_PL_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(d.nRet, ZT_PL_OK);
  EXPECT_EQ(d.param.nWidth, static_cast<uint32_t>(c.spec.nWidth));
  EXPECT_EQ(d.param.nHeight, static_cast<uint32_t>(c.spec.nHeight));
  EXPECT_EQ(d.param.nPixelType, nType);
  EXPECT_EQ(d.param.nDstLen, expected.size());
  EXPECT_EQ(d.pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PelmoraBmpValid, ::testing::ValuesIn(ValidCases()),
                         [](const auto &info) { return info.param.name; });

// Files whose headers lie. Each must fail the size query and the decode with
// the same code, report nothing and leave the output buffer alone.
struct HostileCase {
  std::string name;
  // A function instead of finished bytes, so each file is built when its test runs and not while
  // the cases are being listed.
  std::function<std::vector<uint8_t>()> make;
  uint32_t nExpected;
};

void PrintTo(const HostileCase &c, std::ostream *pOut) { *pOut << c.name; }

std::vector<uint8_t> Base24() { return WriteBmp(Rgb(4, 3, 24, 11)); }
std::vector<uint8_t> Base8() { return WriteBmp(Paletted(4, 4, GreyPalette(16), 16)); }
std::vector<uint8_t> Base32Bitfields() {
  BmpSpec spec = Rgb(2, 2, 32, 12);
  spec.nCompression = 3;
  return WriteBmp(spec);
}

template <typename Base>
std::function<std::vector<uint8_t>()> With(Base base, std::function<void(std::vector<uint8_t> &)> patch) {
  // Base and patch are captured by copy because the returned function outlives this call. Every
  // call builds a fresh file, so patches never pile up.
  return [base, patch] {
    std::vector<uint8_t> f = base();
    patch(f);
    return f;
  };
}

std::function<void(std::vector<uint8_t> &)> Set32(size_t nOffset, uint32_t nValue) {
  // Captured by value: the parameters are gone by the time the patch is applied.
  return [=](std::vector<uint8_t> &f) { Put32(f, nOffset, nValue); };
}

std::function<void(std::vector<uint8_t> &)> Set16(size_t nOffset, uint16_t nValue) {
  return [=](std::vector<uint8_t> &f) { Put16(f, nOffset, nValue); };
}

// The code tells the kind of refusal: corrupt for headers that contradict themselves or the file,
// unsupported for formats that are not decoded, too large for excessive dimensions.
std::vector<HostileCase> HostileCases() {
  // Several values sit just past a limit. The 24-bit base has 54 header bytes and 36 pixel bytes,
  // so a pixel offset of 55 needs 91 of its 90 bytes. The paletted base has 134 bytes, and a
  // header of 124 would end at 138.
  return {
      {"Empty", With(Base24, [](auto &f) { f.clear(); }), ZT_PL_ERR_CORRUPT},
      {"NoSignature", With(Base24, [](auto &f) { f[1] = 'X'; }), ZT_PL_ERR_CORRUPT},
      {"CutInsideInfoHeader", With(Base24, [](auto &f) { f.resize(30); }), ZT_PL_ERR_CORRUPT},
      {"InfoHeaderLongerThanFile", With(Base8, Set32(kBmpHeaderSize, 124)), ZT_PL_ERR_CORRUPT},
      {"CoreHeader", With(Base24, Set32(kBmpHeaderSize, 12)), ZT_PL_ERR_UNSUPPORTED},
      {"HugeHeaderSize", With(Base24, Set32(kBmpHeaderSize, 0xFFFFFFF0u)), ZT_PL_ERR_UNSUPPORTED},
      {"ZeroWidth", With(Base24, Set32(kBmpWidth, 0)), ZT_PL_ERR_CORRUPT},
      {"NegativeWidth", With(Base24, Set32(kBmpWidth, static_cast<uint32_t>(-4))), ZT_PL_ERR_CORRUPT},
      {"ZeroHeight", With(Base24, Set32(kBmpHeight, 0)), ZT_PL_ERR_CORRUPT},
      {"MostNegativeHeight", With(Base24, Set32(kBmpHeight, 0x80000000u)), ZT_PL_ERR_CORRUPT},
      {"HugeWidth", With(Base24, Set32(kBmpWidth, 0x7FFFFFFFu)), ZT_PL_ERR_TOO_LARGE},
      {"SizeOverflows32Bits",
       With(Base8,
            [](auto &f) {
              // The product is 2 to the power of 32, which wraps to 0 in 32-bit arithmetic and
              // would then look like an empty picture.
              Put32(f, kBmpWidth, 0x10000);
              Put32(f, kBmpHeight, 0x10000);
            }),
       ZT_PL_ERR_TOO_LARGE},
      {"PlausibleSizeInShortFile",
       With(Base24,
            [](auto &f) {
              // The dimensions are acceptable and a negative height only means top-down, so it is
              // the comparison with the file length that must refuse this: about 3 MB of pixels
              // are claimed.
              Put32(f, kBmpWidth, 1000);
              Put32(f, kBmpHeight, static_cast<uint32_t>(-1000));
            }),
       ZT_PL_ERR_CORRUPT},
      {"PixelOffsetPastEnd",
       With(Base24, [](auto &f) { Put32(f, kBmpPixelOffset, static_cast<uint32_t>(f.size() + 1)); }),
       ZT_PL_ERR_CORRUPT},
      {"PixelOffsetMax", With(Base24, Set32(kBmpPixelOffset, 0xFFFFFFFFu)), ZT_PL_ERR_CORRUPT},
      {"PixelOffsetInsideHeaders", With(Base24, Set32(kBmpPixelOffset, 20)), ZT_PL_ERR_CORRUPT},
      {"PixelsMissingOneByte", With(Base24, Set32(kBmpPixelOffset, 55)), ZT_PL_ERR_CORRUPT},
      {"PaletteCountTooLarge", With(Base8, Set32(kBmpColoursUsed, 257)), ZT_PL_ERR_CORRUPT},
      // All 257 entries lie before the pixels: only the 256-entry bound refuses it.
      {"PaletteOf257EntriesThatFit", [] { return WriteBmp(Paletted(4, 4, GreyPalette(257), 256)); }, ZT_PL_ERR_CORRUPT},
      {"PaletteCountMax", With(Base8, Set32(kBmpColoursUsed, 0xFFFFFFFFu)), ZT_PL_ERR_CORRUPT},
      {"PaletteRunsIntoPixels", With(Base8, Set32(kBmpColoursUsed, 0)), ZT_PL_ERR_CORRUPT},
      {"TwoPlanes", With(Base24, Set16(kBmpPlanes, 2)), ZT_PL_ERR_CORRUPT},
      {"OneBit", With(Base24, Set16(kBmpBitCount, 1)), ZT_PL_ERR_UNSUPPORTED},
      {"SixteenBit", With(Base24, Set16(kBmpBitCount, 16)), ZT_PL_ERR_UNSUPPORTED},
      {"Rle8", With(Base8, Set32(kBmpCompression, 1)), ZT_PL_ERR_UNSUPPORTED},
      {"EmbeddedJpeg", With(Base24, Set32(kBmpCompression, 4)), ZT_PL_ERR_UNSUPPORTED},
      {"BitfieldsOn24Bit", With(Base24, Set32(kBmpCompression, 3)), ZT_PL_ERR_UNSUPPORTED},
      {"MaskNotWholeByte", With(Base32Bitfields, Set32(54, 0x00FF00F0u)), ZT_PL_ERR_UNSUPPORTED},
      {"TwoChannelsOneByte", With(Base32Bitfields, Set32(58, 0x00FF0000u)), ZT_PL_ERR_UNSUPPORTED},
      {"MasksPastEnd", With(Base32Bitfields, [](auto &f) { f.resize(58); }), ZT_PL_ERR_CORRUPT},
  };
}

class PelmoraBmpHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(PelmoraBmpHostile, FailsCleanly) {
  const std::vector<uint8_t> file = GetParam().make();
  // The fill value makes stray writes visible, and the ample size keeps a small buffer from being
  // the reason for the failure.
  std::vector<uint8_t> out(1 << 20, 0xCD);
  ImageInfo info;
  // Without a buffer this is the size query. It must name the real error and not ask for a larger
  // buffer.
  EXPECT_EQ(DecodeBmp(file.data(), file.size(), nullptr, 0, info), GetParam().nExpected);
  // A caller may allocate by this length, so it must not come from a refused header.
  EXPECT_EQ(info.nLength, 0u);

  DecodeParam param{};
  param.pSrcData = file.data();
  param.nSrcLen = static_cast<uint32_t>(file.size());
  param.nImageType = ZT_PL_IMAGE_BMP;
  param.pDstBuf = out.data();
  param.nDstBufSize = static_cast<uint32_t>(out.size());
  // Nonzero start values, so that the zeros checked below prove that the call cleared the fields.
  param.nWidth = param.nHeight = param.nDstLen = param.nPixelType = 99;
  EXPECT_EQ(DecodeImage(param), GetParam().nExpected);
  EXPECT_EQ(param.nWidth, 0u);
  EXPECT_EQ(param.nHeight, 0u);
  EXPECT_EQ(param.nDstLen, 0u);
  EXPECT_EQ(param.nPixelType, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xCD));
}

INSTANTIATE_TEST_SUITE_P(Headers, PelmoraBmpHostile, ::testing::ValuesIn(HostileCases()),
                         [](const auto &info) { return info.param.name; });

// Every cut of a file fails; the exact-length copy of the bytes lets ASan see
// any read past the end.
TEST(PelmoraBmpTruncated, EveryShorterPrefixFails) {
  for (const std::vector<uint8_t> &file : {Base24(), Base8(), Base32Bitfields()}) {
    // Stops before the full length, which would decode. Length 0 is covered by the empty case
    // above.
    for (size_t nLen = 1; nLen < file.size(); ++nLen) {
      const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(nLen));
      // The largest of the three pictures needs 36 bytes, so the output size cannot cause the
      // error.
      std::vector<uint8_t> out(4096);
      ImageInfo info;
      // Rows here are 12, 4 and 8 bytes long and need no padding, so losing even the last byte
      // cuts into a pixel. That is why no prefix is accepted, unlike the valid file that lacks
      // only its padding.
      EXPECT_EQ(DecodeBmp(prefix.data(), prefix.size(), out.data(), out.size(), info), ZT_PL_ERR_CORRUPT)
          << "length " << nLen << " of " << file.size();
    }
  }
}

}  // namespace
}  // namespace zt::pelmora::test
