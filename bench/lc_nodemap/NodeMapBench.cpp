// Light-controller node map: port transactions and time per feature access
// beside a direct port read, and the load time of a 1 MB description.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "FakePort.h"
#include "XmlParserImp/XmlParser.h"

namespace {

// A file that cannot be opened gives an empty string, as the stream is not checked here.
std::string FixtureXml() {
  std::ifstream in(std::string(ZT_LC_NODEMAP_DATA) + "/LightControllerInterface.xml", std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading the line as a
  // function declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixture with filler integers and registers up to about 1 MB.
std::string LargeXml() {
  std::string strXml = FixtureXml();
  // The filler has to go inside the root element, so the closing tag must be there: insert() at
  // npos would throw.
  const size_t nEnd = strXml.rfind("</RegisterDescription>");
  std::string strFiller;
  // The bound is the total size, 1,048,576 bytes, so the number of filler nodes depends on the
  // fixture's length, and the last pair may overshoot a little.
  for (int i = 0; strXml.size() + strFiller.size() < (1u << 20); ++i) {
    const std::string strIndex = std::to_string(i);
    // Each pass adds an integer and the register it points to by name. Registers lie four bytes
    // apart, their own length, so they do not overlap: i = 3 gives 0x200000 + 12, written in
    // decimal as 2097164.
    strFiller += "  <Integer Name=\"Filler" + strIndex + "\"><pValue>FillerReg" + strIndex +
                 "</pValue></Integer>\n  <IntReg Name=\"FillerReg" + strIndex + "\"><Address>" +
                 std::to_string(0x200000 + i * 4) +
                 "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>\n";
  }
  strXml.insert(nEnd, strFiller);
  return strXml;
}

struct CLoadedMap {
  CLoadedMap() {
    const std::string strXml = FixtureXml();
    parser.LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size()));
    // Registers are seeded before a benchmark reads them; 0x101C is also the address
    // BM_DirectPortRead reads.
    port.SetBe32(0x1100, 0xA0000000);
    port.SetBe32(0x101C, 3);
  }
  CFakePort port;
  // The parser is given the port's address, so the port is declared first: it is built before the
  // parser and destroyed after it.
  CXmlParser parser{&port};
};

// kAvgIterations divides the port's totals by the iteration count: 2000 reads in 1000 iterations
// show as 2 reads/op. Accesses made before the loop would distort that, hence the ResetCounters()
// calls after a first access.
void ReportTransactions(benchmark::State &state, const CFakePort &port) {
  state.counters["reads/op"] =
      benchmark::Counter(static_cast<double>(port.m_nReads), benchmark::Counter::kAvgIterations);
  state.counters["writes/op"] =
      benchmark::Counter(static_cast<double>(port.m_nWrites), benchmark::Counter::kAvgIterations);
}

void BM_DirectPortRead(benchmark::State &state) {
  CLoadedMap map;
  uint32_t nWord = 0;
  for (auto _ : state) {
    // The length goes in by address, so it is set afresh for each read.
    uint64_t nLength = 4;
    map.port.Read(0x101C, &nWord, &nLength);
    benchmark::DoNotOptimize(nWord);
  }
  ReportTransactions(state, map.port);
}
BENCHMARK(BM_DirectPortRead);

void BM_IntegerRead(benchmark::State &state) {
  CLoadedMap map;
  int64_t nValue = 0;
  // One untimed access first, so that work done only once per node stays out of both the time and
  // the counters.
  map.parser.GetIntValue("SeqExpNumber", &nValue, false);
  map.port.ResetCounters();
  for (auto _ : state) {
    map.parser.GetIntValue("SeqExpNumber", &nValue, false);
    benchmark::DoNotOptimize(nValue);
  }
  ReportTransactions(state, map.port);
}
BENCHMARK(BM_IntegerRead);

void BM_VerifiedIntegerRead(benchmark::State &state) {
  CLoadedMap map;
  int64_t nValue = 0;
  // The same steps as BM_IntegerRead, but on another node and with the last argument true.
  map.parser.GetIntValue("FTOMode", &nValue, true);
  map.port.ResetCounters();
  for (auto _ : state) {
    map.parser.GetIntValue("FTOMode", &nValue, true);
    benchmark::DoNotOptimize(nValue);
  }
  ReportTransactions(state, map.port);
}
BENCHMARK(BM_VerifiedIntegerRead);

void BM_IntegerWrite(benchmark::State &state) {
  CLoadedMap map;
  map.parser.SetIntValue("SeqExpNumber", 1, false);
  map.port.ResetCounters();
  // The value differs from the 1 written above, so the first timed write changes it and the later
  // ones repeat it.
  for (auto _ : state) map.parser.SetIntValue("SeqExpNumber", 2, false);
  ReportTransactions(state, map.port);
}
BENCHMARK(BM_IntegerWrite);

void BM_MaskedWrite(benchmark::State &state) {
  CLoadedMap map;
  map.parser.SetIntValue("FrameMerge", 1, false);
  map.port.ResetCounters();
  // This writes the value already set before the loop; reads/op shows how many port reads such a
  // write costs.
  for (auto _ : state) map.parser.SetIntValue("FrameMerge", 1, false);
  ReportTransactions(state, map.port);
}
BENCHMARK(BM_MaskedWrite);

void BM_EnumReadWithName(benchmark::State &state) {
  CLoadedMap map;
  char szName[64];
  int64_t nValue = 0;
  map.parser.GetEnumValue("FrameChunkSource", szName, sizeof szName, &nValue, nullptr, true);
  map.port.ResetCounters();
  for (auto _ : state) {
    map.parser.GetEnumValue("FrameChunkSource", szName, sizeof szName, &nValue, nullptr, true);
    benchmark::DoNotOptimize(nValue);
  }
  ReportTransactions(state, map.port);
}
BENCHMARK(BM_EnumReadWithName);

void BM_Load1MB(benchmark::State &state) {
  const std::string strXml = LargeXml();
  CFakePort port;
  CXmlParser parser(&port);
  for (auto _ : state) {
    // The text is built outside the loop and the parser is reused, so each pass loads over the
    // previous description.
    const int nRet = parser.LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size()));
    benchmark::DoNotOptimize(nRet);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(strXml.size()));
}
BENCHMARK(BM_Load1MB)->Unit(benchmark::kMillisecond);

void BM_FirstReadOfLastNodeIn1MB(benchmark::State &state) {
  const std::string strXml = LargeXml();
  CFakePort port;
  CXmlParser parser(&port);
  for (auto _ : state) {
    // A reload before each read makes it a first read again; pausing keeps the load out of the
    // time.
    state.PauseTiming();
    parser.LoadXml(strXml.data(), static_cast<uint32_t>(strXml.size()));
    state.ResumeTiming();
    int64_t nValue = 0;
    parser.GetIntValue("Filler5000", &nValue, false);
    benchmark::DoNotOptimize(nValue);
  }
}
// The count is fixed because the untimed load still takes real time: left to itself, the library
// could ask for very many passes to fill its minimum time.
BENCHMARK(BM_FirstReadOfLastNodeIn1MB)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
