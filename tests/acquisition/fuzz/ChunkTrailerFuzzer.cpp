// The chunk trailer of raw 3D frames: any bytes as a frame's data. The data
// sits in a buffer of exactly its size, so a read past it is caught; every
// listed chunk must lie inside the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  std::vector<uint8_t> memory(pData, pData + nSize);
  StreamFrame frame;
  frame.pBase = memory.data();
  frame.nSize = memory.size();
  frame.nDataSize = memory.size();
  CDataStreamLayer::ParseChunk(frame);
  for (size_t i = 0; i < frame.chunks.Count(); ++i) {
    const ChunkEntry &e = frame.chunks.At(i);
    if (e.nOffset < 0 || static_cast<uint64_t>(e.nOffset) + e.nLength + 8 > nSize) std::abort();
  }
  if (nSize > 0 && std::memcmp(memory.data(), pData, nSize) != 0) std::abort();
  return 0;
}
