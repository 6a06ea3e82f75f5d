// The port functions find the module behind any handle kind in a fixed order,
// and GCWritePort hands registers on with their bytes reversed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "GenTLImp/ModuleRegistries.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Records what reaches the device layer, so a test can see which address, bytes and module kind
// the port functions passed on.
class FakeDevice : public CDeviceLayer {
 public:
  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    m_nLastAddress = iAddress;
    std::memset(pBuffer, 0x5A, *piSize);
    return GC_ERR_SUCCESS;
  }
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) override {
    m_nLastAddress = iAddress;
    m_Written.assign(static_cast<const uint8_t *>(pBuffer), static_cast<const uint8_t *>(pBuffer) + *piSize);
    // Copies four bytes even when the size is smaller. This relies on the port function handing
    // over a whole word for short writes, and it keeps the padding bytes that m_Written, cut to
    // the given size, leaves out.
    if (*piSize <= 4) std::memcpy(m_Word, pBuffer, 4);
    return GC_ERR_SUCCESS;
  }
  int GetPortInfo(int iModule, PORT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override {
    m_nModule = iModule;
    return GC_ERR_SUCCESS;
  }
  uint64_t m_nLastAddress = 0;
  std::vector<uint8_t> m_Written;
  uint8_t m_Word[4] = {};
  int m_nModule = -1;
};

// An interface answers for itself: its GetPortInfo takes no module kind and no device is involved,
// so a call count is enough to see that the handle was found.
class FakeInterface : public CInterfaceLayer {
 public:
  int GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override {
    ++m_nCalls;
    return GC_ERR_SUCCESS;
  }
  int m_nCalls = 0;
};

// Leads from a stream handle to its device through GetParentDev, the way the port functions reach
// the device behind a stream. It does not own the device, which must outlive it.
class FakeStream : public CDataStreamLayer {
 public:
  explicit FakeStream(CDeviceLayer *pDevice) : m_pDevice(pDevice) {}
  int GetParentDev(DEV_HANDLE *phDevice) override {
    *phDevice = m_pDevice;
    return GC_ERR_SUCCESS;
  }
  int RegisterEvent(EVENT_TYPE) override { return GC_ERR_SUCCESS; }
  int UnregisterEvent(EVENT_TYPE) override {
    m_bUnregistered = true;
    return GC_ERR_SUCCESS;
  }
  void ReleaseEventWait(bool bSet) override {
    if (bSet) m_bReleased = true;
  }
  CDeviceLayer *m_pDevice;
  std::atomic<bool> m_bReleased{false};
  bool m_bUnregistered = false;
};

class PortDispatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS); }
  void TearDown() override { ZT_GenTL_GCCloseLib(); }
};

// The answers for an unknown handle depend on whether a stream registry exists. Once created it
// stays for the rest of the process, so this test can run only before any other has made one.
TEST_F(PortDispatch, UnknownHandleBeforeAndAfterFirstStream) {
  if (DataStreamRegistry::Current() != nullptr) GTEST_SKIP() << "a stream registry exists in this process";
  int nDummy = 0;
  uint32_t nWord = 1;
  size_t nSize = 4;
  uint32_t nCount = 0;
  EXPECT_EQ(ZT_GenTL_GCWritePort(&nDummy, 0, &nWord, &nSize), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_GCReadPort(&nDummy, 0, &nWord, &nSize), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(ZT_GenTL_GCGetNumPortURLs(&nDummy, &nCount), GC_ERR_RESOURCE_EXHAUSTED);
  EVENT_HANDLE hEvent = nullptr;
  EXPECT_EQ(ZT_GenTL_GCRegisterEvent(&nDummy, EVENT_NEW_BUFFER, &hEvent), GC_ERR_NOT_INITIALIZED);
  // The only change between the two groups of calls. Before it, writing and counting URLs report
  // exhausted resources while reading and registering report an uninitialised library; after it,
  // the ports answer not implemented and the event call reports an invalid handle.
  ASSERT_NE(DataStreamRegistry::Instance(), nullptr);
  EXPECT_EQ(ZT_GenTL_GCWritePort(&nDummy, 0, &nWord, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZT_GenTL_GCReadPort(&nDummy, 0, &nWord, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZT_GenTL_GCRegisterEvent(&nDummy, EVENT_NEW_BUFFER, &hEvent), GC_ERR_INVALID_HANDLE);
}

TEST_F(PortDispatch, WritePortReversesRegisterBytesOnAPrivateCopy) {
  FakeDevice device;
  ASSERT_TRUE(DeviceRegistry::Instance()->Register(&device));

  // Traced through the call: 01 02 03 04 goes in and the device receives 04 03 02 01, while the
  // array here, which is const, keeps its order because the reversal works on a copy.
  const uint8_t value[4] = {0x01, 0x02, 0x03, 0x04};
  size_t nSize = 4;
  ASSERT_EQ(ZT_GenTL_GCWritePort(&device, 0x100, value, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(device.m_nLastAddress, 0x100u);
  EXPECT_EQ(device.m_Written, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(value[0], 0x01);  // the caller's buffer is left as it was
  EXPECT_EQ(value[3], 0x04);

  // A short write reads only the bytes the caller gave, into a zeroed word.
  const uint8_t two[2] = {0xAA, 0xBB};
  nSize = 2;
  ASSERT_EQ(ZT_GenTL_GCWritePort(&device, 0x104, two, &nSize), GC_ERR_SUCCESS);
  // AA BB is placed in a zeroed word as AA BB 00 00, and reversing the whole word gives 00 00 BB
  // AA. The test compares m_Word because the reported size covers only the first two bytes.
  const uint8_t expected[4] = {0x00, 0x00, 0xBB, 0xAA};
  EXPECT_EQ(std::memcmp(device.m_Word, expected, 4), 0);

  // Longer writes (string registers) pass unchanged.
  const char text[] = "UserName";
  // The size counts the closing zero, so the device receives 9 bytes and the check drops the last
  // one before comparing.
  nSize = sizeof(text);
  ASSERT_EQ(ZT_GenTL_GCWritePort(&device, 0x200, text, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(device.m_Written.begin(), device.m_Written.end() - 1), "UserName");

  nSize = 4;
  EXPECT_EQ(ZT_GenTL_GCWritePort(&device, 0, nullptr, &nSize), GC_ERR_INVALID_PARAMETER);
  // The registry keeps a pointer to this stack object, so the entry has to go before the function
  // returns.
  DeviceRegistry::Instance()->Unregister(&device);
}

TEST_F(PortDispatch, EachHandleKindReachesItsDeviceWithItsModuleKind) {
  FakeDevice device;
  FakeInterface iface;
  FakeStream stream(&device);
  // A port handle is a small object of its own that only points to the device, which makes the
  // same device reachable as the remote module, as the device module and through the stream.
  CPortHandle port;
  port.SetDevice(&device);
  ASSERT_TRUE(DeviceRegistry::Instance()->Register(&device));
  ASSERT_TRUE(InterfaceRegistry::Instance()->Register(&iface));
  ASSERT_TRUE(DataStreamRegistry::Instance()->Register(&stream));
  ASSERT_TRUE(PortHandleRegistry::Instance()->Register(&port));

  INFO_DATATYPE iType = 0;
  size_t nSize = 8;
  char buffer[8];
  const struct {
    void *pHandle;
    int nModule;
  } cases[] = {{&port, ZT_PORT_MODULE_REMOTE}, {&device, ZT_PORT_MODULE_DEVICE}, {&stream, ZT_PORT_MODULE_STREAM}};
  for (const auto &c : cases) {
    // Set back before each call, so a module kind left from the previous handle cannot pass for a
    // fresh one.
    device.m_nModule = -1;
    EXPECT_EQ(ZT_GenTL_GCGetPortInfo(c.pHandle, PORT_INFO_ID, &iType, buffer, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(device.m_nModule, c.nModule);
  }
  EXPECT_EQ(ZT_GenTL_GCGetPortInfo(&iface, PORT_INFO_ID, &iType, buffer, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iface.m_nCalls, 1);

  uint32_t nCount = 0;
  EXPECT_EQ(ZT_GenTL_GCGetNumPortURLs(&stream, &nCount), GC_ERR_SUCCESS);
  EXPECT_EQ(nCount, 1u);
  uint8_t data[4] = {};
  nSize = 4;
  // The four bytes asked of the stream come from the parent device, whose fill value 0x5A shows
  // the way they took.
  EXPECT_EQ(ZT_GenTL_GCReadPort(&stream, 0x10, data, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(data[0], 0x5A);

  // A handle that is gone answers as one that never was.
  PortHandleRegistry::Instance()->Unregister(&port);
  device.m_nModule = -1;
  // The port object still exists and still points to the device. That the module kind stays at -1
  // shows that being registered, not having a usable pointer, decides whether a handle counts.
  EXPECT_EQ(ZT_GenTL_GCGetPortInfo(&port, PORT_INFO_ID, &iType, buffer, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(device.m_nModule, -1);

  DeviceRegistry::Instance()->Unregister(&device);
  InterfaceRegistry::Instance()->Unregister(&iface);
  DataStreamRegistry::Instance()->Unregister(&stream);
}

// Takes one wrong thing at a time: an unsupported event on a real stream, a supported event on an
// interface, then a missing result pointer. The first two are repeated for unregistering.
TEST_F(PortDispatch, RegisterEventChecks) {
  FakeDevice device;
  FakeStream stream(&device);
  FakeInterface iface;
  ASSERT_TRUE(DataStreamRegistry::Instance()->Register(&stream));
  ASSERT_TRUE(InterfaceRegistry::Instance()->Register(&iface));
  EVENT_HANDLE hEvent = nullptr;
  EXPECT_EQ(ZT_GenTL_GCRegisterEvent(&stream, EVENT_FEATURE_INVALIDATE, &hEvent), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZT_GenTL_GCRegisterEvent(&iface, EVENT_NEW_BUFFER, &hEvent), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(ZT_GenTL_GCRegisterEvent(&stream, EVENT_NEW_BUFFER, nullptr), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(ZT_GenTL_GCRegisterEvent(&stream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
  // The event handle is the stream's own handle and not a new object, so nothing separate has to
  // be freed.
  EXPECT_EQ(hEvent, &stream);
  EXPECT_EQ(ZT_GenTL_GCUnregisterEvent(&stream, EVENT_ERROR), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZT_GenTL_GCUnregisterEvent(&iface, EVENT_NEW_BUFFER), GC_ERR_INVALID_HANDLE);
  DataStreamRegistry::Instance()->Unregister(&stream);
  InterfaceRegistry::Instance()->Unregister(&iface);
}

}  // namespace
