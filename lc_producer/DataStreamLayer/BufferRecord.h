// The record behind a BUFFER_HANDLE of the generic data stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Bits of BufferRecord::nFlags.
enum : uint32_t {
  kBufProducerAllocated = 1u << 0,
  kBufQueued = 1u << 1,
  kBufNewData = 1u << 2,
  kBufAcquiring = 1u << 3,
  kBufComplete = 1u << 4,
  kBufImagePresent = 1u << 5,
  kBufChunkData = 1u << 6,
};

// Bits of BufferRecord::nMembership.
enum : uint32_t {
  kMemberAnnounced = 1u << 0,
  kMemberInput = 1u << 1,
  kMemberOutput = 1u << 2,
  kMemberPending = 1u << 3,
};

struct BufferRecord {
  void *apParts[3] = {nullptr, nullptr, nullptr};  // side blocks 0, 1 (malloc); image buffer 2
  size_t aiPartSizes[3] = {0, 0, 0};
  void *pDriverDescriptor = nullptr;  // owned by a stream-capable subclass's records
  void *pPrivate = nullptr;
  std::atomic<uint32_t> nFlags{0};
  size_t iWidth = 0, iHeight = 0, iXOffset = 0, iYOffset = 0, iXPadding = 0, iYPadding = 0;
  uint64_t iFrameID = 0;
  uint64_t iPixelFormat = 0;
  uint64_t iTimestamp = 0, iTimestampNs = 0;
  size_t iPayloadType = 0, iImageOffset = 0, iDataSize = 0, iSizeFilled = 0;
  uint64_t iPixelFormatNamespace = 0;
  uint32_t iCustom1002 = 0;
  void *pChunkList = nullptr;
  uint32_t iCustom1001 = 0;
  std::atomic<uint32_t> nMembership{0};
  uint32_t aiCustom1003[4] = {0, 0, 0, 0};  // 1003 to 1006
};
