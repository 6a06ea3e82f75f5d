// Module objects for driving the export layer without cards: each kind with
// the answers the tests need, created through the handle factory.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <set>
#include <string>

#include "HandleFactory/HandleFactory.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/CloseSequences.h"
#include "ZtGenTLImp/LibraryState.h"
#include "ZtGenTLImp/ModuleCreators.h"
#include "ZtGenTLImp/ModuleKinds.h"
#include "ZtGenTLImp/ValueSetters.h"

// Counts live fakes so that tests see what was destroyed.
inline std::atomic<int> &LiveFakes() {
  static std::atomic<int> s_nLive{0};
  return s_nLive;
}

template <class Base>
class CCounted : public Base {
 public:
  CCounted() { ++LiveFakes(); }
  ~CCounted() override { --LiveFakes(); }
};

class CFakeTL : public CCounted<ITLModule> {
 public:
  static std::atomic<int> &InitResult() {
    static std::atomic<int> s_nResult{0};
    return s_nResult;
  }
  int Init() override { return InitResult().load(); }
  int GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override {
    return AnswerTLInfo(iInfoCmd, piType, pBuffer, piSize);
  }
  int GetNumInterfaces(uint32_t *piNumIfaces) override {
    *piNumIfaces = 1;
    return 0;
  }
  int SetInterfaceHandle(const char *sIfaceID, IF_HANDLE hIface) override {
    if (std::strcmp(sIfaceID, "IF0") != 0 && std::strcmp(sIfaceID, "IF1") != 0) return GC_ERR_INVALID_ID;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_open) {
      if (entry.first == sIfaceID) return GC_ERR_RESOURCE_IN_USE;
    }
    m_open.insert({sIfaceID, hIface});
    return 0;
  }
  int ForgetInterfaceHandle(IF_HANDLE hIface) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
      if (it->second == hIface) {
        m_open.erase(it);
        return 0;
      }
    }
    return GC_ERR_INVALID_HANDLE;
  }
  // As the transport layer does: its interfaces are closed through the
  // shared close sequence, after the list has been detached under the mutex and the mutex
  // released (a close under the mutex would deadlock against a caller inside
  // the interface that takes it).
  ~CFakeTL() override {
    std::set<std::pair<std::string, IF_HANDLE>> open;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      open.swap(m_open);
    }
    for (const auto &entry : open) (void)CloseInterface(entry.second);
  }
  size_t OpenInterfaces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open.size();
  }

 private:
  std::mutex m_mutex;
  std::set<std::pair<std::string, IF_HANDLE>> m_open;
};

class CFakeIF : public CCounted<IIFModule> {
 public:
  int Init(ITLModule *pTL, const char * /*sIfaceID*/, int32_t iAccess) override {
    if (iAccess < 1 || iAccess > 3) return GC_ERR_INVALID_PARAMETER;
    m_hTL = static_cast<CHandleObject *>(pTL);
    return 0;
  }
  int GetParentTL(TL_HANDLE *phSystem) override {
    *phSystem = m_hTL;
    return 0;
  }
  // As on the card: devices are refused.
  int GetNumDevices(uint32_t *piNumDevices) override {
    *piNumDevices = 0;
    return 0;
  }

 private:
  TL_HANDLE m_hTL = nullptr;
};

class CFakeDev : public CCounted<IDevModule> {};
class CFakeRemote : public CCounted<IRemoteDevModule> {};
class CFakeDS : public CCounted<IDSModule> {};

// A port whose read and write answer a chosen code, optionally after a pause.
class CFakePort : public CCounted<IRemoteDevModule> {
 public:
  explicit CFakePort(int nResult) : m_nResult(nResult) {}
  int Read(uint64_t, void *pBuffer, size_t *piSize) override {
    if (m_nResult == 0) std::memset(pBuffer, 0x5A, *piSize);
    return m_nResult;
  }
  int Write(uint64_t, const void *, size_t *) override { return m_nResult; }
  // An exception of no standard kind, which the exports must stop.
  int SetConfigIntValue(uint32_t, int64_t) override { throw 42; }

 private:
  int m_nResult;
};

template <class Kind, class T>
int CreateFake(Kind **ppObject) {
  T *pObject = nullptr;
  const int nRet = CreateHandle(&pObject);
  *ppObject = pObject;
  return nRet;
}

inline void InstallFakeCreators() {
  SModuleCreators creators{};
  creators.pfnCreateTransportLayer = &CreateFake<ITLModule, CFakeTL>;
  creators.pfnCreateInterface = &CreateFake<IIFModule, CFakeIF>;
  creators.pfnCreateDevice = &CreateFake<IDevModule, CFakeDev>;
  creators.pfnCreateRemoteDevice = &CreateFake<IRemoteDevModule, CFakeRemote>;
  creators.pfnCreateDataStream = &CreateFake<IDSModule, CFakeDS>;
  SetModuleCreators(creators);
}

template <class T, class... Args>
void *NewHandle(Args &&...args) {
  T *pObject = nullptr;
  if (CreateHandle(&pObject, std::forward<Args>(args)...) != 0) return nullptr;
  return static_cast<CHandleObject *>(pObject);
}
