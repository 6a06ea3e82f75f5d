/*
 * Routes the operating-system calls of LibLC to a set of emulated device nodes held in memory.
 * Install publishes one backend in a process-wide pointer and registers a table of plain functions
 * that forward to its methods; failures come back in POSIX style, through errno with -1 or a null
 * pointer. Open turns a node name into an open on its CEmuCard, and the descriptor map then leads
 * Ioctl and Fcntl to that card. Nodes, descriptors and scripted failures share one mutex, which is
 * released before Open and Ioctl call the card.
 */
#include "CardEmulator/EmuBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "LcDriver/LibLCRequests.h"
#include "LibLightController/LibLightController.h"

namespace {

// The call table holds plain function pointers without a context argument, so the forwarding
// functions find their object here. One backend at most is current.
std::atomic<CEmuBackend *> g_pBackend{nullptr};

void *TOpenDir(const char *pPath) {
  CEmuBackend *p = g_pBackend.load();
  // With no backend installed, a path call fails as if the path did not exist, and the descriptor
  // calls below fail as if the descriptor were not open.
  if (p == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  return p->OpenDir(pPath);
}
const char *TReadDir(void *pDir) { return g_pBackend.load()->ReadDir(pDir); }
void TRewindDir(void *pDir) { g_pBackend.load()->RewindDir(pDir); }
int TCloseDir(void *pDir) { return g_pBackend.load()->CloseDir(pDir); }
int TOpen(const char *pPath, int nFlags) {
  CEmuBackend *p = g_pBackend.load();
  if (p == nullptr) {
    errno = ENOENT;
    return -1;
  }
  return p->Open(pPath, nFlags);
}
int TClose(int nFd) {
  CEmuBackend *p = g_pBackend.load();
  if (p == nullptr) {
    errno = EBADF;
    return -1;
  }
  return p->Close(nFd);
}
int TIoctl(int nFd, unsigned long nRequest, void *pRecord) {
  CEmuBackend *p = g_pBackend.load();
  if (p == nullptr) {
    errno = EBADF;
    return -1;
  }
  return p->Ioctl(nFd, nRequest, pRecord);
}
int TFcntl(int nFd, int nCommand, int nArg) {
  CEmuBackend *p = g_pBackend.load();
  if (p == nullptr) {
    errno = EBADF;
    return -1;
  }
  return p->Fcntl(nFd, nCommand, nArg);
}

const LIBLC_OS_CALLS g_stEmuCalls = {TOpenDir, TReadDir, TRewindDir, TCloseDir, TOpen, TClose, TIoctl, TFcntl};

// The trailing slash matters: OpenDir accepts exactly this string, while Open strips it, so
// "/dev/abc" looks up the node "abc".
constexpr const char *kDevPrefix = "/dev/";

}  // namespace

CEmuBackend::CEmuBackend() : m_nPid(static_cast<uint32_t>(getpid())) {}

CEmuBackend::~CEmuBackend() {
  CEmuBackend *pSelf = this;
  // Uninstalls only if this object is still the current one. After a later Install by another
  // backend the exchange fails and that backend stays in place.
  if (g_pBackend.compare_exchange_strong(pSelf, nullptr)) LibLC_SetOsCalls(nullptr);
}

void CEmuBackend::Install() {
  // The pointer is stored before the table is switched, so a call arriving through the new table
  // already finds a backend.
  g_pBackend.store(this);
  LibLC_SetOsCalls(&g_stEmuCalls);
}

std::shared_ptr<CEmuCard> CEmuBackend::AddCard(const EMU_CARD_CONFIG &stConfig) {
  auto pCard = std::make_shared<CEmuCard>(stConfig);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecNodes.push_back(CNode{stConfig.strNodeName, pCard});
  return pCard;
}

void CEmuBackend::AddNode(const std::string &strName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A node without a card shows up in directory listings, but Open refuses it with ENXIO.
  m_vecNodes.push_back(CNode{strName, nullptr});
}

void CEmuBackend::RemoveNode(const std::string &strName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_vecNodes.begin(); it != m_vecNodes.end(); ++it) {
    if (it->strName == strName) {
      // Removes the first entry with this name. Descriptors already open keep working, since they
      // hold their own reference to the card.
      m_vecNodes.erase(it);
      return;
    }
  }
}

void CEmuBackend::SetDevDirPresent(bool bPresent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bDevDir = bPresent;
}

void CEmuBackend::SetRewindHook(std::function<void()> fnHook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fnRewindHook = std::move(fnHook);
}

void CEmuBackend::FailOpen(int nErrno, int nTimes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nOpenErrno = nErrno;
  m_nOpenFailures = nTimes;
}

void CEmuBackend::FailOpenDir(int nErrno, int nTimes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nOpenDirErrno = nErrno;
  m_nOpenDirFailures = nTimes;
}

void CEmuBackend::ForceNextFd(int nFd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nForcedFd = nFd;
}

void CEmuBackend::SetProcessId(uint32_t nPid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Affects later opens; those already made keep the id they were registered with on the card.
  m_nPid = nPid;
}

size_t CEmuBackend::OpenDescriptors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Duplicates made by Fcntl count separately, although they share one open on the card.
  return m_mapFds.size();
}

std::vector<std::string> CEmuBackend::NodeNamesLocked() const {
  std::vector<std::string> vecNames{".", ".."};
  for (const CNode &rNode : m_vecNodes) vecNames.push_back(rNode.strName);
  return vecNames;
}

void *CEmuBackend::OpenDir(const char *pPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tested before the scripted failures, so a wrong path does not use one up. Open does it the
  // other way round.
  if (!m_bDevDir || pPath == nullptr || std::strcmp(pPath, kDevPrefix) != 0) {
    errno = ENOENT;
    return nullptr;
  }
  if (m_nOpenDirFailures > 0) {
    --m_nOpenDirFailures;
    errno = m_nOpenDirErrno;
    return nullptr;
  }
  auto pDir = std::make_unique<CDir>();
  pDir->vecNames = NodeNamesLocked();
  // The opaque handle owns the listing until CloseDir deletes it.
  return pDir.release();
}

const char *CEmuBackend::ReadDir(void *pDir) {
  CDir *p = static_cast<CDir *>(pDir);
  if (p->nNext >= p->vecNames.size()) return nullptr;
  // The name is copied into the handle, so the returned pointer survives a RewindDir and lasts
  // until the next name is read or the handle is closed.
  p->strCurrent = p->vecNames[p->nNext++];
  return p->strCurrent.c_str();
}

void CEmuBackend::RewindDir(void *pDir) {
  std::function<void()> fnHook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The hook is copied and then run without the lock, so it may call AddNode or RemoveNode; the
    // new snapshot taken afterwards includes the change.
    fnHook = m_fnRewindHook;
  }
  if (fnHook) fnHook();
  CDir *p = static_cast<CDir *>(pDir);
  std::lock_guard<std::mutex> lock(m_mutex);
  p->vecNames = NodeNamesLocked();
  p->nNext = 0;
}

int CEmuBackend::CloseDir(void *pDir) {
  delete static_cast<CDir *>(pDir);
  return 0;
}

int CEmuBackend::Open(const char *pPath, int nFlags) {
  std::shared_ptr<CEmuCard> pCard;
  int nFd;
  uint32_t nPid;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nOpenFailures > 0) {
      --m_nOpenFailures;
      errno = m_nOpenErrno;
      return -1;
    }
    size_t nPrefix = std::strlen(kDevPrefix);
    if (pPath == nullptr || std::strncmp(pPath, kDevPrefix, nPrefix) != 0) {
      errno = ENOENT;
      return -1;
    }
    const CNode *pNode = nullptr;
    for (const CNode &rNode : m_vecNodes) {
      // The loop does not stop at a match, so among nodes of the same name the one added last is
      // opened.
      if (rNode.strName == pPath + nPrefix) pNode = &rNode;
    }
    if (pNode == nullptr) {
      errno = ENOENT;
      return -1;
    }
    pCard = pNode->pCard;
    if (!pCard) {
      errno = ENXIO;
      return -1;
    }
    if ((nFlags & O_ACCMODE) != O_RDWR) {
      errno = EACCES;
      return -1;
    }
    // A forced number serves one open and does not advance m_nNextFd.
    nFd = m_nForcedFd >= 0 ? m_nForcedFd : m_nNextFd++;
    m_nForcedFd = -1;
    nPid = m_nPid;
  }
  auto pOpen = std::make_shared<COpen>();
  pOpen->pCard = pCard;
  pCard->Open(nPid, &pOpen->nOpenId);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapFds[nFd] = pOpen;
  return nFd;
}

int CEmuBackend::Close(int nFd) {
  std::shared_ptr<COpen> pOpen;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapFds.find(nFd);
    if (it == m_mapFds.end()) {
      errno = EBADF;
      return -1;
    }
    // This reference outlives the locked block, so if it is the last one, the COpen is destroyed
    // after the mutex has been released.
    pOpen = it->second;
    m_mapFds.erase(it);
  }
  return 0;
}

int CEmuBackend::Fcntl(int nFd, int nCommand, int nArg) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapFds.find(nFd);
  if (it == m_mapFds.end()) {
    errno = EBADF;
    return -1;
  }
  if (nCommand == F_OFD_SETLK && (nArg == F_WRLCK || nArg == F_UNLCK)) {
    // The lock belongs to the open, so duplicated descriptors share it. The card answers 0 or a
    // negative errno, such as -EAGAIN when another open holds the lock.
    const int nRet = it->second->pCard->LockOpen(it->second->nOpenId, nArg == F_WRLCK);
    if (nRet == 0) return 0;
    errno = -nRet;
    return -1;
  }
  if (nCommand != F_DUPFD_CLOEXEC && nCommand != F_DUPFD) {
    errno = EINVAL;
    return -1;
  }
  // The search starts at the larger of the requested minimum and the counter: with nArg 10 and
  // m_nNextFd 5 it tries 10 first, and if that is free the counter becomes 11.
  int nNew = std::max(nArg, m_nNextFd);
  while (m_mapFds.count(nNew) != 0) ++nNew;
  m_nNextFd = nNew + 1;
  m_mapFds[nNew] = it->second;
  return nNew;
}

int CEmuBackend::Ioctl(int nFd, unsigned long nRequest, void *pRecord) {
  std::shared_ptr<COpen> pOpen;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapFds.find(nFd);
    if (it == m_mapFds.end()) {
      errno = EBADF;
      return -1;
    }
    // The reference keeps the open alive if it is closed meanwhile. The mutex is not held during
    // the card call, because a channel read can block and would stall the other descriptors.
    pOpen = it->second;
  }
  int nRet = pOpen->pCard->Ioctl(pOpen->nOpenId, nRequest, pRecord, LibLCRecordSize(nRequest), m_memory);
  if (nRet < 0) {
    errno = -nRet;
    return -1;
  }
  return 0;
}
