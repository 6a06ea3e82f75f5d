// The light-controller demo: loads libZtLCProducer.so by path as any GenTL
// consumer does, lists the cards as interfaces, opens the first, prints its
// identity and a few features of its description, sets trigger bits and
// receives the trigger events, and upgrades a firmware file it writes into a
// temporary folder, following GCGetUpgradeProcess to 100 %.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceDescription.h"
#include "GenTLLibrary.h"
#include "InfoQuery.h"
#include "PortUrl.h"
#include "ZtZipReader.h"

namespace {

constexpr uint64_t kEventTrigger = 1002;        // the interface's trigger event
constexpr uint64_t kTriggerRegister = 0x50138;  // trigger bits of the last port
// A limit of 16 << 20 = 16777216 bytes; ReadDescription checks the length in the port URL against
// it before allocating a buffer of that length.
constexpr size_t kMaxDescriptionSize = 16u << 20;
constexpr int kTriggers = 3;

// Passed to EventGetData as a raw 16-byte buffer, so field order and width matter: bytes 0 to 7
// are read as the event ID and bytes 8 to 15 as the time stamp.
struct SEventNode {
  uint64_t nEventId;
  uint64_t nTimeStamp;
};

// Holds one session with the producer. Run drives the steps in order, and each later step relies
// on the handles that earlier ones stored here.
class CLcDemo {
 public:
  explicit CLcDemo(std::string sProducer) : m_sProducer(std::move(sProducer)) {}
  int Run();

 private:
  bool Ok(GC_ERROR nRet, const char *pWhat);
  CInfoAnswer Text(const std::function<GC_ERROR(char *, size_t *)> &call);
  bool OpenCard();
  void ReadDescription();
  void Triggers();
  void Upgrade();
  void Close();

  std::string m_sProducer;
  CGenTLLibrary m_lib;
  // Null means not open, for this handle and for m_hIface. Close relies on that to skip whatever
  // was never opened.
  TL_HANDLE m_hTL = nullptr;
  IF_HANDLE m_hIface = nullptr;
  // ID of the first card whose ID could be read and is not empty; OpenCard opens this one.
  std::string m_sIface;
  // Sticky: once set it is never cleared, so one failed step makes the exit code 1 even if the
  // steps after it succeed.
  bool m_bFailed = false;
};

// Used for calls whose failure must fail the whole demo. Calls that may fail harmlessly compare
// with GC_ERR_SUCCESS themselves and leave m_bFailed alone.
bool CLcDemo::Ok(GC_ERROR nRet, const char *pWhat) {
  if (nRet == GC_ERR_SUCCESS) return true;
  std::printf("  %s failed: %s (%d)\n", pWhat, ErrorName(nRet), static_cast<int>(nRet));
  m_bFailed = true;
  return false;
}

// Adapts calls that return text without reporting a data type, such as TLGetInterfaceID, to the
// three-argument callback of QueryInfo by filling in the string type for them.
CInfoAnswer CLcDemo::Text(const std::function<GC_ERROR(char *, size_t *)> &call) {
  return QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
    *piType = INFO_DATATYPE_STRING;
    return call(static_cast<char *>(pBuffer), piSize);
  });
}

bool CLcDemo::OpenCard() {
  bool8_t bChanged = 0;
  // The interface list is a snapshot that this call refreshes, so it has to come before the count
  // and the IDs are read. The timeout is 1000 ms, and bChanged is not evaluated.
  if (!Ok(ZT_CALL(m_lib, TLUpdateInterfaceList, m_hTL, &bChanged, 1000), "TLUpdateInterfaceList")) return false;
  uint32_t nCount = 0;
  if (!Ok(ZT_CALL(m_lib, TLGetNumInterfaces, m_hTL, &nCount), "TLGetNumInterfaces")) return false;
  std::printf("cards: %u interface%s\n", nCount, nCount == 1 ? "" : "s");
  for (uint32_t i = 0; i < nCount; ++i) {
    const CInfoAnswer id =
        Text([&](char *sID, size_t *piSize) { return ZT_CALL(m_lib, TLGetInterfaceID, m_hTL, i, sID, piSize); });
    // An unreadable ID marks the run as failed, but the loop goes on, so a later card can still be
    // opened.
    if (!Ok(id.nRet, "TLGetInterfaceID")) continue;
    const std::string sID = AnswerText(id);
    std::printf("  interface %u: %s\n", i, sID.c_str());
    if (m_sIface.empty()) m_sIface = sID;
  }
  if (m_sIface.empty()) {
    std::printf("no card found\n");
    m_bFailed = true;
    return false;
  }
  if (!Ok(ZT_CALL(m_lib, TLOpenInterface, m_hTL, m_sIface.c_str(), &m_hIface), "TLOpenInterface")) {
    // Reset so that Close does not pass a handle from a failed open to IFClose.
    m_hIface = nullptr;
    return false;
  }
  std::printf("opened %s\n", m_sIface.c_str());
  const struct {
    INTERFACE_INFO_CMD iCmd;
    const char *pName;
  } aInfos[] = {
      {INTERFACE_INFO_ID, "id"}, {INTERFACE_INFO_DISPLAYNAME, "display name"}, {INTERFACE_INFO_TLTYPE, "transport"}};
  for (const auto &info : aInfos) {
    const CInfoAnswer answer = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return ZT_CALL(m_lib, IFGetInfo, m_hIface, info.iCmd, piType, pBuffer, piSize);
    });
    // These values are only informative: one that the producer does not supply is left out without
    // failing the demo.
    if (answer.nRet == GC_ERR_SUCCESS) std::printf("  %-13s %s\n", info.pName, FormatAnswer(answer).c_str());
  }
  return true;
}

void CLcDemo::ReadDescription() {
  CInfoAnswer url;
  // Preset to an error so that a producer without GCGetPortURL takes the same fallback as one
  // whose call fails.
  url.nRet = GC_ERR_NOT_IMPLEMENTED;
  if (m_lib.Functions().GCGetPortURL != nullptr)
    url = Text([&](char *sURL, size_t *piSize) { return ZT_CALL(m_lib, GCGetPortURL, m_hIface, sURL, piSize); });
  if (url.nRet != GC_ERR_SUCCESS) {
    // Asks for the URL at index 0. Only the outcome of this second attempt reaches Ok, so a failed
    // GCGetPortURL alone does not count as a failure.
    url = QueryInfo([&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return ZT_CALL(m_lib, GCGetPortURLInfo, m_hIface, 0, URL_INFO_URL, piType, pBuffer, piSize);
    });
  }
  if (!Ok(url.nRet, "reading the port URL")) return;
  const std::string sUrl = AnswerText(url);
  std::printf("  port URL      %s\n", sUrl.c_str());
  CPortUrl location;
  std::string sWhy;
  // A URL that ParseLocalPortUrl rejects only skips the description; the demo still goes on to the
  // triggers and can end successfully.
  if (!ParseLocalPortUrl(sUrl, location, sWhy)) {
    std::printf("  description   skipped: %s\n", sWhy.c_str());
    return;
  }
  if (location.iLength > kMaxDescriptionSize) {
    std::printf("  description   skipped: %" PRIu64 " bytes is more than this demo reads\n", location.iLength);
    return;
  }
  std::vector<char> vecXml(static_cast<size_t>(location.iLength));
  // In and out: the buffer size goes in, the number of bytes read comes back, and the buffer is
  // then cut to that length.
  size_t nSize = vecXml.size();
  if (!Ok(ZT_CALL(m_lib, GCReadPort, m_hIface, location.iAddress, vecXml.data(), &nSize),
          "GCReadPort of the description"))
    return;
  vecXml.resize(nSize);
  const std::string sName = location.sFileName;
  // The extension alone decides, ignoring case, so "a.ZIP" is unpacked too. The length test keeps
  // the pointer arithmetic from starting before the name.
  if (sName.size() >= 4 && strcasecmp(sName.c_str() + sName.size() - 4, ".zip") == 0) {
    // Zipped descriptions are unpacked with the GenApi engine's zip reader.
    std::string sXml;
    try {
      sXml = ZtGenApiImpl::ExtractZippedXml(vecXml.data(), vecXml.size());
    } catch (const std::exception &e) {
      std::printf("  description   cannot be unzipped: %s\n", e.what());
      m_bFailed = true;
      return;
    } catch (...) {
      std::printf("  description   cannot be unzipped\n");
      m_bFailed = true;
      return;
    }
    std::printf("  unzipped      %zu bytes of XML\n", sXml.size());
    vecXml.assign(sXml.begin(), sXml.end());
    nSize = vecXml.size();
  }
  CDeviceDescription description;
  if (!description.Parse(vecXml.data(), nSize, sWhy)) {
    std::printf("  description   cannot be parsed: %s\n", sWhy.c_str());
    m_bFailed = true;
    return;
  }
  std::printf("  description   %s, %zu bytes, %zu nodes\n", location.sFileName.c_str(), nSize, description.NodeCount());
  // Reads a numeric register through the open port and converts it by the byte order the
  // description gives. Strings and registers longer than 8 bytes are refused, since they do not
  // fit a uint64_t. Find receives it as well as the loop below.
  const RegisterReader read = [&](const CRegisterRef &reg, uint64_t &iValue) {
    unsigned char bytes[8] = {};
    size_t nLen = reg.nLength;
    if (reg.bString || nLen > sizeof(bytes)) return false;
    if (ZT_CALL(m_lib, GCReadPort, m_hIface, reg.iAddress, bytes, &nLen) != GC_ERR_SUCCESS) return false;
    iValue = RegisterValueFromBytes(bytes, reg.nLength, reg.bBigEndian);
    return true;
  };
  for (const char *pName :
       {"DeviceVendorName", "DeviceModelName", "DeviceSerialNumber", "DeviceVersion", "LightChannelCount"}) {
    CFeature feature;
    if (!description.Find(pName, read, feature, sWhy)) {
      std::printf("  %-20s not readable: %s\n", pName, sWhy.c_str());
      continue;
    }
    if (feature.reg.bString) {
      // The extra zero byte stays untouched by the read, so the text is terminated even when the
      // register fills its whole length.
      std::vector<char> vecText(feature.reg.nLength + 1, '\0');
      size_t nLen = feature.reg.nLength;
      if (ZT_CALL(m_lib, GCReadPort, m_hIface, feature.reg.iAddress, vecText.data(), &nLen) == GC_ERR_SUCCESS)
        std::printf("  %-20s \"%s\"\n", pName, vecText.data());
      else
        std::printf("  %-20s read failed\n", pName);
    } else {
      uint64_t iValue = 0;
      if (read(feature.reg, iValue))
        std::printf("  %-20s %" PRIu64 "\n", pName, iValue);
      else
        std::printf("  %-20s read failed\n", pName);
    }
  }
}

void CLcDemo::Triggers() {
  EVENT_HANDLE hEvent = nullptr;
  // Registration precedes the first write, so that the event raised by trigger 0 already has a
  // place to arrive.
  if (!Ok(ZT_CALL(m_lib, GCRegisterEvent, m_hIface, kEventTrigger, &hEvent), "GCRegisterEvent")) return;
  std::printf("trigger events: registered event %" PRIu64 "\n", kEventTrigger);
  int nReceived = 0;
  for (int i = 0; i < kTriggers; ++i) {
    const uint32_t nBit = static_cast<uint32_t>(i);
    size_t nSize = sizeof(nBit);
    // Writes the loop index itself, so the values 0, 1 and 2 go to the register as four bytes each
    // in host byte order.
    if (!Ok(ZT_CALL(m_lib, GCWritePort, m_hIface, kTriggerRegister, &nBit, &nSize), "GCWritePort of a trigger bit"))
      break;
    SEventNode stNode{};
    nSize = sizeof(stNode);
    // Each write waits up to 3000 ms for its event before the next one is made. A failure leaves
    // the loop with break rather than return, so the event is still unregistered below.
    if (!Ok(ZT_CALL(m_lib, EventGetData, hEvent, &stNode, &nSize, 3000), "EventGetData")) break;
    ++nReceived;
    std::printf("  trigger %d set: event 0x%" PRIx64 " at %" PRIu64 "\n", i, stNode.nEventId, stNode.nTimeStamp);
  }
  std::printf("  received %d of %d trigger events\n", nReceived, kTriggers);
  Ok(ZT_CALL(m_lib, GCUnregisterEvent, m_hIface, kEventTrigger), "GCUnregisterEvent");
}

void CLcDemo::Upgrade() {
  char chFolder[] = "/tmp/zt_lc_demo.XXXXXX";
  const char *pTmp = getenv("TMPDIR");
  std::string sTemplate = std::string(pTmp != nullptr && *pTmp != '\0' ? pTmp : "/tmp") + "/zt_lc_demo.XXXXXX";
  // mkdtemp replaces the XXXXXX in place and returns the same pointer, so it needs a writable,
  // terminated buffer that lives as long as pFolder is used.
  std::vector<char> vecTemplate(sTemplate.begin(), sTemplate.end());
  vecTemplate.push_back('\0');
  const char *pFolder = mkdtemp(vecTemplate.data());
  // Second try in /tmp, for when TMPDIR names a folder that does not exist or cannot be written.
  if (pFolder == nullptr) pFolder = mkdtemp(chFolder);
  if (pFolder == nullptr) {
    std::printf("firmware upgrade: no temporary folder: %s\n", std::strerror(errno));
    m_bFailed = true;
    return;
  }
  const std::string sFile = std::string(pFolder) + "/firmware.bin";
  std::vector<char> vecImage(5000);
  // A repeatable test pattern that keeps the low byte: i = 0 gives 7, and i = 9 gives 286, stored
  // as 30.
  for (size_t i = 0; i < vecImage.size(); ++i) vecImage[i] = static_cast<char>(i * 31 + 7);
  {
    // The inner block closes the file before the producer is asked to load it.
    std::ofstream file(sFile, std::ios::binary);
    file.write(vecImage.data(), static_cast<std::streamsize>(vecImage.size()));
    if (!file.flush()) {
      std::printf("firmware upgrade: cannot write %s\n", sFile.c_str());
      m_bFailed = true;
      return;
    }
  }
  std::printf("firmware upgrade: %s (%zu bytes)\n", sFile.c_str(), vecImage.size());
  if (Ok(ZT_CALL(m_lib, GCLoadUpgradeFile, m_hIface, sFile.c_str()), "GCLoadUpgradeFile")) {
    int32_t nProgress = 0;
    // Starts at -1 so that a first progress of 0 is drawn.
    int32_t nShown = -1;
    // The steady clock keeps the 30-second limit independent of changes to the system time.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < tEnd) {
      if (!Ok(ZT_CALL(m_lib, GCGetUpgradeProcess, m_hIface, &nProgress), "GCGetUpgradeProcess")) break;
      // One mark per 5 %, held between 0 and 20: 47 gives 9 marks and 100 gives 20. The result is
      // the precision in the format below, which cuts the string of 20 marks; the width pads the
      // rest.
      const int nBar = nProgress < 0 ? 0 : (nProgress > 100 ? 100 : nProgress) / 5;
      if (nProgress != nShown) {
        std::printf("\r  [%-20.*s] %3d %%", nBar, "####################", static_cast<int>(nProgress));
        std::fflush(stdout);
        nShown = nProgress;
      }
      if (nProgress >= 100) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("\n");
    // The last progress value decides, so the time limit and a failed query both end up in the
    // else branch.
    if (nProgress >= 100)
      std::printf("  upgrade finished: 100 %%\n");
    else {
      std::printf("  upgrade did not reach 100 %% (%d %%)\n", static_cast<int>(nProgress));
      m_bFailed = true;
    }
  }
  // The file goes first because rmdir removes only empty folders. Both calls also run when loading
  // the upgrade file failed.
  unlink(sFile.c_str());
  rmdir(pFolder);
}

// Releases in reverse order of opening: interface, then transport layer, then library. Run calls
// it once GCInitLib has succeeded, however far the later steps got.
void CLcDemo::Close() {
  if (m_hIface != nullptr) Ok(ZT_CALL(m_lib, IFClose, m_hIface), "IFClose");
  m_hIface = nullptr;
  if (m_hTL != nullptr) Ok(ZT_CALL(m_lib, TLClose, m_hTL), "TLClose");
  m_hTL = nullptr;
  Ok(ZT_CALL(m_lib, GCCloseLib), "GCCloseLib");
}

int CLcDemo::Run() {
  std::string sError;
  if (!m_lib.Load(m_sProducer, sError)) {
    std::printf("cannot load %s: %s\n", m_sProducer.c_str(), sError.c_str());
    return 1;
  }
  std::printf("producer: %s\n", m_sProducer.c_str());
  if (!Ok(ZT_CALL(m_lib, GCInitLib), "GCInitLib")) return 1;
  if (Ok(ZT_CALL(m_lib, TLOpen, &m_hTL), "TLOpen")) {
    if (OpenCard()) {
      ReadDescription();
      Triggers();
      Upgrade();
    }
  } else {
    // Keeps Close from passing a handle from the failed TLOpen to TLClose.
    m_hTL = nullptr;
  }
  Close();
  std::printf(
      "log lines: sent by UDP to 127.0.0.1 port 12345, where the log server \"ZtLogServer\" appends them to its log"
      " file (scripts/demo: /var/log/zt_lc_demo.log)\n");
  std::printf("%s\n", m_bFailed ? "lc demo: FAILED" : "lc demo: done");
  // Evaluated after Close, so a failure while closing also counts.
  return m_bFailed ? 1 : 0;
}

// Locates the producer relative to the executable, not the working directory:
// /opt/demo/bin/zt_lc_demo gives /opt/demo/bin/../lib/libZtLCProducer.so. If the link cannot be
// read, the bare file name is returned.
std::string DefaultProducerPath() {
  char chSelf[4096] = {};
  // readlink does not terminate its result, so the string below is built from the returned length.
  const ssize_t nLen = readlink("/proc/self/exe", chSelf, sizeof(chSelf) - 1);
  if (nLen <= 0) return "libZtLCProducer.so";
  std::string sSelf(chSelf, static_cast<size_t>(nLen));
  const size_t nSlash = sSelf.rfind('/');
  const std::string sDir = nSlash == std::string::npos ? "." : sSelf.substr(0, nSlash);
  return sDir + "/../lib/libZtLCProducer.so";
}

}  // namespace

int main(int argc, char **argv) {
  std::string sProducer;
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    // A trailing --producer without a value fails this test and is reported as an unknown argument
    // with exit code 2. If the option is repeated, the last path wins.
    if (sArg == "--producer" && i + 1 < argc) {
      sProducer = argv[++i];
    } else if (sArg == "--help") {
      std::printf("usage: zt_lc_demo [--producer PATH/libZtLCProducer.so]\n");
      return 0;
    } else {
      std::fprintf(stderr, "zt_lc_demo: unknown argument %s\n", sArg.c_str());
      return 2;
    }
  }
  if (sProducer.empty()) sProducer = DefaultProducerPath();
  try {
    return CLcDemo(sProducer).Run();
  } catch (const std::exception &e) {
    std::printf("zt_lc_demo: %s\n", e.what());
    return 1;
  }
}
