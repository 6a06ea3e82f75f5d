// Handles share nothing: threads that each own a handle decode and cut
// images at the same time and get what one thread alone gets.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>

#include "PelmoraTestImages.h"

namespace zt::pelmora::test {
namespace {

// Filled once from dlsym and then only read, so the threads share it without a lock. The pointers
// are good only until dlclose.
struct Entry {
  ZT_PL_CreateHandleFn pCreate;
  ZT_PL_DestroyHandleFn pDestroy;
  ZT_PL_DecodeFn pDecode;
  ZT_PL_ClipFn pClip;
};

// Decodes a file and cuts its centre quarter; empty on any failure.
std::vector<uint8_t> DecodeAndClip(const Entry &entry, ZT_PL_HANDLE hHandle, const std::vector<uint8_t> &file,
                                   uint32_t nType) {
  // Zeroing the record leaves pDstBuf null, which makes the first call a size query.
  DecodeParam decode{};
  decode.pSrcData = file.data();
  decode.nSrcLen = static_cast<uint32_t>(file.size());
  decode.nImageType = nType;
  // For a query this code is the good answer: the file was accepted and nDstLen now holds the
  // length to allocate. Any other code ends the attempt.
  if (entry.pDecode(hHandle, &decode) != ZT_PL_ERR_BUFFER_TOO_SMALL) return {};
  std::vector<uint8_t> image(decode.nDstLen);
  decode.pDstBuf = image.data();
  decode.nDstBufSize = decode.nDstLen;
  if (entry.pDecode(hHandle, &decode) != ZT_PL_OK) return {};

  ClipParam clip{};
  clip.nSrcWidth = decode.nWidth;
  clip.nSrcHeight = decode.nHeight;
  clip.nPixelType = decode.nPixelType;
  clip.pSrcData = image.data();
  clip.nSrcLen = decode.nDstLen;
  clip.nOffsetX = decode.nWidth / 4;
  clip.nOffsetY = decode.nHeight / 4;
  clip.nWidth = decode.nWidth / 2;
  clip.nHeight = decode.nHeight / 2;
  // The whole image's length is more than enough for the cut and is trimmed afterwards. A 64 x 48
  // RGB image gives 9216 bytes here; its 32 x 24 region at (16, 12) keeps 2304.
  std::vector<uint8_t> roi(decode.nDstLen);
  clip.pDstBuf = roi.data();
  clip.nDstBufSize = decode.nDstLen;
  if (entry.pClip(hHandle, &clip) != ZT_PL_OK) return {};
  roi.resize(clip.nDstLen);
  return roi;
}

TEST(PelmoraConcurrency, HandlesOnSeparateThreads) {
  void *pLibrary = dlopen(ZT_PELMORA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pLibrary, nullptr) << dlerror();
  const Entry entry{reinterpret_cast<ZT_PL_CreateHandleFn>(dlsym(pLibrary, "ZT_PL_CreateHandle")),
                    reinterpret_cast<ZT_PL_DestroyHandleFn>(dlsym(pLibrary, "ZT_PL_DestroyHandle")),
                    reinterpret_cast<ZT_PL_DecodeFn>(dlsym(pLibrary, "ZT_PL_Decode")),
                    reinterpret_cast<ZT_PL_ClipFn>(dlsym(pLibrary, "ZT_PL_Clip"))};
  ASSERT_TRUE(entry.pCreate && entry.pDestroy && entry.pDecode && entry.pClip);

  BmpSpec spec;
  spec.nWidth = 64;
  spec.nHeight = 48;
  spec.pixels = Noise(64 * 48 * 3, 6);
  const std::vector<uint8_t> bmp = WriteBmp(spec);
  const std::vector<uint8_t> jpeg = WriteJpeg(80, 60, 3, Noise(80 * 60 * 3, 7), JpegScans::kProgressive);

  ZT_PL_HANDLE hReference = entry.pCreate();
  const std::vector<uint8_t> bmpExpected = DecodeAndClip(entry, hReference, bmp, ZT_PL_IMAGE_BMP);
  const std::vector<uint8_t> jpegExpected = DecodeAndClip(entry, hReference, jpeg, ZT_PL_IMAGE_JPEG);
  entry.pDestroy(hReference);
  // DecodeAndClip reports failure as an empty vector. Without these checks, a library that failed
  // everywhere would compare equal in every thread and pass.
  ASSERT_FALSE(bmpExpected.empty());
  ASSERT_FALSE(jpegExpected.empty());

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  // Each thread writes only its own element, and the main thread reads them after the joins, so no
  // lock or atomic is needed.
  int aMismatches[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while the thread runs; the rest
    // is shared by reference and outlives the joins.
    threads.emplace_back([&, t] {
      ZT_PL_HANDLE hHandle = entry.pCreate();
      for (int r = 0; r < kRounds; ++r) {
        // A mismatch adds 1, so a thread can count up to 40 over its 20 rounds of two files.
        // Counting keeps the gtest checks on the main thread.
        aMismatches[t] += DecodeAndClip(entry, hHandle, bmp, ZT_PL_IMAGE_BMP) != bmpExpected;
        aMismatches[t] += DecodeAndClip(entry, hHandle, jpeg, ZT_PL_IMAGE_JPEG) != jpegExpected;
      }
      entry.pDestroy(hHandle);
    });
  }
  // Joining has to come before dlclose too, since a running thread may still be inside the
  // library's code.
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(aMismatches[t], 0) << "thread " << t;
  dlclose(pLibrary);
}

}  // namespace
}  // namespace zt::pelmora::test
