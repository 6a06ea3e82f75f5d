// A node map over a fake port, built from a few nodes of description text.
#ifndef ZT_TESTS_GENAPI_NODEMAPFIXTURE_H
#define ZT_TESTS_GENAPI_NODEMAPFIXTURE_H

#include <fstream>
#include <sstream>
#include <string>

#include "FakePort.h"
#include "ZtGenApi.h"

// Wraps nodes into a schema 1.1 description with the port "Device".
inline std::string Describe(const std::string &strNodes) {
  // The text is joined without escaping, so strNodes must already be valid XML. The Port element
  // added here is what _Connect later looks up by name, so callers must not declare "Device"
  // themselves.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
         "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
         strNodes + "\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

// An IntReg-like register element: kind, name, address, length, access and
// any further elements.
inline std::string Reg(const std::string &strKind, const std::string &strName, const std::string &strAddress,
                       int nLength, const std::string &strAccess, const std::string &strMore = "") {
  // strMore goes in unescaped after pPort, so it may hold elements such as "<Bit>0</Bit>" but not
  // loose text.
  return "<" + strKind + " Name=\"" + strName + "\"><Address>" + strAddress + "</Address><Length>" +
         std::to_string(nLength) + "</Length><AccessMode>" + strAccess + "</AccessMode><pPort>Device</pPort>" +
         strMore + "</" + strKind + ">";
}

inline std::string ReadTestFile(const std::string &strName) {
  // A file that cannot be opened gives an empty string, not an error; the test then fails on
  // loading that text.
  std::ifstream in(std::string(ZT_GENAPI_DATA_DIR) + "/" + strName, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct CTestMap {
  explicit CTestMap(const std::string &strNodes, bool bWhole = false) {
    // Loading must come first, since _Connect attaches the port to a node that exists only after
    // the description is parsed.
    ref._LoadXMLFromString(bWhole ? strNodes : Describe(strNodes));
    ref._Connect(&port, "Device");
  }
  GenApi::INode *Node(const char *pName) { return ref._GetNode(pName); }
  // A node without the requested interface gives an empty pointer here, which throws on its first
  // use.
  GenApi::CIntegerPtr Int(const char *pName) { return ref._GetNode(pName); }
  GenApi::CFloatPtr Float(const char *pName) { return ref._GetNode(pName); }
  GenApi::CBooleanPtr Bool(const char *pName) { return ref._GetNode(pName); }
  GenApi::CStringPtr Str(const char *pName) { return ref._GetNode(pName); }
  GenApi::CEnumerationPtr Enum(const char *pName) { return ref._GetNode(pName); }
  GenApi::CCommandPtr Cmd(const char *pName) { return ref._GetNode(pName); }
  GenApi::CRegisterPtr Raw(const char *pName) { return ref._GetNode(pName); }

  // Declared before ref so that it is destroyed after it: the node map holds this port's address.
  CFakePort port;
  GenApi::CNodeMapRef ref;
};

#endif
