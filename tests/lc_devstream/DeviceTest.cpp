// The generic device and remote-device classes over test subclasses: stream
// count and ID, port forwarding to the remote device (and without one), the
// event refusals, the description attach refusals and the remote device's
// stacked calls and state checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>
#include <cstring>
#include <string>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "DeviceLayer/RemoteDevice.h"

namespace {

// A remote device whose reads answer the address's low byte, or a set code.
class CFakeRemote : public CRemoteDevice {
 public:
  // The call is counted before the set result is looked at, so m_nReads includes failed reads as
  // well. On success the whole buffer takes the low byte of the address, so a read at 0x1234 fills
  // it with 0x34, and *piSize stays as the caller gave it.
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    ++m_nReads;
    if (m_nReadResult != GC_ERR_SUCCESS) return m_nReadResult;
    std::memset(pBuffer, static_cast<int>(iAddress & 0xFF), *piSize);
    return GC_ERR_SUCCESS;
  }
  int GetURL(char *sURL, size_t *piSize) override {
    // The 4 bytes are the three letters and the terminator. A null or too short buffer is skipped,
    // yet the needed size is still reported and the call succeeds.
    if (sURL != nullptr && *piSize >= 4) std::memcpy(sURL, "Dev", 4);
    *piSize = 4;
    return GC_ERR_SUCCESS;
  }
  // The default result is an I/O error, so attaching the description stops before there is any XML
  // to parse unless a test sets another code.
  int CacheDeviceXmlFile() override { return m_nCacheResult; }
  int DetachDevice() override {
    ++m_nDetaches;
    return GC_ERR_SUCCESS;
  }
  // Sets the inherited state flag directly, so the checks that depend on it pass without a real
  // Init.
  void SetInitialised() { m_bInit = 1; }
  int m_nReadResult = GC_ERR_SUCCESS;
  int m_nCacheResult = GC_ERR_IO;
  int m_nReads = 0;
  int m_nDetaches = 0;
};

}  // namespace

TEST(LcDevice, StreamCountAndID) {
  CDeviceLayer device;
  // The device gets no remote device here, which shows that the stream count and ID come from the
  // attached values alone.
  device.Attach(nullptr, nullptr, "Stream0", 1);
  uint32_t nStreams = 0;
  EXPECT_EQ(device.GetNumDataStreams(&nStreams), GC_ERR_SUCCESS);
  EXPECT_EQ(nStreams, 1u);
  EXPECT_EQ(device.GetNumDataStreams(nullptr), GC_ERR_INVALID_PARAMETER);
  size_t iSize = 0;
  // A null buffer makes this a size query. The answer is 8: the seven characters of "Stream0" and
  // the terminator.
  EXPECT_EQ(device.GetDataStreamID(0, nullptr, &iSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iSize, 8u);
  char chID[16] = {0};
  // One byte less than needed. The call must refuse, and it also writes the needed 8 back, so a
  // caller can allocate and try again.
  size_t iShort = 7;
  EXPECT_EQ(device.GetDataStreamID(0, chID, &iShort), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(iShort, 8u);
  iSize = sizeof(chID);
  EXPECT_EQ(device.GetDataStreamID(0, chID, &iSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chID, "Stream0");
  EXPECT_EQ(iSize, 8u);
  // With one stream attached, index 0 is the last valid one, so 1 is the first index to be
  // refused.
  EXPECT_EQ(device.GetDataStreamID(1, chID, &iSize), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(device.GetDataStreamID(0, chID, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST(LcDevice, PortForwardingWithAndWithoutARemoteDevice) {
  CDeviceLayer device;
  uint8_t chBuffer[4] = {0};
  size_t iSize = sizeof(chBuffer);
  INFO_DATATYPE iType = 0;
  uint32_t nUrls = 0;
  // No remote device: every forwarded call answers -1002 instead of going through null.
  EXPECT_EQ(device.Read(0x10, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.Write(0x10, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.GetURL(nullptr, &iSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.GetNumURLs(&nUrls), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.GetInfo(PORT_INFO_ID, &iType, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.GetURLInfo(0, URL_INFO_URL, &iType, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.AttatchRemoteDevice(), GC_ERR_NOT_INITIALIZED);

  // The test keeps ownership of this object: it is deleted at the end, after the device has been
  // told to detach from it.
  auto *pRemote = new CFakeRemote;
  device.Attach(nullptr, pRemote, "Stream0", 1);
  // The size is both input and output, so it is set again rather than relying on what the refused
  // calls above left in it.
  iSize = sizeof(chBuffer);
  EXPECT_EQ(device.Read(0x1234, chBuffer, &iSize), GC_ERR_SUCCESS);
  EXPECT_EQ(chBuffer[0], 0x34);
  char chUrl[8] = {0};
  iSize = sizeof(chUrl);
  EXPECT_EQ(device.GetURL(chUrl, &iSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chUrl, "Dev");
  // The fake does not override Write, so this answer comes from the base class. It differs from
  // the -1002 above, which proves that the call now reaches the remote device.
  EXPECT_EQ(device.Write(0x10, chBuffer, &iSize), GC_ERR_NOT_IMPLEMENTED);
  // Not initialised remote device.
  EXPECT_EQ(device.GetNumURLs(&nUrls), GC_ERR_NOT_INITIALIZED);
  // A failed description cache answers the code and builds no node map.
  EXPECT_EQ(device.AttatchRemoteDevice(), GC_ERR_IO);
  EXPECT_EQ(device.XmlParser(), nullptr);
  // Detaching does two things: it calls the remote device's own DetachDevice once, and it drops
  // the pointer. The read that follows answers -1002 again for that reason, and the object can
  // then be deleted without the device still referring to it.
  EXPECT_EQ(device.DetachRemoteDevice(), GC_ERR_SUCCESS);
  EXPECT_EQ(pRemote->m_nDetaches, 1);
  EXPECT_EQ(device.Read(0x10, chBuffer, &iSize), GC_ERR_NOT_INITIALIZED);
  delete pRemote;
}

TEST(LcDevice, StateChecksAndEvents) {
  CDeviceLayer device;
  PORT_HANDLE hPort = nullptr;
  EVENT_HANDLE hEvent = nullptr;
  EXPECT_EQ(device.GetPort(&hPort), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.GetRemoteDevice(&hPort), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.RegisterEvent(EVENT_ERROR, &hEvent), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(device.UnRegisterEvent(EVENT_ERROR), GC_ERR_NOT_INITIALIZED);
  // From here on the state check passes, so the same calls get as far as their argument checks and
  // their own answers.
  device.SetInit(true);
  EXPECT_EQ(device.GetPort(nullptr), GC_ERR_INVALID_PARAMETER);
  // The null answer differs between these two getters: GetPort reports an invalid parameter,
  // GetRemoteDevice an invalid handle.
  EXPECT_EQ(device.GetRemoteDevice(nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(device.RegisterEvent(EVENT_ERROR, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(device.RegisterEvent(EVENT_ERROR, &hEvent), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(device.UnRegisterEvent(EVENT_ERROR), GC_ERR_NOT_IMPLEMENTED);
  // Starts as a non-null value, so that the null seen afterwards must have been written by
  // GetParentIF.
  IF_HANDLE hIface = &hEvent;
  EXPECT_EQ(device.GetParentIF(&hIface), GC_ERR_SUCCESS);
  EXPECT_EQ(hIface, nullptr);
  EXPECT_EQ(device.GetParentIF(nullptr), GC_ERR_INVALID_PARAMETER);
  uint64_t iCount = 10;
  device.ApplyImagesPerFrame(&iCount);  // no node map: unchanged
  EXPECT_EQ(iCount, 10u);
  // A null count must be tolerated; there is no return code to check, so the test is that the call
  // comes back.
  device.ApplyImagesPerFrame(nullptr);
  // The thread procedure is called directly on the test's thread, so it has to return at once,
  // with 0, both for null and for a real device.
  EXPECT_EQ(CDeviceLayer::EventThread(nullptr), 0u);
  EXPECT_EQ(CDeviceLayer::EventThread(&device), 0u);
  uint32_t iIndex = 0, iSecond = 0;
  EXPECT_EQ(device.GetStreamIndex(&iIndex, &iSecond), GC_ERR_NOT_IMPLEMENTED);

  CDeviceLayerLC lc;
  EXPECT_EQ(lc.Init(nullptr, nullptr, "D", DEVICE_ACCESS_EXCLUSIVE), GC_ERR_NOT_IMPLEMENTED);
  uint32_t nStreams = 0;
  EXPECT_EQ(lc.GetNumDataStreams(&nStreams), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lc.AddDataStreamHandle("S", nullptr), GC_ERR_NOT_IMPLEMENTED);
}

namespace {

// Reads and writes answer a code chosen by address, so that stacked entries
// of different results show which one the stacked call answers.
class CStackRemote : public CRemoteDevice {
 public:
  // Two different failure codes are needed: with a single one, a stacked call that answered the
  // last failure would look the same as one that answered the first.
  static int ResultFor(uint64_t iAddress) {
    switch (iAddress) {
      case 0x20:
        return GC_ERR_IO;
      case 0x30:
        return GC_ERR_NOT_AVAILABLE;
      default:
        return GC_ERR_SUCCESS;
    }
  }
  // The size written back is 2 for reads and 1 for writes, while the entries ask for 4, so an
  // entry's Size tells which call handled it last. It is written before the result is chosen,
  // hence for failing addresses too.
  int Read(uint64_t iAddress, void *, size_t *piSize) override {
    m_vecRead.push_back(iAddress);
    *piSize = 2;
    return ResultFor(iAddress);
  }
  int Write(uint64_t iAddress, const void *, size_t *piSize) override {
    m_vecWritten.push_back(iAddress);
    *piSize = 1;
    return ResultFor(iAddress);
  }
  void SetInitialised() { m_bInit = 1; }
  std::vector<uint64_t> m_vecRead, m_vecWritten;
};

}  // namespace

TEST(LcRemoteDevice, StackedCallsAnswerTheFirstFailureAfterEveryEntry) {
  CStackRemote remote;
  uint8_t abyData[4][4] = {};
  // By address the four entries answer success, I/O error, not available and success, so there is
  // an entry after each failure to show that the walk goes on.
  PORT_REGISTER_STACK_ENTRY entries[4] = {
      {0x10, abyData[0], 4}, {0x20, abyData[1], 4}, {0x30, abyData[2], 4}, {0x40, abyData[3], 4}};
  size_t nEntries = 4;
  // Before Init the write answers -1002, even before its argument checks.
  EXPECT_EQ(remote.WriteStacked(nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
  // Reading is not tied to the initialised state, unlike writing. The answer is the code of 0x20,
  // the first failure, although 0x30 fails later with another code and 0x40 succeeds.
  EXPECT_EQ(remote.ReadStacked(entries, &nEntries), GC_ERR_IO);
  EXPECT_EQ(remote.m_vecRead, (std::vector<uint64_t>{0x10, 0x20, 0x30, 0x40}));
  for (const PORT_REGISTER_STACK_ENTRY &stEntry : entries) EXPECT_EQ(stEntry.Size, 2u);
  remote.SetInitialised();
  EXPECT_EQ(remote.WriteStacked(nullptr, &nEntries), GC_ERR_INVALID_PARAMETER);
  // The count is set inside the argument, so this call covers just 0x30 and 0x40. Its first
  // failure is the one of 0x30, whereas the full stack in the next call meets 0x20 first.
  EXPECT_EQ(remote.WriteStacked(entries + 2, &(nEntries = 2)), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(remote.WriteStacked(entries, &(nEntries = 4)), GC_ERR_IO);
  // The list collects both accepted calls in order, two addresses and then four. The two refused
  // calls left nothing in it, so they stopped before any write.
  EXPECT_EQ(remote.m_vecWritten, (std::vector<uint64_t>{0x30, 0x40, 0x10, 0x20, 0x30, 0x40}));
  for (const PORT_REGISTER_STACK_ENTRY &stEntry : entries) EXPECT_EQ(stEntry.Size, 1u);
}

namespace {

// A firmware target whose transfer holds until the job stops it.
class CHeldTarget : public IUpgradable {
 public:
  // The wait tests m_bStop under the mutex, so a stop that arrives before the transfer begins to
  // wait is not lost: the predicate is already true and the call returns at once.
  int WriteFirmware(const uint8_t *, uint64_t) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvStop.wait(lock, [this] { return m_bStop; });
    return GC_ERR_ABORT;
  }
  int GetUpgradeProgress(uint32_t *pnProgress) override {
    *pnProgress = 0;
    return GC_ERR_SUCCESS;
  }
  void StopUpgrade() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cvStop.notify_all();
  }
  // Clears an earlier stop. Without this, a transfer started after a stop would end immediately.
  void ArmUpgrade() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = false;
  }

 private:
  // Guards m_bStop, which is set by the stopping thread and read by the one inside WriteFirmware.
  std::mutex m_mutex;
  std::condition_variable m_cvStop;
  bool m_bStop = false;
};

// A remote device with a running upgrade job over the held target.
class CUpgradingRemote : public CRemoteDevice {
 public:
  // The job must go before m_target. It is held by a base class member, which would otherwise be
  // destroyed after the members of this class, leaving the job with a pointer to a dead target
  // while a transfer may still be inside it.
  ~CUpgradingRemote() override { m_pUpgradeJob.reset(); }
  // Each step runs only if the one before it succeeded, and the first failing code is returned.
  // The job object stays in place even after a failure.
  int StartJob(const std::string &strFile) {
    m_pUpgradeJob = std::make_unique<UpgradeJob>();
    int nRet = m_pUpgradeJob->Init(&m_target);
    if (nRet == GC_ERR_SUCCESS) nRet = m_pUpgradeJob->SetUpgFilePathName(strFile.c_str());
    if (nRet == GC_ERR_SUCCESS) nRet = m_pUpgradeJob->ReadUpgFile();
    if (nRet == GC_ERR_SUCCESS) nRet = m_pUpgradeJob->Start();
    return nRet;
  }
  // The flag is kept apart from the job so that a test can have a job present without the flag.
  void SetUpgrading(bool bOn) { m_bUpgrading = bOn ? 1 : 0; }

 private:
  CHeldTarget m_target;
};

}  // namespace

TEST(LcRemoteDevice, UpgradeProgressComesFromTheRunningJob) {
  // A writable array is needed because mkstemp replaces the trailing X characters in place; the
  // resulting name is then passed to the job.
  char chFile[] = "/tmp/lc_remote_fw_XXXXXX";
  const int nFd = mkstemp(chFile);
  ASSERT_GE(nFd, 0);
  ASSERT_EQ(write(nFd, "firmware", 8), 8);
  close(nFd);
  CUpgradingRemote remote;
  // A marker value: it must still be 55 after the refused calls, and the 0 read later can then
  // only have come from the target.
  int32_t iProgress = 55;
  EXPECT_EQ(remote.GetUpgradeProcess(&iProgress), GC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(remote.StartJob(chFile), GC_ERR_SUCCESS);
  // A job without the upgrading flag is not asked.
  EXPECT_EQ(remote.GetUpgradeProcess(&iProgress), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(iProgress, 55);
  remote.SetUpgrading(true);
  EXPECT_EQ(remote.GetUpgradeProcess(&iProgress), GC_ERR_SUCCESS);
  EXPECT_EQ(iProgress, 0);
  EXPECT_EQ(remote.GetUpgradeProcess(nullptr), GC_ERR_INVALID_PARAMETER);
  // The job is still held in its transfer at this point; it ends when the remote object leaves
  // scope and its destructor resets the job.
  unlink(chFile);
}

TEST(LcRemoteDevice, StackedCallsAndStateChecks) {
  CFakeRemote remote;
  uint32_t nUrls = 0;
  EXPECT_EQ(remote.GetNumURLs(&nUrls), GC_ERR_NOT_INITIALIZED);
  uint8_t chA[4], chB[4];
  PORT_REGISTER_STACK_ENTRY entries[2] = {{0x10, chA, 4}, {0x20, chB, 4}};
  size_t nEntries = 2;
  EXPECT_EQ(remote.WriteStacked(entries, &nEntries), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(remote.ReadStacked(entries, &nEntries), GC_ERR_SUCCESS);
  EXPECT_EQ(chB[0], 0x20);
  remote.m_nReadResult = GC_ERR_IO;
  EXPECT_EQ(remote.ReadStacked(entries, &nEntries), GC_ERR_IO);
  // Two stacked reads of two entries each make four. In the second one both entries fail, so the
  // first failure did not keep the other entry from being read.
  EXPECT_EQ(remote.m_nReads, 4);
  // An empty stack is a success, with no read made.
  size_t nZero = 0;
  EXPECT_EQ(remote.ReadStacked(entries, &nZero), GC_ERR_SUCCESS);
  EXPECT_EQ(remote.ReadStacked(nullptr, &nEntries), GC_ERR_INVALID_PARAMETER);
  remote.SetInitialised();
  EXPECT_EQ(remote.GetNumURLs(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(remote.GetNumURLs(&nUrls), GC_ERR_SUCCESS);
  // Now past the state check, the write reaches the base class's Write, which this fake does not
  // override.
  EXPECT_EQ(remote.WriteStacked(entries, &nEntries), GC_ERR_NOT_IMPLEMENTED);
  int32_t iProgress = 0;
  // Being initialised is not enough for progress: without a running job the answer stays the same
  // as before Init.
  EXPECT_EQ(remote.GetUpgradeProcess(&iProgress), GC_ERR_NOT_INITIALIZED);
  // No cache key from this device: nothing is cached, a retry tries again.
  EXPECT_EQ(remote.TryReadXMLCache(), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(remote.XmlCacheInfo(), nullptr);
  EXPECT_EQ(remote.DeInit(), GC_ERR_SUCCESS);

  CRemoteDeviceLC lc;
  size_t iSize = 4;
  EXPECT_EQ(lc.Read(0, chA, &iSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lc.GetUpgradeProcess(&iProgress), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lc.DeInit(), GC_ERR_NOT_IMPLEMENTED);
}

namespace {

// A device that knows its stream index but has no parent interface.
class CIndexedDevice : public CDeviceLayer {
 public:
  // Both outputs are written even when a failing result is set, so the caller has to go by the
  // return code.
  int GetStreamIndex(uint32_t *piIndex, uint32_t *piSecond) override {
    *piIndex = 0;
    *piSecond = 0;
    return m_nIndexResult;
  }
  int m_nIndexResult = GC_ERR_SUCCESS;
};

}  // namespace

TEST(LcDataStreamFrameInfo, WithoutParentInterfaceAnswersNotInitialised) {
  CIndexedDevice device;
  CDataStreamLayer stream;
  stream.SetParentDevice(&device);
  // The index lookup succeeds here, so the refusal comes from the next need, the parent interface.
  // The source then reads as 0xFFFFFFFF, not as a usable value such as 0.
  EXPECT_EQ(stream.ParseFrameAdditionInfoSource(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(stream.FrameChunkSource(), 0xFFFFFFFFu);
  // Once the index lookup itself fails, its own code must come through in place of the -1002.
  device.m_nIndexResult = GC_ERR_NOT_IMPLEMENTED;
  EXPECT_EQ(stream.ParseFrameAdditionInfoSource(), GC_ERR_NOT_IMPLEMENTED);
  DEV_HANDLE hDevice = nullptr;
  EXPECT_EQ(stream.GetParentDev(&hDevice), GC_ERR_SUCCESS);
  // The cast matters: the handle is the address of the CHandleObject base, which need not equal
  // the address of the derived object.
  EXPECT_EQ(hDevice, static_cast<CHandleObject *>(&device));
  CDeviceLayerLC lc;
  stream.SetParentDevice(&lc);
  EXPECT_EQ(stream.ParseFrameAdditionInfoSource(), GC_ERR_NOT_IMPLEMENTED);
}

namespace {

// A remote device with four 32-bit little-endian registers behind its port.
class CRegisterRemote : public CRemoteDevice {
 public:
  // Accepts aligned addresses whose range stays within 0x100 to 0x110. A 4-byte read at 0x10C ends
  // exactly at 0x110 and passes; 8 bytes there are refused. The offset is in bytes, so 0x108 gives
  // offset 8 and m_anRegs[2].
  int Read(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    if (iAddress < 0x100 || iAddress + *piSize > 0x110 || (iAddress & 3) != 0) return GC_ERR_INVALID_ADDRESS;
    // The bytes are copied in host order while the XML declares little-endian registers, so the
    // values agree on a little-endian host.
    std::memcpy(pBuffer, reinterpret_cast<const uint8_t *>(m_anRegs) + (iAddress - 0x100), *piSize);
    return GC_ERR_SUCCESS;
  }
  // 0x100 MultiISPSelector (0 = not implemented), 0x104 SeqExpEnable,
  // 0x108 SeqExpNumber, 0x10C MultiLightControl.
  uint32_t m_anRegs[4] = {0, 0, 0, 0};
};

// Builds one read-only, unsigned 4-byte register node. Its port name must match the Port node at
// the end of the description, as that is how the node map reaches the remote device's Read.
std::string IntReg(const char *pName, unsigned nAddress) {
  char chText[512];
  std::snprintf(chText, sizeof(chText),
                "<IntReg Name=\"%s\"><Address>0x%X</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>",
                pName, nAddress);
  return chText;
}

// MultiISPSelector counts as implemented only while its own register is above 0, so one register
// value both switches the feature on and gives its number. The other two features have no such
// condition.
std::string DeviceXml() {
  std::string strEntries;
  for (int i = 0; i < 16; ++i)
    strEntries += "<EnumEntry Name=\"V" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  std::string strLight;
  // The values are printed in decimal, so 0x10, 0x13 and 0x02 become entries 16, 19 and 2. A
  // register value used in a test needs a matching entry here.
  for (int i : {0x10, 0x13, 0x02})
    strLight += "<EnumEntry Name=\"L" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  return std::string(
             "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"D\" VendorName=\"V\" "
             "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"0\" SchemaSubMinorVersion=\"0\" "
             "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" StandardNameSpace=\"None\" "
             "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\">"
             "<Category Name=\"Root\"><pFeature>MultiISPSelector</pFeature></Category>"
             "<Enumeration Name=\"MultiISPSelector\"><pIsImplemented>IspImpl</pIsImplemented>") +
         strEntries +
         "<pValue>IspReg</pValue></Enumeration>"
         "<IntSwissKnife Name=\"IspImpl\"><pVariable Name=\"V\">IspReg</pVariable><Formula>V&gt;0</Formula>"
         "</IntSwissKnife>" +
         IntReg("IspReg", 0x100) + "<Integer Name=\"SeqExpEnable\"><pValue>EnableReg</pValue></Integer>" +
         IntReg("EnableReg", 0x104) + "<Integer Name=\"SeqExpNumber\"><pValue>NumberReg</pValue></Integer>" +
         IntReg("NumberReg", 0x108) + "<Enumeration Name=\"MultiLightControl\">" + strLight +
         "<pValue>LightReg</pValue></Enumeration>" + IntReg("LightReg", 0x10C) +
         "<Port Name=\"Device\"/></RegisterDescription>";
}

}  // namespace

TEST(LcDevice, ImagesPerFrameFromTheNodeMap) {
  struct SCase {
    uint32_t nIsp, nEnable, nNumber, nLight;
    uint64_t iExpected;
  };
  // Starting from a count of 10, the first row gives 10 * 2 = 20 and the second 10 * 3 = 30. The
  // fourth takes 0x13 & 0xF = 3 and gives 30. The third has the same light value but stays at 10,
  // so an enabled sequence exposure keeps the light setting from being used even when its number
  // is 0.
  const SCase cases[] = {
      {2, 0, 0, 0x10, 20},  // MultiISPSelector wins
      {0, 1, 3, 0x10, 30},  // sequence exposure
      {0, 1, 0, 0x13, 10},  // SeqExpNumber 0: unchanged
      {0, 0, 0, 0x13, 30},  // low 4 bits of MultiLightControl
      {0, 0, 0, 0x10, 10},  // low bits 0: unchanged
  };
  const std::string strXml = DeviceXml();
  for (const SCase &stCase : cases) {
    // Declared before the device, so it outlives it; the node map's registers are read through
    // this object. New objects for each row keep values cached by one node map out of the next.
    CRegisterRemote remote;
    remote.m_anRegs[0] = stCase.nIsp;
    remote.m_anRegs[1] = stCase.nEnable;
    remote.m_anRegs[2] = stCase.nNumber;
    remote.m_anRegs[3] = stCase.nLight;
    CDeviceLayer device;
    device.Attach(nullptr, &remote, "S", 1);
    ASSERT_EQ(device.LoadDescription(reinterpret_cast<const uint8_t *>(strXml.data()), strXml.size(), false), 0);
    uint64_t iCount = 10;
    device.ApplyImagesPerFrame(&iCount);
    EXPECT_EQ(iCount, stCase.iExpected) << stCase.nIsp << " " << stCase.nEnable << " " << stCase.nLight;
    // Takes the remote device out again while it still exists.
    device.Attach(nullptr, nullptr, "S", 1);
  }
}

TEST(LcDevice, FailedDescriptionLoadKeepsNoNodeMapAndARetryLoads) {
  CRegisterRemote remote;
  CDeviceLayer device;
  device.Attach(nullptr, &remote, "S", 1);
  // The text ends inside an open tag, so the XML parser has to reject it.
  const std::string strBroken = "<RegisterDescription><Integer";
  EXPECT_NE(device.LoadDescription(reinterpret_cast<const uint8_t *>(strBroken.data()), strBroken.size(), false), 0);
  EXPECT_EQ(device.XmlParser(), nullptr);
  const std::string strXml = DeviceXml();
  // The same device object is used again, which shows that the failed load left no state that
  // blocks a later one.
  EXPECT_EQ(device.LoadDescription(reinterpret_cast<const uint8_t *>(strXml.data()), strXml.size(), false), 0);
  EXPECT_NE(device.XmlParser(), nullptr);
  device.Attach(nullptr, nullptr, "S", 1);
}
