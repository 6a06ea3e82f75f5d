// A small GenTL producer for the demo's tests: one interface with one camera
// whose port holds a description and a few registers, and a stream that
// delivers a frame per EventGetData call while running free, or per software
// trigger. It refuses to close a module while something below it is open and
// to close the camera while its trigger mode is still on, so that the demo's
// close order and its restoring of the camera show in the answers.
// ZT_FAKE_FAIL=<function name> makes that function answer GC_ERR_IO. Built
// with ZT_FAKE_WITHOUT_STREAM it exports no data-stream functions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ZtGenTL.h"

namespace {

// Answers GenTL calls from one global state, with a register map as the camera and heap buffers as
// its frames. Opening a module sets a flag, and closing one checks the flags of what lies below
// it, so a client has to close from the stream up to the library. Port writes change the
// registers, which in turn decide whether EventGetData delivers a frame freely or uses up a
// trigger. GCInitLib resets the state and must come first. There is no locking, so calls have to
// come from one thread at a time.
constexpr uint64_t kXmlAddress = 0x100000;
// These three can be read but not written: GCWritePort does not list them.
constexpr uint64_t kWidthReg = 0x100, kHeightReg = 0x104, kFormatReg = 0x108;
// Mode, source and software trigger are base addresses with one 4-byte slot per selector value.
// For the mode, 0x210 belongs to FrameStart (0) and 0x214 to FrameBurstStart (1).
constexpr uint64_t kSelectorReg = 0x200, kModeReg = 0x210, kSourceReg = 0x220, kSoftwareReg = 0x230;
// The description gives the same value in decimal, 17301505.
constexpr uint32_t kMono8 = 0x01080001;

// The addresses, enumeration values and lengths here are repeated in the constants and port
// functions, so a change to one side needs the same change on the other. The pIndex elements with
// Offset 4 describe the same address rule that Selected computes.
const char kXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="FakeCam" VendorName="Fakes">
  <Integer Name="Width"><pValue>WidthReg</pValue></Integer>
  <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Height"><pValue>HeightReg</pValue></Integer>
  <IntReg Name="HeightReg"><Address>0x104</Address><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="PixelFormat">
    <EnumEntry Name="PixelFormat_Mono8"><Value>17301505</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue>
  </Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x108</Address><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <StringReg Name="DeviceModelName"><Address>0x10</Address><Length>16</Length></StringReg>
  <Enumeration Name="TriggerSelector">
    <EnumEntry Name="TriggerSelector_FrameStart"><Value>0</Value><Symbolic>FrameStart</Symbolic></EnumEntry>
    <EnumEntry Name="TriggerSelector_FrameBurstStart"><Value>1</Value><Symbolic>FrameBurstStart</Symbolic></EnumEntry>
    <pValue>TriggerSelectorReg</pValue>
  </Enumeration>
  <IntReg Name="TriggerSelectorReg"><Address>0x200</Address><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="TriggerMode">
    <EnumEntry Name="TriggerMode_Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="TriggerMode_On"><Value>1</Value></EnumEntry>
    <pValue>TriggerModeReg</pValue>
  </Enumeration>
  <IntReg Name="TriggerModeReg"><Address>0x210</Address><pIndex Offset="4">TriggerSelectorReg</pIndex><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="TriggerSource">
    <EnumEntry Name="TriggerSource_Line0"><Value>0</Value></EnumEntry>
    <EnumEntry Name="TriggerSource_Software"><Value>7</Value></EnumEntry>
    <pValue>TriggerSourceReg</pValue>
  </Enumeration>
  <IntReg Name="TriggerSourceReg"><Address>0x220</Address><pIndex Offset="4">TriggerSelectorReg</pIndex><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="TriggerSoftware"><pValue>TriggerSoftwareReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="TriggerSoftwareReg"><Address>0x230</Address><pIndex Offset="4">TriggerSelectorReg</pIndex><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
</RegisterDescription>
)";

// An announced buffer. Its address is the handle given to the client, so it is allocated on its
// own and does not move when the list of buffers grows.
struct CBuffer {
  std::vector<unsigned char> data;
  // Stays 0 until the first fill; the fill pattern depends on that.
  uint64_t iFrameID = 0;
  bool bFilled = false;
};

// The whole producer in one object, so that GCInitLib can reset it with one assignment. Handles
// carry no state of their own, and many functions ignore the one they get.
struct CState {
  bool bInit = false;
  // One flag per module instead of a count: opening a module twice still needs only one close.
  bool bTL = false, bIface = false, bDevice = false, bStream = false, bEvent = false, bGrabbing = false;
  std::map<uint64_t, uint32_t> mapRegs;
  // Owns the announced buffers until DSRevokeBuffer deletes them.
  std::vector<CBuffer *> vecBuffers;
  // Borrowed pointers to the buffers waiting for a frame, the next one to fill in front. Each must
  // also be in vecBuffers.
  std::deque<CBuffer *> input;
  // Software triggers accepted but not yet turned into frames.
  unsigned nPendingTriggers = 0;
  uint64_t iNextFrameID = 1;
} g;

// Distinct non-null handle values, one per module kind.
int g_tl, g_iface, g_device, g_port;

// Looks at the environment on every call and compares the whole name. Only TLOpen, GCReadPort and
// DSStartAcquisition ask, so other names have no effect.
bool Fails(const char *pName) {
  const char *pFail = std::getenv("ZT_FAKE_FAIL");
  return pFail != nullptr && std::strcmp(pFail, pName) == 0;
}

// The size handshake behind every info function. A null buffer asks for the size, a buffer that is
// too small gets the needed size with an error, and otherwise the value is copied and its exact
// size returned. "FakeCam", for example, needs 8 bytes with its terminator.
GC_ERROR Answer(INFO_DATATYPE iType, const void *pValue, size_t nSize, INFO_DATATYPE *piType, void *pBuffer,
                size_t *piSize) {
  if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  // Set before the size is looked at, so a size query learns the type as well.
  if (piType != nullptr) *piType = iType;
  if (pBuffer == nullptr) {
    *piSize = nSize;
    return GC_ERR_SUCCESS;
  }
  if (*piSize < nSize) {
    *piSize = nSize;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(pBuffer, pValue, nSize);
  *piSize = nSize;
  return GC_ERR_SUCCESS;
}

GC_ERROR Text(const char *pText, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  // The terminating zero is part of the reported size.
  return Answer(INFO_DATATYPE_STRING, pText, std::strlen(pText) + 1, piType, pBuffer, piSize);
}

// The size reported is that of T, so callers name T wherever a literal would give another type:
// the 1 for the minimum buffer count must go out as a size_t, not an int. The address of the
// parameter is good enough because Answer copies before it returns.
template <class T>
GC_ERROR Number(INFO_DATATYPE iType, T value, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return Answer(iType, &value, sizeof(value), piType, pBuffer, piSize);
}

// Indexing the map adds a zero entry for an unknown address, so GCReadPort checks that the address
// exists before it reads a client's register.
uint32_t Reg(uint64_t iAddress) { return g.mapRegs[iAddress]; }
// With the selector at 1, base 0x210 gives 0x214.
uint64_t Selected(uint64_t iBase) { return iBase + 4 * Reg(kSelectorReg); }

}  // namespace

extern "C" {

GC_ERROR GCInitLib(void) {
  // A second initialisation is refused, since it would wipe the state of a library in use.
  if (g.bInit) return GC_ERR_RESOURCE_IN_USE;
  // Must come before bInit is set, because it clears that flag too. It also takes the frame
  // counter back to 1.
  g = CState();
  g.bInit = true;
  // The selector starts at 1, FrameBurstStart, so a client that sets up FrameStart has to change
  // it and later put it back. The software trigger has no entry, so it can be written but not
  // read.
  g.mapRegs = {{kWidthReg, 64}, {kHeightReg, 48},  {kFormatReg, kMono8}, {kSelectorReg, 1},
               {kModeReg, 0},   {kModeReg + 4, 0}, {kSourceReg, 0},      {kSourceReg + 4, 0}};
  return GC_ERR_SUCCESS;
}

GC_ERROR GCCloseLib(void) {
  if (!g.bInit) return GC_ERR_NOT_INITIALIZED;
  if (g.bTL) return GC_ERR_RESOURCE_IN_USE;
  g.bInit = false;
  return GC_ERR_SUCCESS;
}

// The commands not answered here let the demo show how it prints an unsupported value.
GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  if (iInfoCmd == TL_INFO_ID) return Text("FakeProducer", piType, pBuffer, piSize);
  if (iInfoCmd == TL_INFO_GENTL_VER_MAJOR) return Number<uint32_t>(INFO_DATATYPE_UINT32, 1, piType, pBuffer, piSize);
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR TLOpen(TL_HANDLE *phTL) {
  // Checked before the flag is set, so a failed open leaves nothing that needs closing.
  if (Fails("TLOpen")) return GC_ERR_IO;
  g.bTL = true;
  *phTL = &g_tl;
  return GC_ERR_SUCCESS;
}

GC_ERROR TLClose(TL_HANDLE) {
  if (g.bIface) return GC_ERR_RESOURCE_IN_USE;
  g.bTL = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInfo(TL_HANDLE, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return iInfoCmd == TL_INFO_DISPLAYNAME ? Text("Fake System", piType, pBuffer, piSize) : GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE, bool8_t *pbChanged, uint64_t) {
  // The flag is optional for the caller; the interface is reported as changed at every update.
  if (pbChanged != nullptr) *pbChanged = 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE, uint32_t *piNum) {
  *piNum = 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInterfaceID(TL_HANDLE, uint32_t iIndex, char *sID, size_t *piSize) {
  // There is one interface, so 0 is the only valid index.
  if (iIndex != 0) return GC_ERR_INVALID_INDEX;
  return Text("FakeIF", nullptr, sID, piSize);
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE, const char *, INTERFACE_INFO_CMD iCmd, INFO_DATATYPE *piType, void *pBuffer,
                            size_t *piSize) {
  if (iCmd == INTERFACE_INFO_DISPLAYNAME) return Text("Fake Interface", piType, pBuffer, piSize);
  if (iCmd == INTERFACE_INFO_TLTYPE) return Text("VIRGEV", piType, pBuffer, piSize);
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR TLOpenInterface(TL_HANDLE, const char *sID, IF_HANDLE *phIface) {
  if (std::strcmp(sID, "FakeIF") != 0) return GC_ERR_INVALID_ID;
  g.bIface = true;
  *phIface = &g_iface;
  return GC_ERR_SUCCESS;
}

GC_ERROR IFClose(IF_HANDLE) {
  if (g.bDevice) return GC_ERR_RESOURCE_IN_USE;
  g.bIface = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE, bool8_t *, uint64_t) { return GC_ERR_SUCCESS; }

GC_ERROR IFGetNumDevices(IF_HANDLE, uint32_t *piNum) {
  *piNum = 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR IFGetDeviceID(IF_HANDLE, uint32_t iIndex, char *sID, size_t *piSize) {
  if (iIndex != 0) return GC_ERR_INVALID_INDEX;
  return Text("FAKE0001", nullptr, sID, piSize);
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE, const char *, DEVICE_INFO_CMD iCmd, INFO_DATATYPE *piType, void *pBuffer,
                         size_t *piSize) {
  switch (iCmd) {
    case DEVICE_INFO_VENDOR:
      return Text("Fakes", piType, pBuffer, piSize);
    case DEVICE_INFO_MODEL:
      return Text("FakeCam", piType, pBuffer, piSize);
    case DEVICE_INFO_SERIAL_NUMBER:
      return Text("FAKE0001", piType, pBuffer, piSize);
    case DEVICE_INFO_USER_DEFINED_NAME:
      return Text("Bench", piType, pBuffer, piSize);
    case DEVICE_INFO_ACCESS_STATUS:
      // The status follows the device flag: free for read and write before IFOpenDevice, open for
      // read and write after it.
      return Number<int32_t>(INFO_DATATYPE_INT32,
                             g.bDevice ? DEVICE_ACCESS_STATUS_OPEN_READWRITE : DEVICE_ACCESS_STATUS_READWRITE, piType,
                             pBuffer, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR IFOpenDevice(IF_HANDLE, const char *, DEVICE_ACCESS_FLAGS, DEV_HANDLE *phDevice) {
  g.bDevice = true;
  *phDevice = &g_device;
  return GC_ERR_SUCCESS;
}

GC_ERROR DevClose(DEV_HANDLE) {
  // Besides a closed stream, this wants FrameStart's trigger mode at 0 and the selector back at 1.
  // A client that finds the mode through the selector must turn it off while the selector is still
  // 0, because after restoring the selector it would reach 0x214 instead of 0x210.
  if (g.bStream || Reg(kModeReg) != 0 || Reg(kSelectorReg) != 1) return GC_ERR_RESOURCE_IN_USE;
  g.bDevice = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetPort(DEV_HANDLE, PORT_HANDLE *phPort) {
  *phPort = &g_port;
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE, uint32_t *piNum) {
  *piNum = 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE, uint32_t, char *sID, size_t *piSize) {
  return Text("Stream0", nullptr, sID, piSize);
}

GC_ERROR GCGetPortURL(PORT_HANDLE, char *sURL, size_t *piSize) {
  char url[64];
  // Address and length are printed in hexadecimal without a prefix, as the demo's URL parser reads
  // them. The length leaves out the terminating zero of kXml, and the finished text fits the 64
  // bytes.
  std::snprintf(url, sizeof(url), "Local:///FakeCam.xml;%llx;%zx?SchemaVersion=1.1.0",
                static_cast<unsigned long long>(kXmlAddress), sizeof(kXml) - 1);
  return Text(url, nullptr, sURL, piSize);
}

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  // Only the handle from DevGetPort is accepted.
  if (hPort != &g_port || pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
  if (Fails("GCReadPort")) return GC_ERR_IO;
  if (iAddress >= kXmlAddress) {
    // A read has to end within the description. One that runs past its last byte is refused as a
    // whole, not shortened.
    if (iAddress - kXmlAddress + *piSize > sizeof(kXml) - 1) return GC_ERR_INVALID_ADDRESS;
    std::memcpy(pBuffer, kXml + (iAddress - kXmlAddress), *piSize);
    return GC_ERR_SUCCESS;
  }
  // The model name answers only to its full length of 16 bytes. Clearing them first pads the 7
  // characters with zeros, which also terminate the text.
  if (iAddress == 0x10 && *piSize == 16) {
    std::memset(pBuffer, 0, 16);
    std::memcpy(pBuffer, "FakeCam", 7);
    return GC_ERR_SUCCESS;
  }
  // Other registers are read whole, four bytes at a time, and must have an entry in the map.
  if (*piSize != 4 || g.mapRegs.count(iAddress) == 0) return GC_ERR_INVALID_ADDRESS;
  const uint32_t nValue = g.mapRegs[iAddress];
  unsigned char *p = static_cast<unsigned char *>(pBuffer);
  // Most significant byte first, as the description's BigEndian says: a width of 64 becomes 00 00
  // 00 40.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(nValue >> (24 - 8 * i));
  return GC_ERR_SUCCESS;
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  if (hPort != &g_port || pBuffer == nullptr || piSize == nullptr || *piSize != 4) return GC_ERR_INVALID_PARAMETER;
  const unsigned char *p = static_cast<const unsigned char *>(pBuffer);
  // The first byte is widened to unsigned before the shift, because 0x80 or more shifted by 24
  // does not fit a signed int.
  const uint32_t nValue = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  // The address moves with the selector: 0x230 for FrameStart, 0x234 for FrameBurstStart. The
  // value written is not looked at.
  if (iAddress == Selected(kSoftwareReg)) {
    // A trigger counts only while FrameStart's mode is On (1) and its source is Software (7).
    // Otherwise the write succeeds without effect, as when a camera ignores a trigger it is not
    // waiting for.
    if (Reg(kModeReg) == 1 && Reg(kSourceReg) == 7) ++g.nPendingTriggers;
    return GC_ERR_SUCCESS;
  }
  // Both slots of mode and source can be written whatever the selector says, because the client
  // works out the address itself.
  const bool bKnown = iAddress == kSelectorReg || iAddress == kModeReg || iAddress == kSourceReg ||
                      iAddress == kModeReg + 4 || iAddress == kSourceReg + 4;
  if (!bKnown) return GC_ERR_INVALID_ADDRESS;
  g.mapRegs[iAddress] = nValue;
  return GC_ERR_SUCCESS;
}

#ifndef ZT_FAKE_WITHOUT_STREAM

// Serves as the handle of the stream and of its event. It is static because it lies outside the
// unnamed namespace, and so stays out of the exports.
static int g_stream;

// Compares addresses without reading through the handle, so a revoked or foreign one gives null
// instead of being dereferenced.
static CBuffer *FindBuffer(BUFFER_HANDLE hBuffer) {
  for (CBuffer *pBuffer : g.vecBuffers)
    if (pBuffer == hBuffer) return pBuffer;
  return nullptr;
}

GC_ERROR DevOpenDataStream(DEV_HANDLE, const char *, DS_HANDLE *phStream) {
  g.bStream = true;
  *phStream = &g_stream;
  return GC_ERR_SUCCESS;
}

GC_ERROR DSClose(DS_HANDLE) {
  // Before the stream can close, acquisition must be stopped, the event unregistered and each
  // buffer revoked.
  if (g.bGrabbing || g.bEvent || !g.vecBuffers.empty()) return GC_ERR_RESOURCE_IN_USE;
  g.bStream = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR DSGetInfo(DS_HANDLE, STREAM_INFO_CMD iCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  // Widened to size_t before multiplying; 64 * 48 gives 3072.
  if (iCmd == STREAM_INFO_PAYLOAD_SIZE)
    return Number<size_t>(INFO_DATATYPE_SIZET, size_t{Reg(kWidthReg)} * Reg(kHeightReg), piType, pBuffer, piSize);
  if (iCmd == STREAM_INFO_BUF_ANNOUNCE_MIN) return Number<size_t>(INFO_DATATYPE_SIZET, 1, piType, pBuffer, piSize);
  return GC_ERR_NOT_IMPLEMENTED;
}

// The new buffer is announced but not queued: it gets no frame until DSQueueBuffer or a flush to
// the input puts it there.
GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE, size_t iSize, void *, BUFFER_HANDLE *phBuffer) {
  CBuffer *pBuffer = new CBuffer;
  pBuffer->data.assign(iSize, 0);
  g.vecBuffers.push_back(pBuffer);
  *phBuffer = pBuffer;
  return GC_ERR_SUCCESS;
}

GC_ERROR DSQueueBuffer(DS_HANDLE, BUFFER_HANDLE hBuffer) {
  CBuffer *pBuffer = FindBuffer(hBuffer);
  if (pBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  // A buffer queued twice would be handed out twice and could be overwritten while the client
  // still reads it.
  for (CBuffer *pQueued : g.input)
    if (pQueued == pBuffer) return GC_ERR_RESOURCE_IN_USE;
  pBuffer->bFilled = false;
  g.input.push_back(pBuffer);
  return GC_ERR_SUCCESS;
}

GC_ERROR DSFlushQueue(DS_HANDLE, ACQ_QUEUE_TYPE iOperation) {
  if (iOperation == ACQ_QUEUE_ALL_DISCARD) {
    // The buffers stay announced; they only leave the queue, which DSRevokeBuffer requires.
    g.input.clear();
  } else if (iOperation == ACQ_QUEUE_ALL_TO_INPUT) {
    // Replaces the queue instead of adding to it, so buffers already waiting do not appear twice.
    // They are lined up in the order they were announced.
    g.input.assign(g.vecBuffers.begin(), g.vecBuffers.end());
  } else {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR DSRevokeBuffer(DS_HANDLE, BUFFER_HANDLE hBuffer, void **, void **) {
  CBuffer *pBuffer = FindBuffer(hBuffer);
  if (pBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  // Deleting a queued buffer would leave a dangling pointer in the input queue.
  for (CBuffer *pQueued : g.input)
    if (pQueued == pBuffer) return GC_ERR_BUSY;
  for (auto it = g.vecBuffers.begin(); it != g.vecBuffers.end(); ++it) {
    if (*it == pBuffer) {
      g.vecBuffers.erase(it);
      // The loop must stop here, because erasing makes the iterator invalid.
      break;
    }
  }
  delete pBuffer;
  return GC_ERR_SUCCESS;
}

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hSource, EVENT_TYPE iEvent, EVENT_HANDLE *phEvent) {
  // The only event offered is a new buffer on the stream.
  if (hSource != &g_stream || iEvent != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
  g.bEvent = true;
  *phEvent = &g_stream;
  return GC_ERR_SUCCESS;
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE, EVENT_TYPE) {
  g.bEvent = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR DSStartAcquisition(DS_HANDLE, ACQ_START_FLAGS, uint64_t) {
  // Fails before the flag is set, so there is no acquisition to stop afterwards.
  if (Fails("DSStartAcquisition")) return GC_ERR_IO;
  if (g.bGrabbing) return GC_ERR_RESOURCE_IN_USE;
  g.bGrabbing = true;
  // Triggers left from an earlier run must not produce frames in this one. The frame counter is
  // kept, so a run of 4 frames is followed by IDs from 5 on.
  g.nPendingTriggers = 0;
  return GC_ERR_SUCCESS;
}

GC_ERROR DSStopAcquisition(DS_HANDLE, ACQ_STOP_FLAGS) {
  // Stopping twice, or without a start, is an error and not ignored.
  if (!g.bGrabbing) return GC_ERR_NOT_INITIALIZED;
  g.bGrabbing = false;
  return GC_ERR_SUCCESS;
}

// Fills the first queued buffer at once when running free or when a trigger
// is pending; otherwise there is nothing to wait for and the answer is a
// time-out.
GC_ERROR EventGetData(EVENT_HANDLE, void *pBuffer, size_t *piSize, uint64_t) {
  // Checked first, so a call with too small a buffer uses up neither a trigger nor a queued
  // buffer.
  if (pBuffer == nullptr || piSize == nullptr || *piSize < sizeof(EVENT_NEW_BUFFER_DATA))
    return GC_ERR_INVALID_PARAMETER;
  // Only FrameStart's slot decides the mode; FrameBurstStart's has no influence on delivery.
  const bool bTriggered = Reg(kModeReg) == 1;
  if (!g.bGrabbing || g.input.empty() || (bTriggered && g.nPendingTriggers == 0)) return GC_ERR_TIMEOUT;
  if (bTriggered) --g.nPendingTriggers;
  CBuffer *pFrame = g.input.front();
  // The buffer now belongs to the client, and gets no further frame until it is queued again.
  g.input.pop_front();
  // Filled before the new ID is assigned, so the pattern starts from the ID the buffer had. In a
  // fresh buffer that is 0 and byte i is i modulo 256: byte 5 is 5, and byte 256 is 0 again.
  for (size_t i = 0; i < pFrame->data.size(); ++i) pFrame->data[i] = static_cast<unsigned char>(i + pFrame->iFrameID);
  pFrame->iFrameID = g.iNextFrameID++;
  pFrame->bFilled = true;
  // The handle that DSGetBufferInfo and DSQueueBuffer take, and no user pointer.
  EVENT_NEW_BUFFER_DATA data{pFrame, nullptr};
  std::memcpy(pBuffer, &data, sizeof(data));
  return GC_ERR_SUCCESS;
}

GC_ERROR DSGetBufferInfo(DS_HANDLE, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iCmd, INFO_DATATYPE *piType, void *pOut,
                         size_t *piSize) {
  CBuffer *pBuffer = FindBuffer(hBuffer);
  if (pBuffer == nullptr) return GC_ERR_INVALID_HANDLE;
  switch (iCmd) {
    case BUFFER_INFO_BASE:
      // The pointer stays valid until the buffer is revoked, since its data is not resized after
      // the announcement.
      return Number<void *>(INFO_DATATYPE_PTR, pBuffer->data.data(), piType, pOut, piSize);
    case BUFFER_INFO_SIZE:
      return Number<size_t>(INFO_DATATYPE_SIZET, pBuffer->data.size(), piType, pOut, piSize);
    case BUFFER_INFO_SIZE_FILLED:
      return Number<size_t>(INFO_DATATYPE_SIZET, pBuffer->data.size(), piType, pOut, piSize);
    case BUFFER_INFO_WIDTH:
      // Width and height come from the registers at the time of the call, not from the moment of
      // the fill. Both registers are read-only, so the two agree.
      return Number<size_t>(INFO_DATATYPE_SIZET, Reg(kWidthReg), piType, pOut, piSize);
    case BUFFER_INFO_HEIGHT:
      return Number<size_t>(INFO_DATATYPE_SIZET, Reg(kHeightReg), piType, pOut, piSize);
    case BUFFER_INFO_PIXELFORMAT:
      return Number<uint64_t>(INFO_DATATYPE_UINT64, kMono8, piType, pOut, piSize);
    case BUFFER_INFO_FRAMEID:
      return Number<uint64_t>(INFO_DATATYPE_UINT64, pBuffer->iFrameID, piType, pOut, piSize);
    default:
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

#endif  // ZT_FAKE_WITHOUT_STREAM

}  // extern "C"
