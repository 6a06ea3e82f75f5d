// The media-library binding, built three times: with libPelmora.so on the
// search path (ZT_MEDIA_PRESENT), with none (ZT_MEDIA_ABSENT) and with a
// stand-in that lacks ZT_PL_Clip (ZT_MEDIA_NOCLIP). The binding is
// process-wide, so each case is its own program.
#include <dlfcn.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <time.h>

#include "Tools/InnerTool.h"
#include "DataStreamLayer/MediaLibrary.h"
#include "PelmoraTestImages.h"
#include "StreamTestKit.h"

using namespace zt_stream_test;
namespace img = zt::pelmora::test;

namespace {

constexpr const char *kSerial = "CAM1";

#ifdef ZT_MEDIA_LIBRARY
// The binding loads "libPelmora.so" by name. Loaded here first by its path,
// the library of this case is the one that name finds, wherever the search
// path leads.
const bool g_bPreloaded = dlopen(ZT_MEDIA_LIBRARY, RTLD_NOW | RTLD_NODELETE) != nullptr;
#endif

std::vector<uint8_t> GreyBmp(uint32_t nWidth, uint32_t nHeight, img::BmpSpec *pSpec = nullptr) {
  img::BmpSpec spec;
  spec.nWidth = static_cast<int32_t>(nWidth);
  spec.nHeight = static_cast<int32_t>(nHeight);
  spec.nBitCount = 8;
  for (uint32_t i = 0; i < 256; ++i) spec.palette.push_back(i * 0x010101u);
  for (uint32_t i = 0; i < nWidth * nHeight; ++i) spec.pixels.push_back(static_cast<uint8_t>(i * 7 + i / nWidth));
  if (pSpec != nullptr) *pSpec = spec;
  return img::WriteBmp(spec);
}

[[maybe_unused]] std::vector<uint8_t> ColourBmp(uint32_t nWidth, uint32_t nHeight, img::BmpSpec *pSpec) {
  img::BmpSpec spec;
  spec.nWidth = static_cast<int32_t>(nWidth);
  spec.nHeight = static_cast<int32_t>(nHeight);
  spec.nBitCount = 24;
  for (uint32_t i = 0; i < nWidth * nHeight * 3; ++i) spec.pixels.push_back(static_cast<uint8_t>(i * 13 + 5));
  *pSpec = spec;
  return img::WriteBmp(spec);
}

// The region (x, y, w, h) of a packed top-down image.
[[maybe_unused]] std::vector<uint8_t> Region(const std::vector<uint8_t> &image, uint32_t nWidth,
                                             uint32_t nBytesPerPixel, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t row = y; row < y + h; ++row) {
    const auto first = image.begin() + (static_cast<size_t>(row) * nWidth + x) * nBytesPerPixel;
    out.insert(out.end(), first, first + static_cast<size_t>(w) * nBytesPerPixel);
  }
  return out;
}

class MediaBinding : public ::testing::Test {
 protected:
  MediaBinding() : m_camera(ZT_DEV_TLTYPE_VIR_U3V, kSerial) {
    m_camera.SetImage(64, 8, kMono8);
    m_camera.SetInt("OffsetX", 4);
    m_camera.SetInt("OffsetY", 2);
  }

  // Lists and loads the camera's folder for its current pixel format.
  void Load() {
    ASSERT_EQ(m_stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
    ASSERT_EQ(m_stream.LoadLocalImages(), GC_ERR_SUCCESS);
  }
  // Fills the frame from loaded image nIndex.
  int Fill(uint32_t nIndex, std::vector<uint8_t> *pScratch = nullptr) {
    m_frame.pBase = m_memory.data();
    m_frame.nSize = m_memory.size();
    m_frame.ResetFill();
    return m_stream.GetLocalImage(m_frame, nIndex, pScratch != nullptr ? pScratch->data() : nullptr,
                                  pScratch != nullptr ? pScratch->size() : 0, m_stream.GetKeyInfo());
  }
  std::vector<uint8_t> Filled() const { return {m_memory.begin(), m_memory.begin() + m_frame.nSizeFilled}; }

  CImageFolders m_folders;
  CFakeCamera m_camera;
  StreamFixture m_fixture{m_camera};
  CDataStreamLayer &m_stream = m_fixture.stream;
  std::vector<uint8_t> m_memory = std::vector<uint8_t>(1 << 16);
  StreamFrame m_frame;
};

#if defined(ZT_MEDIA_PRESENT)

TEST_F(MediaBinding, EveryEntryPointIsFound) {
  ASSERT_TRUE(g_bPreloaded) << dlerror();
  ASSERT_EQ(LoadImageLibrary(), GC_ERR_SUCCESS);
  const MediaLibraryEntries stEntries = GetImageLibraryEntries();
  EXPECT_NE(stEntries.pfnCreateHandle, nullptr);
  EXPECT_NE(stEntries.pfnDestroyHandle, nullptr);
  EXPECT_NE(stEntries.pfnDecode, nullptr);
  EXPECT_NE(stEntries.pfnClip, nullptr);
  EXPECT_EQ(LoadImageLibrary(), GC_ERR_SUCCESS);
}

TEST_F(MediaBinding, GreyFilesDecodedAndClipped) {
  ASSERT_EQ(LoadImageLibrary(), GC_ERR_SUCCESS);
  img::BmpSpec exact, large;
  m_folders.Write(kSerial, "Mono8", "a_exact.bmp", GreyBmp(64, 8, &exact));
  m_folders.Write(kSerial, "Mono8", "b_large.bmp", GreyBmp(81, 13, &large));
  const std::vector<uint8_t> grey = img::Gradient(64, 8, 1);
  m_folders.Write(kSerial, "Mono8", "c_exact.jpg", img::WriteJpeg(64, 8, 1, grey));
  m_folders.Write(kSerial, "Mono8", "d_other.png", {1, 2, 3, 4});
  m_folders.Write(kSerial, "Mono8", "e_small.bmp", GreyBmp(30, 5));
  Load();
  ASSERT_EQ(m_stream.GetLoadedImageCount(), 5u);

  ASSERT_EQ(Fill(0), GC_ERR_SUCCESS);
  EXPECT_EQ(Filled(), img::ExpectedBmpPixels(exact));
  EXPECT_EQ(m_frame.nWidth, 64u);
  EXPECT_EQ(m_frame.nPixelFormat, kMono8);

  // Larger than the region: cut at the camera's offsets.
  ASSERT_EQ(Fill(1), GC_ERR_SUCCESS);
  EXPECT_EQ(Filled(), Region(img::ExpectedBmpPixels(large), 81, 1, 4, 2, 64, 8));
  EXPECT_EQ(m_frame.nWidth, 64u);
  EXPECT_EQ(m_frame.nHeight, 8u);

  ASSERT_EQ(Fill(2), GC_ERR_SUCCESS);
  EXPECT_EQ(m_frame.nSizeFilled, 64u * 8u);
  EXPECT_EQ(m_frame.nDataSize, 64u * 8u);
  EXPECT_EQ(Fill(3), GC_ERR_NOT_IMPLEMENTED);
  // Smaller images come as they are.
  ASSERT_EQ(Fill(4), GC_ERR_SUCCESS);
  EXPECT_EQ(m_frame.nWidth, 30u);
  EXPECT_EQ(m_frame.nHeight, 5u);

  // A buffer too small for the image.
  m_memory.resize(64 * 8 - 1);
  EXPECT_EQ(Fill(0), GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(MediaBinding, ColourFilesAndBayerMosaics) {
  ASSERT_EQ(LoadImageLibrary(), GC_ERR_SUCCESS);
  img::BmpSpec exact, large;
  const std::vector<uint8_t> exactFile = ColourBmp(64, 8, &exact);
  const std::vector<uint8_t> largeFile = ColourBmp(70, 11, &large);
  for (const char *pFolder : {"RGB24", "Bayer8"}) {
    m_folders.Write(kSerial, pFolder, "a_exact.bmp", exactFile);
    m_folders.Write(kSerial, pFolder, "b_large.bmp", largeFile);
  }
  m_folders.Write(kSerial, "RGB24", "c_grey.bmp", GreyBmp(64, 8));

  m_camera.SetEnum("PixelFormat", kRGB8);
  Load();
  ASSERT_EQ(Fill(0), GC_ERR_SUCCESS);
  EXPECT_EQ(Filled(), img::ExpectedBmpPixels(exact));
  ASSERT_EQ(Fill(1), GC_ERR_SUCCESS);
  EXPECT_EQ(Filled(), Region(img::ExpectedBmpPixels(large), 70, 3, 4, 2, 64, 8));
  // A grey image for a colour stream.
  EXPECT_EQ(Fill(2), GC_ERR_INVALID_PARAMETER);

  m_camera.SetEnum("PixelFormat", kBayerRG8);
  Load();
  std::vector<uint8_t> scratch(64 * 8 * 3);
  EXPECT_EQ(Fill(0), GC_ERR_ABORT);  // no scratch for the mosaic
  ASSERT_EQ(Fill(0, &scratch), GC_ERR_SUCCESS);
  std::vector<uint8_t> expected(64 * 8);
  ConvertRGB24ToBayer8(img::ExpectedBmpPixels(exact).data(), expected.data(), 64, 8, BAYER_ORDER_RG);
  EXPECT_EQ(Filled(), expected);
  EXPECT_EQ(m_frame.nPixelFormat, kBayerRG8);
  ASSERT_EQ(Fill(1, &scratch), GC_ERR_SUCCESS);
  const std::vector<uint8_t> region = Region(img::ExpectedBmpPixels(large), 70, 3, 4, 2, 64, 8);
  ConvertRGB24ToBayer8(region.data(), expected.data(), 64, 8, BAYER_ORDER_RG);
  EXPECT_EQ(Filled(), expected);
  // A scratch too small for the region is refused by the clip, not overrun.
  std::vector<uint8_t> shortScratch(64 * 8 * 3 - 1);
  EXPECT_NE(Fill(1, &shortScratch), GC_ERR_SUCCESS);
}

#elif defined(ZT_MEDIA_ABSENT)

TEST_F(MediaBinding, NothingIsFoundAndEveryCallTriesAgain) {
  EXPECT_EQ(LoadImageLibrary(), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(LoadImageLibrary(), GC_ERR_INVALID_HANDLE);
  const MediaLibraryEntries stEntries = GetImageLibraryEntries();
  EXPECT_EQ(stEntries.pfnCreateHandle, nullptr);
  EXPECT_EQ(stEntries.pfnDecode, nullptr);
  EXPECT_EQ(stEntries.pfnClip, nullptr);
}

TEST_F(MediaBinding, ImageFramesFailWithoutCostingCpu) {
  m_folders.Write(kSerial, "Mono8", "a.bmp", GreyBmp(64, 8));
  Load();
  EXPECT_EQ(Fill(0), GC_ERR_RESOURCE_IN_USE);

  m_fixture.AddBuffers(2, 64 * 8);
  ASSERT_EQ(m_stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  timespec cpuStart, cpuEnd;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
  EXPECT_EQ(NextFrame(m_stream, 500), 0u);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
  const double dCpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
  // Half a second of failing fills: a busy loop would burn the whole of it.
  EXPECT_LT(dCpuMs, 100.0);
  EXPECT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(MediaBinding, ACameraWithoutImagesStillShowsThePattern) {
  m_camera.SetEnum("PixelFormat", kMono10);
  m_fixture.AddBuffers(2, 64 * 8 * 2);
  ASSERT_EQ(m_stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_NE(NextFrame(m_stream), 0u);
  EXPECT_EQ(m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

#elif defined(ZT_MEDIA_NOCLIP)

class NoClipBinding : public MediaBinding {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_bPreloaded) << dlerror();
    ASSERT_EQ(LoadImageLibrary(), GC_ERR_SUCCESS);
    void *hLibrary = dlopen("libPelmora.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(hLibrary, nullptr);
    m_pfnCalls = reinterpret_cast<uint32_t (*)()>(dlsym(hLibrary, "ZT_PL_TestDecodeCalls"));
    m_pfnSetMode = reinterpret_cast<void (*)(int)>(dlsym(hLibrary, "ZT_PL_TestSetMode"));
    ASSERT_NE(m_pfnCalls, nullptr);
    ASSERT_NE(m_pfnSetMode, nullptr);
    m_pfnSetMode(0);
  }
  void TearDown() override {
    if (m_pfnSetMode != nullptr) m_pfnSetMode(0);
  }
  // Decode calls made by one fill.
  uint32_t CallsOf(uint32_t nIndex, int *pnRet) {
    const uint32_t nBefore = m_pfnCalls();
    *pnRet = Fill(nIndex);
    return m_pfnCalls() - nBefore;
  }
  uint32_t (*m_pfnCalls)() = nullptr;
  void (*m_pfnSetMode)(int) = nullptr;
};

TEST_F(NoClipBinding, ExactSizesDecodeAndLargerOnesFail) {
  const MediaLibraryEntries stEntries = GetImageLibraryEntries();
  EXPECT_NE(stEntries.pfnDecode, nullptr);
  EXPECT_EQ(stEntries.pfnClip, nullptr);
  img::BmpSpec exact;
  m_folders.Write(kSerial, "Mono8", "a_exact.bmp", GreyBmp(64, 8, &exact));
  m_folders.Write(kSerial, "Mono8", "b_large.bmp", GreyBmp(65, 8));
  Load();
  ASSERT_EQ(Fill(0), GC_ERR_SUCCESS);
  EXPECT_EQ(Filled(), img::ExpectedBmpPixels(exact));
  EXPECT_EQ(Fill(1), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(NoClipBinding, DecodeBufferGrowsOnlyWhenAnImageNeedsMore) {
  m_camera.SetImage(200, 200, kMono8);
  m_folders.Write(kSerial, "Mono8", "a.bmp", GreyBmp(20, 20));
  m_folders.Write(kSerial, "Mono8", "b.bmp", GreyBmp(40, 40));
  m_folders.Write(kSerial, "Mono8", "c.bmp", GreyBmp(10, 10));
  Load();
  int nRet = 0;
  EXPECT_EQ(CallsOf(0, &nRet), 2u);  // the first decode of a stream asks for the length
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(CallsOf(1, &nRet), 2u);  // larger: too small, then again
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(CallsOf(2, &nRet), 1u);  // smaller: fits at once
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(CallsOf(0, &nRet), 0u);  // kept from its first pass
}

TEST_F(NoClipBinding, DecodedImagesAreKeptWhileFileRegionAndFormatStay) {
  img::BmpSpec exact;
  m_folders.Write(kSerial, "Mono8", "a.bmp", GreyBmp(64, 8, &exact));
  m_folders.Write(kSerial, "Mono8", "b.bmp", GreyBmp(30, 5));
  Load();
  int nRet = 0;
  EXPECT_EQ(CallsOf(0, &nRet), 2u);
  ASSERT_EQ(nRet, GC_ERR_SUCCESS);
  const std::vector<uint8_t> first = Filled();
  EXPECT_EQ(first, img::ExpectedBmpPixels(exact));
  // The same bytes and geometry again, without decoding.
  std::fill(m_memory.begin(), m_memory.end(), 0xEE);
  EXPECT_EQ(CallsOf(0, &nRet), 0u);
  ASSERT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(Filled(), first);
  EXPECT_EQ(m_frame.nWidth, 64u);
  EXPECT_EQ(m_frame.nHeight, 8u);
  EXPECT_EQ(m_frame.nPixelFormat, kMono8);
  EXPECT_EQ(CallsOf(1, &nRet), 1u);
  EXPECT_EQ(CallsOf(1, &nRet), 0u);
  EXPECT_EQ(m_frame.nWidth, 30u);
  EXPECT_EQ(m_stream.GetDecodedCacheBytes(), 64u * 8u + 30u * 5u);

  // A buffer too small for the kept image answers as the decoding fill does.
  m_memory.resize(64 * 8 - 1);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);
  EXPECT_EQ(nRet, GC_ERR_BUFFER_TOO_SMALL);
  m_memory.resize(1 << 16);

  // Another region is decoded again, then kept in its place.
  m_camera.SetInt("OffsetX", 0);
  ASSERT_EQ(m_stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);
  EXPECT_EQ(CallsOf(0, &nRet), 0u);
  EXPECT_EQ(Filled(), first);

  // Loading the files again drops everything kept.
  Load();
  EXPECT_EQ(m_stream.GetDecodedCacheBytes(), 0u);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);

  // The bound: an image that does not fit in what is left is not kept.
  m_stream.SetDecodedCacheLimit(600);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);
  EXPECT_EQ(CallsOf(1, &nRet), 1u);
  EXPECT_EQ(CallsOf(1, &nRet), 1u);
  EXPECT_EQ(CallsOf(0, &nRet), 0u);
  EXPECT_EQ(m_stream.GetDecodedCacheBytes(), 64u * 8u);
  m_stream.SetDecodedCacheLimit(100);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);
  EXPECT_EQ(nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.GetDecodedCacheBytes(), 0u);
}

TEST_F(NoClipBinding, ReportedLengthsAreCheckedAgainstTheBuffers) {
  m_folders.Write(kSerial, "Mono8", "a.bmp", GreyBmp(64, 8));
  Load();
  int nRet = 0;
  // A first answer of length 0 is final: nothing is allocated and retried.
  m_pfnSetMode(3);
  EXPECT_EQ(CallsOf(0, &nRet), 1u);
  EXPECT_EQ(nRet, GC_ERR_ERROR);
  m_pfnSetMode(1);
  EXPECT_EQ(Fill(0), GC_ERR_ERROR);
  EXPECT_EQ(m_frame.nSizeFilled, 0u);
  m_pfnSetMode(2);
  EXPECT_EQ(Fill(0), GC_ERR_ERROR);
  m_pfnSetMode(0);
  EXPECT_EQ(Fill(0), GC_ERR_SUCCESS);
}

#else
#error "build with ZT_MEDIA_PRESENT, ZT_MEDIA_ABSENT or ZT_MEDIA_NOCLIP"
#endif

}  // namespace
