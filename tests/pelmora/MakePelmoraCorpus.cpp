// Writes the seed files of the BMP and JPEG fuzz targets:
//   pelmora_make_corpus <corpus folder>   (creates bmp/ and jpeg/ inside it)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "PelmoraTestImages.h"

using namespace zt::pelmora::test;

namespace {

// A path that cannot be opened leaves the stream failed, so the write does nothing and the result
// is false. An existing seed of the same name is replaced.
bool Save(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The fixed seed makes repeated runs write the same bytes. WriteBmp takes one index per pixel for
// 8-bit files and an R, G, B triple otherwise, even at 32 bits: 7 x 3 at 8 bits needs 21 bytes, 3
// x 2 at 32 bits needs 18.
BmpSpec Spec(int32_t nWidth, int32_t nHeight, uint16_t nBitCount) {
  BmpSpec spec;
  spec.nWidth = nWidth;
  spec.nHeight = nHeight;
  spec.nBitCount = nBitCount;
  spec.pixels = Noise(static_cast<size_t>(nWidth) * nHeight * (nBitCount == 8 ? 1 : 3), 1);
  return spec;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  std::filesystem::create_directories(root / "bmp");
  std::filesystem::create_directories(root / "jpeg");

  BmpSpec grey = Spec(7, 3, 8);
  // Entry i is the grey 0x00iiiiii, so 128 becomes 0x808080. All 256 entries are needed because
  // the noise can hold any index.
  for (uint32_t i = 0; i < 256; ++i) grey.palette.push_back(i << 16 | i << 8 | i);
  BmpSpec palette = Spec(6, 2, 8);
  palette.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  // Brings the noise down to 0..3, the range of the four-entry palette.
  for (uint8_t &i : palette.pixels) i %= 4;
  BmpSpec topDown = Spec(3, 4, 24);
  topDown.bTopDown = true;
  BmpSpec bitfields = Spec(3, 2, 32);
  bitfields.nCompression = 3;
  // Red sits in the low byte here, the reverse of the default masks.
  bitfields.aMasks = {0x000000FFu, 0x0000FF00u, 0x00FF0000u};
  BmpSpec v5 = Spec(4, 2, 32);
  v5.nCompression = 3;
  // A header this long has room for the masks inside it, so WriteBmp adds no separate mask block.
  v5.nHeaderSize = 124;

  // The chain stops at the first failed write; seeds saved before it stay on disk.
  bool bOk = Save(root / "bmp" / "grey8_7x3.bmp", WriteBmp(grey)) &&
             Save(root / "bmp" / "palette8_6x2.bmp", WriteBmp(palette)) &&
             Save(root / "bmp" / "rgb24_5x3.bmp", WriteBmp(Spec(5, 3, 24))) &&
             Save(root / "bmp" / "rgb24_topdown_3x4.bmp", WriteBmp(topDown)) &&
             Save(root / "bmp" / "rgb32_bitfields_3x2.bmp", WriteBmp(bitfields)) &&
             Save(root / "bmp" / "rgb32_v5_4x2.bmp", WriteBmp(v5));
  bOk = bOk && Save(root / "jpeg" / "grey_17x9.jpg", WriteJpeg(17, 9, 1, Gradient(17, 9, 1))) &&
        Save(root / "jpeg" / "colour_33x17.jpg", WriteJpeg(33, 17, 3, Gradient(33, 17, 3))) &&
        Save(root / "jpeg" / "colour_progressive_20x12.jpg",
             WriteJpeg(20, 12, 3, Gradient(20, 12, 3), JpegScans::kProgressive)) &&
        Save(root / "jpeg" / "grey_1x1.jpg", WriteJpeg(1, 1, 1, {128}));
  return bOk ? 0 : 1;
}
