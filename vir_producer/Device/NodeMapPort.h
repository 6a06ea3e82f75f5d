// The port a module hands its own node map. The module ports take integer
// writes the way the GCWritePort export passes them on, with the four bytes
// of a 1- to 4-byte write reversed; the node map writes a register's bytes
// as its description orders them, so its writes are reversed here the same
// way. Reads pass through unchanged.
#pragma once

#include <cstring>

#include "Tools/ZtPort.h"

class CNodeMapPort : public CZtPort {
 public:
  explicit CNodeMapPort(CZtPort *pTarget) : m_pTarget(pTarget) {}

  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    return m_pTarget->ReadPort(iAddress, pBuffer, piSize);
  }
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) override {
    if (pBuffer == nullptr || piSize == nullptr || *piSize < 1 || *piSize > 4)
      return m_pTarget->WritePort(iAddress, pBuffer, piSize);
    uint32_t nWord = 0;
    std::memcpy(&nWord, pBuffer, *piSize);
    nWord = __builtin_bswap32(nWord);
    return m_pTarget->WritePort(iAddress, &nWord, piSize);
  }

 private:
  CZtPort *m_pTarget;
};
