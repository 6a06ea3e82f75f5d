// A stand-in for a camera's data stream that records the trigger events it
// is given, registered where DSClose finds it; and the small description the
// in-process camera tests give their cameras.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/ModuleRegistries.h"

// What happened to one recording stream (which DSClose destroys).
struct StreamLog {
  // Guards vecSignals only. The two counters are atomic, so a test can poll them without the lock
  // while another thread closes the stream.
  std::mutex mutex;
  // One inner vector for each SignalTriggerEvents call, in call order: two calls with index 0 give
  // {{0}, {0}}.
  std::vector<std::vector<uint32_t>> vecSignals;
  std::atomic<int> nCloses{0};
  std::atomic<int> nDestroyed{0};

  std::vector<std::vector<uint32_t>> Signals() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the lock, so the caller can compare it while further signals
    // arrive.
    return vecSignals;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    vecSignals.clear();
  }
};

// The log is borrowed and must outlive the stream, because even the destructor writes to it. Tests
// read the outcome from the log, since the stream itself is gone after its close.
class CRecordingStream : public CDataStreamLayer {
 public:
  CRecordingStream(StreamLog *pLog, CDeviceLayer *pDevice) : m_pLog(pLog), m_pDevice(pDevice) {}
  ~CRecordingStream() override { ++m_pLog->nDestroyed; }

  int GetParentDev(DEV_HANDLE *phDevice) override {
    if (phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
    *phDevice = m_pDevice;
    return GC_ERR_SUCCESS;
  }
  int Close() override {
    ++m_pLog->nCloses;
    // From here on GetParentDev still succeeds but hands out null.
    m_pDevice = nullptr;
    return GC_ERR_SUCCESS;
  }
  void ReleaseEventWait(bool) override {}
  int SignalTriggerEvents(const uint32_t *pIndexes, uint32_t nCount) override {
    std::lock_guard<std::mutex> lock(m_pLog->mutex);
    // Copies the indexes, so the caller's array is not needed after the call. A count of 0 is
    // recorded as an empty entry.
    m_pLog->vecSignals.emplace_back(pIndexes, pIndexes + nCount);
    return GC_ERR_SUCCESS;
  }

 private:
  StreamLog *m_pLog;
  CDeviceLayer *m_pDevice;
};

// Registers a recording stream and attaches it to the camera, as
// DevOpenDataStream would.
inline CRecordingStream *AttachRecordingStream(CDeviceLayer *pDevice, StreamLog *pLog) {
  CRecordingStream *pStream = new CRecordingStream(pLog, pDevice);
  if (!DataStreamRegistry::Instance()->Register(pStream) || pDevice->OpenDataStream("Stream0", pStream) != 0) {
    delete pStream;
    return nullptr;
  }
  // The caller gets the pointer for looking at only; closing the camera is what destroys the
  // stream.
  return pStream;
}

// A description of one integer feature on the port "Device".
inline std::string SmallDescription(const char *pEndian) {
  // pEndian goes into all three register nodes, so it has to match the byte order in which the
  // test writes to the port. WidthReg is NoCache, so that reading Width goes to the port again
  // after a consumer has written the register.
  return std::string(
             "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
             "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
             "<Category Name=\"Root\"><pFeature>Width</pFeature><pFeature>AcquisitionStart</pFeature>"
             "<pFeature>TriggerSoftware</pFeature></Category>"
             "<Integer Name=\"Width\"><pValue>WidthReg</pValue><Min>0</Min><Max>65535</Max></Integer>"
             "<IntReg Name=\"WidthReg\"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>"
             "<pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>") +
         pEndian +
         "</Endianess></IntReg>"
         "<Command Name=\"AcquisitionStart\"><pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue>"
         "</Command><IntReg Name=\"AcquisitionStartReg\"><Address>0x30804</Address><Length>4</Length>"
         "<AccessMode>WO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>" +
         pEndian +
         "</Endianess></IntReg>"
         "<Command Name=\"TriggerSoftware\"><pValue>TriggerSoftwareReg</pValue><CommandValue>1</CommandValue></Command>"
         "<IntReg Name=\"TriggerSoftwareReg\"><Address>0x30880</Address><Length>4</Length><AccessMode>WO</AccessMode>"
         "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>" +
         pEndian + "</Endianess></IntReg><Port Name=\"Device\"/></RegisterDescription>";
}
