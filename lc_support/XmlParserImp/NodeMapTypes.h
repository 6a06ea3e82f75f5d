// Codes and records of the light-controller register node map.
#pragma once

#include <cstdint>

enum NodeMapError : int {
  NODEMAP_ERR_NO_VALUE = -80001,           // no value source, or not supported by the node
  NODEMAP_ERR_NO_IMPLEMENTATION = -80002,  // facade without implementation; converter without pValue
  NODEMAP_ERR_NOT_CREATABLE = -80003,      // kind not creatable by name; integer without value source
  NODEMAP_ERR_NOT_WRITABLE = -80005,       // register neither RW nor WO, or no port
  NODEMAP_ERR_INVALID_PARAMETER = -80009,
  NODEMAP_ERR_BUFFER_TOO_SMALL = -80016,
  NODEMAP_ERR_NOT_AN_ENTRY = -80019,  // value of no entry of the enumeration
  NODEMAP_ERR_OUT_OF_MEMORY = -80021,
  NODEMAP_ERR_BAD_XML = -80023,  // does not parse, or no "RegisterDescription" root
  NODEMAP_ERR_BAD_ZIP = -80024,
  NODEMAP_ERR_WRONG_NODE = -80025,         // wrong kind, creation failed, or no pIsImplemented
  NODEMAP_ERR_NO_MATCHING_ENTRY = -80026,  // current value matches no entry
  NODEMAP_ERR_NOT_FOUND = -80027,          // no such node, or not implemented while verifying
};

// Description of the register behind a node.
struct REGISTER_INFO {
  uint32_t bBigEndian;  // 1 when the register's bytes are swapped
  uint32_t bSigned;     // 1 for "Signed"
  uint64_t nLength;     // bytes
  uint64_t nAddress;
};

// Number of entry values ENUM_VALUE_EX holds.
constexpr uint32_t kEnumValueExMax = 64;

// Current value of an enumeration and the values of its implemented entries.
struct ENUM_VALUE_EX {
  int64_t nCurValue;
  uint32_t nSupportedNum;
  int64_t nSupportValue[kEnumValueExMax];
  uint8_t nReserved[16];
};
