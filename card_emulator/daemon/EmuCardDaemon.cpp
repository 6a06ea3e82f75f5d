// Serves emulated light-controller cards as files of a FUSE mount, one file
// per card of the card file. The ioctl handler reads the caller's record (and
// the buffers it points at) with process_vm_readv, lets the card model answer
// and writes the record back with process_vm_writev; the 4 bytes that the
// request number's size field makes the kernel copy are answered with the
// record's first 4 bytes, so both copies agree.
//
//   zt_card_emulatord --cards FILE --mount DIR [--ready PATH]
//
// --ready names a file or FIFO that receives "ready" once the mount stands.
// Beside the mount, the Unix socket DIR.control takes fault scripts and
// questions about the cards at run time (EmuControl.h).
// Stops on SIGTERM, SIGINT and SIGHUP, and when its parent goes away.
#define FUSE_USE_VERSION 312

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CardEmulator/EmuCard.h"
#include "EmuControl.h"
#include "LcDriver/LibLCRequests.h"

namespace {

constexpr fuse_ino_t kFirstCardIno = 2;

std::vector<std::unique_ptr<CEmuCard>> g_vecCards;

// Memory of the process that issued the request.
class CProcessMemory : public IEmuMemory {
 public:
  explicit CProcessMemory(pid_t nPid) : m_nPid(nPid) {}
  int Read(uint64_t nAddress, void *pDest, size_t nLength) override {
    if (nLength == 0) return 0;
    struct iovec stLocal = {pDest, nLength};
    struct iovec stRemote = {reinterpret_cast<void *>(nAddress), nLength};
    ssize_t n = process_vm_readv(m_nPid, &stLocal, 1, &stRemote, 1, 0);
    return n == static_cast<ssize_t>(nLength) ? 0 : -EFAULT;
  }
  int Write(uint64_t nAddress, const void *pSrc, size_t nLength) override {
    if (nLength == 0) return 0;
    struct iovec stLocal = {const_cast<void *>(pSrc), nLength};
    struct iovec stRemote = {reinterpret_cast<void *>(nAddress), nLength};
    ssize_t n = process_vm_writev(m_nPid, &stLocal, 1, &stRemote, 1, 0);
    return n == static_cast<ssize_t>(nLength) ? 0 : -EFAULT;
  }

 private:
  pid_t m_nPid;
};

// The process (thread group) of a thread id, for the card's process count.
pid_t ThreadGroupOf(pid_t nTid) {
  char szPath[64];
  std::snprintf(szPath, sizeof(szPath), "/proc/%d/status", static_cast<int>(nTid));
  FILE *pFile = std::fopen(szPath, "re");
  if (pFile == nullptr) return nTid;
  char szLine[256];
  pid_t nTgid = nTid;
  while (std::fgets(szLine, sizeof(szLine), pFile) != nullptr) {
    if (std::strncmp(szLine, "Tgid:", 5) == 0) {
      nTgid = static_cast<pid_t>(std::atoi(szLine + 5));
      break;
    }
  }
  std::fclose(pFile);
  return nTgid;
}

CEmuCard *CardOf(fuse_ino_t nIno) {
  if (nIno < kFirstCardIno || nIno - kFirstCardIno >= g_vecCards.size()) return nullptr;
  return g_vecCards[nIno - kFirstCardIno].get();
}

void FillStat(fuse_ino_t nIno, struct stat *pSt) {
  std::memset(pSt, 0, sizeof(*pSt));
  pSt->st_ino = nIno;
  if (nIno == FUSE_ROOT_ID) {
    pSt->st_mode = S_IFDIR | 0755;
    pSt->st_nlink = 2;
  } else {
    pSt->st_mode = S_IFREG | 0666;
    pSt->st_nlink = 1;
  }
}

void OnLookup(fuse_req_t req, fuse_ino_t nParent, const char *pName) {
  if (nParent != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  for (size_t i = 0; i < g_vecCards.size(); ++i) {
    if (g_vecCards[i]->Config().strNodeName == pName) {
      struct fuse_entry_param stEntry;
      std::memset(&stEntry, 0, sizeof(stEntry));
      stEntry.ino = kFirstCardIno + i;
      FillStat(stEntry.ino, &stEntry.attr);
      stEntry.attr_timeout = 60;
      stEntry.entry_timeout = 60;
      fuse_reply_entry(req, &stEntry);
      return;
    }
  }
  fuse_reply_err(req, ENOENT);
}

void OnGetattr(fuse_req_t req, fuse_ino_t nIno, struct fuse_file_info *) {
  if (nIno != FUSE_ROOT_ID && CardOf(nIno) == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st;
  FillStat(nIno, &st);
  fuse_reply_attr(req, &st, 60);
}

void OnReaddir(fuse_req_t req, fuse_ino_t nIno, size_t nSize, off_t nOffset, struct fuse_file_info *) {
  if (nIno != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  std::vector<std::pair<std::string, fuse_ino_t>> vecEntries = {{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}};
  for (size_t i = 0; i < g_vecCards.size(); ++i)
    vecEntries.push_back({g_vecCards[i]->Config().strNodeName, kFirstCardIno + i});
  std::vector<char> vecBuf(nSize);
  size_t nUsed = 0;
  for (size_t i = static_cast<size_t>(nOffset); i < vecEntries.size(); ++i) {
    struct stat st;
    FillStat(vecEntries[i].second, &st);
    size_t nEntry = fuse_add_direntry(req, vecBuf.data() + nUsed, nSize - nUsed, vecEntries[i].first.c_str(), &st,
                                      static_cast<off_t>(i + 1));
    if (nEntry > nSize - nUsed) break;
    nUsed += nEntry;
  }
  fuse_reply_buf(req, vecBuf.data(), nUsed);
}

void OnOpen(fuse_req_t req, fuse_ino_t nIno, struct fuse_file_info *fi) {
  CEmuCard *pCard = CardOf(nIno);
  if (pCard == nullptr) {
    fuse_reply_err(req, nIno == FUSE_ROOT_ID ? EISDIR : ENOENT);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDWR) {
    fuse_reply_err(req, EACCES);
    return;
  }
  uint64_t nOpenId = 0;
  pCard->Open(static_cast<uint32_t>(ThreadGroupOf(fuse_req_ctx(req)->pid)), &nOpenId);
  fi->fh = nOpenId;
  fi->direct_io = 1;
  fi->nonseekable = 1;
  if (fuse_reply_open(req, fi) != 0) pCard->Close(nOpenId);
}

void OnRelease(fuse_req_t req, fuse_ino_t nIno, struct fuse_file_info *fi) {
  CEmuCard *pCard = CardOf(nIno);
  if (pCard != nullptr) pCard->Close(fi->fh);
  fuse_reply_err(req, 0);
}

void OnIoctl(fuse_req_t req, fuse_ino_t nIno, unsigned int nCmd, void *pArg, struct fuse_file_info *fi, unsigned nFlags,
             const void *pInBuf, size_t nInSize, size_t nOutSize) {
  (void)nOutSize;
  CEmuCard *pCard = CardOf(nIno);
  if (pCard == nullptr) {
    fuse_reply_err(req, EBADF);
    return;
  }
  if (nFlags & FUSE_IOCTL_COMPAT) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  unsigned long nRequest = nCmd;
  size_t nSize = LibLCRecordSize(nRequest);
  if (nSize == 0 && nRequest != LIBLC_REQ_NO_DATA) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  CProcessMemory memory(fuse_req_ctx(req)->pid);
  uint64_t nAddress = reinterpret_cast<uint64_t>(pArg);
  std::vector<uint8_t> vecRecord(nSize);
  if (nSize != 0 && memory.Read(nAddress, vecRecord.data(), nSize) != 0) {
    fuse_reply_err(req, EFAULT);
    return;
  }
  int nRet = pCard->Ioctl(fi->fh, nRequest, nSize != 0 ? vecRecord.data() : nullptr, nSize, memory);
  if (nRet < 0) {
    fuse_reply_err(req, -nRet);
    return;
  }
  if (nSize == 0) {
    fuse_reply_ioctl(req, 0, pInBuf, nInSize);
    return;
  }
  if (memory.Write(nAddress, vecRecord.data(), nSize) != 0) {
    fuse_reply_err(req, EFAULT);
    return;
  }
  // The kernel copies these bytes over the record's head after the reply.
  fuse_reply_ioctl(req, 0, vecRecord.data(), nSize < LIBLC_IOCTL_COPY_SIZE ? nSize : LIBLC_IOCTL_COPY_SIZE);
}

bool IsPlainName(const std::string &strName) {
  if (strName.empty() || strName == "." || strName == ".." || strName.size() > 122) return false;
  for (char c : strName) {
    bool bOk =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!bOk) return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: zt_card_emulatord --cards FILE --mount DIR [--ready PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  pid_t nParent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != nParent) return 0;

  const char *pCards = nullptr;
  const char *pMount = nullptr;
  const char *pReady = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cards") == 0) {
      pCards = argv[i + 1];
    } else if (std::strcmp(argv[i], "--mount") == 0) {
      pMount = argv[i + 1];
    } else if (std::strcmp(argv[i], "--ready") == 0) {
      pReady = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (pCards == nullptr || pMount == nullptr || argc % 2 == 0) return Usage();

  std::vector<EMU_CARD_CONFIG> vecConfigs;
  if (EmuReadCardFile(pCards, &vecConfigs) != 0) {
    std::fprintf(stderr, "zt_card_emulatord: no cards in %s\n", pCards);
    return 1;
  }
  for (const EMU_CARD_CONFIG &stConfig : vecConfigs) {
    if (!IsPlainName(stConfig.strNodeName)) {
      std::fprintf(stderr, "zt_card_emulatord: card name not usable as a file name: %s\n",
                   stConfig.strNodeName.c_str());
      return 1;
    }
    g_vecCards.push_back(std::make_unique<CEmuCard>(stConfig));
  }

  std::vector<CEmuCard *> vecCards;
  for (const auto &pCard : g_vecCards) vecCards.push_back(pCard.get());
  CEmuControlServer control(vecCards);
  std::string strControl(pMount);
  while (strControl.size() > 1 && strControl.back() == '/') strControl.pop_back();
  strControl += ".control";
  if (!control.Start(strControl)) {
    std::fprintf(stderr, "zt_card_emulatord: cannot serve the control socket %s\n", strControl.c_str());
    return 1;
  }

  struct fuse_lowlevel_ops stOps;
  std::memset(&stOps, 0, sizeof(stOps));
  stOps.lookup = OnLookup;
  stOps.getattr = OnGetattr;
  stOps.readdir = OnReaddir;
  stOps.open = OnOpen;
  stOps.release = OnRelease;
  stOps.ioctl = OnIoctl;

  char szArg0[] = "zt_card_emulatord";
  char szOpt[] = "-o";
  char szOptions[] = "fsname=zt_card_emulator,subtype=ztcard";
  char *apArgs[] = {szArg0, szOpt, szOptions, nullptr};
  struct fuse_args stArgs = FUSE_ARGS_INIT(3, apArgs);
  struct fuse_session *pSession = fuse_session_new(&stArgs, &stOps, sizeof(stOps), nullptr);
  if (pSession == nullptr) return 1;
  int nRet = 1;
  if (fuse_set_signal_handlers(pSession) == 0) {
    if (fuse_session_mount(pSession, pMount) == 0) {
      if (pReady != nullptr) {
        int nFd = open(pReady, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (nFd >= 0) {
          ssize_t nWritten = write(nFd, "ready\n", 6);
          (void)nWritten;
          close(nFd);
        }
      }
      struct fuse_loop_config *pLoop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(pLoop, 64);
      nRet = fuse_session_loop_mt(pSession, pLoop) < 0 ? 1 : 0;
      fuse_loop_cfg_destroy(pLoop);
      fuse_session_unmount(pSession);
    }
    fuse_remove_signal_handlers(pSession);
  }
  fuse_session_destroy(pSession);
  fuse_opt_free_args(&stArgs);
  control.Stop();
  return nRet;
}
