// Library state, GCGetInfo and GCGetLastError.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ZtGenTLImp.h"

namespace {

// Each test starts with an open library and leaves it closed. The closing matters, since
// initialising a second time is refused and the next SetUp would fail.
class LibraryFunctions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS); }
  void TearDown() override { ZT_GenTL_GCCloseLib(); }
};

TEST(LibraryLifecycle, InitTwiceCloseAndInitAgain) {
  // Presets the camera folder only; the null leaves the frame grabber folder at its default under
  // /var/tmp. The preset comes before the init because the INI paths are checked as the init built
  // them.
  ZT_VIR_PresetBaseDirectories("/tmp/cams", nullptr);
  EXPECT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
  // A second init is refused and not counted, so the single close below is enough to shut the
  // library and the next close finds nothing open.
  EXPECT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_RESOURCE_IN_USE);
  EXPECT_STREQ(LibState().m_chCameraIni, "/tmp/cams/VirtualCameraConfig.ini");
  EXPECT_STREQ(LibState().m_chFrameGrabberIni, "/var/tmp/VirtualFrameGrabber/VirtualFrameGrabberConfig.ini");
  EXPECT_EQ(ZT_GenTL_GCCloseLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(ZT_GenTL_GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(ZT_GenTL_GCInitLib(), GC_ERR_SUCCESS);
  // The preset folder outlives a close: the new init works from it without being told again.
  EXPECT_STREQ(LibState().m_chCameraDir, "/tmp/cams");
  EXPECT_EQ(ZT_GenTL_GCCloseLib(), GC_ERR_SUCCESS);
}

TEST(LibraryLifecycle, CallsBeforeInitAnswerNotInitialized) {
  INFO_DATATYPE iType = 0;
  size_t nSize = 4;
  uint32_t nValue = 0;
  GC_ERROR nCode = 0;
  char text[64];
  EVENT_HANDLE hEvent = nullptr;
  // The calls run while this array is being filled, in the order written; the loop below only
  // compares the stored results. The address of nValue serves as a handle that is not null but
  // belongs to no module.
  const struct {
    const char *pName;
    GC_ERROR nRet;
  } cases[] = {
      {"GCGetInfo", ZT_GenTL_GCGetInfo(TL_INFO_ID, &iType, text, &nSize)},
      {"GCGetLastError", ZT_GenTL_GCGetLastError(&nCode, text, &nSize)},
      {"GCCloseLib", ZT_GenTL_GCCloseLib()},
      {"GCReadPort", ZT_GenTL_GCReadPort(&nValue, 0, &nValue, &nSize)},
      {"GCWritePort", ZT_GenTL_GCWritePort(&nValue, 0, &nValue, &nSize)},
      {"GCGetPortURL", ZT_GenTL_GCGetPortURL(&nValue, text, &nSize)},
      {"GCGetPortInfo", ZT_GenTL_GCGetPortInfo(&nValue, PORT_INFO_ID, &iType, text, &nSize)},
      {"GCGetNumPortURLs", ZT_GenTL_GCGetNumPortURLs(&nValue, &nValue)},
      {"GCGetPortURLInfo", ZT_GenTL_GCGetPortURLInfo(&nValue, 0, URL_INFO_URL, &iType, text, &nSize)},
      {"GCRegisterEvent", ZT_GenTL_GCRegisterEvent(&nValue, EVENT_NEW_BUFFER, &hEvent)},
      {"GCUnregisterEvent", ZT_GenTL_GCUnregisterEvent(&nValue, EVENT_NEW_BUFFER)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.nRet, GC_ERR_NOT_INITIALIZED) << c.pName;
  // A null size pointer is refused before anything else.
  EXPECT_EQ(ZT_GenTL_GCReadPort(&nValue, 0, &nValue, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZT_GenTL_GCWritePort(&nValue, 0, &nValue, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(LibraryFunctions, GetInfoAnswers) {
  // A null pText marks a numeric answer and sends the loop into its second branch, where nValue is
  // compared instead.
  const struct {
    TL_INFO_CMD iCmd;
    INFO_DATATYPE iType;
    const char *pText;
    uint32_t nValue;
  } cases[] = {
      {TL_INFO_ID, INFO_DATATYPE_STRING, "ZtProducerVIR.dll", 0},
      {TL_INFO_VENDOR, INFO_DATATYPE_STRING, "GEV", 0},
      {TL_INFO_MODEL, INFO_DATATYPE_STRING, "VIR GenTL Producer", 0},
      {TL_INFO_VERSION, INFO_DATATYPE_STRING, "1.0.0.0", 0},
      {TL_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV", 0},
      {TL_INFO_NAME, INFO_DATATYPE_STRING, "ZtProducerVIR.dll", 0},
      {TL_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, "VIR GenTL Producer", 0},
      {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, nullptr, 1},
      {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, nullptr, 1},
      {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, nullptr, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.iCmd);
    // Starts from a value that is no expected type, so a call that forgot to report the type would
    // be noticed.
    INFO_DATATYPE iType = -1;
    size_t nSize = 0;
    // A null buffer asks for the size alone. The second call then fetches the value and must
    // report the same size.
    ASSERT_EQ(ZT_GenTL_GCGetInfo(c.iCmd, &iType, nullptr, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(iType, c.iType);
    char buffer[64] = {};
    size_t nBig = sizeof(buffer);
    ASSERT_EQ(ZT_GenTL_GCGetInfo(c.iCmd, &iType, buffer, &nBig), GC_ERR_SUCCESS);
    if (c.pText != nullptr) {
      // Text sizes include the closing zero: "GEV" needs 4 bytes.
      EXPECT_EQ(nSize, std::strlen(c.pText) + 1);
      EXPECT_EQ(nBig, nSize);
      EXPECT_STREQ(buffer, c.pText);
    } else {
      EXPECT_EQ(nSize, 4u);
      EXPECT_EQ(nBig, 4u);
      uint32_t nValue = 0;
      std::memcpy(&nValue, buffer, 4);
      EXPECT_EQ(nValue, c.nValue);
    }
  }
  INFO_DATATYPE iType = 0;
  size_t nSize = 0;
  ASSERT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_PATHNAME, &iType, nullptr, &nSize), GC_ERR_SUCCESS);
  // The path depends on where the library lies, so the test asks only for more than the closing
  // zero.
  EXPECT_GT(nSize, 1u);
}

TEST_F(LibraryFunctions, GetInfoSizeRules) {
  INFO_DATATYPE iType = 0;
  char buffer[16];
  // "VIR GenTL Producer" has 18 characters and needs 19 bytes, so 10 is too small. The failing
  // call writes the needed size over the offered one, which is why nSize is set again before the
  // next call.
  size_t nSize = 10;
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_DISPLAYNAME, &iType, buffer, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 19u);
  nSize = 10;
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_MODEL, &iType, buffer, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, 19u);

  // Numbers copy as many bytes as the buffer holds.
  unsigned char small[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // The number 1 is stored low byte first, so a two-byte copy gives 01 00. The 0xEE fill shows
  // that the third byte was not touched.
  nSize = 2;
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &iType, small, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 2u);
  EXPECT_EQ(small[0], 1);
  EXPECT_EQ(small[1], 0);
  EXPECT_EQ(small[2], 0xEE);
  // A buffer larger than the number is fine, and the size comes back as the 4 bytes used, not the
  // 8 offered.
  nSize = 8;
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &iType, small, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 4u);

  // Commands below, just past and far beyond the known ones. The buffer is big enough, so the
  // command alone is the reason for the refusal.
  const TL_INFO_CMD unknown[] = {11, -1, 1000};
  for (TL_INFO_CMD iCmd : unknown) {
    nSize = sizeof(buffer);
    EXPECT_EQ(ZT_GenTL_GCGetInfo(iCmd, &iType, buffer, &nSize), GC_ERR_NOT_IMPLEMENTED) << iCmd;
  }
  // A size of 0 together with a real buffer counts as a bad parameter, not as a buffer that is too
  // small. A missing type or size pointer is refused the same way.
  nSize = 0;
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_ID, &iType, buffer, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_ID, nullptr, nullptr, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZT_GenTL_GCGetInfo(TL_INFO_ID, &iType, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(LibraryFunctions, LastErrorIsNoError) {
  INFO_DATATYPE iType = 0;
  size_t nSize = 0;
  ZT_GenTL_GCGetInfo(99, &iType, nullptr, &nSize);  // a failing call leaves the store alone

  // A marker value: asking for the size alone must leave the code variable as it was. The size is
  // 9, the 8 characters of "No Error" and the closing zero.
  GC_ERROR nCode = 12345;
  nSize = 0;
  ASSERT_EQ(ZT_GenTL_GCGetLastError(&nCode, nullptr, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, 9u);
  EXPECT_EQ(nCode, 12345);

  // One byte short of the 9 needed. Unlike GCGetInfo, this function leaves the offered size in
  // place on failure, so a caller has to learn the real size from a call with a null buffer.
  char text[8];
  nSize = sizeof(text);
  EXPECT_EQ(ZT_GenTL_GCGetLastError(&nCode, text, &nSize), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(nSize, sizeof(text));

  char big[32];
  nSize = sizeof(big);
  ASSERT_EQ(ZT_GenTL_GCGetLastError(&nCode, big, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nCode, 0);
  EXPECT_STREQ(big, "No Error");
  EXPECT_EQ(nSize, 9u);
  EXPECT_EQ(ZT_GenTL_GCGetLastError(nullptr, big, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZT_GenTL_GCGetLastError(&nCode, big, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(LibraryFunctions, StackedPortCallsAreNotImplemented) {
  // Null handle and null entries get the same answer as a real call would, since the refusal does
  // not depend on the arguments.
  size_t nEntries = 1;
  EXPECT_EQ(ZT_GenTL_GCReadPortStacked(nullptr, nullptr, &nEntries), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(ZT_GenTL_GCWritePortStacked(nullptr, nullptr, &nEntries), GC_ERR_NOT_IMPLEMENTED);
}

}  // namespace
