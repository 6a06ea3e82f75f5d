// The ioctl requests of the card driver and the records that go with them.
// Records are packed little-endian byte layouts; the driver side (the
// emulated card) reads and fills the same structures.
#pragma once

#include <cstddef>
#include <cstdint>

// Every request number: read-write direction, type 0, size field 4, plus the
// request's own number, whatever the size of its record.
constexpr unsigned long LIBLC_IOCTL_BASE = 0xC0040000UL;
constexpr unsigned long LibLCRequest(unsigned long nNumber) { return LIBLC_IOCTL_BASE + nNumber; }
// Bytes the kernel copies in and out for every request (the size field).
constexpr size_t LIBLC_IOCTL_COPY_SIZE = 4;

constexpr unsigned long LIBLC_REQ_DRIVER_VERSION = LibLCRequest(0x00);
constexpr unsigned long LIBLC_REQ_PCI_INFO = LibLCRequest(0x01);
constexpr unsigned long LIBLC_REQ_WRITE_REGISTER = LibLCRequest(0x02);
constexpr unsigned long LIBLC_REQ_READ_REGISTER = LibLCRequest(0x03);
constexpr unsigned long LIBLC_REQ_NO_DATA = LibLCRequest(0x04);
constexpr unsigned long LIBLC_REQ_CHANNEL_INFO = LibLCRequest(0x05);
constexpr unsigned long LIBLC_REQ_INIT_CHANNEL = LibLCRequest(0x06);
constexpr unsigned long LIBLC_REQ_CHANNEL_CONFIG = LibLCRequest(0x07);
constexpr unsigned long LIBLC_REQ_FREE_CHANNEL = LibLCRequest(0x08);
constexpr unsigned long LIBLC_REQ_WRITE_CHANNEL = LibLCRequest(0x0A);
constexpr unsigned long LIBLC_REQ_READ_CHANNEL = LibLCRequest(0x0B);
constexpr unsigned long LIBLC_REQ_DRIVER_LOG_LEVEL = LibLCRequest(0x18);
constexpr unsigned long LIBLC_REQ_VERSION_TEXT = LibLCRequest(0x20);
constexpr unsigned long LIBLC_REQ_PROCESS_INFO = LibLCRequest(0x25);

// Scratch buffer the version-text request (0x20) is issued into.
constexpr uint32_t LIBLC_VERSION_TEXT_SIZE = 1024;

#pragma pack(push, 1)
// 0x00 and 0x18: one u32 (driver version out, log level in).
struct DRIVER_U32_PARAM {
  uint32_t nValue;
};

// 0x01: PCI information.
struct PCI_INFO_PARAM {
  uint32_t anWord[6];  // out; word 2 PCI location, word 5 port count
  uint8_t abyZero0[4];
  uint64_t nDescAddress;  // in: the entry's description buffer
  uint32_t nDescSize;     // in
  uint8_t abyZero1[56];
};

// 0x02 (write) and 0x03 (read).
struct REGISTER_PARAM {
  uint32_t nSpace;  // always 0
  uint64_t nAddress;
  uint32_t nValue;  // in for a write, out for a read
  uint8_t abyZero[24];
};

// 0x05: configuration of a channel.
struct CHANNEL_INFO_PARAM {
  uint32_t nChannelIdA;  // in, and taken back
  uint32_t nChannelIdB;
  uint64_t anConfig[3];  // out: words 0, 1, 2 (low 32 bits used)
  uint8_t abyZero[40];
};

// 0x06: open a channel.
struct INIT_CHANNEL_PARAM {
  uint32_t nPortOrIdA;  // in: port index; out: channel id A
  uint8_t abyRoom0[4];
  uint32_t nChannelIdB;  // out
  uint8_t abyRoom1[4];
  uint32_t nMaxWriteLength;  // out
  uint32_t nDriverValue;     // out
  uint8_t abyRoom2[80];
};

// 0x07: set the configuration.
struct CHANNEL_CONFIG_PARAM {
  uint32_t nChannelIdA;
  uint32_t nChannelIdB;
  uint32_t nZero;
  uint32_t nWord2;
  uint32_t nCombined;  // (A << 16) | (B << 8) | word 3
  uint8_t abyZero[16];
};

// 0x08: release a channel.
struct FREE_CHANNEL_PARAM {
  uint32_t nChannelIdA;
  uint32_t nChannelIdB;
};

// 0x0A: write to a channel (time-out before length).
struct WRITE_CHANNEL_PARAM {
  uint32_t nChannelIdA;  // in; taken back after success
  uint32_t nChannelIdB;
  uint64_t nDataAddress;
  int32_t nTimeoutMs;
  int32_t nLength;
  uint8_t abyZero[56];
};

// 0x0B: read from a channel (length before time-out).
struct READ_CHANNEL_PARAM {
  uint32_t nChannelIdA;
  uint32_t nChannelIdB;
  uint64_t nBufferAddress;
  int32_t nLength;  // in: capacity; out: bytes read
  int32_t nTimeoutMs;
  uint8_t abyZero[28];
};

// 0x25: process accounting.
struct PROCESS_INFO_PARAM {
  uint32_t nChannelIdA;
  uint32_t nChannelIdB;
  uint32_t nOpenedCount;  // out
  uint32_t nMaxCount;     // out
  uint32_t nAllowed;      // out
  uint8_t abyZero[16];
};
#pragma pack(pop)

static_assert(sizeof(DRIVER_U32_PARAM) == 4, "driver u32 record");
static_assert(sizeof(PCI_INFO_PARAM) == 96, "PCI information record");
static_assert(offsetof(PCI_INFO_PARAM, anWord) == 0 && offsetof(PCI_INFO_PARAM, abyZero0) == 24 &&
                  offsetof(PCI_INFO_PARAM, nDescAddress) == 28 && offsetof(PCI_INFO_PARAM, nDescSize) == 36 &&
                  offsetof(PCI_INFO_PARAM, abyZero1) == 40,
              "PCI information offsets");
static_assert(sizeof(REGISTER_PARAM) == 40, "register record");
static_assert(offsetof(REGISTER_PARAM, nAddress) == 4 && offsetof(REGISTER_PARAM, nValue) == 12 &&
                  offsetof(REGISTER_PARAM, abyZero) == 16,
              "register offsets");
static_assert(sizeof(CHANNEL_INFO_PARAM) == 72, "channel information record");
static_assert(offsetof(CHANNEL_INFO_PARAM, nChannelIdB) == 4 && offsetof(CHANNEL_INFO_PARAM, anConfig) == 8 &&
                  offsetof(CHANNEL_INFO_PARAM, abyZero) == 32,
              "channel information offsets");
static_assert(sizeof(INIT_CHANNEL_PARAM) == 104, "channel open record");
static_assert(offsetof(INIT_CHANNEL_PARAM, nChannelIdB) == 8 && offsetof(INIT_CHANNEL_PARAM, nMaxWriteLength) == 16 &&
                  offsetof(INIT_CHANNEL_PARAM, nDriverValue) == 20,
              "channel open offsets");
static_assert(sizeof(CHANNEL_CONFIG_PARAM) == 36, "channel configuration record");
static_assert(offsetof(CHANNEL_CONFIG_PARAM, nZero) == 8 && offsetof(CHANNEL_CONFIG_PARAM, nWord2) == 12 &&
                  offsetof(CHANNEL_CONFIG_PARAM, nCombined) == 16 && offsetof(CHANNEL_CONFIG_PARAM, abyZero) == 20,
              "channel configuration offsets");
static_assert(sizeof(FREE_CHANNEL_PARAM) == 8, "channel release record");
static_assert(sizeof(WRITE_CHANNEL_PARAM) == 80, "channel write record");
static_assert(offsetof(WRITE_CHANNEL_PARAM, nDataAddress) == 8 && offsetof(WRITE_CHANNEL_PARAM, nTimeoutMs) == 16 &&
                  offsetof(WRITE_CHANNEL_PARAM, nLength) == 20 && offsetof(WRITE_CHANNEL_PARAM, abyZero) == 24,
              "channel write offsets");
static_assert(sizeof(READ_CHANNEL_PARAM) == 52, "channel read record");
static_assert(offsetof(READ_CHANNEL_PARAM, nBufferAddress) == 8 && offsetof(READ_CHANNEL_PARAM, nLength) == 16 &&
                  offsetof(READ_CHANNEL_PARAM, nTimeoutMs) == 20 && offsetof(READ_CHANNEL_PARAM, abyZero) == 24,
              "channel read offsets");
static_assert(sizeof(PROCESS_INFO_PARAM) == 36, "process information record");
static_assert(offsetof(PROCESS_INFO_PARAM, nOpenedCount) == 8 && offsetof(PROCESS_INFO_PARAM, nMaxCount) == 12 &&
                  offsetof(PROCESS_INFO_PARAM, nAllowed) == 16 && offsetof(PROCESS_INFO_PARAM, abyZero) == 20,
              "process information offsets");

// Size of the record that goes with a request (0 for the record-less one and
// for unknown numbers); the daemon front end copies this many bytes.
constexpr size_t LibLCRecordSize(unsigned long nRequest) {
  switch (nRequest) {
    case LIBLC_REQ_DRIVER_VERSION:
    case LIBLC_REQ_DRIVER_LOG_LEVEL:
      return sizeof(DRIVER_U32_PARAM);
    case LIBLC_REQ_PCI_INFO:
      return sizeof(PCI_INFO_PARAM);
    case LIBLC_REQ_WRITE_REGISTER:
    case LIBLC_REQ_READ_REGISTER:
      return sizeof(REGISTER_PARAM);
    case LIBLC_REQ_CHANNEL_INFO:
      return sizeof(CHANNEL_INFO_PARAM);
    case LIBLC_REQ_INIT_CHANNEL:
      return sizeof(INIT_CHANNEL_PARAM);
    case LIBLC_REQ_CHANNEL_CONFIG:
      return sizeof(CHANNEL_CONFIG_PARAM);
    case LIBLC_REQ_FREE_CHANNEL:
      return sizeof(FREE_CHANNEL_PARAM);
    case LIBLC_REQ_WRITE_CHANNEL:
      return sizeof(WRITE_CHANNEL_PARAM);
    case LIBLC_REQ_READ_CHANNEL:
      return sizeof(READ_CHANNEL_PARAM);
    case LIBLC_REQ_PROCESS_INFO:
      return sizeof(PROCESS_INFO_PARAM);
    case LIBLC_REQ_VERSION_TEXT:
      return LIBLC_VERSION_TEXT_SIZE;
    default:
      return 0;
  }
}
