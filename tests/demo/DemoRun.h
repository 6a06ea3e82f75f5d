// Runs the demo program and collects its exit code and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

// Starts the demo through the shell, gathers standard output and error as one text, and hands both
// the text and the exit code back to the tests. An exit code of -1 means that the shell did not
// start or did not end normally.
struct CDemoRun {
  int nExitCode = -1;
  std::string sOutput;

  bool Has(const std::string &sText) const { return sOutput.find(sText) != std::string::npos; }
};

inline std::string ShellQuoted(const std::string &sText) {
  std::string sQuoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds \' and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : sText) sQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sQuoted + "'";
}

// sEnvironment: "NAME=value " assignments put before the command, or empty.
inline CDemoRun RunDemo(const std::vector<std::string> &vecArgs, const std::string &sEnvironment = "") {
  // A hung demo gets a termination signal after 240 seconds and is killed 5 seconds later.
  std::string sCommand = sEnvironment + "timeout -k 5 240 " + ShellQuoted(ZT_DEMO_BINARY);
  for (const std::string &sArg : vecArgs) sCommand += " " + ShellQuoted(sArg);
  sCommand += " 2>&1";
  CDemoRun run;
  FILE *pPipe = popen(sCommand.c_str(), "r");
  if (pPipe == nullptr) return run;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), pPipe)) > 0) run.sOutput.append(chunk, n);
  const int nStatus = pclose(pPipe);
  // pclose gives a wait status, not the exit code itself.
  if (nStatus != -1 && WIFEXITED(nStatus)) run.nExitCode = WEXITSTATUS(nStatus);
  return run;
}
