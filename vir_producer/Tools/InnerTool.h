// Small tools of the virtual producer: trace calls, the RGB24 to Bayer
// mosaic, the safe-call set-up; with the shared clocks, byte swaps and CRC.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Bytes/ByteSwap.h"
#include "Bytes/Crc32.h"
#include "System/SystemInfo.h"
#include "VurRuntime.h"

// Trace calls go to the runtime's log sink at Trace level. This library
// installs no sink, so their texts are discarded unformatted.
#define TraceLog(...) VUR_LOG(6, __VA_ARGS__)
#define TraceLogAt(pFile, nLine, ...) VUR_Log(6, (pFile), (nLine), __func__, __VA_ARGS__)

// Bayer orders, in the order of their pixel formats BayerGR8 (0x01080008) to
// BayerBG8 (0x0108000B): the pixel format minus 0x01080008 is the order.
enum EBayerOrder { BAYER_ORDER_GR = 0, BAYER_ORDER_RG = 1, BAYER_ORDER_GB = 2, BAYER_ORDER_BG = 3 };

// RGB24 (R, G, B per pixel, rows packed) to one byte per pixel: each output
// byte is the input pixel's component that the order places there. 0, or
// -1009 for a null image or an unknown order.
int ConvertRGB24ToBayer8(const uint8_t *pRGB, uint8_t *pBayer, uint32_t nWidth, uint32_t nHeight, EBayerOrder eOrder);

// True for BayerGR8, BayerRG8, BayerGB8 and BayerBG8.
bool IsBayer8PixelFormat(uint32_t nPixelFormat);

// Marks the safe-call set-up as done; this library registers no reporter.
void InitSecureCallReport();
bool IsSecureCallReportInit();
