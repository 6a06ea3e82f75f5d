// The demo consumer: loads a GenTL producer by path, prints its system,
// interfaces and devices as a tree, opens a camera, reads its description
// through the port URL and a few features from their registers, grabs frames
// free-running and on software triggers, saves the first frame as an image
// file and prints frames received, frames per second and CPU time.
//
// Usage: zt_demo [--producer path] [--frames N] [--out file]
// Exit code: 0 complete, 1 a call failed, 2 bad arguments, 3 the producer
// lacks functions the demo needs, 130 interrupted.
#include <libgen.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceDescription.h"
#include "GenTLLibrary.h"
#include "ImageFile.h"
#include "InfoQuery.h"
#include "PixelFormats.h"
#include "PortUrl.h"
#include "SetupCheck.h"

namespace {

using namespace zt_demo;
using Clock = std::chrono::steady_clock;

// The handler does nothing but set this flag, which is what a signal handler may do without risk
// to the interrupted code. The interface, frame and trigger loops poll it, so an interrupted run
// still goes through CloseAll.
volatile sig_atomic_t g_bInterrupted = 0;
void OnSignal(int) { g_bInterrupted = 1; }

// The number of buffers announced unless the stream asks for more, see OpenStream.
constexpr unsigned kBufferCount = 6;
constexpr unsigned kMaxFrames = 1000000;
constexpr uint64_t kListTimeoutMs = 1000;
constexpr uint64_t kFreeRunTimeoutMs = 5000;
// Triggers sent for one frame before the phase gives up.
constexpr unsigned kTriggerAttempts = 3;
constexpr size_t kReadChunk = 64 * 1024;
// Upper limit for the length named in the port URL, checked before memory of that size is
// allocated.
constexpr uint64_t kMaxDescriptionSize = 64ull << 20;
// Used when the producer does not give the ID of its first stream.
constexpr const char *kDefaultStreamID = "Stream0";
// The virtual producer's TL_INFO_ID: its setup files can be checked.
constexpr const char *kVirtualProducerID = "ZtProducerVIR.dll";

struct COptions {
  std::string sProducer;
  unsigned nFrames = 10;
  std::string sOut;
};

// A device found by WalkInterfaces, with what is needed to open it later. hIface is borrowed:
// m_vecIfaces holds the handle for closing, and it must stay open while the entry is used. Serial
// and model stay empty when the producer does not report them.
struct CDeviceEntry {
  IF_HANDLE hIface = nullptr;
  std::string sIfaceID;
  bool bGigE = false;
  std::string sDeviceID;
  std::string sSerial;
  std::string sModel;
};

// What WaitFrame learned about one frame. Values the producer does not report stay 0; bHasFrameID
// tells a real ID of 0 from a missing one. Once the buffer is queued again, hBuffer must not be
// used to reach the image.
struct CFrameInfo {
  BUFFER_HANDLE hBuffer = nullptr;
  uint64_t iWidth = 0;
  uint64_t iHeight = 0;
  uint64_t iPixelFormat = 0;
  uint64_t iFrameID = 0;
  bool bHasFrameID = false;
};

// Totals of one grabbing phase, filled by CountFrame and RunPhase. iFirstID, iLastID and last mean
// something only once bAny is set. dSeconds runs from the start of the phase to its latest frame,
// so a final timeout does not lower the frame rate.
struct CPhase {
  const char *pName = "";
  unsigned nFrames = 0;
  unsigned nTriggers = 0;
  unsigned nGaps = 0;
  double dSeconds = 0;
  bool bAny = false;
  uint64_t iFirstID = 0;
  uint64_t iLastID = 0;
  CFrameInfo last;
};

// A register's value before the demo changed it. The register is kept with its resolved address,
// so writing it back needs no new lookup.
struct CRestore {
  CRegisterRef reg;
  uint64_t iValue = 0;
};

// Timeout is kept apart from Failed because only a timeout is worth another trigger.
enum class WaitResult { Frame, Timeout, Failed };

double Seconds(const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// Finds the producer relative to the executable and not to the working directory: a program at
// /opt/demo/bin/zt_demo gives /opt/demo/bin/../lib/libZtProducerVIR.so.
std::string DefaultProducerPath() {
  char self[4096];
  // readlink does not terminate its result, hence the byte held back for the terminator.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "libZtProducerVIR.so";
  self[n] = '\0';
  // dirname may modify its argument, which is fine for this local buffer.
  return std::string(dirname(self)) + "/../lib/libZtProducerVIR.so";
}

// GenTL lets a producer define status values of its own, so an unlisted one is named "custom" and
// not treated as an error.
const char *AccessStatusName(int64_t iStatus) {
  switch (iStatus) {
    case DEVICE_ACCESS_STATUS_UNKNOWN:
      return "Unknown";
    case DEVICE_ACCESS_STATUS_READWRITE:
      return "ReadWrite";
    case DEVICE_ACCESS_STATUS_READONLY:
      return "ReadOnly";
    case DEVICE_ACCESS_STATUS_NOACCESS:
      return "NoAccess";
    case DEVICE_ACCESS_STATUS_BUSY:
      return "Busy";
    case DEVICE_ACCESS_STATUS_OPEN_READWRITE:
      return "OpenReadWrite";
    case DEVICE_ACCESS_STATUS_OPEN_READONLY:
      return "OpenReadOnly";
    default:
      return "custom";
  }
}

bool EndsWithNoCase(const std::string &sText, const char *pSuffix) {
  const size_t n = std::strlen(pSuffix);
  // The length test comes first, since the pointer would otherwise start before the text when the
  // suffix is longer.
  return sText.size() >= n && strcasecmp(sText.c_str() + sText.size() - n, pSuffix) == 0;
}

// One run of the demo from loading the producer to closing it. Every handle that is opened is
// stored in a member at once, so a step that fails can simply return: CloseAll releases whatever
// the members hold. Methods report their own errors and return whether the next step makes sense;
// the exit code is worked out at the end from the flags they leave behind.
class CDemo {
 public:
  explicit CDemo(const COptions &options) : m_options(options) {}
  int Run();

 private:
  bool Ok(GC_ERROR nRet, const char *pWhat);
  CInfoAnswer Text(const std::function<GC_ERROR(char *, size_t *)> &call);

  bool LoadProducer();
  void PrintLibraryInfo();
  bool OpenSystem();
  void WalkInterfaces();
  bool OpenCamera();
  void ExplainOpenFailure(const CDeviceEntry &entry, GC_ERROR nRet);
  void PrintSetupLines(const std::vector<std::string> &vecLines);
  void ReadDescription();
  void PrintFeatures();
  bool OpenStream();
  void Grab();
  void RunPhase(CPhase &phase, const CFeature *pTrigger, uint64_t iTimeoutMs);
  void CountFrame(CPhase &phase, const CFrameInfo &frame, Clock::time_point start);
  WaitResult WaitFrame(uint64_t iTimeoutMs, CFrameInfo &frame);
  void SaveFirstFrame(BUFFER_HANDLE hBuffer, const CFrameInfo &frame);
  bool SetUpSoftwareTrigger(CFeature &trigger);
  void PrintPhase(const CPhase &phase);
  void PrintSummary();
  void CloseAll();

  bool ReadRegister(const CRegisterRef &reg, uint64_t &iValue);
  bool WriteRegister(const CRegisterRef &reg, uint64_t iValue, const char *pFeature);
  bool FindFeature(const char *pName, CFeature &feature, std::string &sWhy);
  bool WriteEntry(const CFeature &feature, const char *pSymbolic);
  CInfoAnswer BufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iCmd);

  COptions m_options;
  CGenTLLibrary m_lib;
  // Set only after GCInitLib succeeded, so that GCCloseLib is called just for a library that was
  // initialised.
  bool m_bLibInit = false;
  // Any failure that turns the exit code into 1. It is never cleared, so the run may carry on
  // after an error without losing it.
  bool m_bFailed = false;
  // Set from TL_INFO_ID; only then do the setup files on disk say anything about the cameras.
  bool m_bVirtualProducer = false;
  CSetupFolders m_setup = DefaultSetupFolders();
  // Points into m_vecDevices, which must not grow or be reordered once a camera is open.
  const CDeviceEntry *m_pOpened = nullptr;
  TL_HANDLE m_hTL = nullptr;
  // Owns the open interface handles, in the order of opening.
  std::vector<IF_HANDLE> m_vecIfaces;
  std::vector<CDeviceEntry> m_vecDevices;
  DEV_HANDLE m_hDevice = nullptr;
  // Belongs to m_hDevice and is never closed by itself.
  PORT_HANDLE m_hPort = nullptr;
  // True once m_description holds a parsed description; feature access depends on it.
  bool m_bDescription = false;
  CDeviceDescription m_description;
  DS_HANDLE m_hStream = nullptr;
  std::vector<BUFFER_HANDLE> m_vecBuffers;
  EVENT_HANDLE m_hEvent = nullptr;
  // Whether acquisition is running, so that CloseAll stops it only when needed.
  bool m_bGrabbing = false;
  // Old trigger settings in the order they were saved; CloseAll writes them back in reverse.
  std::vector<CRestore> m_vecRestore;
  bool m_bSaved = false;
  // Set by the first attempt whatever its outcome, so one frame at most is tried.
  bool m_bTriedSave = false;
  CPhase m_freeRun;
  CPhase m_triggered;
  // Set once acquisition has started; without it there is nothing to summarise.
  bool m_bGrabbed = false;
  double m_dGrabSeconds = 0;
  double m_dGrabUserCpu = 0;
  double m_dGrabSystemCpu = 0;
};

// Reports a failed call in one line; a missing function was reported already.
bool CDemo::Ok(GC_ERROR nRet, const char *pWhat) {
  if (nRet == GC_ERR_SUCCESS) return true;
  if (nRet != CGenTLLibrary::kNotExported) {
    std::printf("  %s failed: %s (%d)\n", pWhat, ErrorName(nRet), nRet);
    m_bFailed = true;
  }
  return false;
}

// The ID and URL functions of GenTL have no type argument, unlike the Info functions. This fills
// in the string type so that QueryInfo can serve both.
CInfoAnswer CDemo::Text(const std::function<GC_ERROR(char *, size_t *)> &call) {
  return QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
    *piType = INFO_DATATYPE_STRING;
    return call(static_cast<char *>(pBuffer), piSize);
  });
}

// Goes as deep as the steps allow, then always prints the summary and closes. Closing comes before
// the exit code is chosen because a failing close also counts. An interruption outranks a failure,
// and a failure outranks a missing function.
int CDemo::Run() {
  // Nothing is initialised when loading fails, so there is nothing to close.
  if (!LoadProducer()) return 1;
  PrintLibraryInfo();
  if (OpenSystem()) {
    WalkInterfaces();
    if (OpenCamera()) {
      // Remembers earlier trouble, such as an interface that did not open, so that the camera's
      // files are listed only for an error that arose after the camera opened.
      const bool bFailedBefore = m_bFailed;
      ReadDescription();
      PrintFeatures();
      const bool bStream = OpenStream();
      // The camera opened but its description or stream failed: which of its
      // files is missing or broken.
      if (m_bVirtualProducer && !bFailedBefore && m_bFailed && m_pOpened != nullptr)
        PrintSetupLines(DescribeCameraFiles(m_setup, m_pOpened->sSerial, m_pOpened->sModel));
      // The file report above comes before grabbing, so a failure while grabbing does not bring it
      // up.
      if (bStream) Grab();
    }
  }
  PrintSummary();
  CloseAll();
  if (g_bInterrupted) {
    std::printf("Interrupted.\n");
    return 130;
  }
  if (m_bFailed) return 1;
  if (m_lib.AnyMissingReported()) {
    std::printf("Incomplete: the producer lacks functions the demo needs.\n");
    return 3;
  }
  return 0;
}

// The two entry points are tested for directly, because a library without them can be told apart
// from a producer that merely lacks some optional function.
bool CDemo::LoadProducer() {
  std::string sError;
  if (!m_lib.Load(m_options.sProducer, sError)) {
    std::printf("Cannot load the producer %s: %s\n", m_options.sProducer.c_str(), sError.c_str());
    return false;
  }
  if (m_lib.Functions().GCInitLib == nullptr || m_lib.Functions().GCCloseLib == nullptr) {
    std::printf("%s is not a GenTL producer (no GCInitLib or GCCloseLib)\n", m_options.sProducer.c_str());
    return false;
  }
  std::printf("GenTL producer %s\n", m_options.sProducer.c_str());
  if (!Ok(ZT_CALL(m_lib, GCInitLib), "GCInitLib")) return false;
  m_bLibInit = true;
  return true;
}

// The commands are consecutive from TL_INFO_ID, which is 0, and each serves as the index into
// kNames; the table must keep the order of the enumeration.
void CDemo::PrintLibraryInfo() {
  static const char *const kNames[] = {"TL_INFO_ID",
                                       "TL_INFO_VENDOR",
                                       "TL_INFO_MODEL",
                                       "TL_INFO_VERSION",
                                       "TL_INFO_TLTYPE",
                                       "TL_INFO_NAME",
                                       "TL_INFO_PATHNAME",
                                       "TL_INFO_DISPLAYNAME",
                                       "TL_INFO_CHAR_ENCODING",
                                       "TL_INFO_GENTL_VER_MAJOR",
                                       "TL_INFO_GENTL_VER_MINOR"};
  for (TL_INFO_CMD iCmd = TL_INFO_ID; iCmd <= TL_INFO_GENTL_VER_MINOR; ++iCmd) {
    const CInfoAnswer answer = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return ZT_CALL(m_lib, GCGetInfo, iCmd, piType, pBuffer, piSize);
    });
    // Without GCGetInfo every further query would end the same way, so the loop stops at the
    // first.
    if (answer.nRet == CGenTLLibrary::kNotExported) return;
    if (iCmd == TL_INFO_ID && answer.nRet == GC_ERR_SUCCESS)
      m_bVirtualProducer = AnswerText(answer) == kVirtualProducerID;
    std::printf("  %-24s %s\n", kNames[iCmd], FormatAnswer(answer).c_str());
  }
}

bool CDemo::OpenSystem() {
  if (!Ok(ZT_CALL(m_lib, TLOpen, &m_hTL), "TLOpen")) {
    // A failed call may have left anything in the handle; null tells CloseAll that there is no
    // system to close.
    m_hTL = nullptr;
    return false;
  }
  const CInfoAnswer name = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
    return ZT_CALL(m_lib, TLGetInfo, m_hTL, TL_INFO_DISPLAYNAME, piType, pBuffer, piSize);
  });
  std::printf("System %s\n", FormatAnswer(name).c_str());
  return true;
}

// Prints the tree and collects the devices on the way. Trouble with one interface or device is
// printed at its place in the tree and the walk goes on with the next, so a broken interface does
// not hide the cameras of the others. Interfaces stay open, since opening a device needs the
// handle of its interface.
void CDemo::WalkInterfaces() {
  bool8_t bChanged = 0;
  // A failed update is reported, but the walk goes on with the list the producer already has.
  Ok(ZT_CALL(m_lib, TLUpdateInterfaceList, m_hTL, &bChanged, kListTimeoutMs), "TLUpdateInterfaceList");
  uint32_t nIfaces = 0;
  if (!Ok(ZT_CALL(m_lib, TLGetNumInterfaces, m_hTL, &nIfaces), "TLGetNumInterfaces")) return;
  if (nIfaces == 0) std::printf("`-- (no interfaces)\n");
  for (uint32_t i = 0; i < nIfaces && !g_bInterrupted; ++i) {
    const bool bLastIface = i + 1 == nIfaces;
    const char *pBranch = bLastIface ? "`-- " : "|-- ";
    const char *pStem = bLastIface ? "    " : "|   ";
    const CInfoAnswer id =
        Text([&](char *sID, size_t *piSize) { return ZT_CALL(m_lib, TLGetInterfaceID, m_hTL, i, sID, piSize); });
    if (id.nRet != GC_ERR_SUCCESS) {
      std::printf("%sInterface %u: ID %s\n", pBranch, i, FormatAnswer(id).c_str());
      // The error is already printed as a branch of the tree, so the flag is set here and not by
      // Ok, which would print a second line.
      if (id.nRet != CGenTLLibrary::kNotExported) m_bFailed = true;
      continue;
    }
    const std::string sIfaceID = AnswerText(id);
    auto ifaceInfo = [&](INTERFACE_INFO_CMD iCmd) {
      return QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
        return ZT_CALL(m_lib, TLGetInterfaceInfo, m_hTL, sIfaceID.c_str(), iCmd, piType, pBuffer, piSize);
      });
    };
    const CInfoAnswer tlType = ifaceInfo(INTERFACE_INFO_TLTYPE);
    std::printf("%sInterface \"%s\": display name %s, TL type %s\n", pBranch, sIfaceID.c_str(),
                FormatAnswer(ifaceInfo(INTERFACE_INFO_DISPLAYNAME)).c_str(), FormatAnswer(tlType).c_str());

    IF_HANDLE hIface = nullptr;
    const GC_ERROR nOpen = ZT_CALL(m_lib, TLOpenInterface, m_hTL, sIfaceID.c_str(), &hIface);
    if (nOpen != GC_ERR_SUCCESS) {
      if (nOpen != CGenTLLibrary::kNotExported) {
        std::printf("%s`-- (TLOpenInterface failed: %s (%d))\n", pStem, ErrorName(nOpen), nOpen);
        m_bFailed = true;
      }
      continue;
    }
    // Stored before any other call on the interface, so it is closed even when the device list
    // cannot be read.
    m_vecIfaces.push_back(hIface);
    Ok(ZT_CALL(m_lib, IFUpdateDeviceList, hIface, &bChanged, kListTimeoutMs), "IFUpdateDeviceList");
    uint32_t nDevices = 0;
    if (!Ok(ZT_CALL(m_lib, IFGetNumDevices, hIface, &nDevices), "IFGetNumDevices")) continue;
    if (nDevices == 0) std::printf("%s`-- (no devices)\n", pStem);
    const std::string sType = AnswerText(tlType);
    for (uint32_t d = 0; d < nDevices; ++d) {
      const char *pDeviceBranch = d + 1 == nDevices ? "`-- " : "|-- ";
      const CInfoAnswer devId =
          Text([&](char *sID, size_t *piSize) { return ZT_CALL(m_lib, IFGetDeviceID, hIface, d, sID, piSize); });
      if (devId.nRet != GC_ERR_SUCCESS) {
        std::printf("%s%sDevice %u: ID %s\n", pStem, pDeviceBranch, d, FormatAnswer(devId).c_str());
        if (devId.nRet != CGenTLLibrary::kNotExported) m_bFailed = true;
        continue;
      }
      const std::string sDeviceID = AnswerText(devId);
      auto deviceInfo = [&](DEVICE_INFO_CMD iCmd) {
        return QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
          return ZT_CALL(m_lib, IFGetDeviceInfo, hIface, sDeviceID.c_str(), iCmd, piType, pBuffer, piSize);
        });
      };
      const CInfoAnswer access = deviceInfo(DEVICE_INFO_ACCESS_STATUS);
      const CInfoAnswer serial = deviceInfo(DEVICE_INFO_SERIAL_NUMBER);
      const CInfoAnswer model = deviceInfo(DEVICE_INFO_MODEL);
      // A status that is a number is shown by name, otherwise the formatted answer or error is
      // printed as it is.
      int64_t iAccess = 0;
      const std::string sAccess = AnswerNumber(access, iAccess) ? AccessStatusName(iAccess) : FormatAnswer(access);
      std::printf("%s%sDevice \"%s\": vendor %s, model %s, serial %s, user name %s, access %s\n", pStem, pDeviceBranch,
                  sDeviceID.c_str(), FormatAnswer(deviceInfo(DEVICE_INFO_VENDOR)).c_str(), FormatAnswer(model).c_str(),
                  FormatAnswer(serial).c_str(), FormatAnswer(deviceInfo(DEVICE_INFO_USER_DEFINED_NAME)).c_str(),
                  sAccess.c_str());
      CDeviceEntry entry;
      entry.hIface = hIface;
      entry.sIfaceID = sIfaceID;
      // GenTL names the GigE Vision transport layer type "GEV"; OpenCamera tries these devices
      // first.
      entry.bGigE = sType.find("GEV") != std::string::npos;
      entry.sDeviceID = sDeviceID;
      // An answer that failed must not pass for a serial, because the serial is later used to find
      // the camera's folder and lock file.
      if (serial.nRet == GC_ERR_SUCCESS) entry.sSerial = AnswerText(serial);
      if (model.nRet == GC_ERR_SUCCESS) entry.sModel = AnswerText(model);
      m_vecDevices.push_back(entry);
    }
  }
}

// Tries the devices in turn until one opens. Failures on the way are printed but do not set
// m_bFailed; only when no device opens does the run count as failed.
bool CDemo::OpenCamera() {
  if (m_vecDevices.empty()) {
    std::printf("No device to open.\n");
    if (m_bVirtualProducer) PrintSetupLines(DescribeSetupIni(m_setup));
    m_bFailed = true;
    return false;
  }
  // The virtual GigE cameras first, each list in the producer's order.
  std::stable_partition(m_vecDevices.begin(), m_vecDevices.end(),
                        [](const CDeviceEntry &entry) { return entry.bGigE; });
  for (const CDeviceEntry &entry : m_vecDevices) {
    std::printf("Opening device \"%s\" on interface \"%s\"\n", entry.sDeviceID.c_str(), entry.sIfaceID.c_str());
    const GC_ERROR nRet =
        ZT_CALL(m_lib, IFOpenDevice, entry.hIface, entry.sDeviceID.c_str(), DEVICE_ACCESS_CONTROL, &m_hDevice);
    if (nRet == GC_ERR_SUCCESS) {
      // The vector was reordered above and is not changed after this, so the address of the entry
      // stays valid.
      m_pOpened = &entry;
      return true;
    }
    m_hDevice = nullptr;
    // The function itself is missing, so the other devices cannot be opened either.
    if (nRet == CGenTLLibrary::kNotExported) return false;
    std::printf("  IFOpenDevice failed: %s (%d); trying the next device\n", ErrorName(nRet), nRet);
    if (m_bVirtualProducer) ExplainOpenFailure(entry, nRet);
  }
  std::printf("  no device could be opened\n");
  m_bFailed = true;
  return false;
}

void CDemo::PrintSetupLines(const std::vector<std::string> &vecLines) {
  for (const std::string &sLine : vecLines) std::printf("  setup: %s\n", sLine.c_str());
}

// An open that fails on the files it writes (-1010) or on the camera's lock
// (-1005) names the file the calling user cannot write, or the other
// holder; any other failure names the camera's files and their state.
void CDemo::ExplainOpenFailure(const CDeviceEntry &entry, GC_ERROR nRet) {
  // Permissions are checked for both errors, since either can come from a file that the user
  // cannot write.
  if (nRet == GC_ERR_IO || nRet == GC_ERR_ACCESS_DENIED) {
    const std::string sPath = FirstUnwritableForOpen(m_setup, entry.sSerial);
    if (!sPath.empty()) {
      std::printf("  setup: %s cannot write %s (%s), which opening the camera writes\n", CallingUserName().c_str(),
                  sPath.c_str(), DescribeOwner(sPath).c_str());
      return;
    }
    // Everything is writable, so a denied access means that the lock is held. An I/O error goes on
    // to the list of the camera's files instead.
    if (nRet == GC_ERR_ACCESS_DENIED) {
      std::printf("  setup: another process holds the camera \"%s\"\n", entry.sDeviceID.c_str());
      return;
    }
  }
  PrintSetupLines(DescribeCameraFiles(m_setup, entry.sSerial, entry.sModel));
}

// Gets the port, asks it for the URL of the description, reads the bytes through the port and
// parses them. A URL that is not local, a zipped file or one that is too long is only skipped:
// m_bDescription stays false, features are not shown and the software trigger is left out, but
// free-running frames can still be grabbed.
void CDemo::ReadDescription() {
  if (!Ok(ZT_CALL(m_lib, DevGetPort, m_hDevice, &m_hPort), "DevGetPort")) {
    m_hPort = nullptr;
    return;
  }
  // GCGetPortURL, or the URL information when that is missing or fails.
  CInfoAnswer url;
  // Starts as an error so that the second query below also runs when the first function is not
  // exported.
  url.nRet = GC_ERR_NOT_IMPLEMENTED;
  // The pointer is tested here rather than left to ZT_CALL, which would report the function as
  // missing and lead to exit code 3 although there is another way to get the URL.
  if (m_lib.Functions().GCGetPortURL != nullptr)
    url = Text([&](char *sURL, size_t *piSize) { return ZT_CALL(m_lib, GCGetPortURL, m_hPort, sURL, piSize); });
  if (url.nRet != GC_ERR_SUCCESS) {
    url = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return ZT_CALL(m_lib, GCGetPortURLInfo, m_hPort, 0, URL_INFO_URL, piType, pBuffer, piSize);
    });
  }
  if (!Ok(url.nRet, "reading the port URL")) return;
  const std::string sUrl = AnswerText(url);
  std::printf("  port URL     %s\n", sUrl.c_str());

  CPortUrl location;
  std::string sWhy;
  if (!ParseLocalPortUrl(sUrl, location, sWhy)) {
    std::printf("  description  skipped: %s\n", sWhy.c_str());
    return;
  }
  if (EndsWithNoCase(location.sFileName, ".zip")) {
    std::printf("  description  skipped: %s is zipped, which this demo does not unpack\n", location.sFileName.c_str());
    return;
  }
  // The length comes from the producer's URL, so it is limited before the vector is sized by it.
  if (location.iLength > kMaxDescriptionSize) {
    std::printf("  description  skipped: %" PRIu64 " bytes is more than this demo reads\n", location.iLength);
    return;
  }
  std::vector<char> vecXml(static_cast<size_t>(location.iLength));
  size_t nChunks = 0;
  // Reads at most 64 KiB at a time: a description of 150000 bytes takes chunks of 65536, 65536 and
  // 18928. The address advances with the data, and a length of 0 makes no read at all.
  for (size_t nDone = 0; nDone < vecXml.size(); ++nChunks) {
    const size_t nWant = std::min(kReadChunk, vecXml.size() - nDone);
    // GCReadPort takes the wanted size and puts the size it read in its place, so it needs a fresh
    // copy for each chunk.
    size_t nSize = nWant;
    if (!Ok(ZT_CALL(m_lib, GCReadPort, m_hPort, location.iAddress + nDone, vecXml.data() + nDone, &nSize),
            "GCReadPort of the description")) {
      return;
    }
    // A short read would leave a hole of zeros in the XML, so it ends the reading as a failure.
    if (nSize != nWant) {
      std::printf("  GCReadPort of the description read %zu of %zu bytes\n", nSize, nWant);
      m_bFailed = true;
      return;
    }
    nDone += nWant;
  }
  std::printf("  description  %s, %zu bytes at 0x%" PRIx64 ", read in %zu chunk%s\n", location.sFileName.c_str(),
              vecXml.size(), location.iAddress, nChunks, nChunks == 1 ? "" : "s");
  if (!m_description.Parse(vecXml.data(), vecXml.size(), sWhy)) {
    std::printf("  description  cannot be parsed: %s\n", sWhy.c_str());
    m_bFailed = true;
    return;
  }
  m_bDescription = true;
  std::printf("  model        \"%s\" by \"%s\", %zu nodes\n", m_description.RootAttribute("ModelName").c_str(),
              m_description.RootAttribute("VendorName").c_str(), m_description.NodeCount());
}

// Reads an integer register of up to 8 bytes and turns it into a number by the register's byte
// order: 00 00 02 80 in a big-endian register is 640. It prints nothing, since callers treat a
// failure differently: PrintFeatures shows it and the trigger setup just has no old value to
// restore.
bool CDemo::ReadRegister(const CRegisterRef &reg, uint64_t &iValue) {
  unsigned char bytes[8] = {};
  size_t nSize = reg.nLength;
  if (reg.bString || nSize > sizeof(bytes)) return false;
  const GC_ERROR nRet = ZT_CALL(m_lib, GCReadPort, m_hPort, reg.iAddress, bytes, &nSize);
  if (nRet != GC_ERR_SUCCESS || nSize != reg.nLength) return false;
  iValue = RegisterValueFromBytes(bytes, reg.nLength, reg.bBigEndian);
  return true;
}

// The counterpart of ReadRegister for the same sizes and byte orders. A string or longer register
// is refused before anything is sent; a failed write is reported under the name the caller passes.
bool CDemo::WriteRegister(const CRegisterRef &reg, uint64_t iValue, const char *pFeature) {
  unsigned char bytes[8] = {};
  if (reg.bString || reg.nLength > sizeof(bytes)) return false;
  RegisterBytesFromValue(iValue, reg.nLength, reg.bBigEndian, bytes);
  size_t nSize = reg.nLength;
  const std::string sWhat = std::string("GCWritePort of ") + pFeature;
  return Ok(ZT_CALL(m_lib, GCWritePort, m_hPort, reg.iAddress, bytes, &nSize), sWhat.c_str());
}

// Looks a feature up in the description. The lookup gets ReadRegister as a callback because an
// address can depend on the current value of another register, so the same name may lead to a
// different address after a selector has changed.
bool CDemo::FindFeature(const char *pName, CFeature &feature, std::string &sWhy) {
  if (!m_bDescription) {
    sWhy = "no description";
    return false;
  }
  return m_description.Find(
      pName, [this](const CRegisterRef &reg, uint64_t &iValue) { return ReadRegister(reg, iValue); }, feature, sWhy);
}

// Writes an enumeration by its symbolic name, as the number behind it is for the description to
// define. A name that is not among the entries is printed and nothing is written.
bool CDemo::WriteEntry(const CFeature &feature, const char *pSymbolic) {
  for (const CEnumEntry &entry : feature.vecEntries) {
    if (entry.sSymbolic == pSymbolic)
      return WriteRegister(feature.reg, static_cast<uint64_t>(entry.iValue), feature.sName.c_str());
  }
  std::printf("  %s has no entry %s\n", feature.sName.c_str(), pSymbolic);
  return false;
}

// Each feature stands alone: one that is missing or unreadable is printed as such and the next is
// tried, without marking the run as failed.
void CDemo::PrintFeatures() {
  if (!m_bDescription) return;
  for (const char *pName : {"DeviceModelName", "Width", "Height", "PixelFormat", "TriggerMode", "TriggerSource"}) {
    CFeature feature;
    std::string sWhy;
    if (!FindFeature(pName, feature, sWhy)) {
      std::printf("  %-16s skipped: %s\n", pName, sWhy.c_str());
      continue;
    }
    std::string sValue;
    if (feature.reg.bString) {
      // One zero byte more than the register, so the text is terminated even when it fills the
      // register completely.
      std::vector<char> vecText(feature.reg.nLength + 1, '\0');
      size_t nSize = feature.reg.nLength;
      const GC_ERROR nRet = ZT_CALL(m_lib, GCReadPort, m_hPort, feature.reg.iAddress, vecText.data(), &nSize);
      if (nRet != GC_ERR_SUCCESS) {
        std::printf("  %-16s cannot be read: %s (%d)\n", pName, ErrorName(nRet), nRet);
        continue;
      }
      sValue = "\"" + std::string(vecText.data()) + "\"";
    } else {
      uint64_t iValue = 0;
      if (!ReadRegister(feature.reg, iValue)) {
        std::printf("  %-16s cannot be read from 0x%" PRIx64 "\n", pName, feature.reg.iAddress);
        continue;
      }
      char text[64];
      // Pixel formats are codes that are usually written in hexadecimal; other values are decimal.
      std::snprintf(text, sizeof(text), feature.sName == "PixelFormat" ? "0x%08" PRIx64 : "%" PRIu64, iValue);
      sValue = text;
      for (const CEnumEntry &entry : feature.vecEntries) {
        // With a matching entry the name goes first and the number follows: a PixelFormat of
        // 0x01080001 shows as "Mono8 (0x01080001)" when the description names it Mono8.
        if (static_cast<uint64_t>(entry.iValue) == iValue) sValue = entry.sSymbolic + " (" + text + ")";
      }
    }
    std::printf("  %-16s %-24s %s %s at 0x%" PRIx64 "\n", pName, sValue.c_str(), feature.sKind.c_str(),
                feature.reg.sNode.c_str(), feature.reg.iAddress);
  }
}

// Prepares everything a frame needs before acquisition starts: stream, payload size, buffers
// announced and queued, event registered. After a failure on the way the stream and the buffers so
// far stay in the members for CloseAll, so a return of false does not mean that nothing is open.
bool CDemo::OpenStream() {
  uint32_t nStreams = 0;
  // Only a successful answer of zero ends here; when the count cannot be read, the first stream is
  // tried anyway.
  if (Ok(ZT_CALL(m_lib, DevGetNumDataStreams, m_hDevice, &nStreams), "DevGetNumDataStreams") && nStreams == 0) {
    std::printf("  the device has no data stream\n");
    return false;
  }
  const CInfoAnswer id =
      Text([&](char *sID, size_t *piSize) { return ZT_CALL(m_lib, DevGetDataStreamID, m_hDevice, 0, sID, piSize); });
  std::string sStreamID = kDefaultStreamID;
  // Without an ID the default name is tried, but the failed call still counts for the exit code.
  if (Ok(id.nRet, "DevGetDataStreamID")) sStreamID = AnswerText(id);
  if (!Ok(ZT_CALL(m_lib, DevOpenDataStream, m_hDevice, sStreamID.c_str(), &m_hStream), "DevOpenDataStream")) {
    m_hStream = nullptr;
    return false;
  }
  const CInfoAnswer payload = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
    return ZT_CALL(m_lib, DSGetInfo, m_hStream, STREAM_INFO_PAYLOAD_SIZE, piType, pBuffer, piSize);
  });
  int64_t iPayload = 0;
  if (!Ok(payload.nRet, "DSGetInfo STREAM_INFO_PAYLOAD_SIZE")) return false;
  // Buffers are allocated by this size, so zero or an unreadable value cannot be worked with.
  if (!AnswerNumber(payload, iPayload) || iPayload <= 0) {
    std::printf("  the stream reports no payload size\n");
    m_bFailed = true;
    return false;
  }
  const CInfoAnswer minimum = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
    return ZT_CALL(m_lib, DSGetInfo, m_hStream, STREAM_INFO_BUF_ANNOUNCE_MIN, piType, pBuffer, piSize);
  });
  int64_t iMinimum = 0;
  // The stream's minimum counts when it lies between 7 and 64: 8 gives 8 buffers, while 4, 100 or
  // no answer gives 6.
  const unsigned nBuffers = AnswerNumber(minimum, iMinimum) && iMinimum > kBufferCount && iMinimum <= 64
                                ? static_cast<unsigned>(iMinimum)
                                : kBufferCount;
  for (unsigned i = 0; i < nBuffers; ++i) {
    BUFFER_HANDLE hBuffer = nullptr;
    if (!Ok(ZT_CALL(m_lib, DSAllocAndAnnounceBuffer, m_hStream, static_cast<size_t>(iPayload), nullptr, &hBuffer),
            "DSAllocAndAnnounceBuffer")) {
      return false;
    }
    // Recorded right after it is announced, so that it is revoked even if the next one fails.
    m_vecBuffers.push_back(hBuffer);
  }
  for (BUFFER_HANDLE hBuffer : m_vecBuffers) {
    if (!Ok(ZT_CALL(m_lib, DSQueueBuffer, m_hStream, hBuffer), "DSQueueBuffer")) return false;
  }
  // Registered before acquisition starts, so that the first frame already finds its event.
  if (!Ok(ZT_CALL(m_lib, GCRegisterEvent, m_hStream, EVENT_NEW_BUFFER, &m_hEvent), "GCRegisterEvent")) {
    m_hEvent = nullptr;
    return false;
  }
  std::printf("Data stream \"%s\": payload %" PRId64 " bytes, %zu buffers announced and queued\n", sStreamID.c_str(),
              iPayload, m_vecBuffers.size());
  return true;
}

// Must be called while the buffer is out of the queue; once queued, its values may already belong
// to another frame.
CInfoAnswer CDemo::BufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iCmd) {
  return QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
    return ZT_CALL(m_lib, DSGetBufferInfo, m_hStream, hBuffer, iCmd, piType, pBuffer, piSize);
  });
}

// Runs the free-running phase and then, if that was complete, the triggered one, and measures time
// and CPU over both. RUSAGE_SELF covers all threads of the process, so the work of the producer's
// threads is included, as is the switch to triggering between the phases.
void CDemo::Grab() {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  if (!Ok(ZT_CALL(m_lib, DSStartAcquisition, m_hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
          "DSStartAcquisition")) {
    return;
  }
  m_bGrabbing = true;
  m_bGrabbed = true;

  m_freeRun.pName = "free run";
  RunPhase(m_freeRun, nullptr, kFreeRunTimeoutMs);
  PrintPhase(m_freeRun);

  m_triggered.pName = "software trigger";
  CFeature trigger;
  // The triggered phase takes its timeout from the free-running frame rate, and a stream that did
  // not deliver freely is unlikely to do so on triggers.
  if (m_freeRun.nFrames < m_options.nFrames) {
    if (!g_bInterrupted) std::printf("  software trigger: skipped, the free run ended early\n");
  } else if (SetUpSoftwareTrigger(trigger)) {
    // A frame follows its trigger by about one frame period; a trigger that
    // brings no frame within a few periods is sent again.
    const double dPeriodMs = 1000.0 * m_freeRun.dSeconds / m_freeRun.nFrames;
    // Four periods, held between 1 and 10 seconds: 10 frames in 5 s give a period of 500 ms and a
    // timeout of 2000 ms; 10 frames in 0.5 s would give 200 ms and are raised to 1000.
    RunPhase(m_triggered, &trigger, static_cast<uint64_t>(std::min(10000.0, std::max(1000.0, 4 * dPeriodMs))));
    PrintPhase(m_triggered);
  }

  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  m_dGrabSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  m_dGrabUserCpu = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  m_dGrabSystemCpu = Seconds(after.ru_stime) - Seconds(before.ru_stime);
}

// Grabs up to the wanted number of frames. Without a trigger each frame gets one wait; with one,
// the trigger is written before each wait and repeated after a timeout, up to three times. The
// phase ends early on a failure, an interruption or a frame that never came, and keeps what was
// counted until then.
void CDemo::RunPhase(CPhase &phase, const CFeature *pTrigger, uint64_t iTimeoutMs) {
  const Clock::time_point start = Clock::now();
  const unsigned nAttempts = pTrigger != nullptr ? kTriggerAttempts : 1;
  for (unsigned i = 0; i < m_options.nFrames && !g_bInterrupted; ++i) {
    CFrameInfo frame;
    // Starts as Timeout so that the inner loop is entered; any other result ends it.
    WaitResult result = WaitResult::Timeout;
    for (unsigned nAttempt = 0; nAttempt < nAttempts && result == WaitResult::Timeout && !g_bInterrupted; ++nAttempt) {
      if (pTrigger != nullptr) {
        if (!WriteRegister(pTrigger->reg, static_cast<uint64_t>(pTrigger->iCommandValue), "TriggerSoftware")) {
          result = WaitResult::Failed;
          break;
        }
        // Counts the triggers sent, which exceeds the number of frames when some had to be
        // repeated.
        ++phase.nTriggers;
      }
      result = WaitFrame(iTimeoutMs, frame);
    }
    // After an interruption the missing frame is expected, so it is neither reported nor counted
    // as a failure.
    if (result == WaitResult::Timeout && !g_bInterrupted) {
      // Leaves the progress line, which has no line end, so the message starts on a line of its
      // own.
      if (isatty(STDOUT_FILENO)) std::printf("\n");
      if (pTrigger != nullptr) {
        std::printf("  %s: no frame within %" PRIu64 " ms after each of %u triggers\n", phase.pName, iTimeoutMs,
                    nAttempts);
      } else {
        std::printf("  %s: no frame within %" PRIu64 " ms\n", phase.pName, iTimeoutMs);
      }
      m_bFailed = true;
    }
    if (result != WaitResult::Frame) break;
    CountFrame(phase, frame, start);
  }
  // Overwrites the progress line with 72 blanks and returns to its start, for the result that
  // follows.
  if (isatty(STDOUT_FILENO) && phase.nFrames > 0) std::printf("\r%72s\r", "");
}

void CDemo::CountFrame(CPhase &phase, const CFrameInfo &frame, Clock::time_point start) {
  // Counts breaks in the numbering, not the frames lost in them: IDs 1, 2, 5, 6 make one gap. The
  // first frame of a phase has no predecessor and is not compared, so the restart between phases
  // is no gap.
  if (phase.bAny && frame.bHasFrameID && frame.iFrameID != phase.iLastID + 1) ++phase.nGaps;
  if (!phase.bAny) phase.iFirstID = frame.iFrameID;
  phase.bAny = true;
  ++phase.nFrames;
  phase.iLastID = frame.iFrameID;
  phase.last = frame;
  phase.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (isatty(STDOUT_FILENO)) {
    std::printf("\r  %s: %u/%u frames, frame ID %" PRIu64 ", %" PRIu64 " x %" PRIu64 " %s   ", phase.pName,
                phase.nFrames, m_options.nFrames, frame.iFrameID, frame.iWidth, frame.iHeight,
                PixelFormatName(frame.iPixelFormat));
    // The progress line ends without a line end, so line buffering alone would not show it.
    std::fflush(stdout);
  }
}

// Waits for one frame, takes what it needs from the buffer and gives the buffer back. The order
// matters: once queued, the producer may write the next frame into it, so both the queries and the
// saving must be done before.
WaitResult CDemo::WaitFrame(uint64_t iTimeoutMs, CFrameInfo &frame) {
  EVENT_NEW_BUFFER_DATA data{};
  size_t nSize = sizeof(data);
  const GC_ERROR nRet = ZT_CALL(m_lib, EventGetData, m_hEvent, &data, &nSize, iTimeoutMs);
  // A timeout is an expected result here, so it is handled before Ok would report it as a failure.
  if (nRet == GC_ERR_TIMEOUT) return WaitResult::Timeout;
  if (!Ok(nRet, "EventGetData")) return WaitResult::Failed;
  frame.hBuffer = data.BufferHandle;
  int64_t iValue = 0;
  // iValue is shared by the queries, and each result is taken over only when its own query
  // succeeded.
  if (AnswerNumber(BufferInfo(frame.hBuffer, BUFFER_INFO_WIDTH), iValue)) frame.iWidth = static_cast<uint64_t>(iValue);
  if (AnswerNumber(BufferInfo(frame.hBuffer, BUFFER_INFO_HEIGHT), iValue))
    frame.iHeight = static_cast<uint64_t>(iValue);
  if (AnswerNumber(BufferInfo(frame.hBuffer, BUFFER_INFO_PIXELFORMAT), iValue))
    frame.iPixelFormat = static_cast<uint64_t>(iValue);
  frame.bHasFrameID = AnswerNumber(BufferInfo(frame.hBuffer, BUFFER_INFO_FRAMEID), iValue);
  if (frame.bHasFrameID) frame.iFrameID = static_cast<uint64_t>(iValue);
  if (!m_bTriedSave) SaveFirstFrame(frame.hBuffer, frame);
  // Without this the queue would run empty after as many frames as there are buffers.
  if (!Ok(ZT_CALL(m_lib, DSQueueBuffer, m_hStream, frame.hBuffer), "DSQueueBuffer")) return WaitResult::Failed;
  return WaitResult::Frame;
}

// Describes the buffer's memory in a CFrameView without copying it, so the image must be written
// before the caller queues the buffer again.
void CDemo::SaveFirstFrame(BUFFER_HANDLE hBuffer, const CFrameInfo &frame) {
  m_bTriedSave = true;
  int64_t iBase = 0;
  int64_t iFilled = 0;
  int64_t iSize = 0;
  // The base address arrives as a number through the same query as the other values, so a null
  // address is ruled out here.
  const bool bBase = AnswerNumber(BufferInfo(hBuffer, BUFFER_INFO_BASE), iBase) && iBase != 0;
  const bool bFilled = AnswerNumber(BufferInfo(hBuffer, BUFFER_INFO_SIZE_FILLED), iFilled) && iFilled > 0;
  const bool bSize = AnswerNumber(BufferInfo(hBuffer, BUFFER_INFO_SIZE), iSize) && iSize > 0;
  if (isatty(STDOUT_FILENO)) std::printf("\r%72s\r", "");
  if (!bBase || (!bFilled && !bSize)) {
    std::printf("  first frame not saved: the buffer's address or size is not known\n");
    return;
  }
  CFrameView view;
  view.iPixelFormat = frame.iPixelFormat;
  view.nWidth = frame.iWidth;
  view.nHeight = frame.iHeight;
  view.pData = reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(iBase));
  // Takes the filled size unless it is missing or larger than the buffer: 307200 filled of 310000
  // gives 307200, while 400000 filled of 310000 gives 310000. This keeps the view within the
  // memory the producer reported.
  view.nSize = static_cast<size_t>(bFilled && (!bSize || iFilled <= iSize) ? iFilled : iSize);
  std::string sWritten;
  std::string sWhy;
  if (!SaveFrameImage(view, m_options.sOut, sWritten, sWhy)) {
    std::printf("  first frame not saved: %s\n", sWhy.c_str());
    return;
  }
  m_bSaved = true;
  std::printf("  saved the first frame to %s (%" PRIu64 " x %" PRIu64 " %s%s)\n", sWritten.c_str(), frame.iWidth,
              frame.iHeight, PixelFormatName(frame.iPixelFormat),
              IsBayer8(frame.iPixelFormat) ? ", the raw mosaic as grey levels" : "");
}

// Switches the camera from free running to software triggers and hands back the feature that fires
// one. Old register values are saved before the first write to each, for CloseAll. Since
// acquisition is stopped first, a return of false leaves the stream stopped, and the caller must
// not wait for frames.
bool CDemo::SetUpSoftwareTrigger(CFeature &trigger) {
  std::string sWhy;
  if (!m_bDescription) {
    std::printf("  software trigger: skipped, the description was not read\n");
    return false;
  }
  // Stop, put every buffer back into the input queue, switch, start again:
  // no free-running frame is then counted as a triggered one.
  if (!Ok(ZT_CALL(m_lib, DSStopAcquisition, m_hStream, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition")) return false;
  // Cleared at once, so that CloseAll does not stop the stream again if a later step fails.
  m_bGrabbing = false;
  if (!Ok(ZT_CALL(m_lib, DSFlushQueue, m_hStream, ACQ_QUEUE_ALL_TO_INPUT), "DSFlushQueue")) return false;

  // The selector first: the addresses of the selected features depend on it.
  CFeature selector;
  // A camera without a selector has just one kind of trigger, so a missing selector is no
  // obstacle.
  if (FindFeature("TriggerSelector", selector, sWhy)) {
    uint64_t iOld = 0;
    if (ReadRegister(selector.reg, iOld)) m_vecRestore.push_back({selector.reg, iOld});
    if (!WriteEntry(selector, "FrameStart")) return false;
  }
  CFeature mode;
  CFeature source;
  // These two are looked up only after the selector was written, so that their addresses are those
  // of FrameStart.
  if (!FindFeature("TriggerMode", mode, sWhy) || !FindFeature("TriggerSoftware", trigger, sWhy)) {
    std::printf("  software trigger: skipped, %s\n", sWhy.c_str());
    return false;
  }
  // Optional: without it the camera's trigger source is left as it is.
  const bool bSource = FindFeature("TriggerSource", source, sWhy);
  uint64_t iOld = 0;
  // A value that could not be read is not recorded, so nothing made up is written back later.
  if (ReadRegister(mode.reg, iOld)) m_vecRestore.push_back({mode.reg, iOld});
  if (bSource && ReadRegister(source.reg, iOld)) m_vecRestore.push_back({source.reg, iOld});
  // The source is set before the mode is switched on, so triggering never becomes active with a
  // foreign source.
  if (bSource && !WriteEntry(source, "Software")) return false;
  if (!WriteEntry(mode, "On")) return false;
  std::printf("  TriggerMode On, TriggerSource %s\n", bSource ? "Software" : "(not in the description)");
  if (!Ok(ZT_CALL(m_lib, DSStartAcquisition, m_hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
          "DSStartAcquisition")) {
    return false;
  }
  m_bGrabbing = true;
  return true;
}

// Prints only what the phase has: without frames the size, IDs and rate would be meaningless and
// are left out. Size and format are those of the last frame.
void CDemo::PrintPhase(const CPhase &phase) {
  std::printf("  %s: %u of %u frames", phase.pName, phase.nFrames, m_options.nFrames);
  if (phase.nFrames > 0) {
    std::printf(", %" PRIu64 " x %" PRIu64 " %s, frame IDs %" PRIu64 " to %" PRIu64, phase.last.iWidth,
                phase.last.iHeight, PixelFormatName(phase.last.iPixelFormat), phase.iFirstID, phase.iLastID);
    if (phase.nGaps > 0) std::printf(" (%u gaps)", phase.nGaps);
    if (phase.dSeconds > 0) std::printf(", %.1f frames/s", phase.nFrames / phase.dSeconds);
  }
  if (phase.nTriggers > 0) std::printf(", %u triggers sent", phase.nTriggers);
  std::printf("\n");
}

void CDemo::PrintSummary() {
  if (!m_bGrabbed) return;
  const unsigned nTotal = m_freeRun.nFrames + m_triggered.nFrames;
  std::printf("Summary\n");
  std::printf("  frames received    %u (%u free-running, %u on software trigger)\n", nTotal, m_freeRun.nFrames,
              m_triggered.nFrames);
  // A phase that was skipped or brought no frame has no duration and gets a rate of 0 instead of a
  // division by zero.
  auto rate = [](const CPhase &phase) { return phase.dSeconds > 0 ? phase.nFrames / phase.dSeconds : 0.0; };
  std::printf("  frames per second  %.1f free-running, %.1f on software trigger\n", rate(m_freeRun), rate(m_triggered));
  // The share is relative to one core: 0.20 s user and 0.05 s system over 1 s give 25 %, and
  // several busy threads can bring it above 100 %.
  const double dCpu = m_dGrabUserCpu + m_dGrabSystemCpu;
  std::printf("  CPU time           %.3f s user + %.3f s system over %.2f s of grabbing (%.1f %% of one core)\n",
              m_dGrabUserCpu, m_dGrabSystemCpu, m_dGrabSeconds,
              m_dGrabSeconds > 0 ? 100.0 * dCpu / m_dGrabSeconds : 0.0);
  std::printf("  first frame        %s\n", m_bSaved ? "saved" : "not saved");
}

// Undoes the run in reverse order, each part only if it was reached. A failing call is reported
// and the rest is still closed. The settings are restored between stopping the stream and closing
// the device: the camera is then no longer acquiring, but its port still works.
void CDemo::CloseAll() {
  if (m_hStream != nullptr) {
    if (m_bGrabbing) Ok(ZT_CALL(m_lib, DSStopAcquisition, m_hStream, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition");
    m_bGrabbing = false;
  }
  // The camera's trigger settings as they were, last change undone first.
  for (auto it = m_vecRestore.rbegin(); it != m_vecRestore.rend(); ++it)
    WriteRegister(it->reg, it->iValue, it->reg.sNode.c_str());
  // Reverse order writes the selector last, so the trigger mode and source go back while it still
  // selects the trigger they were read from.
  m_vecRestore.clear();
  if (m_hStream != nullptr) {
    // Discarding takes the buffers out of the queues, which must happen before they can be
    // revoked.
    if (!m_vecBuffers.empty()) Ok(ZT_CALL(m_lib, DSFlushQueue, m_hStream, ACQ_QUEUE_ALL_DISCARD), "DSFlushQueue");
    for (auto it = m_vecBuffers.rbegin(); it != m_vecBuffers.rend(); ++it)
      Ok(ZT_CALL(m_lib, DSRevokeBuffer, m_hStream, *it, nullptr, nullptr), "DSRevokeBuffer");
    m_vecBuffers.clear();
    // The event belongs to the stream and has to go before it.
    if (m_hEvent != nullptr) Ok(ZT_CALL(m_lib, GCUnregisterEvent, m_hStream, EVENT_NEW_BUFFER), "GCUnregisterEvent");
    m_hEvent = nullptr;
    Ok(ZT_CALL(m_lib, DSClose, m_hStream), "DSClose");
    m_hStream = nullptr;
  }
  m_hPort = nullptr;  // closed with its device
  if (m_hDevice != nullptr) Ok(ZT_CALL(m_lib, DevClose, m_hDevice), "DevClose");
  m_hDevice = nullptr;
  // Interfaces can be closed only now that the device opened through one of them is closed, and
  // the system only after them.
  for (auto it = m_vecIfaces.rbegin(); it != m_vecIfaces.rend(); ++it) Ok(ZT_CALL(m_lib, IFClose, *it), "IFClose");
  m_vecIfaces.clear();
  if (m_hTL != nullptr) Ok(ZT_CALL(m_lib, TLClose, m_hTL), "TLClose");
  m_hTL = nullptr;
  if (m_bLibInit) Ok(ZT_CALL(m_lib, GCCloseLib), "GCCloseLib");
  m_bLibInit = false;
  std::printf("Closed.\n");
}

void PrintUsage() {
  std::printf(
      "usage: zt_demo [--producer path] [--frames N] [--out file]\n"
      "  --producer path  the GenTL producer to load (default: ../lib/libZtProducerVIR.so beside the program)\n"
      "  --frames N       frames to grab free-running and again on software triggers (default 10)\n"
      "  --out file       where to save the first frame: a folder (which gets zt_demo_frame.pgm or .ppm) or a\n"
      "                   file name ending in .pgm (grey frames) or .ppm (colour frames)\n");
}

// Says what is wrong with the arguments before the usage follows.
bool ParseOptions(int argc, char **argv, COptions &options) {
  options.sProducer = DefaultProducerPath();
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    if (sArg != "--producer" && sArg != "--out" && sArg != "--frames") {
      std::printf("zt_demo: unknown argument \"%s\"\n", sArg.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::printf("zt_demo: %s needs a value\n", sArg.c_str());
      return false;
    }
    const char *pText = argv[++i];
    if (sArg == "--producer") {
      options.sProducer = pText;
    } else if (sArg == "--out") {
      std::string sWhy;
      // Tested before anything is loaded, so a wrong target is known before the camera is used and
      // not after the first frame.
      if (!IsImageTarget(pText, sWhy)) {
        std::printf("zt_demo: --out %s: %s\n", pText, sWhy.c_str());
        return false;
      }
      options.sOut = pText;
    } else {
      char *pEnd = nullptr;
      // strtoul reports an overflow through errno and never resets it, so it has to be cleared
      // first.
      errno = 0;
      const unsigned long nFrames = std::strtoul(pText, &pEnd, 10);
      // strtoul alone is too lenient: "abc" reads as 0 with no digit used, "10x" as 10 with a
      // rest, and "-5" is wrapped to a huge positive number. All three are refused, as are 0 and
      // anything above kMaxFrames.
      if (errno != 0 || pEnd == pText || *pEnd != '\0' || pText[0] == '-' || nFrames == 0 || nFrames > kMaxFrames) {
        std::printf("--frames wants a number from 1 to %u, not \"%s\"\n", kMaxFrames, pText);
        return false;
      }
      options.nFrames = static_cast<unsigned>(nFrames);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Help is looked for before the arguments are parsed, so it works even beside wrong ones.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
  }
  COptions options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage();
    return 2;
  }
  // The flags stay zero, so SA_RESTART is not set and a blocking system call in the receiving
  // thread may return early instead of being resumed.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Lines appear as they are finished even when the output goes to a pipe or file. No output has
  // been written on this path yet, as setvbuf requires.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  CDemo demo(options);
  return demo.Run();
}
