// Helpers of the logger tests: a temporary folder, whole-file reads, lines
// split at CR LF and the log server program started as a child.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lc_log_test {

class CTempDir {
 public:
  CTempDir() {
    char chTemplate[] = "/tmp/zt_lc_log_XXXXXX";
    const char *pDir = mkdtemp(chTemplate);
    m_strPath = pDir != nullptr ? pDir : "";
  }
  ~CTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
  }
  CTempDir(const CTempDir &) = delete;
  CTempDir &operator=(const CTempDir &) = delete;
  const std::string &Path() const { return m_strPath; }
  std::string operator/(const std::string &strName) const { return m_strPath + "/" + strName; }

 private:
  std::string m_strPath;
};

inline bool Exists(const std::string &strPath) { return access(strPath.c_str(), F_OK) == 0; }

inline std::string ReadFile(const std::string &strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string &strPath, const std::string &strText) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out << strText;
}

// The lines of a log text, each without its CR LF; a rest without CR LF is
// returned as a last line.
inline std::vector<std::string> SplitLines(const std::string &strText) {
  std::vector<std::string> vecLines;
  size_t nStart = 0;
  while (nStart < strText.size()) {
    const size_t nEnd = strText.find("\r\n", nStart);
    if (nEnd == std::string::npos) {
      vecLines.push_back(strText.substr(nStart));
      break;
    }
    vecLines.push_back(strText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 2;
  }
  return vecLines;
}

// The number after "seq=" in a line, or -1.
inline long SequenceOf(const std::string &strLine) {
  const size_t nAt = strLine.find("seq=");
  return nAt == std::string::npos ? -1 : std::strtol(strLine.c_str() + nAt + 4, nullptr, 10);
}

// The log server program as a child: started with a log file, ready once it
// has printed its first line, stopped with SIGTERM.
class CLogServerProcess {
 public:
  bool Start(const std::string &strProgram, const std::string &strLogFile) {
    int nPipe[2];
    if (pipe2(nPipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nPipe[1], 1);
    char *const argv[] = {const_cast<char *>(strProgram.c_str()), const_cast<char *>(strLogFile.c_str()), nullptr};
    const int nRet = posix_spawn(&m_nPid, strProgram.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(nPipe[1]);
    if (nRet != 0) {
      close(nPipe[0]);
      m_nPid = -1;
      return false;
    }
    // Blocks until the server has bound its port and says so (or ends).
    char chReady[16] = {0};
    pollfd pfd{nPipe[0], POLLIN, 0};
    const bool bReady = poll(&pfd, 1, 10000) == 1 && read(nPipe[0], chReady, sizeof(chReady) - 1) > 0 &&
                        std::strncmp(chReady, "ready", 5) == 0;
    close(nPipe[0]);
    return bReady;
  }
  // The exit status, or -1.
  int Stop() {
    if (m_nPid <= 0) return -1;
    kill(m_nPid, SIGTERM);
    int nStatus = 0;
    waitpid(m_nPid, &nStatus, 0);
    m_nPid = -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  }
  ~CLogServerProcess() { Stop(); }

 private:
  pid_t m_nPid = -1;
};

}  // namespace lc_log_test
