// Speed of the light-controller logger: the caller's cost of ZT_LOG_WriteLog
// for a filtered-out and an accepted line on 1, 4 and 8 threads; the bytes
// per second the writer thread moves to files, beside a plain loop that
// writes the same bytes in 64 KiB blocks to the same folder (the ratio of the
// two is printed at the end of the run); the lines per second to the log
// server; and the lines a burst larger than the ring loses.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/ZtAsyncLog.h"

namespace {

constexpr int kLinesPerBatch = 10000;
constexpr int kBurstLines = 100000;
constexpr int kCallBurstLines = 200000;
constexpr size_t kPlainBlock = 64 * 1024;
constexpr int kRotateMiB = 200;

std::string g_strRoot;

// A line of the producer's usual length (about 200 bytes).
std::string SampleLine() {
  std::string strLine =
      "Info    2026-03-04 05:06:07:089  DevID:IF0  Source-Line:ZtLCProducer.dll(IFLightController.cpp-L0042)  "
      "ProcessName:bench(1234)     Description:[Init]read 0x00050130 -> 0x00000001";
  strLine += "\r\n";
  return strLine;
}

// The logger of the ZT_LOG_ calls, writing files into pDir.
bool StartCallLogger(const char *pDir) {
  ZT_LOG_SetLogLocalConfig(pDir, "ZTFGCTI_LC");
  ZT_LOG_SetLogLibraryName("ZtLCProducer.dll");
  ZT_LOG_SetLogOutputType(1);
  ZT_LOG_SetLogFileSize(200);
  return ZT_LOG_CreateLogger() == 0;
}

// The lines of a file that hold pText.
int64_t CountLines(const std::string &strPath, const char *pText) {
  std::ifstream in(strPath, std::ios::binary);
  int64_t nCount = 0;
  for (std::string strLine; std::getline(in, strLine);) {
    if (strLine.find(pText) != std::string::npos) ++nCount;
  }
  return nCount;
}

void BM_WriteLogFiltered(benchmark::State &state) {
  for (auto _ : state) {
    ZT_LOG_WriteLog(5, __FILE__, __LINE__, "CBench::Filtered", "IF0", "value %d", 42);
  }
}
BENCHMARK(BM_WriteLogFiltered)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_WriteLogAccepted(benchmark::State &state) {
  for (auto _ : state) {
    ZT_LOG_WriteLog(4, __FILE__, __LINE__, "CBench::Accepted", "IF0", "read 0x%08X -> 0x%08X", 0x50130u, 1u);
  }
}
BENCHMARK(BM_WriteLogAccepted)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Queues a batch, waiting (yielding) while the ring is nearly full: a
// refused line would be counted as lost.
void PushBatch(CAsyncLogger &logger, const std::string &strLine) {
  for (int i = 0; i < kLinesPerBatch; ++i) {
    while (logger.GetQueuedForTest() >= 1000) sched_yield();
    logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size()));
  }
}

// One running logger (rotating at 200 MiB, two files): each iteration queues
// a batch and waits until the writer has written all of it.
void BM_WriterToFiles(benchmark::State &state) {
  const std::string strLine = SampleLine();
  const std::string strDir = g_strRoot + "/files";
  CAsyncLogger logger;
  logger.SetOutputType(1);
  logger.SetFileSize(kRotateMiB);
  logger.SetFileNum(2);
  char chDir[kLogDirSize];
  std::snprintf(chDir, sizeof(chDir), "%s", strDir.c_str());
  if (logger.Start(chDir, "BENCH") != 0) {
    state.SkipWithError("logger did not start");
    return;
  }
  for (auto _ : state) {
    PushBatch(logger, strLine);
    while (logger.GetQueuedForTest() != 0) sched_yield();
  }
  logger.Stop();
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  state.SetBytesProcessed(state.iterations() * kLinesPerBatch * static_cast<int64_t>(strLine.size()));
  std::filesystem::remove_all(strDir);
}
BENCHMARK(BM_WriterToFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes as one batch of the writer, written in 64 KiB blocks into
// a file of the writer's folder, started afresh at the writer's size limit.
void BM_PlainWrite64K(benchmark::State &state) {
  std::string strBytes;
  for (int i = 0; i < kLinesPerBatch; ++i) strBytes += SampleLine();
  const std::string strDir = g_strRoot + "/files";
  std::filesystem::create_directories(strDir);
  const std::string strPath = strDir + "/plain.log";
  const int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
  uint64_t nFileBytes = 0;
  for (auto _ : state) {
    for (size_t nDone = 0; nDone < strBytes.size();) {
      const size_t nBlock = std::min(kPlainBlock, strBytes.size() - nDone);
      const ssize_t nWritten = write(nFd, strBytes.data() + nDone, nBlock);
      if (nWritten <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      nDone += static_cast<size_t>(nWritten);
    }
    nFileBytes += strBytes.size();
    if (nFileBytes >= kRotateMiB * 1048576ull) {
      if (ftruncate(nFd, 0) != 0) state.SkipWithError("truncate failed");
      nFileBytes = 0;
    }
  }
  close(nFd);
  std::filesystem::remove_all(strDir);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strBytes.size()));
}
BENCHMARK(BM_PlainWrite64K)->UseRealTime()->Unit(benchmark::kMillisecond);

// The log server program as a child for the server benchmark.
pid_t StartServer(const std::string &strLogFile) {
  int nPipe[2];
  if (pipe2(nPipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, nPipe[1], 1);
  std::string strProgram = ZT_LOG_SERVER_PROGRAM;
  char *const argv[] = {strProgram.data(), const_cast<char *>(strLogFile.c_str()), nullptr};
  pid_t nPid = -1;
  const int nRet = posix_spawn(&nPid, strProgram.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(nPipe[1]);
  char chReady[16] = {0};
  pollfd pfd{nPipe[0], POLLIN, 0};
  const bool bReady = nRet == 0 && poll(&pfd, 1, 10000) == 1 && read(nPipe[0], chReady, sizeof(chReady) - 1) > 0;
  close(nPipe[0]);
  if (!bReady && nPid > 0) {
    kill(nPid, SIGTERM);
    waitpid(nPid, nullptr, 0);
    return -1;
  }
  return nPid;
}

void BM_WriterToLogServer(benchmark::State &state) {
  const std::string strLine = SampleLine();
  const std::string strLog = g_strRoot + "/server.log";
  const pid_t nServer = StartServer(strLog);
  if (nServer <= 0) {
    state.SkipWithError("log server did not start (port 12345 taken?)");
    return;
  }
  for (auto _ : state) {
    CAsyncLogger logger;
    char chDir[kLogDirSize];
    std::snprintf(chDir, sizeof(chDir), "%s/unused", g_strRoot.c_str());
    if (logger.Start(chDir, "BENCH") != 0 || !logger.IsServerMode()) {
      state.SkipWithError("logger did not find the log server");
      break;
    }
    PushBatch(logger, strLine);
    logger.Stop();
  }
  kill(nServer, SIGTERM);
  waitpid(nServer, nullptr, 0);
  unlink(strLog.c_str());
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}
BENCHMARK(BM_WriterToLogServer)->UseRealTime()->Unit(benchmark::kMillisecond);

// A burst of 100000 lines into a 1024-entry ring as fast as one caller can:
// the counter gives the lines lost per burst.
void BM_BurstLargerThanRing(benchmark::State &state) {
  const std::string strLine = SampleLine();
  const std::string strDir = g_strRoot + "/burst";
  int64_t nDropped = 0;
  for (auto _ : state) {
    CAsyncLogger logger;
    logger.SetOutputType(1);
    char chDir[kLogDirSize];
    std::snprintf(chDir, sizeof(chDir), "%s", strDir.c_str());
    if (logger.Start(chDir, "BURST") != 0) {
      state.SkipWithError("logger did not start");
      break;
    }
    for (int i = 0; i < kBurstLines; ++i) {
      if (logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size())) != 0) ++nDropped;
    }
    logger.Stop();
  }
  state.counters["dropped_per_burst"] =
      benchmark::Counter(static_cast<double>(nDropped) / static_cast<double>(state.iterations()));
  state.counters["burst"] = kBurstLines;
  std::filesystem::remove_all(strDir);
}
BENCHMARK(BM_BurstLargerThanRing)->UseRealTime()->Unit(benchmark::kMillisecond);

// A burst of 200000 lines through ZT_LOG_WriteLog from 1 or 4 threads into a
// fresh logger with a 1024-entry ring: the counter gives the lines of the
// burst that did not reach the file.
void BM_BurstThroughCalls(benchmark::State &state) {
  const int nThreads = static_cast<int>(state.range(0));
  const int nPerThread = kCallBurstLines / nThreads;
  const std::string strDir = g_strRoot + "/callburst";
  int64_t nDropped = 0;
  ZT_LOG_DestroyLogger();
  for (auto _ : state) {
    std::filesystem::remove_all(strDir);
    if (!StartCallLogger(strDir.c_str())) {
      state.SkipWithError("logger did not start");
      break;
    }
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < nThreads; ++t) {
      vecThreads.emplace_back([nPerThread] {
        for (int i = 0; i < nPerThread; ++i) {
          ZT_LOG_WriteLog(4, __FILE__, __LINE__, "CBench::Burst", "IF0", "burst line %d", i);
        }
      });
    }
    for (std::thread &thread : vecThreads) thread.join();
    ZT_LOG_DestroyLogger();
    state.PauseTiming();
    nDropped += static_cast<int64_t>(nPerThread) * nThreads - CountLines(strDir + "/ZTFGCTI_LC_00.log", "burst line");
    state.ResumeTiming();
  }
  StartCallLogger((g_strRoot + "/api").c_str());
  state.counters["dropped_per_burst"] =
      benchmark::Counter(static_cast<double>(nDropped) / static_cast<double>(state.iterations()));
  state.counters["burst"] = kCallBurstLines;
  std::filesystem::remove_all(strDir);
}
BENCHMARK(BM_BurstThroughCalls)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The console report, keeping each benchmark's bytes per second (the median
// when the run repeats) so that the ratio of the writer to the plain loop of
// the same run can be printed after it.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &vecRuns) override {
    for (const Run &run : vecRuns) {
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      m_mapBytesPerSecond[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(vecRuns);
  }
  void PrintRatio(const char *pName, const char *pOf) const {
    const auto itName = m_mapBytesPerSecond.find(pName);
    const auto itOf = m_mapBytesPerSecond.find(pOf);
    if (itName == m_mapBytesPerSecond.end() || itOf == m_mapBytesPerSecond.end() || itOf->second <= 0) return;
    std::printf("%s / %s = %.2f\n", pName, pOf, itName->second / itOf->second);
  }

 private:
  std::map<std::string, double> m_mapBytesPerSecond;
};

}  // namespace

int main(int argc, char **argv) {
  char chTemplate[] = "/tmp/zt_lc_log_bench_XXXXXX";
  if (mkdtemp(chTemplate) == nullptr) return 1;
  g_strRoot = chTemplate;
  if (!StartCallLogger((g_strRoot + "/api").c_str())) return 1;
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_WriterToFiles", "BM_PlainWrite64K");
  benchmark::Shutdown();
  ZT_LOG_DestroyLogger();
  std::filesystem::remove_all(g_strRoot);
  return 0;
}
