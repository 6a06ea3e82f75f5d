// The interface module: one light-controller card opened for a consumer (what
// an IF_HANDLE names). CInterfaceLayer holds the generic behaviour: port
// information, the card's interface XML (manifest, URL, cache, node map, the
// XML window) and the device list; CInterfaceLayerLC adds the card itself.
//
// Lock order: the transport layer's interface-list mutex (held by Init only
// while it copies the card's record, and by the answers read from the
// record), then the device-list mutex; XML mutex, cache mutex, GenCP channel
// lock, the GenCP client's transaction mutex. A write takes only the GenCP
// channel lock. Init's card traffic holds no list lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "TransportLayer/IdentitySource.h"
#include "TransportLayer/TransportLayer.h"
#include "VurRuntime.h"
#include "ZtGenTLImp/ModuleKinds.h"

class CDriverDevice;
class CDriverPort;
class CGenCPModule;
class CXmlParser;
class CXmlCacheInfo;
class CIFEventTrigger;
class CIFEvent;
class CIFEventHandle;
class UpgradeJob;

// Address and size of the GenCP manifest pointer and the largest interface
// description the module accepts from a card.
constexpr uint64_t IF_MANIFEST_POINTER = 0x1D0;
constexpr uint64_t IF_MAX_XML_SIZE = 64ull * 1024 * 1024;

class CInterfaceLayer : public IIFModule, public IIdentitySource {
 public:
  CInterfaceLayer();
  ~CInterfaceLayer() override;
  CInterfaceLayer(const CInterfaceLayer &) = delete;
  CInterfaceLayer &operator=(const CInterfaceLayer &) = delete;

  // Reachable by its handle once TLOpenInterface's Init has worked.
  bool ReachableOnCreate() const override { return false; }
  // Releases the cache entry (written to the disk cache when fetched from the
  // card) and the XML parser.
  virtual int DeInit();

  int GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetURL(char *sURL, size_t *piSize) override;
  int GetNumURLs(uint32_t *piNumURLs) override;
  int GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;
  int WriteStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;

  int GetIFInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetNumDevices(uint32_t *piNumDevices) override;
  int GetParentTL(TL_HANDLE *phSystem) override;
  int GetVersionString(char *sProducer, size_t iProducerSize, char *sDriver, size_t iDriverSize) override;
  int AddDeviceHandle(const char *sDeviceID, DEV_HANDLE hDevice) override;
  int DeleteDeviceHandle(DEV_HANDLE hDevice) override;
  virtual void ReleaseDeviceHandle(DEV_HANDLE * /*phDevice*/) {}
  // Operations without a caller, kept in the module's table.
  virtual int UnusedOperation1() { return GC_ERR_SUCCESS; }
  virtual int UnusedOperation2() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation3() { return 1; }
  virtual int UnusedOperation4() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation5() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation6() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation7() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation8() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual void SetAccessMode(int32_t /*iAccess*/) {}
  void ClearDeviceHandles();
  virtual int CompareDeviceID(const DEV_HANDLE * /*phDevice*/, const char * /*sDeviceID*/) { return 0; }
  virtual const char *GetTLType() const { return "LC"; }

  // The card's manifest entry and the URL (under the GenCP channel lock).
  int GetPortXMLInfo();
  // The interface XML in memory and loaded into the node map.
  int CacheInterfaceXmlFile();
  int OpenGenCPChannel(int32_t iAccess);
  void CloseGenCPChannel();

  // Node-map features of the interface XML: the frame-chunk source of a
  // stream (for the data-stream module), the parameter lock of a stream and
  // the frame-merge switch. StreamSelector is set back afterwards.
  int GetFrameAdditionInfoSource(uint32_t nStreamIndex, int64_t *pnSource);
  int SetISPParamsLockState(uint32_t nStreamIndex, bool bLock);
  int GetFrameMergeEnable(bool *pbEnable);

  // IIdentitySource.
  int RefreshIdentity(CTransportLayer *pcTL, IfaceInfo *pstInfo, uint8_t *pbChanged) override;

  // Interface events (1002 trigger, 1003 plain) on the card's last port.
  int RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) override;
  int UnRegisterEvent(EVENT_TYPE iEventID) override;
  int RegisterIFTirggerEvent(EVENT_HANDLE *phEvent);
  int RegisterIFEvent(EVENT_HANDLE *phEvent);
  // Opens the card's event port unless it is open (under the event lock);
  // *pbOpened tells whether this call opened it.
  int OpenEventPort(uint32_t nPort, bool *pbOpened);
  int UnregisterIFTriggerEvent();
  int UnregisterIFEvent();
  // Firmware upgrade; reads and writes of the register port are refused
  // while it runs.
  // A second upgrade of the card, from this or another process, answers
  // -90002: the card's own descriptor holds an exclusive lock (an
  // open-file-description lock, gone with the process) from here to the end
  // of the job.
  int LoadUpgradeFile(const char *pPath) override;
  int GetUpgradeProcess(int32_t *piProgress) override;
  static int UpgradeFinishedCB(void *pModule);
  // Called by LoadUpgradeFile before the upgrade starts; its answer is not
  // used. Nothing to prepare on this card: -1003.
  virtual int PrepareUpgrade() { return GC_ERR_NOT_IMPLEMENTED; }
  // SetUpgradeStatus of the GenCP client under the GenCP channel lock.
  int TellUpgradeStatus(uint32_t nFlag);
  // Drops the card's upgrade lock when this interface holds it.
  void UnlockCard();
  // Tells the card that no upgrade runs (SetUpgradeStatus 0), unless another
  // process's upgrade holds the card; the lock this interface holds stays
  // with it, one taken for the telling is dropped again.
  void TellUpgradeEnded();
  // Takes both events out of the event-handle list (waiting for the calls
  // inside them), stops the upgrade and closes the event port; run before
  // the card and its GenCP client close.
  void ReleaseEventsAndUpgrade();

  // The first record that holds the handle; the caller holds the device-list mutex.
  DEV_HANDLE *FindDevice(const char *sDeviceID);

 protected:
  // A read wholly inside the XML window, served from memory: 0, or the code
  // of a failed fetch. *pbInWindow = false when the read is not in the window.
  int ReadXmlWindow(uint64_t iAddress, void *pBuffer, size_t nSize, bool *pbInWindow);
  void ReleaseXml();
  // The description from the card into the cache entry unless it holds one
  // (under the GenCP channel lock); the caller holds the XML and cache mutexes.
  int FillXmlFromCard();
  // A new node map over the entry's bytes; none is kept when they do not load.
  int LoadXmlParser();
  // One identity text of the record, read under the transport layer's
  // interface-list mutex (a list update may rewrite it).
  int AnswerRecordText(char (IfaceInfo::*pField)[IFACE_TEXT_SIZE], INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize);

  uint8_t m_bInit = 0;
  CTransportLayer *m_pcParentTL = nullptr;
  char m_chInterfaceID[64];
  // The card's record as Init copied it from the transport layer's list (its
  // card path and ports, which do not change while the card is open); the
  // list's own record may go while this interface still opens.
  std::unique_ptr<IfaceInfo> m_pOwnInfo;
  IfaceInfo *m_pstIfaceInfo = nullptr;
  // The card's identity as Init found it (the cache key is built from it
  // without the list mutex).
  char m_chManufacturer[IFACE_TEXT_SIZE];
  char m_chModel[IFACE_TEXT_SIZE];
  char m_chDeviceVersion[IFACE_TEXT_SIZE];
  std::unique_ptr<CDriverDevice> m_pcDevice;
  std::unique_ptr<CDriverPort> m_pcGenCPPort;
  std::unique_ptr<CGenCPModule> m_pcGenCpChannel;
  CVurMutex m_GenCPChannelLock;
  CVurMutex m_DeviceListLock;
  std::vector<DEV_HANDLE> m_vecDevices;
  CVurMutex m_XmlLock;
  URL_INFO_RECORD m_stUrlInfo;
  uint32_t m_nXmlNum = 0;
  char m_chURL[512];
  uint64_t m_nURLSize = 0;
  CVurMutex m_UpgradeLock;
  std::unique_ptr<UpgradeJob> m_pcUpgrade;
  std::atomic<bool> m_bUpgrading{false};
  // This interface holds the card's upgrade lock (taken under the upgrade
  // mutex, dropped by whoever ends the job).
  std::atomic<bool> m_bCardLocked{false};
  uint32_t m_nAccess = 0;
  CVurMutex m_CacheLock;
  std::unique_ptr<CXmlParser> m_pcXmlParser;
  // The interface XML in memory; written to the disk cache at release when
  // it came from the card.
  std::unique_ptr<CXmlCacheInfo> m_pcCacheInfo;
  // Events. The trigger event is owned by the event-handle list while it is
  // registered; the plain event stays with the module and is listed through
  // a handle object, so that it outlives its unregistration.
  CVurMutex m_EventLock;
  std::unique_ptr<CDriverPort> m_pcEventPort;
  CIFEventTrigger *m_pcIFEventTrigger = nullptr;
  std::shared_ptr<CIFEvent> m_pcIFEvent;
  CIFEventHandle *m_pcIFEventHandle = nullptr;
};
