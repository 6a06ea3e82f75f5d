// The INI loader and the register-file loader under memory exhaustion: the
// n-th allocation of a call fails, for n = 1, 2, ... until the call
// succeeds. Every failing run must answer a clean code and keep no
// descriptor; the leak check of the sanitizer build sees any lost memory.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "Device/RegisterFiles.h"
#include "FixtureKit.h"
#include "Ini/IniProfile.h"
#include "ReplacedAllocation.h"
#include "ZtGenTL.h"

namespace {
// Counts down on this thread only; 0 is disarmed.
thread_local long t_nAllocsUntilFailure = 0;
}  // namespace

bool ShouldFailAllocation(size_t) {
  if (t_nAllocsUntilFailure <= 0) return false;
  return --t_nAllocsUntilFailure == 0;
}

namespace {

using zt_fixture::CTempFolder;
using zt_fixture::WriteFile;

int OpenDescriptors() {
  int nCount = 0;
  DIR *pDir = opendir("/proc/self/fd");
  if (pDir == nullptr) return -1;
  while (readdir(pDir) != nullptr) ++nCount;
  closedir(pDir);
  return nCount;
}

// Runs fn with the n-th allocation failing until it succeeds; isClean(code)
// must hold for every failing run. Returns the number of runs.
template <class Fn, class IsClean>
int RunUntilSuccess(Fn fn, IsClean isClean, int nSuccess) {
  const int nDescriptors = OpenDescriptors();
  for (int n = 1; n < 100000; ++n) {
    t_nAllocsUntilFailure = n;
    const int nRet = fn();
    const bool bUntouched = t_nAllocsUntilFailure > 0;  // no allocation failed
    t_nAllocsUntilFailure = 0;
    EXPECT_EQ(OpenDescriptors(), nDescriptors) << "run " << n;
    if (nRet == nSuccess && bUntouched) return n;
    EXPECT_TRUE(isClean(nRet)) << "run " << n << " answered " << nRet;
  }
  ADD_FAILURE() << "never succeeded";
  return 0;
}

std::string ManyEntries() {
  std::string strText = "[Global]\nnNum=40\n";
  for (int i = 0; i < 40; ++i) strText += "[Cam" + std::to_string(i) + "]\nchSerialNumber=S" + std::to_string(i) + "\n";
  return strText;
}

TEST(AllocFailure, IniLoaderAnswersCleanlyAtEveryFailure) {
  CTempFolder temp;
  const std::string strIni = temp.Path() + "/Config.ini";
  ASSERT_TRUE(WriteFile(strIni, ManyEntries()));

  const int nLoads = RunUntilSuccess(
      [&] {
        CIniFile ini;
        return ini.Load(strIni.c_str()) && ini.GetString("Cam39", "chSerialNumber") == "S39" ? 1 : 0;
      },
      [](int nRet) { return nRet == 0; }, 1);
  EXPECT_GT(nLoads, 1);

  RunUntilSuccess(
      [&] {
        char chValue[16] = {};
        return Linux_GetPrivateProfileString("Cam7", "chSerialNumber", "none", chValue, sizeof(chValue),
                                             strIni.c_str());
      },
      // The default is the answer when the file cannot be read.
      [](int nRet) { return nRet == 4 || nRet == 0; }, 2);
}

TEST(AllocFailure, RegisterFileLoaderAnswersCleanlyAtEveryFailure) {
  CTempFolder temp;
  const std::string strFolder = temp.Path() + "/Cameras/SER1";
  ASSERT_EQ(system(("mkdir -p " + strFolder).c_str()), 0);
  std::string strInt;
  for (int i = 0; i < 64; ++i) strInt += std::to_string(1000 + i * 4) + " " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteFile(strFolder + "/Model_regfile.dat", strInt));
  ASSERT_TRUE(WriteFile(strFolder + "/Model_strRegFile.dat", "d8 FileSerial\ne8 FileName\n100 Text\n"));
  const std::string strBase = temp.Path();
  const RegisterFileSpec spec = {strBase.c_str(), "Cameras", "SER1", "Model", 0xE8, 0xD8, "IniName", "IniSerial"};

  const int nLoads = RunUntilSuccess(
      [&] {
        CRegisterFiles files;
        return files.Load(spec);
      },
      [](int nRet) { return nRet == GC_ERR_RESOURCE_EXHAUSTED; }, GC_ERR_SUCCESS);
  EXPECT_GT(nLoads, 1);
}

}  // namespace
