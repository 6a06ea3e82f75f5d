/*
 * Drives the driver proxy objects against an emulated card and pins which answers come back as
 * GenTL codes and which keep the driver's raw value. The objects build on one another: the library
 * enumerates, a device opens one of its entries, a port takes the device and a channel takes the
 * port. The card tests inject failures or scripted answers, call the proxy and compare its result
 * with the card's own counters. The mapping, log level and stream placeholder tests need no card.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CardTestKit.h"
#include "DriverLayer/LightController/DriverProxy.h"
#include "LcDriver/LibLCRequests.h"
#include "ZtGenTL.h"

TEST(DriverProxyMap, EveryDriverStatusHasItsGenTLCode) {
  const struct {
    int nStatus;
    int nCode;
  } aCases[] = {
      {1, GC_ERR_ERROR},
      {0, GC_ERR_SUCCESS},
      {-1, GC_ERR_IO},
      {-2, GC_ERR_INVALID_PARAMETER},
      {-3, GC_ERR_ACCESS_DENIED},
      {-4, GC_ERR_TIMEOUT},
      {-5, GC_ERR_NOT_INITIALIZED},
      {-6, GC_ERR_BUSY},
      {-7, GC_ERR_TIMEOUT},
      {-8, GC_ERR_OUT_OF_MEMORY},
      {-9, GC_ERR_IO},
      {-10, GC_ERR_ABORT},
      {-11, GC_ERR_RESOURCE_EXHAUSTED},
      {-12, GC_ERR_NOT_IMPLEMENTED},
      {-13, GC_ERR_ERROR},
      {-14, GC_ERR_ABORT},
      {-15, GC_ERR_RESOURCE_EXHAUSTED},
      {-16, GC_ERR_ERROR},
      {-99, GC_ERR_ERROR},
  };
  for (const auto &c : aCases) {
    EXPECT_EQ(c.nCode, MapDriverError(c.nStatus)) << c.nStatus;
    // The two mappers part ways on positive values: for status 1 MapDriverError gives GC_ERR_ERROR
    // while MapDriverResult hands back 1, since a positive result is a count and not a failure.
    EXPECT_EQ(c.nStatus > 0 ? c.nStatus : c.nCode, MapDriverResult(c.nStatus)) << c.nStatus;
  }
  EXPECT_EQ(1016, MapDriverResult(1016));
}

TEST(DriverProxyLogLevel, OnlyALevelFromZeroToSevenIsTaken) {
  char chDir[] = "/tmp/zt_proxy_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(chDir));
  const std::string strPath = std::string(chDir) + "/LogServer.ini";
  const struct {
    const char *pText;
    uint32_t nLevel;
  } aCases[] = {
      {"[Log]\nLogLevelLC=3\n", 3}, {"[Log]\nLogLevelLC=7\n", 7},   {"[Log]\nLogLevelLC=0\n", 0},
      {"[Log]\nLogLevelLC=8\n", 0}, {"[Log]\nLogLevelLC=-1\n", 0},  {"[Log]\nLogLevelLC=3x\n", 0},
      {"[Log]\nLogLevelLC=\n", 0},  {"[Level]\nLogLevelLC=3\n", 0},
  };
  for (const auto &c : aCases) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reader opens the file; trunc drops the previous case's text.
    std::ofstream(strPath, std::ios::trunc) << c.pText;
    EXPECT_EQ(c.nLevel, ReadDriverLogLevel(strPath.c_str())) << c.pText;
  }
  unlink(strPath.c_str());
  // With the file gone, and with no path at all, the level falls back to 0, the same answer as for
  // a malformed value.
  EXPECT_EQ(0u, ReadDriverLogLevel(strPath.c_str()));
  EXPECT_EQ(0u, ReadDriverLogLevel(nullptr));
  rmdir(chDir);
}

class DriverProxy : public CCardTest {
 protected:
  void SetUp() override {
    CCardTest::SetUp();
    // The card has to exist before the enumeration below, which expects to count exactly one
    // device.
    m_pCard = AddCard("ztfglc0", 4);
    ASSERT_EQ(GC_ERR_SUCCESS, m_lib.Init());
    ASSERT_EQ(1, m_lib.EnumDevices());
  }
  void TearDown() override {
    m_lib.DeInit();
    CCardTest::TearDown();
  }
  CDriverLib m_lib;
  std::shared_ptr<CEmuCard> m_pCard;
};

TEST_F(DriverProxy, LibraryObjectInitOnceEnumeratesAndWalksTheList) {
  EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, m_lib.Init());
  AddCard("ztfglc1", 4, 0x400);
  EXPECT_EQ(2, m_lib.EnumDevices());
  ASSERT_NE(nullptr, m_lib.GetDeviceInfo(-3));
  // Index -3 is answered with the first entry instead of null, while an index equal to the count
  // (2 here) gives null.
  EXPECT_EQ(m_lib.GetDeviceInfo(0), m_lib.GetDeviceInfo(-3));
  ASSERT_NE(nullptr, m_lib.GetDeviceInfo(1));
  EXPECT_EQ(0x400u, m_lib.GetDeviceInfo(1)->nPciLocation);
  EXPECT_EQ(nullptr, m_lib.GetDeviceInfo(2));
  m_pBackend->RemoveNode("ztfglc0");
  m_pBackend->RemoveNode("ztfglc1");
  EXPECT_EQ(LIBLC_ERR_NO_DEVICE, m_lib.EnumDevices());
}

TEST_F(DriverProxy, DeviceOpensOnceAndTellsTheDriverItsLevel) {
  CDriverDevice device;
  // A refused Init must leave the object unopened: the version stays 0 and register access is
  // still turned away.
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, device.Init(nullptr));
  EXPECT_EQ(0u, device.GetDriverVersion());
  EXPECT_EQ(GC_ERR_NOT_INITIALIZED, device.WriteRegister(0x350000, 1));
  ASSERT_EQ(GC_ERR_SUCCESS, device.Init(m_lib.GetDeviceInfo(0)));
  DEVICE_CONTEXT *pFirst = device.Context();
  EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, device.Init(m_lib.GetDeviceInfo(0)));
  EXPECT_EQ(pFirst, device.Context());
  // Still one request after two Init calls: the refused second one neither replaced the context
  // nor sent the level again.
  EXPECT_EQ(1u, m_pCard->RequestCount(LIBLC_REQ_DRIVER_LOG_LEVEL));
  EXPECT_EQ(0x01010000u, device.GetDriverVersion());
  // The unmapped answers: 4 for a written register, the raw status of a short version buffer.
  EXPECT_EQ(4, device.WriteRegister(0x350000, 0x5));
  char chText[4];
  uint32_t nSize = sizeof(chText);
  EXPECT_EQ(LIBLC_ERR_OVERFLOW, device.GetPciInfo(chText, &nSize));
  device.DeInit();
  EXPECT_EQ(nullptr, device.Context());

  // A failed open is not translated by its errno: EACCES comes back as GC_ERR_RESOURCE_EXHAUSTED,
  // not as access denied.
  m_pBackend->FailOpen(EACCES);
  EXPECT_EQ(GC_ERR_RESOURCE_EXHAUSTED, device.Init(m_lib.GetDeviceInfo(0)));
}

TEST_F(DriverProxy, PortRefusesIndexesFromSixAndASecondInit) {
  CDriverDevice device;
  ASSERT_EQ(GC_ERR_SUCCESS, device.Init(m_lib.GetDeviceInfo(0)));
  CDriverPort port;
  EXPECT_EQ(GC_ERR_INVALID_PARAMETER, port.Init(nullptr, 0));
  EXPECT_EQ(GC_ERR_NOT_AVAILABLE, port.Init(&device, 6));
  ASSERT_EQ(GC_ERR_SUCCESS, port.Init(&device, 0));
  EXPECT_EQ(0, port.Index());
  // The port is already bound to index 0, so even a valid other index is refused until DeInit.
  EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, port.Init(&device, 1));
  port.DeInit();
}

TEST_F(DriverProxy, ChannelBoundsAndMapsEveryTransfer) {
  CDriverDevice device;
  ASSERT_EQ(GC_ERR_SUCCESS, device.Init(m_lib.GetDeviceInfo(0)));
  CDriverPort port;
  ASSERT_EQ(GC_ERR_SUCCESS, port.Init(&device, 0));
  {
    // The inner scope destroys the channel before the channel count is checked and before the port
    // is shut down.
    CDriverChannel channel;
    uint8_t aby[2048] = {0};
    uint32_t nLength = 4;
    // Without a context there is no limit to report, and the answer is the largest 64-bit value
    // rather than 0.
    EXPECT_EQ(UINT64_MAX, channel.GetMaxTransferLength());
    EXPECT_EQ(GC_ERR_NOT_INITIALIZED, channel.Write(aby, 4, 300));
    EXPECT_EQ(GC_ERR_NOT_INITIALIZED, channel.Read(aby, &nLength, 300));
    EXPECT_EQ(GC_ERR_NOT_INITIALIZED, channel.Cancel());
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, channel.Init(nullptr, false));
    ASSERT_EQ(GC_ERR_SUCCESS, channel.Init(&port, false));
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, channel.Init(&port, false));
    EXPECT_EQ(1024u, channel.GetMaxTransferLength());

    // The count taken here proves that the oversized and the null write are refused in the proxy,
    // before any request reaches the card.
    const uint32_t nWrites = m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL);
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, channel.Write(aby, 1025, 300));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, channel.Write(nullptr, 4, 300));
    EXPECT_EQ(nWrites, m_pCard->RequestCount(LIBLC_REQ_WRITE_CHANNEL));
    m_pCard->FailRequest(LIBLC_REQ_WRITE_CHANNEL, EBUSY);
    EXPECT_EQ(GC_ERR_BUSY, channel.Write(aby, 4, 300));

    // The length is both input and output. A read refused for its size (1025 against a limit of
    // 1024) leaves it untouched, but a read that reached the driver and failed sets it to 0, so it
    // is set anew before each call.
    nLength = 1025;
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, channel.Read(aby, &nLength, 300));
    EXPECT_EQ(1025u, nLength);
    nLength = 16;
    // A read that succeeds in the driver but carries no bytes is reported as an error, not as an
    // empty success.
    m_pCard->ScriptReadCount(0);
    EXPECT_EQ(GC_ERR_ERROR, channel.Read(aby, &nLength, 300));
    EXPECT_EQ(0u, nLength);
    nLength = 16;
    m_pCard->FailRequest(LIBLC_REQ_READ_CHANNEL, ETIMEDOUT);
    EXPECT_EQ(GC_ERR_TIMEOUT, channel.Read(aby, &nLength, 300));
    EXPECT_EQ(0u, nLength);
    nLength = 16;
    m_pCard->ScriptReadCount(8);
    EXPECT_EQ(GC_ERR_SUCCESS, channel.Read(aby, &nLength, 300));
    EXPECT_EQ(8u, nLength);

    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, channel.SetConfig(nullptr));
    CHANNEL_CONFIG stConfig = {{0, 0, 0, 1}};
    EXPECT_EQ(GC_ERR_SUCCESS, channel.SetConfig(&stConfig));
    EXPECT_EQ(1u, m_pCard->LastConfigWord3());
    EXPECT_EQ(1024u, channel.GetMaxTransferLength());

    uint32_t nOpened = 0, nMax = 0;
    uint8_t bAllowed = 0;
    m_pCard->OverrideProcessInfo(1, 2, 1);
    EXPECT_EQ(GC_ERR_SUCCESS, channel.GetProcessInfo(&nOpened, &nMax, &bAllowed));
    EXPECT_EQ(1u, nOpened);
    EXPECT_EQ(2u, nMax);
    EXPECT_EQ(1, bAllowed);
    // The process query answers the driver's status unmapped.
    m_pCard->FailRequest(LIBLC_REQ_PROCESS_INFO, EBUSY);
    EXPECT_EQ(LIBLC_ERR_BUSY, channel.GetProcessInfo(&nOpened, &nMax, &bAllowed));
    EXPECT_EQ(GC_ERR_SUCCESS, channel.Cancel());
    // 2000 is above the 1024-byte limit, so the asynchronous read is refused like the synchronous
    // one.
    int32_t nAsync = 2000;
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, channel.ReadAsync(aby, &nAsync));
  }
  EXPECT_EQ(0u, m_pCard->ChannelCount());
  port.DeInit();
}

TEST_F(DriverProxy, AChannelWhoseConfigurationReadFailedKeepsItsContextForTheNextInit) {
  CDriverDevice device;
  ASSERT_EQ(GC_ERR_SUCCESS, device.Init(m_lib.GetDeviceInfo(0)));
  CDriverPort port;
  ASSERT_EQ(GC_ERR_SUCCESS, port.Init(&device, 0));
  {
    CDriverChannel channel;
    // The context is created before the configuration is read, so this failure strikes an Init
    // that is already half done.
    m_pCard->FailRequest(LIBLC_REQ_CHANNEL_INFO, EIO);
    EXPECT_EQ(GC_ERR_IO, channel.Init(&port, true));
    EXPECT_EQ(1u, m_pCard->ChannelCount());
    EXPECT_EQ(GC_ERR_SUCCESS, channel.Init(&port, true));
    // The retry picked up the context kept from the failed Init; a fresh one would have made the
    // count 2.
    EXPECT_EQ(1u, m_pCard->ChannelCount());
  }
  EXPECT_EQ(0u, m_pCard->ChannelCount());
  port.DeInit();
}

TEST(DriverProxyStream, ImageStreamPlaceholdersAnswerNotImplemented) {
  EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, DriverStreamStop(nullptr));
  EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, DriverStreamCancelBuffer());
  EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, DriverStreamStart(nullptr));
  EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, DriverStreamQueueBuffer());
}
