// JPEG decoding through libjpeg-turbo into packed grey or RGB rows. libjpeg
// reports errors by calling error_exit, which would end the process; here it
// jumps back to the decode call, which answers an error code. Damaged or
// truncated pixel data, which libjpeg only warns about and fills with grey,
// is an error too, so that a broken file never decodes as a valid image.
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "PelmoraCodec.h"

namespace zt::pelmora {
namespace {

// A progressive file may hold any number of scans, each a full pass over the
// image; a hostile one would keep the decoder busy for minutes.
constexpr int kMaxScans = 500;
constexpr JDIMENSION kRowsPerRead = 16;

// Everything libjpeg writes during a decode lives on the heap, so that its
// state is well defined after a jump back into DecodeJpeg.
struct JpegSession {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jumpBuffer{};
  uint32_t nFailure = ZT_PL_ERR_CORRUPT;
};

JpegSession *SessionOf(j_common_ptr pInfo) { return static_cast<JpegSession *>(pInfo->client_data); }

[[noreturn]] void Fail(j_common_ptr pInfo, uint32_t nFailure) {
  JpegSession *pSession = SessionOf(pInfo);
  pSession->nFailure = nFailure;
  std::longjmp(pSession->jumpBuffer, 1);
}

[[noreturn]] void Fail(j_decompress_ptr pInfo, uint32_t nFailure) {
  Fail(reinterpret_cast<j_common_ptr>(pInfo), nFailure);
}

void OnError(j_common_ptr pInfo) {
  switch (pInfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
      Fail(pInfo, ZT_PL_ERR_NO_MEMORY);
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
      Fail(pInfo, ZT_PL_ERR_UNSUPPORTED);
    default:
      Fail(pInfo, ZT_PL_ERR_CORRUPT);
  }
}

bool IsDamageWarning(int nCode) {
  switch (nCode) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

void OnMessage(j_common_ptr pInfo, int nLevel) {
  if (nLevel < 0 && IsDamageWarning(pInfo->err->msg_code)) Fail(pInfo, ZT_PL_ERR_CORRUPT);
}

// A library prints nothing into its host's output.
void OnOutput(j_common_ptr) {}

void OnProgress(j_common_ptr pInfo) {
  if (pInfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(pInfo)->input_scan_number > kMaxScans)
    Fail(pInfo, ZT_PL_ERR_CORRUPT);
}

// Runs one decode in a session. No object with a destructor lives in this
// frame, so the jump from libjpeg skips nothing.
uint32_t RunSession(JpegSession *pSession, const uint8_t *pSrc, size_t nSrcLen, uint8_t *pDst, size_t nDstSize,
                    ImageInfo &info) {
  j_decompress_ptr pInfo = &pSession->cinfo;
  pInfo->err = jpeg_std_error(&pSession->err);
  pSession->err.error_exit = OnError;
  pSession->err.emit_message = OnMessage;
  pSession->err.output_message = OnOutput;
  // jpeg_create_decompress keeps the error manager and the client data.
  pInfo->client_data = pSession;

  if (setjmp(pSession->jumpBuffer) != 0) {
    jpeg_destroy_decompress(pInfo);
    info = ImageInfo{};
    return pSession->nFailure;
  }
  jpeg_create_decompress(pInfo);
  pSession->progress.progress_monitor = OnProgress;
  pInfo->progress = &pSession->progress;
  jpeg_mem_src(pInfo, pSrc, static_cast<unsigned long>(nSrcLen));
  if (jpeg_read_header(pInfo, TRUE) != JPEG_HEADER_OK) Fail(pInfo, ZT_PL_ERR_CORRUPT);

  uint32_t nPixelType = ZT_PL_PIXEL_RGB8;
  if (pInfo->jpeg_color_space == JCS_GRAYSCALE && pInfo->num_components == 1) {
    pInfo->out_color_space = JCS_GRAYSCALE;
    nPixelType = ZT_PL_PIXEL_MONO8;
  } else if ((pInfo->jpeg_color_space == JCS_YCbCr || pInfo->jpeg_color_space == JCS_RGB) &&
             pInfo->num_components == 3) {
    pInfo->out_color_space = JCS_RGB;
  } else {
    Fail(pInfo, ZT_PL_ERR_UNSUPPORTED);
  }
  jpeg_calc_output_dimensions(pInfo);
  const uint64_t nRowBytes = static_cast<uint64_t>(pInfo->output_width) * pInfo->output_components;
  const uint64_t nLength = nRowBytes * pInfo->output_height;
  if (nLength > ZT_PL_MAX_IMAGE_BYTES) Fail(pInfo, ZT_PL_ERR_TOO_LARGE);

  info.nWidth = pInfo->output_width;
  info.nHeight = pInfo->output_height;
  info.nPixelType = nPixelType;
  info.nLength = static_cast<uint32_t>(nLength);
  if (pDst == nullptr || nDstSize < nLength) {
    jpeg_destroy_decompress(pInfo);
    return ZT_PL_ERR_BUFFER_TOO_SMALL;
  }

  jpeg_start_decompress(pInfo);
  JSAMPROW aRows[kRowsPerRead];
  while (pInfo->output_scanline < pInfo->output_height) {
    const JDIMENSION nFirst = pInfo->output_scanline;
    JDIMENSION nCount = pInfo->output_height - nFirst;
    if (nCount > kRowsPerRead) nCount = kRowsPerRead;
    for (JDIMENSION i = 0; i < nCount; ++i) aRows[i] = pDst + (static_cast<uint64_t>(nFirst) + i) * nRowBytes;
    if (jpeg_read_scanlines(pInfo, aRows, nCount) == 0) Fail(pInfo, ZT_PL_ERR_CORRUPT);
  }
  // Every row is in; whatever follows the last scan is not needed.
  jpeg_destroy_decompress(pInfo);
  return ZT_PL_OK;
}

}  // namespace

uint32_t DecodeJpeg(const uint8_t *pSrc, size_t nSrcLen, uint8_t *pDst, size_t nDstSize, ImageInfo &info) {
  info = ImageInfo{};
  if (pSrc == nullptr) return ZT_PL_ERR_PARAMETER;
  if (nSrcLen == 0) return ZT_PL_ERR_CORRUPT;
  JpegSession *pSession = new (std::nothrow) JpegSession;
  if (pSession == nullptr) return ZT_PL_ERR_NO_MEMORY;
  const uint32_t nRet = RunSession(pSession, pSrc, nSrcLen, pDst, nDstSize, info);
  delete pSession;
  return nRet;
}

}  // namespace zt::pelmora
