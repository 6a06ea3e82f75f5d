// Bayer mosaics of 8-bit colour images.
#pragma once

#include <cstdint>

// Bayer orders, in the order of their pixel formats BayerGR8 (0x01080008) to
// BayerBG8 (0x0108000B): the pixel format minus 0x01080008 is the order.
enum EBayerOrder { BAYER_ORDER_GR = 0, BAYER_ORDER_RG = 1, BAYER_ORDER_GB = 2, BAYER_ORDER_BG = 3 };

// RGB24 (R, G, B per pixel, rows packed) to one byte per pixel: each output
// byte is the input pixel's component that the order places there. 0, or
// -1009 for a null image or an unknown order.
int ConvertRGB24ToBayer8(const uint8_t *pRGB, uint8_t *pBayer, uint32_t nWidth, uint32_t nHeight, EBayerOrder eOrder);

// True for BayerGR8, BayerRG8, BayerGB8 and BayerBG8.
bool IsBayer8PixelFormat(uint32_t nPixelFormat);
