// Clocks and the running process's identity.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Monotonic clock in milliseconds, for measuring elapsed time.
double GetHighResTimeMs();
// Wall-clock milliseconds since the epoch.
uint64_t GetCurrentTimeMs();

// The running program's file name (bounded by nNameSize) and process id.
// 0, or -1 when the name cannot be read or does not fit (then it is empty).
int GetCurrentProcessInfo(char *pName, size_t nNameSize, pid_t *pnProcessId);
