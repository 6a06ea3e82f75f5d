// Exceptions, access-mode combination and the text conversions of values.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Internal.h"

namespace GenICam_3_0 {

// Gives the node-map engine its exceptions, its rule for merging access modes and its conversions
// between numbers and text. Exceptions copy their texts and build the what() string once; the
// Throw helpers wrap them for callers holding a std::string. The Camera Link folder is
// process-wide state behind one mutex. The number parsers trim first and must consume the whole
// text, reporting failure by their result rather than by throwing.
GenericException::GenericException(const char *pDescription, const char *pSourceFileName, unsigned int nSourceLine)
    : GenericException(pDescription, pSourceFileName, nSourceLine, "GenericException") {}

GenericException::GenericException(const char *pDescription, const char *pSourceFileName, unsigned int nSourceLine,
                                   const char *pExceptionType)
    : m_strDescription(pDescription ? pDescription : ""),
      m_strSourceFile(pSourceFileName ? pSourceFileName : ""),
      m_nSourceLine(nSourceLine),
      m_strType(pExceptionType ? pExceptionType : "GenericException") {
  // Runs after the members are set, so null arguments are already replaced: a null description
  // gives " : AccessException" for that kind.
  m_strWhat = m_strDescription + " : " + m_strType;
}

// Under the Itanium C++ ABI this first non-inline virtual function puts the vtable and type
// information into this object file.
GenericException::~GenericException() noexcept = default;

const char *GenericException::GetDescription() const noexcept { return m_strDescription.c_str(); }
const char *GenericException::GetSourceFileName() const noexcept { return m_strSourceFile.c_str(); }
unsigned int GenericException::GetSourceLine() const noexcept { return m_nSourceLine; }
const char *GenericException::GetExceptionType() const noexcept { return m_strType.c_str(); }
const char *GenericException::what() const noexcept { return m_strWhat.c_str(); }

namespace {

// A local static is built on first use, so the lock also works for callers running during static
// initialization.
std::mutex &UtilitiesLock() {
  static std::mutex s_lock;
  return s_lock;
}

// Returns a reference to shared state: use it only while holding UtilitiesLock.
std::string &ProtocolFolder() {
  static std::string s_strFolder;
  return s_strFolder;
}

}  // namespace

void SetGenICamCLProtocolFolder(const gcstring &Path) {
  std::lock_guard<std::mutex> g(UtilitiesLock());
  // An empty Path clears the setting, so the environment variable counts again.
  ProtocolFolder() = Path.str();
}

gcstring GetGenICamCLProtocolFolder() {
  {
    std::lock_guard<std::mutex> g(UtilitiesLock());
    // The result is copied before the guard releases the lock.
    if (!ProtocolFolder().empty()) return ProtocolFolder();
  }
  const char *pValue = std::getenv("ZTCAM_GENICAM_CLPROTOCOL");
  // A variable that is set but empty passes this test and yields an empty folder.
  if (!pValue)
    throw RuntimeException(
        "GenICam CLProtocol folder not set. Call SetGenICamCLProtocolFolder(path) or set the environment variable "
        "ZTCAM_GENICAM_CLPROTOCOL");
  std::string strFolder = pValue;
  // Removes a single separator: "/cl//" becomes "/cl/".
  if (!strFolder.empty() && (strFolder.back() == '/' || strFolder.back() == '\\')) strFolder.pop_back();
  return strFolder;
}

}  // namespace GenICam_3_0

namespace GenApi_3_0 {

EAccessMode Combine(EAccessMode eFirst, EAccessMode eSecond) {
  if (eFirst == NI || eSecond == NI) return NI;
  if (eFirst == NA || eSecond == NA) return NA;
  // Undefined is neutral: combined with RO it gives RO.
  if (eFirst == _UndefinedAccesMode) return eSecond;
  if (eSecond == _UndefinedAccesMode) return eFirst;
  // Must come before the next test, which would turn RO with WO into RO although no access is
  // left.
  if ((eFirst == RO && eSecond == WO) || (eFirst == WO && eSecond == RO)) return NA;
  if (eFirst == RO || eSecond == RO) return RO;
  if (eFirst == WO || eSecond == WO) return WO;
  return RW;
}

}  // namespace GenApi_3_0

namespace ZtGenApiImpl {

void ThrowAccess(const std::string &s) { throw GenICam_3_0::AccessException(s.c_str()); }
void ThrowRuntime(const std::string &s) { throw GenICam_3_0::RuntimeException(s.c_str()); }
void ThrowOutOfRange(const std::string &s) { throw GenICam_3_0::OutOfRangeException(s.c_str()); }
void ThrowInvalidArgument(const std::string &s) { throw GenICam_3_0::InvalidArgumentException(s.c_str()); }
void ThrowLogical(const std::string &s) { throw GenICam_3_0::LogicalErrorException(s.c_str()); }
void ThrowProperty(const std::string &s) { throw GenICam_3_0::PropertyException(s.c_str()); }

const char *AccessModeName(EAccessMode eMode) {
  switch (eMode) {
    case NI:
      return "NI";
    case NA:
      return "NA";
    case WO:
      return "WO";
    case RO:
      return "RO";
    case RW:
      return "RW";
    default:
      return "undefined";
  }
}

std::string IntToString(int64_t nValue, bool bHex) {
  char buf[32];
  if (bHex) {
    // Negative numbers show their two's complement: -1 gives 0xffffffffffffffff. The buffer
    // exceeds the longest result, so the error code needs no check.
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(nValue), 16);
    return "0x" + std::string(buf, res.ptr);
  }
  auto res = std::to_chars(buf, buf + sizeof buf, nValue);
  return std::string(buf, res.ptr);
}

static std::string Trimmed(const std::string &s) {
  // strchr also finds the terminator of its set, so zero bytes at either end are trimmed too.
  size_t b = 0, e = s.size();
  while (b < e && std::strchr(" \t\r\n", s[b])) ++b;
  while (e > b && std::strchr(" \t\r\n", s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool StringToInt(const std::string &strText, int64_t &nValue) {
  const std::string s = Trimmed(strText);
  if (s.empty()) return false;
  const char *p = s.data(), *pEnd = s.data() + s.size();
  bool bNeg = false;
  // Taken by hand, as from_chars accepts no plus sign, and no minus for unsigned types.
  if (*p == '+' || *p == '-') {
    bNeg = *p == '-';
    ++p;
  }
  int nBase = 10;
  // A bare "0x" stays decimal and fails below, because parsing stops at the x.
  if (pEnd - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    nBase = 16;
    p += 2;
  }
  uint64_t u = 0;
  auto res = std::from_chars(p, pEnd, u, nBase);
  if (res.ec != std::errc() || res.ptr != pEnd) return false;
  // Hexadecimal may use all 64 bits, so 0xFFFFFFFFFFFFFFFF gives -1; decimal must fit the signed
  // range.
  if (nBase == 10) {
    if (!bNeg && u > static_cast<uint64_t>(INT64_MAX)) return false;
    if (bNeg && u > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  }
  // Negating as unsigned avoids overflow for -9223372036854775808. nValue is untouched on failure.
  nValue = static_cast<int64_t>(bNeg ? 0 - u : u);
  return true;
}

std::string FloatToString(double dValue) {
  char buf[64];
  // Writes the shortest text that reads back as the same double, whatever the locale.
  auto res = std::to_chars(buf, buf + sizeof buf, dValue);
  return std::string(buf, res.ptr);
}

bool StringToFloat(const std::string &strText, double &dValue) {
  const std::string s = Trimmed(strText);
  if (s.empty()) return false;
  const char *p = s.data(), *pEnd = s.data() + s.size();
  // Hexadecimal goes through the integer parser: "0x10" gives 16.0.
  if (s.find_first_of("xX") != std::string::npos) {
    int64_t n = 0;
    if (!StringToInt(s, n)) return false;
    dValue = static_cast<double>(n);
    return true;
  }
  if (*p == '+') ++p;
  auto res = std::from_chars(p, pEnd, dValue);
  // Trailing text fails after dValue has been written, so use it only on true.
  return res.ec == std::errc() && res.ptr == pEnd;
}

}  // namespace ZtGenApiImpl
