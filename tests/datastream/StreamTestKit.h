// A camera that answers its features from tables, a frame grabber that keeps
// a port image height, and helpers that drive a data stream over them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "FixtureKit.h"
#include "DeviceCtrl/InfoRecords.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "GenTLImp/LibraryState.h"
#include "Tools/XmlParse.h"

namespace zt_stream_test {

constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono10 = 0x01100003;
constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kRGB8 = 0x02180014;
constexpr uint32_t kBayerGR8 = 0x01080008;
constexpr uint32_t kBayerRG8 = 0x01080009;
// Answer of the node getters for a name with no entry. GetIniIntValue differs: it reports
// GC_ERR_INVALID_INDEX for an unknown key.
constexpr int kNodeMissing = -10101;

class CFakeGrabber : public CInterfaceLayer {
 public:
  int GetPortImageHeight(CDeviceLayer *, uint32_t *pnHeight) override {
    *pnHeight = m_nHeight;
    return GC_ERR_SUCCESS;
  }
  uint32_t m_nHeight = 0;
};

// Holds one read of a named feature, on whichever thread makes it, until
// released: a test then knows where the receive thread stands (between two
// trigger waits while it reads the trigger features, or inside a frame while
// it reads the frame rate after taking the buffer).
class CReadGate {
 public:
  ~CReadGate() { Release(); }
  // Holds the read of the feature that comes after nSkip more reads of it.
  void Hold(const std::string &strName, int nSkip = 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strName = strName;
    m_nSkip = nSkip;
    m_bHeld = false;
    m_bOpen = false;
  }
  // True once a read is held.
  bool AwaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::seconds(60), [this] { return m_bHeld; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strName.clear();
    m_bOpen = true;
    m_cond.notify_all();
  }
  void Pass(const char *pName) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_strName.empty() || m_strName != pName || m_nSkip-- > 0) return;
    m_strName.clear();
    m_bHeld = true;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return m_bOpen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::string m_strName;
  int m_nSkip = 0;
  bool m_bHeld = false;
  bool m_bOpen = true;
};

// Features of a camera as tables; a missing entry reads as a missing node.
class CFakeCamera : public CDeviceLayer {
 public:
  // The serial must equal the one given to CImageFolders, since that class builds its folder path
  // from it.
  explicit CFakeCamera(uint32_t nTLayerType = ZT_DEV_TLTYPE_VIR_U3V, const char *pSerial = "FAKE0001") {
    m_stRecord.nTLayerType = nTLayerType;
    // The device type decides which part of the record holds the serial; a type that is neither
    // GigE nor USB3 uses the GenTL part.
    char *pField = IsGigEDeviceType(nTLayerType)   ? m_stRecord.SpecialInfo.stGigEInfo.chSerialNumber
                   : IsUsb3DeviceType(nTLayerType) ? m_stRecord.SpecialInfo.stUsb3Info.chSerialNumber
                                                   : m_stRecord.SpecialInfo.stGenTLInfo.chSerialNumber;
    // A serial longer than 15 characters is cut. strncpy adds no terminator when it cuts, so the
    // end of the string relies on the record having been zeroed by its initialiser.
    std::strncpy(pField, pSerial, 15);
    // Made without a parent interface: the folders come from the library.
    SetBaseFolders(&LibState());
  }

  // A camera of that geometry and format that runs free without pauses.
  void SetImage(uint32_t nWidth, uint32_t nHeight, uint32_t nPixelFormat) {
    // Each setter takes the lock on its own, so a thread reading during this call can see the new
    // width with the old height.
    SetInt("Width", nWidth);
    SetInt("Height", nHeight);
    SetEnum("PixelFormat", nPixelFormat);
    // This fills only the node table. GetTriggerMode and GetTriggerSource answer from separate
    // atomics, which SetImage leaves alone.
    SetEnum("TriggerMode", 0);
    SetEnum("TriggerSource", 7);
    SetFloat("ResultingFrameRate", 0.0f);
  }

  // Adds the entry or replaces its value, as the other table setters do; the next read sees it.
  void SetInt(const std::string &strName, int64_t nValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapInts[strName] = nValue;
  }
  void SetEnum(const std::string &strName, uint32_t nValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapEnums[strName] = nValue;
  }
  void SetFloat(const std::string &strName, float fValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapFloats[strName] = fValue;
  }
  void SetBool(const std::string &strName, bool bValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapBools[strName] = bValue;
  }
  void SetString(const std::string &strName, const std::string &strValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapStrings[strName] = strValue;
  }
  void SetIni(const std::string &strKey, int64_t nValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapIni[strKey] = nValue;
  }
  // Clears the name from all six tables, so it reads as missing whatever its type was. A name that
  // is in none of them is ignored.
  void Remove(const std::string &strName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapInts.erase(strName);
    m_mapEnums.erase(strName);
    m_mapFloats.erase(strName);
    m_mapBools.erase(strName);
    m_mapStrings.erase(strName);
    m_mapIni.erase(strName);
  }
  // The value of the camera's 3D image-mode register.
  void Set3DModeRegister(uint32_t nValue) { m_n3DModeRegister.store(nValue); }

  int GetIntValueEx(const char *pName, IntNodeValueEx *pValue) override {
    m_gate.Pass(pName);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapInts.find(pName);
    if (it == m_mapInts.end()) return kNodeMissing;
    *pValue = IntNodeValueEx{it->second, INT64_MAX, 0, 1};
    return GC_ERR_SUCCESS;
  }
  int GetBoolValue(const char *pName, bool *pbValue) override {
    m_gate.Pass(pName);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapBools.find(pName);
    if (it == m_mapBools.end()) return kNodeMissing;
    *pbValue = it->second;
    return GC_ERR_SUCCESS;
  }
  int GetFloatValue(const char *pName, FloatNodeValue *pValue) override {
    m_gate.Pass(pName);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapFloats.find(pName);
    if (it == m_mapFloats.end()) return kNodeMissing;
    *pValue = FloatNodeValue{it->second, 1e9f, 0.0f};
    return GC_ERR_SUCCESS;
  }
  int GetEnumValue(const char *pName, EnumNodeValue *pValue) override {
    ++m_nEnumReads;
    m_gate.Pass(pName);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapEnums.find(pName);
    if (it == m_mapEnums.end()) return kNodeMissing;
    *pValue = EnumNodeValue{};
    pValue->nValue = it->second;
    return GC_ERR_SUCCESS;
  }
  int GetStringValue(const char *pName, StringNodeValue *pValue) override {
    m_gate.Pass(pName);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapStrings.find(pName);
    if (it == m_mapStrings.end()) return kNodeMissing;
    *pValue = StringNodeValue{};
    std::strncpy(pValue->chValue, it->second.c_str(), sizeof(pValue->chValue) - 1);
    return GC_ERR_SUCCESS;
  }
  int InvalidateNodes() override { return GC_ERR_SUCCESS; }
  int GetIniIntValue(const char *pKey, int64_t *pnValue) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapIni.find(pKey);
    if (it == m_mapIni.end()) return GC_ERR_INVALID_INDEX;
    *pnValue = it->second;
    return GC_ERR_SUCCESS;
  }
  int GetTriggerMode() override { return m_nTriggerMode.load(); }
  void SetTriggerMode(int nMode) override { m_nTriggerMode.store(nMode); }
  uint32_t GetTriggerSource() override { return m_nTriggerSource.load(); }
  void SetTriggerSource(uint32_t nSource) override { m_nTriggerSource.store(nSource); }
  bool GetFrameGrabberTrigger() override { return m_bFrameGrabberTrigger.load(); }
  int Get3DImageModeByValue() override {
    switch (m_n3DModeRegister.load()) {
      case 1:
        m_strMode = "Origin";
        break;
      case 2:
        m_strMode = "Depth";
        break;
      case 4:
        m_strMode = "PointCloud3D";
        break;
      case 7:
        m_strMode = "Range3DImage";
        break;
      case 8:
        m_strMode = "Color";
        break;
      default:
        m_strMode = "Mono";
        break;
    }
    return GC_ERR_SUCCESS;
  }
  const char *Get3DImageMode() override { return m_strMode.c_str(); }
  const DeviceInfoRecord *GetDeviceRecord() override { return &m_stRecord; }
  CInterfaceLayer *GetParentInterface() override { return m_pParent; }
  int OpenDataStream(const char *, CDataStreamLayer *pStream) override {
    m_pStream = pStream;
    return GC_ERR_SUCCESS;
  }
  int CloseDataStream() override {
    m_pStream = nullptr;
    return GC_ERR_SUCCESS;
  }

  std::atomic<bool> m_bFrameGrabberTrigger{false};
  CReadGate m_gate;
  std::atomic<int> m_nEnumReads{0};
  // Null unless a test sets it, for example to a CFakeGrabber. The camera does not own it, so the
  // test keeps it alive.
  CInterfaceLayer *m_pParent = nullptr;
  // Set by OpenDataStream and cleared by CloseDataStream, so a test can see whether a stream is
  // attached.
  CDataStreamLayer *m_pStream = nullptr;

 private:
  // Guards the six maps only.
  std::mutex m_mutex;
  std::map<std::string, int64_t> m_mapInts;
  std::map<std::string, uint32_t> m_mapEnums;
  std::map<std::string, float> m_mapFloats;
  std::map<std::string, bool> m_mapBools;
  std::map<std::string, std::string> m_mapStrings;
  std::map<std::string, int64_t> m_mapIni;
  std::atomic<int> m_nTriggerMode{0};
  std::atomic<uint32_t> m_nTriggerSource{0};
  std::atomic<uint32_t> m_n3DModeRegister{0};
  std::string m_strMode = "Mono";
  DeviceInfoRecord m_stRecord = {};
};

// A camera base folder in a temporary folder, with the producer pointed at it.
class CImageFolders {
 public:
  // m_root is constructed before this body runs, so its path is ready. One folder serves as both
  // base directories.
  CImageFolders() { ZT_VIR_PresetBaseDirectories(m_root.Path().c_str(), m_root.Path().c_str()); }
  // "<root>/Cameras/<serial>/<folder>", made when missing.
  std::string Folder(const std::string &strSerial, const std::string &strFolder) {
    const std::string strPath = m_root.Path() + "/Cameras/" + strSerial + "/" + strFolder;
    std::filesystem::create_directories(strPath);
    return strPath;
  }
  void Write(const std::string &strSerial, const std::string &strFolder, const std::string &strName,
             const std::vector<uint8_t> &bytes) {
    const std::string strPath = Folder(strSerial, strFolder) + "/" + strName;
    // A failed ASSERT leaves only this function, so the calling test goes on with the failure
    // recorded. Building the string from iterators keeps zero bytes in the data.
    ASSERT_TRUE(zt_fixture::WriteFile(strPath, std::string(bytes.begin(), bytes.end()))) << strPath;
  }

 private:
  zt_fixture::CTempFolder m_root;
};

// Records what the producer traces (the runtime's log sink; the virtual
// producer keeps no log of its own) while it lives: how a dropped frame or a
// spent trigger shows.
class CTraceRecorder {
 public:
  CTraceRecorder() {
    Shared &state = State();
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.vecTexts.clear();
    }
    VUR_SetLogSink(&Sink);
  }
  ~CTraceRecorder() { VUR_SetLogSink(nullptr); }
  CTraceRecorder(const CTraceRecorder &) = delete;
  CTraceRecorder &operator=(const CTraceRecorder &) = delete;

  // The number of traced texts that hold the part.
  size_t Count(const std::string &strPart) {
    Shared &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return CountLocked(state, strPart);
  }
  // Waits until at least nCount texts holding the part were traced.
  bool AwaitCount(const std::string &strPart, size_t nCount) {
    Shared &state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.cond.wait_for(lock, std::chrono::seconds(60), [&] { return CountLocked(state, strPart) >= nCount; });
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> vecTexts;
  };
  static Shared &State() {
    static Shared state;
    return state;
  }
  static size_t CountLocked(Shared &state, const std::string &strPart) {
    size_t nCount = 0;
    for (const std::string &strText : state.vecTexts) nCount += strText.find(strPart) != std::string::npos ? 1 : 0;
    return nCount;
  }
  static void Sink(int, const char *, int, const char *, const char *pText) {
    Shared &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.vecTexts.emplace_back(pText);
    state.cond.notify_all();
  }
};

inline uint64_t HandleValue(BUFFER_HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

// Waits for a delivered buffer: its handle, or 0 after the time-out.
inline uint64_t NextFrame(CDataStreamLayer &stream, uint64_t nTimeoutMs = 5000) {
  EVENT_NEW_BUFFER_DATA stData = {};
  size_t nSize = sizeof(stData);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  // Polls in steps of 20 ms, so the wait can pass the deadline by about one step. Any result but
  // success is tried again, and a time-out of 0 returns 0 without polling.
  while (std::chrono::steady_clock::now() < deadline) {
    if (stream.GetEventData(&stData, &nSize, 20) == GC_ERR_SUCCESS) return HandleValue(stData.BufferHandle);
  }
  return 0;
}

// T must fit the command, as void * does for BUFFER_INFO_BASE: the reported type is not compared
// with it. A failed query marks the test as failed but still returns a value.
template <class T>
T BufferInfo(CDataStreamLayer &stream, uint64_t nHandle, BUFFER_INFO_CMD iCmd) {
  T value{};
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  size_t nSize = sizeof(value);
  EXPECT_EQ(stream.GetBufferInfo(reinterpret_cast<BUFFER_HANDLE>(nHandle), iCmd, &iType, &value, &nSize),
            GC_ERR_SUCCESS)
      << "command " << iCmd;
  return value;
}

inline uint64_t StreamCount(CDataStreamLayer &stream, STREAM_INFO_CMD iCmd) {
  uint64_t nValue = 0;
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  size_t nSize = sizeof(nValue);
  EXPECT_EQ(stream.GetInfo(iCmd, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  return nValue;
}

// A stream over the camera, with its new-buffer event registered, and
// buffers of a size announced and queued.
struct StreamFixture {
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. The stream is given the camera's address, so declare the camera before the fixture to
  // have it destroyed after.
  explicit StreamFixture(CFakeCamera &camera) {
    EXPECT_EQ(stream.Init(&camera, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.RegisterEvent(EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  }
  // Returns the handles in the order of announcing. With bQueue false the buffers are only
  // announced, and the test can queue them itself through H.
  std::vector<uint64_t> AddBuffers(size_t nCount, size_t nSize, bool bQueue = true) {
    std::vector<uint64_t> vecHandles;
    for (size_t i = 0; i < nCount; ++i) {
      BUFFER_HANDLE h = nullptr;
      // The user pointer is a distinct tag for each buffer of one call, not memory: the third
      // buffer gets 0x1002. A second call starts again at 0x1000.
      EXPECT_EQ(stream.AllocAndAnnounceBuffer(nSize, reinterpret_cast<void *>(0x1000 + i), &h), GC_ERR_SUCCESS);
      if (bQueue) {
        EXPECT_EQ(stream.QueueBuffer(h), GC_ERR_SUCCESS);
      }
      vecHandles.push_back(HandleValue(h));
    }
    return vecHandles;
  }
  const uint8_t *Data(uint64_t nHandle) {
    return static_cast<const uint8_t *>(BufferInfo<void *>(stream, nHandle, BUFFER_INFO_BASE));
  }
  CDataStreamLayer stream;
};

inline BUFFER_HANDLE H(uint64_t nHandle) { return reinterpret_cast<BUFFER_HANDLE>(nHandle); }

}  // namespace zt_stream_test
