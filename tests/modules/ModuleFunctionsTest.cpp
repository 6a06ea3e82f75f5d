// The TL, IF, Dev, DS and Event functions: their checks, the transport-layer
// and interface answers, and the open and close sequences of the module tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ini/IniProfile.h"
#include "Info/InfoAnswer.h"
#include "InterfaceLayer/InterfaceLayer.h"
#include "GenTLImp/LibraryState.h"
#include "ModuleFakes.h"
#include "TempSetup.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

using zt_fixture::CameraSpec;
using zt_fixture::FrameGrabberSpec;

// Turns a filled buffer into a std::string so that EXPECT_EQ compares characters instead of
// pointers. The buffer must be non-null and zero-terminated.
std::string Text(const char *pBuffer) { return pBuffer; }

// Gives each test a freshly initialised library with an open transport layer. The interface list
// stays empty until WriteAndUpdate, so a test fills the kit first and then opens interfaces by ID.
class ModuleFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test in the same process may have left the library initialised. The result is
    // ignored because it may equally well be closed already.
    ZT_GenTL_GCCloseLib();
    ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
    // The helpers below pass m_hTL on, so a failure has to be fatal here: gtest then skips the
    // test body.
    ASSERT_EQ(ZT_GenTL_TLOpen(&m_hTL), GC_ERR_SUCCESS);
  }
  // Tests may end with interfaces or devices still open; closing the library is the only cleanup
  // done for them.
  void TearDown() override { ZT_GenTL_GCCloseLib(); }

  // Writes the kit's files and lets the transport layer read them. It expects a reported change,
  // so fill the kit before the call. An ASSERT that fails in here leaves only this helper, and the
  // calling test runs on.
  void WriteAndUpdate() {
    ASSERT_TRUE(m_setup.Kit().Write());
    // Starts at 0 so that the 1 checked below can only come from the call.
    bool8_t bChanged = 0;
    ASSERT_EQ(ZT_GenTL_TLUpdateInterfaceList(m_hTL, &bChanged, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(bChanged, 1);
  }
  // Opens an interface by ID and, unless told otherwise, fills its device list, which device
  // queries need. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value. A failed open is reported and the handle returned as the call left it, so
  // callers that depend on it check for null.
  IF_HANDLE OpenInterface(const char *pID, bool bUpdateDevices = true) {
    IF_HANDLE hIface = nullptr;
    EXPECT_EQ(ZT_GenTL_TLOpenInterface(m_hTL, pID, &hIface), GC_ERR_SUCCESS) << pID;
    // After a failed open there is no interface to update, and a second failure would only blur
    // the first.
    if (bUpdateDevices && hIface != nullptr) {
      EXPECT_EQ(ZT_GenTL_IFUpdateDeviceList(hIface, nullptr, 0), GC_ERR_SUCCESS);
    }
    return hIface;
  }
  // Reads a text answer about one camera and checks the result code, the type and the size
  // together. The command number is streamed into the message so that a failure can be told apart
  // from its neighbours.
  std::string DeviceText(IF_HANDLE hIface, const char *pID, DEVICE_INFO_CMD iCmd) {
    // Zero-filled, so strlen and the returned string stay well defined even when the call fails
    // and writes nothing.
    char chText[256] = {};
    size_t nSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(ZT_GenTL_IFGetDeviceInfo(hIface, pID, iCmd, &iType, chText, &nSize), GC_ERR_SUCCESS) << iCmd;
    EXPECT_EQ(iType, INFO_DATATYPE_STRING) << iCmd;
    // The reported size counts the terminating zero: "CAM10" has 5 characters and reports 6.
    EXPECT_EQ(nSize, std::strlen(chText) + 1) << iCmd;
    return chText;
  }
  // Reads a numeric answer of either width through one 8-byte variable. The caller names the
  // expected type, which also decides how the bytes are turned into the result.
  int64_t DeviceNumber(IF_HANDLE hIface, const char *pID, DEVICE_INFO_CMD iCmd, INFO_DATATYPE iExpectedType) {
    // A 32-bit answer fills only four of the eight bytes, so the rest must start at zero.
    int64_t nValue = 0;
    size_t nSize = sizeof(nValue);
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(ZT_GenTL_IFGetDeviceInfo(hIface, pID, iCmd, &iType, &nValue, &nSize), GC_ERR_SUCCESS) << iCmd;
    EXPECT_EQ(iType, iExpectedType) << iCmd;
    // For a 32-bit answer the low half is taken and sign-extended: bytes holding 0xC0A80001 come
    // back as -1062731775, not 3232235521. That is why the expected value in the test is cast to
    // int32_t as well.
    return iExpectedType == INFO_DATATYPE_INT32 ? static_cast<int32_t>(nValue) : nValue;
  }

  // Constructed before SetUp and destroyed after TearDown, so the library is closed while the
  // setup still exists.
  CTempSetup m_setup;
  TL_HANDLE m_hTL = nullptr;
};

// A plain TEST, because the ModuleFunctions fixture would initialise the library. Invalid handles
// and null arguments are passed on purpose: the answer has to be about the library state before
// either is looked at.
TEST(ModuleChecks, EveryFunctionAnswersNotInitializedFirst) {
  ZT_GenTL_GCCloseLib();
  int nDummy = 0;
  // Points at a local int, so it is non-null but no module. A function that used it as an object
  // before its checks would read foreign memory.
  void *h = &nDummy;
  char chText[16];
  size_t nSize = sizeof(chText);
  uint32_t nValue = 0;
  INFO_DATATYPE iType = 0;
  void *pOut = nullptr;
  // The calls run while this array is initialised, in the order of the rows; the loop afterwards
  // only compares the stored results. The rows share the output variables, whose contents are not
  // checked.
  const struct {
    const char *pName;
    GC_ERROR nRet;
  } cases[] = {
      {"TLOpen", ZT_GenTL_TLOpen(&h)},
      {"TLClose", ZT_GenTL_TLClose(h)},
      {"TLGetInfo", ZT_GenTL_TLGetInfo(h, TL_INFO_ID, &iType, chText, &nSize)},
      {"TLGetNumInterfaces", ZT_GenTL_TLGetNumInterfaces(h, &nValue)},
      {"TLGetInterfaceID", ZT_GenTL_TLGetInterfaceID(h, 0, chText, &nSize)},
      {"TLGetInterfaceInfo", ZT_GenTL_TLGetInterfaceInfo(h, "x", 0, &iType, chText, &nSize)},
      {"TLOpenInterface", ZT_GenTL_TLOpenInterface(h, "x", &pOut)},
      {"TLUpdateInterfaceList", ZT_GenTL_TLUpdateInterfaceList(h, nullptr, 0)},
      {"IFClose", ZT_GenTL_IFClose(h)},
      {"IFGetInfo", ZT_GenTL_IFGetInfo(h, 0, &iType, chText, &nSize)},
      {"IFGetNumDevices", ZT_GenTL_IFGetNumDevices(h, &nValue)},
      {"IFGetDeviceID", ZT_GenTL_IFGetDeviceID(h, 0, chText, &nSize)},
      {"IFUpdateDeviceList", ZT_GenTL_IFUpdateDeviceList(h, nullptr, 0)},
      {"IFGetDeviceInfo", ZT_GenTL_IFGetDeviceInfo(h, "x", 0, &iType, chText, &nSize)},
      {"IFOpenDevice", ZT_GenTL_IFOpenDevice(h, "x", 0, nullptr)},
      {"IFGetParentTL", ZT_GenTL_IFGetParentTL(h, &pOut)},
      {"DevGetPort", ZT_GenTL_DevGetPort(h, nullptr)},
      {"DevGetNumDataStreams", ZT_GenTL_DevGetNumDataStreams(h, &nValue)},
      {"DevGetDataStreamID", ZT_GenTL_DevGetDataStreamID(h, 0, chText, &nSize)},
      {"DevOpenDataStream", ZT_GenTL_DevOpenDataStream(h, nullptr, nullptr)},
      {"DevGetInfo", ZT_GenTL_DevGetInfo(h, 0, &iType, chText, &nSize)},
      {"DevClose", ZT_GenTL_DevClose(h)},
      {"DevGetParentIF", ZT_GenTL_DevGetParentIF(h, &pOut)},
      {"DSAnnounceBuffer", ZT_GenTL_DSAnnounceBuffer(h, chText, 1, nullptr, &pOut)},
      {"DSAllocAndAnnounceBuffer", ZT_GenTL_DSAllocAndAnnounceBuffer(h, 1, nullptr, &pOut)},
      {"DSFlushQueue", ZT_GenTL_DSFlushQueue(h, 0)},
      {"DSStartAcquisition", ZT_GenTL_DSStartAcquisition(h, 0, 0)},
      {"DSStopAcquisition", ZT_GenTL_DSStopAcquisition(h, 0)},
      {"DSGetInfo", ZT_GenTL_DSGetInfo(h, 0, &iType, chText, &nSize)},
      {"DSGetBufferID", ZT_GenTL_DSGetBufferID(h, 0, &pOut)},
      {"DSClose", ZT_GenTL_DSClose(h)},
      {"DSRevokeBuffer", ZT_GenTL_DSRevokeBuffer(h, nullptr, nullptr, nullptr)},
      {"DSQueueBuffer", ZT_GenTL_DSQueueBuffer(h, nullptr)},
      {"DSGetBufferInfo", ZT_GenTL_DSGetBufferInfo(h, nullptr, 0, &iType, chText, &nSize)},
      {"DSGetBufferChunkData", ZT_GenTL_DSGetBufferChunkData(h, nullptr, nullptr, &nSize)},
      {"DSGetParentDev", ZT_GenTL_DSGetParentDev(h, &pOut)},
      {"DSGetNumBufferParts", ZT_GenTL_DSGetNumBufferParts(h, nullptr, nullptr)},
      {"DSGetBufferPartInfo", ZT_GenTL_DSGetBufferPartInfo(h, nullptr, 0, 0, &iType, chText, &nSize)},
      {"EventGetData", ZT_GenTL_EventGetData(h, chText, &nSize, 0)},
      {"EventGetDataInfo", ZT_GenTL_EventGetDataInfo(h, nullptr, 0, 0, &iType, chText, &nSize)},
      {"EventGetInfo", ZT_GenTL_EventGetInfo(h, 0, &iType, chText, &nSize)},
      {"EventKill", ZT_GenTL_EventKill(h)},
  };
  // The name is streamed because all rows fail on this same line.
  for (const auto &c : cases) EXPECT_EQ(c.nRet, GC_ERR_NOT_INITIALIZED) << c.pName;
  // Answered without looking at the library state.
  EXPECT_EQ(ZT_GenTL_TLOpenInterface(h, "x", nullptr), GC_ERR_INVALID_PARAMETER);
  // The same answer is expected in the next test with the library initialised, so it does not
  // depend on the state.
  EXPECT_EQ(ZT_GenTL_EventFlush(h), GC_ERR_NOT_IMPLEMENTED);
}

// Shows which check comes first in each function by making calls that break two rules at once.
// IFOpenDevice with a foreign handle and flags 0 answers for the argument, while IFGetNumDevices
// with a foreign handle and a null output answers for the handle.
TEST_F(ModuleFunctions, HandleAndArgumentChecksInTheirOrder) {
  // With every registry in place, a handle of no module answers -1006;
  // argument checks that come first answer -1009 for it.
  ASSERT_NE(InterfaceRegistry::Instance(), nullptr);
  // Without their registry, functions such as DevClose would answer GC_ERR_RESOURCE_EXHAUSTED
  // instead of the GC_ERR_INVALID_HANDLE expected below; see
  // MissingRegistriesAnswerResourceExhausted.
  ASSERT_NE(DeviceRegistry::Instance(), nullptr);
  ASSERT_NE(DataStreamRegistry::Instance(), nullptr);
  ASSERT_NE(PortHandleRegistry::Instance(), nullptr);
  // The kit is empty, so just the two virtual interfaces are listed. That makes interface index 2
  // the first invalid one, and device index 0 is already invalid on the interface opened next.
  WriteAndUpdate();
  // Stays open for the whole table; the row that opens the same ID again relies on it to get
  // GC_ERR_RESOURCE_IN_USE.
  IF_HANDLE hIface = OpenInterface("Virtual GigE Vision");
  ASSERT_NE(hIface, nullptr);

  int nDummy = 0;
  // The handle in the rows marked "other": non-null, yet registered nowhere.
  void *h = &nDummy;
  char chText[64];
  size_t nSize = sizeof(chText);
  uint32_t nValue = 0;
  INFO_DATATYPE iType = 0;
  void *pOut = nullptr;
  // Rows run in order and share nSize, so moving them can change a result. The zero-size row
  // assigns 0 inside its argument and the next row puts 64 back. The EventGetData row passes an
  // endless time-out: if the handle were not refused before the wait, the test would hang.
  const struct {
    const char *pName;
    GC_ERROR nRet;
    GC_ERROR nExpected;
  } cases[] = {
      {"TLOpen again", ZT_GenTL_TLOpen(&pOut), GC_ERR_RESOURCE_IN_USE},
      {"TLOpen null", ZT_GenTL_TLOpen(nullptr), GC_ERR_INVALID_PARAMETER},
      {"TLClose other", ZT_GenTL_TLClose(h), GC_ERR_INVALID_HANDLE},
      {"TLClose null", ZT_GenTL_TLClose(nullptr), GC_ERR_INVALID_HANDLE},
      {"TLGetInfo other", ZT_GenTL_TLGetInfo(h, TL_INFO_ID, &iType, chText, &nSize), GC_ERR_INVALID_HANDLE},
      {"TLGetInfo null type", ZT_GenTL_TLGetInfo(m_hTL, TL_INFO_ID, nullptr, chText, &nSize), GC_ERR_INVALID_PARAMETER},
      {"TLGetNumInterfaces other", ZT_GenTL_TLGetNumInterfaces(h, &nValue), GC_ERR_INVALID_HANDLE},
      {"TLGetNumInterfaces null", ZT_GenTL_TLGetNumInterfaces(m_hTL, nullptr), GC_ERR_INVALID_PARAMETER},
      {"TLGetInterfaceID other", ZT_GenTL_TLGetInterfaceID(h, 0, chText, nullptr), GC_ERR_INVALID_HANDLE},
      {"TLGetInterfaceID null size", ZT_GenTL_TLGetInterfaceID(m_hTL, 0, chText, nullptr), GC_ERR_INVALID_PARAMETER},
      {"TLGetInterfaceID index", ZT_GenTL_TLGetInterfaceID(m_hTL, 2, chText, &nSize), GC_ERR_INVALID_INDEX},
      {"TLGetInterfaceInfo other", ZT_GenTL_TLGetInterfaceInfo(h, nullptr, 0, &iType, chText, &nSize),
       GC_ERR_INVALID_HANDLE},
      {"TLGetInterfaceInfo null ID", ZT_GenTL_TLGetInterfaceInfo(m_hTL, nullptr, 0, &iType, chText, &nSize),
       GC_ERR_INVALID_PARAMETER},
      {"TLGetInterfaceInfo unknown ID", ZT_GenTL_TLGetInterfaceInfo(m_hTL, "FG9", 0, &iType, chText, &nSize),
       GC_ERR_INVALID_ID},
      {"TLOpenInterface null out", ZT_GenTL_TLOpenInterface(h, "x", nullptr), GC_ERR_INVALID_PARAMETER},
      {"TLOpenInterface other", ZT_GenTL_TLOpenInterface(h, "x", &pOut), GC_ERR_INVALID_HANDLE},
      {"TLOpenInterface unknown ID", ZT_GenTL_TLOpenInterface(m_hTL, "FG9", &pOut), GC_ERR_INVALID_ID},
      {"TLOpenInterface null ID", ZT_GenTL_TLOpenInterface(m_hTL, nullptr, &pOut), GC_ERR_INVALID_PARAMETER},
      {"TLOpenInterface open ID", ZT_GenTL_TLOpenInterface(m_hTL, "Virtual GigE Vision", &pOut),
       GC_ERR_RESOURCE_IN_USE},
      {"TLUpdateInterfaceList other", ZT_GenTL_TLUpdateInterfaceList(h, nullptr, 0), GC_ERR_INVALID_HANDLE},
      {"IFClose other", ZT_GenTL_IFClose(h), GC_ERR_INVALID_HANDLE},
      {"IFClose TL", ZT_GenTL_IFClose(m_hTL), GC_ERR_INVALID_HANDLE},
      {"IFGetInfo other", ZT_GenTL_IFGetInfo(h, 0, nullptr, chText, &nSize), GC_ERR_INVALID_HANDLE},
      {"IFGetInfo null type", ZT_GenTL_IFGetInfo(hIface, 0, nullptr, chText, &nSize), GC_ERR_INVALID_PARAMETER},
      {"IFGetNumDevices other", ZT_GenTL_IFGetNumDevices(h, nullptr), GC_ERR_INVALID_HANDLE},
      {"IFGetNumDevices null", ZT_GenTL_IFGetNumDevices(hIface, nullptr), GC_ERR_INVALID_PARAMETER},
      {"IFGetDeviceID other", ZT_GenTL_IFGetDeviceID(h, 0, chText, nullptr), GC_ERR_INVALID_HANDLE},
      {"IFGetDeviceID null size", ZT_GenTL_IFGetDeviceID(hIface, 0, chText, nullptr), GC_ERR_INVALID_PARAMETER},
      {"IFGetDeviceID index", ZT_GenTL_IFGetDeviceID(hIface, 0, chText, &nSize), GC_ERR_INVALID_INDEX},
      {"IFUpdateDeviceList other", ZT_GenTL_IFUpdateDeviceList(h, nullptr, 0), GC_ERR_INVALID_HANDLE},
      {"IFGetDeviceInfo other", ZT_GenTL_IFGetDeviceInfo(h, nullptr, 0, &iType, chText, &nSize), GC_ERR_INVALID_HANDLE},
      {"IFGetDeviceInfo null ID", ZT_GenTL_IFGetDeviceInfo(hIface, nullptr, 0, &iType, chText, &nSize),
       GC_ERR_INVALID_PARAMETER},
      {"IFGetDeviceInfo zero size", ZT_GenTL_IFGetDeviceInfo(hIface, "x", 0, &iType, chText, &(nSize = 0)),
       GC_ERR_INVALID_PARAMETER},
      {"IFGetDeviceInfo unknown ID", ZT_GenTL_IFGetDeviceInfo(hIface, "x", 0, &iType, chText, &(nSize = 64)),
       GC_ERR_INVALID_ID},
      {"IFOpenDevice flags 0", ZT_GenTL_IFOpenDevice(h, "x", 0, &pOut), GC_ERR_INVALID_PARAMETER},
      {"IFOpenDevice null out", ZT_GenTL_IFOpenDevice(h, "x", DEVICE_ACCESS_CONTROL, nullptr),
       GC_ERR_INVALID_PARAMETER},
      {"IFOpenDevice other", ZT_GenTL_IFOpenDevice(h, "x", DEVICE_ACCESS_CONTROL, &pOut), GC_ERR_INVALID_HANDLE},
      {"IFOpenDevice unknown ID", ZT_GenTL_IFOpenDevice(hIface, "x", DEVICE_ACCESS_CONTROL, &pOut), GC_ERR_INVALID_ID},
      {"IFGetParentTL other", ZT_GenTL_IFGetParentTL(h, nullptr), GC_ERR_INVALID_HANDLE},
      {"IFGetParentTL null", ZT_GenTL_IFGetParentTL(hIface, nullptr), GC_ERR_INVALID_PARAMETER},
      {"DevGetPort null out", ZT_GenTL_DevGetPort(h, nullptr), GC_ERR_INVALID_PARAMETER},
      {"DevGetPort other", ZT_GenTL_DevGetPort(h, &pOut), GC_ERR_INVALID_HANDLE},
      {"DevGetPort interface", ZT_GenTL_DevGetPort(hIface, &pOut), GC_ERR_INVALID_HANDLE},
      {"DevGetNumDataStreams other", ZT_GenTL_DevGetNumDataStreams(h, nullptr), GC_ERR_INVALID_HANDLE},
      {"DevGetDataStreamID other", ZT_GenTL_DevGetDataStreamID(h, 0, chText, nullptr), GC_ERR_INVALID_HANDLE},
      {"DevOpenDataStream null ID", ZT_GenTL_DevOpenDataStream(h, nullptr, &pOut), GC_ERR_INVALID_PARAMETER},
      {"DevOpenDataStream null out", ZT_GenTL_DevOpenDataStream(h, "Stream0", nullptr), GC_ERR_INVALID_PARAMETER},
      {"DevOpenDataStream other", ZT_GenTL_DevOpenDataStream(h, "Stream0", &pOut), GC_ERR_INVALID_HANDLE},
      {"DevGetInfo other", ZT_GenTL_DevGetInfo(h, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE},
      {"DevClose other", ZT_GenTL_DevClose(h), GC_ERR_INVALID_HANDLE},
      {"DevGetParentIF other", ZT_GenTL_DevGetParentIF(h, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSAnnounceBuffer other", ZT_GenTL_DSAnnounceBuffer(h, nullptr, 0, nullptr, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSAllocAndAnnounceBuffer other", ZT_GenTL_DSAllocAndAnnounceBuffer(h, 0, nullptr, nullptr),
       GC_ERR_INVALID_HANDLE},
      {"DSFlushQueue other", ZT_GenTL_DSFlushQueue(h, 0), GC_ERR_INVALID_HANDLE},
      {"DSStartAcquisition other", ZT_GenTL_DSStartAcquisition(h, 0, 0), GC_ERR_INVALID_HANDLE},
      {"DSStopAcquisition other", ZT_GenTL_DSStopAcquisition(h, 0), GC_ERR_INVALID_HANDLE},
      {"DSGetInfo other", ZT_GenTL_DSGetInfo(h, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSGetBufferID other", ZT_GenTL_DSGetBufferID(h, 0, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSClose other", ZT_GenTL_DSClose(h), GC_ERR_INVALID_HANDLE},
      {"DSClose interface", ZT_GenTL_DSClose(hIface), GC_ERR_INVALID_HANDLE},
      {"DSRevokeBuffer other", ZT_GenTL_DSRevokeBuffer(h, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSQueueBuffer other", ZT_GenTL_DSQueueBuffer(h, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSGetBufferInfo other", ZT_GenTL_DSGetBufferInfo(h, nullptr, 0, nullptr, nullptr, nullptr),
       GC_ERR_INVALID_HANDLE},
      {"DSGetBufferChunkData other", ZT_GenTL_DSGetBufferChunkData(h, nullptr, nullptr, nullptr),
       GC_ERR_INVALID_HANDLE},
      {"DSGetParentDev other", ZT_GenTL_DSGetParentDev(h, nullptr), GC_ERR_INVALID_HANDLE},
      {"DSGetNumBufferParts null", ZT_GenTL_DSGetNumBufferParts(h, nullptr, nullptr), GC_ERR_INVALID_PARAMETER},
      {"DSGetBufferPartInfo", ZT_GenTL_DSGetBufferPartInfo(h, nullptr, 0, 0, &iType, chText, &nSize),
       GC_ERR_INVALID_INDEX},
      {"EventGetData other", ZT_GenTL_EventGetData(h, chText, &nSize, GENTL_INFINITE), GC_ERR_INVALID_HANDLE},
      {"EventGetDataInfo other", ZT_GenTL_EventGetDataInfo(h, nullptr, 0, 0, nullptr, nullptr, nullptr),
       GC_ERR_INVALID_HANDLE},
      {"EventGetInfo other", ZT_GenTL_EventGetInfo(h, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE},
      {"EventFlush", ZT_GenTL_EventFlush(h), GC_ERR_NOT_IMPLEMENTED},
      {"EventKill other", ZT_GenTL_EventKill(h), GC_ERR_INVALID_HANDLE},
  };
  for (const auto &c : cases) EXPECT_EQ(c.nRet, c.nExpected) << c.pName;

  // Preset to 7 so that the 0 must have been written by the call. It succeeds although h is no
  // stream, so this function checks its output pointer but not the handle. Zero parts also fits
  // the invalid-index answer of DSGetBufferPartInfo above.
  uint32_t nParts = 7;
  EXPECT_EQ(ZT_GenTL_DSGetNumBufferParts(h, nullptr, &nParts), GC_ERR_SUCCESS);
  EXPECT_EQ(nParts, 0u);
}

// Covers the time before any registry has been created. By default gtest runs the tests of a suite
// together, so this one runs right after the first ModuleChecks test and ahead of the
// ModuleFunctions tests, although it is written below one of them.
TEST(ModuleChecks, MissingRegistriesAnswerResourceExhausted) {
  // Asks through Current() because Instance() is what the other tests use to put a registry in
  // place. A registry made by an earlier test would change the answers, so the test is skipped
  // then.
  if (InterfaceRegistry::Current() != nullptr || DeviceRegistry::Current() != nullptr ||
      DataStreamRegistry::Current() != nullptr)
    GTEST_SKIP() << "registries exist in this process";
  ZT_GenTL_GCCloseLib();
  ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
  int nDummy = 0;
  void *pOut = nullptr;
  // These calls must stay ahead of the IFGetNumDevices call at the end. Once that one has created
  // the interface registry, IFClose would find it and answer GC_ERR_INVALID_HANDLE instead.
  EXPECT_EQ(ZT_GenTL_IFClose(&nDummy), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_IFGetInfo(&nDummy, 0, nullptr, nullptr, nullptr), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_DevClose(&nDummy), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_DevGetPort(&nDummy, &pOut), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_DSClose(&nDummy), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_DSStopAcquisition(&nDummy, 0), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(ZT_GenTL_EventGetData(&nDummy, nullptr, nullptr, 0), GC_ERR_RESOURCE_EXHAUSTED);
  // The IF functions that create their registry answer -1006 instead.
  EXPECT_EQ(ZT_GenTL_IFGetNumDevices(&nDummy, nullptr), GC_ERR_INVALID_HANDLE);
  ZT_GenTL_GCCloseLib();
}

// Walks through the queries on the transport layer handle: first the interface list, then the
// module's own port. Output variables are preset to values the call should not return, so an
// untouched variable shows up as a failure.
TEST_F(ModuleFunctions, TransportLayerAnswers) {
  // Any value but 0 will do; the list is still empty here because nothing has been updated yet.
  uint32_t nNum = 9;
  ASSERT_EQ(ZT_GenTL_TLGetNumInterfaces(m_hTL, &nNum), GC_ERR_SUCCESS);
  EXPECT_EQ(nNum, 0u);
  WriteAndUpdate();
  ASSERT_EQ(ZT_GenTL_TLGetNumInterfaces(m_hTL, &nNum), GC_ERR_SUCCESS);
  // Both come from the library itself, as the kit holds no frame grabber.
  EXPECT_EQ(nNum, 2u);

  char chText[64] = {};
  size_t nSize = 0;
  // A null buffer asks for the needed size: 19 characters plus the terminating zero make 20.
  ASSERT_EQ(ZT_GenTL_TLGetInterfaceID(m_hTL, 1, nullptr, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 20u);
  // Too small on purpose. The refused call writes 20 back into nSize, and the next call uses
  // exactly that value to succeed, so nSize must not be reset in between.
  nSize = 5;
  EXPECT_EQ(ZT_GenTL_TLGetInterfaceID(m_hTL, 1, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 20u);
  ASSERT_EQ(ZT_GenTL_TLGetInterfaceID(m_hTL, 1, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "Virtual USB3 Vision");

  INFO_DATATYPE iType = 0;
  // An nRet of 0 is GC_ERR_SUCCESS, and a null pText marks a command that is refused and has no
  // text to compare.
  const struct {
    INTERFACE_INFO_CMD iCmd;
    GC_ERROR nRet;
    const char *pText;
  } infos[] = {{INTERFACE_INFO_ID, 0, "Virtual GigE Vision"},
               {INTERFACE_INFO_DISPLAYNAME, 0, "Virtual GigE Vision"},
               {INTERFACE_INFO_TLTYPE, 0, "VIRGEV"},
               {1001, 0, "01234567890"},
               {1005, 0, ""},
               {1002, GC_ERR_NOT_IMPLEMENTED, nullptr},
               {3, GC_ERR_NOT_IMPLEMENTED, nullptr}};
  for (const auto &c : infos) {
    // Each call overwrites nSize with the size of its answer, so the full capacity is restored for
    // every row.
    nSize = sizeof(chText);
    EXPECT_EQ(ZT_GenTL_TLGetInterfaceInfo(m_hTL, "Virtual GigE Vision", c.iCmd, &iType, chText, &nSize), c.nRet)
        << c.iCmd;
    // After a refused command chText still holds the text of an earlier row, so there is nothing
    // to compare.
    if (c.pText != nullptr) {
      EXPECT_EQ(Text(chText), c.pText) << c.iCmd;
    }
  }
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_TLGetInfo(m_hTL, TL_INFO_MODEL, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "VIR GenTL Producer");

  // The port: no description, a URL and port information.
  nSize = 0;
  ASSERT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 0, URL_INFO_URL, &iType, nullptr, &nSize), GC_ERR_SUCCESS);
  // The URL's size is the text length plus 2: 31 characters give 33. The file name further down
  // counts only its terminating zero, 11 plus 1.
  EXPECT_EQ(nSize, 33u);
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 0, URL_INFO_URL, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "Local:ZtInterface.xml;0x186a0;0");
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 0, URL_INFO_FILENAME, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "ZtInterface");
  EXPECT_EQ(nSize, 12u);
  // One call shows both effects of a short buffer: the error, and the needed size written back
  // over the 4.
  nSize = 4;
  EXPECT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 0, URL_INFO_FILENAME, &iType, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 12u);
  // Preset to 7 so that the 0 must come from the call. It agrees with the last field of the URL
  // and with the empty window read below.
  uint64_t nFileSize = 7;
  nSize = sizeof(nFileSize);
  ASSERT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 0, URL_INFO_FILE_SIZE, &iType, &nFileSize, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iType, INFO_DATATYPE_UINT64);
  EXPECT_EQ(nFileSize, 0u);
  // The port has a single URL, so index 1 is already past the end. The answer is
  // GC_ERR_NOT_AVAILABLE, not the GC_ERR_INVALID_INDEX that the interface and device lists give.
  EXPECT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 1, URL_INFO_URL, &iType, chText, &nSize), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(ZT_GenTL_GCGetPortURLInfo(m_hTL, 0, URL_INFO_SCHEME, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZT_GenTL_GCGetPortURL(m_hTL, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);

  // Reads must lie inside the empty description window, also for addresses
  // and sizes whose sum would wrap.
  uint8_t chData[8] = {};
  // The window starts at 0x186A0 and has length 0, so only the read of 0 bytes at its start
  // succeeds. In the last row, with a 64-bit size_t, 0x186A1 + SIZE_MAX wraps to 0x186A0, which is
  // the window's end; a check that simply adds address and size would let it through.
  const struct {
    uint64_t nAddress;
    size_t nSize;
    GC_ERROR nRet;
  } reads[] = {{0x186A0, 4, GC_ERR_INVALID_PARAMETER},
               {0x186A0, 0, GC_ERR_SUCCESS},
               {0x1869F, 1, GC_ERR_INVALID_PARAMETER},
               {UINT64_MAX, 2, GC_ERR_INVALID_PARAMETER},
               {0x186A1, SIZE_MAX, GC_ERR_INVALID_PARAMETER}};
  for (const auto &c : reads) {
    // The call takes the size by pointer, so it gets a copy and the table stays constant.
    size_t nReadSize = c.nSize;
    EXPECT_EQ(ZT_GenTL_GCReadPort(m_hTL, c.nAddress, chData, &nReadSize), c.nRet) << c.nAddress;
  }

  // A null pText means the answer is no text, and an nBool of -1 means it is no truth value; rows
  // with both are refused commands.
  const struct {
    PORT_INFO_CMD iCmd;
    GC_ERROR nRet;
    INFO_DATATYPE iType;
    const char *pText;
    int nBool;
  } ports[] = {{PORT_INFO_MODULE, 0, INFO_DATATYPE_STRING, "TLSystem", -1},
               {PORT_INFO_PORTNAME, 0, INFO_DATATYPE_STRING, "ZtProducerVIR.dll", -1},
               {PORT_INFO_LITTLE_ENDIAN, 0, INFO_DATATYPE_BOOL8, nullptr, 0},
               {PORT_INFO_BIG_ENDIAN, 0, INFO_DATATYPE_BOOL8, nullptr, 1},
               {PORT_INFO_ACCESS_NA, 0, INFO_DATATYPE_BOOL8, nullptr, 0},
               {13, GC_ERR_NOT_IMPLEMENTED, 0, nullptr, -1},
               {-1, GC_ERR_NOT_IMPLEMENTED, 0, nullptr, -1}};
  for (const auto &c : ports) {
    // Filled with a byte that is neither 0 nor 1, so a truth value of 0 counts only when the call
    // has really written it.
    std::memset(chText, 0x55, sizeof(chText));
    nSize = sizeof(chText);
    iType = 0;
    EXPECT_EQ(ZT_GenTL_GCGetPortInfo(m_hTL, c.iCmd, &iType, chText, &nSize), c.nRet) << c.iCmd;
    // For a refused command only the result code is fixed here; type, size and buffer are left
    // open.
    if (c.nRet != 0) continue;
    EXPECT_EQ(iType, c.iType) << c.iCmd;
    if (c.pText != nullptr) {
      EXPECT_EQ(Text(chText), c.pText);
    }
    if (c.nBool >= 0) {
      EXPECT_EQ(chText[0], c.nBool) << c.iCmd;
      EXPECT_EQ(nSize, 1u);
    }
  }
  uint32_t nURLs = 0;
  EXPECT_EQ(ZT_GenTL_GCGetNumPortURLs(m_hTL, &nURLs), GC_ERR_SUCCESS);
  EXPECT_EQ(nURLs, 1u);
}

// A refused second open must not disturb the interface that is already open, and a close must make
// it available again.
TEST_F(ModuleFunctions, RefusedInterfaceOpensLeaveTheFirstOpenUsable) {
  WriteAndUpdate();
  IF_HANDLE hIface = OpenInterface("Virtual GigE Vision", false);
  IF_HANDLE hSecond = nullptr;
  // The first handle is still open, so the ID is taken; hSecond has to keep its null.
  EXPECT_EQ(ZT_GenTL_TLOpenInterface(m_hTL, "Virtual GigE Vision", &hSecond), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(hSecond, nullptr);
  TL_HANDLE hParent = nullptr;
  // Uses the first handle after the refusal to show that it still leads to its transport layer.
  ASSERT_EQ(ZT_GenTL_IFGetParentTL(hIface, &hParent), GC_ERR_SUCCESS);
  EXPECT_EQ(hParent, m_hTL);
  ASSERT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_SUCCESS);
  // A handle that has been closed is refused like one that never existed.
  EXPECT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_INVALID_HANDLE);
  // If the close had not given the interface back, this open would answer GC_ERR_RESOURCE_IN_USE
  // and the helper would report it.
  hIface = OpenInterface("Virtual GigE Vision", false);
  EXPECT_NE(hIface, nullptr);
}

// Closes the transport layer while many interfaces are open and some earlier ones are already
// closed. Opening all of them again afterwards shows that none was missed.
TEST_F(ModuleFunctions, TLCloseClosesEveryOpenInterfacePastTheHoles) {
  // Twenty grabbers plus the two virtual interfaces give the 22 checked below.
  for (int i = 0; i < 20; ++i) m_setup.Kit().AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG" + std::to_string(i), 8));
  WriteAndUpdate();
  uint32_t nNum = 0;
  ASSERT_EQ(ZT_GenTL_TLGetNumInterfaces(m_hTL, &nNum), GC_ERR_SUCCESS);
  ASSERT_EQ(nNum, 22u);
  // Opens every listed interface in list order, so the position in the vector equals the interface
  // index. It is used once before and once after the transport layer is closed. Device lists are
  // not needed and stay unread.
  auto OpenAll = [&] {
    std::vector<IF_HANDLE> vecHandles;
    for (uint32_t i = 0; i < nNum; ++i) {
      char chID[64];
      size_t nSize = sizeof(chID);
      EXPECT_EQ(ZT_GenTL_TLGetInterfaceID(m_hTL, i, chID, &nSize), GC_ERR_SUCCESS);
      vecHandles.push_back(OpenInterface(chID, false));
    }
    return vecHandles;
  };
  std::vector<IF_HANDLE> vecHandles = OpenAll();
  // Leaves one hole at the start and one in the middle. A closing loop that stopped at the first
  // free place would leave the others open.
  ASSERT_EQ(ZT_GenTL_IFClose(vecHandles[0]), GC_ERR_SUCCESS);
  ASSERT_EQ(ZT_GenTL_IFClose(vecHandles[9]), GC_ERR_SUCCESS);

  ASSERT_EQ(ZT_GenTL_TLClose(m_hTL), GC_ERR_SUCCESS);
  EXPECT_EQ(ZT_GenTL_TLClose(m_hTL), GC_ERR_INVALID_HANDLE);
  // Covers all 22 handles, the two closed by hand as well as the 20 closed through the transport
  // layer.
  for (IF_HANDLE hIface : vecHandles) EXPECT_EQ(ZT_GenTL_IFClose(hIface), GC_ERR_INVALID_HANDLE);

  // Every interface was given back: all open again.
  ASSERT_EQ(ZT_GenTL_TLOpen(&m_hTL), GC_ERR_SUCCESS);
  // The transport layer was opened anew, so its list is read again. The files have not changed,
  // which is why nNum still fits.
  ASSERT_EQ(ZT_GenTL_TLUpdateInterfaceList(m_hTL, nullptr, 0), GC_ERR_SUCCESS);
  vecHandles = OpenAll();
  // An interface left open by TLClose would be refused as in use and leave a null here.
  for (IF_HANDLE hIface : vecHandles) EXPECT_NE(hIface, nullptr);
}

// Sets up cameras on three kinds of interface and checks that each field reaches the right query.
// The sample texts differ from field to field, so an answer taken from the wrong field does not
// match by chance.
TEST_F(ModuleFunctions, InterfaceAndDeviceInformation) {
  // The second argument decides where the camera is listed: 0x1 under the GigE interface and 0x4
  // under the USB3 one, while 0x100 goes with a grabber ID. The serial CAM1 is also the beginning
  // of CAM10, which the lookup checks below depend on.
  CameraSpec gige = zt_fixture::MakeCamera("CAM1", 0x1);
  gige.strManufacturerName = "Maker";
  gige.strUserDefinedName = "Left";
  gige.strDeviceVersion = "V1";
  gige.vecExtraKeys = {
      {"nCurrentIp", "C0A80001"}, {"nMacAddrHigh", "11"}, {"nMacAddrLow", "22334455"}, {"nDevTypeInfo", "7"}};
  CameraSpec usb3 = zt_fixture::MakeCamera("U1", 0x4);
  // Vendor and manufacturer get different texts here because the USB3 camera answers
  // DEVICE_INFO_VENDOR with the first and command 1001 with the second. The GigE camera answers
  // both with its manufacturer name.
  usb3.strVendorName = "Vendor";
  usb3.strManufacturerName = "UsbMaker";
  usb3.strFamilyName = "Family";
  usb3.strDeviceGUID = "GUID-1";
  usb3.vecExtraKeys = {
      {"CrtlInEndPoint", "81"}, {"StreamEndPoint", "83"}, {"idVendor", "2BDF"}, {"nDeviceNumber", "3"}};
  // The last argument must equal the ID of the grabber added below, or the camera would not belong
  // to it.
  CameraSpec cxp = zt_fixture::MakeCamera("C1", 0x100, "FG_CXP");
  cxp.strVendorName = "CxpVendor";
  cxp.strManufacturerInfo = "CxpInfo";
  // CAM1 is added before CAM10. The index query expects CAM10 at index 1, and the partial match
  // expects CAM1 to be found first.
  m_setup.Kit()
      .AddFrameGrabber(zt_fixture::MakeFrameGrabber("FG_CXP", 8))
      .AddCamera(gige)
      .AddCamera(zt_fixture::MakeCamera("CAM10", 0x1))
      .AddCamera(usb3)
      .AddCamera(cxp);
  WriteAndUpdate();

  IF_HANDLE hGigE = OpenInterface("Virtual GigE Vision");
  IF_HANDLE hUsb3 = OpenInterface("Virtual USB3 Vision");
  IF_HANDLE hGrabber = OpenInterface("FG_CXP");
  // Every query below needs one of these handles, so going on without them would only produce
  // follow-up failures.
  ASSERT_TRUE(hGigE && hUsb3 && hGrabber);

  char chText[256] = {};
  size_t nSize = sizeof(chText);
  INFO_DATATYPE iType = 0;
  ASSERT_EQ(ZT_GenTL_IFGetInfo(hGrabber, INTERFACE_INFO_DISPLAYNAME, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "MFG_CXP(SFG_CXP)");
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_IFGetInfo(hGrabber, INTERFACE_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "VIRTLCXP");

  uint32_t nNum = 0;
  ASSERT_EQ(ZT_GenTL_IFGetNumDevices(hGigE, &nNum), GC_ERR_SUCCESS);
  // Four cameras were written, but an interface lists only its own.
  ASSERT_EQ(nNum, 2u);
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_IFGetDeviceID(hGigE, 1, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "CAM10");
  EXPECT_EQ(nSize, 6u);
  nSize = 3;
  EXPECT_EQ(ZT_GenTL_IFGetDeviceID(hGigE, 1, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 6u);
  EXPECT_EQ(ZT_GenTL_IFGetDeviceID(hGigE, 2, chText, &nSize), GC_ERR_INVALID_INDEX);

  // An exact serial number wins over one that only occurs inside the ID.
  EXPECT_EQ(DeviceText(hGigE, "CAM10", DEVICE_INFO_SERIAL_NUMBER), "CAM10");
  // No serial equals "xyzCAM10", but both CAM1 and CAM10 occur inside it. The first one in the
  // list wins, so the answer is CAM1 although CAM10 would be the longer match.
  EXPECT_EQ(DeviceText(hGigE, "xyzCAM10", DEVICE_INFO_SERIAL_NUMBER), "CAM1");
  // The ID comes back as the caller passed it, not as that of the camera which was matched.
  EXPECT_EQ(DeviceText(hGigE, "xyzCAM10", DEVICE_INFO_ID), "xyzCAM10");

  EXPECT_EQ(DeviceText(hGigE, "CAM1", DEVICE_INFO_VENDOR), "Maker");
  EXPECT_EQ(DeviceText(hGigE, "CAM1", DEVICE_INFO_MODEL), "ModelCAM1");
  EXPECT_EQ(DeviceText(hGigE, "CAM1", DEVICE_INFO_TLTYPE), "VIRGEV");
  // The display name is the model followed by the serial number in brackets; the user-defined name
  // "Left" does not enter into it.
  EXPECT_EQ(DeviceText(hGigE, "CAM1", DEVICE_INFO_DISPLAYNAME), "ModelCAM1(CAM1)");
  EXPECT_EQ(DeviceText(hGigE, "CAM1", DEVICE_INFO_USER_DEFINED_NAME), "Left");
  EXPECT_EQ(DeviceText(hGigE, "CAM1", DEVICE_INFO_VERSION), "V1");
  EXPECT_EQ(DeviceText(hGigE, "CAM1", 1001), "Maker");
  EXPECT_EQ(DeviceNumber(hGigE, "CAM1", 1004, INFO_DATATYPE_INT32), static_cast<int32_t>(0xC0A80001));
  // Joined from two keys read as hexadecimal: high part 0x11 and low part 0x22334455 give
  // 0x1122334455, which needs the 64-bit type.
  EXPECT_EQ(DeviceNumber(hGigE, "CAM1", 1008, INFO_DATATYPE_INT64), 0x0000001122334455);
  EXPECT_EQ(DeviceNumber(hGigE, "CAM1", 1010, INFO_DATATYPE_INT32), 7);
  EXPECT_EQ(DeviceNumber(hGigE, "CAM1", DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT32),
            DEVICE_ACCESS_STATUS_READWRITE);
  // A mark without a live holder is stale and reads as free.
  ASSERT_EQ(Linux_WritePrivateProfileString("CAM1", "bIsConnect", "1", m_setup.Kit().CameraIniPath().c_str()), 1);
  EXPECT_EQ(DeviceNumber(hGigE, "CAM1", DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT32),
            DEVICE_ACCESS_STATUS_READWRITE);
  // Command 1009 lies between 1008 and 1010, which are both answered, so support is decided for
  // each command and not by range.
  for (DEVICE_INFO_CMD iCmd : {9, 1000, 1009, 2000, 2008, 2020}) {
    nSize = sizeof(chText);
    EXPECT_EQ(ZT_GenTL_IFGetDeviceInfo(hGigE, "CAM1", iCmd, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED) << iCmd;
  }

  EXPECT_EQ(DeviceText(hUsb3, "U1", DEVICE_INFO_VENDOR), "Vendor");
  EXPECT_EQ(DeviceText(hUsb3, "U1", DEVICE_INFO_TLTYPE), "VIRU3V");
  EXPECT_EQ(DeviceText(hUsb3, "U1", 1001), "UsbMaker");
  EXPECT_EQ(DeviceText(hUsb3, "U1", 2009), "GUID-1");
  EXPECT_EQ(DeviceText(hUsb3, "U1", 2017), "Family");
  // The key's text "81" carries no prefix but is read as hexadecimal, giving 129 in decimal. The
  // two checks that follow work the same way.
  EXPECT_EQ(DeviceNumber(hUsb3, "U1", 2010, INFO_DATATYPE_INT32), 0x81);
  EXPECT_EQ(DeviceNumber(hUsb3, "U1", 2012, INFO_DATATYPE_INT32), 0x83);
  EXPECT_EQ(DeviceNumber(hUsb3, "U1", 2014, INFO_DATATYPE_INT32), 0x2BDF);
  EXPECT_EQ(DeviceNumber(hUsb3, "U1", 2016, INFO_DATATYPE_INT32), 3);

  EXPECT_EQ(DeviceText(hGrabber, "C1", DEVICE_INFO_VENDOR), "CxpVendor");
  EXPECT_EQ(DeviceText(hGrabber, "C1", 1001), "CxpInfo");
  EXPECT_EQ(DeviceText(hGrabber, "C1", DEVICE_INFO_TLTYPE), "VIRTLCXP");

  // Interface port: information and a URL without a description.
  const struct {
    IF_HANDLE h;
    PORT_INFO_CMD iCmd;
    const char *pText;
  } ports[] = {{hGrabber, PORT_INFO_ID, "FG_CXP"},
               {hGrabber, PORT_INFO_MODULE, "TLInterface"},
               {hGrabber, PORT_INFO_PORTNAME, "Device"},
               {hGigE, PORT_INFO_VENDOR, "GEV"}};
  for (const auto &c : ports) {
    nSize = sizeof(chText);
    ASSERT_EQ(ZT_GenTL_GCGetPortInfo(c.h, c.iCmd, &iType, chText, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(Text(chText), c.pText);
  }
  nSize = 4;
  // Filled with 9 to show how much is written: there is room for 4 bytes, but only the first may
  // change.
  bool8_t bBig[4] = {9, 9, 9, 9};
  ASSERT_EQ(ZT_GenTL_GCGetPortInfo(hGrabber, PORT_INFO_BIG_ENDIAN, &iType, bBig, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(bBig[0], 1);
  EXPECT_EQ(bBig[1], 9);
  EXPECT_EQ(nSize, 1u);
  EXPECT_EQ(ZT_GenTL_GCGetPortInfo(hGrabber, 13, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);

  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_GCGetPortURL(hGrabber, chText, &nSize), GC_ERR_SUCCESS);
  // The fixture's 22-byte description, its size in hexadecimal.
  EXPECT_EQ(Text(chText), "local:MFG_CXP.xml;100000;16");
  // Like the transport layer's URL, the size is the text length plus 2: 27 characters report 29.
  EXPECT_EQ(nSize, std::strlen(chText) + 2);
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_GCGetPortURLInfo(hGrabber, 0, URL_INFO_FILENAME, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(Text(chText), "MFG_CXP");
  nSize = sizeof(chText);
  ASSERT_EQ(ZT_GenTL_GCGetPortURL(hGigE, chText, &nSize), GC_ERR_SUCCESS);
  // Without a description the file name is empty and the size 0, yet the query succeeds and the
  // port still counts one URL.
  EXPECT_EQ(Text(chText), "local:.xml;100000;0");
  EXPECT_EQ(ZT_GenTL_GCGetPortURLInfo(hGigE, 1, URL_INFO_URL, &iType, chText, &nSize), GC_ERR_NOT_AVAILABLE);
  uint32_t nURLs = 0;
  EXPECT_EQ(ZT_GenTL_GCGetNumPortURLs(hGigE, &nURLs), GC_ERR_SUCCESS);
  EXPECT_EQ(nURLs, 1u);
}

// Checks the helpers that write an answer into a caller's buffer. They share one pattern: a null
// buffer is a size query, a short buffer is refused with the needed size written back, and a
// success reports the size used.
TEST(InfoSetters, SizeRules) {
  INFO_DATATYPE iType = 0;
  uint8_t chBuffer[16];
  // -1009 is GC_ERR_INVALID_PARAMETER and -1016 is GC_ERR_BUFFER_TOO_SMALL. A 32-bit value may
  // also be fetched in 2 bytes, so 2 is accepted while 1 and 3 are refused and report 4. With 8
  // bytes of room the reported size drops to the 4 in use. A size of 0 with a buffer is an
  // argument error and leaves the size alone.
  const struct {
    const char *pName;
    size_t nSizeIn;
    bool bBuffer;
    GC_ERROR nRet;
    size_t nSizeOut;
  } int32Cases[] = {{"query", 0, false, 0, 4},  {"query 2", 2, false, 0, 2}, {"zero", 0, true, -1009, 0},
                    {"one", 1, true, -1016, 4}, {"two", 2, true, 0, 2},      {"three", 3, true, -1016, 4},
                    {"eight", 8, true, 0, 4}};
  for (const auto &c : int32Cases) {
    size_t nSize = c.nSizeIn;
    std::memset(chBuffer, 0, sizeof(chBuffer));
    EXPECT_EQ(SetInt32Value(&iType, c.bBuffer ? chBuffer : nullptr, &nSize, 0x11223344), c.nRet) << c.pName;
    EXPECT_EQ(nSize, c.nSizeOut) << c.pName;
    EXPECT_EQ(iType, INFO_DATATYPE_INT32);
  }
  // The 2-byte form stores the low half of the value: 0x11223344 puts 0x44 first on a
  // little-endian machine, and the third byte must keep its 0.
  size_t nSize = 2;
  std::memset(chBuffer, 0, sizeof(chBuffer));
  SetInt32Value(&iType, chBuffer, &nSize, 0x11223344);
  EXPECT_EQ(chBuffer[0], 0x44);
  EXPECT_EQ(chBuffer[2], 0);

  // A 64-bit value has no short form, so 7 bytes are refused and 8 is reported as needed.
  nSize = 7;
  EXPECT_EQ(SetInt64Value(&iType, chBuffer, &nSize, 1), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 8u);
  nSize = 16;
  EXPECT_EQ(SetUInt64Value(&iType, chBuffer, &nSize, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 8u);
  EXPECT_EQ(iType, INFO_DATATYPE_UINT64);
  // Room for 5 bytes is reduced to the single byte a truth value takes.
  nSize = 5;
  EXPECT_EQ(SetBool8Value(&iType, chBuffer, &nSize, true), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 1u);
  EXPECT_EQ(chBuffer[0], 1);
  EXPECT_EQ(SetBool8Value(nullptr, chBuffer, &nSize, true), GC_ERR_INVALID_PARAMETER);

  // A text never comes back cut or without its zero.
  char chText[8] = {'x', 'x'};
  // "abc" needs 4 bytes with its zero. The 'x' set above must survive, which shows that a refused
  // text is not even partly copied.
  nSize = 1;
  EXPECT_EQ(SetStringValue(&iType, chText, &nSize, "abc"), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 4u);
  EXPECT_EQ(chText[0], 'x');
  // An empty text still needs one byte for its zero, so a size of 1 is just enough.
  nSize = 1;
  EXPECT_EQ(SetStringValue(&iType, chText, &nSize, ""), GC_ERR_SUCCESS);
  EXPECT_EQ(chText[0], '\0');
  // The same size of 0 is an error with a buffer but fine without one, where it is only the start
  // value of a size query.
  nSize = 0;
  EXPECT_EQ(SetStringValue(&iType, chText, &nSize, "abc"), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(SetStringValue(&iType, nullptr, &nSize, "abc"), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 4u);
}

// Adds an open interface with three listed cameras and lets tests attach FakeDevice objects to it.
// The fakes count closes and destructions in m_log, so a test can check what happened to them
// after they are gone.
class ModuleTree : public ModuleFunctions {
 protected:
  void SetUp() override {
    ModuleFunctions::SetUp();
    m_setup.Kit()
        .AddCamera(zt_fixture::MakeCamera("CAM1", 1))
        .AddCamera(zt_fixture::MakeCamera("CAM2", 1))
        .AddCamera(zt_fixture::MakeCamera("CAM3", 1));
    WriteAndUpdate();
    // The device list is updated here too, since Attach looks up its camera in that list.
    m_hIface = OpenInterface("Virtual GigE Vision");
    ASSERT_NE(m_hIface, nullptr);
  }
  // The handle is the address of the interface object, so a cast leads back to it. Use this only
  // while the interface is open.
  CInterfaceLayer *Iface() { return static_cast<CInterfaceLayer *>(m_hIface); }
  // An open camera as IFOpenDevice leaves it: registered and attached.
  FakeDevice *Attach(const char *pSerial) {
    // Allocated with new because a close through the library destroys it. Tests must not delete
    // the returned pointer or follow it after such a close.
    FakeDevice *pDevice = new FakeDevice(&m_log, m_hIface);
    // Registration has to come before the close: an attached device that is not registered cannot
    // be closed through its handle, as the test with the stale device shows.
    EXPECT_TRUE(DeviceRegistry::Instance()->Register(pDevice));
    DeviceInfoRecord stRecord = {};
    // The record comes from the interface's current list, so the serial must be listed at this
    // moment.
    EXPECT_EQ(Iface()->GetDeviceInfo(pSerial, &stRecord), GC_ERR_SUCCESS);
    Iface()->AttachDevice(pDevice, stRecord);
    return pDevice;
  }
  // Belongs to the fixture so that it outlives the fakes: their destructors still write to it when
  // TearDown closes the library.
  FakeLog m_log;
  IF_HANDLE m_hIface = nullptr;
};

TEST_F(ModuleTree, InterfaceCloseClosesItsCamerasOutsideTheRegistryLock) {
  // CAM2, listed between the two, is left unattached, so the interface's close has to get past it.
  Attach("CAM1");
  Attach("CAM3");
  EXPECT_TRUE(Iface()->CanAttachDevice());
  ASSERT_EQ(ZT_GenTL_IFClose(m_hIface), GC_ERR_SUCCESS);
  EXPECT_EQ(m_log.m_nCloses, 2);
  EXPECT_EQ(m_log.m_nDestroyed, 2);
  // FakeDevice::Close tries the lock from a separate thread, so the lock counts as held even when
  // the closing thread itself owns it.
  EXPECT_EQ(m_log.m_nClosesUnderRegistryLock, 0);
}

// Attached cameras must be found again when a list update moves or drops their entries. Otherwise
// a close would miss a camera or touch one that is already destroyed.
TEST_F(ModuleTree, CamerasStayTrackedWhenTheListChanges) {
  Attach("CAM1");
  FakeDevice *pSecond = Attach("CAM2");
  // The list shrinks to CAM2 alone, now at index 0, and CAM3 is no longer
  // listed when it is attached.
  zt_fixture::CFixtureKit kit(m_setup.CameraRoot(), m_setup.GrabberRoot());
  // This second kit writes to the same directories as m_setup, so the next update sees its
  // content.
  kit.AddCamera(zt_fixture::MakeCamera("CAM2", 1));
  ASSERT_TRUE(kit.Write());
  ASSERT_EQ(ZT_GenTL_IFUpdateDeviceList(m_hIface, nullptr, 0), GC_ERR_SUCCESS);
  // Attach cannot be used here, because its GetDeviceInfo lookup would not find CAM3 in the
  // shortened list.
  FakeDevice *pThird = new FakeDevice(&m_log, m_hIface);
  ASSERT_TRUE(DeviceRegistry::Instance()->Register(pThird));
  DeviceInfoRecord stRecord = {};
  // A record built by hand needs the type together with the serial number in the member that
  // belongs to this type; the rest stays zero.
  stRecord.nTLayerType = ZT_DEV_TLTYPE_VIR_GEV;
  std::strcpy(stRecord.SpecialInfo.stGigEInfo.chSerialNumber, "CAM3");
  Iface()->AttachDevice(pThird, stRecord);

  // Closing CAM2 detaches it from the slot it took, past the list's end.
  ASSERT_EQ(ZT_GenTL_DevClose(pSecond), GC_ERR_SUCCESS);
  // Only CAM2 is gone. Detaching by list position instead would have picked index 0, where CAM2
  // now stands in the list but CAM1 was attached.
  EXPECT_EQ(m_log.m_nDestroyed, 1);
  // The interface closes the other two and finds no stale slot.
  EXPECT_EQ(Iface()->Close(), GC_ERR_SUCCESS);
  // One close came from DevClose and two from the interface. A slot still pointing to CAM2 would
  // have made the interface's close fail.
  EXPECT_EQ(m_log.m_nCloses, 3);
  EXPECT_EQ(m_log.m_nDestroyed, 3);
}

// One camera that cannot be closed must not keep the others open, and its error must still reach
// the caller.
TEST_F(ModuleTree, CloseTriesEveryCameraAndAnswersTheFirstFailure) {
  FakeDevice stale(&m_log, m_hIface);  // never registered: its close answers -1006
  DeviceInfoRecord stRecord = {};
  ASSERT_EQ(Iface()->GetDeviceInfo("CAM1", &stRecord), GC_ERR_SUCCESS);
  // Attached under CAM1, ahead of CAM2, so that the failure comes first and the close has to carry
  // on past it.
  Iface()->AttachDevice(&stale, stRecord);
  Attach("CAM2");
  EXPECT_EQ(Iface()->Close(), GC_ERR_INVALID_HANDLE);
  // Only CAM2 was closed and destroyed. The stale device lives on the stack, so it must not be
  // deleted; it adds its own destruction to the log when the test ends.
  EXPECT_EQ(m_log.m_nCloses, 1);
  EXPECT_EQ(m_log.m_nDestroyed, 1);
  // Succeeds because the first close also let go of the camera it could not close; keeping it
  // would bring the same error again.
  EXPECT_EQ(Iface()->Close(), GC_ERR_SUCCESS);
  EXPECT_EQ(ZT_GenTL_IFClose(m_hIface), GC_ERR_SUCCESS);
}

TEST_F(ModuleTree, DevicePortHandleAndStream) {
  FakeDevice *pDevice = Attach("CAM1");
  PORT_HANDLE hPort = nullptr;
  PORT_HANDLE hAgain = nullptr;
  ASSERT_EQ(ZT_GenTL_DevGetPort(pDevice, &hPort), GC_ERR_SUCCESS);
  ASSERT_EQ(ZT_GenTL_DevGetPort(pDevice, &hAgain), GC_ERR_SUCCESS);
  // The device hands out the same port handle on each request. The fake only stores what
  // SetPortHandle gave it, so a second port would show up as a different handle.
  EXPECT_EQ(hPort, hAgain);
  IF_HANDLE hParent = nullptr;
  ASSERT_EQ(ZT_GenTL_DevGetParentIF(pDevice, &hParent), GC_ERR_SUCCESS);
  EXPECT_EQ(hParent, m_hIface);
  uint32_t nStreams = 0;
  ASSERT_EQ(ZT_GenTL_DevGetNumDataStreams(pDevice, &nStreams), GC_ERR_SUCCESS);
  EXPECT_EQ(nStreams, 1u);

  // The device keeps one stream; a second open is refused while it is attached.
  DS_HANDLE hStream = nullptr;
  ASSERT_EQ(ZT_GenTL_DevOpenDataStream(pDevice, "Stream0", &hStream), GC_ERR_SUCCESS);
  ASSERT_NE(hStream, nullptr);
  // The handle is the address of the very stream that the device was given.
  EXPECT_EQ(pDevice->m_pStream, hStream);
  DS_HANDLE hSecond = nullptr;
  // The refusal comes from the fake's OpenDataStream. The entry function has to pass it on and
  // leave hSecond null.
  EXPECT_EQ(ZT_GenTL_DevOpenDataStream(pDevice, "Stream0", &hSecond), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(hSecond, nullptr);
  ASSERT_EQ(ZT_GenTL_DSClose(hStream), GC_ERR_SUCCESS);
  // Closing the stream must also tell the device through CloseDataStream, or the device would keep
  // a pointer to a destroyed stream.
  EXPECT_EQ(pDevice->m_pStream, nullptr);
  EXPECT_EQ(m_log.m_nStreamCloses, 1);

  ASSERT_EQ(ZT_GenTL_DevClose(pDevice), GC_ERR_SUCCESS);
  // The port handle is gone together with its device, although the test never closed it
  // separately.
  EXPECT_EQ(PortHandleRegistry::Current()->FindLock(hPort), nullptr);
  EXPECT_EQ(ZT_GenTL_DevClose(pDevice), GC_ERR_INVALID_HANDLE);
  INFO_DATATYPE iType = 0;
  char chText[8];
  size_t nSize = sizeof(chText);
  // GCGetPortInfo answers GC_ERR_NOT_IMPLEMENTED, not GC_ERR_INVALID_HANDLE, for a handle that
  // belongs to no module.
  EXPECT_EQ(ZT_GenTL_GCGetPortInfo(hPort, PORT_INFO_ID, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);
}

// Follows a fake stream through stop, wait and close, with the device attached to watch the links
// between the two.
TEST_F(ModuleTree, StreamCloseAndStop) {
  FakeDevice *pDevice = Attach("CAM1");
  FakeStream *pStream = new FakeStream(&m_log, pDevice);
  ASSERT_TRUE(DataStreamRegistry::Instance()->Register(pStream));
  // Sets the device's side of the link by hand, as DevOpenDataStream is not used here. Without it,
  // the null check after the close would prove nothing.
  pDevice->m_pStream = pStream;

  DEV_HANDLE hDevice = nullptr;
  ASSERT_EQ(ZT_GenTL_DSGetParentDev(pStream, &hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(hDevice, pDevice);
  ASSERT_EQ(ZT_GenTL_DSStopAcquisition(pStream, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
  // The flags have to reach the stream unchanged.
  EXPECT_EQ(pStream->m_nStopFlags, ACQ_STOP_FLAGS_KILL);

  // The wait takes the 64-bit time-out as given.
  uint8_t chData[16];
  size_t nSize = sizeof(chData);
  // The first round finds the event unset and times out at once, which also shows that the stop
  // left no wake-up pending. The second value is 2^31, which would turn negative in a signed
  // 32-bit integer; m_nLastTimeout shows that it arrives whole.
  for (uint64_t nTimeout : {uint64_t{0}, uint64_t{0x80000000}}) {
    EXPECT_EQ(ZT_GenTL_EventGetData(pStream, chData, &nSize, nTimeout), nTimeout == 0 ? GC_ERR_TIMEOUT : GC_ERR_ABORT);
    EXPECT_EQ(pStream->m_nLastTimeout, nTimeout);
    // Sets the event for the second round, which would otherwise sit out its very long time-out.
    if (nTimeout == 0) VUR_SetEvent(pStream->m_pEvent);
  }

  ASSERT_EQ(ZT_GenTL_DSClose(pStream), GC_ERR_SUCCESS);
  EXPECT_EQ(pDevice->m_pStream, nullptr);
  EXPECT_EQ(m_log.m_nStreamCloses, 1);
  // Both fakes count into the same log, so a 1 means that only the stream was closed and its
  // device stays open.
  EXPECT_EQ(m_log.m_nCloses, 1);
  EXPECT_EQ(m_log.m_nDestroyed, 1);
  EXPECT_EQ(ZT_GenTL_EventGetData(pStream, chData, &nSize, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(ZT_GenTL_DSClose(pStream), GC_ERR_INVALID_HANDLE);
}

// Uses IFOpenDevice itself instead of Attach, so that devices made by the library take part.
TEST_F(ModuleTree, FailedDeviceOpenLeavesNoDevice) {
  DEV_HANDLE hDevice = nullptr;
  EXPECT_EQ(ZT_GenTL_IFOpenDevice(m_hIface, "NOPE", DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_INVALID_ID);
  EXPECT_EQ(hDevice, nullptr);
  // A camera in use refuses a second open; the refused object is destroyed.
  ASSERT_EQ(ZT_GenTL_IFOpenDevice(m_hIface, "CAM1", DEVICE_ACCESS_CONTROL, &hDevice), GC_ERR_SUCCESS);
  DEV_HANDLE hSecond = nullptr;
  // A camera that is in use answers GC_ERR_ACCESS_DENIED, unlike an open interface or stream,
  // which answers GC_ERR_RESOURCE_IN_USE.
  EXPECT_EQ(ZT_GenTL_IFOpenDevice(m_hIface, "CAM1", DEVICE_ACCESS_CONTROL, &hSecond), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(hSecond, nullptr);
  // Closing the first handle still works, so the refused open did not harm it.
  ASSERT_EQ(ZT_GenTL_DevClose(hDevice), GC_ERR_SUCCESS);
  // Neither the failed opens nor the closed device may keep the interface from taking another
  // camera.
  EXPECT_TRUE(Iface()->CanAttachDevice());
}

}  // namespace
