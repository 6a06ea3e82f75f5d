// The chunk trailer of a raw 3D frame, read backwards from the end: each chunk
// is its data, its 4-byte ID and its 4-byte length (little-endian), and the
// image data itself is closed by the marker ID and its length.
#include <cstring>

#include "DataStreamLayer/DataStreamLayer.h"

namespace {

constexpr uint32_t kImageMarker = 0x617D18DB;

uint32_t ReadLE32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The region record: with bit 0 of b0 set, 16-bit fields (bit 0 of the
// x offset and width cleared); otherwise packed 12-bit fields.
void ApplyRegion(StreamFrame &frame, const uint8_t *b) {
  if ((b[0] & 0x01) != 0) {
    frame.nXOffset = b[1] * 256u + (b[0] & 0xFEu);
    frame.nYOffset = b[3] * 256u + b[2];
    frame.nWidth = b[5] * 256u + (b[4] & 0xFEu);
    frame.nHeight = b[7] * 256u + b[6];
  } else {
    frame.nXOffset = (b[1] & 0x0Fu) * 256u + b[0];
    frame.nYOffset = b[2] * 16u + (b[1] >> 4);
    frame.nWidth = (b[5] & 0x0Fu) * 256u + b[4];
    frame.nHeight = (b[7] & 0x0Fu) * 4096u + b[6] * 16u + (b[5] >> 4);
  }
}

}  // namespace

int CDataStreamLayer::ApplyChunk(uint32_t nChunkID, StreamFrame &frame, const uint8_t *pData, uint64_t nLength) {
  switch (nChunkID) {
    case 0xA5A50109:
      if (nLength < 8) return GC_ERR_PARSING_CHUNK_DATA;
      ApplyRegion(frame, pData);
      return GC_ERR_SUCCESS;
    case 0xA5A50009: {
      // The same record in big-endian 32-bit words.
      if (nLength < 8) return GC_ERR_PARSING_CHUNK_DATA;
      uint8_t b[8];
      for (int i = 0; i < 8; ++i) b[i] = pData[(i & ~3) + 3 - (i & 3)];
      ApplyRegion(frame, b);
      return GC_ERR_SUCCESS;
    }
    case 0xA5A5010A:
    case 0xA5A5010B:
    case 0xA5A5010C:
    case 0xA5A5010D:
    case 0xA5A5010E:
    case 0xA5A53D01:
    case 0xA5A53D02: {
      if (nLength < 4) return GC_ERR_PARSING_CHUNK_DATA;
      const uint32_t nValue = ReadLE32(pData);
      if (nChunkID == 0xA5A5010A || nChunkID == 0xA5A53D01)
        frame.nWidth = nValue;
      else if (nChunkID == 0xA5A5010B || nChunkID == 0xA5A53D02)
        frame.nHeight = nValue;
      else if (nChunkID == 0xA5A5010C)
        frame.nXOffset = nValue;
      else if (nChunkID == 0xA5A5010D)
        frame.nYOffset = nValue;
      else
        frame.nPixelFormat = nValue;
      return GC_ERR_SUCCESS;
    }
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

int CDataStreamLayer::ParseChunk(StreamFrame &frame) {
  if (frame.pBase == nullptr) return GC_ERR_SUCCESS;
  const uint8_t *pData = frame.pBase;
  // Every position and length is unsigned 64-bit and checked against what
  // remains before it, so no chunk reaches outside the frame's data.
  uint64_t nPos = frame.nDataSize < frame.nSize ? frame.nDataSize : frame.nSize;
  int nRet = GC_ERR_SUCCESS;
  while (nPos > 8) {
    const uint64_t nLength = ReadLE32(pData + nPos - 4);
    const uint32_t nChunkID = ReadLE32(pData + nPos - 8);
    nPos -= 8;
    if (nLength > nPos) break;
    nPos -= nLength;
    if (nChunkID == kImageMarker) break;
    nRet = ApplyChunk(nChunkID, frame, pData + nPos, nLength);
    frame.bContainsChunkData = true;
    frame.chunks.Append(ChunkEntry{nChunkID, static_cast<int64_t>(nPos), nLength});
  }
  return nRet;
}
