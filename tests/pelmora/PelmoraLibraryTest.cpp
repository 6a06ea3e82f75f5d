// libPelmora.so as a caller loads it: the export list, the handle and record
// checks, the size query and the retry it leads to, and a region cut.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "PelmoraTestImages.h"

namespace zt::pelmora::test {
namespace {

// Global symbols the file defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const char *pPath) {
  // Reads the ELF file itself instead of asking dlsym, which can only confirm names already known
  // and would not reveal an extra export. The structures used are the 64-bit ones.
  std::ifstream in(pPath, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that cannot be opened reads as empty and ends here; the empty set then fails the
  // comparison in the export test.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto *pHeader = reinterpret_cast<const Elf64_Ehdr *>(file.data());
  const auto *pSections = reinterpret_cast<const Elf64_Shdr *>(file.data() + pHeader->e_shoff);
  for (size_t i = 0; i < pHeader->e_shnum; ++i) {
    if (pSections[i].sh_type != SHT_DYNSYM) continue;
    // For a symbol table section, sh_link is the index of the string table that holds its names;
    // st_name is an offset into that table.
    const Elf64_Shdr &strings = pSections[pSections[i].sh_link];
    const auto *pSymbols = reinterpret_cast<const Elf64_Sym *>(file.data() + pSections[i].sh_offset);
    for (size_t s = 0; s < pSections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      const unsigned nBind = ELF64_ST_BIND(pSymbols[s].st_info);
      // Undefined entries are imports from other libraries. Weak definitions count as exports
      // because other modules can bind to them just like global ones.
      if (pSymbols[s].st_shndx == SHN_UNDEF || (nBind != STB_GLOBAL && nBind != STB_WEAK)) continue;
      names.insert(file.data() + strings.sh_offset + pSymbols[s].st_name);
    }
  }
  return names;
}

// Loads the library and creates one handle for each test, so no test sees a handle another has
// used.
class PelmoraLibrary : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so the tests can use the entry points and the handle
  // without checking them again.
  void SetUp() override {
    m_pLibrary = dlopen(ZT_PELMORA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_pLibrary, nullptr) << dlerror();
    m_pCreate = reinterpret_cast<ZT_PL_CreateHandleFn>(dlsym(m_pLibrary, "ZT_PL_CreateHandle"));
    m_pDestroy = reinterpret_cast<ZT_PL_DestroyHandleFn>(dlsym(m_pLibrary, "ZT_PL_DestroyHandle"));
    m_pDecode = reinterpret_cast<ZT_PL_DecodeFn>(dlsym(m_pLibrary, "ZT_PL_Decode"));
    m_pClip = reinterpret_cast<ZT_PL_ClipFn>(dlsym(m_pLibrary, "ZT_PL_Clip"));
    ASSERT_TRUE(m_pCreate && m_pDestroy && m_pDecode && m_pClip);
    m_hHandle = m_pCreate();
    ASSERT_NE(m_hHandle, nullptr);
  }
  // Also runs after a SetUp that stopped halfway, hence the null checks. The handle goes first
  // because destroying it calls code that dlclose may unmap.
  void TearDown() override {
    if (m_hHandle != nullptr) {
      EXPECT_EQ(m_pDestroy(m_hHandle), ZT_PL_OK);
    }
    if (m_pLibrary != nullptr) dlclose(m_pLibrary);
  }

  void *m_pLibrary = nullptr;
  ZT_PL_CreateHandleFn m_pCreate = nullptr;
  ZT_PL_DestroyHandleFn m_pDestroy = nullptr;
  ZT_PL_DecodeFn m_pDecode = nullptr;
  ZT_PL_ClipFn m_pClip = nullptr;
  ZT_PL_HANDLE m_hHandle = nullptr;
};

// Comparing whole sets catches a missing entry point as well as an internal symbol that leaks out.
TEST_F(PelmoraLibrary, ExportsExactlyTheFourEntryPoints) {
  const std::set<std::string> expected = {"ZT_PL_CreateHandle", "ZT_PL_DestroyHandle", "ZT_PL_Decode", "ZT_PL_Clip"};
  EXPECT_EQ(DefinedDynamicSymbols(ZT_PELMORA_LIBRARY), expected);
}

// The caller's sequence: no buffer, then a short one, then the exact length.
TEST_F(PelmoraLibrary, SizeQueryThenDecode) {
  BmpSpec spec;
  spec.nWidth = 7;
  spec.nHeight = 5;
  spec.pixels = Noise(7 * 5 * 3, 3);
  const std::vector<uint8_t> bmp = WriteBmp(spec);
  const std::vector<uint8_t> jpeg = WriteJpeg(9, 4, 1, Gradient(9, 4, 1));

  struct Expect {
    const std::vector<uint8_t> *pFile;
    uint32_t nType, nWidth, nHeight, nPixelType, nLength;
  };
  // Lengths are those of packed pixels: 7 x 5 x 3 = 105 for the BMP, although its file pads each
  // 21-byte row to 24, and 9 x 4 x 1 = 36 for the grey JPEG.
  for (const Expect &e : {Expect{&bmp, ZT_PL_IMAGE_BMP, 7, 5, ZT_PL_PIXEL_RGB8, 105},
                          Expect{&jpeg, ZT_PL_IMAGE_JPEG, 9, 4, ZT_PL_PIXEL_MONO8, 36}}) {
    // One record serves all the calls below, so each step changes only the buffer fields and
    // starts from what the call before left in the others.
    DecodeParam param{};
    param.pSrcData = e.pFile->data();
    param.nSrcLen = static_cast<uint32_t>(e.pFile->size());
    param.nImageType = e.nType;
    ASSERT_EQ(m_pDecode(m_hHandle, &param), ZT_PL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(param.nWidth, e.nWidth);
    EXPECT_EQ(param.nHeight, e.nHeight);
    EXPECT_EQ(param.nPixelType, e.nPixelType);
    EXPECT_EQ(param.nDstLen, e.nLength);

    // A size without a buffer is still no buffer.
    param.nDstBufSize = 1 << 20;
    EXPECT_EQ(m_pDecode(m_hHandle, &param), ZT_PL_ERR_BUFFER_TOO_SMALL);

    // The 16 extra bytes are a guard zone: the fill value 0xCD shows whether a decode wrote past
    // the length it reported.
    std::vector<uint8_t> out(e.nLength + 16, 0xCD);
    param.pDstBuf = out.data();
    param.nDstBufSize = e.nLength - 1;
    EXPECT_EQ(m_pDecode(m_hHandle, &param), ZT_PL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(param.nDstLen, e.nLength);
    // One byte short, 104 for the BMP or 35 for the JPEG, must leave the whole buffer untouched,
    // not partly filled.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xCD));

    param.nDstBufSize = e.nLength;
    ASSERT_EQ(m_pDecode(m_hHandle, &param), ZT_PL_OK);
    EXPECT_EQ(param.nDstLen, e.nLength);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + e.nLength, out.end()), std::vector<uint8_t>(16, 0xCD));

    // A larger buffer from an earlier, larger image serves as it is.
    param.nDstBufSize = static_cast<uint32_t>(out.size());
    EXPECT_EQ(m_pDecode(m_hHandle, &param), ZT_PL_OK);
    EXPECT_EQ(param.nDstLen, e.nLength);
  }
}

// Each call breaks one thing and keeps the other argument usable where it can, so that the code
// returned belongs to that one fault.
TEST_F(PelmoraLibrary, RefusesBadHandlesAndRecords) {
  const std::vector<uint8_t> bmp = WriteBmp(BmpSpec{1, 1, false, 24, 40, 0, {}, {}, {1, 2, 3}});
  DecodeParam decode{};
  decode.pSrcData = bmp.data();
  decode.nSrcLen = static_cast<uint32_t>(bmp.size());
  ClipParam clip{};
  // A readable address that no create call returned, to tell a check of the handle from a mere
  // null check.
  uint64_t notAHandle = 0;

  EXPECT_EQ(m_pDecode(nullptr, &decode), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pDecode(&notAHandle, &decode), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pDecode(m_hHandle, nullptr), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pClip(nullptr, &clip), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pClip(&notAHandle, &clip), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pClip(m_hHandle, nullptr), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pDestroy(nullptr), ZT_PL_ERR_PARAMETER);
  EXPECT_EQ(m_pDestroy(&notAHandle), ZT_PL_ERR_PARAMETER);

  // The source is still a well-formed BMP, so only the type can be the reason for the refusal.
  decode.nImageType = 2;
  EXPECT_EQ(m_pDecode(m_hHandle, &decode), ZT_PL_ERR_UNSUPPORTED);
  decode.nImageType = ZT_PL_IMAGE_BMP;
  // The length stays nonzero, so this is a missing source and not an empty one.
  decode.pSrcData = nullptr;
  EXPECT_EQ(m_pDecode(m_hHandle, &decode), ZT_PL_ERR_PARAMETER);
  // A JPEG passed as a BMP and the other way round.
  decode.pSrcData = bmp.data();
  decode.nImageType = ZT_PL_IMAGE_JPEG;
  EXPECT_EQ(m_pDecode(m_hHandle, &decode), ZT_PL_ERR_CORRUPT);
}

// A 1024 x 768 image cut to a 640 x 480 region at (10, 20), as a stream with
// that region of interest does.
TEST_F(PelmoraLibrary, DecodeAndClipRegionOfInterest) {
  BmpSpec spec;
  spec.nWidth = 1024;
  spec.nHeight = 768;
  spec.pixels = Noise(1024 * 768 * 3, 8);
  const std::vector<uint8_t> bmp = WriteBmp(spec);

  // The type is left at zero, and the test relies on the library taking that as a BMP.
  DecodeParam decode{};
  decode.pSrcData = bmp.data();
  decode.nSrcLen = static_cast<uint32_t>(bmp.size());
  ASSERT_EQ(m_pDecode(m_hHandle, &decode), ZT_PL_ERR_BUFFER_TOO_SMALL);
  std::vector<uint8_t> image(decode.nDstLen);
  decode.pDstBuf = image.data();
  decode.nDstBufSize = static_cast<uint32_t>(image.size());
  ASSERT_EQ(m_pDecode(m_hHandle, &decode), ZT_PL_OK);

  std::vector<uint8_t> roi(640 * 480 * 3);
  ClipParam clip{};
  clip.nSrcWidth = decode.nWidth;
  clip.nSrcHeight = decode.nHeight;
  clip.nPixelType = decode.nPixelType;
  clip.pSrcData = image.data();
  // The source length is the decoded length, 1024 x 768 x 3 = 2359296 bytes; the region needs 640
  // x 480 x 3 = 921600.
  clip.nSrcLen = decode.nDstLen;
  clip.nOffsetX = 10;
  clip.nOffsetY = 20;
  clip.nWidth = 640;
  clip.nHeight = 480;
  clip.pDstBuf = roi.data();
  clip.nDstBufSize = static_cast<uint32_t>(roi.size());
  ASSERT_EQ(m_pClip(m_hHandle, &clip), ZT_PL_OK);
  EXPECT_EQ(clip.nDstLen, roi.size());
  for (size_t y = 0; y < 480; ++y) {
    // Rows are compared with the pixels the BMP was written from, not with the decoded image, so a
    // mistake in either the decode or the cut shows. Region row 0 starts at source byte (20 x 1024
    // + 10) x 3 = 61470.
    const uint8_t *pRow = spec.pixels.data() + ((20 + y) * 1024 + 10) * 3;
    EXPECT_TRUE(std::equal(pRow, pRow + 640 * 3, roi.data() + y * 640 * 3)) << "row " << y;
  }
}

}  // namespace
}  // namespace zt::pelmora::test
