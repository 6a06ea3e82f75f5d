// An owned file descriptor: closed when the owner goes, moved but never
// copied. -1 is the empty value.
#pragma once

#include <unistd.h>

#include <utility>

class CVurUniqueFd {
 public:
  CVurUniqueFd() = default;
  explicit CVurUniqueFd(int nFd) : m_nFd(nFd) {}
  ~CVurUniqueFd() { Reset(); }
  CVurUniqueFd(CVurUniqueFd &&other) noexcept : m_nFd(other.Release()) {}
  CVurUniqueFd &operator=(CVurUniqueFd &&other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  CVurUniqueFd(const CVurUniqueFd &) = delete;
  CVurUniqueFd &operator=(const CVurUniqueFd &) = delete;

  int Get() const { return m_nFd; }
  bool IsValid() const { return m_nFd >= 0; }
  explicit operator bool() const { return IsValid(); }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(m_nFd, -1); }
  // Closes the held descriptor (if any) and takes nFd.
  void Reset(int nFd = -1) {
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = nFd;
  }

 private:
  int m_nFd = -1;
};
