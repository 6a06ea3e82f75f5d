// The firmware upgrade job over a scripted firmware target: file codes,
// progress as the card reports it, the finished callback, failed queries and
// a second start or load while an upgrade runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceLayer/GenCPModule.h"
#include "Tools/Upgrade.h"
#include "lc_card/CardTestKit.h"
#include "ZtGenTL.h"

namespace {

// Answers GetUpgradeProgress from a script; the last entry repeats.
class CScriptedTarget : public IUpgradable {
 public:
  // nCode is what the query returns and nProgress what it writes out. The two are independent, so
  // a failed answer such as {GC_ERR_IO, 20} still fills in a progress.
  struct SAnswer {
    int nCode;
    uint32_t nProgress;
  };
  // The call is counted before the image is copied and the hold begins, so a test that sees the
  // counter at 1 knows a transfer has begun, not that it is over. A stop ends the hold too, and
  // the scripted result is returned either way.
  int WriteFirmware(const uint8_t *pImage, uint64_t nLength) override {
    m_nWriteCalls++;
    m_vecImage.assign(pImage, pImage + nLength);
    // Holds the transfer until released, like a slow card.
    while (m_bHoldWrite.load() && !m_bStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return m_nWriteResult;
  }
  int GetUpgradeProgress(uint32_t *pnProgress) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nQueries;
    SAnswer stAnswer = m_dqScript.empty() ? SAnswer{0, 20} : m_dqScript.front();
    // The front is dropped only while another entry follows. With {60, 52, 100} the queries give
    // 60, 52, 100, 100 and so on; with no script at all each one gives code 0 and progress 20.
    if (m_dqScript.size() > 1) m_dqScript.pop_front();
    *pnProgress = stAnswer.nProgress;
    return stAnswer.nCode;
  }
  void StopUpgrade() override { m_bStop.store(true); }
  void ArmUpgrade() override { m_bStop.store(false); }
  // Replaces whatever is left of the old script and may be called in the middle of a run, since
  // queries take the same lock. The query count is not reset.
  void Script(std::deque<SAnswer> dqScript) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dqScript = std::move(dqScript);
  }
  int Queries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nQueries;
  }

  std::atomic<int> m_nWriteCalls{0};
  std::atomic<bool> m_bHoldWrite{false};
  std::atomic<bool> m_bStop{false};
  // Unlike the atomics above, this field and m_vecImage have no protection: set the result before
  // Start and read the image only after the transfer has returned.
  int m_nWriteResult = GC_ERR_SUCCESS;
  std::vector<uint8_t> m_vecImage;

 private:
  std::mutex m_mutex;
  std::deque<SAnswer> m_dqScript;
  int m_nQueries = 0;
};

// pValue must point to a std::atomic<int>, since the cast is unchecked. The atomic lets the test
// read the count while the job is still running.
int CountCallback(void *pValue) {
  static_cast<std::atomic<int> *>(pValue)->fetch_add(1);
  return 0;
}

class CUpgradeJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char chTemplate[] = "/tmp/lc_upgrade_XXXXXX";
    ASSERT_NE(mkdtemp(chTemplate), nullptr);
    m_strDir = chTemplate;
    ASSERT_EQ(m_job.Init(&m_target), GC_ERR_SUCCESS);
    ASSERT_EQ(m_job.SetFinishedCallback(&CountCallback, &m_nCallbacks), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    std::error_code error;
    // This runs before the members are destroyed, so a job may still be active here. The
    // error_code overload reports a failed removal without throwing.
    std::filesystem::remove_all(m_strDir, error);
  }
  // Fills the file with a repeating pattern (3, 10, 17, ...), or leaves it empty for size 0. The
  // stream is closed on return, so the data is written out before the caller uses the path.
  std::string File(const std::string &strName, size_t nSize) {
    const std::string strPath = m_strDir + "/" + strName;
    std::ofstream file(strPath, std::ios::binary);
    for (size_t i = 0; i < nSize; ++i) file.put(static_cast<char>(i * 7 + 3));
    return strPath;
  }
  // A file of the size without data (a hole).
  std::string Sparse(const std::string &strName, uint64_t nSize) {
    const std::string strPath = m_strDir + "/" + strName;
    { std::ofstream file(strPath, std::ios::trunc); }
    // The inner block above has closed the stream and emptied any earlier file of that name, so
    // the size set here is final and the whole file is a hole.
    EXPECT_EQ(truncate(strPath.c_str(), static_cast<off_t>(nSize)), 0);
    return strPath;
  }
  // Polls the job the way a consumer would, until it leaves running.
  int WaitEnd(uint32_t *pnProgress, int nMaxMs = 10000) {
    int nRet = GC_ERR_SUCCESS;
    // The default of 10000 ms gives 2000 rounds with a 5 ms sleep each. If they run out, the last
    // status is returned, which can be GC_ERR_SUCCESS, so callers also check the progress or the
    // callback count.
    for (int i = 0; i < nMaxMs / 5; ++i) {
      nRet = m_job.GetUpgradeProcess(pnProgress);
      // The status is read again because the job may have ended between the first read and this
      // check, which would leave nRet and the progress out of date.
      if (!m_job.IsRunning()) return m_job.GetUpgradeProcess(pnProgress);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nRet;
  }

  std::string m_strDir;
  // Declared before m_job, so it is destroyed after it and still exists when the job's destructor
  // stops it.
  CScriptedTarget m_target;
  UpgradeJob m_job;
  std::atomic<int> m_nCallbacks{0};
};

}  // namespace

TEST(UpgradeJob, CodesBeforeAttachAndStart) {
  // The target outlives the job that stops it at destruction.
  CScriptedTarget target;
  UpgradeJob job;
  // 77 is a marker: finding it unchanged at the end shows that the refused status calls did not
  // write to the output.
  uint32_t nProgress = 77;
  EXPECT_EQ(job.GetUpgradeProcess(&nProgress), GC_ERR_NOT_INITIALIZED);
  // The job is not attached yet, but a null pointer is expected to give the parameter error, so
  // that check has to come before the state check.
  EXPECT_EQ(job.GetUpgradeProcess(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(job.SetUpgFilePathName("/x"), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(job.ReadUpgFile(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(job.Start(), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(job.Init(nullptr), GC_ERR_INVALID_PARAMETER);
  // Succeeds after the null attempt, so a refused Init must leave the job unattached. Only the
  // second valid Init meets GC_ERR_RESOURCE_IN_USE.
  EXPECT_EQ(job.Init(&target), GC_ERR_SUCCESS);
  EXPECT_EQ(job.Init(&target), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(job.SetUpgFilePathName(""), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(job.SetUpgFilePathName(nullptr), GC_ERR_INVALID_PARAMETER);
  // Attached, never started: the status is still -1002.
  EXPECT_EQ(job.GetUpgradeProcess(&nProgress), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(nProgress, 77u);
}

TEST_F(CUpgradeJobTest, FileCodes) {
  // Setting a path succeeds even though the file does not exist; the error appears only when
  // ReadUpgFile opens it.
  ASSERT_EQ(m_job.SetUpgFilePathName((m_strDir + "/missing.bin").c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(m_job.ReadUpgFile(), UPG_ERR_FILE_OPEN);
  ASSERT_EQ(m_job.SetUpgFilePathName(File("empty.bin", 0).c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(m_job.ReadUpgFile(), UPG_ERR_FILE_MISMATCH);
  // A FIFO without a writer, a device and a folder are refused without
  // blocking.
  const std::string strFifo = m_strDir + "/fifo";
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end, so
  // a plain open and read could hang on either.
  for (const std::string &strPath : {strFifo, std::string("/dev/zero"), m_strDir}) {
    ASSERT_EQ(m_job.SetUpgFilePathName(strPath.c_str()), GC_ERR_SUCCESS);
    EXPECT_EQ(m_job.ReadUpgFile(), UPG_ERR_FILE_OPEN) << strPath;
  }
  // Sparse files above 256 MiB (up to 4 GiB - 1) are refused before reading.
  for (const uint64_t nSize : std::initializer_list<uint64_t>{UPG_MAX_FILE_SIZE + 1, (4ull << 30) - 1, 4ull << 30}) {
    // The sizes are one byte over the limit, the largest 32-bit value, and 2^32, which would
    // become 0 if it were cut to 32 bits.
    ASSERT_EQ(m_job.SetUpgFilePathName(Sparse("huge.bin", nSize).c_str()), GC_ERR_SUCCESS);
    EXPECT_EQ(m_job.ReadUpgFile(), UPG_ERR_FILE_MISMATCH) << nSize;
  }
  // Loading alone must not touch the target; a transfer belongs to Start.
  EXPECT_EQ(m_target.m_nWriteCalls.load(), 0);
  ASSERT_EQ(m_job.SetUpgFilePathName(File("one.bin", 1).c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
  // Exactly 256 MiB is still taken (sparse: reads as zeros).
  ASSERT_EQ(m_job.SetUpgFilePathName(Sparse("limit.bin", UPG_MAX_FILE_SIZE).c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
}

TEST_F(CUpgradeJobTest, ProgressFollowsTheCardNeverDropsAndEndsOnceAt100) {
  // 20 after the transfer, card low half 50 -> 60, 40 -> still 60, then 100.
  m_target.Script({{0, 20}, {0, 60}, {0, 52}, {0, 100}});
  ASSERT_EQ(m_job.SetUpgFilePathName(File("fw.bin", 2000).c_str()), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.Start(), GC_ERR_SUCCESS);
  std::vector<uint32_t> vecSeen;
  uint32_t nProgress = 0;
  while (m_job.IsRunning()) {
    // Stores a value only when it differs from the last one stored. The scripted 52 must stay
    // hidden behind 60, so 60 lasts for two answers and sampling every 5 ms can catch it.
    if (m_job.GetUpgradeProcess(&nProgress) == GC_ERR_SUCCESS && (vecSeen.empty() || vecSeen.back() != nProgress))
      vecSeen.push_back(nProgress);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The job can end between the last sample and the IsRunning check, so 100 may be missing from
  // vecSeen and is read here instead.
  EXPECT_EQ(m_job.GetUpgradeProcess(&nProgress), GC_ERR_SUCCESS);
  EXPECT_EQ(nProgress, 100u);
  for (size_t i = 1; i < vecSeen.size(); ++i) EXPECT_GE(vecSeen[i], vecSeen[i - 1]);
  EXPECT_NE(std::find(vecSeen.begin(), vecSeen.end(), 60u), vecSeen.end());
  EXPECT_EQ(std::find(vecSeen.begin(), vecSeen.end(), 52u), vecSeen.end());
  EXPECT_EQ(m_nCallbacks.load(), 1);
  EXPECT_EQ(m_target.m_vecImage.size(), 2000u);
}

TEST_F(CUpgradeJobTest, CardStuckAt60KeepsRunning) {
  m_target.Script({{0, 60}});
  ASSERT_EQ(m_job.SetUpgFilePathName(File("fw.bin", 10).c_str()), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.Start(), GC_ERR_SUCCESS);
  // Two poll intervals: still running at 60, no callback.
  while (m_target.Queries() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint32_t nProgress = 0;
  // The third query has begun, so the two before it have already returned 60. The script never
  // reaches 100, so the test ends with the job still active and leaves stopping it to the
  // destructor.
  EXPECT_EQ(m_job.GetUpgradeProcess(&nProgress), GC_ERR_SUCCESS);
  EXPECT_EQ(nProgress, 60u);
  EXPECT_TRUE(m_job.IsRunning());
  EXPECT_EQ(m_nCallbacks.load(), 0);
}

TEST_F(CUpgradeJobTest, SevenFailedQueriesInARowEndWith1014) {
  // Six failures, a success (count back to 0), then seven failures.
  std::deque<CScriptedTarget::SAnswer> dqScript;
  for (int i = 0; i < 6; ++i) dqScript.push_back({GC_ERR_IO, 20});
  dqScript.push_back({0, 30});
  for (int i = 0; i < 7; ++i) dqScript.push_back({GC_ERR_IO, 30});
  m_target.Script(dqScript);
  ASSERT_EQ(m_job.SetUpgFilePathName(File("fw.bin", 10).c_str()), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.Start(), GC_ERR_SUCCESS);
  uint32_t nProgress = 0;
  EXPECT_EQ(WaitEnd(&nProgress), GC_ERR_NOT_AVAILABLE);
  // 6 + 1 + 7 = 14. Without the reset by the success, the first failure after it would be the
  // seventh and end the run at query 8. The last entry repeats, so any query too many would raise
  // the count.
  EXPECT_EQ(m_target.Queries(), 14);
  EXPECT_EQ(m_nCallbacks.load(), 1);
}

TEST_F(CUpgradeJobTest, WriterFailureIsTheStatus) {
  m_target.m_nWriteResult = GC_ERR_IO;
  // The queries keep succeeding and never reach 100, so only the writer's result can end this run.
  m_target.Script({{0, 5}});
  ASSERT_EQ(m_job.SetUpgFilePathName(File("fw.bin", 10).c_str()), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.Start(), GC_ERR_SUCCESS);
  uint32_t nProgress = 99;
  EXPECT_EQ(WaitEnd(&nProgress), GC_ERR_IO);
  EXPECT_EQ(m_nCallbacks.load(), 1);
}

TEST_F(CUpgradeJobTest, SecondStartOrLoadLeavesTheRunningUpgradeAlone) {
  // Keeps the writer inside WriteFirmware, so the second Start and the second load certainly meet
  // an active transfer.
  m_target.m_bHoldWrite.store(true);
  m_target.Script({{0, 10}});
  const std::string strFile = File("fw.bin", 3 * 988);
  ASSERT_EQ(m_job.SetUpgFilePathName(strFile.c_str()), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.ReadUpgFile(), GC_ERR_SUCCESS);
  ASSERT_EQ(m_job.Start(), GC_ERR_SUCCESS);
  while (m_target.m_nWriteCalls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(m_job.Start(), GC_ERR_RESOURCE_IN_USE);
  // A larger file would replace the buffer the writer is sending from.
  ASSERT_EQ(m_job.SetUpgFilePathName(File("big.bin", 100000).c_str()), GC_ERR_SUCCESS);
  // The new path was accepted during the run; only loading it is refused.
  EXPECT_EQ(m_job.ReadUpgFile(), GC_ERR_RESOURCE_IN_USE);
  // Still running: the query thread keeps polling and the target was not stopped.
  const int nQueries = m_target.Queries();
  while (m_target.Queries() < nQueries + 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(m_job.IsRunning());
  EXPECT_FALSE(m_target.m_bStop.load());
  // The old script would repeat 10 for ever, so the run could not finish without this replacement.
  m_target.Script({{0, 100}});
  m_target.m_bHoldWrite.store(false);
  uint32_t nProgress = 0;
  EXPECT_EQ(WaitEnd(&nProgress), GC_ERR_SUCCESS);
  EXPECT_EQ(nProgress, 100u);
  // 2964 bytes, the size of the first file and not the 100000 of the second, so the refused load
  // did not reach the transfer.
  EXPECT_EQ(m_target.m_vecImage.size(), 3u * 988u);
  EXPECT_EQ(m_target.m_nWriteCalls.load(), 1);
  EXPECT_EQ(m_nCallbacks.load(), 1);
}

namespace {

// The card's GenCP client as the firmware target; a stop also opens the
// writer's gate, so the writer hands the image over only after the stop.
class CStopOpensGate : public IUpgradable {
 public:
  // The client is borrowed, not owned, and must outlive this object.
  explicit CStopOpensGate(CGenCPModule *pcClient) : m_pcClient(pcClient) {}
  int WriteFirmware(const uint8_t *pImage, uint64_t nLength) override {
    return m_pcClient->WriteFirmware(pImage, nLength);
  }
  int GetUpgradeProgress(uint32_t *pnProgress) override { return m_pcClient->GetUpgradeProgress(pnProgress); }
  void StopUpgrade() override {
    // The client has to be stopped before the gate opens. In the other order the writer could wake
    // and send chunks before the stop took effect.
    m_pcClient->StopUpgrade();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }
  void ArmUpgrade() override { m_pcClient->ArmUpgrade(); }
  // Static, so that it can be passed as a plain function with a void pointer. The predicate covers
  // a stop that comes before the wait: m_bOpen is already true and the writer passes at once.
  static void Gate(void *pValue) {
    CStopOpensGate *pThis = static_cast<CStopOpensGate *>(pValue);
    std::unique_lock<std::mutex> lock(pThis->m_mutex);
    pThis->m_cv.wait(lock, [pThis] { return pThis->m_bOpen; });
  }

 private:
  CGenCPModule *m_pcClient;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Never set back to false, so one object can hold back a writer only until its first stop.
  bool m_bOpen = false;
};

class CUpgradeOverCard : public CCardTest {
 protected:
  void SetUp() override {
    CCardTest::SetUp();
    m_pCard = AddCard("ztfglc0");
    // Each step needs the one before: the library lists the single card added above, the device
    // opens entry 0, the port uses the device and the client uses the port. TearDown releases them
    // in reverse.
    ASSERT_EQ(GC_ERR_SUCCESS, m_lib.Init());
    ASSERT_EQ(1, m_lib.EnumDevices());
    ASSERT_EQ(GC_ERR_SUCCESS, m_device.Init(m_lib.GetDeviceInfo(0)));
    ASSERT_EQ(GC_ERR_SUCCESS, m_port.Init(&m_device, 0));
    m_pClient = std::make_unique<CGenCPModule>("IF_TEST");
    ASSERT_EQ(GC_ERR_SUCCESS, m_pClient->Init(&m_port));
    char chTemplate[] = "/tmp/lc_upgrade_card_XXXXXX";
    ASSERT_NE(mkdtemp(chTemplate), nullptr);
    m_strDir = chTemplate;
  }
  void TearDown() override {
    m_pClient.reset();
    m_port.DeInit();
    m_device.DeInit();
    m_lib.DeInit();
    std::error_code error;
    std::filesystem::remove_all(m_strDir, error);
    CCardTest::TearDown();
  }
  std::string File(size_t nSize) {
    const std::string strPath = m_strDir + "/fw.bin";
    std::ofstream file(strPath, std::ios::binary);
    for (size_t i = 0; i < nSize; ++i) file.put(static_cast<char>(i * 13 + 1));
    return strPath;
  }

  std::shared_ptr<CEmuCard> m_pCard;
  CDriverLib m_lib;
  CDriverDevice m_device;
  CDriverPort m_port;
  std::unique_ptr<CGenCPModule> m_pClient;
  std::string m_strDir;
};

}  // namespace

// The job is destroyed (as a close does) after its start but before its
// writer sent anything: the stop holds, the card receives no chunk.
TEST_F(CUpgradeOverCard, StopBeforeTheWriterStartsSendsNothing) {
  // Declared before the job, because destroying the job calls StopUpgrade on this object.
  CStopOpensGate target(m_pClient.get());
  // An earlier stop is cleared by the next start.
  m_pClient->StopUpgrade();
  // Held by pointer so that the test can destroy the job at a chosen moment, while target and card
  // remain for the checks.
  auto pJob = std::make_unique<UpgradeJob>();
  ASSERT_EQ(pJob->Init(&target), GC_ERR_SUCCESS);
  ASSERT_EQ(pJob->SetUpgFilePathName(File(50 * 988).c_str()), GC_ERR_SUCCESS);
  ASSERT_EQ(pJob->ReadUpgFile(), GC_ERR_SUCCESS);
  // Set before Start, so the writer cannot get past the gate before the stop.
  pJob->SetWriterGateForTest(&CStopOpensGate::Gate, &target);
  ASSERT_EQ(pJob->Start(), GC_ERR_SUCCESS);
  // The destructor's stop reaches the client first and then opens the gate. The writer now hands
  // over 49400 bytes, and the stop must still hold at that point.
  pJob.reset();
  const EMU_FIRMWARE_STATE stFirmware = m_pCard->Firmware();
  EXPECT_EQ(stFirmware.nChunks, 0u);
  EXPECT_EQ(stFirmware.nBadChunks, 0u);
  // The chunk counters could miss an access that was not counted as a chunk, so the log is also
  // searched for the firmware register.
  for (const EMU_GENCP_RECORD &stRecord : m_pCard->GenCPLog()) EXPECT_NE(stRecord.nAddress, EMU_REG_FIRMWARE);
}
