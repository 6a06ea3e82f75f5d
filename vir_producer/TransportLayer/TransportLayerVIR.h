// The system module: the one object behind the transport-layer handle. It
// lists the interfaces that the interface driver reports, answers the TL and
// interface-list information, presents a register port without description,
// and closes the interfaces it opened when it is closed.
#pragma once

#include <memory>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "DeviceCtrl/BaseFolders.h"
#include "DeviceCtrl/InfoRecords.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

// One listed interface: the texts of its InterfaceInfoRecord.
struct TLInterfaceEntry {
  char chInterfaceID[ZT_INFO_TEXT_SIZE];
  char chDisplayName[ZT_INFO_TEXT_SIZE];
  char chSerialNumber[ZT_INFO_TEXT_SIZE];
  char chModelName[ZT_INFO_TEXT_SIZE];
  char chManufacturer[ZT_INFO_TEXT_SIZE];
  char chDeviceVersion[ZT_INFO_TEXT_SIZE];
  char chUserDefinedName[ZT_INFO_TEXT_SIZE];
  char chTLType[ZT_INFO_TEXT_SIZE];
};

class CTransportLayerVIR {
 public:
  enum : uint32_t { URL_SIZE = 512, XML_ADDRESS = 100000 };

  // The base folders stay the caller's and outlive the object.
  explicit CTransportLayerVIR(const CBaseFolders *pFolders);
  ~CTransportLayerVIR();
  CTransportLayerVIR(const CTransportLayerVIR &) = delete;
  CTransportLayerVIR &operator=(const CTransportLayerVIR &) = delete;

  // Empties the lists and the URL block.
  int Init();
  // The base folders, handed down to the interfaces at their Init.
  const CBaseFolders &GetBaseFolders() const { return *m_pFolders; }
  // Closes every interface opened through this transport layer and frees
  // its lists.
  int Destroy();

  // The TL information, the same answers as GCGetInfo: they describe the
  // library, so no object is needed.
  static int GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

  int UpdateInterfaceList(bool8_t *pbChanged, uint64_t iTimeout);
  int GetNumInterfaces(uint32_t *piNum);
  int GetInterfaceID(uint32_t iIndex, char *sID, size_t *piSize);
  int GetInterfaceInfo(const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize);
  // 0 when the list holds the ID. An ID the list lacks updates the list
  // once (as UpdateInterfaceList, under the same lock; open interfaces keep
  // their in-use marks) and looks again: -1007 when it is still missing, so
  // that a consumer may open an ID it knows from an earlier handle.
  int FindInterfaceForOpen(const char *sIfaceID);

  // Records an interface opened through this transport layer; -1020 when the
  // table is full.
  int SetInterfaceHandle(IF_HANDLE hIface);
  void RemoveInterfaceHandle(IF_HANDLE hIface);

  int GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  int GetPortURL(char *sURL, size_t *piSize);
  // Answers 0; nothing calls it.
  int ReservedAnswer() { return GC_ERR_SUCCESS; }
  int GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  int GetNumPortURLs(uint32_t *piNum);
  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize);
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize);

 private:
  int BuildUrl();
  void FreeEntries() VUR_REQUIRES(m_ListMutex);
  bool HasEntry(const char *sIfaceID) const VUR_REQUIRES(m_ListMutex);
  // The list from the interface driver's table, rebuilt.
  int RebuildEntries(bool8_t *pbChanged) VUR_REQUIRES(m_ListMutex);

  const CBaseFolders *m_pFolders;

  CVurMutex m_ListMutex;
  uint32_t m_nEntryNum VUR_GUARDED_BY(m_ListMutex) = 0;
  std::unique_ptr<TLInterfaceEntry> m_pEntries[ZT_MAX_INTERFACES] VUR_GUARDED_BY(m_ListMutex);
  char m_chURL[URL_SIZE] = {};
  uint32_t m_nURLLength = 0;
  uint32_t m_nReserved = 0;
  char m_chXmlName[ZT_INFO_TEXT_SIZE] = {};
  uint32_t m_nURLScheme = 0;
  uint32_t m_nXmlAddress = 0;
  uint32_t m_nURLXmlSize = 0;
  // The transport layer has no description of its own: its size is 0.
  uint32_t m_nXmlSize = 0;
  IF_HANDLE m_hOpenInterfaces[ZT_MAX_INTERFACES] = {};
};
