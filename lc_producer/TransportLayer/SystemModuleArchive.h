// The zipped system-module description linked into the library.
#pragma once

#include <cstdint>

// Start and length of the embedded SystemModule.zip.
const uint8_t *SystemModuleArchive();
uint64_t SystemModuleArchiveSize();
