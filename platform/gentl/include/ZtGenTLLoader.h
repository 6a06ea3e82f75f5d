// A GenTL producer loaded by path, as a consumer loads it: every GenTL
// function the library exports, resolved by name (null when it has none),
// the light-controller extension functions included.
#ifndef ZT_GENTL_LOADER_H
#define ZT_GENTL_LOADER_H

#include <dlfcn.h>

#include "ZtGenTL.h"

class CGenTLProducer {
 public:
  CGenTLProducer() = default;
  ~CGenTLProducer() { Unload(); }
  CGenTLProducer(const CGenTLProducer &) = delete;
  CGenTLProducer &operator=(const CGenTLProducer &) = delete;

  // Opens the library and resolves the functions; false when it cannot be opened.
  bool Load(const char *pPath, int nFlags = RTLD_NOW | RTLD_LOCAL) {
    Unload();
    m_pLib = dlopen(pPath, nFlags);
    if (m_pLib == nullptr) return false;
#define ZT_GENTL_RESOLVE(name, args) name = reinterpret_cast<P##name>(dlsym(m_pLib, #name));
    ZT_GENTL_FUNCTIONS(ZT_GENTL_RESOLVE)
    ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_GENTL_RESOLVE)
#undef ZT_GENTL_RESOLVE
    return true;
  }

  void Unload() {
    if (m_pLib != nullptr) dlclose(m_pLib);
    m_pLib = nullptr;
#define ZT_GENTL_CLEAR(name, args) name = nullptr;
    ZT_GENTL_FUNCTIONS(ZT_GENTL_CLEAR)
    ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_GENTL_CLEAR)
#undef ZT_GENTL_CLEAR
  }

  bool IsLoaded() const { return m_pLib != nullptr; }

#define ZT_GENTL_MEMBER(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_GENTL_MEMBER)
  ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_GENTL_MEMBER)
#undef ZT_GENTL_MEMBER

 private:
  void *m_pLib = nullptr;
};

#endif
