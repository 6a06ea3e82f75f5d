// Card list, card requests, statuses and texts of the card driver library,
// against the emulated card behind the system-call seam.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CardTestKit.h"
#include "LcDriver/LibLCRequests.h"

namespace {

// Counts the ports linked to an entry and checks that each one points back to it and carries its
// place in the chain as index. The loop gives up once n reaches 41, so a chain that runs in a
// circle ends with 41, a count no test expects, instead of hanging.
int CountPorts(const DEVICE_INFO *pstEntry) {
  int n = 0;
  for (const PORT_INFO *p = pstEntry->pstPortList; p != nullptr && n <= 40; p = p->pNext) {
    EXPECT_EQ(p->pOwner, pstEntry);
    EXPECT_EQ(p->nPortIndex, static_cast<uint32_t>(n));
    ++n;
  }
  return n;
}

// Walks the list by its links alone, with no upper bound, so it ends only if the last filled entry
// has a null pNext. Comparing the result with the return value of LibLC_EnumDevices shows that the
// links and the reported count agree.
int CountList() {
  int n = 0;
  for (DEVICE_INFO *p = LibLC_GetDeviceList(); p != nullptr; p = p->pNext) ++n;
  return n;
}

// True when the path, the description and the port storage of an entry hold nothing but zero
// bytes. A null path or port pointer counts as cleared, but pchDescription must point to a buffer.
// The other fields, such as nPciLocation and pNext, are not looked at.
bool BuffersCleared(const DEVICE_INFO &rEntry) {
  for (uint32_t i = 0; i < LIBLC_PATH_SIZE; ++i)
    if (rEntry.pchDevicePath != nullptr && rEntry.pchDevicePath[i] != 0) return false;
  for (uint32_t i = 0; i < LIBLC_DESC_SIZE; ++i)
    if (rEntry.pchDescription[i] != 0) return false;
  // The port storage is read as raw bytes over all LIBLC_MAX_PORTS elements, not along pNext, so
  // leftovers behind the end of the chain are found too.
  const uint8_t *pPorts = reinterpret_cast<const uint8_t *>(rEntry.pstPortList);
  for (size_t i = 0; pPorts != nullptr && i < sizeof(PORT_INFO) * LIBLC_MAX_PORTS; ++i)
    if (pPorts[i] != 0) return false;
  return true;
}

using CardLibraryTest = CCardTest;

TEST_F(CardLibraryTest, StatusTextsAndErrnoMapping) {
  struct CASE {
    int nErrno;
    int nStatus;
    const char *pText;
  };
  // Several errno values may share one status: ENOMEM, EFBIG and EOVERFLOW all give -11. EPERM and
  // EPIPE stand for values without a status of their own, which end in -99.
  const CASE aCases[] = {
      {EIO, -1, "Input/output error"},
      {ENXIO, -5, "Entity not found or destination Unreachable"},
      {ENOMEM, -11, "Insufficient memory"},
      {EFBIG, -11, "Insufficient memory"},
      {EOVERFLOW, -11, "Insufficient memory"},
      {EACCES, -3, "Access denied"},
      {EBUSY, -6, "Resource busy"},
      {EINVAL, -2, "Invalid parameter"},
      {ENOTTY, -12, "Operation not supported or unimplemented on this platform"},
      {ETIMEDOUT, -7, "Operation timed out"},
      {EBADFD, -16, "Handle state error"},
      {EPERM, -99, "Unkown error"},
      {EPIPE, -99, "Unkown error"},
  };
  auto pCard = AddCard("ztfglc0");
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(LibLC_GetDeviceList());
  ASSERT_NE(pstDevice, nullptr);
  const uint32_t nLevel = 2;
  for (const CASE &rCase : aCases) {
    SCOPED_TRACE(rCase.nErrno);
    // An injected failure is used up by one request, so it is set again for each case, and the
    // call after the loop succeeds without any reset.
    pCard->FailRequest(LIBLC_REQ_DRIVER_LOG_LEVEL, rCase.nErrno);
    EXPECT_EQ(LibLC_SetDriverLogLevel(pstDevice, &nLevel), rCase.nStatus);
    EXPECT_EQ(LibLC_GetLastError(), rCase.nStatus);
    EXPECT_STREQ(LibLC_GetLastErrorString(), rCase.pText);
  }
  EXPECT_EQ(LibLC_SetDriverLogLevel(pstDevice, &nLevel), 0);
  EXPECT_STREQ(LibLC_GetLastErrorString(), "Success");
  EXPECT_EQ(pCard->DriverLogLevel(), 2u);
  EXPECT_EQ(LibLC_CloseDevice(pstDevice), 0);

  // These codes come from none of the errno values above, so their texts are asked for directly.
  const char *apTexts[] = {"Pipe error", "System call interrupted", "Invalid callorder", "IO request canceled",
                           "Card Hardware error"};
  const int anCodes[] = {-9, -10, -13, -14, -15};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(LibLC_GetErrorString(anCodes[i]), apTexts[i]);
  EXPECT_STREQ(LibLC_GetErrorString(-4), "No such device");
  // Codes outside the known range, here a positive one and the one just below -16, get the same
  // text as -99.
  EXPECT_STREQ(LibLC_GetErrorString(1), "Unkown error");
  EXPECT_STREQ(LibLC_GetErrorString(-17), "Unkown error");
}

TEST_F(CardLibraryTest, EnumerationFailuresLeaveTheListAllocatedAndCleared) {
  m_pBackend->SetDevDirPresent(false);
  EXPECT_EQ(LibLC_EnumDevices(), -4);
  ASSERT_NE(LibLC_GetDeviceList(), nullptr);
  EXPECT_TRUE(BuffersCleared(*LibLC_GetDeviceList()));

  m_pBackend->SetDevDirPresent(true);
  // Three near misses: a name without the prefix, one in the wrong case, and one where the prefix
  // is not at the start. The directory exists but holds no card, which gives the same -4 as a
  // missing directory.
  m_pBackend->AddNode("null");
  m_pBackend->AddNode("ZTFGLC0");
  m_pBackend->AddNode("xztfglc0");
  LibLC_SetLogLevel(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LibLC_EnumDevices(), -4);
  std::string strOut = testing::internal::GetCapturedStdout();
  // The print level is set without a device handle and outlasts the call, so it is put back to 0
  // to keep later output quiet.
  LibLC_SetLogLevel(0);
  EXPECT_NE(strOut.find("No Cards found\n"), std::string::npos);
  EXPECT_NE(strOut.find("No Cards found, path[ZTFGLC0]\n"), std::string::npos);
  EXPECT_EQ(LibLC_GetLastError(), -4);
  EXPECT_STREQ(LibLC_GetLastErrorString(), "No such device");
}

TEST_F(CardLibraryTest, NamePrefixIsCaseSensitiveAndTheBarePrefixCounts) {
  m_pBackend->AddNode("tty0");
  AddCard("ztfglc", 4, 0x100);
  m_pBackend->AddNode("Ztfglc1");
  // A name too long for the path buffer is no card of the list.
  AddCard("ztfglc" + std::string(117, 'x'), 4, 0x400);
  // The long name needs 5 + 123 + 1 = 129 bytes with "/dev/" and the terminator, one more than the
  // longest name accepted below. Only the bare prefix is left.
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  DEVICE_INFO *pstEntry = LibLC_GetDeviceList();
  EXPECT_STREQ(pstEntry->pchDevicePath, "/dev/ztfglc");
  EXPECT_EQ(pstEntry->nPciLocation, 0x100u);
  EXPECT_EQ(pstEntry->pNext, nullptr);

  // 116 characters after the prefix still fit ("/dev/" + 122 + terminator).
  AddCard("ztfglc" + std::string(116, 'y'), 4, 0x500);
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  EXPECT_EQ(LibLC_GetDeviceList()->pNext->nPciLocation, 0x500u);
}

TEST_F(CardLibraryTest, TwoCardsAreLinkedInDirectoryOrder) {
  EMU_CARD_CONFIG stConfig;
  stConfig.strNodeName = "ztfglc0";
  stConfig.nPciLocation = 0x300;
  stConfig.nPciVendorDevice = 0x4C431F3A;
  stConfig.nPciSubsystem = 0x00071F3A;
  stConfig.strDescription = "first card";
  AddCard(stConfig);
  // The second card has the lower PCI location (0x200 after 0x300), so a list sorted by location
  // would fail the checks below.
  AddCard("ztfglc1", 6, 0x200);
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  DEVICE_INFO *pstFirst = LibLC_GetDeviceList();
  ASSERT_NE(pstFirst->pNext, nullptr);
  // The entries are neighbours in one array as well as linked, which is what lets other tests
  // reach unlinked entries by index.
  EXPECT_EQ(pstFirst->pNext, pstFirst + 1);
  EXPECT_EQ(pstFirst->pNext->pNext, nullptr);
  EXPECT_STREQ(pstFirst->pchDevicePath, "/dev/ztfglc0");
  EXPECT_STREQ(pstFirst->pchDescription, "first card");
  EXPECT_EQ(pstFirst->nDescriptionSize, 1024u);
  EXPECT_EQ(pstFirst->nPciLocation, 0x300u);
  EXPECT_EQ(pstFirst->nPciLocationCopy, 0x300u);
  // Both packed values in the configuration have 0x1F3A as their low 16 bits.
  EXPECT_EQ(pstFirst->nPciWord0, 0x1F3A);
  EXPECT_EQ(pstFirst->nPciWord3, 0x1F3A);
  EXPECT_EQ(pstFirst->nPortCount, 4u);
  EXPECT_EQ(pstFirst->pNext->nPciLocation, 0x200u);
  // The probe opened and closed each card; nothing stays open.
  EXPECT_EQ(m_pBackend->OpenDescriptors(), 0u);
}

TEST_F(CardLibraryTest, CardVanishingBetweenEnumerationsClearsTheTail) {
  AddCard("ztfglc0", 4, 0x100);
  AddCard("ztfglc1", 4, 0x200);
  AddCard("ztfglc2", 4, 0x300);
  ASSERT_EQ(LibLC_EnumDevices(), 3);
  DEVICE_INFO *pstList = LibLC_GetDeviceList();
  m_pBackend->RemoveNode("ztfglc1");
  ASSERT_EQ(LibLC_EnumDevices(), 2);
  // The list stays at the same address over enumerations, so pstList can still be indexed. The
  // third card moves up from slot 2 to slot 1, and slot 2 must not keep its old data.
  EXPECT_EQ(LibLC_GetDeviceList(), pstList);
  EXPECT_STREQ(pstList[1].pchDevicePath, "/dev/ztfglc2");
  EXPECT_EQ(pstList[1].pNext, nullptr);
  EXPECT_TRUE(BuffersCleared(pstList[2]));
  EXPECT_EQ(CountList(), 2);
}

TEST_F(CardLibraryTest, NodeRemovedBetweenThePassesEndsTheListAtTheLastFilled) {
  AddCard("ztfglc0", 4, 0x100);
  AddCard("ztfglc1", 4, 0x200);
  AddCard("ztfglc2", 4, 0x300);
  ASSERT_EQ(LibLC_EnumDevices(), 3);
  // The hook runs between the two passes over the directory: the first still sees three nodes, the
  // second only two. The result must be the number filled, not the number counted.
  m_pBackend->SetRewindHook([this] { m_pBackend->RemoveNode("ztfglc2"); });
  EXPECT_EQ(LibLC_EnumDevices(), 2);
  EXPECT_EQ(CountList(), 2);
  EXPECT_TRUE(BuffersCleared(LibLC_GetDeviceList()[2]));

  // A node that is gone when it is opened is left out; any other failure
  // to open a card fails the enumeration and clears the list.
  m_pBackend->SetRewindHook(nullptr);
  // Only the next open fails, which is that of ztfglc0. Of the two nodes left, ztfglc1 alone is
  // listed, in the first slot.
  m_pBackend->FailOpen(ENOENT);
  EXPECT_EQ(LibLC_EnumDevices(), 1);
  EXPECT_EQ(CountList(), 1);
  EXPECT_STREQ(LibLC_GetDeviceList()->pchDevicePath, "/dev/ztfglc1");
  m_pBackend->FailOpen(EACCES);
  EXPECT_EQ(LibLC_EnumDevices(), -3);
  EXPECT_TRUE(BuffersCleared(LibLC_GetDeviceList()[0]));

  // All of them gone between the passes: no card.
  m_pBackend->SetRewindHook([this] {
    m_pBackend->RemoveNode("ztfglc0");
    m_pBackend->RemoveNode("ztfglc1");
  });
  EXPECT_EQ(LibLC_EnumDevices(), -4);
}

TEST_F(CardLibraryTest, PortListFollowsTheCountOfThePreviousEnumeration) {
  AddCard("ztfglc0", 4);
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  DEVICE_INFO *pstEntry = LibLC_GetDeviceList();
  EXPECT_EQ(pstEntry->nPortCount, 4u);
  // The card reports 4 ports, but the chain of this first enumeration has 6 entries. Only the
  // second one links 4, so a caller that needs a matching chain has to enumerate twice.
  EXPECT_EQ(CountPorts(pstEntry), 6);
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  EXPECT_EQ(CountPorts(pstEntry), 4);
}

TEST_F(CardLibraryTest, MoreThan32NodesAndPortsAreClamped) {
  // Two limits in one setup: 34 nodes against 32 entries, and 40 ports on the first card against
  // 32.
  for (int i = 0; i < 34; ++i) AddCard("ztfglc" + std::to_string(i), i == 0 ? 40 : 4, 0x100 + i);
  EXPECT_EQ(LibLC_EnumDevices(), 32);
  EXPECT_EQ(CountList(), 32);
  DEVICE_INFO *pstEntry = LibLC_GetDeviceList();
  EXPECT_EQ(pstEntry->nPortCount, 32u);
  // The port chain lags one enumeration behind nPortCount, so the clamped count shows in it only
  // after this second run.
  ASSERT_EQ(LibLC_EnumDevices(), 32);
  EXPECT_EQ(CountPorts(pstEntry), 32);
}

TEST_F(CardLibraryTest, DescriptionWithoutTerminatorIsEndedInsideItsBuffer) {
  EMU_CARD_CONFIG stConfig;
  stConfig.bUnterminatedDescription = true;
  AddCard(stConfig);
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  DEVICE_INFO *pstEntry = LibLC_GetDeviceList();
  // The last of the 1024 bytes is given up for the terminator, which leaves 1023 characters of
  // text.
  EXPECT_EQ(pstEntry->pchDescription[1023], '\0');
  EXPECT_EQ(std::strlen(pstEntry->pchDescription), 1023u);
}

TEST_F(CardLibraryTest, DescriptorZeroIsMovedAboveTwo) {
  AddCard("ztfglc0");
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  // Set after the enumeration, because that opens each card as well and would take the forced
  // descriptor.
  m_pBackend->ForceNextFd(0);
  DEVICE_CONTEXT *pstDevice = LibLC_OpenDevice(LibLC_GetDeviceList());
  ASSERT_NE(pstDevice, nullptr);
  // A context with descriptor 0 is refused as invalid, so a card opened on 0 could not be used.
  // The count of one open descriptor below shows that the original was closed after the move.
  EXPECT_GE(pstDevice->nFd, 3);
  EXPECT_EQ(m_pBackend->OpenDescriptors(), 1u);
  EXPECT_EQ(LibLC_GetDriverVersion(pstDevice), 0x01010000u);
  EXPECT_EQ(LibLC_CloseDevice(pstDevice), 0);
  EXPECT_EQ(m_pBackend->OpenDescriptors(), 0u);
}

TEST_F(CardLibraryTest, OpenAndCardRequests) {
  auto pCard = AddCard("ztfglc0");
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  // The broken entry is a copy, so the list itself stays valid for the opens that follow.
  DEVICE_INFO stBroken = *LibLC_GetDeviceList();
  stBroken.nPortCount = 0;
  EXPECT_EQ(LibLC_OpenDevice(&stBroken), nullptr);
  EXPECT_EQ(LibLC_GetLastError(), -2);
  EXPECT_EQ(LibLC_OpenDevice(nullptr), nullptr);

  m_pBackend->FailOpen(EACCES);
  EXPECT_EQ(LibLC_OpenDevice(LibLC_GetDeviceList()), nullptr);
  EXPECT_EQ(LibLC_GetLastError(), -3);

  // Several opens of one card at once.
  DEVICE_CONTEXT *pstA = LibLC_OpenDevice(LibLC_GetDeviceList());
  DEVICE_CONTEXT *pstB = LibLC_OpenDevice(LibLC_GetDeviceList());
  ASSERT_NE(pstA, nullptr);
  ASSERT_NE(pstB, nullptr);
  EXPECT_EQ(pCard->OpenCount(), 2u);
  EXPECT_EQ(LibLC_GetDriverVersion(pstA), 0x01010000u);

  char szText[64];
  uint32_t nSize = sizeof(szText);
  EXPECT_EQ(LibLC_GetPciInfo(pstA, szText, &nSize), 0);
  EXPECT_STREQ(szText, "ZTLC LC driver 1.1.0.7");
  EXPECT_EQ(nSize, 23u);
  // The text has 22 characters and needs 23 bytes with its terminator. One byte too few gives -8,
  // an empty text and the needed size in nSize.
  nSize = 22;
  EXPECT_EQ(LibLC_GetPciInfo(pstA, szText, &nSize), -8);
  EXPECT_EQ(nSize, 23u);
  EXPECT_STREQ(szText, "");
  EXPECT_EQ(LibLC_GetPciInfo(pstA, nullptr, &nSize), -2);

  uint32_t nWrites = pCard->RequestCount(LIBLC_REQ_WRITE_REGISTER);
  // The refused write must not reach the card, which the unchanged request count proves. An
  // accepted register access answers 4, not 0.
  EXPECT_EQ(LibLC_WriteRegister(pstA, 1, 0x350000, 2), -2);
  EXPECT_EQ(pCard->RequestCount(LIBLC_REQ_WRITE_REGISTER), nWrites);
  EXPECT_EQ(LibLC_WriteRegister(pstA, 0, 0x350000, 2), 4);
  EXPECT_EQ(pCard->TriggerLog(), std::vector<uint32_t>{2});
  uint32_t nValue = 0;
  // Read through the other open: the value written through pstA belongs to the card, not to one
  // context.
  EXPECT_EQ(LibLC_ReadRegister(pstB, 0, 0x350000, &nValue), 4);
  EXPECT_EQ(nValue, 2u);
  EXPECT_EQ(LibLC_ReadRegister(pstB, 0, 0x350000, nullptr), -2);
  EXPECT_EQ(LibLC_IssueNoDataRequest(pstB), 0);
  EXPECT_EQ(LibLC_SetDriverLogLevel(pstB, nullptr), -2);

  pCard->FailRequest(LIBLC_REQ_DRIVER_VERSION, EIO);
  // The version call has no room for a status in its result: 0 means failure, and the reason is in
  // LibLC_GetLastError.
  EXPECT_EQ(LibLC_GetDriverVersion(pstA), 0u);
  EXPECT_EQ(LibLC_GetLastError(), -1);

  EXPECT_EQ(LibLC_CloseDevice(pstA), 0);
  EXPECT_EQ(LibLC_CloseDevice(pstB), 0);
  EXPECT_EQ(pCard->OpenCount(), 0u);
}

TEST_F(CardLibraryTest, InvalidContextsAnswerHandleStateError) {
  DEVICE_CONTEXT stWrongTag{20, 5};
  DEVICE_CONTEXT stFdZero{12, 0};
  DEVICE_CONTEXT stFdClosed{12, -1};
  // The cast gives all list elements one type; a bare nullptr beside the pointers would not
  // compile here.
  for (DEVICE_CONTEXT *p : {static_cast<DEVICE_CONTEXT *>(nullptr), &stWrongTag, &stFdZero, &stFdClosed}) {
    EXPECT_EQ(LibLC_CloseDevice(p), -16);
    EXPECT_EQ(LibLC_GetDriverVersion(p), 0u);
    EXPECT_EQ(LibLC_GetLastError(), -16);
    EXPECT_EQ(LibLC_WriteRegister(p, 0, 0, 0), -16);
    EXPECT_EQ(LibLC_IssueNoDataRequest(p), -16);
    EXPECT_EQ(LibLC_InitPort(p, 0), nullptr);
    EXPECT_EQ(LibLC_GetLastError(), -16);
  }
  // Starts with the same 12 as the device contexts above and must not pass as a port.
  PORT_CONTEXT stPort{12, 5, 0};
  EXPECT_EQ(LibLC_DeInitPort(&stPort), -16);
  EXPECT_EQ(LibLC_InitChannel(&stPort), nullptr);
  CHANNEL_CONTEXT stChannel{28, -1, 1, 1, 1024, 0};
  uint8_t aby[4] = {};
  EXPECT_EQ(LibLC_WriteChannel(&stChannel, aby, 4, 10), -16);
  EXPECT_EQ(LibLC_ReadChannel(&stChannel, aby, 4, 10), -16);
  EXPECT_EQ(LibLC_FreeChannel(&stChannel), -16);
  EXPECT_EQ(LibLC_ControlChannel(nullptr, 0, aby, 4), -16);
}

TEST_F(CardLibraryTest, PrintLevelIsClampedAndGatesTheLines) {
  AddCard("ztfglc0");
  // 7 prints like a high level, while 1 and -1 below print nothing for a successful enumeration.
  LibLC_SetLogLevel(7);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  std::string strAll = testing::internal::GetCapturedStdout();
  EXPECT_NE(strAll.find("found Card, path[ztfglc0], Count[1]\n"), std::string::npos);
  EXPECT_NE(strAll.find("[LibLightController]:\t[LibLightController.cpp]\t["), std::string::npos);

  LibLC_SetLogLevel(1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  LibLC_SetLogLevel(-1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LibLC_EnumDevices(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
