// IFOpenDevice on a live card interface at the exports: every call answers
// -1003, hands out no handle and leaves nothing registered, however often.
#include "DataStreamLayer/DataStreamLayer.h"
#include "DeviceLayer/DeviceLayer.h"
#include "DeviceLayer/RemoteDevice.h"
#include "HandleFactory/HandleFactory.h"
#include "IfaceTestKit.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

// Ends in the "S1" and the hexadecimal 300 that SetUp passes to AddCard, so the ID and that call
// have to change together or TLOpenInterface no longer finds the interface.
constexpr const char *kID = "LC-A-S1-300";

class COpenDeviceTest : public CIfaceTest {
 protected:
  void SetUp() override {
    CIfaceTest::SetUp();
    // Value-initialised, so a creator that is not set below stays null.
    SModuleCreators creators{};
    creators.pfnCreateTransportLayer = &CreateTransportLayerLC;
    creators.pfnCreateInterface = &CreateInterfaceLC;
    creators.pfnCreateDevice = &CreateDeviceLC;
    creators.pfnCreateRemoteDevice = &CreateRemoteDeviceLC;
    creators.pfnCreateDataStream = &CreateDataStreamLC;
    SetModuleCreators(creators);
    m_pCard = AddCard("ztfglc0", "S1", 0x300);
    ASSERT_EQ(TLOpenInterface(m_hTL, kID, &m_hIface), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp stopped it early, in which case there is no
    // interface to close.
    if (m_hIface != nullptr) {
      EXPECT_EQ(IFClose(m_hIface), GC_ERR_SUCCESS);
    }
    m_pCard.reset();
    CIfaceTest::TearDown();
  }
  std::shared_ptr<CEmuCard> m_pCard;
  IF_HANDLE m_hIface = nullptr;
};

}  // namespace

TEST_F(COpenDeviceTest, RefusedWithNothingRegisteredRepeatedWithoutGrowth) {
  struct SCase {
    const char *pDeviceID;
    DEVICE_ACCESS_FLAGS iAccess;
    int nExpected;
  };
  // The access flag decides the answer, not the ID: an empty ID and DEVICE_ACCESS_NONE get the
  // same code as a plain request, and DEVICE_ACCESS_UNKNOWN alone is an invalid parameter.
  const SCase cases[] = {
      {"Device0", DEVICE_ACCESS_READONLY, GC_ERR_NOT_IMPLEMENTED},
      {"Device0", DEVICE_ACCESS_CONTROL, GC_ERR_NOT_IMPLEMENTED},
      {"Device0", DEVICE_ACCESS_EXCLUSIVE, GC_ERR_NOT_IMPLEMENTED},
      {"", DEVICE_ACCESS_EXCLUSIVE, GC_ERR_NOT_IMPLEMENTED},
      {"Device0", DEVICE_ACCESS_NONE, GC_ERR_NOT_IMPLEMENTED},
      {"Device0", DEVICE_ACCESS_UNKNOWN, GC_ERR_INVALID_PARAMETER},
  };
  // Counted while the interface is open. Its own objects are part of both numbers, so the checks
  // at the end compare with these values and not with zero.
  const size_t nObjects = CountHandles<CHandleObject>();
  const size_t nRecords = HandleRecordCount();
  // 200 rounds of six cases make 1200 calls. One record left behind by each call would exceed the
  // allowance of a single extra record by far.
  for (int nRound = 0; nRound < 200; ++nRound) {
    for (const SCase &stCase : cases) {
      // Starts as null for each call, so the check below proves that the refused call stored
      // nothing here.
      DEV_HANDLE hDevice = nullptr;
      EXPECT_EQ(IFOpenDevice(m_hIface, stCase.pDeviceID, stCase.iAccess, &hDevice), stCase.nExpected) << stCase.iAccess;
      EXPECT_EQ(hDevice, nullptr);
    }
    EXPECT_EQ(CountHandles<IDevModule>(), 0u);
    EXPECT_EQ(CountHandles<IRemoteDevModule>(), 0u);
    EXPECT_EQ(CountHandles<IDSModule>(), 0u);
  }
  EXPECT_EQ(CountHandles<CHandleObject>(), nObjects);
  // The freed record is reused: the factory's list does not grow.
  EXPECT_LE(HandleRecordCount(), nRecords + 1);
  // The interface is still usable after the refusals.
  char chID[64] = {0};
  // Carries the capacity of the buffer into the call, so it must be set first.
  size_t nSize = sizeof(chID);
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(IFGetInfo(m_hIface, INTERFACE_INFO_ID, &iType, chID, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chID, kID);
}

TEST_F(COpenDeviceTest, ArgumentRefusals) {
  DEV_HANDLE hDevice = nullptr;
  EXPECT_EQ(IFOpenDevice(m_hIface, nullptr, DEVICE_ACCESS_EXCLUSIVE, &hDevice), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(IFOpenDevice(m_hIface, "Device0", DEVICE_ACCESS_EXCLUSIVE, nullptr), GC_ERR_INVALID_PARAMETER);
  // The address of a local int is a valid pointer that was not handed out as a handle, so the call
  // has to recognise handles by more than a null check.
  int nForged = 0;
  EXPECT_EQ(IFOpenDevice(&nForged, "Device0", DEVICE_ACCESS_EXCLUSIVE, &hDevice), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(CountHandles<IDevModule>(), 0u);
}
