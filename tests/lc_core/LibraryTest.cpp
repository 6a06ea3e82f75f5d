// Library start and stop: counting, re-initialisation, handles across a
// close, and the answers of GCGetInfo and GCGetLastError.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <chrono>

#include "AsyncLogger/LoggerTestSeams.h"

#include "LcCoreFakes.h"
#include "TempWorkDir.h"
#include "ZtGenTL.h"

namespace {

::testing::Environment *const g_pWorkDir = ::testing::AddGlobalTestEnvironment(new CTempWorkDir);

// Runs each test against fake modules and brings the start count back to zero afterwards, so a
// test that ends early on a failed assertion, or leaves the library open on purpose, does not
// affect the next one.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeCreators(); }
  void TearDown() override {
    while (GetInitCount() > 0) (void)GCCloseLib();
    // The fakes are removed only after the loop above has closed the library, so the shutdown
    // itself still runs with them installed.
    SetModuleCreators(SModuleCreators{});
  }
};

}  // namespace

TEST_F(LibraryTest, InitAndCloseAreCounted) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(GetInitCount(), 2u);
  TL_HANDLE hTL = nullptr;
  ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
  // One close leaves the library usable.
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  uint32_t nCount = 0;
  // The handle opened under two starts keeps working while one of them remains.
  EXPECT_EQ(TLGetNumInterfaces(hTL, &nCount), GC_ERR_SUCCESS);
  EXPECT_TRUE(IsLoggerStarted());
  // The last close tears down: modules destroyed, logger stopped.
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(CountHandles<CHandleObject>(), 0u);
  // The handle count shows that nothing is registered any more; this one shows that the fake
  // objects were really destroyed and not merely forgotten.
  EXPECT_EQ(LiveFakes().load(), 0);
  EXPECT_FALSE(IsLoggerStarted());
  // The start state is checked before the handle: the same stale handle gives "not initialized"
  // here and "invalid handle" once the library runs again.
  EXPECT_EQ(TLGetNumInterfaces(hTL, &nCount), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  // After a new start the old handle is unknown; the logger runs again.
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_TRUE(IsLoggerStarted());
  EXPECT_EQ(TLGetNumInterfaces(hTL, &nCount), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

TEST_F(LibraryTest, LastCloseDestroysTransportLayersAndTheirInterfaces) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE hTL = nullptr;
  IF_HANDLE hIF = nullptr;
  ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpenInterface(hTL, "IF0", &hIF), GC_ERR_SUCCESS);
  // One transport layer and one interface are open, and neither is closed by the test, so the last
  // library close alone has to destroy both.
  EXPECT_EQ(LiveFakes().load(), 2);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(LiveFakes().load(), 0);
  // Records stay for reuse: a new object can be registered at once.
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpen(&hTL), GC_ERR_SUCCESS);
  // Only the new transport layer is counted. The library stays open here, and TearDown closes it.
  EXPECT_EQ(CountHandles<ITLModule>(), 1u);
}

TEST_F(LibraryTest, DriverLibraryObjectLivesFromStartToLastClose) {
  EXPECT_EQ(GetDriverLib(), nullptr);
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_NE(GetDriverLib(), nullptr);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  // The first close only lowers the count from 2 to 1, so the object must survive it.
  EXPECT_NE(GetDriverLib(), nullptr);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(GetDriverLib(), nullptr);
  // Without the object the start fails and leaves the library closed.
  FailNextDriverLibCreation();
  // A start that fails is not counted and the logger does not stay running. The caller therefore
  // owes no close, and one made anyway is refused below.
  EXPECT_EQ(GCInitLib(), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(GetInitCount(), 0u);
  EXPECT_FALSE(IsLoggerStarted());
  EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  INFO_DATATYPE iType = 0;
  size_t nSize = 0;
  // Even a pure size query, with a null buffer, is refused while the library is closed.
  EXPECT_EQ(GCGetInfo(TL_INFO_ID, &iType, nullptr, &nSize), GC_ERR_NOT_INITIALIZED);
  // The next start creates it again.
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  // The injected failure applies to a single creation, so this start gets its object.
  EXPECT_NE(GetDriverLib(), nullptr);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

TEST_F(LibraryTest, GCGetInfoAnswers) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  INFO_DATATYPE iType = 0;
  char chText[512] = {0};
  size_t nSize = sizeof(chText);
  EXPECT_EQ(GCGetInfo(TL_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, "LC");
  // Two letters and the terminator: 2 + 1 = 3.
  EXPECT_EQ(nSize, 3u);
  EXPECT_EQ(iType, INFO_DATATYPE_STRING);
  // A null buffer makes the call a size query, which ignores the incoming size. The type is
  // cleared too, so that the value left by the previous call cannot satisfy the check.
  nSize = 0;
  iType = 0;
  EXPECT_EQ(GCGetInfo(TL_INFO_TLTYPE, &iType, nullptr, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 3u);
  EXPECT_EQ(iType, INFO_DATATYPE_STRING);
  // Two bytes would hold the letters but not the terminator. The call fails, yet still reports the
  // needed 3.
  nSize = 2;
  EXPECT_EQ(GCGetInfo(TL_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 3u);
  // Starts at a value other than the expected 0, so that a call that writes nothing is noticed.
  int32_t nValue = -1;
  nSize = sizeof(nValue);
  EXPECT_EQ(GCGetInfo(TL_INFO_CHAR_ENCODING, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iType, INFO_DATATYPE_INT32);
  EXPECT_EQ(nSize, 4u);
  EXPECT_EQ(nValue, 0);
  nSize = sizeof(nValue);
  EXPECT_EQ(GCGetInfo(TL_INFO_GENTL_VER_MINOR, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nValue, 6);
  nSize = sizeof(chText);
  EXPECT_EQ(GCGetInfo(11, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(GCGetInfo(TL_INFO_ID, nullptr, chText, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GCGetInfo(TL_INFO_ID, &iType, chText, nullptr), GC_ERR_INVALID_PARAMETER);
  // Size 0 with a real buffer is a parameter error, unlike size 0 with a null buffer, which asks
  // for the length.
  nSize = 0;
  EXPECT_EQ(GCGetInfo(TL_INFO_ID, &iType, chText, &nSize), GC_ERR_INVALID_PARAMETER);
  nSize = sizeof(chText);
  ASSERT_EQ(GCGetInfo(TL_INFO_PATHNAME, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, std::strlen(chText) + 1);
  EXPECT_NE(chText[0], '\0');
}

TEST_F(LibraryTest, GCGetLastErrorHasOneFixedAnswer) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  GC_ERROR nCode = 0;
  char chText[64] = {0};
  // The text has 35 characters and needs 36 bytes with its terminator, so 35 is one byte short.
  size_t nSize = 35;
  EXPECT_EQ(GCGetLastError(&nCode, chText, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  // Unlike GCGetInfo, a buffer that is too small leaves the size as passed, and the code and text
  // stay untouched as well.
  EXPECT_EQ(nSize, 35u);
  EXPECT_EQ(chText[0], '\0');
  EXPECT_EQ(nCode, 0);
  nSize = 36;
  EXPECT_EQ(GCGetLastError(&nCode, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nCode, GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(nSize, 36u);
  EXPECT_STREQ(chText, "Requested operation not implemented");
  // The size query writes only the size: the 5 must still be there afterwards.
  nCode = 5;
  nSize = 0;
  EXPECT_EQ(GCGetLastError(&nCode, nullptr, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 36u);
  EXPECT_EQ(nCode, 5);
  EXPECT_EQ(GCGetLastError(nullptr, chText, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GCGetLastError(&nCode, chText, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(LibraryTest, ErrorTexts) {
  // The texts are looked up without a started library. This code has its own text, while
  // GC_ERR_CUSTOM_ID itself gets the generic one.
  EXPECT_STREQ(GetErrorText(-90201), "The driver version does not match the cti version");
  EXPECT_STREQ(GetErrorText(GC_ERR_CUSTOM_ID), "Generic runtime error");
  EXPECT_STREQ(GetErrorText(GC_ERR_NOT_IMPLEMENTED), "Requested operation not implemented");
}

namespace {

// Everything the logger wrote below the working folder.
std::string LogText() {
  std::string strText;
  std::error_code error;
  // With the error-code overload a folder that cannot be opened gives an empty range instead of an
  // exception, so the result is then an empty text.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(".", error)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // Files are joined in an unspecified order and the folder is shared by all tests of the
    // program, so callers search for fragments with distinctive addresses.
    strText += text.str();
  }
  return strText;
}

}  // namespace

// Size 0 in the line, the value read with the size the caller passed.
TEST_F(LibraryTest, FailedPortAccessesAreLoggedWithSizeZero) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  if (ZT_LOG_TestIsServerMode() != 0) GTEST_SKIP() << "a log server runs: lines go to it";
  void *hPort = NewHandle<CFakePort>(GC_ERR_IO);
  uint8_t chBuffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  size_t nSize = 4;
  EXPECT_EQ(GCReadPort(hPort, 0x1234, chBuffer, &nSize), GC_ERR_IO);
  nSize = 2;
  EXPECT_EQ(GCWritePort(hPort, 0x2468, chBuffer, &nSize), GC_ERR_IO);
  nSize = 0;
  EXPECT_EQ(GCWritePort(hPort, 0x5678, chBuffer, &nSize), GC_ERR_INVALID_PARAMETER);
  void *hGood = NewHandle<CFakePort>(0);
  nSize = 8;
  EXPECT_EQ(GCReadPort(hGood, 0x9abc, chBuffer, &nSize), GC_ERR_SUCCESS);
  // The last close stops the logger, which writes out what it holds.
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  const std::string strLog = LogText();
  EXPECT_NE(strLog.find("ReadPort, Addr[0x1234], Size[0], Cost["), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("ms], nRet[-1010], value[0x4030201]"), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("WritePort, Addr[0x2468], Size[0], Cost["), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("nRet[-1010], value[0x201]"), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("WritePort, Addr[0x5678], Size[0], Cost["), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("nRet[-1009], value[0]"), std::string::npos) << strLog;
  // A fast successful read is not logged.
  EXPECT_EQ(strLog.find("Addr[0x9abc]"), std::string::npos) << strLog;
}

namespace {

// A module whose constructor fails.
class CThrowingModule : public CCounted<IRemoteDevModule> {
 public:
  CThrowingModule() { throw std::runtime_error("no room"); }
};

}  // namespace

TEST_F(LibraryTest, FailedCreationIsLoggedUnderCreateHandle) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  if (ZT_LOG_TestIsServerMode() != 0) GTEST_SKIP() << "a log server runs: lines go to it";
  CThrowingModule *pObject = nullptr;
  EXPECT_EQ(CreateHandle(&pObject), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(pObject, nullptr);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  const std::string strLog = LogText();
  EXPECT_NE(strLog.find("Description:[CreateHandle]new"), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("CThrowingModule failed! Exception[no room]"), std::string::npos) << strLog;
}

namespace {

// A port whose accesses succeed after a pause beyond the logging threshold.
class CSlowPort : public CCounted<IRemoteDevModule> {
 public:
  int Read(uint64_t, void *pBuffer, size_t *piSize) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    // All bytes are equal, so a read of four gives 0x11111111 in either byte order.
    std::memset(pBuffer, 0x11, *piSize);
    return 0;
  }
  int Write(uint64_t, const void *, size_t *) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    return 0;
  }
};

}  // namespace

TEST_F(LibraryTest, SlowPortAccessesAreLogged) {
  ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
  if (ZT_LOG_TestIsServerMode() != 0) GTEST_SKIP() << "a log server runs: lines go to it";
  void *hPort = NewHandle<CSlowPort>();
  uint8_t chBuffer[8] = {0};
  size_t nSize = 4;
  EXPECT_EQ(GCReadPort(hPort, 0x40, chBuffer, &nSize), GC_ERR_SUCCESS);
  // Just as slow as the read before it but eight bytes long; this one is expected to leave no log
  // line.
  nSize = 8;
  EXPECT_EQ(GCReadPort(hPort, 0x48, chBuffer, &nSize), GC_ERR_SUCCESS);
  nSize = 8;
  EXPECT_EQ(GCWritePort(hPort, 0x50, chBuffer, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
  const std::string strLog = LogText();
  EXPECT_NE(strLog.find("ReadPort, Addr[0x40], Size[0x4], Cost["), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("value[0x11111111]"), std::string::npos) << strLog;
  EXPECT_EQ(strLog.find("Addr[0x48]"), std::string::npos) << strLog;
  // An eight-byte write is logged, unlike the eight-byte read. The size formats differ too: the
  // read line shows 0x4, the write line a plain 8.
  EXPECT_NE(strLog.find("WritePort, Addr[0x50], Size[8], Cost["), std::string::npos) << strLog;
}
