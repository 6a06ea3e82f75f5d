// The device module: CDeviceLayer joins a device to its parent interface and
// its remote device, answers the stream count and ID, forwards its port to
// the remote device and reads images per frame through the node map;
// CDeviceLayerLC answers -1003 to its Init and most device operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "XmlParserImp/XmlParser.h"
#include "ZtGenTLImp/ModuleKinds.h"

class CRemoteDevice;

class CDeviceLayer : public IDevModule {
 public:
  CDeviceLayer() = default;
  ~CDeviceLayer() override;
  CDeviceLayer(const CDeviceLayer &) = delete;
  CDeviceLayer &operator=(const CDeviceLayer &) = delete;

  int Init(IIFModule *, IRemoteDevModule *, const char *, DEVICE_ACCESS_FLAGS) override {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  virtual int DeInit() { return GC_ERR_NOT_IMPLEMENTED; }
  int GetDevInfo(DEVICE_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetPort(PORT_HANDLE *phRemoteDevice) override;
  int GetRemoteDevice(PORT_HANDLE *phRemoteDevice) override;
  int RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) override;
  int UnRegisterEvent(EVENT_TYPE iEventID) override;
  int GetNumDataStreams(uint32_t *piNumDataStreams) override;
  int GetDataStreamID(uint32_t iIndex, char *sDataStreamID, size_t *piSize) override;
  int AddDataStreamHandle(const char *, DS_HANDLE) override { return GC_ERR_NOT_IMPLEMENTED; }
  int DeleteDataStreamHandle(DS_HANDLE) override { return GC_ERR_NOT_IMPLEMENTED; }
  // Port operations, forwarded to the remote device (-1002 without one).
  int GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetURL(char *sURL, size_t *piSize) override;
  int GetNumURLs(uint32_t *piNumURLs) override;
  int GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override;
  int Write(uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
  virtual int UnusedOperationOne() { return 1; }
  virtual int GetStreamIndex(uint32_t * /*piIndex*/, uint32_t * /*piSecond*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation1() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation2() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation3() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation4() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual void EventThreadProc() {}

  int GetParentIF(IF_HANDLE *phIface) override;
  int AttatchRemoteDevice();
  // Loads the remote device's description into a new node map over its port
  // (kept only when the load succeeds).
  int LoadDescription(const uint8_t *pXml, uint64_t iLength, bool bZipped);
  int DetachRemoteDevice();
  void ApplyImagesPerFrame(uint64_t *piCount);
  static uint32_t EventThread(void *pDevice);
  int UnusedMember() { return GC_ERR_NOT_IMPLEMENTED; }

  // Setters for a subclass's Init (and the unit tests).
  void Attach(IIFModule *pIface, CRemoteDevice *pRemote, const char *sStreamID, uint32_t nNumStreams);
  void SetInit(bool bInit) { m_bInit = bInit ? 1 : 0; }
  CXmlParser *XmlParser() { return m_pXmlParser.get(); }

 protected:
  IGenTLPort *RemotePort() const;

  CRemoteDevice *m_pRemoteDevice = nullptr;
  char m_szStreamID[64] = {};
  uint32_t m_nNumStreams = 0;
  char m_szDeviceTag[64] = {};
  char m_szAlternateTag[64] = {};
  IIFModule *m_pParentIF = nullptr;
  std::atomic<int32_t> m_bInit{0};
  std::unique_ptr<CXmlParser> m_pXmlParser;
};

class CDeviceLayerLC : public CDeviceLayer {
 public:
  CDeviceLayerLC() = default;
  ~CDeviceLayerLC() override;
  int GetPort(PORT_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetRemoteDevice(PORT_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetNumDataStreams(uint32_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetDataStreamID(uint32_t, char *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
};

// Creator installed for IFOpenDevice.
int CreateDeviceLC(IDevModule **ppObject);
