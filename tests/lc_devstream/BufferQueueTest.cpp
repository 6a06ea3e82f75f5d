// The buffer queues of the generic data stream over a test subclass that
// announces buffers and submits them to a fake driver: one table of steps
// through announce, queue, flush, revoke, priming and the trash buffer, and
// the handle checks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "QueueStream.h"

namespace {

bool BoolInfo(CQueueStream &stream, BUFFER_HANDLE h, BUFFER_INFO_CMD iCmd) {
  // Neither 0 nor 1, so a getter that fails to write gives true instead of passing for a real
  // "false".
  uint8_t bValue = 9;
  size_t iSize = 1;
  INFO_DATATYPE iType = 0;
  EXPECT_EQ(stream.GetBufferInfo(h, iCmd, &iType, &bValue, &iSize), GC_ERR_SUCCESS);
  return bValue != 0;
}

}  // namespace

TEST(LcBufferQueues, StateMachine) {
  CQueueStream stream;
  uint8_t chA[64], chB[64], chC[64];
  int nPrivA = 0;
  BUFFER_HANDLE hA = nullptr, hB = nullptr, hC = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), &nPrivA, &hA), GC_ERR_SUCCESS);
  ASSERT_EQ(stream.AnnounceBuffer(chB, sizeof(chB), nullptr, &hB), GC_ERR_SUCCESS);
  // The stream allocates this buffer itself, while A and B are memory owned by the test.
  ASSERT_EQ(stream.AllocAndAnnounceBuffer(128, nullptr, &hC), GC_ERR_SUCCESS);
  (void)chC;
  EXPECT_EQ(stream.AnnouncedCount(), 3u);
  BUFFER_HANDLE hID = nullptr;
  // Indexes start at 0 and follow the order of announcement, so 2 is C and 3 is past the end.
  EXPECT_EQ(stream.GetBufferID(2, &hID), GC_ERR_SUCCESS);
  EXPECT_EQ(hID, hC);
  EXPECT_EQ(stream.GetBufferID(3, &hID), GC_ERR_INVALID_INDEX);

  using V = std::vector<BUFFER_HANDLE>;
  // One action, its expected result and both lists afterwards. State carries over from row to row,
  // so rows cannot be reordered or removed on their own.
  struct SStep {
    const char *pWhat;
    std::function<int()> fnDo;
    int nExpected;
    V vInput;
    V vOutput;
  };
  // After flush 1, A and B are in neither list but still announced, so flush 3 queues all three,
  // including C, which was never queued. Filling then moves A to the output, and flush 2 appends
  // it behind the waiting ones: {B, C} and {A} become {B, C, A}.
  const std::vector<SStep> steps = {
      {"queue A", [&] { return stream.QueueBuffer(hA); }, GC_ERR_SUCCESS, {hA}, {}},
      {"queue A twice", [&] { return stream.QueueBuffer(hA); }, GC_ERR_RESOURCE_IN_USE, {hA}, {}},
      {"queue B", [&] { return stream.QueueBuffer(hB); }, GC_ERR_SUCCESS, {hA, hB}, {}},
      {"revoke queued A", [&] { return stream.RevokeBuffer(hA, nullptr, nullptr, 0); }, GC_ERR_BUSY, {hA, hB}, {}},
      {"flush 0", [&] { return stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT); }, GC_ERR_SUCCESS, {}, {hA, hB}},
      {"flush 1001", [&] { return stream.FlushQueue(1001); }, GC_ERR_SUCCESS, {hA, hB}, {}},
      {"flush 0 again", [&] { return stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT); }, GC_ERR_SUCCESS, {}, {hA, hB}},
      {"flush 1", [&] { return stream.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD); }, GC_ERR_SUCCESS, {}, {}},
      {"flush 3", [&] { return stream.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT); }, GC_ERR_SUCCESS, {hA, hB, hC}, {}},
      {"fill A", [&] { return stream.Fill(); }, GC_ERR_SUCCESS, {hB, hC}, {hA}},
      {"flush 2", [&] { return stream.FlushQueue(ACQ_QUEUE_ALL_TO_INPUT); }, GC_ERR_SUCCESS, {hB, hC, hA}, {}},
      {"flush 4 while grabbing",
       [&] {
         // Grabbing is on for this one call only and is turned off before returning, so that the
         // later flush 4 can succeed.
         stream.SetGrabbing(true);
         const int nRet = stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD);
         stream.SetGrabbing(false);
         return nRet;
       },
       GC_ERR_NOT_IMPLEMENTED,
       {hB, hC, hA},
       {}},
      {"flush 7", [&] { return stream.FlushQueue(7); }, GC_ERR_NOT_IMPLEMENTED, {hB, hC, hA}, {}},
      {"flush 4", [&] { return stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD); }, GC_ERR_SUCCESS, {}, {}},
      {"queue C", [&] { return stream.QueueBuffer(hC); }, GC_ERR_SUCCESS, {hC}, {}},
      {"forced revoke of queued C",
       [&] { return stream.RevokeBuffer(hC, nullptr, nullptr, 1); },
       GC_ERR_SUCCESS,
       {},
       {}},
  };
  for (const SStep &stStep : steps) {
    EXPECT_EQ(stStep.fnDo(), stStep.nExpected) << stStep.pWhat;
    // Lists are compared after refused steps too: a failing call must leave both as they were.
    EXPECT_EQ(stream.Input(), stStep.vInput) << stStep.pWhat;
    EXPECT_EQ(stream.Output(), stStep.vOutput) << stStep.pWhat;
  }
  // Every flush that drops or requeues deliveries reset the event; flush 0 signalled it.
  EXPECT_EQ(stream.m_nSignals, 2);
  // These are flush 1001, 1, 2 and the flush 4 that succeeds. Flush 3 takes unqueued buffers and
  // touches no deliveries, and the refused flushes do not count.
  EXPECT_EQ(stream.m_nResets, 4);
  // Three were announced and the forced revocation removed C; discarding from the queues does not
  // revoke.
  EXPECT_EQ(stream.AnnouncedCount(), 2u);
  EXPECT_FALSE(BoolInfo(stream, hA, BUFFER_INFO_IS_QUEUED));

  // A consumer buffer hands back its pointer and private pointer.
  void *pBuffer = nullptr;
  void *pPrivate = nullptr;
  // No force is needed, since flush 4 took A out of both lists.
  EXPECT_EQ(stream.RevokeBuffer(hA, &pBuffer, &pPrivate, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(pBuffer, chA);
  EXPECT_EQ(pPrivate, &nPrivA);
  EXPECT_EQ(stream.RevokeBuffer(hA, nullptr, nullptr, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(stream.AnnouncedCount(), 1u);
}

TEST(LcBufferQueues, ForgedAndStaleHandlesAreRefused) {
  CQueueStream stream;
  uint8_t chA[16];
  BUFFER_HANDLE hA = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), nullptr, &hA), GC_ERR_SUCCESS);
  BufferRecord forged;
  // The forged record carries the right membership mark and is still refused, so a handle has to
  // be known to the stream and its own content is not enough.
  forged.nMembership = kMemberAnnounced;
  INFO_DATATYPE iType = 0;
  uint8_t bValue = 0;
  size_t iSize = 1;
  EXPECT_EQ(stream.QueueBuffer(&forged), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(stream.GetBufferInfo(&forged, BUFFER_INFO_IS_QUEUED, &iType, &bValue, &iSize), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(stream.QueueBuffer(nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(stream.GetBufferInfo(nullptr, BUFFER_INFO_SIZE, &iType, &bValue, &iSize), GC_ERR_INVALID_HANDLE);
  ASSERT_EQ(stream.RevokeBuffer(hA, nullptr, nullptr, 0), GC_ERR_SUCCESS);
  // The revoked (stale) handle is no longer read.
  EXPECT_EQ(stream.QueueBuffer(hA), GC_ERR_INVALID_HANDLE);
  // Reading information is refused in the same way as queueing, so the stale pointer is turned
  // away on both paths.
  EXPECT_EQ(stream.GetBufferInfo(hA, BUFFER_INFO_SIZE, &iType, &bValue, &iSize), GC_ERR_INVALID_HANDLE);
}

TEST(LcBufferQueues, BufferInformation) {
  CQueueStream stream;
  uint8_t chA[32];
  int nPriv = 0;
  BUFFER_HANDLE hA = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), &nPriv, &hA), GC_ERR_SUCCESS);
  INFO_DATATYPE iType = 0;
  void *pValue = nullptr;
  size_t iSize = sizeof(pValue);
  EXPECT_EQ(stream.GetBufferInfo(hA, BUFFER_INFO_BASE, &iType, &pValue, &iSize), GC_ERR_SUCCESS);
  EXPECT_EQ(pValue, chA);
  // The size is both input and output, so it is set again before each query.
  iSize = sizeof(pValue);
  EXPECT_EQ(stream.GetBufferInfo(hA, BUFFER_INFO_USER_PTR, &iType, &pValue, &iSize), GC_ERR_SUCCESS);
  EXPECT_EQ(pValue, &nPriv);
  uint64_t iValue = 0;
  iSize = sizeof(iValue);
  EXPECT_EQ(stream.GetBufferInfo(hA, BUFFER_INFO_SIZE, &iType, &iValue, &iSize), GC_ERR_SUCCESS);
  EXPECT_EQ(iValue, sizeof(chA));
  // A new buffer counts as incomplete until the complete flag is set, which the next line does by
  // hand instead of running a delivery.
  EXPECT_TRUE(BoolInfo(stream, hA, BUFFER_INFO_IS_INCOMPLETE));
  static_cast<BufferRecord *>(hA)->nFlags |= kBufComplete;
  EXPECT_FALSE(BoolInfo(stream, hA, BUFFER_INFO_IS_INCOMPLETE));
  char chText[8] = {0};
  iSize = sizeof(chText);
  EXPECT_EQ(stream.GetBufferInfo(hA, BUFFER_INFO_TLTYPE, &iType, chText, &iSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, "LC");
  iSize = sizeof(iValue);
  EXPECT_EQ(stream.GetBufferInfo(hA, static_cast<BUFFER_INFO_CMD>(22), &iType, &iValue, &iSize),
            GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(stream.GetBufferInfo(hA, static_cast<BUFFER_INFO_CMD>(1000), &iType, &iValue, &iSize),
            GC_ERR_NOT_IMPLEMENTED);
}

TEST(LcBufferQueues, PrimingKeepsFailedSubmissionsPending) {
  CQueueStream stream;
  uint8_t chA[16], chB[16];
  BUFFER_HANDLE hA = nullptr, hB = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), nullptr, &hA), GC_ERR_SUCCESS);
  ASSERT_EQ(stream.AnnounceBuffer(chB, sizeof(chB), nullptr, &hB), GC_ERR_SUCCESS);
  ASSERT_EQ(stream.QueueBuffer(hA), GC_ERR_SUCCESS);
  // From here on the fake driver refuses every submission. A was queued before, so it is the one
  // waiting when priming starts.
  stream.m_nSubmitResult = GC_ERR_IO;
  // The round itself reports success although its submission failed, and the stream counts as
  // primed. The failure is visible only in the pending count.
  EXPECT_EQ(stream.SubmitPendingBuffers(), GC_ERR_SUCCESS);
  EXPECT_TRUE(stream.IsPrimed());
  // The failed priming submission waits in the pending list for the next round.
  EXPECT_EQ(stream.PendingCount(), 1u);
  ASSERT_EQ(stream.QueueBuffer(hB), GC_ERR_SUCCESS);
  // On the primed stream B joins A in the pending list: 1 + 1 = 2.
  EXPECT_EQ(stream.PendingCount(), 2u);
  EXPECT_EQ(stream.SubmitPendingBuffers(), GC_ERR_SUCCESS);
  // Another failed round neither loses an entry nor adds one twice.
  EXPECT_EQ(stream.PendingCount(), 2u);
  stream.m_nSubmitResult = GC_ERR_SUCCESS;
  // With the driver accepting again, both entries leave the list and SubmitBuffer marks them as
  // acquiring.
  EXPECT_EQ(stream.SubmitPendingBuffers(), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.PendingCount(), 0u);
  EXPECT_TRUE(BoolInfo(stream, hA, BUFFER_INFO_IS_ACQUIRING));
  // Held by the driver: a forced revocation is refused.
  EXPECT_EQ(stream.RevokeBuffer(hA, nullptr, nullptr, 1), GC_ERR_BUSY);
  EXPECT_EQ(stream.CancelSubmittedInputBuffers(), GC_ERR_SUCCESS);  // no driver descriptors
  stream.ClearPendingList();
  EXPECT_EQ(stream.PendingCount(), 0u);
}

TEST(LcBufferQueues, TrashBufferIsNeverListed) {
  CQueueStream stream;
  stream.SetPayload(1000);
  EXPECT_EQ(stream.InitTrashBuffer(), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.TrashBuffer(), nullptr);  // not asked for
  // Setting item 2 to 1 is what makes the next InitTrashBuffer create the buffer; the call above
  // succeeded without creating one.
  EXPECT_EQ(stream.SetConfigIntValue(2, 1), GC_ERR_SUCCESS);
  uint8_t chA[16];
  BUFFER_HANDLE hA = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), nullptr, &hA), GC_ERR_SUCCESS);
  EXPECT_EQ(stream.InitTrashBuffer(), GC_ERR_SUCCESS);
  ASSERT_NE(stream.TrashBuffer(), nullptr);
  // The payload size plus 4096 bytes: 1000 + 4096 = 5096.
  EXPECT_EQ(stream.TrashBuffer()->aiPartSizes[2], 1000u + 4096u);
  // Only A is counted, and index 0 below still finds it although the trash buffer exists.
  EXPECT_EQ(stream.AnnouncedCount(), 1u);
  BUFFER_HANDLE hID = nullptr;
  EXPECT_EQ(stream.GetBufferID(0, &hID), GC_ERR_SUCCESS);
  EXPECT_EQ(hID, hA);
  BufferRecord *pFirst = stream.TrashBuffer();
  EXPECT_EQ(stream.InitTrashBuffer(), GC_ERR_SUCCESS);  // large enough: kept
  EXPECT_EQ(stream.TrashBuffer(), pFirst);
  // 100000 exceeds the 5096 bytes at hand, so the next call has to build a new buffer of 104096.
  stream.SetPayload(100000);
  EXPECT_EQ(stream.InitTrashBuffer(), GC_ERR_SUCCESS);  // too small: replaced
  EXPECT_EQ(stream.TrashBuffer()->aiPartSizes[2], 100000u + 4096u);
  stream.ReleaseTrashBuffer();
  EXPECT_EQ(stream.TrashBuffer(), nullptr);
  // Created once more after the release, so that a trash buffer exists when the stream is
  // destroyed.
  EXPECT_EQ(stream.InitTrashBuffer(), GC_ERR_SUCCESS);
  // The stream's teardown (both destructors) frees it once under LSan/ASan.
}

TEST(LcBufferQueues, AllocationRefusals) {
  CQueueStream stream;
  BUFFER_HANDLE hBuffer = nullptr;
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(0, nullptr, &hBuffer), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(16, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  // Sizes this close to the limit leave no room for rounding up or extra bytes: SIZE_MAX - 4 plus
  // 5 already wraps to 0. They must be refused, not turned into a tiny block.
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(SIZE_MAX, nullptr, &hBuffer), GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(SIZE_MAX - 4, nullptr, &hBuffer), GC_ERR_RESOURCE_EXHAUSTED);
  // 3 is not a power of two. The refusal comes back as exhausted resources and not as an invalid
  // parameter.
  stream.SetAlignment(3);
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(16, nullptr, &hBuffer), GC_ERR_RESOURCE_EXHAUSTED);
  stream.SetAlignment(4096);
  ASSERT_EQ(stream.AllocAndAnnounceBuffer(16, nullptr, &hBuffer), GC_ERR_SUCCESS);
  // Part 2 holds the address of the data block, which must be a multiple of the alignment set
  // above.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<BufferRecord *>(hBuffer)->apParts[2]) % 4096, 0u);
  stream.SetGrabbing(true);
  EXPECT_EQ(stream.AllocAndAnnounceBuffer(16, nullptr, &hBuffer), GC_ERR_BUSY);
  stream.SetGrabbing(false);
  // Only the 4096-aligned request was announced; the refused ones left no record behind.
  EXPECT_EQ(stream.AnnouncedCount(), 1u);
  // The base class announces nothing: the block is freed again.
  CDataStreamLayer base;
  // The result of the base class's announce step is passed on to the caller.
  EXPECT_EQ(base.AllocAndAnnounceBuffer(16, nullptr, &hBuffer), GC_ERR_NOT_IMPLEMENTED);
}

TEST(LcBufferQueues, RefusedQueueLeavesTheGateOpenForAConfigurationWrite) {
  CQueueStream stream;
  uint8_t chA[16];
  BUFFER_HANDLE hA = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), nullptr, &hA), GC_ERR_SUCCESS);
  ASSERT_EQ(stream.QueueBuffer(hA), GC_ERR_SUCCESS);
  // Queued flag cleared by hand while the record is still listed: "In use".
  static_cast<BufferRecord *>(hA)->nFlags &= ~kBufQueued;
  // The flag no longer says "queued", so this refusal comes from finding the record in the list.
  // It is an early exit that must still release what the call has taken.
  EXPECT_EQ(stream.QueueBuffer(hA), GC_ERR_RESOURCE_IN_USE);
  std::atomic<bool> bDone{false};
  // The write has to come from a second thread: a recursive lock left held by this thread would
  // let its owner in again and hide the problem.
  std::thread writer([&] {
    EXPECT_EQ(stream.SetConfigIntValue(2, 1), GC_ERR_SUCCESS);
    bDone = true;
  });
  // If the refused call had kept the gate closed, the test would hang here instead of failing an
  // expectation.
  writer.join();
  EXPECT_TRUE(bDone);
}

// A stream-capable subclass's input-available event: set by a queue and by the
// flushes that put buffers into the input queue (2, 3 and 1001) when it holds
// any; closed by the teardown (AddressSanitizer sees a leak otherwise).
TEST(LcBufferQueues, InputAvailableEventFollowsTheInputQueue) {
  CQueueStream stream;
  stream.CreateInputAvailable();
  uint8_t chA[64], chB[64];
  BUFFER_HANDLE hA = nullptr, hB = nullptr;
  ASSERT_EQ(stream.AnnounceBuffer(chA, sizeof(chA), nullptr, &hA), GC_ERR_SUCCESS);
  ASSERT_EQ(stream.AnnounceBuffer(chB, sizeof(chB), nullptr, &hB), GC_ERR_SUCCESS);
  EXPECT_FALSE(stream.TakeInputAvailable());
  const struct {
    const char *pStep;
    std::function<int()> fnStep;
    int nRet;
    bool bSet;
  } kSteps[] = {
      {"queue A", [&] { return stream.QueueBuffer(hA); }, GC_ERR_SUCCESS, true},
      {"queue A again", [&] { return stream.QueueBuffer(hA); }, GC_ERR_RESOURCE_IN_USE, false},
      {"flush 3 (B)", [&] { return stream.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT); }, GC_ERR_SUCCESS, true},
      {"flush 4", [&] { return stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD); }, GC_ERR_SUCCESS, false},
      {"flush 3 into an empty queue", [&] { return stream.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT); }, GC_ERR_SUCCESS,
       true},
      {"flush 0", [&] { return stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT); }, GC_ERR_SUCCESS, false},
      {"flush 2", [&] { return stream.FlushQueue(ACQ_QUEUE_ALL_TO_INPUT); }, GC_ERR_SUCCESS, true},
      {"flush 0 again", [&] { return stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT); }, GC_ERR_SUCCESS, false},
      {"flush 1001", [&] { return stream.FlushQueue(static_cast<ACQ_QUEUE_TYPE>(1001)); }, GC_ERR_SUCCESS, true},
      {"flush 1001 with nothing delivered",
       [&] {
         EXPECT_EQ(stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
         return stream.FlushQueue(static_cast<ACQ_QUEUE_TYPE>(1001));
       },
       GC_ERR_SUCCESS, false},
  };
  for (const auto &stStep : kSteps) {
    EXPECT_EQ(stStep.fnStep(), stStep.nRet) << stStep.pStep;
    EXPECT_EQ(stream.TakeInputAvailable(), stStep.bSet) << stStep.pStep;
  }
  // Left queued for the teardown, which sets and closes the event.
  EXPECT_EQ(stream.QueueBuffer(hA), GC_ERR_SUCCESS);
}

// The driver stream that a stream-capable subclass made is deleted with the
// stream.
TEST(LcBufferQueues, DriverStreamIsOwnedByTheStream) {
  struct CCountedDriverStream : CDriverStream {
    explicit CCountedDriverStream(int *pnDeleted) : m_pnDeleted(pnDeleted) {}
    ~CCountedDriverStream() override { ++*m_pnDeleted; }
    int *m_pnDeleted;
  };
  struct CDriverStreamOwner : CQueueStream {
    explicit CDriverStreamOwner(int *pnDeleted) { m_pDriverStream = std::make_unique<CCountedDriverStream>(pnDeleted); }
  };
  int nDeleted = 0;
  {
    CDriverStreamOwner stream(&nDeleted);
    EXPECT_EQ(stream.StopDriverStream(), GC_ERR_NOT_IMPLEMENTED);
  }
  EXPECT_EQ(nDeleted, 1);
}
