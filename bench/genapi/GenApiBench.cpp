// Speed of the node-map engine: integer feature reads through the surface
// (cached and uncached) against a port without latency, loading a 1 MB
// description, and formula evaluations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZtFormula.h"
#include "ZtGenApi.h"

namespace {

// Register memory with no latency and no bookkeeping.
class CMemoryPort : public GenApi::IPort {
 public:
  // An address is used directly as an index, so address plus length must stay within these
  // 1,048,576 zeroed bytes.
  CMemoryPort() : m_bytes(1 << 20, 0) {}
  GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
  void Read(void *pBuffer, int64_t nAddress, int64_t nLength) override {
    std::memcpy(pBuffer, m_bytes.data() + nAddress, static_cast<size_t>(nLength));
  }
  void Write(const void *pBuffer, int64_t nAddress, int64_t nLength) override {
    std::memcpy(m_bytes.data() + nAddress, pBuffer, static_cast<size_t>(nLength));
  }
  void SetBE32(int64_t nAddress, uint32_t v) {
    // The most significant byte goes to the lowest address, as the BigEndian registers expect: 640
    // is 0x280 and is stored as 00 00 02 80.
    for (int i = 0; i < 4; ++i) m_bytes[static_cast<size_t>(nAddress + i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

 private:
  std::vector<uint8_t> m_bytes;
};

const char *kHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<RegisterDescription ModelName=\"Bench\" VendorName=\"Zt\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
    "SchemaSubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";

// Returns one 4-byte big-endian register node on the port named Device. strExtra must be complete
// XML elements, since it is pasted unchanged between the port and the byte order.
std::string Register(const std::string &strName, uint32_t nAddress, const std::string &strExtra = "") {
  return "  <IntReg Name=\"" + strName + "\">\n    <Address>0x" +
         [&] {
           char buf[16];
           // The digits are written without a prefix because the text before them already ends in
           // 0x; eight digits and the terminator fit the buffer.
           std::snprintf(buf, sizeof buf, "%X", nAddress);
           return std::string(buf);
         }() +
         "</Address>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n" + strExtra +
         "    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
}

// A description shaped like a large camera's: per feature an Integer over a
// register with a computed maximum, an enumeration, a converter, tool tips.
std::string MakeDescription(size_t nTargetBytes) {
  std::string strXml = kHeader;
  std::string strCategory = "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  std::string strBody;
  // Only the body is measured against the target, and the header and category come on top, so the
  // result is always larger than nTargetBytes.
  for (int i = 0; strBody.size() < nTargetBytes; ++i) {
    const std::string n = std::to_string(i);
    // Each feature owns a 0x20-byte block and uses its first 16 bytes for four registers. Feature
    // 1 has its value at 0x1020, limit at 0x1024, mode at 0x1028 and time at 0x102C.
    const uint32_t nBase = 0x1000 + 0x20 * static_cast<uint32_t>(i);
    // The category lists every feature by name ahead of the nodes themselves, so it grows in a
    // string of its own and is joined to the body after the loop.
    strCategory += "    <pFeature>Feature" + n + "</pFeature>\n";
    strBody += "  <Integer Name=\"Feature" + n + "\">\n    <ToolTip>Feature number " + n +
               " of the benchmark description, with a register and a computed maximum.</ToolTip>\n"
               "    <pValue>Feature" +
               n + "Reg</pValue>\n    <Min>0</Min>\n    <pMax>Feature" + n +
               "Max</pMax>\n    <Inc>2</Inc>\n  </Integer>\n";
    // The invalidator ties the register's cached value to the mode node: a change of the mode
    // makes the cached value stale.
    strBody += Register("Feature" + n + "Reg", nBase, "    <pInvalidator>Mode" + n + "</pInvalidator>\n");
    // Adding 1 to M keeps the divisor above zero for the Off entry, whose value is 0. With L = 100
    // and M = 1 the maximum is 100 / 2 - 0 = 50.
    strBody += "  <IntSwissKnife Name=\"Feature" + n + "Max\">\n    <pVariable Name=\"L\">Limit" + n +
               "</pVariable>\n    <pVariable Name=\"M\">Mode" + n +
               "</pVariable>\n    <Formula>L / (M + 1) - (L % 2)</Formula>\n"
               "  </IntSwissKnife>\n";
    strBody += Register("Limit" + n, nBase + 4);
    strBody += "  <Enumeration Name=\"Mode" + n +
               "\">\n"
               "    <EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>\n"
               "    <EnumEntry Name=\"Once\"><Value>1</Value></EnumEntry>\n"
               "    <EnumEntry Name=\"Continuous\"><Value>2</Value></EnumEntry>\n"
               "    <pValue>Mode" +
               n + "Reg</pValue>\n  </Enumeration>\n";
    strBody += Register("Mode" + n + "Reg", nBase + 8);
    // The two formulas are inverses, so a value survives a write and a read: 100 us is stored as
    // 800 and read back as 100.
    strBody += "  <Float Name=\"Time" + n + "\">\n    <pValue>Time" + n +
               "Conv</pValue>\n    <Unit>us</Unit>\n  </Float>\n"
               "  <Converter Name=\"Time" +
               n +
               "Conv\">\n    <FormulaTo>FROM * 8</FormulaTo>\n"
               "    <FormulaFrom>TO / 8</FormulaFrom>\n    <pValue>Time" +
               n + "Reg</pValue>\n  </Converter>\n";
    strBody += Register("Time" + n + "Reg", nBase + 12);
  }
  // The port node must carry the name Device, because each register above refers to it by that
  // name.
  strXml += strCategory + "  </Category>\n" + strBody + "  <Port Name=\"Device\"/>\n</RegisterDescription>\n";
  return strXml;
}

// WidthMax and PayloadSize are computed from other nodes, so reading them reaches further
// registers. Width depends on WidthMax only through its limit.
const std::string kSmall =
    std::string(kHeader) +
    "<Integer Name=\"Width\"><pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax><Inc>4</Inc></Integer>" +
    Register("WidthReg", 0x100) +
    "<IntSwissKnife Name=\"WidthMax\"><pVariable Name=\"S\">SensorWidth</pVariable>"
    "<pVariable Name=\"O\">OffsetX</pVariable><Formula>S - O</Formula></IntSwissKnife>" +
    Register("SensorWidth", 0x104) + Register("OffsetX", 0x108) +
    "<IntSwissKnife Name=\"PayloadSize\"><pVariable Name=\"W\">Width</pVariable>"
    "<pVariable Name=\"H\">Height</pVariable><Formula>W * H</Formula></IntSwissKnife>" +
    Register("Height", 0x10C) + "<Port Name=\"Device\"/></RegisterDescription>";

struct CSmallMap {
  // The registers are filled before the map is connected. OffsetX at 0x108 is left at zero, so the
  // largest width is 1280 - 0 = 1280.
  CSmallMap() {
    port.SetBE32(0x100, 640);
    port.SetBE32(0x104, 1280);
    port.SetBE32(0x10C, 480);
    ref._LoadXMLFromString(kSmall);
    ref._Connect(&port, "Device");
  }
  // Declared before the map, so it is destroyed after it; the map is given this object's address
  // in _Connect.
  CMemoryPort port;
  GenApi::CNodeMapRef ref;
};

void BM_IntegerReadCached(benchmark::State &state) {
  CSmallMap m;
  GenApi::CIntegerPtr width = m.ref._GetNode("Width");
  // The register does not change inside the loop, so the cached value stays valid from one pass to
  // the next.
  for (auto _ : state) benchmark::DoNotOptimize(width->GetValue());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegerReadCached);

void BM_IntegerReadUncached(benchmark::State &state) {
  CSmallMap m;
  GenApi::CIntegerPtr width = m.ref._GetNode("Width");
  // The first argument leaves out the limit check and the second bypasses the cache, which makes
  // the port read part of every pass.
  for (auto _ : state) benchmark::DoNotOptimize(width->GetValue(false, true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegerReadUncached);

// A verified read also evaluates the limits (a SwissKnife for the maximum).
void BM_IntegerReadVerifiedCached(benchmark::State &state) {
  CSmallMap m;
  GenApi::CIntegerPtr width = m.ref._GetNode("Width");
  // The value 640 passes the check: it lies between 16 and 1280, and 640 - 16 = 624 is a multiple
  // of the increment 4.
  for (auto _ : state) benchmark::DoNotOptimize(width->GetValue(true, false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegerReadVerifiedCached);

void BM_SwissKnifeReadUncached(benchmark::State &state) {
  CSmallMap m;
  // The formula needs both Width and Height, so one read here covers two registers and gives 640 *
  // 480 = 307200.
  GenApi::CIntegerPtr payload = m.ref._GetNode("PayloadSize");
  for (auto _ : state) benchmark::DoNotOptimize(payload->GetValue(false, true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwissKnifeReadUncached);

void BM_IntegerWrite(benchmark::State &state) {
  CSmallMap m;
  GenApi::CIntegerPtr width = m.ref._GetNode("Width");
  int64_t n = 0;
  // The mask keeps the factor in 0 to 63, so the values run from 16 to 268 in steps of 4. They
  // meet the minimum, the increment and the maximum of 1280, and each write differs from the one
  // before.
  for (auto _ : state) width->SetValue(16 + 4 * (++n & 63));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegerWrite);

void BM_LoadDescription1MB(benchmark::State &state) {
  // Built once outside the loop, so that only loading is timed.
  const std::string strXml = MakeDescription(1 << 20);
  size_t nNodes = 0;
  for (auto _ : state) {
    // A new map per pass makes each load start from nothing; its destruction at the end of the
    // pass is timed as well.
    GenApi::CNodeMapRef ref;
    ref._LoadXMLFromString(strXml);
    nNodes = ref._GetPtr()->GetNumNodes();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strXml.size()));
  state.counters["nodes"] = static_cast<double>(nNodes);
  // Reports the real size, which exceeds the 1 MB target by the header, the category and the tail.
  state.counters["bytes"] = static_cast<double>(strXml.size());
}
BENCHMARK(BM_LoadDescription1MB)->Unit(benchmark::kMillisecond);

void BM_FormulaIntegerParsedOnce(benchmark::State &state) {
  ZtFormula::CFormula f;
  // The shift and mask take 8 out of 0x01080001, so the result is 640 * 480 * 8 / 8 = 307200.
  f.Parse("W * H * ((PF >> 16) & 0xFF) / 8", ZtFormula::EMode::Integer);
  // The values carry no names; they stand in the order in which the formula first mentions W, H
  // and PF.
  std::vector<ZtFormula::CValue> values = {ZtFormula::CValue(int64_t{640}), ZtFormula::CValue(int64_t{480}),
                                           ZtFormula::CValue(int64_t{0x01080001})};
  ZtFormula::CValue r;
  for (auto _ : state) {
    f.Evaluate(values, r);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaIntegerParsedOnce);

void BM_FormulaDoubleParsedOnce(benchmark::State &state) {
  ZtFormula::CFormula f;
  // A single equals sign is a comparison in this formula language. With EN = 1, AFR = 30 and ET =
  // 2000 the limit is 500, so the condition holds and the result is 30.
  f.Parse("(EN = 1) && (AFR < 1000000 / ET) ? AFR : 1000000 / ET", ZtFormula::EMode::Double);
  std::vector<ZtFormula::CValue> values = {ZtFormula::CValue(1.0), ZtFormula::CValue(30.0), ZtFormula::CValue(2000.0)};
  ZtFormula::CValue r;
  for (auto _ : state) {
    f.Evaluate(values, r);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaDoubleParsedOnce);

// Uses the same formula and values as BM_FormulaIntegerParsedOnce, but hands over the text and the
// named variables on every call, so the difference between the two is the cost of not keeping a
// parsed formula.
void BM_FormulaIntegerOneShot(benchmark::State &state) {
  const std::map<std::string, ZtFormula::CValue> vars = {{"W", ZtFormula::CValue(int64_t{640})},
                                                         {"H", ZtFormula::CValue(int64_t{480})},
                                                         {"PF", ZtFormula::CValue(int64_t{0x01080001})}};
  ZtFormula::CValue r;
  for (auto _ : state) {
    ZtFormula::Evaluate("W * H * ((PF >> 16) & 0xFF) / 8", vars, ZtFormula::EMode::Integer, r);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaIntegerOneShot);

}  // namespace

BENCHMARK_MAIN();
