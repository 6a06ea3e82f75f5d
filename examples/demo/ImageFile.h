// Saves one frame as a binary PGM (Mono8, Mono10, Mono12 and the raw 8-bit
// Bayer mosaic) or PPM (RGB8) file that any image viewer opens. The file is
// written beside its final name and renamed over it once complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CFrameView {
  uint64_t iPixelFormat = 0;
  uint64_t nWidth = 0;
  uint64_t nHeight = 0;
  const unsigned char *pData = nullptr;
  size_t nSize = 0;  // bytes available at pData
};

// ".pgm" or ".ppm" for the formats that can be saved, else null.
const char *ImageFileExtension(uint64_t iPixelFormat);

// sTarget: a file name, or a folder (existing, or ending in "/") that gets
// "zt_demo_frame.pgm" or ".ppm"; empty means the current folder.
bool SaveFrameImage(const CFrameView &frame, const std::string &sTarget, std::string &sWritten, std::string &sWhy);
