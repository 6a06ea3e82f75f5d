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

// True when sTarget can take a saved frame: empty (the current folder), a
// folder (existing, or ending in "/"), or a file name ending in ".pgm" or
// ".ppm" (in any case); else false with the reason.
bool IsImageTarget(const std::string &sTarget, std::string &sWhy);

// sTarget: as IsImageTarget takes it; a file name's extension must be the
// one that the frame's format writes (".ppm" for RGB8, ".pgm" otherwise).
bool SaveFrameImage(const CFrameView &frame, const std::string &sTarget, std::string &sWritten, std::string &sWhy);
