// libZtLCProducer as a consumer sees it: exactly its 64 functions exported,
// loaded by path through the GenTL loader, started, asked and stopped.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ElfSymbols.h"
#include "TempWorkDir.h"
#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"

namespace {

::testing::Environment *const g_pWorkDir = ::testing::AddGlobalTestEnvironment(new CTempWorkDir);

// Each entry of the two function lists is turned into a string literal, so the set follows the
// headers without a second list to maintain. A name present in both lists would collapse to one
// entry and show up as a size below 64.
std::set<std::string> ExpectedExports() {
  std::set<std::string> names = {
#define ZT_NAME(name, args) #name,
      ZT_GENTL_FUNCTIONS(ZT_NAME) ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_NAME)
#undef ZT_NAME
  };
  return names;
}

}  // namespace

TEST(LcExportList, ExactlyTheSixtyFourFunctionsAndTheArchiveSymbols) {
  const std::set<std::string> symbols = DefinedDynamicSymbols(ZT_LC_LIBRARY);
  // The count pins the lists themselves. If a function vanished from a list and from the library
  // alike, the comparison of the two sets below would still succeed.
  EXPECT_EQ(ExpectedExports().size(), 64u);
  std::set<std::string> expected = ExpectedExports();
  // The embedded system-module archive.
  expected.insert({"_binary_SystemModule_zip_start", "_binary_SystemModule_zip_end", "_binary_SystemModule_zip_size"});
  // The embedded data-stream archive.
  expected.insert(
      {"_binary_DataStreamModule_zip_start", "_binary_DataStreamModule_zip_end", "_binary_DataStreamModule_zip_size"});
  // Equality works in both directions: a missing export fails, and so does an extra symbol that
  // leaks out of the library.
  EXPECT_EQ(symbols, expected);
}

TEST(LcExportList, ArchiveSymbolsSpanTheArchive) {
  void *pLib = dlopen(ZT_LC_LIBRARY, RTLD_NOW);
  ASSERT_NE(pLib, nullptr) << dlerror();
  // For a data symbol, dlsym returns the address of the first archive byte itself, so the value is
  // used directly and not dereferenced as a pointer variable.
  const auto *pStart = static_cast<const unsigned char *>(dlsym(pLib, "_binary_SystemModule_zip_start"));
  const auto *pEnd = static_cast<const unsigned char *>(dlsym(pLib, "_binary_SystemModule_zip_end"));
  ASSERT_NE(pStart, nullptr);
  ASSERT_NE(pEnd, nullptr);
  // An assertion and not an expectation, because the four-byte comparison below may only run once
  // the range is known to be long enough.
  ASSERT_GT(pEnd - pStart, 30);
  // A zip local file header.
  EXPECT_EQ(std::memcmp(pStart, "PK\x03\x04", 4), 0);
  dlclose(pLib);
}

TEST(LcExportList, NeedsNoGLibOrAravis) {
  const std::vector<std::string> needed = NeededLibraries(ZT_LC_LIBRARY);
  // An empty list would let the loop pass without checking a single name.
  ASSERT_FALSE(needed.empty());
  for (const std::string &name : needed) {
    // The match is on a substring, so a versioned name such as libglib-2.0.so.0 is caught by
    // "glib".
    for (const char *pBanned : {"glib", "gobject", "gio", "aravis"})
      EXPECT_EQ(name.find(pBanned), std::string::npos) << name;
  }
}

TEST(LcLibrary, LoadsByPathAndAnswers) {
  CGenTLProducer producer;
  ASSERT_TRUE(producer.Load(ZT_LC_LIBRARY)) << dlerror();
#define ZT_RESOLVED(name, args) EXPECT_NE(reinterpret_cast<void *>(producer.name), nullptr) << #name;
  ZT_GENTL_FUNCTIONS(ZT_RESOLVED)
#undef ZT_RESOLVED
  // The extensions, as a consumer of this producer resolves them.
  void *pLib = dlopen(ZT_LC_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only for a library that is already mapped, so a non-null result
  // shows that the loader still holds it. The extra reference is given back by the dlclose below.
  ASSERT_NE(pLib, nullptr);
#define ZT_RESOLVED(name, args) EXPECT_NE(dlsym(pLib, #name), nullptr) << #name;
  ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_RESOLVED)
#undef ZT_RESOLVED
  dlclose(pLib);
  char chText[512] = {0};
  size_t nSize = sizeof(chText);
  INFO_DATATYPE iType = 0;
  // Resolving the functions does not start the library: before the first GCInitLib an information
  // request is refused.
  EXPECT_EQ(producer.GCGetInfo(TL_INFO_ID, &iType, chText, &nSize), GC_ERR_NOT_INITIALIZED);
  // Repeated rounds show that a full close leaves the library able to start again with the same
  // answers.
  for (int nRound = 0; nRound < 3; ++nRound) {
    ASSERT_EQ(producer.GCInitLib(), GC_ERR_SUCCESS);
    nSize = sizeof(chText);
    ASSERT_EQ(producer.GCGetInfo(TL_INFO_PATHNAME, &iType, chText, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(iType, INFO_DATATYPE_STRING);
    EXPECT_NE(std::strstr(chText, "libZtLCProducer.so"), nullptr) << chText;
    EXPECT_EQ(nSize, std::strlen(chText) + 1);
    const struct {
      TL_INFO_CMD iCmd;
      const char *pText;
    } kTexts[] = {{TL_INFO_ID, "ZtLCProducer.dll"},
                  {TL_INFO_VENDOR, "ZTLC"},
                  {TL_INFO_MODEL, "ZtLCProducer"},
                  {TL_INFO_VERSION, "1.1.0.1"},
                  {TL_INFO_TLTYPE, "LC"},
                  {TL_INFO_NAME, "ZtLCProducer.dll"},
                  {TL_INFO_DISPLAYNAME, "Light Controller Producer"}};
    for (const auto &entry : kTexts) {
      // The size is the capacity going in and the used length coming out. Without this reset the 3
      // left by "LC" would be the capacity for "ZtLCProducer.dll", which needs 17.
      nSize = sizeof(chText);
      EXPECT_EQ(producer.GCGetInfo(entry.iCmd, &iType, chText, &nSize), GC_ERR_SUCCESS);
      EXPECT_STREQ(chText, entry.pText);
    }
    int32_t nValue = 0;
    nSize = sizeof(nValue);
    EXPECT_EQ(producer.GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(nValue, 1);
    GC_ERROR nCode = 0;
    nSize = sizeof(chText);
    EXPECT_EQ(producer.GCGetLastError(&nCode, chText, &nSize), GC_ERR_SUCCESS);
    // The reported code is fixed: it says "not implemented" although the call before it succeeded.
    EXPECT_EQ(nCode, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(producer.TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(producer.EventKill(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(producer.GCCloseLib(), GC_ERR_SUCCESS);
  }
  // Each of the three starts had its own close, so one more close finds nothing open.
  EXPECT_EQ(producer.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
}

// Four threads run 25 pairs each. The pairs overlap freely, so a close may or may not be the last
// one at that moment.
TEST(LcLibrary, StartsAndStopsFromSeveralThreads) {
  CGenTLProducer producer;
  ASSERT_TRUE(producer.Load(ZT_LC_LIBRARY)) << dlerror();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&producer] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(producer.GCInitLib(), GC_ERR_SUCCESS);
        char chText[8];
        size_t nSize = sizeof(chText);
        INFO_DATATYPE iType = 0;
        // This must succeed whatever the other threads do, because the thread's own start is still
        // outstanding.
        EXPECT_EQ(producer.GCGetInfo(TL_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
        EXPECT_EQ(producer.GCCloseLib(), GC_ERR_SUCCESS);
      }
    });
  }
  // Joining first ensures that all starts are matched before the final close is expected to fail.
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(producer.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
}
