/*
 * Hands out the zip archive linked into the library; its size is the distance between the start
 * and end symbols.
 */
#include "TransportLayer/SystemModuleArchive.h"

// Defined by the assembled archive of lc_producer/resources.
extern "C" const uint8_t _binary_SystemModule_zip_start[];
extern "C" const uint8_t _binary_SystemModule_zip_end[];

const uint8_t *SystemModuleArchive() { return _binary_SystemModule_zip_start; }

uint64_t SystemModuleArchiveSize() {
  return static_cast<uint64_t>(_binary_SystemModule_zip_end - _binary_SystemModule_zip_start);
}
