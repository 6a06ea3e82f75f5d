// Fixture of the interface tests: emulated cards behind the card library's
// system-call seam, the producer started in-process with its own module
// classes, one transport layer open, and the XML cache in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CardEmulator/EmuBackend.h"
#include "InterfaceLayerLC/InterfaceLayerLC.h"
#include "TransportLayer/TransportLayer.h"
#include "ZtGenTL.h"
#include "ZtGenTLImp/ModuleCreators.h"

// The XML cache's folder is fixed once per process: one ALLUSERSPROFILE
// folder for the whole program (a child run of the program keeps its
// parent's).
class CCacheHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Returning early leaves m_strDir empty, so TearDown in a child run does not delete the folder
    // its parent is still using.
    if (getenv("ZT_IFACE_CACHE_CHILD") != nullptr) return;
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, not
    // a string literal.
    char chTemplate[] = "/tmp/lc_iface_home_XXXXXX";
    const char *pDir = mkdtemp(chTemplate);
    ASSERT_NE(pDir, nullptr);
    m_strDir = pDir;
    setenv("ALLUSERSPROFILE", pDir, 1);
  }
  void TearDown() override {
    std::error_code error;
    if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, error);
  }

 private:
  std::string m_strDir;
};

// Call this only once ALLUSERSPROFILE is set: building a std::string from a null getenv result is
// undefined.
inline std::string CacheFolder() { return std::string(getenv("ALLUSERSPROFILE")) + "/GenICam/xml/cache/"; }

class CIfaceTest : public ::testing::Test {
 protected:
  // The emulated backend and the module creators are in place before GCInitLib and TLOpen run. No
  // card is added here, so a test adds its own before it updates the list or opens an interface.
  void SetUp() override {
    char chTemplate[] = "/tmp/lc_iface_XXXXXX";
    const char *pDir = mkdtemp(chTemplate);
    ASSERT_NE(pDir, nullptr);
    m_strDir = pDir;
    ASSERT_EQ(chdir(pDir), 0);
    m_pBackend = std::make_unique<CEmuBackend>();
    m_pBackend->Install();
    SModuleCreators creators{};
    creators.pfnCreateTransportLayer = &CreateTransportLayerLC;
    creators.pfnCreateInterface = &CreateInterfaceLC;
    SetModuleCreators(creators);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpen(&m_hTL), GC_ERR_SUCCESS);
  }
  // Undoes SetUp in reverse: the transport layer closes before the library, and the backend goes
  // only after both. m_hTL is still null when SetUp stopped early.
  void TearDown() override {
    if (m_hTL != nullptr) {
      EXPECT_EQ(TLClose(m_hTL), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    m_pBackend.reset();
    SetModuleCreators(SModuleCreators{});
    std::error_code error;
    // Steps out of m_strDir before deleting it, since SetUp made it the working directory.
    std::filesystem::current_path("/tmp", error);
    std::filesystem::remove_all(m_strDir, error);
  }
  std::shared_ptr<CEmuCard> AddCard(const std::string &strNode, const std::string &strSerial, uint32_t nLocation) {
    EMU_CARD_CONFIG stConfig;
    stConfig.strNodeName = strNode;
    stConfig.strSerial = strSerial;
    stConfig.nPciLocation = nLocation;
    return m_pBackend->AddCard(stConfig);
  }
  std::shared_ptr<CEmuCard> AddCard(const EMU_CARD_CONFIG &stConfig) { return m_pBackend->AddCard(stConfig); }
  // A failed call gives an empty string, which then differs from whatever ID the test expects.
  std::string InterfaceID(uint32_t nIndex) {
    char chID[128] = {0};
    size_t nSize = sizeof(chID);
    if (TLGetInterfaceID(m_hTL, nIndex, chID, &nSize) != GC_ERR_SUCCESS) return "";
    return chID;
  }
  // For text commands only, as the buffer is returned as a C string. "<error>" keeps a failed call
  // apart from a text that is really empty.
  std::string InterfaceText(const std::string &strID, INTERFACE_INFO_CMD iCmd) {
    char chText[128] = {0};
    size_t nSize = sizeof(chText);
    INFO_DATATYPE iType = 0;
    if (TLGetInterfaceInfo(m_hTL, strID.c_str(), iCmd, &iType, chText, &nSize) != GC_ERR_SUCCESS) return "<error>";
    return chText;
  }
  uint32_t NumInterfaces() {
    uint32_t nCount = 0;
    EXPECT_EQ(TLGetNumInterfaces(m_hTL, &nCount), GC_ERR_SUCCESS);
    return nCount;
  }

  std::string m_strDir;
  std::unique_ptr<CEmuBackend> m_pBackend;
  TL_HANDLE m_hTL = nullptr;
};
