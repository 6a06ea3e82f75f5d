// Buffer, stream and event information: the type, size and value of each
// command, and both size rules (whole answers for buffer information and
// texts, truncated copies for the numbers of stream and event information).
#include <gtest/gtest.h>

#include "StreamTestKit.h"

using namespace zt_stream_test;

namespace {

// Asks for buffer, stream and event information and checks type, size and value. Tables give the
// expected type, size and rule for each command, and one shared routine tries the command without
// a buffer, with a short one, with a large one and with bad arguments. A lambda adapts each of the
// three query operations to that routine. The tests then check single values, the payload size
// computed from the camera's geometry, and the event size, which depends on an earlier query.
enum class Rule { kStrict, kLenient };

struct InfoCase {
  int32_t iCmd;
  INFO_DATATYPE iType;
  // Full size of the answer. Texts include their terminator, so "CXP" counts 4.
  size_t nSize;
  Rule rule;
};

// The answer to one command as the caller sees it.
struct Answer {
  int nRet;
  INFO_DATATYPE iType;
  size_t nSize;
  std::vector<uint8_t> bytes;
};

// Makes one query into 64 bytes of 0xCC, so bytes the call did not write can be recognised. The
// size goes in as the buffer's length and comes out as whatever the call reported.
template <class Fn>
Answer Ask(Fn ask, bool bWithBuffer, size_t nBufferSize) {
  Answer a{0, INFO_DATATYPE_UNKNOWN, nBufferSize, std::vector<uint8_t>(64, 0xCC)};
  a.nRet = ask(&a.iType, bWithBuffer ? a.bytes.data() : nullptr, &a.nSize);
  return a;
}

// Checks the size rule of one command through any of the three operations.
template <class Fn>
void CheckRule(const InfoCase &c, Fn ask) {
  SCOPED_TRACE(testing::Message() << "command " << c.iCmd);
  // No buffer: the size, and success.
  Answer a = Ask(ask, false, 0);
  EXPECT_EQ(a.nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(a.iType, c.iType);
  EXPECT_EQ(a.nSize, c.nSize);
  // A buffer one byte short.
  if (c.nSize > 1) {
    // One-byte values skip this part, because one byte less would be size 0, which is tested as a
    // refused argument at the end.
    a = Ask(ask, true, c.nSize - 1);
    EXPECT_EQ(a.iType, c.iType);
    // A strict command writes nothing and reports the size it needs. A lenient one succeeds with
    // the part that fits: an 8-byte number asked for with 7 bytes reports 7 and leaves byte 7
    // alone.
    if (c.rule == Rule::kStrict) {
      EXPECT_EQ(a.nRet, GC_ERR_BUFFER_TOO_SMALL);
      EXPECT_EQ(a.nSize, c.nSize);
      EXPECT_EQ(a.bytes[0], 0xCC);
    } else {
      EXPECT_EQ(a.nRet, GC_ERR_SUCCESS);
      EXPECT_EQ(a.nSize, c.nSize - 1);
      EXPECT_EQ(a.bytes[c.nSize - 1], 0xCC);
    }
  }
  // A larger buffer: the value's own size comes back.
  a = Ask(ask, true, 32);
  EXPECT_EQ(a.nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(a.nSize, c.nSize);
  // The byte right behind the value must be untouched even though the buffer has room, for example
  // byte 8 after an 8-byte number.
  EXPECT_EQ(a.bytes[c.nSize], 0xCC);
  // Refused arguments.
  size_t nSize = 8;
  uint8_t chBuffer[8];
  INFO_DATATYPE iType;
  EXPECT_EQ(ask(nullptr, chBuffer, &nSize), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ask(&iType, chBuffer, nullptr), GC_ERR_INVALID_PARAMETER);
  // Size 0 is refused here because a buffer is given. Without a buffer the same size is a valid
  // question for the length.
  nSize = 0;
  EXPECT_EQ(ask(&iType, chBuffer, &nSize), GC_ERR_INVALID_PARAMETER);
}

// 640 x 480 pixels at one byte each give a payload of 307200 bytes. The members are built in
// order, camera, fixture, then the reference into it, and must stay in that order.
class StreamInfo : public ::testing::Test {
 protected:
  StreamInfo() { m_camera.SetImage(640, 480, kMono8); }
  CFakeCamera m_camera;
  StreamFixture m_fixture{m_camera};
  CDataStreamLayer &m_stream = m_fixture.stream;
};

TEST_F(StreamInfo, BufferInformationAnswersWhole) {
  // One queued buffer with handle 6 serves the whole table.
  m_fixture.AddBuffers(1, 640 * 480);
  const InfoCase cases[] = {
      {BUFFER_INFO_BASE, INFO_DATATYPE_PTR, 8, Rule::kStrict},
      {BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR, 8, Rule::kStrict},
      {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 8, Rule::kStrict},
      {BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, 1, Rule::kStrict},
      {BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 1, Rule::kStrict},
      {BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8, 1, Rule::kStrict},
      {BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 1, Rule::kStrict},
      {BUFFER_INFO_TLTYPE, INFO_DATATYPE_STRING, 4, Rule::kStrict},
      {BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_XOFFSET, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_YOFFSET, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_XPADDING, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_YPADDING, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64, 8, Rule::kStrict},
      {BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, 1, Rule::kStrict},
      {BUFFER_INFO_IMAGEOFFSET, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, 8, Rule::kStrict},
      {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 8, Rule::kStrict},
      {BUFFER_INFO_DATA_SIZE, INFO_DATATYPE_SIZET, 8, Rule::kStrict},
      {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, 8, Rule::kStrict},
      {BUFFER_INFO_CONTAINS_CHUNKDATA, INFO_DATATYPE_BOOL8, 1, Rule::kStrict},
      {1002, INFO_DATATYPE_UINT64, 8, Rule::kStrict},
  };
  for (const InfoCase &c : cases) {
    // Fixes the handle and command of the row, so CheckRule sees just the three arguments that the
    // operations have in common.
    CheckRule(c, [&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return m_stream.GetBufferInfo(H(6), c.iCmd, piType, pBuffer, piSize);
    });
  }
  EXPECT_EQ(BufferInfo<size_t>(m_stream, 6, BUFFER_INFO_SIZE), 640u * 480u);
  EXPECT_EQ(BufferInfo<void *>(m_stream, 6, BUFFER_INFO_USER_PTR), reinterpret_cast<void *>(0x1000));
  EXPECT_EQ(BufferInfo<uint64_t>(m_stream, 6, BUFFER_INFO_PIXELFORMAT_NAMESPACE), 1u);
  EXPECT_TRUE(BufferInfo<bool8_t>(m_stream, 6, BUFFER_INFO_IMAGEPRESENT));
  // True because AddBuffers queues its buffers unless told otherwise.
  EXPECT_TRUE(BufferInfo<bool8_t>(m_stream, 6, BUFFER_INFO_IS_QUEUED));
  char chText[8] = {};
  size_t nSize = sizeof(chText);
  INFO_DATATYPE iType;
  EXPECT_EQ(m_stream.GetBufferInfo(H(6), BUFFER_INFO_TLTYPE, &iType, chText, &nSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(chText, "CXP");
  EXPECT_EQ(m_stream.GetBufferInfo(H(6), 22, &iType, chText, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_stream.GetBufferInfo(nullptr, BUFFER_INFO_SIZE, &iType, chText, &nSize), GC_ERR_INVALID_HANDLE);
  // 22 would be the handle of a second buffer, and just one was announced.
  EXPECT_EQ(m_stream.GetBufferInfo(H(22), BUFFER_INFO_SIZE, &iType, chText, &nSize), GC_ERR_INVALID_HANDLE);
}

// The two texts follow the strict rule and are never cut, while the numbers and flags are lenient.
TEST_F(StreamInfo, StreamInformationRules) {
  const InfoCase cases[] = {
      {STREAM_INFO_ID, INFO_DATATYPE_STRING, 8, Rule::kStrict},
      {STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 8, Rule::kLenient},
      {STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 8, Rule::kLenient},
      {STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
      {STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
      {STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
      {STREAM_INFO_NUM_STARTED, INFO_DATATYPE_UINT64, 8, Rule::kLenient},
      {STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
      {STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 1, Rule::kLenient},
      {STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 1, Rule::kLenient},
      {STREAM_INFO_TLTYPE, INFO_DATATYPE_STRING, 4, Rule::kStrict},
      {STREAM_INFO_NUM_CHUNKS_MAX, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
      {STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
      {STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
  };
  for (const InfoCase &c : cases) {
    CheckRule(c, [&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return m_stream.GetInfo(c.iCmd, piType, pBuffer, piSize);
    });
  }
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_BUF_ANNOUNCE_MIN), 1u);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_BUF_ALIGNMENT), 1u);
  INFO_DATATYPE iType;
  size_t nSize = 8;
  uint8_t chBuffer[8];
  EXPECT_EQ(m_stream.GetInfo(14, &iType, chBuffer, &nSize), GC_ERR_NOT_IMPLEMENTED);
  // A 4-byte buffer takes the low half of a count and keeps its size.
  m_fixture.AddBuffers(3, 640 * 480, false);
  uint32_t nLow = 0;
  nSize = sizeof(nLow);
  EXPECT_EQ(m_stream.GetInfo(STREAM_INFO_NUM_ANNOUNCED, &iType, &nLow, &nSize), GC_ERR_SUCCESS);
  // The call copies the first four bytes of the 8-byte count. These are the low half on a
  // little-endian machine, which is what makes the value 3 here.
  EXPECT_EQ(nLow, 3u);
  EXPECT_EQ(nSize, 4u);
}

struct PayloadCase {
  uint32_t nWidth, nHeight, nPixelFormat;
  uint64_t nExpected;
};

// The payload is width times height times the bytes a pixel takes: 640 x 480 x 3 = 921600 for the
// RGB format and x 2 = 614400 for the 10-bit one.
TEST_F(StreamInfo, PayloadSizeFromGeometryAndFormat) {
  const PayloadCase cases[] = {
      {640, 480, kMono8, 307200}, {640, 480, kRGB8, 921600}, {640, 480, kMono10, 614400}, {100, 10, kBayerRG8, 1000}};
  for (const PayloadCase &c : cases) {
    // The geometry changes between queries on the same stream, so the size has to be worked out
    // again for each query and not kept from the first.
    m_camera.SetImage(c.nWidth, c.nHeight, c.nPixelFormat);
    EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_PAYLOAD_SIZE), c.nExpected) << std::hex << c.nPixelFormat;
  }
  // No geometry: the camera's own PayloadSize, and without that no answer.
  m_camera.Remove("Width");
  m_camera.SetInt("PayloadSize", 4242);
  EXPECT_EQ(StreamCount(m_stream, STREAM_INFO_PAYLOAD_SIZE), 4242u);
  m_camera.Remove("PayloadSize");
  uint64_t nSize = 0;
  // The same lack of a size has two codes: an invalid value from the direct call, and not
  // available from the information query below.
  EXPECT_EQ(m_stream.GetPayloadSize(&nSize), GC_ERR_INVALID_VALUE);
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  size_t nLength = sizeof(nSize);
  EXPECT_EQ(m_stream.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &iType, &nSize, &nLength), GC_ERR_NOT_AVAILABLE);
  // The type is filled in even though the query fails.
  EXPECT_EQ(iType, INFO_DATATYPE_SIZET);
  // Starts at 1 so that the 0 is known to come from the call.
  bool8_t bDefined = 1;
  nLength = 1;
  EXPECT_EQ(m_stream.GetInfo(STREAM_INFO_DEFINES_PAYLOADSIZE, &iType, &bDefined, &nLength), GC_ERR_SUCCESS);
  EXPECT_EQ(bDefined, 0);
}

TEST_F(StreamInfo, EventInformation) {
  const InfoCase cases[] = {
      {EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, 4, Rule::kLenient},
      {EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 8, Rule::kLenient},
  };
  for (const InfoCase &c : cases) {
    CheckRule(c, [&](INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
      return m_stream.GetEventInfo(c.iCmd, piType, pBuffer, piSize);
    });
  }
  INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
  size_t nValue = 0;
  size_t nSize = sizeof(nValue);
  // The largest event is unknown until the stream has said it defines the payload size.
  EXPECT_EQ(m_stream.GetEventInfo(EVENT_SIZE_MAX, &iType, &nValue, &nSize), GC_ERR_NOT_AVAILABLE);
  // As with the payload size, the type is reported although there is no value yet.
  EXPECT_EQ(iType, INFO_DATATYPE_SIZET);
  bool8_t bDefined = 0;
  nSize = 1;
  // This query changes what the stream answers next: once it has reported that it defines the
  // payload size, the largest event size becomes available. Moving it would break the checks on
  // either side.
  ASSERT_EQ(m_stream.GetInfo(STREAM_INFO_DEFINES_PAYLOADSIZE, &iType, &bDefined, &nSize), GC_ERR_SUCCESS);
  ASSERT_EQ(bDefined, 1);
  // The size is both input and output, and the flag query left it at 1, so it has to be set again
  // before an 8-byte number is read.
  nSize = sizeof(nValue);
  EXPECT_EQ(m_stream.GetEventInfo(EVENT_SIZE_MAX, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nValue, 640u * 480u);
  EXPECT_EQ(m_stream.GetEventInfo(2, &iType, &nValue, &nSize), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(m_stream.GetEventDataInfo(nullptr, 0, 0, &iType, &nValue, &nSize), GC_ERR_NOT_IMPLEMENTED);

  // The number of events waiting is the number of buffers to hand out.
  m_fixture.AddBuffers(2, 640 * 480);
  // Events are counted from the output queue, so the two queued buffers have to be flushed there
  // first.
  ASSERT_EQ(m_stream.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  nSize = sizeof(nValue);
  ASSERT_EQ(m_stream.GetEventInfo(EVENT_NUM_IN_QUEUE, &iType, &nValue, &nSize), GC_ERR_SUCCESS);
  EXPECT_EQ(nValue, 2u);
}

}  // namespace
