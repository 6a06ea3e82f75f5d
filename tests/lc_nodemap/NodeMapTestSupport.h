// Shared pieces of the node-map tests: a map over a fake port, descriptions
// made from snippets, and zips made with minizip's writer.
#pragma once

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FakePort.h"
#include "FixtureKit.h"
#include "XmlParserImp/XmlParser.h"
#include "XmlParserImp/XmlParserImp.h"

// Lets the node-map tests feed register descriptions to the parser without a device. A body goes
// through Doc, or a file through FixtureXml, into CMap::Load, after which CMap::Int reads nodes by
// name. MakeZip supplies the same content in packed form.
inline std::string Doc(const std::string &strBody) {
  return "<?xml version=\"1.0\"?>\n<RegisterDescription>" + strBody + "</RegisterDescription>";
}

// Gives an empty string when the file cannot be opened.
inline std::string ReadWholeFile(const std::string &strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string FixtureXml() {
  return ReadWholeFile(std::string(ZT_LC_NODEMAP_DATA) + "/LightControllerInterface.xml");
}

struct CMap {
  CFakePort port;
  // Holds the address of port, so port must stay declared first: it is built before imp and
  // destroyed after it.
  CXmlParserImp imp{&port};
  int Load(const std::string &strXml) { return imp.LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size())); }
  int64_t Int(const char *pName, int *pnRet = nullptr, bool bVerify = false) {
    // The preset shows through when GetIntValue leaves the output unwritten.
    int64_t nValue = -12345;
    const int nRet = imp.GetIntValue(pName, &nValue, bVerify);
    if (pnRet != nullptr) *pnRet = nRet;
    return nValue;
  }
};

// A zip archive with one entry, written by minizip into a temporary folder.
inline std::string MakeZip(const std::string &strEntryName, const std::string &strContent, bool bDeflate) {
  zt_fixture::CTempFolder folder;
  const std::string strPath = folder.Path() + "/archive.zip";
  zipFile zf = zipOpen64(strPath.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) return std::string();
  zip_fileinfo info = {};
  zipOpenNewFileInZip64(zf, strEntryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, bDeflate ? Z_DEFLATED : 0,
                        bDeflate ? Z_DEFAULT_COMPRESSION : 0, 0);
  zipWriteInFileInZip(zf, strContent.data(), static_cast<unsigned>(strContent.size()));
  zipCloseFileInZip(zf);
  // Closing writes the zip's central directory, so the file is complete only after this and must
  // not be read earlier.
  zipClose(zf, nullptr);
  return ReadWholeFile(strPath);
}
