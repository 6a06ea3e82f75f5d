// Streaming through the GenTL entry functions as a consumer grabs: frames per
// second of the receive loop for the test pattern, raw frames and decoded
// images, each beside a plain copy of one frame's bytes measured in the same
// run; the loop's own cost per frame; and pacing to 10, 100 and 1000 frames
// per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureKit.h"
#include "GenTLImp/LibraryState.h"
#include "GenTLImp/ZtGenTLImp.h"
#include "PelmoraTestImages.h"

namespace {

// In these codes the second byte is the bits per pixel: 0x08 is 8 bits and 0x18 is 24, which gives
// the one and three bytes per pixel used in BM_Decode.
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kBayerRG8 = 0x01080009;
constexpr uint32_t kRGB8 = 0x02180014;
// Both the buffers the stream fills and the destinations of the rotating copy in MeasureCopy, so
// the two have the same memory traffic.
constexpr size_t kBuffers = 6;

// A 4-byte little-endian register node. NoCache makes a node map read the device each time instead
// of keeping the value. snprintf cuts the text at 511 characters, so names must stay short.
std::string IntReg(const char *pName, uint32_t nAddress) {
  char chText[512];
  std::snprintf(chText, sizeof(chText),
                "<IntReg Name=\"%s\"><Address>0x%X</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                "<pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>"
                "<Endianess>LittleEndian</Endianess></IntReg>\n",
                pName, nAddress);
  return chText;
}

// Like IntReg, but for a 4-byte float, which has no Sign element.
std::string FloatReg(const char *pName, uint32_t nAddress) {
  char chText[512];
  std::snprintf(chText, sizeof(chText),
                "<FloatReg Name=\"%s\"><Address>0x%X</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                "<pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>\n",
                pName, nAddress);
  return chText;
}

// The value comes from a node called pName plus "Reg", so Integer("Width") needs an IntReg named
// "WidthReg" in the same description.
std::string Integer(const char *pName) {
  return std::string("<Integer Name=\"") + pName + "\"><pValue>" + pName +
         "Reg</pValue><Min>0</Min><Max>65535</Max></Integer>\n";
}

// Entries carry the number stored in the register, so {"On", 1} makes a register value of 1 read
// as "On". The same "Reg" naming rule as in Integer applies.
std::string Enumeration(const char *pName, const std::vector<std::pair<const char *, uint32_t>> &entries) {
  std::string strXml = std::string("<Enumeration Name=\"") + pName + "\">";
  for (const auto &entry : entries)
    strXml += std::string("<EnumEntry Name=\"") + entry.first + "\"><Value>" + std::to_string(entry.second) +
              "</Value></EnumEntry>";
  return strXml + "<pValue>" + pName + "Reg</pValue></Enumeration>\n";
}

// Also needs its "Reg" node; the register holds 1 for true and 0 for false.
std::string Boolean(const char *pName) {
  return std::string("<Boolean Name=\"") + pName + "\"><pValue>" + pName +
         "Reg</pValue><OnValue>1</OnValue>"
         "<OffValue>0</OffValue></Boolean>\n";
}

// A little-endian camera with the features the stream reads.
std::string BenchDescription() {
  std::string strXml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<RegisterDescription ModelName=\"B\" VendorName=\"B\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
      "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
      "<Category Name=\"Root\"><pFeature>Width</pFeature></Category>\n";
  for (const char *pName : {"Width", "Height", "OffsetX", "OffsetY", "AcquisitionBurstFrameCount"})
    strXml += Integer(pName);
  // The addresses here and below must match the register maps CStreamBench fills, because the
  // address is all that links a node to its value.
  strXml += IntReg("WidthReg", 0x30200) + IntReg("HeightReg", 0x30204) + IntReg("OffsetXReg", 0x30210) +
            IntReg("OffsetYReg", 0x30214) + IntReg("AcquisitionBurstFrameCountReg", 0x3080C);
  strXml += Enumeration("PixelFormat", {{"Mono8", kMono8}, {"BayerRG8", kBayerRG8}, {"RGB8", kRGB8}}) +
            IntReg("PixelFormatReg", 0x30218);
  strXml += Enumeration("TriggerMode", {{"Off", 0}, {"On", 1}}) + IntReg("TriggerModeReg", 0x30840);
  strXml += Enumeration("TriggerSource", {{"Line0", 0}, {"Software", 7}}) + IntReg("TriggerSourceReg", 0x308D8);
  strXml += Boolean("AcquisitionFrameRateEnable") + IntReg("AcquisitionFrameRateEnableReg", 0x30904);
  strXml += Boolean("ChunkModeActive") + IntReg("ChunkModeActiveReg", 0x30A00);
  // The two rates are bare FloatReg nodes under their feature names, with no wrapping node and so
  // no "Reg" suffix.
  strXml += FloatReg("AcquisitionFrameRate", 0x30900) + FloatReg("ResultingFrameRate", 0x30908);
  // The Port node is the "Device" that the registers name in pPort.
  strXml +=
      "<StringReg Name=\"DeviceModelName\"><Address>0x30020</Address><Length>64</Length><AccessMode>RO</AccessMode>"
      "<pPort>Device</pPort></StringReg>\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
  return strXml;
}

uint32_t FloatBits(float fValue) {
  uint32_t nBits;
  std::memcpy(&nBits, &fValue, sizeof(nBits));
  return nBits;
}

// Lowest byte first on any host: 0x617D18DB becomes DB 18 7D 61.
std::string Le32(uint32_t nValue) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(nValue >> (8 * i));
  return s;
}

// A raw frame: the image bytes, the marker with the image length, and width
// and height chunks.
std::string RawFrame(uint32_t nWidth, uint32_t nHeight) {
  // One byte per pixel; the cast widens the product before it can overflow 32 bits.
  std::string strFrame(static_cast<size_t>(nWidth) * nHeight, '\0');
  // i * 31 alone would repeat every 256 bytes; the shifted term adds one for each further 4096
  // bytes, so byte 0 is 0 and byte 4096 is 1.
  for (size_t i = 0; i < strFrame.size(); ++i) strFrame[i] = static_cast<char>(i * 31 + (i >> 12));
  strFrame += Le32(0x617D18DB) + Le32(nWidth * nHeight);
  // Each chunk puts its data before its ID and length. A 16x16 frame is thus 256 image bytes, 8
  // for the marker and its length, and 12 for each chunk: 288 in all.
  strFrame += Le32(nWidth) + Le32(0xA5A5010A) + Le32(4);
  strFrame += Le32(nHeight) + Le32(0xA5A5010B) + Le32(4);
  return strFrame;
}

// A missing file gives an empty string, which BM_Decode tests for.
std::string ReadSample(const std::string &strPath) {
  std::ifstream in(std::string(ZT_SAMPLE_SETUP_DIR) + "/VirtualCamera/Cameras/" + strPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The defaults describe a 640x480 Mono8 camera without an image file; each benchmark changes only
// what it needs.
struct CameraSetup {
  uint32_t nWidth = 640;
  uint32_t nHeight = 480;
  uint32_t nPixelFormat = kMono8;
  // Goes into the ResultingFrameRate register; it stays 0 in the benchmarks that grab as fast as
  // they can, and BM_Pacing sets it.
  float fFrameRate = 0.0f;
  // Switches two things together: the ChunkModeActive register and the model name the camera
  // reports.
  bool b3D = false;
  std::string strFolder;  // image folder and its one file
  // When empty, no image folder is written at all.
  std::string strFile;
  std::string strFileBytes;
};

// One camera in a temporary setup, opened with its stream grabbing into
// kBuffers buffers of the payload size.
class CStreamBench {
 public:
  // Each failing step returns early and leaves m_bReady false; only a successful start of
  // acquisition, the last step, sets it. Callers must test Ready() before they grab.
  explicit CStreamBench(const CameraSetup &setup)
      : m_strCameraRoot(m_folder.Path() + "/VirtualCamera"),
        m_strGrabberRoot(m_folder.Path() + "/VirtualFrameGrabber") {
    zt_fixture::CFixtureKit kit(m_strCameraRoot, m_strGrabberRoot);
    zt_fixture::CameraSpec cam;
    cam.strSerial = "BENCH1";
    cam.strModel = "BENCH";
    cam.nTLayerType = 4;
    cam.strVendorName = "Bench";
    cam.files.strXml = BenchDescription();
    // Keys are the addresses used in BenchDescription, except 0x30880 and 0x35400, which have no
    // node there. TriggerMode at 0x30840 is 0, or Off, so frames need no trigger. Floats are
    // stored as their bits.
    cam.files.mapIntRegs = {{0x30200, setup.nWidth},
                            {0x30204, setup.nHeight},
                            {0x30210, 0},
                            {0x30214, 0},
                            {0x30218, setup.nPixelFormat},
                            {0x3080C, 1},
                            {0x30840, 0},
                            {0x308D8, 7},
                            {0x30880, 0},
                            {0x30900, FloatBits(0.0f)},
                            {0x30904, 0},
                            {0x30908, FloatBits(setup.fFrameRate)},
                            {0x30A00, setup.b3D ? 1u : 0u},
                            {0x35400, 0}};
    cam.files.mapStrRegs = {{0x30020, setup.b3D ? "ZT-LJ-BENCH" : "BENCH"}};
    if (!setup.strFile.empty()) cam.files.mapImages[setup.strFolder] = {{setup.strFile, setup.strFileBytes}};
    kit.AddCamera(cam);
    // The setup must be on disk before the library starts and lists its cameras.
    if (!kit.Write()) return;
    ZT_GenTL_GCCloseLib();
    ZT_VIR_PresetBaseDirectories(m_strCameraRoot.c_str(), m_strGrabberRoot.c_str());
    // Each call needs the handle or the list from the one before, and || stops at the first
    // failure. The members that were not reached stay null, which the destructor relies on.
    if (ZT_GenTL_GCInitLib() != GC_ERR_SUCCESS || ZT_GenTL_TLOpen(&m_hTL) != GC_ERR_SUCCESS ||
        ZT_GenTL_TLUpdateInterfaceList(m_hTL, nullptr, 0) != GC_ERR_SUCCESS ||
        ZT_GenTL_TLOpenInterface(m_hTL, "Virtual USB3 Vision", &m_hIface) != GC_ERR_SUCCESS ||
        ZT_GenTL_IFUpdateDeviceList(m_hIface, nullptr, 0) != GC_ERR_SUCCESS ||
        ZT_GenTL_IFOpenDevice(m_hIface, "BENCH1", DEVICE_ACCESS_CONTROL, &m_hDevice) != GC_ERR_SUCCESS ||
        ZT_GenTL_DevOpenDataStream(m_hDevice, "Stream0", &m_hStream) != GC_ERR_SUCCESS)
      return;
    INFO_DATATYPE iType = INFO_DATATYPE_UNKNOWN;
    size_t nSize = sizeof(m_nPayload);
    // The size is asked of the opened stream, so the buffers fit whatever it adds to the plain
    // image.
    if (ZT_GenTL_DSGetInfo(m_hStream, STREAM_INFO_PAYLOAD_SIZE, &iType, &m_nPayload, &nSize) != GC_ERR_SUCCESS) return;
    // All buffers are queued before the start, so the stream has somewhere to put its first
    // frames.
    for (size_t i = 0; i < kBuffers; ++i) {
      BUFFER_HANDLE hBuffer = nullptr;
      if (ZT_GenTL_DSAllocAndAnnounceBuffer(m_hStream, m_nPayload, nullptr, &hBuffer) != GC_ERR_SUCCESS ||
          ZT_GenTL_DSQueueBuffer(m_hStream, hBuffer) != GC_ERR_SUCCESS)
        return;
    }
    // Registered before acquisition starts, so that the first frames also raise an event.
    if (ZT_GenTL_GCRegisterEvent(m_hStream, EVENT_NEW_BUFFER, &m_hEvent) != GC_ERR_SUCCESS) return;
    m_bReady = ZT_GenTL_DSStartAcquisition(m_hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }
  // Stops the stream before the library closes under it. The handle is null when setup failed
  // before the stream was opened. The temporary folder goes last, with the members.
  ~CStreamBench() {
    if (m_hStream != nullptr) ZT_GenTL_DSStopAcquisition(m_hStream, ACQ_STOP_FLAGS_DEFAULT);
    ZT_GenTL_GCCloseLib();
  }

  bool Ready() const { return m_bReady; }
  size_t Payload() const { return m_nPayload; }
  // Takes the next frame and hands its buffer back; false after a time-out.
  bool Grab() {
    EVENT_NEW_BUFFER_DATA stData;
    size_t nSize = sizeof(stData);
    // Waits up to 10000 ms, far more than the 100 ms period of the slowest paced rate.
    if (ZT_GenTL_EventGetData(m_hEvent, &stData, &nSize, 10000) != GC_ERR_SUCCESS) return false;
    // The pixels are not read, so the measured time is the stream's and not a consumer's. Without
    // this requeue the stream would run out of free buffers after kBuffers frames.
    return ZT_GenTL_DSQueueBuffer(m_hStream, stData.BufferHandle) == GC_ERR_SUCCESS;
  }

 private:
  // Declared first because the two root paths are built from it; it is also destroyed last.
  zt_fixture::CTempFolder m_folder;
  std::string m_strCameraRoot;
  std::string m_strGrabberRoot;
  TL_HANDLE m_hTL = nullptr;
  IF_HANDLE m_hIface = nullptr;
  DEV_HANDLE m_hDevice = nullptr;
  DS_HANDLE m_hStream = nullptr;
  EVENT_HANDLE m_hEvent = nullptr;
  size_t m_nPayload = 0;
  bool m_bReady = false;
};

// Nanoseconds of one plain copy of nBytes: between the same two buffers
// (hot in the caches), and from one source into kBuffers destinations in
// turn, the memory traffic of a stream that fills kBuffers buffers.
struct CopyTimes {
  double dHotNs;
  double dRotatingNs;
};

CopyTimes MeasureCopy(size_t nBytes) {
  std::vector<uint8_t> src(nBytes, 0x5A);
  // Filling the vectors touches their pages, so first-touch page faults stay out of the timed
  // copies.
  std::vector<std::vector<uint8_t>> dst(kBuffers, std::vector<uint8_t>(nBytes, 1));
  // The hot time starts at a huge value so that the first measurement replaces it; the other is
  // set before its own loop.
  CopyTimes times{1e18, 0};
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(dst[0].data(), src.data(), nBytes);
    // Makes the compiler treat the copied bytes as read; otherwise it could remove the copy.
    benchmark::ClobberMemory();
    times.dHotNs = std::min(times.dHotNs,
                            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  // The best of several rounds, as for the hot copy: the machine's other
  // work makes single rounds noisy.
  times.dRotatingNs = 1e18;
  for (int nRound = 0; nRound < 15; ++nRound) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kBuffers; ++i) {
      std::memcpy(dst[i].data(), src.data(), nBytes);
      benchmark::ClobberMemory();
    }
    const double dNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // A round holds kBuffers copies, so its time is divided: 600 us for 6 copies counts as 100 us.
    times.dRotatingNs = std::min(times.dRotatingNs, dNs / kBuffers);
  }
  return times;
}

// Grabs frames as fast as the stream makes them; reports the time per frame
// beside the copy of nCopyBytes.
void RunGrab(benchmark::State &state, const CameraSetup &setup, size_t nCopyBytes) {
  CStreamBench bench(setup);
  if (!bench.Ready()) {
    state.SkipWithError("camera not set up");
    return;
  }
  // Warm-up: eight frames are two more than kBuffers, and they keep first-frame work out of the
  // timing. Results are ignored, because the timed loop reports a stream that gives no frames.
  for (int i = 0; i < 8; ++i) bench.Grab();
  // Measured in the same run, so both figures see the same machine load. The stream is not stopped
  // meanwhile.
  const CopyTimes copy = MeasureCopy(nCopyBytes);
  // A separate clock, because the counters below need the mean frame time as a number inside the
  // function.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!bench.Grab()) {
      state.SkipWithError("no frame");
      return;
    }
  }
  // For example, 5000 frames in 0.5 s give 100000 ns per frame, so fps is 10000 and frame_us is
  // 100. With a copy_us of 40, frame_per_copy is 2.5 and overhead_us is 60.
  const double dFrameNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  state.counters["fps"] = 1e9 / dFrameNs;
  state.counters["frame_us"] = dFrameNs / 1e3;
  state.counters["copy_hot_us"] = copy.dHotNs / 1e3;
  state.counters["copy_us"] = copy.dRotatingNs / 1e3;
  state.counters["frame_per_copy"] = dFrameNs / copy.dRotatingNs;
  // Can come out negative when a frame costs less than the rotating copy.
  state.counters["overhead_us"] = (dFrameNs - copy.dRotatingNs) / 1e3;
}

void BM_RawFrames(benchmark::State &state) {
  CameraSetup setup;
  setup.nWidth = static_cast<uint32_t>(state.range(0));
  setup.nHeight = static_cast<uint32_t>(state.range(1));
  // RawFrame appends chunks to the image, so the camera has to run in chunk mode.
  setup.b3D = true;
  setup.strFolder = "Chunk";
  setup.strFile = "Mono_000.raw";
  setup.strFileBytes = RawFrame(setup.nWidth, setup.nHeight);
  // The compared copy covers the whole file, chunks included: 288 bytes for 16x16, not 256.
  RunGrab(state, setup, setup.strFileBytes.size());
}

void BM_TestPattern(benchmark::State &state) {
  CameraSetup setup;
  setup.nWidth = static_cast<uint32_t>(state.range(0));
  setup.nHeight = static_cast<uint32_t>(state.range(1));
  // No image file is set, so the camera has no image folder. The copy is one byte per pixel, as
  // the default format is Mono8.
  RunGrab(state, setup, static_cast<size_t>(setup.nWidth) * setup.nHeight);
}

void BM_PlainCopy(benchmark::State &state) {
  // Both factors are widened before the multiplication; 4096x3000 gives 12,288,000 bytes.
  const size_t nBytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  std::vector<uint8_t> src(nBytes, 0x5A), dst(nBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), nBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nBytes));
}

// Decoded frames: one image file per camera, decoded for every frame.
void BM_Decode(benchmark::State &state) {
  // One row per case. The size, pixel format and bytes per pixel must agree with each other, since
  // the last two set the camera and the compared copy separately.
  struct Source {
    const char *pLabel;
    uint32_t nWidth, nHeight, nPixelFormat;
    const char *pFolder;
    const char *pSample;
    size_t nBytesPerPixel;
  };
  static const Source kSources[] = {
      {"BMP Mono8 512x384", 512, 384, kMono8, "Mono8", "ZU324B0042/Mono8/resolution_chart.bmp", 1},
      {"JPEG Mono8 640x480", 640, 480, kMono8, "Mono8", "ZGE24A0017/Mono8/colour_chart.jpg", 1},
      {"JPEG RGB8 640x480", 640, 480, kRGB8, "RGB24", "ZGE24A0017/RGB24/colour_chart.jpg", 3},
      {"JPEG to BayerRG8 640x480", 640, 480, kBayerRG8, "Bayer8", "ZGE24A0017/Bayer8/colour_chart.jpg", 1},
  };
  // The index is not checked, so a new row also needs a wider DenseRange at the registration.
  const Source &source = kSources[state.range(0)];
  state.SetLabel(source.pLabel);
  CameraSetup setup;
  setup.nWidth = source.nWidth;
  setup.nHeight = source.nHeight;
  setup.nPixelFormat = source.nPixelFormat;
  setup.strFolder = source.pFolder;
  const std::string strSample = source.pSample;
  // Keeps the part after the last slash: "ZU324B0042/Mono8/resolution_chart.bmp" becomes
  // "resolution_chart.bmp".
  setup.strFile = strSample.substr(strSample.rfind('/') + 1);
  setup.strFileBytes = ReadSample(strSample);
  if (setup.strFileBytes.empty()) {
    state.SkipWithError("sample image missing");
    return;
  }
  // For the RGB8 case this is 640 x 480 x 3 = 921600 bytes: the decoded size, not the size of the
  // JPEG file.
  RunGrab(state, setup, static_cast<size_t>(source.nWidth) * source.nHeight * source.nBytesPerPixel);
}

// Image-file frames: one grey BMP (arg 0 = 0) or JPEG (1) of the camera's
// size, whose decoded image the stream keeps after its first pass, beside a
// plain copy of one frame.
void BM_ImageFiles(benchmark::State &state) {
  namespace img = zt::pelmora::test;
  const bool bJpeg = state.range(0) != 0;
  CameraSetup setup;
  setup.nWidth = static_cast<uint32_t>(state.range(1));
  setup.nHeight = static_cast<uint32_t>(state.range(2));
  setup.strFolder = "Mono8";
  state.SetLabel(bJpeg ? "JPEG Mono8" : "BMP Mono8");
  // Both formats are written from the same one-channel pixels, so only the file type differs
  // between them.
  const std::vector<uint8_t> grey = img::Gradient(setup.nWidth, setup.nHeight, 1);
  std::vector<uint8_t> bytes;
  if (bJpeg) {
    setup.strFile = "frame.jpg";
    bytes = img::WriteJpeg(setup.nWidth, setup.nHeight, 1, grey);
  } else {
    setup.strFile = "frame.bmp";
    img::BmpSpec spec;
    spec.nWidth = static_cast<int32_t>(setup.nWidth);
    spec.nHeight = static_cast<int32_t>(setup.nHeight);
    spec.nBitCount = 8;
    // Repeats the index in three colour bytes, so index 128 becomes 0x808080 and each pixel value
    // is its own grey level.
    for (uint32_t i = 0; i < 256; ++i) spec.palette.push_back(i * 0x010101u);
    spec.pixels = grey;
    bytes = img::WriteBmp(spec);
  }
  setup.strFileBytes.assign(bytes.begin(), bytes.end());
  RunGrab(state, setup, static_cast<size_t>(setup.nWidth) * setup.nHeight);
}

// Frames paced to the rate: the mean, the spread and the worst of the
// intervals between deliveries, against the period.
void BM_Pacing(benchmark::State &state) {
  CameraSetup setup;
  // A small frame keeps the work per frame low beside the period, so the intervals mainly show the
  // pacing.
  setup.nWidth = 64;
  setup.nHeight = 64;
  setup.fFrameRate = static_cast<float>(state.range(0));
  CStreamBench bench(setup);
  // The first frame is taken here so that the first interval runs from one delivery to the next
  // and leaves out the start-up.
  if (!bench.Ready() || !bench.Grab()) {
    state.SkipWithError("camera not set up");
    return;
  }
  // In microseconds: 100 frames per second give 10000.
  const double dPeriodUs = 1e6 / setup.fFrameRate;
  std::vector<double> vecIntervals;
  auto last = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!bench.Grab()) {
      state.SkipWithError("no frame");
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double dUs = std::chrono::duration<double, std::micro>(now - last).count();
    // Manual time is given in seconds, so the reported time per iteration is the interval itself.
    state.SetIterationTime(dUs / 1e6);
    vecIntervals.push_back(dUs);
    last = now;
  }
  double dSum = 0, dWorst = 0;
  for (double d : vecIntervals) {
    dSum += d;
    // The worst is a distance from the period in either direction, not an interval: 9700 us
    // against 10000 us counts as 300.
    dWorst = std::max(dWorst, std::fabs(d - dPeriodUs));
  }
  const double dMean = dSum / vecIntervals.size();
  double dSquares = 0;
  // The spread needs the finished mean, hence a second pass. It is taken around the measured mean,
  // so a steady but wrong rate shows in rate_error_pct and not in jitter_us.
  for (double d : vecIntervals) dSquares += (d - dMean) * (d - dMean);
  state.counters["period_us"] = dPeriodUs;
  state.counters["mean_us"] = dMean;
  // Positive means too slow: a mean of 10100 us against 10000 us is +1 percent.
  state.counters["rate_error_pct"] = 100.0 * (dMean - dPeriodUs) / dPeriodUs;
  state.counters["jitter_us"] = std::sqrt(dSquares / vecIntervals.size());
  state.counters["worst_us"] = dWorst;
}

BENCHMARK(BM_PlainCopy)->Args({640, 480})->Args({1920, 1080})->Args({4096, 3000})->Unit(benchmark::kMicrosecond);
// The 16x16 case has almost no bytes to copy, so its time is close to the loop's own cost per
// frame.
BENCHMARK(BM_RawFrames)
    ->Args({16, 16})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({4096, 3000})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);
BENCHMARK(BM_TestPattern)->Args({16, 16})->Args({640, 480})->Unit(benchmark::kMicrosecond)->MinTime(0.5);
// The range is the row index into kSources, 0 to 3 inclusive.
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
// Arguments are the file type (0 BMP, 1 JPEG), then width and height.
BENCHMARK(BM_ImageFiles)
    ->Args({0, 640, 480})
    ->Args({1, 640, 480})
    ->Args({0, 4096, 3000})
    ->Args({1, 4096, 3000})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);
// Iterations grow with the rate so that each pacing run lasts about two seconds: 20 / 10, 200 /
// 100 and 2000 / 1000. UseManualTime is needed for SetIterationTime to count.
BENCHMARK(BM_Pacing)->Arg(10)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pacing)->Arg(100)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pacing)->Arg(1000)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
