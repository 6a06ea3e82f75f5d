// What goes into a buffer without the media library: the test pattern, raw
// 3D frames and their chunk trailer, and the image folder as it is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Tools/InnerTool.h"
#include "StreamTestKit.h"

using namespace zt_stream_test;

namespace {

// Fields other than the three set here stay zero, so a test that passes this key depends on width,
// height and pixel format alone.
DeviceKeyInfo Key(uint32_t nWidth, uint32_t nHeight, uint32_t nPixelFormat) {
  DeviceKeyInfo stKey = {};
  stKey.nWidth = nWidth;
  stKey.nHeight = nHeight;
  stKey.nPixelFormat = nPixelFormat;
  return stKey;
}

// Draws the pattern into a buffer of nSize bytes followed by guard bytes.
struct Pattern {
  // The frame is told of nSize bytes while the memory holds 16 more, so a write past the end lands
  // in the guard and not in foreign memory. The stream is never given a camera: the geometry comes
  // from stKey alone. With nScratch of 0 a null scratch is passed, which makes a Bayer pattern use
  // the buffer itself.
  Pattern(const DeviceKeyInfo &stKey, uint32_t nCounter, size_t nSize, size_t nScratch = 0)
      : memory(nSize + 16, 0xA5), scratch(nScratch, 0x5A) {
    frame.pBase = memory.data();
    frame.nSize = nSize;
    CDataStreamLayer stream;
    stream.GetTmpData(frame, nCounter, nScratch > 0 ? scratch.data() : nullptr, nScratch, stKey);
  }
  // Looks at the bytes from nSize to the end of the memory. Passing 0 therefore asks whether the
  // buffer as a whole was left alone, not just the guard.
  bool GuardIntact(size_t nSize) const {
    for (size_t i = nSize; i < memory.size(); ++i) {
      if (memory[i] != 0xA5) return false;
    }
    return true;
  }
  // frame.pBase points into this vector, so it must keep its size for as long as the frame is
  // used.
  std::vector<uint8_t> memory;
  std::vector<uint8_t> scratch;
  StreamFrame frame;
};

// Sixteen rows give eight bands of two rows. With counter 3, rows 6 and 7 are 255 and the other
// bands keep their own grey value.
TEST(TestPattern, Mono8BandsWithTheCounterHighlighted) {
  const uint8_t kBands[8] = {239, 223, 191, 159, 127, 95, 63, 47};
  for (uint32_t nCounter = 0; nCounter < 8; ++nCounter) {
    Pattern p(Key(64, 16, kMono8), nCounter, 64 * 16);
    for (uint32_t nRow = 0; nRow < 16; ++nRow) {
      const uint32_t nBand = nRow / 2;
      const uint8_t nExpected = nBand == nCounter ? 255 : kBands[nBand];
      // Rows lie one after another without padding, so pixel x of a row is at nRow * 64 + x.
      for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(p.memory[nRow * 64 + x], nExpected) << nCounter << "," << nRow;
    }
    EXPECT_TRUE(p.GuardIntact(64 * 16));
    EXPECT_EQ(p.frame.nWidth, 64u);
    EXPECT_EQ(p.frame.nHeight, 16u);
    EXPECT_EQ(p.frame.nPixelFormat, kMono8);
    EXPECT_EQ(p.frame.nSizeFilled, 64u * 16u);
  }
}

TEST(TestPattern, BytesAfterTheBandsContinueTheLastBand) {
  // 100 x 10: bands of one row fill 800 bytes, 200 remain.
  Pattern p(Key(100, 10, kMono8), 3, 1000);
  // Byte 300 opens row 3, the band that counter 3 highlights. Byte 799 ends row 7, the last band,
  // and its 47 is what the 200 bytes left over repeat.
  EXPECT_EQ(p.memory[300], 255);
  EXPECT_EQ(p.memory[799], 47);
  for (size_t i = 800; i < 1000; ++i) ASSERT_EQ(p.memory[i], 47);
  // With counter 7 the last band itself is highlighted, so the tail takes 255 as well: the run
  // starts at byte 700, where band 7 begins, and goes on to the end of the buffer.
  Pattern last(Key(100, 10, kMono8), 7, 1000);
  for (size_t i = 700; i < 1000; ++i) ASSERT_EQ(last.memory[i], 255);
  EXPECT_TRUE(last.GuardIntact(1000));
}

// An image of 4 x 8 makes each band one row, so counter 2 highlights row 2. The 16-bit pixels are
// listed low byte first: {0xBF, 0x03} is 0x03BF, and the Mono10 highlight 0x03FF is the largest
// 10-bit value.
TEST(TestPattern, SixteenBitAndColourPixels) {
  struct Case {
    uint32_t nPixelFormat;
    std::vector<uint8_t> band0;  // the first pixel of band 0 and band 7, as bytes
    std::vector<uint8_t> band7;
    std::vector<uint8_t> highlight;
  };
  const Case cases[] = {
      {kMono10, {0xBF, 0x03}, {0xBF, 0x00}, {0xFF, 0x03}},
      {kMono12, {0xFF, 0xFE}, {0xFF, 0xF2}, {0xFF, 0xFF}},
      {kRGB8, {0, 0, 0}, {0, 255, 255}, {127, 127, 127}},
  };
  for (const Case &c : cases) {
    // The length of the expected pixel also sets the pixel size: 2 bytes for the mono formats here
    // and 3 for RGB, giving buffers of 64 and 96 bytes.
    const size_t nPixelBytes = c.band0.size();
    const size_t nSize = 4 * 8 * nPixelBytes;
    Pattern p(Key(4, 8, c.nPixelFormat), 2, nSize);
    const size_t nRow = 4 * nPixelBytes;
    EXPECT_EQ(std::vector<uint8_t>(p.memory.begin(), p.memory.begin() + nPixelBytes), c.band0)
        << std::hex << c.nPixelFormat;
    // Band 7 is compared at the last pixel of the last row, which also shows that the pattern
    // reaches the end of the buffer.
    EXPECT_EQ(std::vector<uint8_t>(p.memory.begin() + 7 * nRow + 3 * nPixelBytes, p.memory.begin() + 8 * nRow),
              c.band7);
    EXPECT_EQ(std::vector<uint8_t>(p.memory.begin() + 2 * nRow, p.memory.begin() + 2 * nRow + nPixelBytes),
              c.highlight);
    EXPECT_TRUE(p.GuardIntact(nSize));
  }
}

TEST(TestPattern, BayerMosaicOfTheKeyGeometry) {
  const DeviceKeyInfo stKey = Key(6, 8, kBayerGR8);
  // The expected mosaic is made from the RGB pattern of the same size and counter, so the test
  // ties the Bayer pattern to the RGB one and needs no table of its own.
  Pattern rgb(Key(6, 8, kRGB8), 5, 6 * 8 * 3);
  std::vector<uint8_t> expected(6 * 8);
  ConvertRGB24ToBayer8(rgb.memory.data(), expected.data(), 6, 8, BAYER_ORDER_GR);

  // The scratch takes the 144 bytes of RGB, so the buffer needs room only for the 48 bytes of the
  // mosaic.
  Pattern withScratch(stKey, 5, 6 * 8, 6 * 8 * 3);
  EXPECT_EQ(std::vector<uint8_t>(withScratch.memory.begin(), withScratch.memory.begin() + 48), expected);
  EXPECT_TRUE(withScratch.GuardIntact(48));
  EXPECT_EQ(withScratch.frame.nSizeFilled, 48u);
  // Without a scratch the RGB pattern is drawn in the buffer itself.
  Pattern inPlace(stKey, 5, 6 * 8 * 3);
  EXPECT_EQ(std::vector<uint8_t>(inPlace.memory.begin(), inPlace.memory.begin() + 48), expected);
  // A buffer smaller than the image gets the rows it holds, nothing more.
  Pattern shortBuffer(stKey, 5, 6 * 3 + 2, 6 * 8 * 3);
  EXPECT_TRUE(shortBuffer.GuardIntact(6 * 3 + 2));
  EXPECT_EQ(std::vector<uint8_t>(shortBuffer.memory.begin(), shortBuffer.memory.begin() + 18),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 18));
}

TEST(TestPattern, OtherFormatsAndShortBuffers) {
  // A format the pattern does not draw leaves the buffer untouched from its first byte.
  Pattern none(Key(8, 8, 0x0110000C), 0, 64);
  EXPECT_TRUE(none.GuardIntact(0));
  // The full image would take 64 * 16 * 3 = 3072 bytes. A buffer of 301 ends one byte into a
  // pixel, and the filled size is the buffer size, not the image size.
  Pattern cut(Key(64, 16, kRGB8), 0, 301);
  EXPECT_TRUE(cut.GuardIntact(301));
  EXPECT_EQ(cut.frame.nSizeFilled, 301u);
  // Without rows the bands cover nothing, so the 32 bytes count as the tail after the last band.
  // Counter 7 highlights that band, hence 255 throughout.
  Pattern empty(Key(0, 0, kMono8), 7, 32);
  for (size_t i = 0; i < 32; ++i) ASSERT_EQ(empty.memory[i], 255);
}

// ---- Chunk trailer ----

struct Trailer {
  std::vector<uint8_t> bytes;
  void Put32(uint32_t nValue) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(nValue >> (8 * i)));
  }
  // Replaces whatever was there, so it has to come before the chunks. The image is followed by 8
  // bytes of marker and length, which puts the data of the first chunk at nLength + 8.
  void Image(uint32_t nLength) {
    bytes.assign(nLength, 0x11);
    Put32(0x617D18DB);
    Put32(nLength);
  }
  // nLength is written as given and not compared with the size of data, which lets the malformed
  // cases claim lengths the data does not have.
  void Chunk(uint32_t nID, const std::vector<uint8_t> &data, uint32_t nLength) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    Put32(nID);
    Put32(nLength);
  }
  void Chunk32(uint32_t nID, uint32_t nValue) {
    const std::vector<uint8_t> data = {static_cast<uint8_t>(nValue), static_cast<uint8_t>(nValue >> 8),
                                       static_cast<uint8_t>(nValue >> 16), static_cast<uint8_t>(nValue >> 24)};
    Chunk(nID, data, 4);
  }
};

// Parses as part of construction. The bytes are owned here because the frame points into them, and
// buffer size and data size start out equal.
struct Parsed {
  explicit Parsed(std::vector<uint8_t> bytes) : memory(std::move(bytes)) {
    frame.pBase = memory.data();
    frame.nSize = memory.size();
    frame.nDataSize = memory.size();
    nRet = CDataStreamLayer::ParseChunk(frame);
  }
  std::vector<uint8_t> memory;
  StreamFrame frame;
  int nRet;
};

TEST(ChunkTrailer, OneWidthChunkAfterTheImage) {
  Trailer t;
  t.Image(40);
  t.Chunk32(0xA5A5010A, 1280);
  Parsed p(t.bytes);
  EXPECT_EQ(p.nRet, GC_ERR_SUCCESS);
  EXPECT_EQ(p.frame.nWidth, 1280u);
  EXPECT_TRUE(p.frame.bContainsChunkData);
  // The marker in front of the chunk ends the walk and is not counted as a chunk itself.
  ASSERT_EQ(p.frame.chunks.Count(), 1u);
  EXPECT_EQ(p.frame.chunks.At(0).nChunkID, 0xA5A5010Au);
  EXPECT_EQ(p.frame.chunks.At(0).nOffset, 40 + 8);
  EXPECT_EQ(p.frame.chunks.At(0).nLength, 4u);
}

// Six chunks follow the image. The walk goes from the last to the first, so the height 600 is
// applied early and 480 replaces it at the end. The answer of the unknown chunk is likewise
// replaced by those of the chunks applied after it.
TEST(ChunkTrailer, EveryKnownChunkAndItsEffect) {
  Trailer t;
  t.Image(16);
  t.Chunk32(0xA5A5010B, 480);
  t.Chunk32(0xA5A5010C, 12);
  t.Chunk32(0xA5A5010D, 34);
  t.Chunk32(0xA5A5010E, 0x011000B8);
  t.Chunk32(0xA5A53D02, 600);  // read first: the 0xA5A5010B further in wins
  t.Chunk(0x0BADC0DE, {1, 2, 3}, 3);
  Parsed p(t.bytes);
  EXPECT_EQ(p.nRet, GC_ERR_SUCCESS);  // the answer of the chunk applied last, 0xA5A5010B
  EXPECT_EQ(p.frame.nHeight, 480u);
  EXPECT_EQ(p.frame.nXOffset, 12u);
  EXPECT_EQ(p.frame.nYOffset, 34u);
  EXPECT_EQ(p.frame.nPixelFormat, 0x011000B8u);
  ASSERT_EQ(p.frame.chunks.Count(), 6u);
  EXPECT_EQ(p.frame.chunks.At(0).nChunkID, 0x0BADC0DEu);  // the last chunk is found first
  EXPECT_EQ(p.frame.chunks.At(5).nChunkID, 0xA5A5010Bu);
  EXPECT_EQ(p.frame.chunks.At(5).nOffset, 16 + 8);
  // Here the unknown chunk, with no data at all, is the only one, so its answer is the one that
  // remains.
  Trailer unknown;
  unknown.Image(4);
  unknown.Chunk(0x0BADC0DE, {}, 0);
  EXPECT_EQ(Parsed(unknown.bytes).nRet, GC_ERR_NOT_IMPLEMENTED);
}

// In the wide record the bytes 03 01 read as 0x0103; bit 0 only selects the layout and is cleared,
// leaving 0x0102. In the packed record 34 12 56 shares the middle byte: its low nibble tops x,
// giving 0x234, and its high nibble ends y, giving 0x561.
TEST(ChunkTrailer, RegionRecordsInBothLayoutsAndByteOrders) {
  // 16-bit fields (bit 0 of b0 set): x 0x0102 & ~1, y 0x0304, w 0x0506 & ~1, h 0x0708.
  const std::vector<uint8_t> wide = {0x03, 0x01, 0x04, 0x03, 0x07, 0x05, 0x08, 0x07};
  // 12-bit fields: x 0x234, y 0x561, w 0x789, h 0xCBA.
  const std::vector<uint8_t> packed = {0x34, 0x12, 0x56, 0x00, 0x89, 0xA7, 0xCB, 0x00};
  struct Expect {
    uint64_t x, y, w, h;
  };
  const struct {
    std::vector<uint8_t> record;
    Expect e;
  } cases[] = {{wide, {0x0102, 0x0304, 0x0506, 0x0708}}, {packed, {0x234, 0x561, 0x789, 0x0CBA}}};
  for (const auto &c : cases) {
    for (bool bSwapped : {false, true}) {
      std::vector<uint8_t> data = c.record;
      if (bSwapped) {
        // Reverses each 4-byte word by itself: 03 01 04 03 is stored as 03 04 01 03. The chunk ID,
        // not the data, tells the parser which byte order it has.
        for (size_t w = 0; w < 8; w += 4) std::reverse(data.begin() + w, data.begin() + w + 4);
      }
      Trailer t;
      t.Image(8);
      t.Chunk(bSwapped ? 0xA5A50009 : 0xA5A50109, data, 8);
      Parsed p(t.bytes);
      EXPECT_EQ(p.nRet, GC_ERR_SUCCESS);
      EXPECT_EQ(p.frame.nXOffset, c.e.x) << bSwapped;
      EXPECT_EQ(p.frame.nYOffset, c.e.y) << bSwapped;
      EXPECT_EQ(p.frame.nWidth, c.e.w) << bSwapped;
      EXPECT_EQ(p.frame.nHeight, c.e.h) << bSwapped;
      // The swapped record is read without being changed in the buffer.
      EXPECT_TRUE(std::equal(data.begin(), data.end(), p.memory.begin() + 16));
    }
  }
  // b0 = 0x01 alone gives x offset 0.
  Trailer t;
  t.Image(8);
  // The set bit selects the 16-bit layout and is then cleared. Read as a 12-bit record, the same
  // bytes would give 1.
  t.Chunk(0xA5A50109, {0x01, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(Parsed(t.bytes).frame.nXOffset, 0u);
}

// The bad lengths mostly sit on chunks that would set the width or the region, so a chunk wrongly
// accepted shows up as a nonzero field as well as in the count.
TEST(ChunkTrailer, MalformedTrailersStayInsideTheData) {
  struct Case {
    const char *pName;
    Trailer t;
    size_t nChunks;
  };
  std::vector<Case> cases;
  {
    Case c{"length of 2^31", {}, 0};
    c.t.Image(8);
    // As a signed 32-bit number this length is negative, so a signed comparison would let it
    // through.
    c.t.Chunk(0xA5A5010A, {0, 0, 0, 0}, 0x80000000u);
    cases.push_back(std::move(c));
  }
  {
    Case c{"length of 2^32 - 1", {}, 0};
    c.t.Image(8);
    // In 32-bit arithmetic this length plus the 8 bytes of ID and length wraps round to 7, which
    // would look as if it fitted.
    c.t.Chunk(0xA5A50109, {0, 0, 0, 0}, 0xFFFFFFFFu);
    cases.push_back(std::move(c));
  }
  {
    Case c{"length one past the data", {}, 0};
    c.t.Image(8);
    // Twenty bytes lie before the ID of this chunk: 8 of image, 8 of marker and length, 4 of data.
    // A length of 21 would start one byte before the buffer.
    c.t.Chunk(0xA5A5010A, {0, 0, 0, 0}, 8 + 8 + 4 + 1);
    cases.push_back(std::move(c));
  }
  {
    Case c{"records too short to apply", {}, 3};
    c.t.Image(8);
    // The three lengths are true and stay inside the data, so the chunks are listed. They are too
    // short for the fields their IDs stand for, so nothing is applied.
    c.t.Chunk(0xA5A50009, {1, 2, 3, 4, 5}, 5);
    c.t.Chunk(0xA5A50109, {1, 2, 3}, 3);
    c.t.Chunk(0xA5A5010A, {9, 9}, 2);
    cases.push_back(std::move(c));
  }
  {
    Case c{"no marker: chunks down to the last 8 bytes", {}, 2};
    c.t.bytes.assign(4, 0);
    c.t.Chunk32(0x00000001, 7);
    // The data is 28 bytes long. Each chunk takes 12 from the end, and the 4 bytes left cannot
    // hold another ID and length, so the walk stops at two.
    c.t.Chunk32(0x00000002, 7);
    cases.push_back(std::move(c));
  }
  {
    Case c{"eight bytes", {}, 0};
    c.t.Put32(0xA5A5010A);
    c.t.Put32(0);
    cases.push_back(std::move(c));
  }
  for (const Case &c : cases) {
    Parsed p(c.t.bytes);
    EXPECT_EQ(p.frame.chunks.Count(), c.nChunks) << c.pName;
    EXPECT_EQ(p.frame.nWidth, 0u) << c.pName;
    EXPECT_EQ(p.frame.nXOffset, 0u) << c.pName;
    for (size_t i = 0; i < p.frame.chunks.Count(); ++i) {
      const ChunkEntry &e = p.frame.chunks.At(i);
      // Added in 64 bits, since a 32-bit sum could wrap and pass the comparison.
      EXPECT_LE(static_cast<uint64_t>(e.nOffset) + e.nLength, c.t.bytes.size()) << c.pName;
    }
  }
  // Data size beyond the buffer: only the buffer is read.
  Trailer t;
  t.Image(8);
  t.Chunk32(0xA5A5010A, 99);
  StreamFrame frame;
  std::vector<uint8_t> memory = t.bytes;
  frame.pBase = memory.data();
  // Cuts the 28 bytes to 24, just after the chunk ID. The last 8 readable bytes are then the value
  // 99 and the ID, taken as an ID and an impossibly large length.
  frame.nSize = memory.size() - 4;
  frame.nDataSize = 1ull << 40;
  CDataStreamLayer::ParseChunk(frame);
  EXPECT_NE(frame.nWidth, 99u);
}

// ---- Raw 3D frames through the receive thread ----

class ThreeDCamera : public ::testing::Test {
 protected:
  // The model name makes this a 3D camera only together with the active chunk mode, so both are
  // set before a test makes its stream.
  ThreeDCamera() : m_camera(ZT_DEV_TLTYPE_VIR_GEV, "CAM3D") {
    m_camera.SetImage(320, 240, 0x011000B8);
    m_camera.SetBool("ChunkModeActive", true);
    m_camera.SetString("DeviceModelName", "ZT-LJ320");
    m_camera.Set3DModeRegister(7);  // Range3DImage
  }
  // A file of 106 bytes: 64 of image, 8 of marker and length, then chunks of 12, 12 and 10. The
  // height 3 differs from the camera's 240, so a test can tell that the chunk was used.
  std::vector<uint8_t> Frame(uint32_t nWidth) {
    Trailer t;
    t.Image(64);
    t.Chunk32(0xA5A5010B, 3);
    t.Chunk32(0xA5A5010A, nWidth);
    t.Chunk(0x12345678, {1, 2}, 2);
    return t.bytes;
  }
  CImageFolders m_folders;
  CFakeCamera m_camera;
};

TEST_F(ThreeDCamera, FramesOfTheCurrentModeWithTheirChunks) {
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_000.raw", Frame(11));
  m_folders.Write("CAM3D", "Chunk", "Depth_000.raw", Frame(99));
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_001.raw", Frame(12));
  const size_t nFileSize = Frame(11).size();

  // A fresh stream: the first start already knows it is a 3D camera.
  StreamFixture fixture(m_camera);
  fixture.AddBuffers(2, nFileSize);
  ASSERT_EQ(fixture.stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  std::vector<uint64_t> vecWidths;
  uint64_t nLast = 0;
  for (int i = 0; i < 4; ++i) {
    // Waits as long as a loaded machine needs: only a frame that never
    // comes fails the test.
    const uint64_t nHandle = NextFrame(fixture.stream, 120000);
    ASSERT_NE(nHandle, 0u);
    CDataStreamLayer &s = fixture.stream;
    vecWidths.push_back(BufferInfo<size_t>(s, nHandle, BUFFER_INFO_WIDTH));
    EXPECT_EQ(BufferInfo<size_t>(s, nHandle, BUFFER_INFO_HEIGHT), 3u);
    EXPECT_EQ(BufferInfo<uint64_t>(s, nHandle, BUFFER_INFO_PIXELFORMAT), 0x011000B8u);
    EXPECT_EQ(BufferInfo<size_t>(s, nHandle, BUFFER_INFO_SIZE_FILLED), nFileSize);
    EXPECT_TRUE(BufferInfo<bool8_t>(s, nHandle, BUFFER_INFO_CONTAINS_CHUNKDATA));
    EXPECT_EQ(std::memcmp(fixture.Data(nHandle), Frame(11).data(), 64), 0);

    size_t nCount = 0;
    // A null array asks for the number of chunks only.
    ASSERT_EQ(s.GetBufferChunkData(H(nHandle), nullptr, &nCount), GC_ERR_SUCCESS);
    ASSERT_EQ(nCount, 3u);
    // Room for two of the three chunks: the call still succeeds, fills what fits and reports two.
    // The last chunk of the file comes first.
    SINGLE_CHUNK_DATA stChunks[2] = {};
    nCount = 2;
    ASSERT_EQ(s.GetBufferChunkData(H(nHandle), stChunks, &nCount), GC_ERR_SUCCESS);
    EXPECT_EQ(nCount, 2u);
    EXPECT_EQ(stChunks[0].ChunkID, 0x12345678u);
    EXPECT_EQ(stChunks[0].ChunkLength, 2u);
    EXPECT_EQ(stChunks[1].ChunkID, 0xA5A5010Au);
    // The width chunk lies behind the image, the marker with its length, and the 12 bytes of the
    // height chunk.
    EXPECT_EQ(stChunks[1].ChunkOffset, 64 + 8 + 12);

    nLast = nHandle;
    // The last frame stays delivered until the receive thread has stopped.
    if (i < 3) {
      ASSERT_EQ(s.QueueBuffer(H(nHandle)), GC_ERR_SUCCESS);
    }
  }
  // The files follow their names; the Depth frame is skipped.
  EXPECT_EQ(vecWidths, (std::vector<uint64_t>{11, 12, 11, 12}));
  ASSERT_EQ(fixture.stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Queued again, a buffer no longer claims the old frame's chunks (checked
  // with the receive thread stopped, so that no new frame fills it meanwhile).
  ASSERT_EQ(fixture.stream.QueueBuffer(H(nLast)), GC_ERR_SUCCESS);
  EXPECT_FALSE(BufferInfo<bool8_t>(fixture.stream, nLast, BUFFER_INFO_CONTAINS_CHUNKDATA));
  // Starts at 1 so that the 0 expected below has to come from the call.
  size_t nChunks = 1;
  ASSERT_EQ(fixture.stream.GetBufferChunkData(H(nLast), nullptr, &nChunks), GC_ERR_SUCCESS);
  EXPECT_EQ(nChunks, 0u);
  // A 3D camera's payload is its largest frame file.
  EXPECT_EQ(StreamCount(fixture.stream, STREAM_INFO_PAYLOAD_SIZE), nFileSize);
}

// Under a trigger, images that fail (frames of other modes) are passed over
// until one fills: each trigger gives one frame. When no loaded image fills,
// the trigger is spent and that is traced.
TEST_F(ThreeDCamera, EachTriggerGivesOneFramePastFailingImages) {
  for (const char *pName : {"Color_000.raw", "Depth_000.raw", "Mono_000.raw", "Origin_000.raw", "PointCloud3D_000.raw"})
    m_folders.Write("CAM3D", "Chunk", pName, Frame(99));
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_000.raw", Frame(11));
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_001.raw", Frame(12));
  m_camera.SetEnum("TriggerMode", 1);
  m_camera.SetEnum("TriggerSource", 7);
  CTraceRecorder trace;
  StreamFixture fixture(m_camera);
  fixture.AddBuffers(2, Frame(11).size());
  CDataStreamLayer &s = fixture.stream;
  ASSERT_EQ(s.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  const uint32_t nSoftware = 0;
  std::vector<uint64_t> vecWidths;
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(s.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    const uint64_t nHandle = NextFrame(s, 60000);
    ASSERT_NE(nHandle, 0u) << "trigger " << i;
    vecWidths.push_back(BufferInfo<size_t>(s, nHandle, BUFFER_INFO_WIDTH));
    ASSERT_EQ(s.QueueBuffer(H(nHandle)), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(vecWidths, (std::vector<uint64_t>{11, 12, 11, 12, 11, 12, 11, 12, 11}));
  EXPECT_EQ(NextFrame(s, 300), 0u);
  EXPECT_EQ(trace.Count("the trigger is spent"), 0u);
  ASSERT_EQ(s.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

  // Mode Origin with no file that fills (too large for the buffers): each
  // trigger tries every image once, then is spent.
  m_camera.Set3DModeRegister(1);
  m_folders.Write("CAM3D", "Chunk", "Origin_000.raw", std::vector<uint8_t>(Frame(11).size() + 1, 7));
  ASSERT_EQ(s.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  for (size_t i = 1; i <= 2; ++i) {
    const size_t nFailedBefore = trace.Count("GC_ERR_SUCCESS != nRet");
    ASSERT_EQ(s.SignalTriggerEvents(&nSoftware, 1), GC_ERR_SUCCESS);
    ASSERT_TRUE(trace.AwaitCount("the trigger is spent", i));
    EXPECT_EQ(trace.Count("GC_ERR_SUCCESS != nRet") - nFailedBefore, 7u);
  }
  EXPECT_EQ(StreamCount(s, STREAM_INFO_NUM_DELIVERED), 0u);
}

// Information calls read the camera and its images while the receive thread
// uses them.
TEST_F(ThreeDCamera, InformationCallsBesideTheReceiveThread) {
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_000.raw", Frame(11));
  StreamFixture fixture(m_camera);
  const size_t nFileSize = Frame(11).size();
  fixture.AddBuffers(3, nFileSize);
  ASSERT_EQ(fixture.stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  std::atomic<bool> bDone{false};
  // Hands buffers back so that the receive thread keeps filling. The time-out of 100 ms lets the
  // loop notice bDone even when no frame comes.
  std::thread consumer([&] {
    while (!bDone.load()) {
      const uint64_t nHandle = NextFrame(fixture.stream, 100);
      if (nHandle != 0) fixture.stream.QueueBuffer(H(nHandle));
    }
  });
  // At least 200 calls, and on until frames have been delivered beside them
  // (a slow machine may not deliver the first frame within 200 calls).
  const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 200 || (StreamCount(fixture.stream, STREAM_INFO_NUM_DELIVERED) == 0 &&
                              std::chrono::steady_clock::now() < tDeadline);
       ++i) {
    uint64_t nPayload = 0;
    size_t nSize = sizeof(nPayload);
    INFO_DATATYPE iType;
    ASSERT_EQ(fixture.stream.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &iType, &nPayload, &nSize), GC_ERR_SUCCESS);
    EXPECT_EQ(nPayload, nFileSize);
  }
  bDone.store(true);
  consumer.join();
  // Shows that the calls above really ran beside deliveries and that the loop did not just reach
  // its deadline.
  EXPECT_GT(StreamCount(fixture.stream, STREAM_INFO_NUM_DELIVERED), 0u);
}

TEST_F(ThreeDCamera, OriginModeFramesAreMono8AndShortBuffersFail) {
  m_camera.Set3DModeRegister(1);
  m_folders.Write("CAM3D", "Chunk", "Origin_000.raw", Frame(5));
  StreamFixture fixture(m_camera);
  // No acquisition is started here, so the test makes the preparing calls itself before it asks
  // for an image.
  ASSERT_EQ(fixture.stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  ASSERT_EQ(m_camera.Get3DImageModeByValue(), GC_ERR_SUCCESS);
  ASSERT_EQ(fixture.stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  std::vector<uint8_t> memory(Frame(5).size());
  StreamFrame frame;
  frame.pBase = memory.data();
  frame.nSize = memory.size();
  ASSERT_EQ(fixture.stream.GetLocalImage(frame, 0, nullptr, 0, fixture.stream.GetKeyInfo()), GC_ERR_SUCCESS);
  // The file carries no pixel format chunk and the camera reports 0x011000B8, so Mono8 can only
  // come from the mode.
  EXPECT_EQ(frame.nPixelFormat, kMono8);
  EXPECT_EQ(frame.nWidth, 5u);
  // One byte less than the file needs: the frame is refused, not cut short.
  frame.nSize -= 1;
  frame.ResetFill();
  EXPECT_EQ(fixture.stream.GetLocalImage(frame, 0, nullptr, 0, fixture.stream.GetKeyInfo()), GC_ERR_BUFFER_TOO_SMALL);
  // Only one file is loaded, so index 1 has no image; the index is not wrapped round here. The
  // buffer is still too small as well, so the index is checked before the size.
  EXPECT_EQ(fixture.stream.GetLocalImage(frame, 1, nullptr, 0, fixture.stream.GetKeyInfo()), GC_ERR_NO_DATA);
}

// Entries that are not readable regular files are left out without holding
// up the load; links are not followed; at most 100 files are read.
TEST_F(ThreeDCamera, TheImageFolderAsItIsRead) {
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_a.raw", Frame(1));
  const std::string strFolder = m_folders.Folder("CAM3D", "Chunk");
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that simply
  // opened each entry would hang here.
  ASSERT_EQ(mkfifo((strFolder + "/Range3DImage_fifo.raw").c_str(), 0600), 0);
  ASSERT_EQ(symlink((strFolder + "/Range3DImage_a.raw").c_str(), (strFolder + "/Range3DImage_link.raw").c_str()), 0);
  std::filesystem::create_directory(strFolder + "/Range3DImage_dir.raw");
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_empty.raw", {});
  m_folders.Write("CAM3D", "Chunk", "Range3DImage_z.raw", Frame(2));

  StreamFixture fixture(m_camera);
  ASSERT_EQ(fixture.stream.GetDeviceKeyInfo(), GC_ERR_SUCCESS);
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  // The count of paths takes in every matching name, while the count of loaded images has only the
  // files a and z.
  EXPECT_EQ(fixture.stream.GetImagePathCount(), 6u);
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 2u);

  for (int i = 0; i < 150; ++i) {
    char chName[40];
    std::snprintf(chName, sizeof(chName), "Range3DImage_n%03d.raw", i);
    m_folders.Write("CAM3D", "Chunk", chName, {1, 2, 3});
  }
  ASSERT_EQ(fixture.stream.LoadLocalImages(), GC_ERR_SUCCESS);
  EXPECT_EQ(fixture.stream.GetImagePathCount(), 156u);
  // In name order a, dir, empty, fifo and link come first, then n000 to n094 fill up the hundred.
  // Of these, a and the 95 numbered files load. The limit counts names, not loaded images, so z is
  // no longer reached, and a second load replaces the first.
  EXPECT_EQ(fixture.stream.GetLoadedImageCount(), 96u);  // 4 of the first 100 names are no readable files
}

}  // namespace
