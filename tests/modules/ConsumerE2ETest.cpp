// A consumer loads the built producer by path and lists, opens and closes
// the interfaces and cameras of a setup in the fixed base folders. Runs only
// in a private mount namespace with its own /var/tmp.
#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PrivateNamespace.h"
#include "FixtureKit.h"
#include "ZtGenTLLoader.h"

namespace {

// True when this process has a mount namespace of its own (not its
// parent's) with a tmpfs on /var/tmp, as the private-namespace runner makes.

// The producer stays mapped after dlclose: its handle registries live as long
// as the library's image.
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// Tests each function pointer for null, so a missing export fails in SetUp and not as a call
// through null in the middle of a test. A test that uses a further function needs it added here.
bool LoadsEveryFunction(const CGenTLProducer &p) {
  return p.GCInitLib && p.GCCloseLib && p.TLOpen && p.TLClose && p.TLGetInfo && p.TLGetNumInterfaces &&
         p.TLGetInterfaceID && p.TLGetInterfaceInfo && p.TLOpenInterface && p.TLUpdateInterfaceList && p.IFClose &&
         p.IFGetInfo && p.IFGetNumDevices && p.IFGetDeviceID && p.IFUpdateDeviceList && p.IFGetDeviceInfo &&
         p.IFGetParentTL && p.EventFlush && p.EventKill;
}

class ConsumerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The producer works on fixed folders, so outside a private namespace the test would write
    // into the machine's real /var/tmp. A skip in SetUp also keeps the test body from running.
    if (!InPrivateMountNamespace()) GTEST_SKIP() << "runs only through the private-namespace runner";
    // Each test loads the library again, but the image stays mapped, so its state carries over
    // from one test to the next. Each test therefore ends with GCCloseLib.
    ASSERT_TRUE(m_producer.Load(ZT_VIR_LIBRARY, kLoadFlags)) << dlerror();
    ASSERT_TRUE(LoadsEveryFunction(m_producer));
  }
  std::string InterfaceID(TL_HANDLE hTL, uint32_t iIndex) {
    char chID[64] = {};
    // The size goes in as the buffer's capacity and may come back changed, so it is set anew for
    // each call.
    size_t nSize = sizeof(chID);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_EQ(m_producer.TLGetInterfaceID(hTL, iIndex, chID, &nSize), GC_ERR_SUCCESS);
    return chID;
  }
  std::string DeviceText(IF_HANDLE hIface, const std::string &strID, DEVICE_INFO_CMD iCmd) {
    char chText[256] = {};
    size_t nSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    EXPECT_EQ(m_producer.IFGetDeviceInfo(hIface, strID.c_str(), iCmd, &iType, chText, &nSize), GC_ERR_SUCCESS);
    return chText;
  }
  CGenTLProducer m_producer;
};

zt_fixture::FrameGrabberSpec Grabber(const std::string &strID, uint32_t nType, bool bOffLine = false) {
  zt_fixture::FrameGrabberSpec fg = zt_fixture::MakeFrameGrabber(strID, nType);
  fg.bOffLine = bOffLine;
  return fg;
}

TEST_F(ConsumerE2E, ListsOpensAndClosesInterfacesAndCameras) {
  // These must be the folders the producer itself reads; it is given no path.
  zt_fixture::CFixtureKit kit("/var/tmp/VirtualCamera", "/var/tmp/VirtualFrameGrabber");
  // The first two cameras name no frame grabber and belong to the built-in GigE and USB3
  // interfaces. The others name the grabber they hang on. FG_OFF is off line and must not show up
  // in any list below.
  kit.AddFrameGrabber(Grabber("FG_GEV", 1))
      .AddFrameGrabber(Grabber("FG_OFF", 8, true))
      .AddFrameGrabber(Grabber("FG_CL", 4))
      .AddFrameGrabber(Grabber("FG_CXP", 8))
      .AddFrameGrabber(Grabber("FG_XOF", 16))
      .AddCamera(zt_fixture::MakeCamera("G1", 0x1))
      .AddCamera(zt_fixture::MakeCamera("U1", 0x4))
      .AddCamera(zt_fixture::MakeCamera("E1", 0x40, "FG_GEV"))
      .AddCamera(zt_fixture::MakeCamera("L1", 0x80, "FG_CL"))
      .AddCamera(zt_fixture::MakeCamera("C1", 0x100, "FG_CXP"))
      .AddCamera(zt_fixture::MakeCamera("C2", 0x100, "FG_CXP"))
      .AddCamera(zt_fixture::MakeCamera("X1", 0x200, "FG_XOF"));
  // The setup has to be on disk before the producer is asked to update its lists.
  ASSERT_TRUE(kit.Write());
  const CGenTLProducer &p = m_producer;

  ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
  // Starts at 9 so that the expected 0 must have been written by the call. A fresh transport layer
  // lists nothing until its first update.
  uint32_t nNum = 9;
  ASSERT_EQ(p.TLGetNumInterfaces(hTL, &nNum), GC_ERR_SUCCESS);
  EXPECT_EQ(nNum, 0u);
  bool8_t bChanged = 0;
  ASSERT_EQ(p.TLUpdateInterfaceList(hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 1);
  ASSERT_EQ(p.TLGetNumInterfaces(hTL, &nNum), GC_ERR_SUCCESS);
  // Two built-in interfaces plus five grabbers, less the one off line, make 6. The check is fatal
  // because the loop below indexes the table of six rows with this count.
  ASSERT_EQ(nNum, 6u);

  // Rows stand in the order the producer lists the interfaces: the built-in ones first, then the
  // grabbers in the order they were added.
  const struct {
    const char *pID;
    const char *pType;
    std::vector<std::string> vecSerials;
    const char *pDeviceType;
  } expected[] = {
      {"Virtual GigE Vision", "VIRGEV", {"G1"}, "VIRGEV"}, {"Virtual USB3 Vision", "VIRU3V", {"U1"}, "VIRU3V"},
      {"FG_GEV", "VIRTLGEV", {"E1"}, "VIRTLGEV"},          {"FG_CL", "VIRTLCL", {"L1"}, "VIRTLCL"},
      {"FG_CXP", "VIRTLCXP", {"C1", "C2"}, "VIRTLCXP"},    {"FG_XOF", "VIRTLXoF", {"X1"}, "VIRTLXoF"},
  };
  std::vector<IF_HANDLE> vecHandles;
  for (uint32_t i = 0; i < nNum; ++i) {
    const auto &c = expected[i];
    ASSERT_EQ(InterfaceID(hTL, i), c.pID);
    char chType[64] = {};
    size_t nSize = sizeof(chType);
    INFO_DATATYPE iType = 0;
    ASSERT_EQ(p.TLGetInterfaceInfo(hTL, c.pID, INTERFACE_INFO_TLTYPE, &iType, chType, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chType, c.pType);

    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(p.TLOpenInterface(hTL, c.pID, &hIface), GC_ERR_SUCCESS) << c.pID;
    vecHandles.push_back(hIface);
    TL_HANDLE hParent = nullptr;
    ASSERT_EQ(p.IFGetParentTL(hIface, &hParent), GC_ERR_SUCCESS);
    EXPECT_EQ(hParent, hTL);
    // Reset because the call above used the same variable for its own size.
    nSize = sizeof(chType);
    ASSERT_EQ(p.IFGetInfo(hIface, INTERFACE_INFO_ID, &iType, chType, &nSize), GC_ERR_SUCCESS);
    EXPECT_STREQ(chType, c.pID);

    // An interface has its own device list, which is also empty until IFUpdateDeviceList runs on
    // that interface.
    uint32_t nDevices = 9;
    ASSERT_EQ(p.IFGetNumDevices(hIface, &nDevices), GC_ERR_SUCCESS);
    EXPECT_EQ(nDevices, 0u);
    ASSERT_EQ(p.IFUpdateDeviceList(hIface, &bChanged, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFGetNumDevices(hIface, &nDevices), GC_ERR_SUCCESS);
    std::vector<std::string> vecSerials;
    for (uint32_t d = 0; d < nDevices; ++d) {
      char chID[64] = {};
      nSize = sizeof(chID);
      ASSERT_EQ(p.IFGetDeviceID(hIface, d, chID, &nSize), GC_ERR_SUCCESS);
      // The ID returned is the serial the camera was made with, which also gives its model name:
      // G1 has ModelG1.
      vecSerials.push_back(chID);
      EXPECT_EQ(DeviceText(hIface, chID, DEVICE_INFO_TLTYPE), c.pDeviceType);
      EXPECT_EQ(DeviceText(hIface, chID, DEVICE_INFO_MODEL), "Model" + std::string(chID));
    }
    EXPECT_EQ(vecSerials, c.vecSerials) << c.pID;
  }

  // Close one in the middle, then the transport layer closes the rest.
  ASSERT_EQ(p.IFClose(vecHandles[2]), GC_ERR_SUCCESS);
  ASSERT_EQ(p.TLClose(hTL), GC_ERR_SUCCESS);
  // Entry 2, FG_GEV, was closed by hand and the other five by TLClose. All six handles must now be
  // refused, as must the transport layer's own handle below.
  for (IF_HANDLE hIface : vecHandles) {
    uint32_t nDevices = 0;
    EXPECT_EQ(p.IFGetNumDevices(hIface, &nDevices), GC_ERR_INVALID_HANDLE);
  }
  EXPECT_EQ(p.TLGetNumInterfaces(hTL, &nNum), GC_ERR_INVALID_HANDLE);

  // A new transport layer opens every interface again.
  ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
  // The changed flag is optional and may be null. The update cannot be skipped, as a new transport
  // layer starts with an empty list.
  ASSERT_EQ(p.TLUpdateInterfaceList(hTL, nullptr, 0), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  // This interface was still open when the previous transport layer closed, so success here shows
  // that it was released.
  EXPECT_EQ(p.TLOpenInterface(hTL, "FG_CXP", &hIface), GC_ERR_SUCCESS);
  // The off-line grabber was never listed, so its ID counts as unknown.
  EXPECT_EQ(p.TLOpenInterface(hTL, "FG_OFF", &hIface), GC_ERR_INVALID_ID);
  // Closing the library closes what is still open.
  ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  // After GCCloseLib the library answers as it did before GCInitLib, which the next test relies
  // on.
  EXPECT_EQ(p.TLOpen(&hTL), GC_ERR_NOT_INITIALIZED);
}

TEST_F(ConsumerE2E, ExportedFunctionsAnswerTheirChecks) {
  const CGenTLProducer &p = m_producer;
  int nDummy = 0;
  // A non-null address that the producer never handed out, so it passes null checks and must fail
  // the handle lookup.
  void *h = &nDummy;
  char chText[64];
  size_t nSize = sizeof(chText);
  uint32_t nValue = 0;
  INFO_DATATYPE iType = 0;
  void *pOut = nullptr;
  // The result field is filled by calling the function in the initializer, so the calls happen in
  // row order while the array is built. The later loop only compares.
  struct Row {
    const char *pName;
    GC_ERROR nRet;
    GC_ERROR nExpected;
  };
  // Must be built before GCInitLib. The rows also fix the order of checks: a null output is
  // reported ahead of the missing initialization, and EventFlush answers not implemented in either
  // state.
  const Row before[] = {
      {"TLOpen", p.TLOpen(&pOut), GC_ERR_NOT_INITIALIZED},
      {"TLGetNumInterfaces", p.TLGetNumInterfaces(h, &nValue), GC_ERR_NOT_INITIALIZED},
      {"TLOpenInterface null out", p.TLOpenInterface(h, "x", nullptr), GC_ERR_INVALID_PARAMETER},
      {"IFClose", p.IFClose(h), GC_ERR_NOT_INITIALIZED},
      {"IFGetDeviceInfo", p.IFGetDeviceInfo(h, "x", 0, &iType, chText, &nSize), GC_ERR_NOT_INITIALIZED},
      {"EventFlush", p.EventFlush(h), GC_ERR_NOT_IMPLEMENTED},
      {"EventKill", p.EventKill(h), GC_ERR_NOT_INITIALIZED},
  };
  for (const Row &r : before) EXPECT_EQ(r.nRet, r.nExpected) << "before init: " << r.pName;

  ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(p.TLOpen(&hTL), GC_ERR_SUCCESS);
  ASSERT_EQ(p.TLUpdateInterfaceList(hTL, nullptr, 0), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  // Needed by the rows below that use hIface and by the one that opens the same interface twice.
  ASSERT_EQ(p.TLOpenInterface(hTL, "Virtual USB3 Vision", &hIface), GC_ERR_SUCCESS);
  // Index 2 is out of range because no grabbers are set up here, which leaves the two built-in
  // interfaces at 0 and 1. Device index 0 fails because this interface's list was never updated.
  // The row with a null type also passes an unknown ID, so it shows that parameters are checked
  // before the ID.
  const Row after[] = {
      {"TLOpen twice", p.TLOpen(&pOut), GC_ERR_RESOURCE_IN_USE},
      {"TLGetInfo other", p.TLGetInfo(h, TL_INFO_ID, &iType, chText, &nSize), GC_ERR_INVALID_HANDLE},
      {"TLGetInterfaceID index", p.TLGetInterfaceID(hTL, 2, chText, &nSize), GC_ERR_INVALID_INDEX},
      {"TLGetInterfaceID null size", p.TLGetInterfaceID(hTL, 0, chText, nullptr), GC_ERR_INVALID_PARAMETER},
      {"TLGetInterfaceInfo unknown", p.TLGetInterfaceInfo(hTL, "x", 0, &iType, chText, &nSize), GC_ERR_INVALID_ID},
      {"TLOpenInterface unknown", p.TLOpenInterface(hTL, "x", &pOut), GC_ERR_INVALID_ID},
      {"TLOpenInterface twice", p.TLOpenInterface(hTL, "Virtual USB3 Vision", &pOut), GC_ERR_RESOURCE_IN_USE},
      {"IFClose other", p.IFClose(h), GC_ERR_INVALID_HANDLE},
      {"IFGetInfo other", p.IFGetInfo(h, 0, &iType, chText, &nSize), GC_ERR_INVALID_HANDLE},
      {"IFGetNumDevices null", p.IFGetNumDevices(hIface, nullptr), GC_ERR_INVALID_PARAMETER},
      {"IFGetDeviceID index", p.IFGetDeviceID(hIface, 0, chText, &nSize), GC_ERR_INVALID_INDEX},
      {"IFGetDeviceInfo unknown", p.IFGetDeviceInfo(hIface, "x", 0, &iType, chText, &nSize), GC_ERR_INVALID_ID},
      {"IFGetDeviceInfo null type", p.IFGetDeviceInfo(hIface, "x", 0, nullptr, chText, &nSize),
       GC_ERR_INVALID_PARAMETER},
      {"IFGetParentTL null", p.IFGetParentTL(hIface, nullptr), GC_ERR_INVALID_PARAMETER},
      {"IFUpdateDeviceList other", p.IFUpdateDeviceList(h, nullptr, 0), GC_ERR_INVALID_HANDLE},
      {"EventKill other", p.EventKill(h), GC_ERR_INVALID_HANDLE},
  };
  for (const Row &r : after) EXPECT_EQ(r.nRet, r.nExpected) << r.pName;
  // The transport layer and the interface are still open here, and closing the library must
  // succeed all the same.
  EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}

}  // namespace
