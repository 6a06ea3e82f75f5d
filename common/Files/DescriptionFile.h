// A module's GenICam description held in memory: read once from its file
// and served through the module's port window.
#pragma once

#include <cstddef>
#include <cstdint>

class CDescriptionFile {
 public:
  enum : uint32_t { CAPACITY = 0x300000 };

  CDescriptionFile() = default;
  ~CDescriptionFile() { Free(); }
  CDescriptionFile(const CDescriptionFile &) = delete;
  CDescriptionFile &operator=(const CDescriptionFile &) = delete;

  // Allocates the buffer (32-byte aligned) unless it exists; false when it
  // cannot.
  bool Allocate();
  // Reads at most CAPACITY bytes of the file, opened read-only without
  // following a link, into the buffer and keeps them zero-terminated. 0;
  // -1006 when the buffer cannot be allocated; -1004 when the file cannot be
  // opened, is a link or is no regular file (the size stays).
  int Read(const char *pPath);
  // The same for the file pName in the folder nDirFd.
  int ReadAt(int nDirFd, const char *pName);
  void Free();

  bool HasBuffer() const { return m_pBuffer != nullptr; }
  const char *Data() const { return m_pBuffer; }
  uint32_t Size() const { return m_nSize; }

 private:
  char *m_pBuffer = nullptr;
  uint32_t m_nSize = 0;
};

// True when nLength bytes from iAddress lie wholly inside the window of
// nWindowSize bytes at iWindowStart; no sum can wrap.
inline bool IsInsideWindow(uint64_t iAddress, uint64_t nLength, uint64_t iWindowStart, uint64_t nWindowSize) {
  return iAddress >= iWindowStart && nLength <= nWindowSize && iAddress - iWindowStart <= nWindowSize - nLength;
}
