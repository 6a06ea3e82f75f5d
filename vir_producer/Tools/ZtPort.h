// The abstract register port of the virtual producer's modules.
#pragma once

#include <cstddef>
#include <cstdint>

class CZtPort {
 public:
  virtual ~CZtPort() = default;
  // Both answer 0 or a GenTL error code; the size is the length in and the
  // length done out.
  virtual int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) = 0;
  virtual int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) = 0;
};
