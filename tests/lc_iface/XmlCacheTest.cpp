// The interface XML through the on-disk cache: a miss reads the description
// from the card and writes it at close; a second process opens from the
// cache without reading the description; a damaged cache is read again.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "IfaceTestKit.h"
#include "Tools/InnerTool.h"

namespace {

::testing::Environment *const g_pCacheHome = ::testing::AddGlobalTestEnvironment(new CCacheHomeEnvironment);

constexpr const char *kID = "LC-A-S1-300";

// GenCP reads of the description's address range.
size_t XmlReads(const CEmuCard &rCard) {
  size_t nCount = 0;
  for (const EMU_GENCP_RECORD &stRecord : rCard.GenCPLog()) {
    if (stRecord.nCommand == 0x0800 && stRecord.nAddress >= EMU_XML_ADDRESS && stRecord.nAddress < EMU_REG_FEATURES)
      ++nCount;
  }
  return nCount;
}

std::vector<std::string> CacheFiles() {
  std::vector<std::string> vecNames;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(CacheFolder(), error))
    vecNames.push_back(entry.path().filename().string());
  std::sort(vecNames.begin(), vecNames.end());
  return vecNames;
}

// Runs the child test of this program in a new process; its exit status.
int RunChild(const char *pExpect) {
  const std::string strCommand = std::string("ZT_IFACE_CACHE_CHILD=") + pExpect + " /proc/" + std::to_string(getpid()) +
                                 "/exe --gtest_filter=CIfaceCacheChild.* > /dev/null 2>&1";
  const int nStatus = std::system(strCommand.c_str());
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

class CIfaceCacheTest : public CIfaceTest {
 protected:
  void SetUp() override {
    CIfaceTest::SetUp();
    // The folder stays (the cache made it once); its files go.
    for (const std::string &strName : CacheFiles()) std::filesystem::remove(CacheFolder() + strName);
    m_pCard = AddCard("ztfglc0", "S1", 0x300);
  }
  void OpenAndClose() {
    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_SUCCESS);
    ASSERT_EQ(IFClose(hIface), GC_ERR_SUCCESS);
  }
  std::shared_ptr<CEmuCard> m_pCard;
};

}  // namespace

TEST_F(CIfaceCacheTest, MissThenHitInASecondProcess) {
  OpenAndClose();
  EXPECT_GT(XmlReads(*m_pCard), 0u);
  const std::string strName = "SchemaVersion.1.1@ZTLC#LC#LC-A#1.0.3@XMLVersion.";
  const std::vector<std::string> vecFiles = CacheFiles();
  ASSERT_EQ(vecFiles.size(), 2u);
  EXPECT_EQ(vecFiles[0].rfind(strName, 0), 0u) << vecFiles[0];
  EXPECT_EQ(vecFiles[0].substr(vecFiles[0].size() - 4), ".md5");
  EXPECT_EQ(vecFiles[1].substr(vecFiles[1].size() - 4), ".zip");
  EXPECT_EQ(RunChild("hit"), 0);
}

TEST_F(CIfaceCacheTest, DamagedCacheIsReadFromTheCardAgain) {
  OpenAndClose();
  std::vector<std::string> vecFiles = CacheFiles();
  ASSERT_EQ(vecFiles.size(), 2u);
  const std::string strMd5 = CacheFolder() + vecFiles[0];
  const std::string strZip = CacheFolder() + vecFiles[1];
  // MD5 that does not match.
  { std::ofstream(strMd5, std::ios::trunc) << "00000000000000000000000000000000"; }
  EXPECT_EQ(RunChild("miss"), 0);
  // The child wrote the file again at close: a good cache once more.
  EXPECT_EQ(RunChild("hit"), 0);
  // Wrong size.
  { std::ofstream(strZip, std::ios::app) << "tail"; }
  EXPECT_EQ(RunChild("miss"), 0);
  // Missing side file.
  std::filesystem::remove(strMd5);
  EXPECT_EQ(RunChild("miss"), 0);
}

// A cached description that passes size, MD5 and signature but does not load
// is read from the card and replaced; side files that are empty or hold only
// the start of the digest are refused.
TEST_F(CIfaceCacheTest, CacheThatPassesItsChecksButDoesNotLoadIsReplaced) {
  OpenAndClose();
  const std::vector<std::string> vecFiles = CacheFiles();
  ASSERT_EQ(vecFiles.size(), 2u);
  const std::string strMd5 = CacheFolder() + vecFiles[0];
  const std::string strZip = CacheFolder() + vecFiles[1];
  std::string strDigest;
  std::getline(std::ifstream(strMd5), strDigest);
  ASSERT_EQ(strDigest.size(), 32u);
  for (const std::string &strSide : {std::string(), strDigest.substr(0, 16)}) {
    { std::ofstream(strMd5, std::ios::trunc) << strSide; }
    EXPECT_EQ(RunChild("miss"), 0) << "side file [" << strSide << "]";
    EXPECT_EQ(RunChild("hit"), 0);
  }
  // Same size, zip signature, matching MD5, but no archive.
  const size_t nSize = static_cast<size_t>(std::filesystem::file_size(strZip));
  std::string strBroken(nSize, 'x');
  strBroken.replace(0, 4, "PK\x03\x04", 4);
  { std::ofstream(strZip, std::ios::trunc | std::ios::binary) << strBroken; }
  char chDigest[33] = {0};
  ASSERT_EQ(ZtLcTools::GetMD5String(chDigest, sizeof(chDigest), strBroken.data(), strBroken.size()), 0);
  { std::ofstream(strMd5, std::ios::trunc) << chDigest; }
  EXPECT_EQ(RunChild("miss"), 0);
  EXPECT_EQ(RunChild("hit"), 0);
}

// Runs only as the child of the tests above: opens the card once and checks
// whether the description came from the cache.
class CIfaceCacheChild : public CIfaceTest {};

TEST_F(CIfaceCacheChild, OpenFromCache) {
  const char *pExpect = getenv("ZT_IFACE_CACHE_CHILD");
  if (pExpect == nullptr) GTEST_SKIP() << "runs as a child of the cache tests";
  std::shared_ptr<CEmuCard> pCard = AddCard("ztfglc0", "S1", 0x300);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, kID, &hIface), GC_ERR_SUCCESS);
  if (std::string(pExpect) == "hit") {
    EXPECT_EQ(XmlReads(*pCard), 0u);
  } else {
    EXPECT_GT(XmlReads(*pCard), 0u);
  }
  // The window still serves the description.
  uint8_t abyHead[4] = {0};
  size_t nSize = 4;
  ASSERT_EQ(GCReadPort(hIface, EMU_XML_ADDRESS, abyHead, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(abyHead[0], 'P');
  EXPECT_EQ(IFClose(hIface), GC_ERR_SUCCESS);
}
