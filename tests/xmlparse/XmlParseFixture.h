// Shared pieces of the node-map tests: a register port over a byte map, the
// test camera's description and registers, and small descriptions built in
// the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/TLCXP.h"
#include "VurRuntime.h"
#include "Tools/XmlParse.h"
#include "ZtGenTL.h"
#include "Tools/ZtPort.h"

// A register port over a map of bytes: an access that touches a byte the
// map does not hold answers the missing code, as the modules' register maps
// do for unknown addresses.
class CByteMapPort : public CZtPort {
 public:
  // Copies byte by byte and stops at the first address the map lacks, so a failed read may leave
  // the start of the buffer filled. With the camera's seeds, eight bytes from 0x30908 yield four
  // and then fail at 0x3090C. The size is not changed in either case.
  int ReadPort(uint64_t iAddress, void *pBuffer, size_t *piSize) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nReads;
    auto *pBytes = static_cast<uint8_t *>(pBuffer);
    for (size_t i = 0; i < *piSize; ++i) {
      auto it = m_mapBytes.find(iAddress + i);
      if (it == m_mapBytes.end()) return m_nMissingCode;
      pBytes[i] = it->second;
    }
    return 0;
  }
  int WritePort(uint64_t iAddress, const void *pBuffer, size_t *piSize) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts attempts, so refused writes are included.
    ++m_nWrites;
    const auto *pBytes = static_cast<const uint8_t *>(pBuffer);
    // The whole range is checked before anything is stored, so a refused write changes no byte.
    // Writes never create registers; only the Set functions do, which is why a test must seed an
    // address before a node can write to it.
    for (size_t i = 0; i < *piSize; ++i)
      if (m_mapBytes.count(iAddress + i) == 0) return m_nMissingCode;
    for (size_t i = 0; i < *piSize; ++i) m_mapBytes[iAddress + i] = pBytes[i];
    return 0;
  }

  // A little-endian 32-bit register.
  void SetWord(uint64_t iAddress, uint32_t nValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stores the low byte first and creates missing bytes: 0x01080009 becomes 09 00 08 01.
    for (int i = 0; i < 4; ++i) m_mapBytes[iAddress + i] = static_cast<uint8_t>(nValue >> (8 * i));
  }
  uint32_t Word(uint64_t iAddress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t nValue = 0;
    // at() throws for an address that was never seeded. The cast to unsigned comes before the
    // shift, so a high top byte is not shifted into the sign bit of an int.
    for (int i = 0; i < 4; ++i) nValue |= static_cast<uint32_t>(m_mapBytes.at(iAddress + i)) << (8 * i);
    return nValue;
  }
  // Passes on the float's bit pattern, so 30.0f is stored as 0x41F00000. It takes no lock itself,
  // because SetWord does and std::mutex cannot be locked twice by one thread.
  void SetFloat(uint64_t iAddress, float fValue) {
    uint32_t nBits = 0;
    std::memcpy(&nBits, &fValue, sizeof(nBits));
    SetWord(iAddress, nBits);
  }
  // A string register of nLength bytes, zero-padded.
  void SetText(uint64_t iAddress, size_t nLength, const std::string &strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A longer text is cut at nLength, and one of exactly nLength characters is stored without a
    // terminator.
    for (size_t i = 0; i < nLength; ++i) m_mapBytes[iAddress + i] = i < strText.size() ? strText[i] : 0;
  }
  std::string Text(uint64_t iAddress, size_t nLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string strText;
    // The length is tested before the lookup, so a register filled to its end does not read into
    // the address behind it.
    for (size_t i = 0; i < nLength && m_mapBytes.at(iAddress + i) != 0; ++i)
      strText += static_cast<char>(m_mapBytes.at(iAddress + i));
    return strText;
  }
  int Writes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nWrites;
  }

  // Read under the lock but set directly, so change it before another thread uses the port.
  int m_nMissingCode = GC_ERR_INVALID_ADDRESS;

 private:
  std::mutex m_mutex;
  std::map<uint64_t, uint8_t> m_mapBytes;
  int m_nReads = 0;
  int m_nWrites = 0;
};

// Registers of tests/support/data/TestCamera.xml.
enum : uint64_t {
  // The text registers adjoin: REG_MODEL plus its 64 bytes is REG_SERIAL, 0x30060. A larger length
  // in SetText would overwrite the neighbour with text or padding.
  REG_VENDOR = 0x30000,
  REG_MODEL = 0x30020,
  REG_SERIAL = 0x30060,
  REG_USER_ID = 0x30080,
  REG_WIDTH = 0x30200,
  REG_HEIGHT = 0x30204,
  REG_WIDTH_MAX = 0x30208,
  REG_HEIGHT_MAX = 0x3020C,
  REG_OFFSET_X = 0x30210,
  REG_OFFSET_Y = 0x30214,
  REG_PIXEL_FORMAT = 0x30218,
  REG_ACQ_MODE = 0x30800,
  REG_ACQ_START = 0x30804,
  REG_ACQ_STOP = 0x30808,
  REG_BURST = 0x3080C,
  REG_TRIGGER_MODE = 0x30840,
  REG_TRIGGER_SOFTWARE = 0x30880,
  REG_TRIGGER_SOURCE = 0x308D8,
  REG_FRAME_RATE = 0x30900,
  REG_FRAME_RATE_ENABLE = 0x30904,
  REG_RESULTING_RATE = 0x30908,
  REG_CHUNK_MODE = 0x30A00,
  REG_SAVE = 0x3180C,
};

// A file that cannot be opened yields an empty vector and no error here. Binary mode keeps the
// bytes as they are on every platform.
inline std::vector<char> ReadDataFile(const char *pName) {
  std::ifstream file(std::string(ZT_TEST_DATA_DIR) + "/" + pName, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Creates the registers with known starting values that the tests compare against. Those with
// value 0 matter too, as the port refuses writes to addresses it does not hold.
inline void SeedTestCamera(CByteMapPort &port) {
  port.SetText(REG_VENDOR, 32, "ZTFG");
  port.SetText(REG_MODEL, 64, "ZT-TC100");
  port.SetText(REG_SERIAL, 32, "TC100-0001");
  port.SetText(REG_USER_ID, 32, "");
  port.SetWord(REG_WIDTH, 640);
  port.SetWord(REG_HEIGHT, 480);
  port.SetWord(REG_WIDTH_MAX, 1280);
  port.SetWord(REG_HEIGHT_MAX, 960);
  port.SetWord(REG_OFFSET_X, 0);
  port.SetWord(REG_OFFSET_Y, 0);
  port.SetWord(REG_PIXEL_FORMAT, 0x01080001);
  port.SetWord(REG_ACQ_MODE, 2);
  port.SetWord(REG_ACQ_START, 0);
  port.SetWord(REG_ACQ_STOP, 0);
  port.SetWord(REG_BURST, 1);
  port.SetWord(REG_TRIGGER_MODE, 0);
  port.SetWord(REG_TRIGGER_SOFTWARE, 0);
  port.SetWord(REG_TRIGGER_SOURCE, 7);
  port.SetFloat(REG_FRAME_RATE, 30.0f);
  port.SetWord(REG_FRAME_RATE_ENABLE, 0);
  port.SetFloat(REG_RESULTING_RATE, 25.0f);
  port.SetWord(REG_CHUNK_MODE, 0);
  port.SetWord(REG_SAVE, 0);
}

// A description around the given nodes, with the port "Device".
inline std::string Description(const std::string &strNodes) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<RegisterDescription ModelName=\"Fixture\" VendorName=\"ZTFG\" StandardNameSpace=\"None\""
         " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
         " MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\""
         " ProductGuid=\"0B7A2C10-5E4D-4F3A-9C21-6D8E0F1A2B3C\" VersionGuid=\"1C8B3D21-6F5E-4A4B-8D32-7E9F1A2B3C4D\""
         " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
         strNodes + "\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

// A 32-bit little-endian register node.
inline std::string IntReg(const std::string &strName, uint64_t iAddress, const char *pAccess = "RW",
                          const std::string &strExtra = "") {
  char chAddress[32];
  // The cast matches %llX wherever uint64_t is another type. The longest result, 0x with sixteen
  // digits and the terminator, takes 19 of the 32 bytes.
  snprintf(chAddress, sizeof(chAddress), "0x%llX", static_cast<unsigned long long>(iAddress));
  return "<IntReg Name=\"" + strName + "\">" + strExtra + "<Address>" + chAddress +
         "</Address><Length>4</Length><AccessMode>" + pAccess +
         "</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
}

// Captures the reports of the bounded calls.
class CSecureCallCapture {
 public:
  // The report function gets no user pointer, so its results live in static vectors. They are
  // cleared here to drop an earlier capture's entries, and two captures cannot be in use at once.
  CSecureCallCapture() {
    s_vecFunctions.clear();
    s_vecCalls.clear();
    VUR_SetSecureCallReport(&CSecureCallCapture::Report);
  }
  // Uninstalls the report and does not restore one that was set before.
  ~CSecureCallCapture() { VUR_SetSecureCallReport(nullptr); }
  const std::vector<std::string> &Functions() const { return s_vecFunctions; }
  const std::vector<std::string> &Calls() const { return s_vecCalls; }

 private:
  static void Report(const char *, int, const char *pFunction, const char *pCall, int) {
    s_vecFunctions.push_back(pFunction);
    s_vecCalls.push_back(pCall);
  }
  static inline std::vector<std::string> s_vecFunctions;
  static inline std::vector<std::string> s_vecCalls;
};

// One node map over one byte-map port.
struct CLoadedMap {
  // Members are destroyed in reverse order, so parse goes first, while the adapter and the port it
  // was loaded through still exist. Keep this order.
  CByteMapPort port;
  CTLCXP adapter;
  CZtXmlParse parse{"Fixture"};

  CLoadedMap() { adapter.SetPort(&port); }
  int Load(const std::string &strXml) {
    return parse.LoadXml(&adapter, strXml.data(), static_cast<uint32_t>(strXml.size()));
  }
  int LoadTestCamera() {
    // Seeding comes first so that the registers are in place for any access from loading onwards.
    SeedTestCamera(port);
    const std::vector<char> vecXml = ReadDataFile("TestCamera.xml");
    // The description as the camera holds it: exactly its bytes, no terminator.
    std::unique_ptr<char[]> pBuffer(new char[vecXml.size()]);
    std::memcpy(pBuffer.get(), vecXml.data(), vecXml.size());
    // The buffer is freed on return, while the tests go on using the map, so the map must not
    // depend on this memory after loading.
    return parse.LoadXml(&adapter, pBuffer.get(), static_cast<uint32_t>(vecXml.size()));
  }
};
