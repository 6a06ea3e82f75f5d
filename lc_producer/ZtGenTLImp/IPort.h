// The register port through which the light-controller node map reads and
// writes card registers.
#pragma once

#include <cstdint>

class IPort {
 public:
  // Reads *piLength bytes at the address into the buffer; the length is
  // passed by pointer so that an implementation can report what it moved.
  // 0 on success, else a GenTL or library code.
  virtual int Read(uint64_t iAddress, void *pBuffer, uint64_t *piLength) = 0;
  // Writes *piLength bytes of the buffer at the address; 0 or a code.
  virtual int Write(uint64_t iAddress, const void *pBuffer, uint64_t *piLength) = 0;

 protected:
  // Implementations are owned and destroyed through their own classes.
  ~IPort() = default;
};
