// Loading descriptions from text and from zip archives in memory; every
// faulty description fails the load with a RuntimeException, prints
// nothing, and leaves the reference ready for another load.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "NodeMapFixture.h"

namespace {

using namespace GenApi;

// A zip archive of the given files, made with minizip in a private folder.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>> &files, int nMethod = Z_DEFLATED) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/zt_genapi_zip_XXXXXX";
  if (!mkdtemp(dir)) return std::string();
  const std::string strPath = std::string(dir) + "/d.zip";
  zipFile z = zipOpen64(strPath.c_str(), APPEND_STATUS_CREATE);
  for (const auto &f : files) {
    zip_fileinfo info{};
    // Method 0 stores the bytes as they are, so a test can find its text inside the archive;
    // Z_DEFLATED compresses them.
    zipOpenNewFileInZip(z, f.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, nMethod, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(z, f.second.data(), static_cast<unsigned>(f.second.size()));
    zipCloseFileInZip(z);
  }
  // Closing writes the central directory at the end of the file, so the archive can be read back
  // only after this.
  zipClose(z, nullptr);
  std::ifstream in(strPath, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return data;
}

// One 4-byte register X at 0x100. Tests load it as the valid input, or cut or pack it to make
// faulty ones, and rely on the names X and Device.
const std::string kGood = Describe(Reg("IntReg", "X", "0x100", 4, "RW"));

struct CBadCase {
  const char *pWhat;
  std::string strXml;
  // Just a fragment of the description, enough to tell that the load failed for the intended
  // reason and names the right node or value.
  const char *pMessagePart;
};

TEST(Load, FaultyDescriptionsFailCleanly) {
  // Cycles are refused whichever link closes them: pValue, pVariable, pAddress, pIsAvailable or
  // pFeature. The bit cases differ in their bound: a 2-byte register has bits 0 to 15, so Bit 20
  // is outside it, while Bit 64 exceeds the 0 to 63 limit itself. Two cases edit the text of Reg:
  // replacing the 6 characters of Device renames the port, and replacing 0 characters at <Length>
  // inserts a pAddress there.
  const CBadCase kCases[] = {
      {"empty", "", "empty"},
      {"not XML", "hello", "well-formed"},
      {"truncated", kGood.substr(0, kGood.size() / 2), "well-formed"},
      {"wrong root", "<?xml version=\"1.0\"?><Camera><Integer Name=\"X\"><Value>1</Value></Integer></Camera>",
       "root element is 'Camera'"},
      {"schema 2", "<RegisterDescription SchemaMajorVersion=\"2\"/>", "schema version 2"},
      {"missing node", Describe("<Integer Name=\"X\"><pValue>Nope</pValue></Integer>"), "missing node 'Nope'"},
      {"missing port",
       Describe(Reg("IntReg", "X", "0", 4, "RW").replace(Reg("IntReg", "X", "0", 4, "RW").find("Device"), 6, "Dev2")),
       "missing node 'Dev2'"},
      {"port not a port",
       Describe("<Integer Name=\"P\"><Value>1</Value></Integer><IntReg "
                "Name=\"X\"><Address>0</Address><Length>4</Length><pPort>P</pPort></IntReg>"),
       "no Port"},
      {"missing feature", Describe("<Category Name=\"Root\"><pFeature>Nope</pFeature></Category>"),
       "missing node 'Nope'"},
      {"missing invalidator", Describe(Reg("IntReg", "X", "0", 4, "RW", "<pInvalidator>Nope</pInvalidator>")),
       "missing node 'Nope'"},
      {"missing variable",
       Describe("<IntSwissKnife Name=\"S\"><pVariable Name=\"A\">Nope</pVariable><Formula>A</Formula></IntSwissKnife>"),
       "missing node"},
      {"self reference", Describe("<Integer Name=\"A\"><pValue>A</pValue></Integer>"), "cycle: A -> A"},
      {"value cycle",
       Describe("<Integer Name=\"A\"><pValue>B</pValue></Integer><IntSwissKnife Name=\"B\"><pVariable "
                "Name=\"X\">A</pVariable><Formula>X</Formula></IntSwissKnife>"),
       "cycle"},
      {"address cycle",
       Describe(Reg("IntReg", "A", "0", 4, "RW")
                    .replace(Reg("IntReg", "A", "0", 4, "RW").find("<Length>"), 0, "<pAddress>A</pAddress>")),
       "cycle"},
      {"availability cycle",
       Describe("<Integer Name=\"A\"><pIsAvailable>B</pIsAvailable><Value>1</Value></Integer><Integer "
                "Name=\"B\"><pIsAvailable>A</pIsAvailable><Value>1</Value></Integer>"),
       "cycle"},
      {"category cycle",
       Describe("<Category Name=\"A\"><pFeature>B</pFeature></Category><Category "
                "Name=\"B\"><pFeature>A</pFeature></Category>"),
       "cycle"},
      {"duplicate name",
       Describe("<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"A\"><Value>2</Value></Integer>"),
       "twice"},
      {"nameless node", Describe("<Integer><Value>1</Value></Integer>"), "without Name"},
      {"bad number", Describe(Reg("IntReg", "X", "zz", 4, "RW")), "bad Address 'zz'"},
      {"bad access mode", Describe(Reg("IntReg", "X", "0", 4, "XX")), "AccessMode 'XX'"},
      {"length 0", Describe(Reg("IntReg", "X", "0", 0, "RW")), "Length of 0"},
      {"integer register of 9 bytes", Describe(Reg("IntReg", "X", "0", 9, "RW")), "Length of 9"},
      {"float register of 2 bytes", Describe(Reg("FloatReg", "X", "0", 2, "RW")), "Length of 2"},
      {"huge register", Describe(Reg("Register", "X", "0", 2000000000, "RW")), "Length of"},
      {"no address", Describe("<IntReg Name=\"X\"><Length>4</Length><pPort>Device</pPort></IntReg>"), "no Address"},
      {"no length", Describe("<IntReg Name=\"X\"><Address>0</Address><pPort>Device</pPort></IntReg>"),
       "neither Length"},
      {"bit outside register", Describe(Reg("MaskedIntReg", "X", "0", 2, "RW", "<Bit>20</Bit>")), "outside"},
      {"bit above 63", Describe(Reg("MaskedIntReg", "X", "0", 8, "RW", "<Bit>64</Bit>")), "outside 0 to 63"},
      {"masked without bits", Describe(Reg("MaskedIntReg", "X", "0", 4, "RW")), "neither Bit"},
      {"integer without value", Describe("<Integer Name=\"X\"><Min>0</Min></Integer>"), "neither Value"},
      {"swissknife without formula", Describe("<IntSwissKnife Name=\"X\"/>"), "no Formula"},
      {"converter without pValue",
       Describe("<Converter Name=\"X\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom></Converter>"),
       "no pValue"},
      {"pValue to a string",
       Describe("<String Name=\"S\"><Value>a</Value></String><Integer Name=\"X\"><pValue>S</pValue></Integer>"),
       "no numeric value"},
      {"entry without value", Describe("<Enumeration Name=\"E\"><EnumEntry Name=\"A\"/><Value>0</Value></Enumeration>"),
       "has no Value"},
      {"command without command value", Describe("<Command Name=\"C\"><Value>0</Value></Command>"), "CommandValue"},
  };
  for (const CBadCase &c : kCases) {
    SCOPED_TRACE(c.pWhat);
    CNodeMapRef ref;
    // GoogleTest permits one capture per stream at a time, so both must be ended by the
    // GetCaptured calls below; the catch-all handler makes sure they are reached.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string strMessage;
    try {
      ref._LoadXMLFromString(c.strXml);
      ADD_FAILURE() << "loaded";
    } catch (const GenICam::RuntimeException &e) {
      // Copied because the exception object is gone once the handler ends.
      strMessage = e.GetDescription();
    } catch (...) {
      ADD_FAILURE() << "another exception";
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(strMessage.find(c.pMessagePart), std::string::npos) << strMessage;
    // A failed load must leave no half-built map: the reference is still invalid, and a lookup
    // throws instead of returning null.
    EXPECT_FALSE(ref._IsValid());
    EXPECT_THROW(ref._GetNode("X"), GenICam::AccessException);
    ref._LoadXMLFromString(kGood);  // the same reference loads a good one afterwards
    EXPECT_NE(ref._GetNode("X"), nullptr);
  }
}

TEST(Load, MutualLimitsAreNoCycle) {
  // Width.Max depends on OffsetX, OffsetX.Max on Width: legal and common.
  CTestMap m(ReadTestFile("area_camera_gev.xml"), true);
  m.port.SetBE32(0x20000, 1280);
  m.port.SetBE32(0x20100, 640);
  m.port.SetBE32(0x20108, 16);
  m.port.SetBE32(0x20110, 0x11);
  // 1280 - 16 leaves 1264 for Width, and 1280 - 640 leaves 640 for OffsetX. Each limit uses the
  // other node's current value and not its limit, so the evaluation ends.
  EXPECT_EQ(m.Int("Width")->GetMax(), 1264);
  EXPECT_EQ(m.Int("OffsetX")->GetMax(), 640);
}

TEST(Load, ReferenceRules) {
  CNodeMapRef ref;
  EXPECT_THROW(ref._GetNode("X"), GenICam::AccessException);
  EXPECT_THROW(ref._InvalidateNodes(), GenICam::AccessException);
  try {
    ref._Connect(nullptr, "Device");
  } catch (const GenICam::AccessException &e) {
    EXPECT_STREQ(e.GetDescription(), "Feature not present (reference not valid)");
  }
  ref._LoadXMLFromString(kGood);
  try {
    // A valid reference refuses another load, and the checks after this one rely on the first map
    // having survived.
    ref._LoadXMLFromString(kGood);
    ADD_FAILURE() << "second load accepted";
  } catch (const GenICam::RuntimeException &e) {
    EXPECT_STREQ(e.GetDescription(), "Node map already created");
  }
  EXPECT_EQ(ref._GetDeviceName(), "Device");
  // In a loaded map an unknown name gives null; the AccessException is for a reference without a
  // map.
  EXPECT_EQ(ref._GetNode("Nope"), nullptr);
  EXPECT_NE(ref._GetNode("Std::X"), nullptr);
  CNodeMapRef copy(ref);
  EXPECT_EQ(copy._GetNode("X"), ref._GetNode("X"));
  ref._Destroy();
  // Copies share one map, as the equal node pointers show, so _Destroy on one reference must not
  // take it from the other.
  EXPECT_NE(copy._GetNode("X"), nullptr);
}

TEST(Load, TextLengthDecides) {
  // Zero bytes after the text (a longer length) are harmless; a length
  // that cuts the text makes it malformed.
  GenICam::gcstring padded(kGood.c_str());
  padded.resize(kGood.size() + 100);
  CNodeMapRef a;
  a._LoadXMLFromString(padded);
  EXPECT_NE(a._GetNode("X"), nullptr);
  GenICam::gcstring cut(kGood.c_str());
  // Thirty characters are enough to cut into the closing root tag.
  cut.resize(kGood.size() - 30);
  CNodeMapRef b;
  EXPECT_THROW(b._LoadXMLFromString(cut), GenICam::RuntimeException);
}

TEST(Load, ZippedDescriptions) {
  const std::string strXml = ReadTestFile("line_scan_u3v.xml");
  for (int nMethod : {Z_DEFLATED, 0}) {
    // The loader must pass over the first entry, which is not XML, and accept the extension in
    // capitals.
    const std::string zip = MakeZip({{"readme.txt", "not this"}, {"Camera.XML", strXml}}, nMethod);
    CNodeMapRef ref;
    ref._LoadXMLFromZIPData(zip.data(), zip.size());
    EXPECT_NE(ref._GetNode("LineSelector"), nullptr);
  }
  // ContentType_Auto leaves it to the factory to see that the data is a zip archive; _Attach then
  // gives the new map to the reference.
  CNodeMapFactory factory(ContentType_Auto, MakeZip({{"d.xml", kGood}}));
  CNodeMapRef viaFactory;
  viaFactory._Attach(factory.CreateNodeMap());
  EXPECT_NE(viaFactory._GetNode("X"), nullptr);

  std::string damaged = MakeZip({{"d.xml", strXml}});
  damaged[damaged.size() / 3] ^= 0x55;  // inside the compressed data
  const std::string stored = MakeZip({{"d.xml", kGood}}, 0);
  std::string badCrc = stored;
  // One flipped bit in a stored entry keeps the sizes and offsets valid but no longer matches the
  // CRC-32 recorded in the archive.
  badCrc[badCrc.find("<?xml") + 10] ^= 0x01;
  // The faults lie at different stages: the archive structure, the choice of entry, the
  // decompressed data and last the XML itself. Half of an archive has lost the central directory
  // at its end, and the final case is a sound archive around broken XML.
  const struct {
    const char *pWhat;
    std::string data;
  } kBad[] = {
      {"not a zip", "PK\x03\x04 this is not an archive"},
      {"no xml inside", MakeZip({{"a.txt", "x"}})},
      {"damaged data", damaged},
      {"checksum", badCrc},
      {"truncated", stored.substr(0, stored.size() / 2)},
      {"zipped garbage", MakeZip({{"d.xml", "<RegisterDescription><Integer"}})},
  };
  for (const auto &c : kBad) {
    SCOPED_TRACE(c.pWhat);
    CNodeMapRef ref;
    testing::internal::CaptureStderr();
    EXPECT_THROW(ref._LoadXMLFromZIPData(c.data.data(), c.data.size()), GenICam::RuntimeException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  CNodeMapRef ref;
  // A null pointer must be refused even though the size claims 10 bytes.
  EXPECT_THROW(ref._LoadXMLFromZIPData(nullptr, 10), GenICam::RuntimeException);
}

TEST(Load, RealisticDescriptionsLoad) {
  for (const char *pFile : {"area_camera_gev.xml", "line_scan_u3v.xml", "cxp_grabber.xml"}) {
    CNodeMapRef ref;
    ref._LoadXMLFromString(ReadTestFile(pFile));
    NodeList_t nodes;
    ref._GetNodes(nodes);
    // Catches a load that succeeds but drops much of the description, without tying the test to an
    // exact node count.
    EXPECT_GT(nodes.size(), 40u) << pFile;
    EXPECT_NE(ref._GetNode("Root"), nullptr) << pFile;
  }
}

}  // namespace
