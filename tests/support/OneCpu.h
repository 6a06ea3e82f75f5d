// Pins every thread of the process, and so the threads it starts, to one CPU
// while it lives, as on a one-core machine, so that tests can force the order
// of two threads.
#pragma once

#include <dirent.h>
#include <sched.h>

#include <cstdlib>

class COneCpu {
 public:
  COneCpu() {
    CPU_ZERO(&m_original);
    m_bPinned = sched_getaffinity(0, sizeof(m_original), &m_original) == 0;
    int nCpu = 0;
    while (m_bPinned && nCpu < CPU_SETSIZE && !CPU_ISSET(nCpu, &m_original)) ++nCpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(nCpu, &one);
    m_bPinned = m_bPinned && nCpu < CPU_SETSIZE && ForEachThread(one);
  }
  ~COneCpu() { ForEachThread(m_original); }
  COneCpu(const COneCpu &) = delete;
  COneCpu &operator=(const COneCpu &) = delete;
  bool Pinned() const { return m_bPinned; }

 private:
  // sched_setaffinity moves one thread; every thread of /proc/self/task is set.
  static bool ForEachThread(const cpu_set_t &set) {
    DIR *pDir = opendir("/proc/self/task");
    if (pDir == nullptr) return false;
    bool bAll = true;
    while (const dirent *pEntry = readdir(pDir)) {
      if (pEntry->d_name[0] == '.') continue;
      bAll = sched_setaffinity(static_cast<pid_t>(std::atoi(pEntry->d_name)), sizeof(set), &set) == 0 && bAll;
    }
    closedir(pDir);
    return bAll;
  }
  cpu_set_t m_original;
  bool m_bPinned = false;
};
