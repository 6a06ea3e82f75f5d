// In-process front end of the emulated card: a table of system calls for the
// card driver library's seam, with an emulated "/dev/" holding card nodes and
// other nodes. Calls keep errno semantics, so every status path of the
// library runs as it would against the driver.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CardEmulator/EmuCard.h"

class CEmuBackend {
 public:
  CEmuBackend();
  // Restores the real system calls.
  ~CEmuBackend();
  CEmuBackend(const CEmuBackend &) = delete;
  CEmuBackend &operator=(const CEmuBackend &) = delete;

  // Puts this backend behind the card library's seam (one at a time).
  void Install();

  // A card node named after the configuration's node name.
  std::shared_ptr<CEmuCard> AddCard(const EMU_CARD_CONFIG &stConfig);
  // A node that is no card (any name; also names that look like cards).
  void AddNode(const std::string &strName);
  // Removes a node; open descriptors stay usable, as with a real node.
  void RemoveNode(const std::string &strName);
  // Without it, opening "/dev/" fails with ENOENT.
  void SetDevDirPresent(bool bPresent);
  // Runs on every rewind of the directory (between the two enumeration passes).
  void SetRewindHook(std::function<void()> fnHook);
  // The next nTimes opens fail with errno.
  void FailOpen(int nErrno, int nTimes = 1);
  // The next nTimes openings of "/dev/" fail with errno (EMFILE, ENOMEM, ...).
  void FailOpenDir(int nErrno, int nTimes = 1);
  // The next open answers this descriptor number (0: a process without stdin).
  void ForceNextFd(int nFd);
  // Process id the next opens are counted under.
  void SetProcessId(uint32_t nPid);
  // Descriptors held open on emulated nodes.
  size_t OpenDescriptors() const;

  // The seam's calls (public for the static trampolines).
  void *OpenDir(const char *pPath);
  const char *ReadDir(void *pDir);
  void RewindDir(void *pDir);
  int CloseDir(void *pDir);
  int Open(const char *pPath, int nFlags);
  int Close(int nFd);
  int Ioctl(int nFd, unsigned long nRequest, void *pRecord);
  int Fcntl(int nFd, int nCommand, int nArg);

 private:
  struct CNode {
    std::string strName;
    std::shared_ptr<CEmuCard> pCard;
  };
  struct COpen {
    std::shared_ptr<CEmuCard> pCard;
    uint64_t nOpenId = 0;
    ~COpen() { pCard->Close(nOpenId); }
  };
  struct CDir {
    std::vector<std::string> vecNames;
    size_t nNext = 0;
    std::string strCurrent;
  };
  std::vector<std::string> NodeNamesLocked() const;

  mutable std::mutex m_mutex;
  std::vector<CNode> m_vecNodes;
  std::map<int, std::shared_ptr<COpen>> m_mapFds;
  int m_nNextFd = 100;
  int m_nForcedFd = -1;
  int m_nOpenErrno = 0;
  int m_nOpenFailures = 0;
  int m_nOpenDirErrno = 0;
  int m_nOpenDirFailures = 0;
  uint32_t m_nPid;
  bool m_bDevDir = true;
  std::function<void()> m_fnRewindHook;
  CEmuLocalMemory m_memory;
};
