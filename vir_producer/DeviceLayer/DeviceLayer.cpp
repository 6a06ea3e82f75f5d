// The camera's life: initialisation, open and close, the heartbeat thread,
// the attached stream, device information and the node accessors.
#include "DeviceLayer/DeviceLayer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceCtrl/DeviceDriver.h"
#include "GenTLImp/CloseSequences.h"
#include "Info/InfoAnswer.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "Memory/NoThrow.h"
#include "Tools/InnerTool.h"
#include "Tools/TLCXP.h"
#include "Tools/XmlParse.h"

// The text fields start zeroed, so the record that GetDeviceRecord points at is blank until
// OpenDevice fills it. The guarded fields are cleared without their locks because no other thread
// knows the object yet.
CDeviceLayer::CDeviceLayer() : m_p3DImageMode("Mono"), m_NodeMapPort(this) {
  std::memset(&m_stRecord, 0, sizeof(m_stRecord));
  std::memset(m_chModelName, 0, sizeof(m_chModelName));
  std::memset(m_chSerialNumber, 0, sizeof(m_chSerialNumber));
  std::memset(m_chStreamID, 0, sizeof(m_chStreamID));
  std::memset(&m_stUrl, 0, sizeof(m_stUrl));
}

// The parent is forgotten first, so nothing reached from Close can find it through this camera.
// Close is named with its class because an override must not be expected to run during
// destruction. Close drops the driver only for an opened camera, so the last reset covers one that
// was initialised but never opened.
CDeviceLayer::~CDeviceLayer() {
  m_pParent.store(nullptr);
  CDeviceLayer::Close();
  m_pDriver.reset();
}

int CDeviceLayer::Init(CInterfaceLayer *pParent, void *) {
  // The folders are taken before the driver is made below, since it receives them. Without a
  // parent, the ones given through SetBaseFolders stay.
  if (pParent != nullptr) m_pFolders = &pParent->GetBaseFolders();
  m_bOpened = false;
  std::memset(&m_stRecord, 0, sizeof(m_stRecord));
  std::memset(&m_stUrl, 0, sizeof(m_stUrl));
  {
    CVurMutexGuard guard(&m_StreamLock);
    m_pStream = nullptr;
    std::memset(m_chStreamID, 0, sizeof(m_chStreamID));
  }
  m_pParent.store(pParent);
  // The old driver is destroyed before its successor is built, so two never exist side by side
  // when Init runs again.
  m_pDriver.reset();
  m_pDriver = MakeUniqueNoThrow<CDeviceDriver>(m_pFolders);
  if (m_pDriver == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  m_pDriver->Init();
  m_nTriggerMode.store(0);
  m_nTriggerSource.store(0);
  m_p3DImageMode.store("Mono");
  return GC_ERR_SUCCESS;
}

// Runs as a chain in which each step is tried only while nRet is still success, so the first
// failure skips the rest and its code is returned. For example, when LoadMapFile fails, neither
// the description nor the node map is touched. Init must have run before, as it makes the driver;
// Close destroys that driver, so a closed camera needs Init again before it can be reopened.
int CDeviceLayer::OpenDevice(const DeviceInfoRecord &stRecord, DEVICE_ACCESS_FLAGS) {
  if (m_bOpened) return GC_ERR_ACCESS_DENIED;
  if (m_pDriver == nullptr) return GC_ERR_NOT_INITIALIZED;
  int nRet = m_pDriver->OpenDevice(&stRecord);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  CInterfaceLayer *pParent = m_pParent.load();
  if (pParent != nullptr && !pParent->CanAttachDevice()) {
    // m_bOpened is not set yet, so Close would skip the driver; the mark that OpenDevice just made
    // is taken back directly. The driver itself stays, and a later attempt needs no new Init.
    m_pDriver->CloseDevice();
    return GC_ERR_RESOURCE_EXHAUSTED;
  }

  // The record is in place before the heartbeat, which reads it, starts.
  m_stRecord = stRecord;
  VUR_STRCPY_S(m_chModelName, sizeof(m_chModelName), DeviceModelName(m_stRecord));
  VUR_STRCPY_S(m_chSerialNumber, sizeof(m_chSerialNumber), DeviceSerialNumber(m_stRecord));
  // Set before the heartbeat because StartKeepAlive refuses a camera that is not opened, and
  // because Close undoes the driver's part only when this flag is set.
  m_bOpened = true;

  nRet = StartKeepAlive();
  if (nRet == GC_ERR_SUCCESS) nRet = LoadMapFile();
  if (nRet == GC_ERR_SUCCESS) {
    size_t nSize = 0;
    // Called only for its effect of reading the description into m_Xml. With no target buffer its
    // answer says nothing useful, so success is judged by whether the buffer exists.
    GetGenICamXML(nullptr, 0, &nSize);
    CVurMutexGuard guard(&m_RegLock);
    if (!m_Xml.HasBuffer()) nRet = GC_ERR_RESOURCE_EXHAUSTED;
  }
  if (nRet == GC_ERR_SUCCESS && m_pAdapter == nullptr) {
    // The adapter comes before the parser, because LoadXml is handed the adapter as the way for
    // node reads to reach the registers.
    m_pAdapter = MakeUniqueNoThrow<CTLCXP>();
    if (m_pAdapter == nullptr)
      nRet = GC_ERR_RESOURCE_EXHAUSTED;
    else
      m_pAdapter->SetPort(&m_NodeMapPort);
  }
  if (nRet == GC_ERR_SUCCESS && m_pXmlParse == nullptr) {
    char chName[128] = {};
    // Joins both texts into one name: model "M1" with serial "S7" gives "M1(S7)".
    VUR_SPRINTF_S(chName, sizeof(chName), "%s(%s)", m_chModelName, m_chSerialNumber);
    m_pXmlParse = MakeUniqueNoThrow<CZtXmlParse>(chName);
    if (m_pXmlParse == nullptr) nRet = GC_ERR_RESOURCE_EXHAUSTED;
  }
  if (nRet == GC_ERR_SUCCESS) {
    // The description stays until Close; the node map is built outside the
    // register lock, which its reads take after the node map's own.
    const char *pXml;
    uint32_t nXmlSize;
    {
      CVurMutexGuard guard(&m_RegLock);
      pXml = m_Xml.Data();
      nXmlSize = m_Xml.Size();
    }
    m_pXmlParse->LoadXml(m_pAdapter.get(), pXml, nXmlSize);
    // This answer decides whether the open succeeds.
    nRet = m_pXmlParse->InvalidateNodes();
    if (nRet != GC_ERR_SUCCESS) TraceLogAt(__FILE__, __LINE__, "qel:InvalidateNodes fail\r\n");
  }
  if (nRet != GC_ERR_SUCCESS) {
    // Undoes whatever was reached, the driver's mark and the heartbeat included. Its own answer is
    // dropped so that the caller sees the first error.
    Close();
    TraceLog("qel:opendevice fail, nRet[%x]\r\n", static_cast<unsigned>(nRet));
  }
  return nRet;
}

// Works on a camera at any stage of opening, since each part is released only if it exists. The
// result is the driver's answer, or 0 when the camera was not opened. It must not run on the
// heartbeat thread, which it joins.
int CDeviceLayer::Close() {
  // The heartbeat uses the driver and may close the stream itself, so it has to be finished before
  // either is taken down.
  StopKeepAlive();
  CloseAttachedStream();

  int nRet = GC_ERR_SUCCESS;
  if (m_bOpened) {
    if (m_pDriver != nullptr) nRet = m_pDriver->CloseDevice();
    m_pDriver.reset();
    m_bOpened = false;
  }

  std::unique_ptr<CTLCXP> pAdapter;
  std::unique_ptr<CZtXmlParse> pXmlParse;
  {
    // Ownership moves into locals here, so that the objects outlive the locked block and are
    // destroyed after it.
    CVurMutexGuard guard(&m_RegLock);
    pAdapter = std::move(m_pAdapter);
    pXmlParse = std::move(m_pXmlParse);
    m_Xml.Free();
    m_RegFiles.Clear();
  }
  // The node map is released outside the register lock: its own lock comes
  // before the register lock whenever it reads a register.
  if (pXmlParse != nullptr) pXmlParse->ReleaseNodeMap();
  // The parser goes before the adapter it was loaded with, the reverse of the order in OpenDevice.
  pXmlParse.reset();
  pAdapter.reset();
  return nRet;
}

void CDeviceLayer::Detach() {
  // From here on GetInfo answers an invalid handle and GetParentIF hands out null, even while
  // Close is still working.
  m_pParent.store(nullptr);
  if (m_bOpened) Close();
}

// ---- Heartbeat ----

int CDeviceLayer::StartKeepAlive() {
  if (!m_bOpened || m_pDriver == nullptr) return GC_ERR_NOT_INITIALIZED;
  m_pHeartbeatEvent = VUR_CreateEvent(0, 0);
  if (m_pHeartbeatEvent == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
  // Alive before the thread starts: the thread runs while the flag is set.
  m_bAlive.store(true);
  // The creation call takes the level by address, which an enumerator does not have, hence the
  // local.
  const unsigned int nLevel = HEARTBEAT_PRIORITY_LEVEL;
  m_pHeartbeatThread = VUR_CreateThread(&nLevel, &CDeviceLayer::HeartbeatEntry, this);
  if (m_pHeartbeatThread == nullptr) {
    TraceLogAt(__FILE__, __LINE__, "StartKeepAlive failed, m_hHeadBeatsThread is NULL");
    // The flag and the event are put back, so a later StopKeepAlive finds nothing to join or
    // close.
    m_bAlive.store(false);
    VUR_CloseEvent(m_pHeartbeatEvent);
    m_pHeartbeatEvent = nullptr;
    return GC_ERR_RESOURCE_EXHAUSTED;
  }
  return GC_ERR_SUCCESS;
}

void CDeviceLayer::StopKeepAlive() {
  // The flag falls before the event is set, so the woken thread sees it at its next loop test and
  // ends without waiting out the rest of its 1000 ms. The event may be closed only after the join,
  // as the thread waits on it.
  m_bAlive.store(false);
  if (m_pHeartbeatThread != nullptr) {
    VUR_SetEvent(m_pHeartbeatEvent);
    VUR_JoinThread(m_pHeartbeatThread);
    VUR_FreeThread(m_pHeartbeatThread);
    m_pHeartbeatThread = nullptr;
  }
  if (m_pHeartbeatEvent != nullptr) {
    VUR_CloseEvent(m_pHeartbeatEvent);
    m_pHeartbeatEvent = nullptr;
  }
}

void *CDeviceLayer::HeartbeatEntry(void *pArg) {
  // Nothing may escape a thread of the consumer's process.
  try {
    static_cast<CDeviceLayer *>(pArg)->HeartbeatLoop();
  } catch (...) {
  }
  return nullptr;
}

void CDeviceLayer::HeartbeatLoop() {
  TraceLogAt(__FILE__, __LINE__, "HeartBeatThread Start");
  if (m_pDriver == nullptr) return;
  while (m_bAlive.load()) {
    // Nonzero means still connected. The wait doubles as the pause between checks and as the point
    // where StopKeepAlive can wake the thread.
    if (m_pDriver->IsDeviceAccessible(&m_stRecord) != 0) {
      VUR_WaitEvent(m_pHeartbeatEvent, HEARTBEAT_PERIOD_MS);
      continue;
    }
    // The INI entry no longer says connected: the stream goes, and the port
    // refuses access until the camera is closed.
    CloseAttachedStream();
    // Ends the loop, but the thread object and event remain until StopKeepAlive frees them.
    // m_bOpened also stays set, so OpenDevice keeps refusing until Close has run.
    m_bAlive.store(false);
  }
  TraceLogAt(__FILE__, __LINE__, "HeartBeatThread End");
}

// ---- Stream ----

void CDeviceLayer::CloseAttachedStream() {
  CDataStreamLayer *pStream;
  {
    // Only the pointer is copied under the lock. Closing the stream makes it detach from this
    // camera, which needs the same lock.
    CVurMutexGuard guard(&m_StreamLock);
    pStream = m_pStream;
  }
  if (pStream == nullptr) return;
  // DSClose takes the stream's locks and makes the stream forget this
  // camera; the pointer goes here too, whatever it answers.
  CloseDataStreamHandle(pStream);
  CVurMutexGuard guard(&m_StreamLock);
  // The comparison keeps a different stream that was attached while the lock was free.
  if (m_pStream == pStream) m_pStream = nullptr;
}

int CDeviceLayer::SignalStreamTrigger(const uint32_t *pIndexes, uint32_t nCount) {
  // Holding the lock throughout keeps CloseDataStream from detaching the stream between the null
  // test and the call.
  CVurMutexGuard guard(&m_StreamLock);
  if (m_pStream == nullptr) return GC_ERR_SUCCESS;
  return m_pStream->SignalTriggerEvents(pIndexes, nCount);
}

int CDeviceLayer::GetNumDataStreams(uint32_t *piNum) {
  if (piNum == nullptr) return GC_ERR_INVALID_PARAMETER;
  *piNum = 1;
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::GetDataStreamID(uint32_t iIndex, char *sID, size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // There is a single stream, so 0 is the one valid index.
  if (iIndex != 0) return GC_ERR_INVALID_INDEX;
  return AnswerText("Stream0", nullptr, sID, piSize);
}

int CDeviceLayer::OpenDataStream(const char *sID, CDataStreamLayer *pStream) {
  if (sID == nullptr || pStream == nullptr) return GC_ERR_INVALID_PARAMETER;
  CVurMutexGuard guard(&m_StreamLock);
  if (m_pStream != nullptr) return GC_ERR_RESOURCE_IN_USE;
  m_pStream = pStream;
  // The ID is stored as given, without comparing it to "Stream0"; a longer text is cut to the
  // field and still terminated.
  std::snprintf(m_chStreamID, sizeof(m_chStreamID), "%s", sID);
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::CloseDataStream() {
  CVurMutexGuard guard(&m_StreamLock);
  m_pStream = nullptr;
  std::memset(m_chStreamID, 0, sizeof(m_chStreamID));
  return GC_ERR_SUCCESS;
}

// The pointer is borrowed: Close on an opened camera and a new Init both destroy the driver behind
// it.
CDeviceDriver *CDeviceLayer::GetDeviceDriver() { return m_pDriver.get(); }

CPortHandle *CDeviceLayer::GetPortHandle() { return m_pPortHandle; }

// Only the pointer is kept; neither Close nor the destructor frees the handle.
void CDeviceLayer::SetPortHandle(CPortHandle *pPort) { m_pPortHandle = pPort; }

// ---- Identity ----

int CDeviceLayer::GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  CInterfaceLayer *pParent = m_pParent.load();
  if (pParent == nullptr) return GC_ERR_INVALID_HANDLE;
  // The serial number copied in by OpenDevice is the key the parent searches by.
  return pParent->GetDeviceInfo(m_chSerialNumber, iInfoCmd, piType, pBuffer, piSize);
}

int CDeviceLayer::GetParentIF(IF_HANDLE *phIface) {
  if (phIface == nullptr) return GC_ERR_INVALID_PARAMETER;
  *phIface = m_pParent.load();
  return GC_ERR_SUCCESS;
}

CInterfaceLayer *CDeviceLayer::GetParentInterface() { return m_pParent.load(); }

// Points into the camera itself. Close leaves the contents, while Init clears them and OpenDevice
// overwrites them.
const DeviceInfoRecord *CDeviceLayer::GetDeviceRecord() { return &m_stRecord; }

int CDeviceLayer::GetIniIntValue(const char *pKey, int64_t *pnValue) {
  if (m_pDriver == nullptr) return GC_ERR_NOT_INITIALIZED;
  return m_pDriver->GetIniIntValue(m_chSerialNumber, pKey, pnValue);
}

// ---- Trigger state ----

int CDeviceLayer::GetTriggerMode() { return m_nTriggerMode.load(); }
void CDeviceLayer::SetTriggerMode(int nMode) { m_nTriggerMode.store(nMode); }
uint32_t CDeviceLayer::GetTriggerSource() { return m_nTriggerSource.load(); }
void CDeviceLayer::SetTriggerSource(uint32_t nSource) { m_nTriggerSource.store(nSource); }
bool CDeviceLayer::GetFrameGrabberTrigger() { return m_bFrameGrabberTrigger.load(); }
void CDeviceLayer::SetFrameGrabberTrigger(bool bSet) { m_bFrameGrabberTrigger.store(bSet); }

int CDeviceLayer::Get3DImageModeByValue() {
  uint8_t chBytes[4] = {};
  size_t nSize = sizeof(chBytes);
  const int nRet = ReadPort(ZT_CAM_REG_3D_IMAGE_MODE, chBytes, &nSize);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // The first byte is the most significant: 00 00 00 07 gives 7 and so "Range3DImage". Values
  // without a case of their own, such as 3, become "Mono". A failed read returns earlier and
  // leaves the previous text.
  const uint32_t nMode = static_cast<uint32_t>(chBytes[0]) << 24 | static_cast<uint32_t>(chBytes[1]) << 16 |
                         static_cast<uint32_t>(chBytes[2]) << 8 | chBytes[3];
  const char *pMode;
  switch (nMode) {
    case 1:
      pMode = "Origin";
      break;
    case 2:
      pMode = "Depth";
      break;
    case 4:
      pMode = "PointCloud3D";
      break;
    case 7:
      pMode = "Range3DImage";
      break;
    case 8:
      pMode = "Color";
      break;
    default:
      pMode = "Mono";
      break;
  }
  // The texts are literals that live as long as the program, so readers may keep the pointer after
  // the mode changes.
  m_p3DImageMode.store(pMode);
  return GC_ERR_SUCCESS;
}

const char *CDeviceLayer::Get3DImageMode() { return m_p3DImageMode.load(); }

// ---- Node accessors ----

int CDeviceLayer::GetIntValueEx(const char *pName, IntNodeValueEx *pValue) {
  // A node read can come back through the adapter to this camera's port and take the register
  // lock, so callers of these accessors must not hold it.
  return m_pXmlParse != nullptr ? m_pXmlParse->GetIntValueEx(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::GetBoolValue(const char *pName, bool *pbValue) {
  return m_pXmlParse != nullptr ? m_pXmlParse->GetBoolValue(pName, pbValue) : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::GetFloatValue(const char *pName, FloatNodeValue *pValue) {
  return m_pXmlParse != nullptr ? m_pXmlParse->GetFloatValue(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::GetEnumValue(const char *pName, EnumNodeValue *pValue) {
  return m_pXmlParse != nullptr ? m_pXmlParse->GetEnumValue(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::GetStringValue(const char *pName, StringNodeValue *pValue) {
  return m_pXmlParse != nullptr ? m_pXmlParse->GetStringValue(pName, pValue) : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::ExecuteCommand(const char *pName) {
  return m_pXmlParse != nullptr ? m_pXmlParse->ExecuteCommand(pName) : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::InvalidateNodes() {
  return m_pXmlParse != nullptr ? m_pXmlParse->InvalidateNodes() : GC_ERR_NOT_INITIALIZED;
}

int CDeviceLayer::TriggerCallbackFunc(CDeviceLayer *pDevice) {
  if (pDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
  const uint32_t nSoftwareTrigger = 0;
  TraceLog("qel: TriggerCallbackFunc nTriggerSource[%d]", static_cast<int>(nSoftwareTrigger));
  // Acts on the camera passed in, not on this object: index 0 with a count of 1 sets just the
  // first trigger event of its stream.
  return pDevice->SignalStreamTrigger(&nSoftwareTrigger, 1);
}

int CDeviceLayer::ReservedCall() { return GC_ERR_NOT_IMPLEMENTED; }

int CDeviceLayer::ReservedCallEx() { return GC_ERR_NOT_IMPLEMENTED; }

int CDeviceLayer::PassPointer(void *pPointer, void **ppOut) {
  if (ppOut == nullptr) return GC_ERR_INVALID_PARAMETER;
  *ppOut = pPointer;
  return GC_ERR_SUCCESS;
}

int CDeviceLayer::ReservedAnswer() { return GC_ERR_SUCCESS; }
