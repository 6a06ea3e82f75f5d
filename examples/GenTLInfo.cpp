// Loads a GenTL producer by path and prints its system-module information.
// Usage: zt_gentl_info [path-to-producer.so]
#include <dlfcn.h>
#include <libgen.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZtGenTL.h"

namespace {

// Starts from the program's own folder, so the working directory does not matter: /opt/a/bin/tool
// gives /opt/a/bin/../lib/libZtProducerVIR.so. When the link cannot be read, the bare name leaves
// the search to the dynamic loader.
std::string DefaultProducerPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "libZtProducerVIR.so";
  self[n] = '\0';
  return std::string(dirname(self)) + "/../lib/libZtProducerVIR.so";
}

// Indexed by the command value itself, so the order must match the numbering from TL_INFO_ID to
// TL_INFO_GENTL_VER_MINOR.
const char *const kNames[] = {"TL_INFO_ID",          "TL_INFO_VENDOR",        "TL_INFO_MODEL",
                              "TL_INFO_VERSION",     "TL_INFO_TLTYPE",        "TL_INFO_NAME",
                              "TL_INFO_PATHNAME",    "TL_INFO_DISPLAYNAME",   "TL_INFO_CHAR_ENCODING",
                              "TL_INFO_GENTL_VER_MAJOR", "TL_INFO_GENTL_VER_MINOR"};

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : DefaultProducerPath();
  void *pLib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pLib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto pInit = reinterpret_cast<PGCInitLib>(dlsym(pLib, "GCInitLib"));
  auto pClose = reinterpret_cast<PGCCloseLib>(dlsym(pLib, "GCCloseLib"));
  auto pInfo = reinterpret_cast<PGCGetInfo>(dlsym(pLib, "GCGetInfo"));
  if (pInit == nullptr || pClose == nullptr || pInfo == nullptr) {
    std::fprintf(stderr, "%s is not a GenTL producer\n", path.c_str());
    return 1;
  }
  GC_ERROR nRet = pInit();
  if (nRet != GC_ERR_SUCCESS) {
    std::fprintf(stderr, "GCInitLib failed, nRet[%d]\n", nRet);
    return 1;
  }
  std::printf("GenTL producer %s\n", path.c_str());
  for (TL_INFO_CMD iCmd = TL_INFO_ID; iCmd <= TL_INFO_GENTL_VER_MINOR; ++iCmd) {
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    size_t nSize = 0;
    // The null buffer asks for the size only; the second call below fetches the value. A failing
    // query is printed and skipped, and the others still run.
    nRet = pInfo(iCmd, &iType, nullptr, &nSize);
    if (nRet != GC_ERR_SUCCESS) {
      std::printf("  %-24s error %d\n", kNames[iCmd], nRet);
      continue;
    }
    // The extra zero byte ends a string even if the producer's size does not count a terminator,
    // and keeps the buffer non-empty for size 0.
    std::vector<char> value(nSize + 1, '\0');
    if (nSize > 0) nRet = pInfo(iCmd, &iType, value.data(), &nSize);
    if (nRet != GC_ERR_SUCCESS) {
      std::printf("  %-24s error %d\n", kNames[iCmd], nRet);
    } else if (iType == INFO_DATATYPE_STRING) {
      std::printf("  %-24s \"%s\"\n", kNames[iCmd], value.data());
    } else {
      uint32_t nValue = 0;
      // A shorter value leaves the remaining bytes zero, and memcpy needs no alignment of the byte
      // buffer.
      std::memcpy(&nValue, value.data(), nSize < sizeof(nValue) ? nSize : sizeof(nValue));
      std::printf("  %-24s %" PRIu32 "\n", kNames[iCmd], nValue);
    }
  }
  // Must come before dlclose, after which the function pointers may no longer be called.
  pClose();
  dlclose(pLib);
  return 0;
}
