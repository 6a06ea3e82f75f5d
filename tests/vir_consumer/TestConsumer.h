// A GenTL consumer as the common ones behave: it loads the producer by path,
// enumerates on one transport-layer handle and opens by the IDs it learnt on
// a new one, builds the remote device's node map from the port's URL with
// the GenApi engine, sizes its own buffers from PayloadSize, grabs on a
// thread of its own that waits in EventGetData without limit, and ends that
// thread by stop, its own cancel flag and EventKill.
#pragma once

#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PrivateNamespace.h"
#include "ZtGenApi.h"
#include "ZtGenTL.h"

namespace zt_consumer {

using ::InPrivateMountNamespace;

// Copies the shipped sample setup to the fixed base folders of the private
// /var/tmp; false when the copy fails.
inline bool InstallSampleSetup(const char *pSetupDir) {
  namespace fs = std::filesystem;
  for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"}) {
    std::error_code error;
    fs::remove_all(fs::path("/var/tmp") / pFolder, error);
    fs::copy(fs::path(pSetupDir) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive, error);
    if (error) return false;
  }
  return true;
}

struct CProducer {
  void *pLib = nullptr;
#define ZT_CONSUMER_FN(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_CONSUMER_FN)
#undef ZT_CONSUMER_FN
  bool Load(const char *pPath) {
    pLib = dlopen(pPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (pLib == nullptr) return false;
#define ZT_CONSUMER_FN(name, args) name = reinterpret_cast<P##name>(dlsym(pLib, #name));
    ZT_GENTL_FUNCTIONS(ZT_CONSUMER_FN)
#undef ZT_CONSUMER_FN
    return GCInitLib && TLOpen && EventKill && EventGetData && GCReadPort && GCWritePort;
  }
};

// The GenApi port over a GenTL port handle; a failed access throws.
class CGenTLPort : public GenApi::IPort {
 public:
  CGenTLPort(CProducer &lib, PORT_HANDLE hPort) : m_lib(lib), m_hPort(hPort) {}
  GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
  void Read(void *pBuffer, int64_t iAddress, int64_t iLength) override {
    size_t nSize = static_cast<size_t>(iLength);
    const GC_ERROR nRet = m_lib.GCReadPort(m_hPort, static_cast<uint64_t>(iAddress), pBuffer, &nSize);
    if (nRet != GC_ERR_SUCCESS) throw std::runtime_error("GCReadPort " + std::to_string(nRet));
  }
  void Write(const void *pBuffer, int64_t iAddress, int64_t iLength) override {
    size_t nSize = static_cast<size_t>(iLength);
    const GC_ERROR nRet = m_lib.GCWritePort(m_hPort, static_cast<uint64_t>(iAddress), pBuffer, &nSize);
    if (nRet != GC_ERR_SUCCESS) throw std::runtime_error("GCWritePort " + std::to_string(nRet));
  }

 private:
  CProducer &m_lib;
  PORT_HANDLE m_hPort;
};

// Reads the description the port's URL names ("Local:name.xml;address;size")
// and builds the node map over the port. False when any step fails.
inline bool LoadNodeMap(CProducer &lib, PORT_HANDLE hPort, GenApi::CNodeMapRef &nodeMap, CGenTLPort &port) {
  char chURL[512] = {};
  size_t nSize = sizeof(chURL);
  if (lib.GCGetPortURL(hPort, chURL, &nSize) != GC_ERR_SUCCESS) return false;
  const std::string strURL = chURL;
  const size_t nFirst = strURL.find(';');
  const size_t nLast = strURL.rfind(';');
  if (nFirst == std::string::npos || nFirst == nLast) return false;
  const uint64_t iAddress = std::stoull(strURL.substr(nFirst + 1, nLast - nFirst - 1), nullptr, 16);
  size_t nXml = std::stoull(strURL.substr(nLast + 1), nullptr, 16);
  std::string strXml(nXml, '\0');
  if (lib.GCReadPort(hPort, iAddress, &strXml[0], &nXml) != GC_ERR_SUCCESS) return false;
  try {
    if (strURL.find(".zip;") != std::string::npos) {
      nodeMap._LoadXMLFromZIPData(strXml.data(), strXml.size());
    } else {
      nodeMap._LoadXMLFromString(strXml.c_str());
    }
    return nodeMap._Connect(&port, "Device");
  } catch (const std::exception &) {
    return false;
  }
}

// One device the first enumeration found: its interface and device IDs.
struct KnownDevice {
  std::string strInterfaceID;
  std::string strDeviceID;
};

// Enumerates everything on one transport-layer handle and closes it again.
inline std::vector<KnownDevice> Enumerate(CProducer &lib) {
  std::vector<KnownDevice> vecDevices;
  TL_HANDLE hTL = nullptr;
  if (lib.TLOpen(&hTL) != GC_ERR_SUCCESS) return vecDevices;
  lib.TLUpdateInterfaceList(hTL, nullptr, 0);
  uint32_t nIfaces = 0;
  lib.TLGetNumInterfaces(hTL, &nIfaces);
  for (uint32_t i = 0; i < nIfaces; ++i) {
    char chIface[256] = {};
    size_t nSize = sizeof(chIface);
    if (lib.TLGetInterfaceID(hTL, i, chIface, &nSize) != GC_ERR_SUCCESS) continue;
    IF_HANDLE hIface = nullptr;
    if (lib.TLOpenInterface(hTL, chIface, &hIface) != GC_ERR_SUCCESS) continue;
    lib.IFUpdateDeviceList(hIface, nullptr, 0);
    uint32_t nDevices = 0;
    lib.IFGetNumDevices(hIface, &nDevices);
    for (uint32_t d = 0; d < nDevices; ++d) {
      char chDevice[256] = {};
      nSize = sizeof(chDevice);
      if (lib.IFGetDeviceID(hIface, d, chDevice, &nSize) == GC_ERR_SUCCESS) vecDevices.push_back({chIface, chDevice});
    }
    lib.IFClose(hIface);
  }
  lib.TLClose(hTL);
  return vecDevices;
}

// The grabbing thread of the consumer: waits in EventGetData without limit,
// hands every buffer back, and ends when its cancel flag is set and a wait
// ends (by a frame, a stop or EventKill).
class CGrabThread {
 public:
  CGrabThread(CProducer &lib, DS_HANDLE hStream, EVENT_HANDLE hEvent, size_t nPayload)
      : m_lib(lib), m_hStream(hStream), m_hEvent(hEvent), m_nPayload(nPayload) {
    m_thread = std::thread([this] { Run(); });
  }
  ~CGrabThread() {
    if (m_thread.joinable()) m_thread.join();
  }
  // Waits until nFrames frames came or the time is up; false on time-out.
  bool WaitFrames(uint32_t nFrames, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Cond.wait_for(lock, timeout, [&] { return m_nFrames >= nFrames || m_bEnded; }) && m_nFrames >= nFrames;
  }
  void Cancel() { m_bCancel.store(true); }
  // Joins when the thread ends within the time; false when it still waits.
  bool Join(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Cond.wait_for(lock, timeout, [&] { return m_bEnded; })) return false;
    lock.unlock();
    m_thread.join();
    return true;
  }
  uint32_t Frames() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nFrames;
  }
  // The first unexpected answer, or a frame larger than the payload size.
  std::string Error() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_strError;
  }

 private:
  void Run() {
    while (!m_bCancel.load()) {
      EVENT_NEW_BUFFER_DATA stData = {};
      size_t nSize = sizeof(stData);
      const GC_ERROR nRet = m_lib.EventGetData(m_hEvent, &stData, &nSize, GENTL_INFINITE);
      if (nRet == GC_ERR_ABORT) continue;
      if (nRet != GC_ERR_SUCCESS) {
        Fail("EventGetData " + std::to_string(nRet));
        break;
      }
      size_t nFilled = 0;
      size_t nInfo = sizeof(nFilled);
      INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
      m_lib.DSGetBufferInfo(m_hStream, stData.BufferHandle, BUFFER_INFO_SIZE_FILLED, &iType, &nFilled, &nInfo);
      if (nFilled == 0 || nFilled > m_nPayload)
        Fail("filled " + std::to_string(nFilled) + " of payload " + std::to_string(m_nPayload));
      m_lib.DSQueueBuffer(m_hStream, stData.BufferHandle);
      std::lock_guard<std::mutex> lock(m_Mutex);
      ++m_nFrames;
      m_Cond.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bEnded = true;
    m_Cond.notify_all();
  }
  void Fail(const std::string &strError) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_strError.empty()) m_strError = strError;
  }

  CProducer &m_lib;
  DS_HANDLE m_hStream;
  EVENT_HANDLE m_hEvent;
  size_t m_nPayload;
  std::atomic<bool> m_bCancel{false};
  std::mutex m_Mutex;
  std::condition_variable m_Cond;
  uint32_t m_nFrames = 0;
  bool m_bEnded = false;
  std::string m_strError;
  std::thread m_thread;
};

}  // namespace zt_consumer
