/*
 * Reads the system clocks and takes the program's name from the /proc/self/exe link, keeping the
 * part after the last slash.
 */
#include "System/SystemInfo.h"

#include <limits.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "VurRuntime.h"

double GetHighResTimeMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

uint64_t GetCurrentTimeMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

int GetCurrentProcessInfo(char *pName, size_t nNameSize, pid_t *pnProcessId) {
  // Stored before anything can fail, so the id is valid even when the result is -1.
  if (pnProcessId != nullptr) *pnProcessId = getpid();
  if (pName == nullptr || nNameSize == 0) return -1;
  pName[0] = '\0';
  char chPath[PATH_MAX];
  // readlink adds no terminating zero; one byte is kept back for it.
  const ssize_t nLength = readlink("/proc/self/exe", chPath, sizeof(chPath) - 1);
  if (nLength <= 0) return -1;
  chPath[nLength] = '\0';
  const char *pSlash = std::strrchr(chPath, '/');
  const char *pFile = pSlash != nullptr ? pSlash + 1 : chPath;
  if (pFile[0] == '\0' || std::strlen(pFile) >= nNameSize) return -1;
  return VUR_STRCPY_S(pName, nNameSize, pFile) == 0 ? 0 : -1;
}
