// The built producer loaded by path, as a consumer loads it, and the small
// helpers the end-to-end tests of cameras and frame grabbers share.
#pragma once

#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PrivateNamespace.h"
#include "Tools/TLCXP.h"
#include "Tools/XmlParse.h"
#include "ZtGenTL.h"
#include "Tools/ZtPort.h"

namespace zt_e2e {

using ::InPrivateMountNamespace;

// Load must succeed before the other methods are used, as they call through these pointers without
// a check. Pass the struct by reference: a copy would call dlclose a second time for the same
// handle.
struct CProducerLib {
  void *pLib = nullptr;
#define ZT_E2E_FN(name, args) P##name name = nullptr;
  // Expands to one null pointer for each function in the list, so an entry added there gets its
  // pointer and its lookup in Load without a change here.
  ZT_GENTL_FUNCTIONS(ZT_E2E_FN)
#undef ZT_E2E_FN

  // Kept mapped after dlclose: the producer's registries live as long as
  // its image.
  bool Load(const char *pPath) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps
    // the producer's symbols from serving libraries loaded afterwards.
    pLib = dlopen(pPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (pLib == nullptr) return false;
#define ZT_E2E_FN(name, args) name = reinterpret_cast<P##name>(dlsym(pLib, #name));
    // dlsym gives null for a name that is not exported. The result of Load vouches for the seven
    // pointers named in its return line.
    ZT_GENTL_FUNCTIONS(ZT_E2E_FN)
#undef ZT_E2E_FN
    return GCInitLib && TLOpen && IFOpenDevice && DevGetPort && DevClose && GCReadPort && GCWritePort;
  }
  ~CProducerLib() {
    if (pLib != nullptr) dlclose(pLib);
  }

  // Opens the library, the transport layer and lists the interfaces.
  TL_HANDLE Start() {
    TL_HANDLE hTL = nullptr;
    // The steps depend on each other, and || stops at the first one that fails.
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&hTL) != GC_ERR_SUCCESS ||
        TLUpdateInterfaceList(hTL, nullptr, 0) != GC_ERR_SUCCESS)
      return nullptr;
    return hTL;
  }
  IF_HANDLE OpenInterface(TL_HANDLE hTL, const std::string &strID) {
    IF_HANDLE hIface = nullptr;
    if (TLOpenInterface(hTL, strID.c_str(), &hIface) != GC_ERR_SUCCESS) return nullptr;
    if (IFUpdateDeviceList(hIface, nullptr, 0) != GC_ERR_SUCCESS) return nullptr;
    return hIface;
  }

  std::vector<uint8_t> Read(PORT_HANDLE hPort, uint64_t iAddress, size_t nSize, GC_ERROR *pnRet = nullptr) {
    // Filled with 0xAA so that bytes the producer did not write stand out from zeros. The vector
    // keeps its full length even after a failed or short read, so pass pnRet where that matters.
    std::vector<uint8_t> vecData(nSize, 0xAA);
    size_t nDone = nSize;
    const GC_ERROR nRet = GCReadPort(hPort, iAddress, vecData.data(), &nDone);
    if (pnRet != nullptr) *pnRet = nRet;
    return vecData;
  }
  GC_ERROR Write(PORT_HANDLE hPort, uint64_t iAddress, const std::vector<uint8_t> &vecData) {
    size_t nSize = vecData.size();
    return GCWritePort(hPort, iAddress, vecData.data(), &nSize);
  }
  GC_ERROR WriteText(PORT_HANDLE hPort, uint64_t iAddress, const std::string &strText, size_t nSize) {
    std::vector<uint8_t> vecData(nSize, 0);
    // Shorter text is padded with zeros: "Nm" in 4 bytes is 4E 6D 00 00. Text of nSize bytes or
    // more is cut and has no closing zero.
    std::memcpy(vecData.data(), strText.data(), strText.size() < nSize ? strText.size() : nSize);
    return Write(hPort, iAddress, vecData);
  }
  std::string ReadText(PORT_HANDLE hPort, uint64_t iAddress, size_t nSize) {
    GC_ERROR nRet = GC_ERR_ERROR;
    const std::vector<uint8_t> vecData = Read(hPort, iAddress, nSize, &nRet);
    // A failure comes back as text such as "<-1006>", so that a failed comparison shows the error
    // code.
    if (nRet != GC_ERR_SUCCESS) return "<" + std::to_string(nRet) + ">";
    return std::string(reinterpret_cast<const char *>(vecData.data()),
                       strnlen(reinterpret_cast<const char *>(vecData.data()), nSize));
  }
  std::string PortURL(PORT_HANDLE hPort) {
    char chURL[512] = {};
    size_t nSize = sizeof(chURL);
    if (GCGetPortURL(hPort, chURL, &nSize) != GC_ERR_SUCCESS) return "";
    return chURL;
  }
  // The description the port's URL names, read in chunks of nChunk bytes.
  std::string ReadDescription(PORT_HANDLE hPort, size_t nChunk = 4096) {
    const std::string strURL = PortURL(hPort);
    // For a URL like "local:cam.xml;F0F00000;3BF" the first semicolon precedes the address and the
    // last one the size, both hexadecimal: 0xF0F00000 and 959 bytes.
    const size_t nLast = strURL.rfind(';');
    const size_t nFirst = strURL.find(';');
    // Without a semicolon both positions are npos; with just one they are equal. Either way there
    // is no address and size to read.
    if (nLast == std::string::npos || nFirst == nLast) return "";
    const uint64_t iAddress = std::stoull(strURL.substr(nFirst + 1, nLast - nFirst - 1), nullptr, 16);
    const uint64_t nSize = std::stoull(strURL.substr(nLast + 1), nullptr, 16);
    std::string strXml(nSize, '\0');
    for (uint64_t nDone = 0; nDone < nSize; nDone += nChunk) {
      // The last chunk is cut to what remains: 959 bytes in chunks of 400 are read as 400, 400 and
      // 159. nChunk must not be 0, or the loop would not advance.
      size_t nPart = nSize - nDone < nChunk ? nSize - nDone : nChunk;
      if (GCReadPort(hPort, iAddress + nDone, &strXml[nDone], &nPart) != GC_ERR_SUCCESS) return "";
    }
    return strXml;
  }
};

// A consumer's node map over a producer port, built from the description
// read through the port's URL.
class CConsumerNodeMap : public CZtPort {
 public:
  // The node map reaches registers through m_adapter, which calls back into ReadPort and WritePort
  // below and so into the producer. Library and port handle are borrowed and have to outlive this
  // object.
  CConsumerNodeMap(CProducerLib &lib, PORT_HANDLE hPort) : m_lib(lib), m_hPort(hPort), m_parse("consumer") {
    m_adapter.SetPort(this);
  }
  // Released here, while the adapter and this port still exist for the node map to refer to.
  ~CConsumerNodeMap() override { m_parse.ReleaseNodeMap(); }
  int Load() {
    const std::string strXml = m_lib.ReadDescription(m_hPort);
    // An empty text stands for any failure to get the description, whether of the URL or of a
    // read.
    if (strXml.empty()) return GC_ERR_ERROR;
    return m_parse.LoadXml(&m_adapter, strXml.data(), static_cast<uint32_t>(strXml.size()));
  }
  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    return m_lib.GCReadPort(m_hPort, iAddress, pBuffer, piSize);
  }
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) override {
    return m_lib.GCWritePort(m_hPort, iAddress, pBuffer, piSize);
  }
  CZtXmlParse &Map() { return m_parse; }
  int64_t Int(const char *pName) {
    IntNodeValueEx stValue = {};
    // A failed read gives -1, which cannot be told from a node that holds -1.
    return m_parse.GetIntValueEx(pName, &stValue) == 0 ? stValue.nValue : -1;
  }
  std::string Text(const char *pName) {
    StringNodeValue stValue = {};
    return m_parse.GetStringValue(pName, &stValue) == 0 ? stValue.chValue : "<error>";
  }
  int64_t Enum(const char *pName) {
    EnumNodeValue stValue = {};
    return m_parse.GetEnumValue(pName, &stValue) == 0 ? stValue.nValue : -1;
  }

 private:
  CProducerLib &m_lib;
  PORT_HANDLE m_hPort;
  // Declared before m_parse and therefore destroyed after it, because the parser is given a
  // pointer to it.
  CTLCXP m_adapter;
  CZtXmlParse m_parse;
};

}  // namespace zt_e2e
