#include "Files/DescriptionFile.h"

#include <cstdint>

#include "Files/WholeFileReader.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

bool CDescriptionFile::Allocate() {
  if (m_pBuffer == nullptr) {
    // One byte more than the description may take, for its terminator.
    m_pBuffer = static_cast<char *>(VUR_AlignedMalloc(CAPACITY + 1, 32));
    if (m_pBuffer == nullptr) return false;
    m_pBuffer[0] = '\0';
  }
  return true;
}

int CDescriptionFile::Read(const char *pPath) { return ReadAt(AT_FDCWD, pPath); }

int CDescriptionFile::ReadAt(int nDirFd, const char *pName) {
  if (!Allocate()) return GC_ERR_INVALID_HANDLE;
  if (pName == nullptr) return GC_ERR_RESOURCE_IN_USE;
  // The path is built from INI fields: a link there is refused. A longer file
  // is read up to the capacity.
  CWholeFileReader file;
  if (file.Open(nDirFd, pName, UINT64_MAX) != ZT_FILE_OK) return GC_ERR_RESOURCE_IN_USE;
  uint64_t nSize = 0;
  file.ReadInto(m_pBuffer, CAPACITY, &nSize);
  m_pBuffer[nSize] = '\0';
  m_nSize = static_cast<uint32_t>(nSize);
  return GC_ERR_SUCCESS;
}

void CDescriptionFile::Free() {
  VUR_AlignedFree(m_pBuffer);
  m_pBuffer = nullptr;
  m_nSize = 0;
}
