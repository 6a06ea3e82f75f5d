/*
 * Builds BMP and JPEG files in memory from raw samples and runs the two-step decode that tests
 * compare with those samples. Gradient or Noise supplies packed top-down samples, WriteBmp lays
 * them out byte by byte, and WriteJpeg passes them to libjpeg. ExpectedBmpPixels works out a BMP's
 * decoded form from the same spec, without reading the file back. The functions share no state,
 * and equal arguments give equal samples, so failures repeat.
 */
#include "PelmoraTestImages.h"

#include <cstdio>
#include <random>
#include <cstdlib>

#include <jpeglib.h>

namespace zt::pelmora::test {

// Writes the low byte first, as BMP needs on any host: 0x1234 becomes 34 12. An offset past the
// end throws instead of growing the vector.
void Put16(std::vector<uint8_t> &bytes, size_t nOffset, uint16_t nValue) {
  bytes.at(nOffset) = static_cast<uint8_t>(nValue);
  bytes.at(nOffset + 1) = static_cast<uint8_t>(nValue >> 8);
}

void Put32(std::vector<uint8_t> &bytes, size_t nOffset, uint32_t nValue) {
  for (size_t i = 0; i < 4; ++i) bytes.at(nOffset + i) = static_cast<uint8_t>(nValue >> (8 * i));
}

// Works out every offset first, then fills a file of the final size: headers, masks if separate,
// palette, pixel rows. Both dimensions must be given as positive numbers, even for a top-down
// file.
std::vector<uint8_t> WriteBmp(const BmpSpec &spec) {
  const size_t nWidth = static_cast<size_t>(spec.nWidth);
  const size_t nHeight = static_cast<size_t>(spec.nHeight);
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
  // = 4 words, so 16 bytes for 15 of data.
  const size_t nStride = (nWidth * spec.nBitCount + 31) / 32 * 4;
  // A 40-byte header has no mask fields, so 12 bytes follow it. Longer headers hold the masks at
  // the same file offset, 14 + 40 = 54, which is why one write below serves both.
  const bool bMasksAfterHeader = spec.nCompression == 3 && spec.nHeaderSize == 40;
  const size_t nPaletteOffset = 14 + spec.nHeaderSize + (bMasksAfterHeader ? 12 : 0);
  const size_t nPixelOffset = nPaletteOffset + spec.palette.size() * 4;
  // The zero fill also supplies the row padding and the header fields not set below.
  std::vector<uint8_t> file(nPixelOffset + nStride * nHeight, 0);

  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(file.size()));
  Put32(file, kBmpPixelOffset, static_cast<uint32_t>(nPixelOffset));
  Put32(file, kBmpHeaderSize, spec.nHeaderSize);
  Put32(file, kBmpWidth, static_cast<uint32_t>(spec.nWidth));
  // A negative height marks a top-down file; the cast keeps its two's complement bits, so -4 is
  // stored as 0xFFFFFFFC.
  Put32(file, kBmpHeight, static_cast<uint32_t>(spec.bTopDown ? -spec.nHeight : spec.nHeight));
  Put16(file, kBmpPlanes, 1);
  Put16(file, kBmpBitCount, spec.nBitCount);
  Put32(file, kBmpCompression, spec.nCompression);
  Put32(file, 34, static_cast<uint32_t>(nStride * nHeight));
  Put32(file, kBmpColoursUsed, static_cast<uint32_t>(spec.palette.size()));
  if (spec.nCompression == 3)
    for (size_t i = 0; i < 3; ++i) Put32(file, 54 + i * 4, spec.aMasks[i]);
  for (size_t i = 0; i < spec.palette.size(); ++i) Put32(file, nPaletteOffset + i * 4, spec.palette[i]);

  for (size_t y = 0; y < nHeight; ++y) {
    // Bottom-up files store the last image row first: with height 3, row 0 goes to stored row 2.
    uint8_t *pRow = file.data() + nPixelOffset + (spec.bTopDown ? y : nHeight - 1 - y) * nStride;
    for (size_t x = 0; x < nWidth; ++x) {
      if (spec.nBitCount == 8) {
        pRow[x] = spec.pixels.at(y * nWidth + x);
        continue;
      }
      const uint8_t *pRgb = &spec.pixels.at((y * nWidth + x) * 3);
      uint8_t *pPixel = pRow + x * (spec.nBitCount / 8);
      if (spec.nCompression == 3) {
        // Bits outside the masks get a nonzero pattern, 0xA5000000 with the default masks, so a
        // decoder that lets them into a colour gives visibly wrong pixels.
        uint32_t nValue = 0xA5A5A5A5u & ~(spec.aMasks[0] | spec.aMasks[1] | spec.aMasks[2]);
        for (size_t c = 0; c < 3; ++c) {
          const uint32_t nMask = spec.aMasks[c];
          // The shift is the position of the mask's lowest set bit, 16 for 0x00FF0000. Every mask
          // must have a set bit for the search to end, and be 8 bits wide, as samples are not
          // scaled.
          uint32_t nShift = 0;
          while (((nMask >> nShift) & 1) == 0) ++nShift;
          nValue |= static_cast<uint32_t>(pRgb[c]) << nShift;
        }
        for (size_t b = 0; b < 4; ++b) pPixel[b] = static_cast<uint8_t>(nValue >> (8 * b));
      } else {
        pPixel[0] = pRgb[2];
        pPixel[1] = pRgb[1];
        pPixel[2] = pRgb[0];
        // The unused fourth byte is nonzero so that reading it as colour would show.
        if (spec.nBitCount == 32) pPixel[3] = 0x5A;
      }
    }
  }
  return file;
}

std::vector<uint8_t> ExpectedBmpPixels(const BmpSpec &spec) {
  if (spec.nBitCount != 8) return spec.pixels;
  // An empty palette counts as grey, so the result is then one zero byte per pixel.
  bool bGrey = true;
  for (uint32_t nEntry : spec.palette)
    bGrey = bGrey && (nEntry & 0xFF) == ((nEntry >> 8) & 0xFF) && (nEntry & 0xFF) == ((nEntry >> 16) & 0xFF);
  std::vector<uint8_t> out;
  for (uint8_t nIndex : spec.pixels) {
    // An index past the palette is expected as black: index 9 with four entries gives 0.
    const uint32_t nEntry = nIndex < spec.palette.size() ? spec.palette[nIndex] : 0;
    if (bGrey) {
      out.push_back(static_cast<uint8_t>(nEntry));
    } else {
      out.push_back(static_cast<uint8_t>(nEntry >> 16));
      out.push_back(static_cast<uint8_t>(nEntry >> 8));
      out.push_back(static_cast<uint8_t>(nEntry));
    }
  }
  return out;
}

namespace {

// The compressor only ever sees valid input here; a failure is a broken test.
[[noreturn]] void AbortOnError(j_common_ptr pInfo) {
  (*pInfo->err->output_message)(pInfo);
  // libjpeg requires that error_exit does not return to it.
  std::abort();
}

}  // namespace

std::vector<uint8_t> WriteJpeg(uint32_t nWidth, uint32_t nHeight, int nComponents, const std::vector<uint8_t> &samples,
                               JpegScans scans, int nQuality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_compress, which already reports its
  // own errors through it.
  cinfo.err = jpeg_std_error(&err);
  err.error_exit = AbortOnError;
  jpeg_create_compress(&cinfo);
  // Starting from a null pointer makes libjpeg allocate the output with malloc and grow it; this
  // function then owns it and must free it.
  unsigned char *pOut = nullptr;
  unsigned long nOutLen = 0;
  jpeg_mem_dest(&cinfo, &pOut, &nOutLen);
  cinfo.image_width = nWidth;
  cinfo.image_height = nHeight;
  cinfo.input_components = nComponents;
  cinfo.in_color_space = nComponents == 1 ? JCS_GRAYSCALE : nComponents == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on in_color_space, so it is set before, and they overwrite quality and
  // scan settings, so those come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, nQuality, TRUE);
  if (scans == JpegScans::kProgressive) jpeg_simple_progression(&cinfo);
  // Declared outside the block because cinfo only points to the script, which must live until
  // compression finishes.
  std::vector<jpeg_scan_info> script;
  if (scans == JpegScans::kBitByBit) {
    constexpr int kTopBit = 10;
    for (int c = 0; c < nComponents; ++c) script.push_back({1, {c, 0, 0, 0}, 0, 0, 0, 0});
    for (int c = 0; c < nComponents; ++c) {
      for (int k = 1; k < 64; ++k) {
        // The first scan sends a coefficient without its low ten bits, then ten refinement scans
        // add one bit each. A grey image gets 1 + 63 x 11 = 694 scans.
        script.push_back({1, {c, 0, 0, 0}, k, k, 0, kTopBit});
        for (int bit = kTopBit; bit > 0; --bit) script.push_back({1, {c, 0, 0, 0}, k, k, bit, bit - 1});
      }
    }
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  const size_t nRowBytes = static_cast<size_t>(nWidth) * nComponents;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW pRow = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * nRowBytes);
    jpeg_write_scanlines(&cinfo, &pRow, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Pointer and length are final only once jpeg_finish_compress has flushed the output.
  std::vector<uint8_t> file(pOut, pOut + nOutLen);
  std::free(pOut);
  return file;
}

std::vector<uint8_t> Gradient(uint32_t nWidth, uint32_t nHeight, int nComponents) {
  std::vector<uint8_t> samples;
  for (uint32_t y = 0; y < nHeight; ++y)
    for (uint32_t x = 0; x < nWidth; ++x)
      for (int c = 0; c < nComponents; ++c) {
        // At x = 8, y = 0 of a 16 x 16 image nAcross is 127 and nDown 0, giving samples 127, 0,
        // 192 and 63. The four values limit nComponents to 4.
        const uint32_t nAcross = x * 255 / nWidth;
        const uint32_t nDown = y * 255 / nHeight;
        const uint32_t aValues[4] = {nAcross, nDown, 255 - (nAcross + nDown) / 2, (nAcross + nDown) / 2};
        samples.push_back(static_cast<uint8_t>(aValues[c]));
      }
  return samples;
}

Decoded DecodeWithQuery(const std::vector<uint8_t> &file, uint32_t nImageType) {
  Decoded result;
  result.param.pSrcData = file.data();
  result.param.nSrcLen = static_cast<uint32_t>(file.size());
  result.param.nImageType = nImageType;
  result.nQueryRet = DecodeImage(result.param);
  result.nRet = result.nQueryRet;
  // A refused query leaves pixels empty and both codes equal.
  if (result.nQueryRet != ZT_PL_ERR_BUFFER_TOO_SMALL) return result;
  result.pixels.resize(result.param.nDstLen);
  // The record points into pixels and into the caller's file: moving the result keeps the first
  // valid, but a copy still points at the source's pixels, and pSrcData dangles once the file is
  // gone.
  result.param.pDstBuf = result.pixels.data();
  result.param.nDstBufSize = static_cast<uint32_t>(result.pixels.size());
  result.nRet = DecodeImage(result.param);
  return result;
}

std::vector<uint8_t> Noise(size_t nBytes, uint32_t nSeed) {
  std::mt19937 engine(nSeed);
  std::vector<uint8_t> bytes(nBytes);
  // Keeps the low byte of each engine output; the standard fixes the mt19937 sequence, so a seed
  // gives the same bytes on every platform.
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(engine());
  return bytes;
}

}  // namespace zt::pelmora::test
