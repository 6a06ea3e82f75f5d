// One table over all 64 exports: the order of the checks (library flag,
// handle, pointers, kind) and the special answers of the export layer.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LcCoreFakes.h"
#include "TempWorkDir.h"
#include "ZtGenTL.h"

namespace {

::testing::Environment *const g_pWorkDir = ::testing::AddGlobalTestEnvironment(new CTempWorkDir);

// Tells the tests what handle an export takes and how it answers a bad one. Library and None take
// no handle. PortNotImpl refuses a null handle but answers "not implemented" for an unknown one,
// and Parts answers "not implemented" for both.
enum class Kind { Library, None, Port, PortNotImpl, EventSrc, Event, TL, IF, Dev, DS, Parts };

// Storage every row's pointers point into.
struct Args {
  // "IF0" is an ID that the fake transport layer accepts, so the rows that open an interface by ID
  // can get as far as the operation.
  char text[64] = "IF0";
  char text2[64] = {0};
  size_t size = 4;
  // Capacity of text2. Calls may change it, which is one reason why the tests build a new Args for
  // each call.
  size_t size2 = 64;
  INFO_DATATYPE type = 0;
  uint32_t u32 = 0;
  bool8_t b8 = 0;
  void *ptr = nullptr;
  void *ptr2 = nullptr;
  EVENT_HANDLE event = nullptr;
  PORT_REGISTER_STACK_ENTRY entries[1] = {};
  SINGLE_CHUNK_DATA chunks[1] = {};
  int bufferObject = 0;
};

// One export. nPointers counts the arguments that must not be null; the tests null them one at a
// time with the masks 1, 2, 4 and so on. Pointers that a row passes without P() are outside that
// count.
struct Row {
  const char *pName;
  Kind kind;
  int nPointers;
  // Calls the export with the handle; bit i of the mask nulls pointer i.
  std::function<GC_ERROR(void *, unsigned, Args &)> call;
};

// Returns null when bit nIndex of the mask is set, otherwise p. With mask 2, pointer 1 becomes
// null and pointer 0 stays; mask 0 keeps them all.
template <class T>
T *P(unsigned nMask, int nIndex, T *p) {
  return ((nMask >> nIndex) & 1u) != 0 ? nullptr : p;
}

// Builds a Row whose name is the spelling of the export, which the coverage test compares with the
// export list. The body uses the lambda's parameters h, m and a, and the void casts keep rows that
// leave one out free of warnings. Commas inside the call's parentheses do not split the macro
// argument.
#define ROW(name, kind, n, body)                                                                               \
  Row {                                                                                                        \
#name, Kind::kind, n, [](void *h, unsigned m, Args &a) -> GC_ERROR { (void)h; (void)m; (void)a; return body; } \
  }

// The table is built on the first call and shared by the tests. GCInitLib and GCCloseLib have a
// constant in place of a call, so that running a row cannot change the initialisation count; they
// are listed for the sake of the coverage check.
const std::vector<Row> &Rows() {
  static const std::vector<Row> s_rows = {
      ROW(GCGetInfo, Library, 0, GCGetInfo(TL_INFO_ID, &a.type, a.text2, &a.size2)),
      ROW(GCGetLastError, Library, 0, GCGetLastError(reinterpret_cast<GC_ERROR *>(&a.u32), a.text2, &a.size2)),
      ROW(GCInitLib, Library, 0, GC_ERR_SUCCESS),
      ROW(GCCloseLib, Library, 0, GC_ERR_SUCCESS),
      ROW(GCReadPort, Port, 2, GCReadPort(h, 0, P(m, 0, a.text2), P(m, 1, &a.size))),
      ROW(GCWritePort, Port, 2, GCWritePort(h, 0, P(m, 0, a.text2), P(m, 1, &a.size))),
      ROW(GCGetPortURL, Port, 1, GCGetPortURL(h, a.text2, P(m, 0, &a.size2))),
      ROW(GCGetPortInfo, Port, 2, GCGetPortInfo(h, 0, P(m, 0, &a.type), a.text2, P(m, 1, &a.size2))),
      ROW(GCRegisterEvent, EventSrc, 1, GCRegisterEvent(h, EVENT_NEW_BUFFER, P(m, 0, &a.event))),
      ROW(GCUnregisterEvent, EventSrc, 0, GCUnregisterEvent(h, EVENT_NEW_BUFFER)),
      ROW(GCGetNumPortURLs, PortNotImpl, 1, GCGetNumPortURLs(h, P(m, 0, &a.u32))),
      ROW(GCGetPortURLInfo, PortNotImpl, 2, GCGetPortURLInfo(h, 0, 0, P(m, 0, &a.type), a.text2, P(m, 1, &a.size2))),
      ROW(GCReadPortStacked, Port, 2, GCReadPortStacked(h, P(m, 0, a.entries), P(m, 1, &a.size))),
      ROW(GCWritePortStacked, Port, 2, GCWritePortStacked(h, P(m, 0, a.entries), P(m, 1, &a.size))),
      ROW(EventGetData, Event, 0, EventGetData(h, a.text2, &a.size2, 0)),
      ROW(EventGetDataInfo, Event, 0, EventGetDataInfo(h, a.text, 4, 0, &a.type, a.text2, &a.size2)),
      ROW(EventGetInfo, Event, 0, EventGetInfo(h, 0, &a.type, a.text2, &a.size2)),
      ROW(EventFlush, Event, 0, EventFlush(h)),
      ROW(EventKill, Event, 0, EventKill(h)),
      ROW(TLOpen, None, 1, TLOpen(P(m, 0, &a.ptr))),
      ROW(TLClose, TL, 0, TLClose(h)),
      ROW(TLGetInfo, TL, 2, TLGetInfo(h, TL_INFO_ID, P(m, 0, &a.type), a.text2, P(m, 1, &a.size2))),
      ROW(TLGetNumInterfaces, TL, 1, TLGetNumInterfaces(h, P(m, 0, &a.u32))),
      ROW(TLGetInterfaceID, TL, 1, TLGetInterfaceID(h, 0, a.text2, P(m, 0, &a.size2))),
      ROW(TLGetInterfaceInfo, TL, 3,
          TLGetInterfaceInfo(h, P(m, 0, a.text), 0, P(m, 1, &a.type), a.text2, P(m, 2, &a.size2))),
      ROW(TLOpenInterface, TL, 2, TLOpenInterface(h, P(m, 0, a.text), P(m, 1, &a.ptr))),
      ROW(TLOpenInterfaceWithAccessFlag, TL, 2, TLOpenInterfaceWithAccessFlag(h, P(m, 0, a.text), P(m, 1, &a.ptr), 3)),
      ROW(TLUpdateInterfaceList, TL, 0, TLUpdateInterfaceList(h, &a.b8, 0)),
      ROW(IFClose, IF, 0, IFClose(h)),
      ROW(IFGetInfo, IF, 2, IFGetInfo(h, 0, P(m, 0, &a.type), a.text2, P(m, 1, &a.size2))),
      ROW(IFGetNumDevices, IF, 1, IFGetNumDevices(h, P(m, 0, &a.u32))),
      ROW(IFGetDeviceID, IF, 1, IFGetDeviceID(h, 0, a.text2, P(m, 0, &a.size2))),
      ROW(IFUpdateDeviceList, IF, 0, IFUpdateDeviceList(h, &a.b8, 0)),
      ROW(IFGetDeviceInfo, IF, 3, IFGetDeviceInfo(h, P(m, 0, a.text), 0, P(m, 1, &a.type), a.text2, P(m, 2, &a.size2))),
      ROW(IFSetRemoteDeviceIP, IF, 1, IFSetRemoteDeviceIP(h, P(m, 0, a.text), 1, 2)),
      ROW(IFSetRemoteDeviceIPConfig, IF, 1, IFSetRemoteDeviceIPConfig(h, P(m, 0, a.text), 1)),
      ROW(IFOpenDevice, IF, 2, IFOpenDevice(h, P(m, 0, a.text), 3, P(m, 1, &a.ptr))),
      ROW(IFGetParentTL, IF, 1, IFGetParentTL(h, P(m, 0, &a.ptr))),
      ROW(IFGetVersionString, IF, 2, IFGetVersionString(h, P(m, 0, a.text2), 64, P(m, 1, a.text), 64)),
      ROW(DevGetPort, Dev, 1, DevGetPort(h, P(m, 0, &a.ptr))),
      ROW(DevGetNumDataStreams, Dev, 1, DevGetNumDataStreams(h, P(m, 0, &a.u32))),
      ROW(DevGetDataStreamID, Dev, 1, DevGetDataStreamID(h, 0, a.text2, P(m, 0, &a.size2))),
      ROW(DevOpenDataStream, Dev, 2, DevOpenDataStream(h, P(m, 0, a.text), P(m, 1, &a.ptr))),
      ROW(DevGetInfo, Dev, 2, DevGetInfo(h, 0, P(m, 0, &a.type), a.text2, P(m, 1, &a.size2))),
      ROW(DevClose, Dev, 0, DevClose(h)),
      ROW(DevGetParentIF, Dev, 1, DevGetParentIF(h, P(m, 0, &a.ptr))),
      ROW(DSAnnounceBuffer, DS, 2, DSAnnounceBuffer(h, P(m, 0, a.text2), 64, nullptr, P(m, 1, &a.ptr))),
      ROW(DSAllocAndAnnounceBuffer, DS, 1, DSAllocAndAnnounceBuffer(h, 64, nullptr, P(m, 0, &a.ptr))),
      ROW(DSFlushQueue, DS, 0, DSFlushQueue(h, ACQ_QUEUE_ALL_DISCARD)),
      ROW(DSStartAcquisition, DS, 0, DSStartAcquisition(h, 0, 1)),
      ROW(DSStopAcquisition, DS, 0, DSStopAcquisition(h, 0)),
      ROW(DSGetInfo, DS, 2, DSGetInfo(h, 0, P(m, 0, &a.type), a.text2, P(m, 1, &a.size2))),
      ROW(DSGetBufferID, DS, 1, DSGetBufferID(h, 0, P(m, 0, &a.ptr))),
      ROW(DSClose, DS, 0, DSClose(h)),
      ROW(DSRevokeBuffer, DS, 2, DSRevokeBuffer(h, P(m, 0, &a.bufferObject), P(m, 1, &a.ptr), &a.ptr2)),
      ROW(DSQueueBuffer, DS, 1, DSQueueBuffer(h, P(m, 0, &a.bufferObject))),
      ROW(DSGetBufferInfo, DS, 1, DSGetBufferInfo(h, P(m, 0, &a.bufferObject), 0, &a.type, a.text2, &a.size2)),
      ROW(DSGetBufferChunkData, DS, 2, DSGetBufferChunkData(h, P(m, 0, &a.bufferObject), a.chunks, P(m, 1, &a.size))),
      ROW(DSGetParentDev, DS, 1, DSGetParentDev(h, P(m, 0, &a.ptr))),
      ROW(DSGetNumBufferParts, Parts, 0, DSGetNumBufferParts(h, nullptr, nullptr)),
      ROW(DSGetBufferPartInfo, Parts, 0, DSGetBufferPartInfo(h, nullptr, 0, 0, nullptr, nullptr, nullptr)),
      ROW(GCLoadUpgradeFile, Port, 1, GCLoadUpgradeFile(h, P(m, 0, a.text))),
      ROW(GCGetUpgradeProcess, Port, 1, GCGetUpgradeProcess(h, P(m, 0, reinterpret_cast<int32_t *>(&a.u32)))),
      ROW(GCSetConfigIntValue, Port, 0, GCSetConfigIntValue(h, 1, 2)),
  };
  return s_rows;
}

// Fresh objects of every kind, destroyed again after each row.
struct LiveHandles {
  // Registers one object of each module kind. As every row gets a new set, a row that closes its
  // object cannot disturb the next one.
  LiveHandles() {
    hTL = NewHandle<CFakeTL>();
    hIF = NewHandle<CFakeIF>();
    hDev = NewHandle<CFakeDev>();
    hDS = NewHandle<CFakeDS>();
  }
  ~LiveHandles() {
    // The result is ignored because the row may have closed one of these already, as TLClose and
    // DSClose can.
    for (void *h : {hTL, hIF, hDev, hDS}) (void)DestroyHandle(h);
  }
  // Picks the live object that suits the row's kind. Port and event-source rows get the interface,
  // and so do the rows whose calls ignore the handle, such as TLOpen.
  void *For(Kind kind) const {
    switch (kind) {
      case Kind::TL:
        return hTL;
      case Kind::IF:
        return hIF;
      case Kind::Dev:
        return hDev;
      case Kind::DS:
        return hDS;
      default:
        return hIF;
    }
  }
  // A live module of another kind than the row's.
  void *Other(Kind kind) const { return kind == Kind::TL ? hIF : hTL; }
  void *hTL, *hIF, *hDev, *hDS;
};

class DispatchTest : public ::testing::Test {
 protected:
  // The fake creators are in place before the library is initialised, so every object an export
  // creates in these tests comes from them unless a test installs others.
  void SetUp() override {
    InstallFakeCreators();
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  }
  // Closes the library until the count is back at zero, however often a test initialised it. The
  // count belongs to the process, and the test of the uninitialised answers depends on finding it
  // at zero.
  void TearDown() override {
    while (GetInitCount() > 0) (void)GCCloseLib();
    SetModuleCreators(SModuleCreators{});
  }
};

// False for the rows that have no handle argument, for which null and unknown handles mean
// nothing.
bool HasHandle(Kind kind) { return kind != Kind::Library && kind != Kind::None; }

}  // namespace

// Compares the names in the table with the export lists of the header, so an export added there
// without a row here fails.
TEST(DispatchTable, CoversExactlyTheExports) {
  std::set<std::string> expected;
// The header's lists apply this macro to each export; it keeps the name and drops the argument
// list.
#define ZT_NAME(name, args) expected.insert(#name);
  ZT_GENTL_FUNCTIONS(ZT_NAME)
  ZT_GENTL_LC_EXTENSION_FUNCTIONS(ZT_NAME)
#undef ZT_NAME
  std::set<std::string> rows;
  for (const Row &row : Rows()) rows.insert(row.pName);
  // The comparison of the two sets would still hold if an export vanished from both the header and
  // the table. The fixed count catches that.
  EXPECT_EQ(expected.size(), 64u);
  EXPECT_EQ(rows, expected);
}

// Uses TEST and not the fixture, so GCInitLib has not run. The handle is the address of a local
// variable, which shows that the library flag is checked before the handle.
TEST(DispatchTable, EveryExportButInitAnswersNotInitialisedBeforeGCInitLib) {
  int nStack = 0;
  for (const Row &row : Rows()) {
    if (row.kind == Kind::Library) continue;
    Args args;
    EXPECT_EQ(row.call(&nStack, 0, args), GC_ERR_NOT_INITIALIZED) << row.pName;
  }
  Args args;
  // The rows of kind Library were skipped above, two of them being constants, so the real
  // functions are called here.
  EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(GCGetInfo(TL_INFO_ID, &args.type, args.text2, &args.size2), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(GCGetLastError(reinterpret_cast<GC_ERROR *>(&args.u32), args.text2, &args.size2), GC_ERR_NOT_INITIALIZED);
}

TEST_F(DispatchTest, NullAndUnknownHandles) {
  int nUnknown = 0;
  for (const Row &row : Rows()) {
    if (!HasHandle(row.kind)) continue;
    Args args;
    // A null handle is refused even by the PortNotImpl exports: GCGetNumPortURLs answers "invalid
    // handle" for null but "not implemented" for an unknown address.
    const GC_ERROR nNull = row.kind == Kind::Parts ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_HANDLE;
    EXPECT_EQ(row.call(nullptr, 0, args), nNull) << row.pName;
    // An address that no record holds is never dereferenced.
    const GC_ERROR nUnknownCode =
        row.kind == Kind::Parts || row.kind == Kind::PortNotImpl ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_HANDLE;
    // The first call may have written to its arguments, so the second one gets new ones.
    Args freshArgs;
    EXPECT_EQ(row.call(&nUnknown, 0, freshArgs), nUnknownCode) << row.pName;
  }
}

// Nulls one required pointer at a time, first with an unknown handle and then with a live one.
// GCReadPort has two such pointers and is called with mask 1 and mask 2.
TEST_F(DispatchTest, EachRequiredPointerAnswersInvalidParameter) {
  int nUnknown = 0;
  for (const Row &row : Rows()) {
    for (int i = 0; i < row.nPointers; ++i) {
      Args unknownArgs;
      // Pointers are checked before the look-up.
      EXPECT_EQ(row.call(&nUnknown, 1u << i, unknownArgs), GC_ERR_INVALID_PARAMETER) << row.pName << " pointer " << i;
      LiveHandles live;
      Args args;
      // Taken after the live objects exist, so the comparison below detects both an object left
      // behind by a refused open and one destroyed by a refused close.
      const int nLiveBefore = LiveFakes().load();
      EXPECT_EQ(row.call(live.For(row.kind), 1u << i, args), GC_ERR_INVALID_PARAMETER) << row.pName << " pointer " << i;
      EXPECT_EQ(LiveFakes().load(), nLiveBefore) << row.pName;
    }
  }
}

// Hands each module export a live object of another kind, for example a transport layer to
// DSClose. The refusal has to come before anything is done to the object.
TEST_F(DispatchTest, WrongKindAnswersNotImplementedAndLeavesTheObject) {
  for (const Row &row : Rows()) {
    // The other kinds either accept more than one kind of module or have a rule of their own,
    // tested elsewhere.
    if (row.kind != Kind::TL && row.kind != Kind::IF && row.kind != Kind::Dev && row.kind != Kind::DS) continue;
    LiveHandles live;
    Args args;
    const int nLiveBefore = LiveFakes().load();
    EXPECT_EQ(row.call(live.Other(row.kind), 0, args), GC_ERR_NOT_IMPLEMENTED) << row.pName;
    EXPECT_EQ(LiveFakes().load(), nLiveBefore) << row.pName;
    // The object is still registered and usable.
    CHandleUse<CHandleObject> use;
    // The use is declared after live and therefore ends first. Were it still held when live is
    // destroyed, the destruction would have to wait for it.
    EXPECT_EQ(use.Find(live.Other(row.kind)), GC_ERR_SUCCESS) << row.pName;
  }
}

// Events are not looked up among the modules, so a module handle counts as unknown here and not as
// one of the wrong kind.
TEST_F(DispatchTest, ModuleHandlesAreNoEventHandles) {
  for (const Row &row : Rows()) {
    if (row.kind != Kind::Event) continue;
    LiveHandles live;
    Args args;
    EXPECT_EQ(row.call(live.hTL, 0, args), GC_ERR_INVALID_HANDLE) << row.pName;
  }
}

// Checks that a suitable handle with valid pointers passes every check of the export layer. What
// the fake module then answers is left open; the test excludes just the three codes that those
// checks give.
TEST_F(DispatchTest, RightKindReachesTheOperation) {
  for (const Row &row : Rows()) {
    // Event rows are left out because LiveHandles has no event object, and Parts rows because they
    // never look at their handle.
    if (!HasHandle(row.kind) || row.kind == Kind::Event || row.kind == Kind::Parts) continue;
    LiveHandles live;
    Args args;
    const GC_ERROR nRet = row.call(live.For(row.kind), 0, args);
    EXPECT_NE(nRet, GC_ERR_INVALID_HANDLE) << row.pName;
    EXPECT_NE(nRet, GC_ERR_INVALID_PARAMETER) << row.pName;
    EXPECT_NE(nRet, GC_ERR_NOT_INITIALIZED) << row.pName;
  }
  // Module defaults answer -1003 (an interface has no SetConfigIntValue).
  LiveHandles live;
  EXPECT_EQ(GCSetConfigIntValue(live.hIF, 1, 2), GC_ERR_NOT_IMPLEMENTED);
  // The missing pointer wins over the fixed "not implemented", so the pointer check comes first
  // for these exports too.
  EXPECT_EQ(GCGetNumPortURLs(live.hIF, nullptr), GC_ERR_INVALID_PARAMETER);
}

// A close export refuses a handle of another kind and leaves it registered, so the matching close
// still works afterwards. Once closed, the handle is unknown, and a second close answers "invalid
// handle".
TEST_F(DispatchTest, TLCloseClosesOnlyTransportLayers) {
  void *hIF = NewHandle<CFakeIF>();
  EXPECT_EQ(TLClose(hIF), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(CountHandles<IIFModule>(), 1u);
  EXPECT_EQ(IFClose(hIF), GC_ERR_SUCCESS);
  EXPECT_EQ(CountHandles<IIFModule>(), 0u);
  void *hTL = NewHandle<CFakeTL>();
  EXPECT_EQ(TLClose(hTL), GC_ERR_SUCCESS);
  EXPECT_EQ(TLClose(hTL), GC_ERR_INVALID_HANDLE);
}

TEST_F(DispatchTest, TLOpenCreatesANewTransportLayerEachTime) {
  TL_HANDLE hFirst = nullptr, hSecond = nullptr;
  ASSERT_EQ(TLOpen(&hFirst), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpen(&hSecond), GC_ERR_SUCCESS);
  EXPECT_NE(hFirst, hSecond);
  INFO_DATATYPE iType = 0;
  char chText[8] = {0};
  size_t nSize = sizeof(chText);
  EXPECT_EQ(TLGetInfo(hFirst, TL_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, "LC");
  // A failing Init destroys the new object again and answers its code.
  CFakeTL::InitResult() = GC_ERR_IO;
  // Counted while the first two transport layers are open; the failed opening must bring the
  // number back to exactly this.
  const int nLive = LiveFakes().load();
  TL_HANDLE hThird = nullptr;
  EXPECT_EQ(TLOpen(&hThird), GC_ERR_IO);
  EXPECT_EQ(hThird, nullptr);
  EXPECT_EQ(LiveFakes().load(), nLive);
  // The result is static and outlives the test, so it has to be reset or later openings would fail
  // too.
  CFakeTL::InitResult() = 0;
  // Without a transport-layer class nothing can be opened.
  SetModuleCreators(SModuleCreators{});
  EXPECT_EQ(TLOpen(&hThird), GC_ERR_NOT_IMPLEMENTED);
}

namespace {

// A transport layer that its handle reaches only once Init worked; Init
// notes what a look-up of its own handle answered meanwhile.
class CUnpublishedTL : public CFakeTL {
 public:
  // With false, the handle is published after Init has succeeded and not when the object is
  // created.
  bool ReachableOnCreate() const override { return false; }
  int Init() override {
    CHandleUse<ITLModule> use;
    // The look-up goes by the address of the CHandleObject part, hence the cast: with several base
    // classes that address may differ from this.
    s_nFoundDuringInit = use.Find(static_cast<CHandleObject *>(this));
    return CFakeTL::Init();
  }
  // Static, because the test has a handle but no pointer to the object.
  static int s_nFoundDuringInit;
};
// Starts at the success code, so the test, which expects "invalid handle", also fails if Init
// never ran.
int CUnpublishedTL::s_nFoundDuringInit = 0;

}  // namespace

TEST_F(DispatchTest, ObjectIsReachableByItsHandleOnlyOnceItsInitWorked) {
  SModuleCreators creators{};
  // The other creators stay empty; this test opens transport layers and nothing else.
  creators.pfnCreateTransportLayer = &CreateFake<ITLModule, CUnpublishedTL>;
  SetModuleCreators(creators);
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
  EXPECT_EQ(CUnpublishedTL::s_nFoundDuringInit, GC_ERR_INVALID_HANDLE);
  char chText[8] = {0};
  size_t nSize = sizeof(chText);
  INFO_DATATYPE iType = 0;
  // The same handle that Init could not find is valid after TLOpen has returned.
  EXPECT_EQ(TLGetInfo(hTL, TL_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
  // A failing Init leaves nothing reachable or alive.
  CFakeTL::InitResult() = GC_ERR_IO;
  const int nLive = LiveFakes().load();
  TL_HANDLE hFailed = nullptr;
  EXPECT_EQ(TLOpen(&hFailed), GC_ERR_IO);
  CFakeTL::InitResult() = 0;
  EXPECT_EQ(LiveFakes().load(), nLive);
  EXPECT_EQ(TLClose(hTL), GC_ERR_SUCCESS);
}

TEST_F(DispatchTest, InterfaceOpenAndCloseSequences) {
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
  IF_HANDLE hIF = nullptr, hAgain = nullptr;
  ASSERT_EQ(TLOpenInterface(hTL, "IF0", &hIF), GC_ERR_SUCCESS);
  // Already open: -1004, the first opening stays intact and nothing is left over.
  const int nLive = LiveFakes().load();
  EXPECT_EQ(TLOpenInterface(hTL, "IF0", &hAgain), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(TLOpenInterface(hTL, "nope", &hAgain), GC_ERR_INVALID_ID);
  EXPECT_EQ(TLOpenInterfaceWithAccessFlag(hTL, "IF1", &hAgain, 7), GC_ERR_INVALID_PARAMETER);
  // Covers the three refusals above together: an opening that creates its interface before it
  // finds the ID taken or unknown has to destroy it again.
  EXPECT_EQ(LiveFakes().load(), nLive);
  TL_HANDLE hParent = nullptr;
  EXPECT_EQ(IFGetParentTL(hIF, &hParent), GC_ERR_SUCCESS);
  EXPECT_EQ(hParent, hTL);
  // Holds a use of the transport layer, so that the test can read its list of interfaces directly
  // before and after IFClose.
  CHandleUse<CFakeTL> tl;
  ASSERT_EQ(tl.Find(hTL), GC_ERR_SUCCESS);
  EXPECT_EQ(tl->OpenInterfaces(), 1u);
  // IFClose makes the transport layer forget the interface.
  EXPECT_EQ(IFClose(hIF), GC_ERR_SUCCESS);
  EXPECT_EQ(tl->OpenInterfaces(), 0u);
  tl.Reset();
  EXPECT_EQ(IFClose(hIF), GC_ERR_INVALID_HANDLE);
}

// The first three calls share an unknown handle, so their differing answers show the order: access
// values 1 and 0 are decided before the look-up, while 3 goes on to it.
TEST_F(DispatchTest, IFOpenDeviceAccessValuesAndRefusedDevices) {
  int nUnknown = 0;
  DEV_HANDLE hDev = nullptr;
  EXPECT_EQ(IFOpenDevice(&nUnknown, "D", 1, &hDev), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(IFOpenDevice(&nUnknown, "D", 0, &hDev), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(IFOpenDevice(&nUnknown, "D", 3, &hDev), GC_ERR_INVALID_HANDLE);
  void *hIF = NewHandle<CFakeIF>();
  // The interface is found this time but the device is refused. The caller's handle must stay null
  // and no device object may remain.
  EXPECT_EQ(IFOpenDevice(hIF, "D", 3, &hDev), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(hDev, nullptr);
  EXPECT_EQ(CountHandles<IDevModule>(), 0u);
  (void)DestroyHandle(hIF);
}

// The size is both input and output: after a failure it must read 0, so that a caller does not
// take the requested length for bytes transferred.
TEST_F(DispatchTest, FailedPortAccessSetsTheSizeToZero) {
  // The constructor argument is the code this fake port answers to each access, here an I/O error.
  void *hPort = NewHandle<CFakePort>(GC_ERR_IO);
  uint8_t chBuffer[8] = {0};
  size_t nSize = 4;
  EXPECT_EQ(GCReadPort(hPort, 0x10, chBuffer, &nSize), GC_ERR_IO);
  EXPECT_EQ(nSize, 0u);
  nSize = 8;
  EXPECT_EQ(GCWritePort(hPort, 0x10, chBuffer, &nSize), GC_ERR_IO);
  EXPECT_EQ(nSize, 0u);
  // A zero write size is refused before the look-up.
  EXPECT_EQ(GCWritePort(hPort, 0x10, chBuffer, &nSize), GC_ERR_INVALID_PARAMETER);
  (void)DestroyHandle(hPort);
  void *hGood = NewHandle<CFakePort>(0);
  nSize = 8;
  EXPECT_EQ(GCReadPort(hGood, 0, chBuffer, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 8u);
  // The last of the eight requested bytes, which shows that the buffer was filled over its full
  // length.
  EXPECT_EQ(chBuffer[7], 0x5A);
  (void)DestroyHandle(hGood);
}

TEST_F(DispatchTest, ExceptionsOfAnyKindStopAtTheExport) {
  void *hPort = NewHandle<CFakePort>(0);
  // The fake port throws in this call. The export has to turn that into an error code, since
  // callers use it through a C interface.
  EXPECT_EQ(GCSetConfigIntValue(hPort, 1, 2), GC_ERR_ERROR);
  // The use taken by the failed call was released: the close does not wait.
  EXPECT_EQ(DestroyHandle(hPort), GC_ERR_SUCCESS);
}

namespace {
struct CThrowingModule : public IDSModule {
  // Throws an int, which a handler for std::exception would not catch.
  CThrowingModule() { throw 7; }
};
struct CRefusingModule : public CCounted<IDSModule> {
  // Here the object is fully constructed before it refuses its handle, so it has to be destroyed
  // again. CCounted makes a forgotten one show up in LiveFakes().
  int OnCreateHandle() override { return -1; }
};
}  // namespace

// Two ways for a creation to fail: the constructor throws, or the finished object refuses its
// handle. Both give the same code, leave the caller's pointer null or the live count unchanged,
// and register nothing.
TEST_F(DispatchTest, CreationFailuresAnswerResourceExhausted) {
  CThrowingModule *pThrowing = nullptr;
  EXPECT_EQ(CreateHandle(&pThrowing), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(pThrowing, nullptr);
  const int nLive = LiveFakes().load();
  CRefusingModule *pRefusing = nullptr;
  EXPECT_EQ(CreateHandle(&pRefusing), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(LiveFakes().load(), nLive);
  EXPECT_EQ(CountHandles<IDSModule>(), 0u);
}

TEST_F(DispatchTest, ClosingATransportLayerClosesItsInterfaces) {
  TL_HANDLE hTL = nullptr;
  IF_HANDLE hFirst = nullptr, hSecond = nullptr;
  ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpenInterface(hTL, "IF0", &hFirst), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpenInterface(hTL, "IF1", &hSecond), GC_ERR_SUCCESS);
  EXPECT_EQ(TLClose(hTL), GC_ERR_SUCCESS);
  // The count covers the transport layer and both interfaces, so zero means the children went with
  // their parent.
  EXPECT_EQ(LiveFakes().load(), 0);
  EXPECT_EQ(IFClose(hFirst), GC_ERR_INVALID_HANDLE);
}

namespace {

// Modules of a producer whose interfaces accept devices, for the device and
// stream sequences that the card itself never reaches.
class CDeviceIF : public CCounted<IIFModule> {
 public:
  // Accepts a device under any ID and remembers the latest one, which the test reads to see
  // whether DevClose reported back.
  int AddDeviceHandle(const char *, DEV_HANDLE hDevice) override {
    m_hDevice = hDevice;
    return 0;
  }
  int DeleteDeviceHandle(DEV_HANDLE hDevice) override {
    if (hDevice == m_hDevice) m_hDevice = nullptr;
    ++m_nDeleted;
    return 0;
  }
  DEV_HANDLE m_hDevice = nullptr;
  int m_nDeleted = 0;
};

// A device that remembers the interface and the remote device given to Init and hands them out
// again as handles. The export layer asks for them when the device is closed, so both must stay
// valid until then.
class CAcceptingDev : public CCounted<IDevModule> {
 public:
  // What Init answers. It is shared by all objects of the class, as the test has to set it before
  // the device exists, and it must be set back to 0 after a failure was tried.
  static std::atomic<int> &InitResult() {
    static std::atomic<int> s_nResult{0};
    return s_nResult;
  }
  int Init(IIFModule *pIface, IRemoteDevModule *pRemote, const char *, DEVICE_ACCESS_FLAGS) override {
    // Converted to CHandleObject before it is stored as void*, because that address is the handle;
    // the address of the IIFModule part need not be the same.
    m_hIface = static_cast<CHandleObject *>(pIface);
    m_hRemote = static_cast<CHandleObject *>(pRemote);
    return InitResult().load();
  }
  int GetRemoteDevice(PORT_HANDLE *phRemote) override {
    *phRemote = m_hRemote;
    return 0;
  }
  int GetParentIF(IF_HANDLE *phIface) override {
    *phIface = m_hIface;
    return 0;
  }
  // Knows the single ID "DS0". Any other is refused, which makes the export layer undo the stream
  // it has just created.
  int AddDataStreamHandle(const char *sID, DS_HANDLE hStream) override {
    if (std::strcmp(sID, "DS0") != 0) return GC_ERR_INVALID_ID;
    m_hStream = hStream;
    return 0;
  }
  int DeleteDataStreamHandle(DS_HANDLE hStream) override {
    if (hStream == m_hStream) m_hStream = nullptr;
    return 0;
  }
  void *m_hIface = nullptr, *m_hRemote = nullptr, *m_hStream = nullptr;
};

class CChildDS : public CCounted<IDSModule> {
 public:
  // The device that a stream names as its parent. The test sets it by hand, since opening a stream
  // does not fill it in, and DSClose depends on it.
  static std::atomic<void *> &Parent() {
    static std::atomic<void *> s_hParent{nullptr};
    return s_hParent;
  }
  int GetParentDev(DEV_HANDLE *phDevice) override {
    *phDevice = Parent().load();
    return 0;
  }
};

}  // namespace

// Follows one device and one stream from opening to closing. CountHandles shows after each step
// which objects are registered.
TEST_F(DispatchTest, DeviceAndStreamOpenAndCloseSequences) {
  SModuleCreators creators{};
  creators.pfnCreateDevice = &CreateFake<IDevModule, CAcceptingDev>;
  creators.pfnCreateRemoteDevice = &CreateFake<IRemoteDevModule, CFakeRemote>;
  creators.pfnCreateDataStream = &CreateFake<IDSModule, CChildDS>;
  SetModuleCreators(creators);
  // Made directly and not through a transport layer, for which this test installs no creator.
  void *hIF = NewHandle<CDeviceIF>();
  DEV_HANDLE hDev = nullptr;
  // A failing device Init undoes the device and its remote device.
  CAcceptingDev::InitResult() = GC_ERR_IO;
  EXPECT_EQ(IFOpenDevice(hIF, "D0", 3, &hDev), GC_ERR_IO);
  EXPECT_EQ(hDev, nullptr);
  EXPECT_EQ(CountHandles<IDevModule>(), 0u);
  // The remote device is created along with the device, so a failing Init must leave neither of
  // them registered.
  EXPECT_EQ(CountHandles<IRemoteDevModule>(), 0u);
  CAcceptingDev::InitResult() = 0;
  ASSERT_EQ(IFOpenDevice(hIF, "D0", 3, &hDev), GC_ERR_SUCCESS);
  EXPECT_EQ(CountHandles<IRemoteDevModule>(), 1u);
  IF_HANDLE hParent = nullptr;
  EXPECT_EQ(DevGetParentIF(hDev, &hParent), GC_ERR_SUCCESS);
  EXPECT_EQ(hParent, hIF);

  DS_HANDLE hStream = nullptr;
  EXPECT_EQ(DevOpenDataStream(hDev, "other", &hStream), GC_ERR_INVALID_ID);
  // The stream object existed when the device refused "other"; the count shows that it was
  // destroyed again.
  EXPECT_EQ(CountHandles<IDSModule>(), 0u);
  ASSERT_EQ(DevOpenDataStream(hDev, "DS0", &hStream), GC_ERR_SUCCESS);
  // A stream without a parent device is left open.
  CChildDS::Parent() = nullptr;
  EXPECT_EQ(DSClose(hStream), GC_ERR_SUCCESS);
  // Success from DSClose does not mean here that the stream is gone: it is still registered, so
  // the same handle can be closed once the parent is set.
  EXPECT_EQ(CountHandles<IDSModule>(), 1u);
  CChildDS::Parent() = hDev;
  EXPECT_EQ(DSClose(hStream), GC_ERR_SUCCESS);
  EXPECT_EQ(CountHandles<IDSModule>(), 0u);

  // DevClose destroys the device and its remote device and tells the interface.
  EXPECT_EQ(DevClose(hDev), GC_ERR_SUCCESS);
  EXPECT_EQ(CountHandles<IDevModule>(), 0u);
  EXPECT_EQ(CountHandles<IRemoteDevModule>(), 0u);
  CHandleUse<CDeviceIF> iface;
  ASSERT_EQ(iface.Find(hIF), GC_ERR_SUCCESS);
  // Cleared by DeleteDeviceHandle, which proves that DevClose reached the interface through the
  // handle the device had kept.
  EXPECT_EQ(iface->m_hDevice, nullptr);
  EXPECT_EQ(DevClose(hDev), GC_ERR_INVALID_HANDLE);
}
