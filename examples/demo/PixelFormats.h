// Names of the PFNC pixel formats the virtual cameras deliver.
#pragma once

#include <cstdint>

namespace zt_demo {

// These codes are compared with the number that the producer reports for a buffer, so each must
// equal its PFNC value exactly.
constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kMono10 = 0x01100003;
constexpr uint64_t kMono12 = 0x01100005;
constexpr uint64_t kBayerGR8 = 0x01080008;
constexpr uint64_t kBayerRG8 = 0x01080009;
constexpr uint64_t kBayerGB8 = 0x0108000A;
constexpr uint64_t kBayerBG8 = 0x0108000B;
constexpr uint64_t kRGB8 = 0x02180014;
constexpr uint64_t kCoord3D_C16 = 0x011000B8;
constexpr uint64_t kCoord3D_ABC16 = 0x023000B9;

// Falls back to a text instead of null, so callers can pass the result straight to printf.
inline const char *PixelFormatName(uint64_t iFormat) {
  switch (iFormat) {
    case kMono8:
      return "Mono8";
    case kMono10:
      return "Mono10";
    case kMono12:
      return "Mono12";
    case kBayerGR8:
      return "BayerGR8";
    case kBayerRG8:
      return "BayerRG8";
    case kBayerGB8:
      return "BayerGB8";
    case kBayerBG8:
      return "BayerBG8";
    case kRGB8:
      return "RGB8";
    case kCoord3D_C16:
      return "Coord3D_C16";
    case kCoord3D_ABC16:
      return "Coord3D_ABC16";
    default:
      return "unknown format";
  }
}

// Relies on the four codes being consecutive, from 0x01080008 to 0x0108000B; a Bayer format
// outside that run would need its own test.
inline bool IsBayer8(uint64_t iFormat) { return iFormat >= kBayerGR8 && iFormat <= kBayerBG8; }

}  // namespace zt_demo
