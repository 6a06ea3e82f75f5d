/* The media library's C interface: decoding BMP and JPEG file bytes into
 * packed pixels and cutting a region of interest out of a decoded image.
 * The records are shared by the library and every caller that loads it, so
 * their layout is fixed byte for byte and checked at compile time. */
#ifndef ZT_PELMORA_H
#define ZT_PELMORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZT_PL_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZT_PL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZT_PL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

typedef void *ZT_PL_HANDLE;

/* Results of ZT_PL_Decode, ZT_PL_Clip and ZT_PL_DestroyHandle. */
#define ZT_PL_OK 0x00000000u
#define ZT_PL_ERR_PARAMETER 0x80000001u        /* null or invalid handle, record or pointer */
#define ZT_PL_ERR_BUFFER_TOO_SMALL 0x80000002u /* needed length reported in the record */
#define ZT_PL_ERR_UNSUPPORTED 0x80000003u      /* image or pixel type not handled */
#define ZT_PL_ERR_CORRUPT 0x80000004u          /* malformed or truncated file */
#define ZT_PL_ERR_NO_MEMORY 0x80000005u
#define ZT_PL_ERR_TOO_LARGE 0x80000006u    /* decoded image above ZT_PL_MAX_IMAGE_BYTES */
#define ZT_PL_ERR_OUT_OF_RANGE 0x80000007u /* region outside the source image */
#define ZT_PL_ERR_INTERNAL 0x80000008u

/* Image types of the encoded bytes. */
#define ZT_PL_IMAGE_BMP 0u
#define ZT_PL_IMAGE_JPEG 1u

/* Pixel types of decoded images: 8-bit grey and 8-bit R, G, B. */
#define ZT_PL_PIXEL_MONO8 0u
#define ZT_PL_PIXEL_RGB8 27u

/* Largest decoded image the library produces. */
#define ZT_PL_MAX_IMAGE_BYTES 0x40000000u

/* Decoded rows are top-down and packed (width x bytes per pixel, no padding). */
typedef struct DecodeParam {
  const uint8_t *pSrcData; /* in: encoded file bytes */
  uint32_t nSrcLen;        /* in: length of the encoded bytes */
  uint32_t nImageType;     /* in: ZT_PL_IMAGE_BMP or ZT_PL_IMAGE_JPEG */
  uint32_t nWidth;         /* out: decoded width in pixels */
  uint32_t nHeight;        /* out: decoded height in pixels */
  uint8_t *pDstBuf;        /* in: output buffer, null to ask for the length */
  uint32_t nDstBufSize;    /* in: output buffer size in bytes */
  uint32_t nDstLen;        /* out: decoded length, also when the buffer is missing or short */
  uint32_t nPixelType;     /* out: ZT_PL_PIXEL_MONO8 or ZT_PL_PIXEL_RGB8 */
  uint32_t nReserved[9];
} DecodeParam;

typedef struct ClipParam {
  uint32_t nSrcWidth;  /* in */
  uint32_t nSrcHeight; /* in */
  uint32_t nPixelType; /* in: pixel type of the source */
  uint32_t nReserved0;
  const uint8_t *pSrcData; /* in: packed top-down source rows */
  uint32_t nSrcLen;        /* in: source length in bytes */
  uint32_t nOffsetX;       /* in: region */
  uint32_t nOffsetY;
  uint32_t nWidth;
  uint32_t nHeight;
  uint32_t nReserved1;
  uint8_t *pDstBuf;     /* in: destination of the packed region */
  uint32_t nDstLen;     /* out: length of the clipped image, also when the destination is short */
  uint32_t nDstBufSize; /* in: destination size in bytes */
  uint32_t nReserved2[8];
} ClipParam;

ZT_PL_STATIC_ASSERT(sizeof(void *) == 8, "the records hold 64-bit pointers");

ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, pSrcData) == 0, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nSrcLen) == 8, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nImageType) == 12, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nWidth) == 16, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nHeight) == 20, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, pDstBuf) == 24, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nDstBufSize) == 32, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nDstLen) == 36, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nPixelType) == 40, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(offsetof(DecodeParam, nReserved) == 44, "DecodeParam layout");
ZT_PL_STATIC_ASSERT(sizeof(DecodeParam) == 80, "DecodeParam size");

ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nSrcWidth) == 0, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nSrcHeight) == 4, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nPixelType) == 8, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nReserved0) == 12, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, pSrcData) == 16, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nSrcLen) == 24, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nOffsetX) == 28, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nOffsetY) == 32, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nWidth) == 36, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nHeight) == 40, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nReserved1) == 44, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, pDstBuf) == 48, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nDstLen) == 56, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nDstBufSize) == 60, "ClipParam layout");
ZT_PL_STATIC_ASSERT(offsetof(ClipParam, nReserved2) == 64, "ClipParam layout");
ZT_PL_STATIC_ASSERT(sizeof(ClipParam) == 96, "ClipParam size");

/* A handle carries no shared state; each one is used by one thread at a time. */
ZT_PL_API ZT_PL_HANDLE ZT_PL_CreateHandle(void);
ZT_PL_API uint32_t ZT_PL_DestroyHandle(ZT_PL_HANDLE hHandle);
ZT_PL_API uint32_t ZT_PL_Decode(ZT_PL_HANDLE hHandle, DecodeParam *pParam);
ZT_PL_API uint32_t ZT_PL_Clip(ZT_PL_HANDLE hHandle, ClipParam *pParam);

/* Entry-point types for callers that look the functions up at run time. */
typedef ZT_PL_HANDLE (*ZT_PL_CreateHandleFn)(void);
typedef uint32_t (*ZT_PL_DestroyHandleFn)(ZT_PL_HANDLE hHandle);
typedef uint32_t (*ZT_PL_DecodeFn)(ZT_PL_HANDLE hHandle, DecodeParam *pParam);
typedef uint32_t (*ZT_PL_ClipFn)(ZT_PL_HANDLE hHandle, ClipParam *pParam);

#ifdef __cplusplus
}
#endif

#endif /* ZT_PELMORA_H */
