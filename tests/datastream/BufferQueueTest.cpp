// The buffer lists of a stream: announce, queue, flush, revoke and requeue,
// with the places a buffer can be in and the handles it gets.
#include <gtest/gtest.h>

#include <set>

#include "StreamTestKit.h"

using namespace zt_stream_test;

namespace {

// Drives the stream class directly against a fake camera, with no library loaded. The image of 64
// x 8 pixels at one byte each gives the payload size of 512 that the size checks rely on.
class BufferQueue : public ::testing::Test {
 protected:
  BufferQueue() { m_camera.SetImage(64, 8, kMono8); }
  // Delivered-by-flush order of the output queue, handed out one by one.
  std::vector<uint64_t> Drain() {
    std::vector<uint64_t> vecOut;
    EVENT_NEW_BUFFER_DATA stData;
    size_t nSize = sizeof(stData);
    // A time-out of 0 takes only what is already in the output queue and ends at the first call
    // without a buffer. Every buffer taken is then in no queue and may be queued or revoked.
    while (m_fixture.stream.GetEventData(&stData, &nSize, 0) == GC_ERR_SUCCESS)
      vecOut.push_back(HandleValue(stData.BufferHandle));
    return vecOut;
  }
  // Counts the input queue only; buffers waiting in the output queue show up in Awaiting.
  uint64_t Queued() { return StreamCount(m_fixture.stream, STREAM_INFO_NUM_QUEUED); }
  uint64_t Awaiting() { return StreamCount(m_fixture.stream, STREAM_INFO_NUM_AWAIT_DELIVERY); }
  uint64_t Announced() { return StreamCount(m_fixture.stream, STREAM_INFO_NUM_ANNOUNCED); }

  // Must be declared before the fixture, which is built with a reference to it; m_stream in turn
  // refers into the fixture. Members are initialized in declaration order.
  CFakeCamera m_camera;
  StreamFixture m_fixture{m_camera};
  CDataStreamLayer &m_stream = m_fixture.stream;
};

TEST_F(BufferQueue, HandlesCountUpBySixteenAndStayUnique) {
  const std::vector<uint64_t> vecHandles = m_fixture.AddBuffers(3, 512, false);
  // The n-th buffer, counted from 0, gets 6 + 16 * n. The other tests use these values as
  // literals, with 54 for a fourth buffer. The argument false leaves the buffers unqueued.
  EXPECT_EQ(vecHandles, (std::vector<uint64_t>{6, 22, 38}));
  // After revoking the middle one, the next handle would be 6 + 16 * 2 = 38,
  // which is still in use.
  ASSERT_EQ(m_stream.RevokeBuffer(H(22), nullptr, nullptr), GC_ERR_SUCCESS);
  BUFFER_HANDLE h = nullptr;
  ASSERT_EQ(m_stream.AllocAndAnnounceBuffer(512, nullptr, &h), GC_ERR_SUCCESS);
  // A set drops duplicates, so three entries prove three distinct handles. The value of the new
  // handle is deliberately left open.
  std::set<uint64_t> setHandles;
  for (uint32_t i = 0; i < 3; ++i) {
    BUFFER_HANDLE hAt = nullptr;
    ASSERT_EQ(m_stream.GetBufferID(i, &hAt), GC_ERR_SUCCESS);
    setHandles.insert(HandleValue(hAt));
  }
  EXPECT_EQ(setHandles.size(), 3u);
  EXPECT_EQ(setHandles.count(HandleValue(h)), 1u);
}

TEST_F(BufferQueue, AnnounceChecks) {
  uint8_t chMemory[256];
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(m_stream.AnnounceBuffer(nullptr, 256, nullptr, &h), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_stream.AnnounceBuffer(chMemory, 0, nullptr, &h), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_stream.AnnounceBuffer(chMemory, 256, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_stream.AllocAndAnnounceBuffer(0, nullptr, &h), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_stream.AllocAndAnnounceBuffer(64, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  // Until the payload size is asked for, any size goes.
  EXPECT_EQ(m_stream.AnnounceBuffer(chMemory, 1, nullptr, &h), GC_ERR_SUCCESS);
  // The same base address is refused a second time, even though the size differs.
  EXPECT_EQ(m_stream.AnnounceBuffer(chMemory, 256, nullptr, &h), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(m_stream.AllocAndAnnounceBuffer(16, nullptr, &h), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.AllocAndAnnounceBuffer(16, nullptr, &h), GC_ERR_SUCCESS);

  size_t nPayload = 0;
  size_t nSize = sizeof(nPayload);
  INFO_DATATYPE iType;
  // Asking for the payload size has a side effect: from here on the stream refuses smaller
  // buffers.
  ASSERT_EQ(m_stream.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &iType, &nPayload, &nSize), GC_ERR_SUCCESS);
  ASSERT_EQ(nPayload, 64u * 8u);
  // The shifted address avoids the answer for memory already in use, so the result depends on the
  // size alone: 511 is one byte short of 512.
  EXPECT_EQ(m_stream.AnnounceBuffer(chMemory + 1, 64 * 8 - 1, nullptr, &h), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(m_stream.AllocAndAnnounceBuffer(64 * 8 - 1, nullptr, &h), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(m_stream.AllocAndAnnounceBuffer(64 * 8, nullptr, &h), GC_ERR_SUCCESS);
  // One buffer of the test's own memory, two of 16 bytes and one of 512. Refused announcements
  // leave no entry behind.
  EXPECT_EQ(Announced(), 4u);
}

TEST_F(BufferQueue, BufferIdByIndex) {
  m_fixture.AddBuffers(2, 64, false);
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(m_stream.GetBufferID(1, &h), GC_ERR_SUCCESS);
  EXPECT_EQ(HandleValue(h), 22u);
  EXPECT_EQ(m_stream.GetBufferID(2, &h), GC_ERR_INVALID_INDEX);
  // The index is checked before the pointer: a bad index with a null pointer reports the index,
  // and only a valid index reports the null pointer.
  EXPECT_EQ(m_stream.GetBufferID(2, nullptr), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(m_stream.GetBufferID(0, nullptr), GC_ERR_INVALID_PARAMETER);
  CFakeCamera camera;
  StreamFixture empty(camera);
  EXPECT_EQ(empty.stream.GetBufferID(0, &h), GC_ERR_INVALID_INDEX);
}

TEST_F(BufferQueue, QueueAnswers) {
  m_fixture.AddBuffers(2, 64, false);
  EXPECT_EQ(m_stream.QueueBuffer(nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_stream.QueueBuffer(H(7)), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_RESOURCE_IN_USE);
  // In the output queue the buffer is still not the consumer's to queue.
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_RESOURCE_IN_USE);
  // Draining hands the buffer to the consumer, which is what makes the next QueueBuffer succeed.
  EXPECT_EQ(Drain(), std::vector<uint64_t>{6});
  EXPECT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_SUCCESS);
  EXPECT_EQ(Queued(), 1u);
}

// Each flush operation from one starting layout: buffer 6 in the input queue,
// 22 in the output queue, 38 in neither, 54 in the input queue.
struct FlushCase {
  ACQ_QUEUE_TYPE iOperation;
  std::vector<uint64_t> vecOutput;  // handed out after the flush, in order
  uint64_t nQueued;
  int nRet;
};

// A short name that stays the same in every build (ctest names carry it).
void PrintTo(const FlushCase &c, std::ostream *pOut) { *pOut << "operation" << c.iOperation; }

class FlushOperations : public BufferQueue, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushOperations, MoveBuffersAsTheOperationSays) {
  const FlushCase &c = GetParam();
  m_fixture.AddBuffers(4, 64, false);
  // Buffer 22 is queued and flushed alone, so that only it reaches the output queue. Buffers 6 and
  // 54 must be queued after that flush, or they would move along with it.
  ASSERT_EQ(m_stream.QueueBuffer(H(22)), GC_ERR_SUCCESS);
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  ASSERT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_SUCCESS);
  ASSERT_EQ(m_stream.QueueBuffer(H(54)), GC_ERR_SUCCESS);
  ASSERT_EQ(Awaiting(), 1u);

  EXPECT_EQ(m_stream.FlushQueue(c.iOperation), c.nRet);
  EXPECT_EQ(Queued(), c.nQueued);
  EXPECT_EQ(Awaiting(), c.vecOutput.size());
  // The counts are read before this line because draining empties the output queue. It also sets
  // the drained buffers free for the loop below.
  EXPECT_EQ(Drain(), c.vecOutput);
  // Whatever the flush did, every buffer is in at most one queue: queuing
  // all of them succeeds exactly for those in neither.
  uint64_t nNewlyQueued = 0;
  // After OUTPUT_DISCARD, 6 and 54 are still queued, so only 22 and 38 succeed and the total is 2
  // + 2 = 4. After ALL_TO_INPUT none succeeds and it stays at 4 + 0.
  for (uint64_t h : {6, 22, 38, 54}) {
    if (m_stream.QueueBuffer(H(h)) == GC_ERR_SUCCESS) ++nNewlyQueued;
  }
  EXPECT_EQ(Queued(), c.nQueued + nNewlyQueued);
  EXPECT_LE(Queued(), 4u);
}

// INPUT_TO_OUTPUT appends 6 and 54 behind the waiting 22. UNQUEUED_TO_INPUT adds only 38 to the
// two queued buffers, and FLUSH_OUTPUT_TO_INPUT adds only 22, both giving 3. The last case is an
// operation the stream does not implement: it must leave the starting layout unchanged.
INSTANTIATE_TEST_SUITE_P(AllOperations, FlushOperations,
                         ::testing::Values(FlushCase{ACQ_QUEUE_INPUT_TO_OUTPUT, {22, 6, 54}, 0, GC_ERR_SUCCESS},
                                           FlushCase{ACQ_QUEUE_OUTPUT_DISCARD, {}, 2, GC_ERR_SUCCESS},
                                           FlushCase{ACQ_QUEUE_ALL_TO_INPUT, {}, 4, GC_ERR_SUCCESS},
                                           FlushCase{ACQ_QUEUE_UNQUEUED_TO_INPUT, {22}, 3, GC_ERR_SUCCESS},
                                           FlushCase{ACQ_QUEUE_ALL_DISCARD, {}, 0, GC_ERR_SUCCESS},
                                           FlushCase{CDataStreamLayer::FLUSH_OUTPUT_TO_INPUT, {}, 3, GC_ERR_SUCCESS},
                                           FlushCase{5, {22}, 2, GC_ERR_NOT_IMPLEMENTED}));

TEST_F(BufferQueue, InputToOutputMarksIncompleteAndKeepsOrder) {
  m_fixture.AddBuffers(3, 64);
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  // Read while the buffers are still in the output queue; buffer information does not require
  // delivery first.
  for (uint64_t h : {6, 22, 38}) EXPECT_TRUE(BufferInfo<bool8_t>(m_stream, h, BUFFER_INFO_IS_INCOMPLETE));
  EXPECT_EQ(Drain(), (std::vector<uint64_t>{6, 22, 38}));
  // Queued again, a buffer starts clean.
  ASSERT_EQ(m_stream.QueueBuffer(H(22)), GC_ERR_SUCCESS);
  EXPECT_FALSE(BufferInfo<bool8_t>(m_stream, 22, BUFFER_INFO_IS_INCOMPLETE));
  EXPECT_TRUE(BufferInfo<bool8_t>(m_stream, 22, BUFFER_INFO_IS_QUEUED));
}

TEST_F(BufferQueue, RevokeOnlyBuffersInNoQueue) {
  uint8_t chMemory[64];
  BUFFER_HANDLE hOwn = nullptr;
  // The value 0x77 is an arbitrary marker for the private pointer. It is only compared, never
  // dereferenced.
  ASSERT_EQ(m_stream.AnnounceBuffer(chMemory, sizeof(chMemory), reinterpret_cast<void *>(0x77), &hOwn), GC_ERR_SUCCESS);
  // The second buffer announced, hence handle 22 further down. It is queued at once and shares the
  // flushes with the first.
  m_fixture.AddBuffers(1, 64);
  ASSERT_EQ(m_stream.QueueBuffer(hOwn), GC_ERR_SUCCESS);

  // Busy in the input queue, and after the flush equally busy in the output queue. Only discarding
  // from both makes the buffer revocable.
  EXPECT_EQ(m_stream.RevokeBuffer(hOwn, nullptr, nullptr), GC_ERR_BUSY);
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(m_stream.RevokeBuffer(hOwn, nullptr, nullptr), GC_ERR_BUSY);
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);

  void *pMemory = nullptr;
  void *pPrivate = nullptr;
  EXPECT_EQ(m_stream.RevokeBuffer(hOwn, &pMemory, &pPrivate), GC_ERR_SUCCESS);
  EXPECT_EQ(pMemory, chMemory);
  EXPECT_EQ(pPrivate, reinterpret_cast<void *>(0x77));
  EXPECT_EQ(Announced(), 1u);
  EXPECT_EQ(m_stream.RevokeBuffer(hOwn, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
  // Memory the stream allocated is freed, not handed back.
  pMemory = nullptr;
  // The pointer was cleared just before, so a null afterwards shows that no address was handed
  // out.
  EXPECT_EQ(m_stream.RevokeBuffer(H(22), &pMemory, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(pMemory, nullptr);
  EXPECT_EQ(Announced(), 0u);
  EXPECT_EQ(m_stream.RevokeBuffer(H(22), nullptr, nullptr), GC_ERR_INVALID_HANDLE);
}

TEST_F(BufferQueue, ChunkDataOfABufferWithoutChunks) {
  m_fixture.AddBuffers(1, 64);
  // Starts at a value other than 0, so that the expected 0 must have been written by the call.
  size_t nCount = 99;
  EXPECT_EQ(m_stream.GetBufferChunkData(H(6), nullptr, &nCount), GC_ERR_SUCCESS);
  EXPECT_EQ(nCount, 0u);
  EXPECT_EQ(m_stream.GetBufferChunkData(H(6), nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(m_stream.GetBufferChunkData(H(9), nullptr, &nCount), GC_ERR_INVALID_HANDLE);
}

TEST_F(BufferQueue, CloseFreesEveryBuffer) {
  m_fixture.AddBuffers(3, 4096);
  // Leaves all three buffers undelivered in the output queue, so Close has to release buffers that
  // the consumer never fetched.
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  ASSERT_EQ(m_stream.QueueBuffer(H(6)), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(m_stream.Close(), GC_ERR_SUCCESS);
  EXPECT_EQ(Announced(), 0u);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(Awaiting(), 0u);
  // Starts as a non-null address so that the null below is proven to come from the call: a closed
  // stream still answers, but no longer has a parent.
  DEV_HANDLE hDevice = &m_camera;
  EXPECT_EQ(m_stream.GetParentDev(&hDevice), GC_ERR_SUCCESS);
  EXPECT_EQ(hDevice, nullptr);
}

}  // namespace
