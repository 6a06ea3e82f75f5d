// The install rules end to end: the build tree is installed into temporary
// prefixes with cmake --install, and the result is used as users and GenTL
// consumers use it: the shell snippet sets GENICAM_GENTL64_PATH, and every
// .cti file that the variable names or whose folder it names is loaded,
// asked for TL_INFO_ID and its interfaces listed.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ElfSymbols.h"
#include "FixtureKit.h"
#include "ZtGenTL.h"
#include "ZtGenTLLoader.h"
#include "ZtInstallLayout.h"

namespace {

namespace fs = std::filesystem;

// The light-controller logger writes its files below the working folder.
class CTempWorkFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    m_pFolder = std::make_unique<zt_fixture::CTempFolder>();
    ASSERT_EQ(chdir(m_pFolder->Path().c_str()), 0);
  }
  void TearDown() override {
    if (chdir("/") == 0) m_pFolder.reset();
  }

 private:
  std::unique_ptr<zt_fixture::CTempFolder> m_pFolder;
};
::testing::Environment *const g_pWorkFolder = ::testing::AddGlobalTestEnvironment(new CTempWorkFolder);

// A file held open for reading.
struct COpenFile {
  int m_nFd = -1;
  COpenFile() = default;
  COpenFile(const COpenFile &) = delete;
  COpenFile &operator=(const COpenFile &) = delete;
  void Open(const std::string &sPath) { m_nFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC); }
  ~COpenFile() {
    if (m_nFd >= 0) close(m_nFd);
  }
};

struct CCommandRun {
  int nExitCode = -1;
  std::string sOutput;
};

std::string ShellQuoted(const std::string &sText) {
  std::string sQuoted = "'";
  for (char c : sText) sQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sQuoted + "'";
}

// Runs a shell command line and collects its exit code and output.
CCommandRun RunCommand(const std::string &sCommand) {
  CCommandRun run;
  FILE *pPipe = popen((sCommand + " 2>&1").c_str(), "r");
  if (pPipe == nullptr) return run;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), pPipe)) > 0) run.sOutput.append(chunk, n);
  const int nStatus = pclose(pPipe);
  if (nStatus != -1 && WIFEXITED(nStatus)) run.nExitCode = WEXITSTATUS(nStatus);
  return run;
}

// Installs the build tree below the prefix, staged below sDestDir when one
// is given. Installs take turns: each one rewrites the build tree's manifest,
// which is copied to sManifest (when given) before the next install may run.
CCommandRun Install(const std::string &sPrefix, const std::string &sDestDir = "", const std::string &sManifest = "") {
  const std::string sEnv = sDestDir.empty() ? "env -u DESTDIR " : "env DESTDIR=" + ShellQuoted(sDestDir) + " ";
  return RunCommand(sEnv + "flock " + ShellQuoted(ZT_INSTALL_LOCK) +
                    " sh -c '\"$0\" --install \"$1\" --prefix \"$2\" && "
                    "{ [ -z \"$3\" ] || cp \"$1/install_manifest.txt\" \"$3\"; }' " +
                    ShellQuoted(ZT_CMAKE_COMMAND) + " " + ShellQuoted(ZT_BUILD_DIR) + " " + ShellQuoted(sPrefix) + " " +
                    ShellQuoted(sManifest));
}

// Every file and link below the root (folders left out), relative to it.
std::set<std::string> FilesBelow(const fs::path &root) {
  std::set<std::string> setFiles;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) setFiles.insert(entry.path().lexically_relative(root).string());
  }
  return setFiles;
}

std::set<std::string> ExpectedFiles() {
  const char *const kFiles[] = {ZT_INSTALLED_FILES};
  return std::set<std::string>(std::begin(kFiles), std::end(kFiles));
}

// The run-path entries (DT_RUNPATH and DT_RPATH) of an ELF file.
std::vector<std::string> RunPaths(const std::string &sPath) {
  std::vector<std::string> vecPaths;
  ForEachElfSection<Elf64_Dyn>(sPath, SHT_DYNAMIC, [&](const Elf64_Dyn *pDyn, size_t nCount, const char *pStrings) {
    for (size_t k = 0; k < nCount && pDyn[k].d_tag != DT_NULL; ++k) {
      if (pDyn[k].d_tag == DT_RUNPATH || pDyn[k].d_tag == DT_RPATH)
        vecPaths.emplace_back(pStrings + pDyn[k].d_un.d_val);
    }
  });
  return vecPaths;
}

bool IsElf(const fs::path &path) {
  const std::string sHead = zt_fixture::ReadFile(path.string()).substr(0, 4);
  return sHead ==
         "\x7f"
         "ELF";
}

// An empty private /var/tmp, as the end-to-end runner makes it: the virtual
// producer's setup may then be written there.
bool InPrivateVarTmp() {
  struct statfs info {};
  return statfs("/var/tmp", &info) == 0 && info.f_type == TMPFS_MAGIC && fs::is_empty("/var/tmp");
}

void CopySampleSetup() {
  for (const char *pFolder : {"VirtualCamera", "VirtualFrameGrabber"})
    fs::copy(fs::path(ZT_SAMPLE_SETUP) / pFolder, fs::path("/var/tmp") / pFolder, fs::copy_options::recursive);
}

// The .cti files a consumer finds through a GENICAM_GENTL64_PATH value: each
// ":"-separated entry in turn is a .cti file, or a folder whose .cti files are
// taken in name order. Empty and missing entries are skipped; a file reached
// twice is loaded once.
std::vector<std::string> FindProducers(const std::string &sVariable) {
  std::vector<std::string> vecFound;
  std::set<fs::path> setSeen;
  auto take = [&](const fs::path &path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (!error && fs::is_regular_file(real, error) && setSeen.insert(real).second) vecFound.push_back(path.string());
  };
  size_t nStart = 0;
  while (nStart <= sVariable.size()) {
    size_t nEnd = sVariable.find(':', nStart);
    if (nEnd == std::string::npos) nEnd = sVariable.size();
    const fs::path entry = sVariable.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    std::error_code error;
    if (entry.empty()) continue;
    if (fs::is_directory(entry, error)) {
      std::vector<fs::path> vecFiles;
      for (const fs::directory_entry &file : fs::directory_iterator(entry, error))
        if (file.path().extension() == ".cti") vecFiles.push_back(file.path());
      std::sort(vecFiles.begin(), vecFiles.end());
      for (const fs::path &file : vecFiles) take(file);
    } else if (entry.extension() == ".cti") {
      take(entry);
    }
  }
  return vecFound;
}

struct CProducerView {
  std::string sID;
  GC_ERROR nOpen = GC_ERR_ERROR;
  std::vector<std::string> vecInterfaces;
};

// What a consumer sees of one producer: its TL_INFO_ID and, where TLOpen
// succeeds, the IDs of its interfaces.
CProducerView ViewProducer(const std::string &sFile) {
  CProducerView view;
  CGenTLProducer producer;
  if (!producer.Load(sFile.c_str())) {
    ADD_FAILURE() << sFile << ": " << dlerror();
    return view;
  }
  if (producer.GCInitLib == nullptr || producer.GCGetInfo == nullptr || producer.TLOpen == nullptr ||
      producer.TLUpdateInterfaceList == nullptr || producer.TLGetNumInterfaces == nullptr ||
      producer.TLGetInterfaceID == nullptr || producer.TLClose == nullptr || producer.GCCloseLib == nullptr) {
    ADD_FAILURE() << sFile << " lacks a GenTL function a consumer needs";
    return view;
  }
  EXPECT_EQ(producer.GCInitLib(), GC_ERR_SUCCESS) << sFile;
  char chText[512] = {0};
  size_t nSize = sizeof(chText);
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(producer.GCGetInfo(TL_INFO_ID, &iType, chText, &nSize), GC_ERR_SUCCESS) << sFile;
  EXPECT_EQ(iType, INFO_DATATYPE_STRING) << sFile;
  view.sID = chText;
  TL_HANDLE hTL = nullptr;
  view.nOpen = producer.TLOpen(&hTL);
  if (view.nOpen == GC_ERR_SUCCESS) {
    bool8_t bChanged = 0;
    EXPECT_EQ(producer.TLUpdateInterfaceList(hTL, &bChanged, 1000), GC_ERR_SUCCESS) << sFile;
    uint32_t nCount = 0;
    EXPECT_EQ(producer.TLGetNumInterfaces(hTL, &nCount), GC_ERR_SUCCESS) << sFile;
    for (uint32_t i = 0; i < nCount; ++i) {
      char chID[512] = {0};
      nSize = sizeof(chID);
      EXPECT_EQ(producer.TLGetInterfaceID(hTL, i, chID, &nSize), GC_ERR_SUCCESS) << sFile << " interface " << i;
      view.vecInterfaces.emplace_back(chID);
    }
    EXPECT_EQ(producer.TLClose(hTL), GC_ERR_SUCCESS) << sFile;
  }
  EXPECT_EQ(producer.GCCloseLib(), GC_ERR_SUCCESS) << sFile;
  return view;
}

// The variable after sourcing the snippet (twice, as nested shells do) in a
// shell that starts with pValue, or without the variable for null.
std::string VariableAfterSnippet(const std::string &sSnippet, const char *pValue) {
  const std::string sEnv =
      pValue == nullptr ? "env -u GENICAM_GENTL64_PATH " : "env GENICAM_GENTL64_PATH=" + ShellQuoted(pValue) + " ";
  const CCommandRun run =
      RunCommand(sEnv + "sh -c '. \"$1\"; . \"$1\"; exec printenv GENICAM_GENTL64_PATH' sh " + ShellQuoted(sSnippet));
  EXPECT_EQ(run.nExitCode, 0) << run.sOutput;
  std::string sValue = run.sOutput;
  if (!sValue.empty() && sValue.back() == '\n') sValue.pop_back();
  return sValue;
}

}  // namespace

TEST(Install, StagedInstallPutsExactlyTheLayoutBelowThePrefix) {
  zt_fixture::CTempFolder temp;
  const std::string sStage = temp.Path() + "/stage";
  const std::string sPrefix = "/opt/zt-install-test";
  std::map<std::string, COpenFile> mapFirst;    // held open, so their inodes stay taken
  for (int nRound = 0; nRound < 2; ++nRound) {  // the second install replaces the first
    const CCommandRun run = Install(sPrefix, sStage, temp.Path() + "/manifest");
    ASSERT_EQ(run.nExitCode, 0) << run.sOutput;
    // The manifest lists every file of this install once, under the prefix
    // without the stage, as CMake lists its own files.
    std::vector<std::string> vecListed;
    std::istringstream manifest(zt_fixture::ReadFile(temp.Path() + "/manifest"));
    for (std::string sLine; std::getline(manifest, sLine);) vecListed.push_back(sLine);
    std::set<std::string> setExpected;
    for (const std::string &sFile : ExpectedFiles()) setExpected.insert(sPrefix + "/" + sFile);
    EXPECT_EQ(std::set<std::string>(vecListed.begin(), vecListed.end()), setExpected);
    EXPECT_EQ(vecListed.size(), setExpected.size());
    // Nothing outside the prefix: the stage holds only the prefix's tree.
    for (const std::string &sFile : FilesBelow(sStage))
      EXPECT_EQ(sFile.rfind("opt/zt-install-test/", 0), 0u) << "outside the prefix: " << sFile;
    EXPECT_EQ(FilesBelow(sStage + sPrefix), ExpectedFiles());
    // A reinstall writes new files: a process that has an installed library
    // loaded (or a program running) keeps its own intact copy.
    for (const std::string &sFile : ExpectedFiles()) {
      const std::string sPath = sStage + sPrefix + "/" + sFile;
      struct stat info {};
      if (lstat(sPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      if (nRound == 0) {
        mapFirst[sFile].Open(sPath);
      } else {
        struct stat old {};
        ASSERT_EQ(fstat(mapFirst[sFile].m_nFd, &old), 0) << sFile;
        EXPECT_NE(old.st_ino, info.st_ino) << sFile << " was not replaced by a new file";
      }
    }
  }
  EXPECT_EQ(mapFirst.size(), ExpectedFiles().size() - 2) << "every file but the two links";
  const fs::path gentl = fs::path(sStage + sPrefix) / ZT_INSTALL_GENTLDIR;
  for (const char *pName : {"ZtProducerVIR", "ZtLCProducer"}) {
    const fs::path cti = gentl / (std::string(pName) + ".cti");
    ASSERT_TRUE(fs::is_symlink(cti)) << cti;
    EXPECT_EQ(fs::read_symlink(cti), fs::path("lib" + std::string(pName) + ".so"));
  }
  for (const char *pProgram : {"ZtLogServer", "zt_card_emulatord"}) {
    const fs::path program = fs::path(sStage + sPrefix) / ZT_INSTALL_LIBEXECDIR / pProgram;
    if (!fs::exists(program) && std::string(pProgram) == "zt_card_emulatord") continue;  // built with FUSE only
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
  }
  // The snippet names the folder where the files will be, not the stage.
  const std::string sSnippet = zt_fixture::ReadFile(sStage + sPrefix + "/" ZT_INSTALL_PROFILE);
  EXPECT_NE(sSnippet.find("zt_gentl_dir='" + sPrefix + "/" ZT_INSTALL_GENTLDIR "'\n"), std::string::npos) << sSnippet;
  EXPECT_EQ(sSnippet.find(sStage), std::string::npos) << sSnippet;
}

TEST(Install, InstalledLibrariesAndProgramsFindWhatTheyLoad) {
  zt_fixture::CTempFolder temp;
  const std::string sPrefix = temp.Path() + "/prefix";
  const CCommandRun run = Install(sPrefix);
  ASSERT_EQ(run.nExitCode, 0) << run.sOutput;
  std::set<std::string> setChecked;
  for (const std::string &sFile : ExpectedFiles()) {
    const fs::path path = fs::path(sPrefix) / sFile;
    if (fs::is_symlink(path) || !IsElf(path)) continue;
    setChecked.insert(path.filename().string());
    // No run path into the build tree or any fixed folder: only $ORIGIN.
    const std::vector<std::string> vecRunPaths = RunPaths(path.string());
    const bool bIsVirtualProducer = path.filename() == "libZtProducerVIR.so";
    EXPECT_EQ(vecRunPaths, bIsVirtualProducer ? std::vector<std::string>{"$ORIGIN"} : std::vector<std::string>{})
        << path;
    // Every needed library resolves, and none from the build tree.
    const CCommandRun ldd = RunCommand("env -u LD_LIBRARY_PATH ldd " + ShellQuoted(path.string()));
    EXPECT_EQ(ldd.nExitCode, 0) << path << "\n" << ldd.sOutput;
    EXPECT_EQ(ldd.sOutput.find("not found"), std::string::npos) << path << "\n" << ldd.sOutput;
    EXPECT_EQ(ldd.sOutput.find(ZT_BUILD_DIR), std::string::npos) << path << "\n" << ldd.sOutput;
  }
  for (const char *pName : {"libZtProducerVIR.so", "libZtLCProducer.so", "libPelmora.so", "ZtLogServer"})
    EXPECT_EQ(setChecked.count(pName), 1u) << pName;

  // The virtual producer decodes its image files with libPelmora.so, which it
  // loads at run time from its own folder: the demo grabs and saves a frame
  // through the installed .cti.
  if (!InPrivateVarTmp()) GTEST_SKIP() << "needs the empty private /var/tmp of an end-to-end test";
  CopySampleSetup();
  const std::string sOut = temp.Path() + "/out";
  fs::create_directory(sOut);
  const std::string sProducer = sPrefix + "/" ZT_INSTALL_GENTLDIR "/ZtProducerVIR.cti";
  const CCommandRun demo =
      RunCommand("env -u LD_LIBRARY_PATH timeout -k 5 240 " + ShellQuoted(ZT_DEMO_BINARY) + " --producer " +
                 ShellQuoted(sProducer) + " --frames 2 --out " + ShellQuoted(sOut));
  EXPECT_EQ(demo.nExitCode, 0) << demo.sOutput;
  EXPECT_NE(demo.sOutput.find("  first frame        saved\n"), std::string::npos) << demo.sOutput;
  EXPECT_TRUE(fs::exists(sOut + "/zt_demo_frame.pgm")) << demo.sOutput;
}

TEST(Install, SnippetAddsTheGenTLFolderOnceAndKeepsOtherEntries) {
  zt_fixture::CTempFolder temp;
  // A prefix with a space and a quote: the snippet quotes it.
  const std::string sPrefix = temp.Path() + "/it's a prefix";
  const CCommandRun run = Install(sPrefix);
  ASSERT_EQ(run.nExitCode, 0) << run.sOutput;
  const std::string sSnippet = sPrefix + "/" ZT_INSTALL_PROFILE;
  const std::string sGenTL = sPrefix + "/" ZT_INSTALL_GENTLDIR;
  const std::string sAlready = "/opt/a:" + sGenTL + ":/opt/b";
  const struct {
    bool bSet;  // false: the variable is not set
    std::string sBefore;
    std::string sAfter;
  } kCases[] = {
      {false, "", sGenTL},
      {true, "", sGenTL},
      {true, "/opt/other", "/opt/other:" + sGenTL},
      {true, "/opt/a::/opt/b.cti", "/opt/a::/opt/b.cti:" + sGenTL},
      {true, sAlready, sAlready},  // already there: unchanged
  };
  for (const auto &entry : kCases) {
    EXPECT_EQ(VariableAfterSnippet(sSnippet, entry.bSet ? entry.sBefore.c_str() : nullptr), entry.sAfter)
        << (entry.bSet ? entry.sBefore : "(not set)");
  }
}

TEST(Install, ConsumerFindsBothProducersThroughTheVariable) {
  if (!InPrivateVarTmp()) GTEST_SKIP() << "needs the empty private /var/tmp of an end-to-end test";
  CopySampleSetup();
  zt_fixture::CTempFolder temp;
  const std::string sPrefix = temp.Path() + "/prefix";
  const CCommandRun run = Install(sPrefix);
  ASSERT_EQ(run.nExitCode, 0) << run.sOutput;
  const std::string sGenTL = sPrefix + "/" ZT_INSTALL_GENTLDIR;
  fs::create_directory(temp.Path() + "/empty");

  // The folder as the snippet sets it, behind other entries; then the two
  // files named one by one, one of them twice.
  const std::string kVariables[] = {
      VariableAfterSnippet(sPrefix + "/" ZT_INSTALL_PROFILE, (temp.Path() + "/empty::/nonexistent").c_str()),
      sGenTL + "/ZtProducerVIR.cti:" + sGenTL + "/libPelmora.so:" + sGenTL + "/ZtLCProducer.cti:" + sGenTL +
          "/ZtProducerVIR.cti",
  };
  for (const std::string &sVariable : kVariables) {
    ASSERT_EQ(setenv("GENICAM_GENTL64_PATH", sVariable.c_str(), 1), 0);
    const char *pVariable = getenv("GENICAM_GENTL64_PATH");
    const std::vector<std::string> vecFiles = FindProducers(pVariable == nullptr ? "" : pVariable);
    ASSERT_EQ(vecFiles.size(), 2u) << sVariable;
    std::map<std::string, CProducerView> mapViews;
    for (const std::string &sFile : vecFiles) {
      EXPECT_EQ(fs::path(sFile).parent_path(), fs::path(sGenTL)) << sFile;
      CProducerView view = ViewProducer(sFile);
      mapViews[view.sID] = view;
    }
    ASSERT_EQ(mapViews.size(), 2u) << sVariable;

    ASSERT_EQ(mapViews.count("ZtProducerVIR.dll"), 1u);
    const CProducerView &vir = mapViews["ZtProducerVIR.dll"];
    EXPECT_EQ(vir.nOpen, GC_ERR_SUCCESS);
    EXPECT_EQ(vir.vecInterfaces,
              (std::vector<std::string>{"Virtual GigE Vision", "Virtual USB3 Vision", "ZTFG-CXP-FG24C0005"}));

    // The light-controller producer lists the emulated cards where the card
    // daemon runs.
    ASSERT_EQ(mapViews.count("ZtLCProducer.dll"), 1u);
    const CProducerView &lc = mapViews["ZtLCProducer.dll"];
    EXPECT_EQ(lc.nOpen, GC_ERR_SUCCESS);
#ifdef ZT_CARD_CARDS
    if (getenv("ZT_CARD_NS_SKIP") == nullptr) {
      EXPECT_EQ(lc.vecInterfaces.size(), static_cast<size_t>(ZT_CARD_CARDS));
    }
#endif
  }
  unsetenv("GENICAM_GENTL64_PATH");
}

// scripts/install refuses bad arguments and a prefix it cannot write before
// it sets up or builds anything.
TEST(InstallScript, RefusesBeforeBuilding) {
  const struct {
    std::string sArgs;
    int nExitCode;
    const char *pMessage;
  } kCases[] = {
      {"--prefix", 2, "usage: scripts/install [PREFIX]"},
      {"/proc/zt-a /proc/zt-b", 2, "usage: scripts/install [PREFIX]"},
      {"/proc/zt-install-test", 1, "scripts/install: cannot write to /proc/zt-install-test; run as root or give"},
  };
  for (const auto &entry : kCases) {
    const CCommandRun run = RunCommand(ShellQuoted(ZT_INSTALL_SCRIPT) + " " + entry.sArgs);
    EXPECT_EQ(run.nExitCode, entry.nExitCode) << entry.sArgs << "\n" << run.sOutput;
    EXPECT_NE(run.sOutput.find(entry.pMessage), std::string::npos) << entry.sArgs << "\n" << run.sOutput;
    EXPECT_EQ(run.sOutput.find("install: building"), std::string::npos) << entry.sArgs << "\n" << run.sOutput;
  }
}
