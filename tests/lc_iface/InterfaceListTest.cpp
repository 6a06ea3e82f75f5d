// The interface list: IDs, sorting, display names, the changed flag, the
// driver-version check, more than eight cards, vanished cards and transient
// card errors.
#include <errno.h>

#include <string>
#include <vector>

#include "IfaceTestKit.h"
#include "LcDriver/LibLCRequests.h"

// The cards are added against the order of their locations, so S2 at 0x200 has to move ahead of S1
// at 0x300. The ID ends in the location in hex, and the display names are numbered by sorted
// position, not by the order of adding.
TEST_F(CIfaceTest, ListNamesAndSortsByLocation) {
  AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  bool8_t bChanged = 0;
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 1);
  ASSERT_EQ(NumInterfaces(), 2u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S2-200");
  EXPECT_EQ(InterfaceID(1), "LC-A-S1-300");
  EXPECT_EQ(InterfaceText("LC-A-S2-200", INTERFACE_INFO_DISPLAYNAME), "LC-A-1");
  EXPECT_EQ(InterfaceText("LC-A-S1-300", INTERFACE_INFO_DISPLAYNAME), "LC-A-2");
  EXPECT_EQ(InterfaceText("LC-A-S1-300", INTERFACE_INFO_TLTYPE), "LC");
  EXPECT_EQ(InterfaceText("LC-A-S1-300", 1001), "S1");
  EXPECT_EQ(InterfaceText("LC-A-S1-300", 1005), "LC-A");
  EXPECT_EQ(InterfaceText("LC-A-S1-300", 1006), "1.0.3");
  EXPECT_EQ(InterfaceText("LC-A-S1-300", 1007), "ZTLC");
  int32_t nBus = -1;
  size_t nSize = sizeof(nBus);
  INFO_DATATYPE iType = 0;
  ASSERT_EQ(TLGetInterfaceInfo(m_hTL, "LC-A-S1-300", 1002, &iType, &nBus, &nSize), GC_ERR_SUCCESS);
  // Bus 3 agrees with the location 0x300 shifted right by eight bits.
  EXPECT_EQ(nBus, 3);
  // The location 300 exists but the serial S9 does not: a partial match of the ID is not enough.
  EXPECT_EQ(TLGetInterfaceInfo(m_hTL, "LC-A-S9-300", 1002, &iType, &nBus, &nSize), GC_ERR_INVALID_ID);

  // bChanged still holds 1 from the first update, so the 0 shows that an unchanged list clears the
  // flag.
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 0);

  // Size query and a short buffer.
  nSize = 0;
  // A null buffer asks for the size, which includes the terminator: "LC-A-S2-200" has 11
  // characters, so the answer is 12.
  ASSERT_EQ(TLGetInterfaceID(m_hTL, 0, nullptr, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nSize, std::string("LC-A-S2-200").size() + 1);
  char chShort[4];
  size_t nShort = sizeof(chShort);
  EXPECT_EQ(TLGetInterfaceID(m_hTL, 0, chShort, &nShort), GC_ERR_BUFFER_TOO_SMALL);
  // The refused call still reports the 12 bytes it needs, so a caller can allocate and try again.
  EXPECT_EQ(nShort, nSize);
  EXPECT_EQ(TLGetInterfaceID(m_hTL, 2, chShort, &nShort), GC_ERR_INVALID_INDEX);
}

// Twelve cards at 0x100, 0x200 and so on up to 0xc00. The last one, nCard 11, sits at 0x100 + 11 *
// 0x100 = 0xc00 and must sort to index 11, with its location in lower-case hex.
TEST_F(CIfaceTest, MoreThanEightCardsAreEachListedOnce) {
  for (uint32_t nCard = 0; nCard < 12; ++nCard)
    AddCard("ztfglc" + std::to_string(nCard), "S" + std::to_string(nCard), 0x100 + nCard * 0x100);
  bool8_t bChanged = 0;
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(NumInterfaces(), 12u);
  // A second pass over the same cards must neither add duplicates nor report a change.
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 0);
  EXPECT_EQ(NumInterfaces(), 12u);
  EXPECT_EQ(InterfaceID(11), "LC-A-S11-c00");
}

TEST_F(CIfaceTest, DriverOtherThanOneOneIsRefused) {
  EMU_CARD_CONFIG stConfig;
  stConfig.nDriverVersion = 0x01020000;
  AddCard(stConfig);
  // 7 is neither flag value, so finding it again after the call shows that a refused update leaves
  // the caller's flag alone.
  bool8_t bChanged = 7;
  EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), -90201);
  EXPECT_EQ(bChanged, 7);
  EXPECT_EQ(NumInterfaces(), 0u);
}

TEST_F(CIfaceTest, VanishedCardClosesItsOpenInterface) {
  AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  // The changed flag is optional: a null pointer is accepted here.
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  IF_HANDLE hIface = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S1-300", &hIface), GC_ERR_SUCCESS);
  // The node disappears while hIface is still open on it, so the next update has to close the
  // interface itself.
  m_pBackend->RemoveNode("ztfglc0");
  bool8_t bChanged = 0;
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 1);
  ASSERT_EQ(NumInterfaces(), 1u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S2-200");
  EXPECT_EQ(InterfaceText("LC-A-S2-200", INTERFACE_INFO_DISPLAYNAME), "LC-A-1");
  uint32_t nDevices = 0;
  // The stale handle must be recognised as invalid. For the same reason the test does not call
  // IFClose on it.
  EXPECT_EQ(IFGetNumDevices(hIface, &nDevices), GC_ERR_INVALID_HANDLE);
}

TEST_F(CIfaceTest, KnownIdOpensWithoutListingFirst) {
  AddCard("ztfglc0", "S1", 0x300);
  IF_HANDLE hIface = nullptr;
  // Same model and location as the emulated card but another serial, so the open finds nothing.
  EXPECT_EQ(TLOpenInterface(m_hTL, "LC-A-S7-300", &hIface), GC_ERR_INVALID_ID);
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S1-300", &hIface), GC_ERR_SUCCESS);
  IF_HANDLE hSecond = nullptr;
  // A second open of the same ID is refused for as long as the first handle is open.
  EXPECT_EQ(TLOpenInterface(m_hTL, "LC-A-S1-300", &hSecond), GC_ERR_RESOURCE_IN_USE);
  // An update with the interface open refreshes through its own client.
  bool8_t bChanged = 1;
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  // The flag went in as 1, so the 0 was written by the call: a card already opened by its ID does
  // not count as a change.
  EXPECT_EQ(bChanged, 0);
  EXPECT_EQ(IFClose(hIface), GC_ERR_SUCCESS);
  // Closing releases the interface, and the same ID can be opened again.
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S1-300", &hSecond), GC_ERR_SUCCESS);
  EXPECT_EQ(IFClose(hSecond), GC_ERR_SUCCESS);
}

TEST_F(CIfaceTest, IdentityReadEndsWithTheHostBlockAndBoundsLongTexts) {
  EMU_CARD_CONFIG stConfig;
  stConfig.strUserName = std::string(70, 'u');  // fills the register without a terminator
  stConfig.strDeviceVersion = std::string(64, 'v');
  std::shared_ptr<CEmuCard> pCard = AddCard(stConfig);
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  ASSERT_EQ(NumInterfaces(), 1u);
  // Both texts are cut to 63 characters, which with the terminator makes 64 bytes: 70 'u' and 64
  // 'v' each lose their end.
  EXPECT_EQ(InterfaceText("LC-A-S1-300", 1008), std::string(63, 'u'));
  EXPECT_EQ(InterfaceText("LC-A-S1-300", 1006), std::string(63, 'v'));
  // 32 zero bytes to 0x50100 after the identity registers.
  bool bHostBlock = false;
  // Looks through the whole log by command, address and length, so other requests may stand before
  // or after the host block.
  for (const EMU_GENCP_RECORD &stRecord : pCard->GenCPLog())
    bHostBlock = bHostBlock || (stRecord.nCommand == 0x0802 && stRecord.nAddress == 0x50100 && stRecord.nLength == 32);
  EXPECT_TRUE(bHostBlock);
}

// A transient card error is no evidence that cards are gone: a failed
// enumeration keeps the list and every open interface and answers the error;
// an open card whose identity refresh fails keeps its record; a card that is
// not open and cannot be read is not listed; no card at all empties the list.
TEST_F(CIfaceTest, TransientErrorsCloseNothing) {
  std::shared_ptr<CEmuCard> pFirst = AddCard("ztfglc0", "S1", 0x300);
  std::shared_ptr<CEmuCard> pSecond = AddCard("ztfglc1", "S2", 0x200);
  IF_HANDLE hFirst = nullptr;
  IF_HANDLE hSecond = nullptr;
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S1-300", &hFirst), GC_ERR_SUCCESS);
  ASSERT_EQ(TLOpenInterface(m_hTL, "LC-A-S2-200", &hSecond), GC_ERR_SUCCESS);
  auto bothOpen = [&] {
    uint32_t nDevices = 0;
    EXPECT_EQ(IFGetNumDevices(hFirst, &nDevices), GC_ERR_SUCCESS);
    EXPECT_EQ(IFGetNumDevices(hSecond, &nDevices), GC_ERR_SUCCESS);
    EXPECT_EQ(NumInterfaces(), 2u);
  };

  // One EIO on card 0's PCI-information request fails the enumeration.
  pFirst->FailRequest(LIBLC_REQ_PCI_INFO, EIO);
  bool8_t bChanged = 7;
  EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_IO);
  EXPECT_EQ(bChanged, 7);
  bothOpen();

  // Three dropped acknowledgements fail card 0's identity refresh.
  for (int i = 0; i < 3; ++i) pFirst->QueueGenCPFault({EEmuGenCPFault::kDrop, 0});
  EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 0);
  bothOpen();
  uint32_t nValue = 0;
  size_t nSize = 4;
  EXPECT_EQ(GCReadPort(hFirst, EMU_REG_FEATURES, &nValue, &nSize), GC_ERR_SUCCESS);

  // A process out of descriptors cannot read "/dev/": that is no sign that
  // the cards are gone.
  m_pBackend->FailOpenDir(EMFILE);
  EXPECT_NE(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  bothOpen();

  // Not open, card 1 is read over a channel of its own: unreadable, unlisted.
  EXPECT_EQ(IFClose(hSecond), GC_ERR_SUCCESS);
  for (int i = 0; i < 3; ++i) pSecond->QueueGenCPFault({EEmuGenCPFault::kDrop, 0});
  EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 1);
  ASSERT_EQ(NumInterfaces(), 1u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S1-300");

  // No card at all (no "/dev/" entries of the driver) empties the list.
  m_pBackend->SetDevDirPresent(false);
  EXPECT_EQ(TLUpdateInterfaceList(m_hTL, &bChanged, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(bChanged, 1);
  EXPECT_EQ(NumInterfaces(), 0u);
  uint32_t nDevices = 0;
  EXPECT_EQ(IFGetNumDevices(hFirst, &nDevices), GC_ERR_INVALID_HANDLE);
}
