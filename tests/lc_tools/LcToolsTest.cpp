// Tools of the light-controller producer: check values, vectors and tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "FixtureKit.h"
#include "Tools/InnerTool.h"
#include "Tools/MD5.h"
#include "VurRuntime.h"

using namespace ZtLcTools;

namespace {

// Runs each helper against fixed expected values: checksums, byte swapping, digests, text
// expansion, log paths, pixel formats and small utilities. Table-driven tests loop over input and
// result pairs, while the CRC and MD5 groups also compute one result in two ways and compare them.
// The helpers mostly answer 0 or a negative code and write their result through a pointer, so
// tests often preset the output to see whether a call touched it. The log test differs: it
// installs a sink, provokes a failure and then reads what the sink collected in a global list.
const uint8_t kAbc[] = {'a', 'b', 'c'};
// The array also holds a terminating zero, so callers pass the length 9 explicitly.
const char kCheck[] = "123456789";

TEST(LcCrc, BothFormsMatchTheirCheckValues) {
  EXPECT_EQ(static_cast<uint32_t>(Crc32UpdateSigned(0, kAbc, 3)), 0x356598D0u);
  // The function returns the running value without the final complement: the usual CRC-32 of "abc"
  // is 0x352441C2, and its complement is 0xCADBBE3D.
  EXPECT_EQ(Crc32Update(0xFFFFFFFFull, kAbc, 3), 0xCADBBE3Dull);
  // The standard check value 0xCBF43926 is the complement of the running value.
  const auto *pCheck = reinterpret_cast<const uint8_t *>(kCheck);
  EXPECT_EQ(~static_cast<uint32_t>(Crc32Update(0xFFFFFFFFull, pCheck, 9)), 0xCBF43926u);
  // Without bit 31 ever set the two forms agree.
  const uint8_t kZero[] = {0};
  // From 0, a zero byte selects table entry 0 and shifts nothing in, so both forms stay at 0.
  EXPECT_EQ(static_cast<uint32_t>(Crc32UpdateSigned(0, kZero, 1)), static_cast<uint32_t>(Crc32Update(0, kZero, 1)));
}

TEST(LcCrc, SignedFormIsChainableAndIgnoresEmptyInput) {
  const int32_t nWhole = Crc32UpdateSigned(0, kAbc, 3);
  // Chaining works because no final complement is applied: the result for "a" is exactly the start
  // value needed for "bc".
  EXPECT_EQ(Crc32UpdateSigned(Crc32UpdateSigned(0, kAbc, 1), kAbc + 1, 2), nWhole);
  EXPECT_EQ(Crc32UpdateSigned(0x1234, kAbc, 0), 0x1234);
  // A negative length counts as empty; converted to an unsigned count it would run far past the
  // three bytes.
  EXPECT_EQ(Crc32UpdateSigned(0x1234, kAbc, -5), 0x1234);
  EXPECT_EQ(Crc32Update(0x1234, kAbc, 0), 0x1234u);
}

// The signed form one byte at a time, as the card computes it.
uint32_t ReferenceCrc32Signed(uint32_t nCrc, const uint8_t *pData, size_t nLength) {
  for (size_t i = 0; i < nLength; ++i) {
    uint32_t nValue = (nCrc ^ pData[i]) & 0xFF;
    // Eight shift-and-xor steps compute the table entry for this one byte, so the reference needs
    // no table of its own.
    for (int nBit = 0; nBit < 8; ++nBit) nValue = (nValue & 1) ? (nValue >> 1) ^ 0xEDB88320u : nValue >> 1;
    // The cast makes this an arithmetic shift, the one difference from the usual CRC. A set bit 31
    // fills the top byte: 0x80000000 becomes 0xFF800000, where an unsigned shift gives 0x00800000.
    nCrc = static_cast<uint32_t>(static_cast<int32_t>(nCrc) >> 8) ^ nValue;
  }
  return nCrc;
}

TEST(LcCrc, SignedFormMatchesTheBytewiseFormAtEveryLengthAndAlignment) {
  // The eight spare bytes leave room for the start offset: the furthest read ends at 2047 + 7 =
  // 2054, inside the 2056 bytes.
  std::vector<uint8_t> vecData(2048 + 8);
  uint32_t nSeed = 12345;
  for (uint8_t &nByte : vecData) {
    // A fixed seed gives the same bytes in every run. The byte is taken from bit 16 upwards
    // because the low bits of such a generator repeat quickly.
    nSeed = nSeed * 1103515245u + 12345u;
    nByte = static_cast<uint8_t>(nSeed >> 16);
  }
  // Start values with and without bit 31, data at every offset of a word.
  const uint32_t kStarts[] = {0u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u};
  for (size_t nLength = 0; nLength <= 2048; ++nLength) {
    // Offset and start value both follow from the length, so one loop covers them all: length 13
    // uses offset 5 and start 0x80000000.
    const size_t nOffset = nLength % 8;
    const uint32_t nStart = kStarts[nLength % 4];
    ASSERT_EQ(ReferenceCrc32Signed(nStart, vecData.data() + nOffset, nLength),
              static_cast<uint32_t>(Crc32UpdateSigned(static_cast<int32_t>(nStart), vecData.data() + nOffset,
                                                      static_cast<int32_t>(nLength))))
        << "length " << nLength;
  }
  // Ties the reference itself to a fixed value, so that it and the library cannot agree on a wrong
  // result.
  EXPECT_EQ(0x356598D0u, ReferenceCrc32Signed(0, kAbc, 3));
}

TEST(LcSwap, Swap64ReversesTheBytes) {
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(SwapUint64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(LcMd5, Rfc1321Vectors) {
  // The lengths matter: 62 characters leave no room for the padding and length field in one
  // 64-byte block, and 80 characters fill more than one block by themselves.
  const struct {
    const char *pInput;
    const char *pDigest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(GetMD5OfString(c.pInput), c.pDigest) << c.pInput;
    // Room for 32 hex digits and the terminating zero, the smallest size that works.
    char szText[33];
    ASSERT_EQ(GetMD5String(szText, sizeof szText, c.pInput, std::strlen(c.pInput)), 0);
    EXPECT_STREQ(szText, c.pDigest);
  }
}

TEST(LcMd5, PiecewiseUpdatesEqualOneUpdate) {
  std::string strText(1000, '\0');
  for (size_t i = 0; i < strText.size(); ++i) strText[i] = static_cast<char>(i * 7);
  MD5 md5;
  // Pieces of 13 bytes do not divide 64, so updates straddle block borders; the last piece has
  // only 12 bytes (1000 - 76 * 13).
  for (size_t i = 0; i < strText.size(); i += 13)
    md5.update(strText.data() + i, std::min<size_t>(13, strText.size() - i));
  // A null pointer must be ignored together with its length. Counting the 5 bytes would change the
  // digest.
  md5.update(static_cast<const char *>(nullptr), 5);
  EXPECT_EQ(md5.finalize().hexdigest(), GetMD5OfString(strText));
}

TEST(LcMd5, ShortBufferAndFiles) {
  // One byte short of the 33 that digest and terminator need.
  char szText[32];
  EXPECT_EQ(GetMD5String(szText, sizeof szText, "abc", 3), -1016);
  EXPECT_EQ(GetMD5String(nullptr, 33, "abc", 3), -1009);
  zt_fixture::CTempFolder folder;
  const std::string strPath = folder.Path() + "/data.bin";
  std::string strBig(5000, 'x');
  ASSERT_TRUE(zt_fixture::WriteFile(strPath, strBig));
  EXPECT_EQ(GetMD5OfFile(strPath), GetMD5OfString(strBig));
  // An unreadable file gives an empty string, which cannot be mistaken for the digest of an empty
  // file.
  EXPECT_EQ(GetMD5OfFile(folder.Path() + "/missing"), "");
}

TEST(LcEnvironment, ExpansionTable) {
  setenv("ZT_LC_A", "x", 1);
  setenv("ZT_LC_B", "y", 1);
  // The surrounding environment might define this name, which would break the rows that need it
  // unset.
  unsetenv("ZT_LC_UNSET");
  setenv("ZT_LC_LONG", std::string(300, 'v').c_str(), 1);
  setenv("ZT_LC_DOLLAR", "$(ZT_LC_A)", 1);
  // Expansion runs from left to right and stops at the first unset variable: in the third row the
  // first reference becomes x, but the one behind the unset name stays although it has a value. A
  // long value is cut to 259 characters.
  const struct {
    const char *pIn;
    std::string strOut;
  } kCases[] = {
      {"$(ZT_LC_A)$(ZT_LC_B)", "xy"},
      {"$(ZT_LC_UNSET)/$(ZT_LC_A)", "$(ZT_LC_UNSET)/$(ZT_LC_A)"},
      {"$(ZT_LC_A)/$(ZT_LC_UNSET)/$(ZT_LC_B)", "x/$(ZT_LC_UNSET)/$(ZT_LC_B)"},
      {"$(ZT_LC_LONG)", std::string(259, 'v')},
      {"pre/$(ZT_LC_A)/GenICam/xml/cache/", "pre/x/GenICam/xml/cache/"},
      {"no variables", "no variables"},
      {"$(ZT_LC_A", "$(ZT_LC_A"},
      {"$)", "$)"},
      // An inserted value is not expanded again.
      {"$(ZT_LC_DOLLAR)", "$(ZT_LC_A)"},
  };
  for (const auto &c : kCases) {
    std::string strText = c.pIn;
    ReplaceEnvironmentVariables(strText);
    EXPECT_EQ(strText, c.strOut) << c.pIn;
  }
}

TEST(LcLogConfig, FolderRuleTable) {
  // The result is the name of the folder directly above the last one called lib. It is empty when
  // there is no lib folder, when nothing stands above it, or when that name is "..".
  const struct {
    const char *pLibrary;
    const char *pFolder;
  } kCases[] = {
      {"/opt/vision/lib/libp.so", "vision"},
      {"/opt/vision/lib/x/lib/libp.so", "x"},
      {"/usr/lib/x86_64/libp.so", "usr"},
      {"/opt/vision/bin/libp.so", ""},
      {"/lib/libp.so", ""},
      {"libp.so", ""},
      {"", ""},
      {"/opt/../lib/libp.so", ""},
  };
  for (const auto &c : kCases) EXPECT_EQ(LogConfigFolderOf(c.pLibrary), c.pFolder) << c.pLibrary;
}

TEST(LcLogConfig, WritesTheConfigurationPath) {
  char szPath[kPathBufferSize] = {};
  ASSERT_EQ(GetLogConfig(szPath, sizeof szPath), 0);
  const std::string strPath = szPath;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(strPath.rfind("/var/log/", 0), 0u);
  EXPECT_NE(strPath.find("/ZtSdkLog/LogServer.ini"), std::string::npos);
  char szTiny[8];
  EXPECT_EQ(GetLogConfig(szTiny, sizeof szTiny), -1016);
  // The array was never initialised, so this shows that a failing call still ends the text instead
  // of leaving a partial path.
  EXPECT_STREQ(szTiny, "");
  EXPECT_EQ(GetLogConfig(nullptr, 260), -1009);
}

// The sink is a plain function without a context argument, so its entries have to go into a
// global.
std::vector<std::string> g_vecLogged;
void CollectLog(int nLevel, const char *, int, const char *pFunction, const char *pText) {
  g_vecLogged.push_back(std::to_string(nLevel) + "|" + pFunction + "|" + pText);
}

TEST(LcSecureCall, ReporterLogsFailedBoundedCallsAtErrorLevel) {
  VUR_SetLogSink(&CollectLog);
  InitSecureCallReport();
  // Repeating the call must not add a second reporter; the size check below would then find two
  // entries.
  InitSecureCallReport();
  EXPECT_TRUE(IsSecureCallReportInit());
  char szSmall[4];
  EXPECT_NE(VUR_STRCPY_S(szSmall, sizeof szSmall, "too long"), 0);
  // Detached before the checks, so that later log calls no longer reach the list.
  VUR_SetLogSink(nullptr);
  ASSERT_EQ(g_vecLogged.size(), 1u);
  EXPECT_EQ(g_vecLogged[0].substr(0, 2), "2|");
  EXPECT_NE(g_vecLogged[0].find("VUR_STRCPY_S return error "), std::string::npos) << g_vecLogged[0];
  // TestBody is the method that the test macro generates, so the entry names the caller of the
  // failed copy and not the reporter.
  EXPECT_NE(g_vecLogged[0].find("TestBody"), std::string::npos) << g_vecLogged[0];
}

TEST(LcPixel, NameAndSizeTables) {
  const struct {
    const char *pName;
    uint32_t nCode;
  } kNames[] = {{"Mono8", 0x01080001},      {"Mono12", 0x01100005}, {"RGB8NIR8", 0x02180014},
                {"BGR12NIR12", 0x0230001B}, {"RGB10", 0x02300018},  {"BGR8", 0x02180015}};
  for (const auto &c : kNames) {
    uint32_t nCode = 0;
    EXPECT_EQ(GetPixelFormatFromName(c.pName, &nCode), 0);
    EXPECT_EQ(nCode, c.nCode) << c.pName;
  }
  // An unknown name, or one in the wrong case, still returns 0 and leaves the output alone.
  // Callers must preset the code to notice a miss; 77 plays that part here.
  uint32_t nCode = 77;
  EXPECT_EQ(GetPixelFormatFromName("Mono16", &nCode), 0);
  EXPECT_EQ(nCode, 77u);
  EXPECT_EQ(GetPixelFormatFromName("mono8", &nCode), 0);
  EXPECT_EQ(nCode, 77u);
  EXPECT_EQ(GetPixelFormatFromName("", &nCode), -1009);
  EXPECT_EQ(GetPixelFormatFromName("Mono8", nullptr), -1009);

  uint32_t nBits = 5;
  EXPECT_EQ(GetPixelSizeFromName("Bpp12", &nBits), 0);
  EXPECT_EQ(nBits, 12u);
  // Without its prefix the text is refused and the output is cleared, unlike the format lookup
  // above, which keeps the old value.
  EXPECT_EQ(GetPixelSizeFromName("12", &nBits), -1001);
  EXPECT_EQ(nBits, 0u);
  EXPECT_EQ(GetPixelSizeFromName("", &nBits), -1009);
  EXPECT_EQ(GetPixelSizeFromName(nullptr, &nBits), -1009);
}

TEST(LcPixel, FormatFunctionsSpotChecks) {
  // The second argument chooses between storage and significant bits: this format keeps 10 bits in
  // 16.
  EXPECT_EQ(GetPixelBits(0x01100003, 0), 16u);
  EXPECT_EQ(GetPixelBits(0x01100003, 1), 10u);
  EXPECT_EQ(GetPixelBits(0x0230001A, 1), 36u);
  EXPECT_EQ(GetPixelBits(0x01080001, 1), 8u);
  EXPECT_EQ(GetUnpackedPixelFormat(0x010C0004), 0x01100003u);
  EXPECT_EQ(GetUnpackedPixelFormat(0x010C0006), 0x01100005u);
  EXPECT_EQ(GetUnpackedPixelFormat(0x010C0026), 0x0110000Cu);
  EXPECT_EQ(GetUnpackedPixelFormat(0x010C002D), 0x01100013u);
  // A format without an unpacked counterpart comes back unchanged, so the result alone does not
  // show that a conversion took place.
  EXPECT_EQ(GetUnpackedPixelFormat(0x010C002E), 0x010C002Eu);
  EXPECT_EQ(ConvertBayer8ToRGB8(0x01080009), 0x02180014u);
  EXPECT_EQ(ConvertBayer8ToRGB8(0x01080001), 0x01080001u);
  // Each channel is rounded up to whole bytes: 30 bits are three channels of 10, each stored in
  // 16, giving 48.
  const uint32_t kAligned[][2] = {{8, 8}, {10, 16}, {12, 16}, {24, 24}, {30, 48}, {36, 48}};
  for (const auto &c : kAligned) EXPECT_EQ(GetAlignedPixelBits(c[0]), c[1]) << c[0];
  for (uint32_t nBayer : {0x01080008u, 0x0108000Bu, 0x01080046u, 0x010C0026u, 0x01100013u, 0x0110002Eu, 0x01100031u}) {
    EXPECT_TRUE(IsBayerPixelFormat(nBayer)) << std::hex << nBayer;
    EXPECT_EQ(GetPixelKind(nBayer), 2);
  }
  // Two of these codes directly follow the last Bayer code of a range, such as 0x0108000C after
  // 0x0108000B, and so catch a range that is one too wide.
  for (uint32_t nOther : {0x01080001u, 0x0108000Cu, 0x01100032u, 0x02180014u}) {
    EXPECT_FALSE(IsBayerPixelFormat(nOther)) << std::hex << nOther;
    EXPECT_EQ(GetPixelKind(nOther), 1);
  }
}

TEST(LcUtilities, SplitStringTable) {
  const struct {
    const char *pText;
    const char *pDelimiter;
    std::vector<std::string> vecParts;
  } kCases[] = {
      {"a,,b", ",", {"a", "", "b"}},    {"a,", ",", {"a", ""}}, {"", ",", {}},
      {"a--b--", "--", {"a", "b", ""}}, {"abc", "", {"abc"}},
  };
  for (const auto &c : kCases) {
    // The old entry must disappear: the function replaces the list and does not append to it.
    std::vector<std::string> vecParts{"stale"};
    SplitString(c.pText, vecParts, c.pDelimiter);
    EXPECT_EQ(vecParts, c.vecParts) << c.pText;
  }
}

TEST(LcUtilities, WriteBufferToFileReplacesWholeFiles) {
  zt_fixture::CTempFolder folder;
  const std::string strPath = folder.Path() + "/out.bin";
  // Longer than the new contents, so a write without truncation would leave a visible tail.
  ASSERT_TRUE(zt_fixture::WriteFile(strPath, "old contents that are longer"));
  EXPECT_EQ(WriteBufferToFile("new", 3, strPath.c_str()), 0);
  EXPECT_EQ(zt_fixture::ReadFile(strPath), "new");
  EXPECT_EQ(WriteBufferToFile("x", 1, (folder.Path() + "/no/such/dir/f").c_str()), -1);
  EXPECT_EQ(WriteBufferToFile("x", 1, nullptr), -1);
  EXPECT_EQ(zt_fixture::ReadFile(strPath), "new");
}

TEST(LcUtilities, DebugLinesAreBoundedTo512Bytes) {
  testing::internal::CaptureStdout();
  _ZtCtiDebugInfo("File.cpp", 7, "value %d", 42);
  std::string strLine = testing::internal::GetCapturedStdout();
  // The time between this prefix and "ms)" changes with every run, so only the text around it is
  // compared.
  EXPECT_EQ(strLine.rfind("[File.cpp            :(0007):(", 0), 0u) << strLine;
  EXPECT_NE(strLine.find("ms)]value 42"), std::string::npos) << strLine;
  testing::internal::CaptureStdout();
  _ZtCtiDebugInfo("File.cpp", 7, "%s", std::string(2000, 'x').c_str());
  strLine = testing::internal::GetCapturedStdout();
  // The limit covers prefix and message together: 511 characters and the terminating zero fill 512
  // bytes.
  EXPECT_EQ(strLine.size(), 511u);
}

TEST(LcUtilities, ClocksAndPointers) {
  // Microseconds must be read first; only then can the later nanosecond reading not be smaller.
  const uint64_t nUs = GetCurrentTimeUs();
  const uint64_t nNs = GetCurrentTimeNs();
  // The bound lies in the year 2020, so a clock counting from system start would fail.
  EXPECT_GT(nUs, 1600000000000000ull);
  EXPECT_GE(nNs / 1000, nUs);
  EXPECT_TRUE(IsValidPointer(nullptr));
  uint8_t aBlock[4] = {1, 2, 3, 4};
  FillRegisterBlock(aBlock, sizeof aBlock);
  EXPECT_EQ(aBlock[3], 4);
}

}  // namespace
