// End-to-end tests run through the private-namespace runner; this tells
// whether the process is inside one.
#pragma once

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

// True when this process has a mount namespace of its own with a tmpfs on
// /var/tmp, as the private-namespace runner makes.
inline bool InPrivateMountNamespace() {
  char chSelf[PATH_MAX] = {};
  char chParent[PATH_MAX] = {};
  const std::string strParent = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
  if (readlink("/proc/self/ns/mnt", chSelf, sizeof(chSelf) - 1) <= 0) return false;
  if (readlink(strParent.c_str(), chParent, sizeof(chParent) - 1) <= 0) return false;
  struct statfs st;
  return std::strcmp(chSelf, chParent) != 0 && statfs("/var/tmp", &st) == 0 && st.f_type == TMPFS_MAGIC;
}
