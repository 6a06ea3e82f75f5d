// The unchanged card library against the card daemon through the real
// system calls: "/dev/ztfglc*" links in a private mount namespace point at
// the daemon's FUSE files, and every request is a real ioctl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes/Crc32.h"
#include "CardControl.h"
#include "LcDriver/LibLCRequests.h"
#include "LibLightController/LibLightController.h"

namespace {

// Runs where the environment offers the daemon's files and skips elsewhere, so a machine without
// them reports skipped tests and not failed ones.
class DaemonE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *pSkip = std::getenv("ZT_CARD_NS_SKIP");
    if (pSkip != nullptr) GTEST_SKIP() << "card daemon not available: " << pSkip;
    if (std::getenv("ZT_CARD_FUSE_DIR") == nullptr) GTEST_SKIP() << "not started through zt-card-namespace";
    // A null table selects the real system calls. It is set before LibLC_Init so that the library
    // starts on them.
    LibLC_SetOsCalls(nullptr);
    LibLC_Init();
  }
  void TearDown() override { LibLC_DeInit(); }
};

uint16_t BE16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Walks one card through a whole session, from enumeration to release, with the same checks the
// emulated tests make. A difference between the two sets points at the system-call path.
TEST_F(DaemonE2ETest, CardsThroughOpenAndIoctl) {
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  DEVICE_INFO *pstFirst = LibLC_GetDeviceList();
  // The order of the list is not relied on; the card is looked up by its path.
  DEVICE_INFO *pstCard = pstFirst;
  while (pstCard != nullptr && std::string(pstCard->pchDevicePath) != "/dev/ztfglc0") pstCard = pstCard->pNext;
  ASSERT_NE(pstCard, nullptr);
  EXPECT_EQ(pstCard->nPciLocation, 0x300u);
  EXPECT_EQ(pstCard->nPortCount, 4u);
  EXPECT_STREQ(pstCard->pchDescription, "ZTLC light-controller card LC-A, 4 outputs");

  DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(pstCard);
  ASSERT_NE(pstDevice, nullptr);
  EXPECT_EQ(LibLC_GetDriverVersion(pstDevice), 0x01010000u);
  char szText[64];
  // The size is passed by pointer, so it has to hold the room in szText before the call.
  uint32_t nSize = sizeof(szText);
  EXPECT_EQ(LibLC_GetPciInfo(pstDevice, szText, &nSize), 0);
  EXPECT_STREQ(szText, "ZTLC LC driver 1.1.0.7");
  const uint32_t nLevel = 3;
  EXPECT_EQ(LibLC_SetDriverLogLevel(pstDevice, &nLevel), 0);
  const uint32_t nBadLevel = 9;
  EXPECT_EQ(LibLC_SetDriverLogLevel(pstDevice, &nBadLevel), -2);

  PORT_CONTEXT *pstPort = LibLC_InitPort(pstDevice, 0);
  ASSERT_NE(pstPort, nullptr);
  CHANNEL_CONTEXT *pstChannel = LibLC_InitChannel(pstPort);
  ASSERT_NE(pstChannel, nullptr);
  CHANNEL_CONFIG stConfig{};
  EXPECT_EQ(LibLC_ControlChannel(pstChannel, 0, &stConfig, 16), 0);
  EXPECT_EQ(stConfig.anWord[1], 1024u);
  uint32_t anProcess[7] = {};
  EXPECT_EQ(LibLC_ControlChannel(pstChannel, 2, anProcess, 28), 0);
  EXPECT_EQ(anProcess[0], 1u);
  // The limit of this card is 2, and this process is the first of them.
  EXPECT_EQ(anProcess[1], 2u);

  // One GenCP read of the model name.
  const uint8_t abyCommand[20] = {0x40, 0, 0x08, 0, 0, 12, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0, 64};
  ASSERT_EQ(LibLC_WriteChannel(pstChannel, abyCommand, 20, 300), 20);
  uint8_t abyAck[1024];
  ASSERT_EQ(LibLC_ReadChannel(pstChannel, abyAck, sizeof(abyAck), 300), 72);
  EXPECT_EQ(BE16(abyAck + 2), 0x0801);
  EXPECT_EQ(BE16(abyAck + 6), 5);
  EXPECT_STREQ(reinterpret_cast<const char *>(abyAck + 8), "LC-A");
  // One command brings one acknowledgement, so a second read finds nothing and times out.
  EXPECT_EQ(LibLC_ReadChannel(pstChannel, abyAck, sizeof(abyAck), 30), -7);

  // A trigger write comes back as an event packet on the last port.
  PORT_CONTEXT *pstEventPort = LibLC_InitPort(pstDevice, 3);
  ASSERT_NE(pstEventPort, nullptr);
  CHANNEL_CONTEXT *pstEvents = LibLC_InitChannel(pstEventPort);
  ASSERT_NE(pstEvents, nullptr);
  // The value 0x2 has bit 1 set, which gives the single event 0x9001. The packet is then 8 + 12 +
  // 4 = 24 bytes long.
  EXPECT_EQ(LibLC_WriteRegister(pstDevice, 0, 0x350000, 0x2), 4);
  uint8_t abyPacket[2056];
  ASSERT_EQ(LibLC_ReadChannel(pstEvents, abyPacket, sizeof(abyPacket), 300), 24);
  EXPECT_EQ(abyPacket[0], 0xC0);
  EXPECT_EQ(BE16(abyPacket + 10), 0x9001);
  uint32_t nStored = abyPacket[20] | (abyPacket[21] << 8) | (abyPacket[22] << 16) | (uint32_t{abyPacket[23]} << 24);
  // With one event the CRC covers bytes 4 to 19, which is 16 bytes, and is stored in the last
  // four.
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, abyPacket + 4, 16), nStored);

  // Each channel is freed before its port, and both ports before the device whose descriptor they
  // share.
  EXPECT_EQ(LibLC_FreeChannel(pstEvents), 0);
  EXPECT_EQ(LibLC_DeInitPort(pstEventPort), 0);
  EXPECT_EQ(LibLC_FreeChannel(pstChannel), 0);
  EXPECT_EQ(LibLC_DeInitPort(pstPort), 0);
  EXPECT_EQ(LibLC_CloseDevice(pstDevice), 0);
}

// Uses a forked child as the second process, because the count is kept per process and two
// openings in this one would not show it. Two pipes set the order: the child reports on anReady
// once its channel is open, then holds it until the parent has counted and writes to anDone.
TEST_F(DaemonE2ETest, ProcessesAreCountedPerCard) {
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  DEVICE_INFO *pstCard = LibLC_GetDeviceList();
  while (pstCard != nullptr && std::string(pstCard->pchDevicePath) != "/dev/ztfglc0") pstCard = pstCard->pNext;
  ASSERT_NE(pstCard, nullptr);
  int anReady[2];
  int anDone[2];
  ASSERT_EQ(pipe(anReady), 0);
  ASSERT_EQ(pipe(anDone), 0);
  // The child gets a copy of the device list, so pstCard is valid there. It opens the device
  // itself after the fork and does not share a descriptor with the parent.
  pid_t nChild = fork();
  if (nChild == 0) {
    // A second process with the card's GenCP port open.
    DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(pstCard);
    PORT_CONTEXT *pstPort = pstDevice != nullptr ? LibLC_InitPort(pstDevice, 0) : nullptr;
    CHANNEL_CONTEXT *pstChannel = pstPort != nullptr ? LibLC_InitChannel(pstPort) : nullptr;
    char c = pstChannel != nullptr ? 'y' : 'n';
    if (write(anReady[1], &c, 1) != 1) _exit(1);
    // Blocks with the channel still open. If the child left earlier, the parent could count one
    // process and not two.
    if (read(anDone[0], &c, 1) < 0) _exit(1);
    // _exit ends the child without the test framework's clean-up, which belongs to the parent. The
    // kernel closes the child's descriptors.
    _exit(0);
  }
  ASSERT_GT(nChild, 0);
  char c = 0;
  // Waits for the child's report, so that its channel is open before the parent asks for the
  // count.
  ASSERT_EQ(read(anReady[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(pstCard);
  ASSERT_NE(pstDevice, nullptr);
  PORT_CONTEXT *pstPort = LibLC_InitPort(pstDevice, 0);
  CHANNEL_CONTEXT *pstChannel = LibLC_InitChannel(pstPort);
  ASSERT_NE(pstChannel, nullptr);
  uint32_t anProcess[7] = {};
  EXPECT_EQ(LibLC_ControlChannel(pstChannel, 2, anProcess, 28), 0);
  EXPECT_EQ(anProcess[0], 2u);
  EXPECT_EQ(anProcess[1], 2u);
  // Two processes on a limit of two is still within it, so this word stays non-zero.
  EXPECT_NE(anProcess[2], 0u);
  ASSERT_EQ(write(anDone[1], "x", 1), 1);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_EQ(LibLC_FreeChannel(pstChannel), 0);
  EXPECT_EQ(LibLC_DeInitPort(pstPort), 0);
  EXPECT_EQ(LibLC_CloseDevice(pstDevice), 0);
  for (int nFd : {anReady[0], anReady[1], anDone[0], anDone[1]}) close(nFd);
}

// Scripts faults from outside through the daemon's control commands and checks that they come out
// of the library as the usual error codes. Each fault must be used up by the request it was meant
// for, since the later steps share the same card.
TEST_F(DaemonE2ETest, ControlSocketScriptsFaultsOnTheSyscallPath) {
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  DEVICE_INFO *pstCard = LibLC_GetDeviceList();
  while (pstCard != nullptr && std::string(pstCard->pchDevicePath) != "/dev/ztfglc0") pstCard = pstCard->pNext;
  ASSERT_NE(pstCard, nullptr);
  DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(pstCard);
  ASSERT_NE(pstDevice, nullptr);

  // An errno for one request, then the request works again.
  ASSERT_EQ(CardControl("fail ztfglc0 version-text " + std::to_string(EIO) + " 1"), "ok");
  char szText[64];
  uint32_t nSize = sizeof(szText);
  EXPECT_EQ(LibLC_GetPciInfo(pstDevice, szText, &nSize), LIBLC_ERR_IO);
  // Set again because the first call had a pointer to it and may have changed it.
  nSize = sizeof(szText);
  EXPECT_EQ(LibLC_GetPciInfo(pstDevice, szText, &nSize), 0);
  // The failed request is counted as well as the one that worked, so the answer is 2.
  EXPECT_EQ(CardControlValues("requests ztfglc0 version-text"), std::vector<long long>{2});

  // A dropped acknowledgement, then a late one.
  PORT_CONTEXT *pstPort = LibLC_InitPort(pstDevice, 0);
  CHANNEL_CONTEXT *pstChannel = pstPort != nullptr ? LibLC_InitChannel(pstPort) : nullptr;
  ASSERT_NE(pstChannel, nullptr);
  // Like the command of the first test but for 4 bytes, so a full acknowledgement is 8 + 4 = 12
  // bytes.
  const uint8_t abyCommand[20] = {0x40, 0, 0x08, 0, 0, 12, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0, 4};
  uint8_t abyAck[1024];
  ASSERT_EQ(CardControl("gencp ztfglc0 drop"), "ok");
  // The write succeeds although the answer will be dropped: a lost acknowledgement shows up at the
  // read and not here.
  ASSERT_EQ(LibLC_WriteChannel(pstChannel, abyCommand, 20, 300), 20);
  EXPECT_EQ(LibLC_ReadChannel(pstChannel, abyAck, sizeof(abyAck), 100), LIBLC_ERR_TIMEOUT);
  ASSERT_EQ(CardControl("gencp ztfglc0 delay 400"), "ok");
  ASSERT_EQ(LibLC_WriteChannel(pstChannel, abyCommand, 20, 300), 20);
  // The delayed acknowledgement is counted as late until it is delivered; the same query gives 0
  // after the read that gets it.
  EXPECT_EQ(CardControlValues("late ztfglc0"), std::vector<long long>{1});
  EXPECT_EQ(LibLC_ReadChannel(pstChannel, abyAck, sizeof(abyAck), 100), LIBLC_ERR_TIMEOUT);
  // The first wait of 100 ms ends before the 400 ms delay. The time-out does not discard the
  // answer, which this longer read still receives.
  EXPECT_EQ(LibLC_ReadChannel(pstChannel, abyAck, sizeof(abyAck), 2000), 12);
  EXPECT_EQ(CardControlValues("late ztfglc0"), std::vector<long long>{0});

  // Raw bytes on the event port reach its open channels.
  PORT_CONTEXT *pstEventPort = LibLC_InitPort(pstDevice, 3);
  CHANNEL_CONTEXT *pstEventChannel = pstEventPort != nullptr ? LibLC_InitChannel(pstEventPort) : nullptr;
  ASSERT_NE(pstEventChannel, nullptr);
  // The command answers with the number of channels reached, so the event channel has to be open
  // first.
  EXPECT_EQ(CardControlValues("packet ztfglc0 c0010203"), std::vector<long long>{1});
  EXPECT_EQ(LibLC_ReadChannel(pstEventChannel, abyAck, sizeof(abyAck), 1000), 4);
  EXPECT_EQ(abyAck[0], 0xC0);

  // Mistakes are answered, not applied.
  EXPECT_EQ(CardControl("fail ztfglc9 pci-info 5").rfind("error", 0), 0u);
  // Searching backwards from position 0 can match at the start and nowhere else, so a result of 0
  // means the answer begins with "error".
  EXPECT_EQ(CardControl("fail ztfglc0 no-such-request 5").rfind("error", 0), 0u);
  EXPECT_EQ(CardControl("gencp ztfglc0 status").rfind("error", 0), 0u);
  EXPECT_EQ(CardControl("packet ztfglc0 c0x").rfind("error", 0), 0u);

  EXPECT_EQ(LibLC_FreeChannel(pstEventChannel), 0);
  EXPECT_EQ(LibLC_DeInitPort(pstEventPort), 0);
  EXPECT_EQ(LibLC_FreeChannel(pstChannel), 0);
  EXPECT_EQ(LibLC_DeInitPort(pstPort), 0);
  EXPECT_EQ(LibLC_CloseDevice(pstDevice), 0);
}

// Whole-file lock of an open file description: 0, or -1 with errno.
int OfdLock(int nFd, short nType) {
  struct flock stLock;
  // Zeroed start and length mean the whole file. The process id must also be 0, or the kernel
  // refuses an open file description lock with EINVAL.
  std::memset(&stLock, 0, sizeof(stLock));
  stLock.l_type = nType;
  stLock.l_whence = SEEK_SET;
  // This command does not wait: a conflicting lock gives -1 and EAGAIN at once.
  return fcntl(nFd, F_OFD_SETLK, &stLock);
}

// Such a lock belongs to one opening of the file and not to the process. That is why nFirst and
// nSecond conflict here although one process holds both; classic record locks would not.
TEST_F(DaemonE2ETest, CardFileKeepsOpenFileDescriptionLocks) {
  const int nFirst = open("/dev/ztfglc0", O_RDWR | O_CLOEXEC);
  const int nSecond = open("/dev/ztfglc0", O_RDWR | O_CLOEXEC);
  const int nOther = open("/dev/ztfglc1", O_RDWR | O_CLOEXEC);
  ASSERT_GE(nFirst, 0);
  ASSERT_GE(nSecond, 0);
  ASSERT_GE(nOther, 0);
  ASSERT_EQ(OfdLock(nFirst, F_WRLCK), 0);
  // Another description of the same card is refused, another card is not.
  EXPECT_EQ(OfdLock(nSecond, F_WRLCK), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(OfdLock(nOther, F_WRLCK), 0);
  ASSERT_EQ(OfdLock(nFirst, F_UNLCK), 0);
  EXPECT_EQ(OfdLock(nSecond, F_WRLCK), 0);
  ASSERT_EQ(OfdLock(nSecond, F_UNLCK), 0);

  // A killed holder's lock goes with it.
  int anReady[2];
  ASSERT_EQ(pipe(anReady), 0);
  const pid_t nChild = fork();
  if (nChild == 0) {
    // The child opens the card anew. The descriptors it inherited share the parent's open file
    // descriptions, so a lock through them would count as the parent's own.
    const int nFd = open("/dev/ztfglc0", O_RDWR | O_CLOEXEC);
    const char c = nFd >= 0 && OfdLock(nFd, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(anReady[1], &c, 1) != 1) _exit(1);
    // Holds the lock until the kill, so its release comes from the end of the process and not from
    // an unlock call.
    for (;;) pause();
  }
  ASSERT_GT(nChild, 0);
  char c = 0;
  ASSERT_EQ(read(anReady[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(OfdLock(nFirst, F_WRLCK), -1);
  ASSERT_EQ(kill(nChild, SIGKILL), 0);
  int nStatus = 0;
  // The child must be gone, and its descriptors closed, before the lock is tried again.
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_EQ(OfdLock(nFirst, F_WRLCK), 0);
  for (int nFd : {nFirst, nSecond, nOther, anReady[0], anReady[1]}) close(nFd);
}

// Calls the driver interface without the library, so the structure is seen just as it comes back
// from the request.
TEST_F(DaemonE2ETest, BareIoctlKeepsTheKernelCopyInStep) {
  int nFd = open("/dev/ztfglc1", O_RDWR | O_CLOEXEC);
  ASSERT_GE(nFd, 0);
  INIT_CHANNEL_PARAM stOpen{};
  // The field carries the port in and an id out: 5 goes in and 6 is expected back. This card has 6
  // ports, so 5 is its last.
  stOpen.nPortOrIdA = 5;
  ASSERT_EQ(ioctl(nFd, LIBLC_REQ_INIT_CHANNEL, &stOpen), 0);
  // The first 4 bytes (copied by the kernel) and the rest (written by the
  // daemon) describe the same channel.
  EXPECT_EQ(stOpen.nPortOrIdA, 6u);
  EXPECT_NE(stOpen.nChannelIdB, 0u);
  EXPECT_EQ(stOpen.nMaxWriteLength, 1024u);
  FREE_CHANNEL_PARAM stFree{stOpen.nPortOrIdA, stOpen.nChannelIdB};
  EXPECT_EQ(ioctl(nFd, LIBLC_REQ_FREE_CHANNEL, &stFree), 0);
  // The ids were released by the call before, so using them again gives EBADFD. A request number
  // the card does not know gives ENOTTY instead.
  EXPECT_EQ(ioctl(nFd, LIBLC_REQ_FREE_CHANNEL, &stFree), -1);
  EXPECT_EQ(errno, EBADFD);
  EXPECT_EQ(ioctl(nFd, LibLCRequest(0x30), &stFree), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(nFd);
}

}  // namespace

namespace {

// Starts the daemon on a mount folder of its own; the write end of the pipe
// stays open in the daemon (it is told to report readiness through it), so
// the read end sees the end of file once the daemon is gone.
pid_t StartDaemon(const std::string &strMount, int anPipe[2]) {
  // Returns the child's id, or -1 if the fork failed. The caller must close its own write end
  // afterwards, or the read end will not see the end of file.
  pid_t nPid = fork();
  if (nPid == 0) {
    close(anPipe[0]);
    // The pipe descriptor survives the exec, so the daemon can open it by this path under the same
    // number.
    std::string strReady = "/proc/self/fd/" + std::to_string(anPipe[1]);
    execl(ZT_CARD_DAEMON, ZT_CARD_DAEMON, "--cards", ZT_CARD_FILE, "--mount", strMount.c_str(), "--ready",
          strReady.c_str(), static_cast<char *>(nullptr));
    // Reached when the exec fails. The write end closes with the child, and the reader gets an
    // empty string in place of "ready".
    _exit(127);
  }
  return nPid;
}

// Waits (blocking, bounded) until the pipe has data or its end of file.
std::string ReadPipe(int nFd, int nTimeoutMs) {
  struct pollfd stPoll = {nFd, POLLIN, 0};
  // poll also returns 1 when the other side has closed. The end of file therefore comes back as an
  // empty string, distinct from "<timeout>".
  if (poll(&stPoll, 1, nTimeoutMs) != 1) return "<timeout>";
  char szBuf[16] = {};
  ssize_t n = read(nFd, szBuf, sizeof(szBuf) - 1);
  return n > 0 ? std::string(szBuf, static_cast<size_t>(n)) : std::string();
}

bool IsFuseMount(const std::string &strDir) {
  std::ifstream file("/proc/self/mountinfo");
  std::string strLine;
  while (std::getline(file, strLine)) {
    // The spaces around the path make it match a whole field, so "/x/stop" does not match a mount
    // on "/x/stop-test".
    if (strLine.find(" " + strDir + " ") != std::string::npos && strLine.find("fuse") != std::string::npos) return true;
  }
  return false;
}

TEST_F(DaemonE2ETest, DaemonStopsOnSigtermAndWhenItsParentGoes) {
  std::string strBase = std::string(std::getenv("ZT_CARD_FUSE_DIR")) + "/..";
  std::string strMount = strBase + "/stop-test";
  ASSERT_EQ(mkdir(strMount.c_str(), 0755), 0);
  char szReal[PATH_MAX];
  // The mount table lists resolved paths, while this one contains "/..", so it would not be found
  // as it was built.
  ASSERT_NE(realpath(strMount.c_str(), szReal), nullptr);
  strMount = szReal;

  int anPipe[2];
  ASSERT_EQ(pipe(anPipe), 0);
  pid_t nDaemon = StartDaemon(strMount, anPipe);
  ASSERT_GT(nDaemon, 0);
  // With this copy closed, the daemon's side holds the remaining write end.
  close(anPipe[1]);
  ASSERT_EQ(ReadPipe(anPipe[0], 10000), "ready\n");
  EXPECT_TRUE(IsFuseMount(strMount));
  ASSERT_EQ(kill(nDaemon, SIGTERM), 0);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nDaemon, &nStatus, 0), nDaemon);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
  // A clean stop includes the unmount, not just exit status 0.
  EXPECT_FALSE(IsFuseMount(strMount));
  close(anPipe[0]);

  // A parent that goes away takes the daemon with it.
  ASSERT_EQ(pipe(anPipe), 0);
  pid_t nParent = fork();
  if (nParent == 0) {
    // The daemon becomes a grandchild of the test, started by a process that can be killed on its
    // own.
    if (StartDaemon(strMount, anPipe) <= 0) _exit(1);
    close(anPipe[1]);
    for (;;) pause();
  }
  ASSERT_GT(nParent, 0);
  close(anPipe[1]);
  ASSERT_EQ(ReadPipe(anPipe[0], 10000), "ready\n");
  // SIGKILL leaves the parent no chance to stop its daemon, so the daemon has to notice the loss
  // itself.
  ASSERT_EQ(kill(nParent, SIGKILL), 0);
  ASSERT_EQ(waitpid(nParent, &nStatus, 0), nParent);
  // The test cannot wait for a grandchild with waitpid, so the closing of the pipe stands for its
  // end.
  EXPECT_EQ(ReadPipe(anPipe[0], 10000), "");  // end of file: the daemon is gone
  close(anPipe[0]);
  EXPECT_FALSE(IsFuseMount(strMount));
}

}  // namespace
