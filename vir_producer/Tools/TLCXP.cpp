/*
 * Bridges two ways of reporting errors: the node map expects a port that throws, while CZtPort
 * answers with a return code. SetPort has to come before the first access.
 */
#include "Tools/TLCXP.h"

#include <cstddef>

#include "ZtGenTL.h"

CTLCXP::CTLCXP() : m_pPort(nullptr) {}

CTLCXP::~CTLCXP() = default;

void CTLCXP::SetPort(CZtPort *pPort) { m_pPort = pPort; }

GenApi_3_0::EAccessMode CTLCXP::GetAccessMode() const { return GenApi_3_0::RW; }

void CTLCXP::Read(void *pBuffer, int64_t iAddress, int64_t iLength) {
  if (m_pPort == nullptr) throw static_cast<int>(GC_ERR_INVALID_HANDLE);
  // Checked before the cast, because -1 would become the largest size_t.
  if (iLength < 0) throw static_cast<int>(GC_ERR_INVALID_PARAMETER);
  size_t iSize = static_cast<size_t>(iLength);
  const int nRet = m_pPort->ReadPort(static_cast<uint64_t>(iAddress), pBuffer, &iSize);
  if (nRet != 0) throw nRet;
}

void CTLCXP::Write(const void *pBuffer, int64_t iAddress, int64_t iLength) {
  if (m_pPort == nullptr) throw static_cast<int>(GC_ERR_INVALID_HANDLE);
  if (iLength < 0) throw static_cast<int>(GC_ERR_INVALID_PARAMETER);
  // WritePort takes the size by pointer, hence the local variable; only the return code decides on
  // success.
  size_t iSize = static_cast<size_t>(iLength);
  const int nRet = m_pPort->WritePort(static_cast<uint64_t>(iAddress), pBuffer, &iSize);
  if (nRet != 0) throw nRet;
}
