// The node map's register port: forwards the node map's reads and writes to
// the owning module's CZtPort.
#pragma once

#include <cstdint>

#include "Tools/ZtPort.h"
#include "ZtGenApi.h"

class CTLCXP : public GenApi_3_0::IPort {
 public:
  CTLCXP();
  ~CTLCXP() override;
  CTLCXP(const CTLCXP &) = delete;
  CTLCXP &operator=(const CTLCXP &) = delete;

  // The target port; not owned.
  void SetPort(CZtPort *pPort);

  // Always RW: the owner's port decides what it serves.
  GenApi_3_0::EAccessMode GetAccessMode() const override;
  // A non-zero answer of the target is thrown as an int; without a target
  // GC_ERR_INVALID_HANDLE is thrown, for a negative length
  // GC_ERR_INVALID_PARAMETER.
  void Read(void *pBuffer, int64_t iAddress, int64_t iLength) override;
  void Write(const void *pBuffer, int64_t iAddress, int64_t iLength) override;

 private:
  CZtPort *m_pPort;
};
