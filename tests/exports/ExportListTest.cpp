// The producer exports GenTL functions and nothing else, and a consumer can
// load it by path and call it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ElfSymbols.h"
#include "ZtGenTL.h"

namespace {

const std::set<std::string> &GenTLNames() {
  static const std::set<std::string> names = {
#define ZT_NAME(name, args) #name,
      ZT_GENTL_FUNCTIONS(ZT_NAME)
#undef ZT_NAME
  };
  return names;
}

TEST(ExportList, OnlyGenTLFunctionsAreExported) {
  const std::set<std::string> symbols = DefinedDynamicSymbols(ZT_VIR_LIBRARY);
  ASSERT_FALSE(symbols.empty());
  for (const std::string &name : symbols) EXPECT_TRUE(GenTLNames().count(name)) << "unexpected export " << name;
  // Every standard function is there; the light-controller extension is not.
  for (const std::string &name : GenTLNames()) EXPECT_TRUE(symbols.count(name)) << "missing export " << name;
  EXPECT_EQ(GenTLNames().size(), 57u);
#define ZT_EXTENSION_ABSENT(name, args) EXPECT_FALSE(symbols.count(#name)) << #name;
  ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_EXTENSION_ABSENT)
#undef ZT_EXTENSION_ABSENT
}

// A producer lives in other people's processes: it must not bring GLib or
// Aravis along, whose symbols a consumer's own copy would capture.
TEST(ExportList, NeedsNoGLibOrAravis) {
  const std::vector<std::string> needed = NeededLibraries(ZT_VIR_LIBRARY);
  ASSERT_FALSE(needed.empty());
  for (const std::string &name : needed) {
    for (const char *pBanned : {"glib", "gobject", "gio", "aravis"})
      EXPECT_EQ(name.find(pBanned), std::string::npos) << name;
  }
}

TEST(ExportList, LoadsByPathAndAnswers) {
  void *pLib = dlopen(ZT_VIR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pLib, nullptr) << dlerror();
  auto pInit = reinterpret_cast<PGCInitLib>(dlsym(pLib, "GCInitLib"));
  auto pClose = reinterpret_cast<PGCCloseLib>(dlsym(pLib, "GCCloseLib"));
  auto pInfo = reinterpret_cast<PGCGetInfo>(dlsym(pLib, "GCGetInfo"));
  ASSERT_TRUE(pInit && pClose && pInfo);

  ASSERT_EQ(pInit(), GC_ERR_SUCCESS);
  char text[512];
  size_t nSize = sizeof(text);
  INFO_DATATYPE iType = 0;
  ASSERT_EQ(pInfo(TL_INFO_PATHNAME, &iType, text, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iType, INFO_DATATYPE_STRING);
  EXPECT_NE(std::strstr(text, "libZtProducerVIR.so"), nullptr) << text;
  EXPECT_EQ(nSize, std::strlen(text) + 1);
  EXPECT_EQ(pClose(), GC_ERR_SUCCESS);
  dlclose(pLib);
}

}  // namespace
