// The data-stream module: the generic stream (CDataStreamLayer) with its
// register port over the embedded DataStreamModule.zip and a small register
// map, the stream information and the settings; the light-controller stream
// (CDataStreamLayerLC) answers -1003 to every buffer and acquisition call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "DataStreamLayer/AccessGate.h"
#include "DataStreamLayer/BufferRecord.h"
#include "ZtGenTLImp/ModuleKinds.h"
#include "ZtGenTLImp/PortUrlInfo.h"

class CDSEventNewBufferWrapper;
struct EventObject;

// The driver side of an image stream: a stream-capable subclass makes one,
// the stream owns it and deletes it at its teardown.
class CDriverStream {
 public:
  virtual ~CDriverStream() = default;
};

class CDataStreamLayer : public IDSModule {
  friend class CDSEventNewBuffer;

 public:
  static constexpr uint64_t kArchiveAddress = 0x10000;

  CDataStreamLayer();
  ~CDataStreamLayer() override;
  CDataStreamLayer(const CDataStreamLayer &) = delete;
  CDataStreamLayer &operator=(const CDataStreamLayer &) = delete;

  virtual int Init() { return GC_ERR_NOT_IMPLEMENTED; }

  // Port view.
  int GetInfo(int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetURL(char *sURL, size_t *piSize) override;
  int GetNumURLs(uint32_t *piNumURLs) override;
  int GetURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override;
  int Write(uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
  int ReadStacked(PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;
  int SetConfigIntValue(uint32_t iKey, int64_t iValue) override;

  // Event-source view: a stream that was never initialised answers -1002.
  int RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) override;
  int UnRegisterEvent(EVENT_TYPE iEventID) override;

  // Stream operations.
  int GetDSInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
  int GetParentDev(DEV_HANDLE *phDevice) override;
  virtual void RecvThreadProc() {}
  virtual int ParseFrameAdditionInfoSource();
  virtual int StopDriverStream();
  virtual int ResetStream();
  virtual int RefreshStreamInfo() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int SubmitBuffer(void * /*pRecord*/) { return GC_ERR_NOT_IMPLEMENTED; }
  virtual int UnusedOperation() { return GC_ERR_NOT_IMPLEMENTED; }
  virtual void ReleaseTrashBuffer();

  // Buffer queues. AnnounceBuffer is a stream-capable subclass's (it builds
  // the record with AnnounceRecord).
  int AnnounceBuffer(void *, size_t, void *, BUFFER_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int AllocAndAnnounceBuffer(size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) override;
  int FlushQueue(ACQ_QUEUE_TYPE iOperation) override;
  int GetBufferID(uint32_t iIndex, BUFFER_HANDLE *phBuffer) override;
  int RevokeBuffer(BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate, int bForce) override;
  int QueueBuffer(BUFFER_HANDLE hBuffer) override;
  int GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                    size_t *piSize) override;
  int InitTrashBuffer();
  static int FreeBufferRecord(BufferRecord *pRecord, void **ppBuffer, void **ppPrivate);
  int SubmitPendingBuffers();
  void ClearPendingList();
  int CancelBuffer(BufferRecord *pRecord);
  int CancelSubmittedInputBuffers();

  // List sizes, each counted under its own lock.
  size_t AnnouncedCount();
  size_t InputCount();
  size_t OutputCount();
  size_t PendingCount();
  bool IsPrimed() const { return m_bNotPrimed.load() == 0; }
  BufferRecord *TrashBuffer() const { return m_pTrashBuffer; }
  bool HasNewBufferEvent();

  // Grab strategy (configuration key 3): -1022 while grabbing.
  int SetGrabStrategy(uint32_t iStrategy);
  // Thread entry of a receive thread; a null stream returns 0 at once.
  static uint32_t RecvThread(void *pStream);
  int ReleaseStream();
  int ReadRegisterMap(uint64_t iAddress, void *pBuffer, size_t *piSize);

  // Points the port at another archive (nothing in this producer calls it).
  void SetXmlCache(const uint8_t *pArchive, uint64_t iSize);
  typedef void (*PFN_FRAME_CALLBACK)(void *pRecord, void *pContext);
  void SetFrameCallback(PFN_FRAME_CALLBACK pfnCallback, void *pContext);
  void InvokeFrameCallback();

  // Test seam and subclass setters.
  void SetParentDevice(IDevModule *pDevice) { m_pParentDevice = pDevice; }
  void SetGeometry(uint32_t iWidth, uint32_t iHeight, uint32_t iOffsetX, uint32_t iOffsetY, uint32_t iPixelFormat,
                   uint64_t iPayloadSize);
  uint32_t GrabStrategy() const { return m_enGrabStrategy.load(); }
  int64_t UseTrashBuffer() const { return m_iUseTrashBuffer.load(); }
  uint64_t ArchiveSize() const { return m_iArchiveSize; }
  uint64_t WindowEnd() const;
  uint32_t FrameChunkSource() const { return m_iFrameChunkSource; }

 protected:
  // A new announced record for a buffer (the subclass's AnnounceBuffer).
  int AnnounceRecord(void *pBuffer, size_t iSize, void *pPrivate, BufferRecord **ppRecord);
  // Moves the oldest input buffer to the output queue as filled (the
  // receive procedure's step); -1011 when the input queue is empty.
  int CompleteOldestInput();
  // Hooks to the new-buffer event, run under the event lock.
  virtual void ResetNewBufferEvent();
  virtual void SignalNewBufferEvent();
  // Flush operations 1 and 1001 without the event hook, for the event's own
  // calls (they reset the event themselves and must not pass its gate again).
  int DiscardOutputInternal();
  int RequeueOutputInternal();
  // Takes the new-buffer event out of the event list once its callers left.
  int DropNewBufferEvent();
  // Requeues one record at the end of the input queue (input lock held).
  void AppendToInputLocked(BufferRecord *pRecord);
  // Tells a waiting receive thread that the input queue holds buffers: sets
  // the input-available event when there is one and the queue is not empty
  // (the input lock is taken here).
  void SignalInputAvailable();
  bool IsAnnouncedLocked(const BufferRecord *pRecord) const;
  void ReleaseAllBuffers();

  char m_szDeviceTag[64] = {};
  char m_szAlternateTag[64] = {};
  IDevModule *m_pParentDevice = nullptr;
  uint32_t m_iStreamIndex = 0xFFFFFFFFu;
  std::atomic<uint32_t> m_enGrabStrategy{0};
  std::atomic<int64_t> m_iUseTrashBuffer{0};
  std::atomic<uint64_t> m_iDelivered{0}, m_iUnderrun{0}, m_iCustom1004{0}, m_iStarted{0};
  uint64_t m_iAnnounceMin = 0, m_iAlignment = 0;
  std::atomic<uint8_t> m_bCustom1008{0}, m_bGrabbing{0}, m_bDefinesPayloadSize{0};
  uint64_t m_iPayloadSize = 0;
  uint32_t m_iWidth = 0, m_iHeight = 0, m_iOffsetX = 0, m_iOffsetY = 0, m_iPixelFormat = 0;
  std::unique_ptr<CDriverStream> m_pDriverStream;
  BufferRecord *m_pTrashBuffer = nullptr;
  CDSEventNewBufferWrapper *m_pNewBufferEvent = nullptr;
  std::list<BufferRecord *> m_lstAnnounced, m_lstInput, m_lstOutput, m_lstPending;
  // Set whenever buffers enter the input queue, for a receive thread; a
  // stream-capable subclass creates it (none of this producer does), the
  // teardown sets and closes it.
  EventObject *m_pInputAvailable = nullptr;
  std::recursive_mutex m_mtxAnnounced, m_mtxInput, m_mtxOutput, m_mtxPending, m_mtxEvent, m_mtxBufferState;
  CAccessGate m_gateConfig;
  std::atomic<uint8_t> m_bNotPrimed{1};
  std::atomic<uint8_t> m_bInit{0};
  std::atomic<uint64_t> m_iCustom1001{0}, m_iCustom1002{0}, m_iCustom1003{0}, m_iCustom1005{0};
  PFN_FRAME_CALLBACK m_pfnFrameCallback = nullptr;
  void *m_pCallbackContext = nullptr;
  uint32_t m_iFrameChunkSource = 0xFFFFFFFFu;
  URL_INFO_RECORD m_stXmlInfo{};
  uint32_t m_nXmlNum = 0;
  char m_szUrl[512] = {};
  size_t m_iUrlSize = 0;
  const uint8_t *m_pXmlCache = nullptr;
  uint64_t m_iArchiveSize = 0;
};

class CDataStreamLayerLC : public CDataStreamLayer {
 public:
  CDataStreamLayerLC() = default;
  ~CDataStreamLayerLC() override;

  int Init() override { return GC_ERR_NOT_IMPLEMENTED; }
  int AnnounceBuffer(void *, size_t, void *, BUFFER_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int AllocAndAnnounceBuffer(size_t, void *, BUFFER_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int FlushQueue(ACQ_QUEUE_TYPE) override { return GC_ERR_NOT_IMPLEMENTED; }
  int StartAcquisition(ACQ_START_FLAGS, uint64_t) override { return GC_ERR_NOT_IMPLEMENTED; }
  int StopAcquisition(ACQ_STOP_FLAGS) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetDSInfo(STREAM_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetBufferID(uint32_t, BUFFER_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int RevokeBuffer(BUFFER_HANDLE, void **, void **, int) override { return GC_ERR_NOT_IMPLEMENTED; }
  int QueueBuffer(BUFFER_HANDLE) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetBufferInfo(BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  int GetBufferChunkData(BUFFER_HANDLE, SINGLE_CHUNK_DATA *, size_t *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int GetParentDev(DEV_HANDLE *) override { return GC_ERR_NOT_IMPLEMENTED; }
  int StopDriverStream() override { return GC_ERR_NOT_IMPLEMENTED; }
  int RefreshStreamInfo() override { return GC_ERR_NOT_IMPLEMENTED; }
  int SubmitBuffer(void *) override { return GC_ERR_NOT_IMPLEMENTED; }
  void ReleaseTrashBuffer() override {}
};

// Creator installed for DevOpenDataStream.
int CreateDataStreamLC(IDSModule **ppObject);

// The embedded DataStreamModule.zip.
const uint8_t *DataStreamModuleArchive();
uint64_t DataStreamModuleArchiveSize();
