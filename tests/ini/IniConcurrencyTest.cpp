/*
 * Lets several writers change one INI file at the same time and checks that no update is lost.
 * WriteOwnKeys is the common workload, run once in forked processes and once in threads;
 * ExpectEveryKey then parses the result and looks for every key and for leftover files. Processes
 * share nothing but the files on disk, so their results travel back as exit codes. The last test
 * uses the conditional write to claim a flag that only one process may get.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Ini/IniProfile.h"
#include "IniTestFiles.h"

namespace {

// Gives 120 keys in all: each writer puts 10 into "Shared" and 10 into its own section.
constexpr int kWriters = 6;
constexpr int kKeysEach = 20;

// The writer's number keeps keys apart in the shared section, as in "w3_k7".
std::string Key(int nWriter, int nKey) { return "w" + std::to_string(nWriter) + "_k" + std::to_string(nKey); }

// Each writer sets its own keys, alternating between a shared section and
// one of its own, and reads back one of its earlier keys as it goes.
bool WriteOwnKeys(const std::string &strIni, int nWriter) {
  const std::string strOwn = "Own" + std::to_string(nWriter);
  for (int k = 0; k < kKeysEach; ++k) {
    const std::string strSection = k % 2 == 0 ? "Shared" : strOwn;
    // Unique per writer and key while there are fewer than 1000 keys each: writer 3, key 7 gives
    // 3007.
    const std::string strValue = std::to_string(nWriter * 1000 + k);
    if (Linux_WritePrivateProfileString(strSection.c_str(), Key(nWriter, k).c_str(), strValue.c_str(),
                                        strIni.c_str()) != 1) {
      return false;
    }
    char chOut[32];
    // Reads the key just written. Others may have rewritten the file since, but each rewrite must
    // carry this entry along.
    Linux_GetPrivateProfileString(strSection.c_str(), Key(nWriter, k).c_str(), "", chOut, sizeof(chOut),
                                  strIni.c_str());
    if (strValue != chOut) return false;
  }
  return true;
}

void ExpectEveryKey(const CTempDir &dir, const std::string &strIni) {
  CIniFile ini;
  ASSERT_TRUE(ini.Load(strIni.c_str()));
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string strSection = k % 2 == 0 ? "Shared" : "Own" + std::to_string(w);
      EXPECT_EQ(ini.GetString(strSection, Key(w, k), "missing"), std::to_string(w * 1000 + k)) << Key(w, k);
    }
  }
  // "Own0" to "Own5" plus "Shared" make 7.
  EXPECT_EQ(ini.GetSectionNames().size(), static_cast<size_t>(kWriters + 1));
  // The lock files stay behind by design of the check; a leftover work file would make the sets
  // differ.
  EXPECT_EQ(ListDir(dir.Path()), (std::set<std::string>{".ztwork.lock", "Config.ini", "Config.ini.lock"}));
}

TEST(IniConcurrency, WritersInSeveralProcessesLoseNoEntry) {
  CTempDir dir;
  const std::string strIni = dir.File("Config.ini");
  std::vector<pid_t> vecChildren;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    // _exit skips destructors and exit handlers, so the child does not clean up dir, which the
    // parent still needs.
    if (nPid == 0) _exit(WriteOwnKeys(strIni, w) ? 0 : 1);
    vecChildren.push_back(nPid);
  }
  for (pid_t nPid : vecChildren) {
    int nStatus = 0;
    ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  }
  ExpectEveryKey(dir, strIni);
}

TEST(IniConcurrency, WritersInSeveralThreadsLoseNoEntry) {
  CTempDir dir;
  const std::string strIni = dir.File("Config.ini");
  std::vector<std::thread> vecThreads;
  // Each thread writes only its own element and the array is read after the joins, so no lock is
  // needed.
  bool bOk[kWriters] = {};
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run.
    vecThreads.emplace_back([&, w] { bOk[w] = WriteOwnKeys(strIni, w); });
  }
  for (std::thread &t : vecThreads) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_TRUE(bOk[w]) << w;
  ExpectEveryKey(dir, strIni);
}

// A test-and-set of an in-use flag from several processes at once: exactly
// one wins, the others see the flag set.
TEST(IniConcurrency, TestAndSetAcrossProcessesHasOneWinner) {
  CTempDir dir;
  const std::string strIni = dir.File("Config.ini");
  ASSERT_EQ(Linux_WritePrivateProfileString("Cam1", "bIsConnect", "0", strIni.c_str()), 1);
  // The text is read as hexadecimal; text without digits gives 0 and so counts as free.
  auto isFree = [](const char *pCurrent) { return std::strtoul(pCurrent, nullptr, 16) == 0; };
  std::vector<pid_t> vecChildren;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0) {
      const int nRet = Linux_WritePrivateProfileStringIf("Cam1", "bIsConnect", "1", strIni.c_str(), isFree);
      // 10 means written, 11 refused by the condition, 12 any other failure. 12 is counted nowhere
      // and so makes the sums below fail.
      _exit(nRet == 1 ? 10 : nRet == -1 ? 11 : 12);
    }
    vecChildren.push_back(nPid);
  }
  int nWon = 0, nRefused = 0;
  for (pid_t nPid : vecChildren) {
    int nStatus = 0;
    ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
    // The exit code is meaningful only for a child that ended normally.
    ASSERT_TRUE(WIFEXITED(nStatus));
    nWon += WEXITSTATUS(nStatus) == 10;
    nRefused += WEXITSTATUS(nStatus) == 11;
  }
  EXPECT_EQ(nWon, 1);
  EXPECT_EQ(nRefused, kWriters - 1);
  char chOut[8];
  Linux_GetPrivateProfileString("Cam1", "bIsConnect", "", chOut, sizeof(chOut), strIni.c_str());
  EXPECT_STREQ(chOut, "1");
  // A missing key counts as empty text for the test.
  EXPECT_EQ(Linux_WritePrivateProfileStringIf("Cam2", "bIsConnect", "1", strIni.c_str(), isFree), 1);
  // The call before stored "1", so the same condition now refuses.
  EXPECT_EQ(Linux_WritePrivateProfileStringIf("Cam2", "bIsConnect", "1", strIni.c_str(), isFree), -1);
}

}  // namespace
