// A list update that cannot allocate a record's scratch copy: the list keeps
// every record whole and owned by it (the sanitizer build sees a record freed
// while still listed).
#include <string>

#include "IfaceTestKit.h"
#include "ReplacedAllocation.h"
#include "TransportLayer/IfaceInfo.h"

namespace {
// When set, the next allocation of an interface record fails (this thread only).
thread_local bool t_bFailNextRecord = false;
}  // namespace

bool ShouldFailAllocation(size_t nSize) {
  if (!t_bFailNextRecord || nSize != sizeof(IfaceInfo)) return false;
  t_bFailNextRecord = false;
  return true;
}

// Card 1 (listed first) is gone, so the update drops its record before it
// copies card 0's, and that copy cannot be had.
TEST_F(CIfaceTest, UpdateOutOfMemoryKeepsEveryListedRecord) {
  AddCard("ztfglc0", "S1", 0x300);
  AddCard("ztfglc1", "S2", 0x200);
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  ASSERT_EQ(NumInterfaces(), 2u);
  m_pBackend->RemoveNode("ztfglc1");
  t_bFailNextRecord = true;
  EXPECT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_FALSE(t_bFailNextRecord);
  t_bFailNextRecord = false;
  ASSERT_EQ(NumInterfaces(), 2u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S2-200");
  EXPECT_EQ(InterfaceID(1), "LC-A-S1-300");
  ASSERT_EQ(TLUpdateInterfaceList(m_hTL, nullptr, 1000), GC_ERR_SUCCESS);
  ASSERT_EQ(NumInterfaces(), 1u);
  EXPECT_EQ(InterfaceID(0), "LC-A-S1-300");
}
