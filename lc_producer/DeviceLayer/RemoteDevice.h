// The remote-device module: the port a device hands out (its own register
// space and description). CRemoteDevice keeps the device's XML in the on-disk
// cache and answers the stacked calls; CRemoteDeviceLC answers -1003 to its
// register, URL and upgrade operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>

#include "Tools/CacheXmlToFile.h"
#include "Tools/Upgrade.h"
#include "ZtGenTLImp/IPort.h"
#include "ZtGenTLImp/ModuleKinds.h"

static_assert(std::is_same<size_t, uint64_t>::value, "port sizes");

class CRemoteDevice : public IRemoteDevModule, public IPort {
 public:
  CRemoteDevice() = default;
  ~CRemoteDevice() override;
  CRemoteDevice(const CRemoteDevice &) = delete;
  CRemoteDevice &operator=(const CRemoteDevice &) = delete;

  virtual int Init(const char * /*sDeviceID*/) { return GC_ERR_NOT_IMPLEMENTED; }
  // Releases the XML cache entry (written back when loaded and changed).
  virtual int DeInit();
  int GetURL(char *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetInfo(int32_t, INFO_DATATYPE *, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetNumURLs(uint32_t *piNumURLs) override;
  int GetURLInfo(uint32_t, int32_t, INFO_DATATYPE *, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  // One override serves the GenTL port and the node map's IPort (size_t and
  // uint64_t are one type here), so a node map reads what the port reads.
  int Read(uint64_t, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int Write(uint64_t, const void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;
  int WriteStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;
  int LoadUpgradeFile(const char *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetUpgradeProcess(int32_t *piProgress) override;
  virtual int UnusedOperation1() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation2() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation3() { return GC_ERR_NOT_IMPLEMENTED; }
  int SetConfigIntValue(uint32_t, int64_t) override { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int GetCacheDevInfo(CACHE_DEV_INFO * /*pInfo*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int CacheDeviceXmlFile() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation4() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int DetachDevice() { return GC_ERR_NOT_IMPLEMENTED; }

  int TryReadXMLCache();
  int UpgradeFinished();
  int UnusedMember() { return GC_ERR_NOT_IMPLEMENTED; }

  CXmlCacheInfo *XmlCacheInfo() { return m_pXmlCacheInfo.get(); }
  bool IsInit() const { return m_bInit.load() != 0; }

 protected:
  char m_szDeviceTag[64] = {};
  char m_szAlternateTag[64] = {};
  std::atomic<uint8_t> m_bInit{0};
  uint32_t m_nNumURLs = 0;
  std::unique_ptr<CXmlCacheInfo> m_pXmlCacheInfo;
  std::recursive_mutex m_mtxUpgrade;
  // The running firmware upgrade, owned; no class of this producer makes one.
  std::unique_ptr<UpgradeJob> m_pUpgradeJob;
  uint8_t m_bUpgrading = 0;
  uint8_t m_bUpgradeFinished = 0;
};

class CRemoteDeviceLC : public CRemoteDevice {
 public:
  CRemoteDeviceLC() = default;
  ~CRemoteDeviceLC() override;
  int DeInit() override;
  int GetUpgradeProcess(int32_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int UnusedMemberLC() { return GC_ERR_NOT_IMPLEMENTED; }
};

// Creator installed for IFOpenDevice.
int CreateRemoteDeviceLC(IRemoteDevModule **ppObject);
