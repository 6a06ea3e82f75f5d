// The system module of the light-controller producer: what a TL_HANDLE names.
// It answers the producer's transport-layer information, serves the system
// module's register port (the embedded SystemModule.zip and a small register
// map behind it) and keeps the list of interfaces, one per card that the
// driver reports.
//
// Lock order of a list update: the update mutex (held through the whole
// update, so updates run one at a time), then either DriverLibLock (the
// enumeration, copied out of the driver library's card list) or the
// interface-list mutex (pairing records with cards, and the final merge),
// never both; the card traffic in between holds neither: an open interface's
// GenCP channel lock, identity mutex, the GenCP client's transaction mutex.
// So calls on the list and interface closes never wait for a card's I/O.
// Interfaces are closed only with no update or list lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "LibLightController/LibLightController.h"
#include "TransportLayer/IfaceInfo.h"
#include "VurRuntime.h"
#include "ZtGenTLImp/IPort.h"
#include "ZtGenTLImp/ModuleKinds.h"
#include "ZtGenTLImp/PortUrlInfo.h"

class CDriverPort;

class CTransportLayer : public ITLModule, public IPort {
 public:
  CTransportLayer();
  ~CTransportLayer() override;
  CTransportLayer(const CTransportLayer &) = delete;
  CTransportLayer &operator=(const CTransportLayer &) = delete;

  int Init() override;
  // Reachable by its handle once TLOpen's Init has worked.
  bool ReachableOnCreate() const override { return false; }
  int GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;

  // Register port.
  int GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetURL(char *sURL, size_t *piSize) override;
  int GetNumURLs(uint32_t *piNumURLs) override;
  int GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override;
  int Write(uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
  int ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;

  // Interface list.
  int UpdateInterfaceList(bool8_t *pbChanged, uint64_t iTimeout) override;
  int GetNumInterfaces(uint32_t *piNumIfaces) override;
  int GetInterfaceID(uint32_t iIndex, char *sID, size_t *piSize) override;
  int GetInterfaceInfo(const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize) override;
  int SetInterfaceHandle(const char *sIfaceID, IF_HANDLE hIface) override;
  int ForgetInterfaceHandle(IF_HANDLE hIface) override;

  // Operations without a caller, kept in the module's table.
  virtual int UnusedOperation1() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation2() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation3() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation4() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation5() { return 1; }
  virtual void UnusedOperation6() {}
  virtual void UnusedOperation7() {}
  virtual void UnusedOperation8() {}
  virtual int UnusedOperation9() { return GC_ERR_NOT_IMPLEMENTED; }

  // Identity of one card over a GenCP client; *pbChanged = 1 when an ID
  // field or the user-defined name changed.
  virtual int ReadIFInfo(IPort *pcGenCP, IfaceInfo *pstInfo, uint8_t *pbChanged);
  // Refreshes a listed card's record.
  virtual int UpdateIFInfo(IfaceInfo *pstInfo, const DEVICE_INFO *pstCard, uint8_t *pbChanged);
  // Frees a record; an open interface of it is closed first. The caller holds
  // no list lock.
  virtual void DeleteIFInfo(IfaceInfo *pstInfo);
  virtual int AddNewIFInfoToList(const DEVICE_INFO *pstCard);
  // A new record for a card, its identity read over a short-lived channel;
  // the caller holds no list lock.
  int ReadNewIFInfo(const DEVICE_INFO *pstCard, std::unique_ptr<IfaceInfo> *ppRecord);
  virtual void ClearIFInfoList();

  int UpdatePortConfig(IfaceInfo *pstInfo, const DEVICE_INFO *pstCard);
  // The first record with that ID; the caller holds the list mutex.
  IfaceInfo *FindIFInfo(const char *sIfaceID) VUR_REQUIRES(m_InterfaceListLock);
  CVurMutexBase *GetInterfaceListLock() VUR_RETURN_CAPABILITY(m_InterfaceListLock) { return &m_InterfaceListLock; }

  // The register map of the system-module port (also for tests).
  int ReadRegisterMap(uint64_t iAddress, void *pBuffer, size_t *piSize);

 private:
  int FindInListLocked(const char *sIfaceID, IfaceInfo **ppstInfo) VUR_REQUIRES(m_InterfaceListLock);
  // The driver's cards, copied under DriverLibLock: 0 (no card is an empty
  // copy), -90201 for a driver other than 1.1, or the failed enumeration's code.
  int ReadCardList(std::vector<std::unique_ptr<CardInfoCopy>> *pvecCards);
  int UpdateUnderUpdateLock(uint8_t *pbChanged, std::vector<IfaceInfo *> *pvecRemoved) VUR_REQUIRES(m_UpdateLock);
  void CloseRemoved(std::vector<IfaceInfo *> *pvecRemoved);

  CVurMutex m_UpdateLock;
  CVurMutex m_InterfaceListLock;
  std::vector<IfaceInfo *> m_vecIfaceList VUR_GUARDED_BY(m_InterfaceListLock);
  URL_INFO_RECORD m_stUrlInfo;
  uint32_t m_nXmlNum = 0;
  char m_chURL[512];
  uint64_t m_nURLSize = 0;
  const uint8_t *m_pXmlCache = nullptr;
  uint64_t m_nXmlLength = 0;
  CVurMutex m_IdentityLock;
};

// The creator that TLOpen uses.
int CreateTransportLayerLC(ITLModule **ppObject);
