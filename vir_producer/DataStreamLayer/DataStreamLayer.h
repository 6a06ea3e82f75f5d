// A virtual camera's data stream: the buffers the consumer announces, the
// input and output queues, the new-buffer event, acquisition with its receive
// thread, and the frame sources that fill the buffers.
#pragma once

#include <memory>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "DataStreamLayer/StreamTypes.h"
#include "DeviceCtrl/BaseFolders.h"
#include "VurUniqueFd.h"
#include "VurRuntime.h"
#include "ZtGenTL.h"

class CDeviceDriver;
class CDeviceLayer;
struct DecodeParam;

class CDataStreamLayer {
 public:
  enum : uint32_t {
    MAX_IMAGE_PATHS = 5000,
    MAX_IMAGE_SLOTS = 100,
    IMAGE_PATH_SIZE = 260,
    TRIGGER_EVENT_COUNT = 6,
    // The custom flush operation: every output-queue buffer back to the input queue.
    FLUSH_OUTPUT_TO_INPUT = 1001,
  };

  CDataStreamLayer();
  virtual ~CDataStreamLayer();
  CDataStreamLayer(const CDataStreamLayer &) = delete;
  CDataStreamLayer &operator=(const CDataStreamLayer &) = delete;

  virtual int GetParentDev(DEV_HANDLE *phDevice);
  virtual int RegisterEvent(EVENT_TYPE iEventID);
  virtual int UnregisterEvent(EVENT_TYPE iEventID);
  // true: set the new-buffer event so that a waiter returns; false: reset it.
  virtual void ReleaseEventWait(bool bSet);

  virtual int Init(CDeviceLayer *pDevice, CDeviceDriver *pDeviceDriver);
  virtual int Close();

  virtual int AnnounceBuffer(void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer);
  virtual int AllocAndAnnounceBuffer(size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer);
  virtual int FlushQueue(ACQ_QUEUE_TYPE iOperation);
  virtual int StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
  virtual int StopAcquisition(ACQ_STOP_FLAGS iStopFlags);
  virtual int GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  virtual int GetBufferID(uint32_t iIndex, BUFFER_HANDLE *phBuffer);
  virtual int RevokeBuffer(BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate);
  virtual int QueueBuffer(BUFFER_HANDLE hBuffer);
  virtual int GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize);
  virtual int GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData, size_t *piNumChunks);

  // Waits up to the time-out in milliseconds for a delivered buffer (any
  // value at or above INT32_MAX waits without limit).
  virtual int GetEventData(void *pBuffer, size_t *piSize, uint64_t iTimeout);
  // Ends one wait of EventGetData: a caller waiting now answers -1012; with
  // none waiting the kill is kept for the next call that would block, which
  // answers -1012 at once. A delivered buffer is handed out before a kill is
  // answered, and kills do not add up. -1006 without a registered event.
  virtual int KillEventWait();
  virtual int GetEventInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
  virtual int GetEventDataInfo(const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                               INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize);

  // Sets the trigger event of each listed index (0 software trigger, 1 port
  // trigger of a frame grabber, 2 and up its lines); indexes outside 0 to 5 are
  // ignored. Called by the camera and the frame grabber without the stream's
  // handle lock.
  virtual int SignalTriggerEvents(const uint32_t *pIndexes, uint32_t nCount);

  // ---- Acquisition ----

  // Reads geometry, pixel format and settings from the camera into the key
  // information; -1002 without a camera.
  int GetDeviceKeyInfo();
  // A copy of the key information as last read.
  DeviceKeyInfo GetKeyInfo();
  // True for a camera in chunk mode whose model is one of the 3D series.
  static bool Is3DCamera(const DeviceKeyInfo &stKey);
  bool Is3DCamera();
  // The pixel formats a 2D camera can acquire in.
  static bool IsAcquisitionPixelFormat(uint32_t nPixelFormat);
  int GetPayloadSize(uint64_t *pnSize);
  // The trigger event the camera's trigger settings select: index out stays
  // unchanged when the camera runs free.
  int WaitTrigger(uint32_t *pnIndex);
  // The frame rate of the next frame, also stored in the key information.
  int ControlFrameRate(float *pfRate);

  static void *RecvThread(void *pStream);

  // ---- Frame sources ----

  // Lists the image folder of the camera's pixel format.
  void GetImagePath();
  // Reads the listed image files into memory (once per acquisition).
  int LoadLocalImages();
  uint32_t GetLoadedImageCount();
  uint32_t GetImagePathCount();
  // Fills the frame from loaded image nIndex; 0 or an error of this frame only.
  // A decoded (clipped, converted) image is kept per slot while its file,
  // region and pixel format stay the same, so later frames are a copy.
  int GetLocalImage(StreamFrame &frame, uint32_t nIndex, uint8_t *pScratch, uint64_t nScratchSize,
                    const DeviceKeyInfo &stKey);
  // Decoded images kept for one stream at most; images beyond the bound are
  // decoded for every frame. The bound can be lowered for tests.
  enum : uint64_t { DEFAULT_DECODED_CACHE_LIMIT = 256ull << 20 };
  void SetDecodedCacheLimit(uint64_t nBytes);
  uint64_t GetDecodedCacheBytes();
  int GetLocalBayer8Image(StreamFrame &frame, const DecodeParam &stDecoded, uint8_t *pScratch, uint64_t nScratchSize,
                          const DeviceKeyInfo &stKey);
  // Draws the test pattern of eight bands, band nCounter highlighted.
  void GetTmpData(StreamFrame &frame, uint32_t nCounter, uint8_t *pScratch, uint64_t nScratchSize,
                  const DeviceKeyInfo &stKey);
  // Reads the chunk trailer of the frame's data into its chunk list.
  static int ParseChunk(StreamFrame &frame);
  static int ApplyChunk(uint32_t nChunkID, StreamFrame &frame, const uint8_t *pData, uint64_t nLength);
  // Members without callers: two that answer 0, the bits per pixel of a
  // PFNC pixel format (bits 16 to 23, as GetPayloadSize uses them), and a
  // load of the images unless they are loaded.
  int ReservedAnswer();
  int ReservedAnswerEx();
  static uint32_t GetBitsPerPixel(uint32_t nPixelFormat) { return (nPixelFormat >> 16) & 0xFF; }
  int LoadLocalImagesOnce();
  // The media library's pixel type for a PFNC pixel format; -1 when none.
  static int32_t GetImagePixelType(uint32_t nPixelFormat);
  // Bytes per pixel of a media-library pixel type, from the PFNC format the
  // table above pairs with it; 0 for a type not listed or not a whole number
  // of bytes (the packed formats).
  static uint32_t GetImagePixelBytes(uint32_t nPixelType);

  // Bytes of image data one stream keeps in memory at most; files beyond it
  // are skipped. The limit can be lowered for tests.
  enum : uint64_t { DEFAULT_IMAGE_MEMORY_LIMIT = 1ull << 30 };
  void SetImageMemoryLimit(uint64_t nBytes);
  // The most bytes an image file of the given type ("Chunk" for raw 3D
  // frames, else by its ".bmp" or ".jpg" name) may have for a camera of
  // that key information; larger files are skipped.
  static uint64_t MaxImageFileBytes(const DeviceKeyInfo &stKey, const char *pPath);

 private:
  struct LocalImage {
    uint8_t *pData;
    uint64_t nCapacity;
    uint64_t nLength;
    uint32_t nPathIndex;
  };

  // Callers hold the output-queue lock: hands out the first delivered buffer.
  bool TakeDeliveredBuffer(void *pBuffer) VUR_REQUIRES(m_OutputLock);
  // Callers hold the output-queue lock: answers and clears a pending kill.
  bool TakeKill() VUR_REQUIRES(m_OutputLock);
  void ResetTriggerEvents();
  // Ends and joins the receive thread when one exists.
  void JoinRecvThread();
  // The camera's INI line rate; false when it has none.
  bool ReadLineRate(int64_t *pnLineRate);

  // Queues.
  StreamBuffer *FindBuffer(uint64_t nHandle) const;
  uint64_t NextBufferHandle() const;
  int AddBuffer(void *pMemory, uint64_t nSize, void *pPrivate, bool bAllocatedHere, BUFFER_HANDLE *phBuffer);
  // Callers hold both queue locks.
  // Resets the buffer's frame fields as for a new frame and queues it.
  void AppendToInput(StreamBuffer *pBuffer) VUR_REQUIRES(m_InputLock);
  void AppendToOutput(StreamBuffer *pBuffer) VUR_REQUIRES(m_OutputLock);
  void EmptyOutputQueue() VUR_REQUIRES(m_OutputLock);
  void EmptyInputQueue() VUR_REQUIRES(m_InputLock);
  void UpdateQueueCounts() VUR_REQUIRES(m_InputLock, m_OutputLock);
  void RecountAnnounced();
  void FreeAllBuffers();

  // Receive thread.
  void RecvThreadProcess();
  // Takes the first input buffer for filling; null when the input queue is empty.
  StreamBuffer *BeginFill(uint64_t *pnEpoch);
  // Ends the frame: drops the triggers that came while it was made, and
  // delivers it unless a flush took the buffer meanwhile (false then).
  bool FinishFill(StreamBuffer *pBuffer, uint64_t nEpoch, StreamFrame &frame, uint32_t nFrameID);
  // Ends a frame that no image filled, dropping the triggers that came meanwhile.
  void AbandonFill();

  // Frame sources; callers hold the stream lock.
  void FreeImageSlots() VUR_REQUIRES(m_StreamLock);
  // The decoding fill behind GetLocalImage.
  int DecodeLocalImageFrame(StreamFrame &frame, uint32_t nIndex, uint8_t *pScratch, uint64_t nScratchSize,
                            const DeviceKeyInfo &stKey) VUR_REQUIRES(m_StreamLock);
  void FreeDecodedCache() VUR_REQUIRES(m_StreamLock);
  void FreeImagePaths() VUR_REQUIRES(m_StreamLock);
  int DecodeLocalImage(const LocalImage &stImage, uint32_t nImageType, DecodeParam &stParam);

  CDeviceLayer *m_pDevice = nullptr;
  CDeviceDriver *m_pDeviceDriver = nullptr;
  // The camera's base folders, taken at Init.
  const CBaseFolders *m_pFolders = &NoBaseFolders();
  DeviceKeyInfo m_stKeyInfo VUR_GUARDED_BY(m_StreamLock) = {};
  uint32_t m_nFrameIDCounter = 1;
  uint8_t *m_pDecodeBuffer = nullptr;
  uint32_t m_nDecodeCapacity = 0;
  std::unique_ptr<char[]> m_pImagePaths[MAX_IMAGE_PATHS] VUR_GUARDED_BY(m_StreamLock);
  LocalImage *m_pImageSlots[MAX_IMAGE_SLOTS] VUR_GUARDED_BY(m_StreamLock) = {};
  // A decoded image of a slot and what it was made from.
  struct DecodedFrame {
    std::unique_ptr<uint8_t[]> pData;
    uint64_t nLength = 0;
    const LocalImage *pImage = nullptr;
    const uint8_t *pSource = nullptr;
    uint64_t nSourceLength = 0;
    uint32_t nOffsetX = 0, nOffsetY = 0, nKeyWidth = 0, nKeyHeight = 0, nPixelFormat = 0;
    uint64_t nWidth = 0, nHeight = 0;
    // A Bayer frame needs the scratch; a clipped one this many bytes of it.
    bool bNeedsScratch = false;
    uint64_t nScratchNeeded = 0;
  };
  std::unique_ptr<DecodedFrame[]> m_pDecoded VUR_GUARDED_BY(m_StreamLock);
  uint64_t m_nDecodedBytes VUR_GUARDED_BY(m_StreamLock) = 0;
  uint64_t m_nDecodedLimit VUR_GUARDED_BY(m_StreamLock) = DEFAULT_DECODED_CACHE_LIMIT;
  uint32_t m_nPathCount VUR_GUARDED_BY(m_StreamLock) = 0;
  uint32_t m_nLoadedCount VUR_GUARDED_BY(m_StreamLock) = 0;
  // The image folder as GetImagePath found it; the files are opened in it.
  CVurUniqueFd m_ImageFolder VUR_GUARDED_BY(m_StreamLock);
  uint64_t m_nImageMemoryLimit VUR_GUARDED_BY(m_StreamLock) = DEFAULT_IMAGE_MEMORY_LIMIT;
  void *m_hDecoder = nullptr;
  std::atomic<EventObject *> m_pTriggerEvents[TRIGGER_EVENT_COUNT] = {};

  // Announced buffers in order of announcement; changed only by consumer
  // calls under the stream's handle lock.
  StreamBuffer *m_pAnnouncedHead = nullptr;
  StreamBuffer *m_pAnnouncedTail = nullptr;
  uint32_t m_nAnnouncedCount = 0;
  // The queue locks guard the queues, every buffer's place, state and frame
  // fields, the buffer being filled and the input epoch. Both are taken input
  // first.
  CVurMutex m_InputLock VUR_ACQUIRED_BEFORE(m_OutputLock);
  CVurMutex m_OutputLock;
  BufferQueue m_InputQueue VUR_GUARDED_BY(m_InputLock);
  BufferQueue m_OutputQueue VUR_GUARDED_BY(m_OutputLock);
  StreamBuffer *m_pFilling VUR_GUARDED_BY(m_InputLock) = nullptr;
  // Counts the flushes that took buffers out of the input queue, so that a
  // frame filled across one is dropped.
  uint64_t m_nInputEpoch VUR_GUARDED_BY(m_InputLock) = 0;

  VUR_THREAD *m_pRecvThread = nullptr;
  // Ends the receive thread's waits when acquisition stops, and its idle
  // wait when a buffer is queued.
  CStopSignal m_StopSignal;
  // Guards the key information, the image tables and the images-loaded flag
  // between consumer calls and the receive thread.
  CVurMutex m_StreamLock;
  bool m_bImagesLoaded VUR_GUARDED_BY(m_StreamLock) = false;
  // The last line-rate answer and the INI file it came from; used by the
  // receive thread only.
  struct LineRateCache {
    bool bValid;
    bool bPresent;
    int64_t nLineRate;
    uint64_t nDevice;
    uint64_t nInode;
    int64_t nSize;
    int64_t nModifiedSec;
    int64_t nModifiedNsec;
  } m_stLineRateCache = {};
  // Guarded by the output-queue lock.
  EventObject *m_pNewBufferEvent = nullptr;
  // A kill not yet answered, kept apart from the event, which delivery,
  // stop and close reset; and the callers now waiting on the event.
  bool m_bEventKilled VUR_GUARDED_BY(m_OutputLock) = false;
  uint32_t m_nEventWaiters VUR_GUARDED_BY(m_OutputLock) = 0;
  StreamInfoBlock m_stInfo;
};
