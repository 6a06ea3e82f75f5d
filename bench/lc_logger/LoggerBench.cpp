// Speed of the light-controller logger: the caller's cost of ZT_LOG_WriteLog
// for a filtered-out and an accepted line on 1, 4 and 8 threads; the lines
// per second the writer thread moves to files and to the log server, beside
// a plain write of the same bytes; and the lines a burst larger than the ring
// loses.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "AsyncLogger/AsyncLogger.h"
#include "AsyncLogger/ZtAsyncLog.h"

namespace {

constexpr int kLinesPerBatch = 10000;
constexpr int kBurstLines = 5000;

std::string g_strRoot;

// A line of the producer's usual length (about 200 bytes).
std::string SampleLine() {
  std::string strLine =
      "Info    2026-03-04 05:06:07:089  DevID:IF0  Source-Line:ZtLCProducer.dll(IFLightController.cpp-L0042)  "
      "ProcessName:bench(1234)     Description:[Init]read 0x00050130 -> 0x00000001";
  strLine += "\r\n";
  return strLine;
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

// Queues a batch, waiting (yielding) while the ring is full, then stops the
// logger, which drains it: the time is the writer's.
void PushBatch(CAsyncLogger &logger, const std::string &strLine) {
  for (int i = 0; i < kLinesPerBatch;) {
    if (logger.AddtoList(strLine.data(), static_cast<uint32_t>(strLine.size())) == 0) {
      ++i;
    } else {
      sched_yield();
    }
  }
}

void BM_WriterToFiles(benchmark::State &state) {
  const std::string strLine = SampleLine();
  const std::string strDir = g_strRoot + "/files";
  for (auto _ : state) {
    CAsyncLogger logger;
    logger.SetOutputType(1);
    logger.SetFileSize(200);
    char chDir[kLogDirSize];
    std::snprintf(chDir, sizeof(chDir), "%s", strDir.c_str());
    if (logger.Start(chDir, "BENCH") != 0) {
      state.SkipWithError("logger did not start");
      break;
    }
    PushBatch(logger, strLine);
    logger.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  std::filesystem::remove_all(strDir);
}
BENCHMARK(BM_WriterToFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State &state) {
  const std::string strLine = SampleLine();
  const std::string strPath = g_strRoot + "/plain.log";
  const int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  for (auto _ : state) {
    for (int i = 0; i < kLinesPerBatch; ++i) {
      if (write(nFd, strLine.data(), strLine.size()) < 0) state.SkipWithError("write failed");
    }
  }
  close(nFd);
  unlink(strPath.c_str());
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}
BENCHMARK(BM_PlainWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// A burst of 5000 lines into a 1024-entry ring as fast as the caller can:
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

}  // namespace

int main(int argc, char **argv) {
  char chTemplate[] = "/tmp/zt_lc_log_bench_XXXXXX";
  if (mkdtemp(chTemplate) == nullptr) return 1;
  g_strRoot = chTemplate;
  // The logger of the ZT_LOG_ calls writes files into the temporary folder.
  ZT_LOG_SetLogLocalConfig((g_strRoot + "/api").c_str(), "ZTFGCTI_LC");
  ZT_LOG_SetLogLibraryName("ZtLCProducer.dll");
  ZT_LOG_SetLogOutputType(1);
  ZT_LOG_SetLogFileSize(200);
  if (ZT_LOG_CreateLogger() != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ZT_LOG_DestroyLogger();
  std::filesystem::remove_all(g_strRoot);
  return 0;
}
