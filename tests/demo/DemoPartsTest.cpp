// The demo's helpers: the port URL parser, the description reader and the
// image writer.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DeviceDescription.h"
#include "FixtureKit.h"
#include "ImageFile.h"
#include "PortUrl.h"

namespace {

// Feeds literal inputs straight to the URL parser, the description reader and the image writer,
// with no producer involved, and compares the results with values worked out by hand. Most tests
// walk a table of cases. The helpers share one contract, checked throughout: they return false on
// refusal and put a reason into the string passed in. The description tests supply a
// RegisterReader in place of a camera, and the image tests count the entries of a temporary folder
// to catch files left behind.
struct UrlCase {
  const char *pUrl;
  bool bOk;
  // This and the two numbers below are compared only when bOk is true; refused cases fill them
  // with placeholders.
  const char *pFile;
  uint64_t iAddress;
  uint64_t iLength;
};

TEST(DemoPortUrl, ParsesLocalUrlsAndRefusesBrokenOnes) {
  // Both numbers are hexadecimal with or without 0x, so "100000" means 0x100000. The scheme
  // ignores case, and leading slashes and the part from the question mark on are dropped. Among
  // the refusals are a length of 0, "0x" without digits, a 17-digit address that needs more than
  // 64 bits, and a range starting at ffffffffffffffff whose 2 bytes would run past the end of the
  // address space.
  const UrlCase kCases[] = {
      {"local:Cam1.xml;100000;2000", true, "Cam1.xml", 0x100000, 0x2000},
      {"Local:ZT-GE640C.xml;100000;1AD2B", true, "ZT-GE640C.xml", 0x100000, 0x1AD2B},
      {"LOCAL:///a.zip;0X10;ff?SchemaVersion=1.0.0", true, "a.zip", 0x10, 0xFF},
      {"Local:ZtInterface.xml;0x186a0;0", false, "", 0, 0},
      {"file:///tmp/a.xml", false, "", 0, 0},
      {"http://host/a.xml", false, "", 0, 0},
      {"no scheme at all", false, "", 0, 0},
      {"local:a.xml;10", false, "", 0, 0},
      {"local:a.xml;10;10;10", false, "", 0, 0},
      {"local:a.xml;zz;10", false, "", 0, 0},
      {"local:a.xml;0x;10", false, "", 0, 0},
      {"local:a.xml;10;-1", false, "", 0, 0},
      {"local:;10;10", false, "", 0, 0},
      {"local:a.xml;10000000000000000;1", false, "", 0, 0},
      {"local:a.xml;ffffffffffffffff;2", false, "", 0, 0},
  };
  for (const UrlCase &c : kCases) {
    CPortUrl url;
    std::string sWhy;
    EXPECT_EQ(ParseLocalPortUrl(c.pUrl, url, sWhy), c.bOk) << c.pUrl;
    if (!c.bOk) {
      EXPECT_FALSE(sWhy.empty()) << c.pUrl;
      // After a refusal the contents of url are left open, so nothing more is compared.
      continue;
    }
    EXPECT_EQ(url.sFileName, c.pFile) << c.pUrl;
    EXPECT_EQ(url.iAddress, c.iAddress) << c.pUrl;
    EXPECT_EQ(url.iLength, c.iLength) << c.pUrl;
  }
}

// Both Find tests share this text. The nodes up to DeviceModelName can be resolved, except
// Computed; those from Loop1 on each hold something that Find must refuse. Changing a node here
// can change what either test proves.
const char kDescription[] = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V">
  <Integer Name="Width"><pValue>WidthReg</pValue></Integer>
  <IntReg Name="WidthReg"><Address>0x30110</Address><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
  <Group Comment="inner">
    <Enumeration Name="PixelFormat">
      <EnumEntry Name="PixelFormat_Mono8"><Value>17301505</Value></EnumEntry>
      <EnumEntry Name="PixelFormat_RGB8"><Value>0x02180014</Value><Symbolic>RGB8</Symbolic></EnumEntry>
      <pValue>FormatReg</pValue>
    </Enumeration>
  </Group>
  <IntReg Name="FormatReg"><Address>0x100</Address><Address>0x20</Address><Length>2</Length></IntReg>
  <Enumeration Name="TriggerSelector"><pValue>SelectorReg</pValue></Enumeration>
  <IntReg Name="SelectorReg"><Address>0x30820</Address><Length>4</Length></IntReg>
  <IntReg Name="ModeReg"><Address>0x30840</Address><pIndex Offset="4">SelectorReg</pIndex><Length>4</Length></IntReg>
  <Command Name="TriggerSoftware"><pValue>ModeReg</pValue><CommandValue>1</CommandValue></Command>
  <Command Name="Computed"><pValue>ModeReg</pValue><pCommandValue>X</pCommandValue></Command>
  <StringReg Name="DeviceModelName"><Address>0x68</Address><Length>32</Length></StringReg>
  <Integer Name="Loop1"><pValue>Loop2</pValue></Integer>
  <Integer Name="Loop2"><pValue>Loop1</pValue></Integer>
  <Integer Name="Dangling"><pValue>Nowhere</pValue></Integer>
  <Integer Name="Constant"><Value>5</Value></Integer>
  <IntReg Name="Indirect"><pAddress>WidthReg</pAddress><Length>4</Length></IntReg>
  <IntReg Name="TooLong"><Address>0x10</Address><Length>9</Length></IntReg>
</RegisterDescription>
)";

TEST(DemoDescription, FollowsLinksToRegisters) {
  CDeviceDescription description;
  std::string sWhy;
  ASSERT_TRUE(description.Parse(kDescription, std::strlen(kDescription), sWhy)) << sWhy;
  EXPECT_EQ(description.RootAttribute("ModelName"), "M");

  // Counts the reads by register address. Find calls the reader when an address depends on the
  // value of another register.
  std::map<uint64_t, uint64_t> mapIndexReads;
  const RegisterReader read = [&](const CRegisterRef &reg, uint64_t &iValue) {
    ++mapIndexReads[reg.iAddress];
    // The value 2 is what the index calculation for TriggerSoftware below works with.
    iValue = 2;
    return true;
  };
  CFeature feature;
  ASSERT_TRUE(description.Find("Width", read, feature, sWhy)) << sWhy;
  // The kind comes from the node that was asked for, while reg describes the register at the end
  // of its pValue link.
  EXPECT_EQ(feature.sKind, "Integer");
  EXPECT_EQ(feature.reg.sNode, "WidthReg");
  EXPECT_EQ(feature.reg.iAddress, 0x30110u);
  EXPECT_EQ(feature.reg.nLength, 4u);
  EXPECT_TRUE(feature.reg.bBigEndian);

  ASSERT_TRUE(description.Find("PixelFormat", read, feature, sWhy)) << sWhy;
  EXPECT_EQ(feature.reg.iAddress, 0x120u);  // the Address elements add up
  EXPECT_FALSE(feature.reg.bBigEndian);     // little-endian unless stated
  ASSERT_EQ(feature.vecEntries.size(), 2u);
  // This entry has no Symbolic element, so its name is "PixelFormat_Mono8" without the
  // "PixelFormat_" prefix. The second entry states its symbolic name itself.
  EXPECT_EQ(feature.vecEntries[0].sSymbolic, "Mono8");
  // The description gives this value in decimal, 17301505, and the next one in hexadecimal; both
  // forms must parse.
  EXPECT_EQ(feature.vecEntries[0].iValue, 0x01080001);
  EXPECT_EQ(feature.vecEntries[1].sSymbolic, "RGB8");
  EXPECT_EQ(feature.vecEntries[1].iValue, 0x02180014);

  ASSERT_TRUE(description.Find("TriggerSoftware", read, feature, sWhy)) << sWhy;
  // ModeReg starts at 0x30840 and adds the value of SelectorReg times the Offset of 4. With the
  // selector read as 2 this gives 0x30848.
  EXPECT_EQ(feature.reg.iAddress, 0x30840u + 2 * 4);
  // The selector must be read exactly once. An address that was never read would show up as 0
  // here, because the map creates missing entries with 0.
  EXPECT_EQ(mapIndexReads[0x30820], 1u);
  EXPECT_TRUE(feature.bHasCommandValue);
  EXPECT_EQ(feature.iCommandValue, 1);

  ASSERT_TRUE(description.Find("DeviceModelName", read, feature, sWhy)) << sWhy;
  EXPECT_TRUE(feature.reg.bString);
  EXPECT_EQ(feature.reg.nLength, 32u);
}

TEST(DemoDescription, ReportsWhatItCannotFollow) {
  CDeviceDescription description;
  std::string sWhy;
  ASSERT_TRUE(description.Parse(kDescription, std::strlen(kDescription), sWhy));
  const RegisterReader failingRead = [](const CRegisterRef &, uint64_t &) { return false; };
  // This reader succeeds, so the refusals in the loop come from the description itself and not
  // from a failed read.
  const RegisterReader read = [](const CRegisterRef &, uint64_t &iValue) {
    iValue = 0;
    return true;
  };
  // Loop1 and Loop2 point at each other, so following links must come to an end. Dangling names a
  // node that does not exist, Constant leads to no register, Indirect takes its address from
  // another node, TooLong has 9 bytes where a 64-bit value holds 8, and Computed takes its command
  // value from another node.
  for (const char *pName : {"Missing", "Loop1", "Dangling", "Constant", "Indirect", "TooLong", "Computed"}) {
    CFeature feature;
    sWhy.clear();
    EXPECT_FALSE(description.Find(pName, read, feature, sWhy)) << pName;
    EXPECT_FALSE(sWhy.empty()) << pName;
  }
  CFeature feature;
  // This name resolves in the test above. Here the selector cannot be read, so no address can be
  // worked out and Find must fail rather than assume an index.
  EXPECT_FALSE(description.Find("TriggerSoftware", failingRead, feature, sWhy));

  // In turn: empty input, an element that is never closed, a wrong root element, and a closing tag
  // that does not match.
  for (const char *pBroken : {"", "<RegisterDescription>", "<Other/>", "<RegisterDescription></Wrong>"}) {
    CDeviceDescription broken;
    EXPECT_FALSE(broken.Parse(pBroken, std::strlen(pBroken), sWhy)) << pBroken;
  }
}

TEST(DemoDescription, RegisterBytesInBothOrders) {
  const unsigned char kBytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(RegisterValueFromBytes(kBytes, 4, true), 0x01020304u);
  EXPECT_EQ(RegisterValueFromBytes(kBytes, 4, false), 0x04030201u);
  EXPECT_EQ(RegisterValueFromBytes(kBytes, 2, true), 0x0102u);
  EXPECT_EQ(RegisterValueFromBytes(kBytes, 8, false), 0x0807060504030201u);
  for (uint32_t nLength : {1u, 2u, 4u, 8u}) {
    for (bool bBig : {false, true}) {
      unsigned char bytes[8] = {};
      // Keeps the low nLength bytes, for example 0x7788 for a length of 2. Length 8 needs its own
      // branch because shifting a 64-bit value by 64 is undefined in C++.
      const uint64_t iValue = 0x1122334455667788ull & (nLength == 8 ? ~0ull : (1ull << (8 * nLength)) - 1);
      RegisterBytesFromValue(iValue, nLength, bBig, bytes);
      // The round trip alone would also pass if both functions had the byte orders swapped; the
      // fixed values above rule that out.
      EXPECT_EQ(RegisterValueFromBytes(bytes, nLength, bBig), iValue) << nLength << bBig;
    }
  }
}

// Lists names in the order the system returns them, hidden files included, so a temporary file
// with a leading dot is counted too. A folder that cannot be opened gives an empty list, just like
// an empty one.
std::vector<std::string> FolderEntries(const std::string &sFolder) {
  std::vector<std::string> vecNames;
  if (DIR *pDir = opendir(sFolder.c_str())) {
    while (dirent *pEntry = readdir(pDir)) {
      if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
        vecNames.push_back(pEntry->d_name);
    }
    closedir(pDir);
  }
  return vecNames;
}

struct ImageCase {
  uint64_t iFormat;
  std::vector<unsigned char> data;
  const char *pFile;
  // The expected file, byte for byte. Strings with zero bytes inside need the length given
  // explicitly, or they would end at the first zero.
  std::string sExpected;
};

TEST(DemoImageFile, WritesViewableFiles) {
  zt_fixture::CTempFolder folder;
  // All frames are 3 x 2. The lengths are header plus pixels: 11 + 6 = 17 for one byte a pixel, 12
  // + 12 = 24 with the header value 1023. Bayer data is written unchanged as grey. In the Mono10
  // case the bytes FF 03 mean 0x03FF and are stored as 03 FF. In the last case 0xFEFF lies above
  // the 12-bit maximum of 4095, so the header states 65535.
  const ImageCase kCases[] = {
      {0x01080001, {1, 2, 3, 4, 5, 6}, "mono.pgm", std::string("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06", 17)},
      {0x01080009, {9, 8, 7, 6, 5, 4}, "bayer.pgm", std::string("P5\n3 2\n255\n\x09\x08\x07\x06\x05\x04", 17)},
      {0x02180014,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       "rgb.ppm",
       std::string("P6\n3 2\n255\n", 11) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"
                                                       "\x0d\x0e\x0f\x10\x11\x12",
                                                       18)},
      // Mono10 little-endian in the frame, big-endian in the file.
      {0x01100003,
       {0xFF, 0x03, 0x01, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0},
       "mono10.pgm",
       std::string("P5\n3 2\n1023\n\x03\xFF\x00\x01\x02\x00\x00\x00\x00\x00\x00\x00", 24)},
      // Values beyond the format's range keep the file valid with the 16-bit range.
      {0x01100005,
       {0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "mono12.pgm",
       std::string("P5\n3 2\n65535\n\xFE\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 25)},
  };
  for (const ImageCase &c : kCases) {
    CFrameView frame;
    frame.iPixelFormat = c.iFormat;
    frame.nWidth = 3;
    frame.nHeight = 2;
    frame.pData = c.data.data();
    frame.nSize = c.data.size();
    std::string sWritten;
    std::string sWhy;
    const std::string sPath = folder.Path() + "/" + c.pFile;
    ASSERT_TRUE(SaveFrameImage(frame, sPath, sWritten, sWhy)) << c.pFile << ": " << sWhy;
    EXPECT_EQ(sWritten, sPath);
    EXPECT_EQ(zt_fixture::ReadFile(sPath), c.sExpected) << c.pFile;
  }
  EXPECT_EQ(FolderEntries(folder.Path()).size(), std::size(kCases));  // no temporary files left
}

TEST(DemoImageFile, ChoosesTheNameForAFolder) {
  zt_fixture::CTempFolder folder;
  const unsigned char kPixels[4] = {1, 2, 3, 4};
  CFrameView frame{0x01080001, 2, 2, kPixels, sizeof(kPixels)};
  std::string sWritten;
  std::string sWhy;
  ASSERT_TRUE(SaveFrameImage(frame, folder.Path(), sWritten, sWhy)) << sWhy;
  // Given a folder, the writer adds a fixed name, and the pixel format decides the extension: .pgm
  // here, .ppm for the RGB frame below.
  EXPECT_EQ(sWritten, folder.Path() + "/zt_demo_frame.pgm");
  frame.iPixelFormat = 0x02180014;
  const unsigned char kRgb[12] = {};
  // The view only points at the pixels, so the array has to live until the save has returned.
  frame.pData = kRgb;
  frame.nSize = sizeof(kRgb);
  // A slash at the end of the folder must not be doubled in the path reported back.
  ASSERT_TRUE(SaveFrameImage(frame, folder.Path() + "/", sWritten, sWhy)) << sWhy;
  EXPECT_EQ(sWritten, folder.Path() + "/zt_demo_frame.ppm");
}

// A file name says what is in it: ".pgm" for grey frames, ".ppm" for colour
// ones; any other name is refused before anything is written.
TEST(DemoImageFile, TheNameMustMatchWhatIsWritten) {
  zt_fixture::CTempFolder folder;
  // Twelve bytes are exactly one 2 x 2 RGB frame. The grey cases need only 4 of them, so a buffer
  // larger than the image must be accepted.
  const unsigned char kPixels[12] = {};
  const struct {
    const char *pName;
    uint64_t iFormat;
    bool bTarget;  // accepted as a target before the format is known
    // This can be false although bTarget is true: d.ppm is a valid name, but not for a grey frame.
    bool bSaved;
  } kCases[] = {
      {"a.pgm", 0x01080001, true, true},  {"b.PGM", 0x01080009, true, true},       {"c.ppm", 0x02180014, true, true},
      {"d.ppm", 0x01080001, true, false}, {"e.pgm", 0x02180014, true, false},      {"f.png", 0x01080001, false, false},
      {"g", 0x01080001, false, false},    {"h.pgm.png", 0x01080001, false, false},
  };
  for (const auto &c : kCases) {
    const std::string sPath = folder.Path() + "/" + c.pName;
    std::string sWhy;
    EXPECT_EQ(IsImageTarget(sPath, sWhy), c.bTarget) << c.pName;
    EXPECT_EQ(sWhy.empty(), c.bTarget) << c.pName << ": " << sWhy;
    CFrameView frame{c.iFormat, 2, 2, kPixels, sizeof(kPixels)};
    std::string sWritten;
    // Drops the text of the name check, so that the reason examined below comes from the save.
    sWhy.clear();
    EXPECT_EQ(SaveFrameImage(frame, sPath, sWritten, sWhy), c.bSaved) << c.pName << ": " << sWhy;
    if (!c.bSaved) {
      EXPECT_NE(sWhy.find(sPath), std::string::npos) << sWhy;
    }
  }
  EXPECT_EQ(FolderEntries(folder.Path()).size(), 3u);  // the three that match, nothing else
  std::string sWhy;
  EXPECT_TRUE(IsImageTarget(folder.Path(), sWhy));
  // The trailing slash marks a folder even though nothing exists there yet. An empty target is
  // accepted as well.
  EXPECT_TRUE(IsImageTarget("not-yet-made/", sWhy));
  EXPECT_TRUE(IsImageTarget("", sWhy));
}

TEST(DemoImageFile, RefusesFramesItCannotSaveAndKeepsTheOldFile) {
  zt_fixture::CTempFolder folder;
  const std::string sPath = folder.Path() + "/kept.pgm";
  ASSERT_TRUE(zt_fixture::WriteFile(sPath, "old"));
  const unsigned char kPixels[6] = {};
  // The first frame needs 9 bytes and has 6, the second needs 18. For the overflow case 2^40 *
  // 2^40 is 2^80, which wraps to 0 in 64 bits, so a plain product would look small enough for the
  // 6 bytes given.
  const CFrameView kBad[] = {
      {0x01080001, 3, 3, kPixels, sizeof(kPixels)},      // fewer bytes than the size needs
      {0x02180014, 3, 2, kPixels, sizeof(kPixels)},      // RGB needs three bytes a pixel
      {0x01080001, 0, 2, kPixels, sizeof(kPixels)},      // no width
      {0x01080001, 1ull << 40, 1ull << 40, kPixels, 6},  // sizes whose product overflows
      {0x011000B8, 3, 1, kPixels, sizeof(kPixels)},      // 3D data is not an image
      {0x01080001, 3, 2, nullptr, 0},
  };
  for (const CFrameView &frame : kBad) {
    std::string sWritten;
    std::string sWhy;
    EXPECT_FALSE(SaveFrameImage(frame, sPath, sWritten, sWhy));
    EXPECT_FALSE(sWhy.empty());
  }
  // A refused save must leave an existing file at the target as it was, and the single entry below
  // shows that no partial file stays beside it.
  EXPECT_EQ(zt_fixture::ReadFile(sPath), "old");
  EXPECT_EQ(FolderEntries(folder.Path()).size(), 1u);
}

}  // namespace
