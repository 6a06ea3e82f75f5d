// A firmware target driven by the upgrade threads.
#pragma once

#include <cstdint>

class IUpgradable {
 public:
  // 0 when the whole image has been sent, else a code; -1009 for a null image
  // or a zero length; returns early, with 0, once StopUpgrade was called
  // (before the first chunk when the stop came before the call).
  virtual int WriteFirmware(const uint8_t *pImage, uint64_t nLength) = 0;
  // 0 when the progress (percent, 0 to 100) was read; -1009 for a null pointer.
  virtual int GetUpgradeProgress(uint32_t *pnProgress) = 0;
  // Asks a running or a coming WriteFirmware to stop.
  virtual void StopUpgrade() = 0;
  // Clears an earlier stop; the job calls it before its writer starts, so
  // that a stop asked between the start and the writer's first chunk holds.
  virtual void ArmUpgrade() = 0;

 protected:
  ~IUpgradable() = default;
};
