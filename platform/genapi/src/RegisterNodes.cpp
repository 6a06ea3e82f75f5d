// Register nodes: address and length evaluation, the register cache, and the
// integer, bit-field, float, string and raw register kinds.
#include <tinyxml2.h>

#include <cfloat>
#include <cstring>

#include "Internal.h"

namespace ZtGenApiImpl {

namespace {

// Largest register the engine reads or writes in one piece.
constexpr int64_t kMaxRegisterLength = 16 * 1024 * 1024;

// A shift by 64 is undefined in C++, so full width is handled apart. A width of 12 gives 0xFFF.
uint64_t FieldMask(unsigned nWidth) { return nWidth >= 64 ? ~0ULL : ((1ULL << nWidth) - 1); }

// Reads the bytes from the most significant one down: 12 34 gives 0x1234 in big-endian and 0x3412
// in little-endian order. The word holds 8 bytes, so nLength must not exceed 8.
uint64_t BytesToWord(const uint8_t *p, int64_t nLength, bool bBigEndian) {
  uint64_t w = 0;
  for (int64_t i = 0; i < nLength; ++i) {
    const uint64_t b = p[bBigEndian ? i : nLength - 1 - i];
    w = (w << 8) | b;
  }
  return w;
}

// The inverse of BytesToWord. It starts with the lowest byte of w; bits beyond nLength bytes are
// dropped.
void WordToBytes(uint64_t w, uint8_t *p, int64_t nLength, bool bBigEndian) {
  for (int64_t i = 0; i < nLength; ++i) {
    const uint8_t b = static_cast<uint8_t>(w >> (8 * i));
    p[bBigEndian ? nLength - 1 - i : i] = b;
  }
}

}  // namespace

// ---- common register part ----

void CRegisterNode::Load(CLoader &ld, const CElem &e) {
  // The address is a sum of parts: constants, node values and inline formulas, plus index terms.
  // The parts are collected here and added up in Address on each access.
  for (const tinyxml2::XMLElement *p : e.All("Address"))
    m_vecAddress.push_back({ld.Int(*this, ElementText(p), "Address"), nullptr});
  for (CNode *p : ld.RefAll(*this, e, "pAddress")) {
    if (!p->IsNumeric()) ld.Fail(*this, "pAddress names '" + p->Name() + "', which has no numeric value");
    m_vecAddress.push_back({0, p});
  }
  int nInline = 0;
  for (const tinyxml2::XMLElement *p : e.All("IntSwissKnife")) {
    // The counter makes the internal names distinct, for example "Gain/Address0" and
    // "Gain/Address1". The node is added as hidden, so it stays out of the public lists.
    auto pNode = std::make_unique<CIntSwissKnifeNode>(m_map, m_strName + "/Address" + std::to_string(nInline++),
                                                      "IntSwissKnife");
    m_vecAddress.push_back({0, ld.AddHidden(std::move(pNode), p)});
  }
  for (const tinyxml2::XMLElement *p : e.All("pIndex")) {
    CIndexPart part{ld.Ref(*this, p), 0, nullptr, false};
    if (!part.pIndex->IsNumeric())
      ld.Fail(*this, "pIndex names '" + part.pIndex->Name() + "', which has no numeric value");
    // bHasOffset tells an explicit Offset of 0 from a missing one; Address uses the register's
    // length as the step in the second case.
    part.nOffset = ld.IntAttr(*this, p, "Offset", part.bHasOffset);
    const std::string strOffsetNode = ElementAttribute(p, "pOffset");
    if (!strOffsetNode.empty()) {
      // Find knows only public nodes already in the map, so these must have been added before
      // registers are loaded.
      part.pOffset = m_map.Find(strOffsetNode);
      if (!part.pOffset) ld.Fail(*this, "pOffset names the missing node '" + strOffsetNode + "'");
      if (!part.pOffset->IsNumeric())
        ld.Fail(*this, "pOffset names '" + strOffsetNode + "', which has no numeric value");
      part.bHasOffset = true;
    }
    m_vecIndex.push_back(part);
  }
  if (m_vecAddress.empty()) ld.Fail(*this, "has no Address, pAddress or IntSwissKnife");

  // pLength has priority over Length. A constant is checked once here, whereas a node's value can
  // change and is checked in Length each time.
  if (const tinyxml2::XMLElement *p = e.First("pLength")) {
    m_pLength = ld.Ref(*this, p);
    if (!m_pLength->IsNumeric())
      ld.Fail(*this, "pLength names '" + m_pLength->Name() + "', which has no numeric value");
  } else if (e.Has("Length")) {
    m_nLength = ld.Int(*this, e.Text("Length"), "Length");
    if (m_nLength < 1 || m_nLength > kMaxRegisterLength || !LengthAllowed(m_nLength))
      ld.Fail(*this, "has a Length of " + std::to_string(m_nLength) + " bytes, which it cannot take");
  } else {
    ld.Fail(*this, "has neither Length nor pLength");
  }
  // The other methods use m_pPort without testing it, so loading has to leave a port here.
  m_pPort = ld.PortRef(*this, e);

  if (e.Has("AccessMode")) {
    const std::string s = e.Text("AccessMode");
    if (s == "RO")
      m_eMode = RO;
    else if (s == "WO")
      m_eMode = WO;
    else if (s == "RW")
      m_eMode = RW;
    else
      ld.Fail(*this, "bad AccessMode '" + s + "'");
  }
  if (e.Has("Cachable")) {
    const std::string s = e.Text("Cachable");
    if (s == "NoCache")
      m_eCaching = NoCache;
    else if (s == "WriteThrough")
      m_eCaching = WriteThrough;
    else if (s == "WriteAround")
      m_eCaching = WriteAround;
    else
      ld.Fail(*this, "bad Cachable '" + s + "'");
  }
  if (e.Has("Endianess")) {
    const std::string s = e.Text("Endianess");
    if (s == "BigEndian")
      m_eEndian = BigEndian;
    else if (s == "LittleEndian")
      m_eEndian = LittleEndian;
    else
      ld.Fail(*this, "bad Endianess '" + s + "'");
  }
  if (e.Has("Sign")) {
    const std::string s = e.Text("Sign");
    if (s == "Signed")
      m_eSign = Signed;
    else if (s == "Unsigned")
      m_eSign = Unsigned;
    else
      ld.Fail(*this, "bad Sign '" + s + "'");
  }
  CNode::Load(ld, e);
  // Done last, so a register enters the map's list for cache invalidation only after it has loaded
  // without an error.
  m_map.AddRegister(this);
}

// The value depends on everything that enters the address or the length, which is what lets
// Terminals reach the registers behind an index. The limits depend on the length, because it sets
// the width of the number.
void CRegisterNode::Deps(EAspect eAspect, DepList &deps) const {
  CNode::Deps(eAspect, deps);
  if (eAspect == A_VALUE) {
    for (const CAddressPart &a : m_vecAddress)
      if (a.pNode) deps.push_back({a.pNode, A_VALUE});
    for (const CIndexPart &i : m_vecIndex) {
      deps.push_back({i.pIndex, A_VALUE});
      if (i.pOffset) deps.push_back({i.pOffset, A_VALUE});
    }
  }
  if (m_pLength && (eAspect == A_VALUE || eAspect == A_MIN || eAspect == A_MAX)) deps.push_back({m_pLength, A_VALUE});
  // BaseAccess combines the register's mode with that of its port.
  if (eAspect == A_ACCESS) deps.push_back({m_pPort, A_ACCESS});
}

void CRegisterNode::Writing(std::vector<CNode *> &out) const { out.push_back(m_pPort); }

// By default any length is accepted. Load and Length ask this in addition to their own range
// check.
bool CRegisterNode::LengthAllowed(int64_t) const { return true; }

// Evaluated anew for every access, as index nodes may have changed. With Address 0x1000 and an
// index of 3 at Offset 8, the result is 0x1000 + 24 = 0x1018.
int64_t CRegisterNode::Address(CCtx &ctx) {
  CDepthGuard guard(ctx);
  // The sum is unsigned so that it wraps without undefined behaviour. Negative parts still work:
  // 100 plus index -1 times 4 comes to 96.
  uint64_t nAddress = 0;
  for (const CAddressPart &a : m_vecAddress)
    nAddress += static_cast<uint64_t>(a.pNode ? a.pNode->GetInt(ctx) : a.nConst);
  for (const CIndexPart &i : m_vecIndex) {
    // A pOffset node comes before a constant Offset. With neither, the elements lie back to back
    // and the step is the register's own length.
    const int64_t nOffset = i.pOffset ? i.pOffset->GetInt(ctx) : i.bHasOffset ? i.nOffset : Length(ctx);
    nAddress += static_cast<uint64_t>(i.pIndex->GetInt(ctx)) * static_cast<uint64_t>(nOffset);
  }
  return static_cast<int64_t>(nAddress);
}

int64_t CRegisterNode::Length(CCtx &ctx) {
  if (!m_pLength) return m_nLength;
  const int64_t n = m_pLength->GetInt(ctx);
  // Callers size buffers by this value, so a length read from a node is refused here before
  // anything is allocated or copied.
  if (n < 1 || n > kMaxRegisterLength || !LengthAllowed(n))
    ThrowRuntime("Register '" + m_strName + "' has a length of " + std::to_string(n) + " bytes, which it cannot take");
  return n;
}

EAccessMode CRegisterNode::BaseAccess(CCtx &ctx) {
  const EAccessMode ePort = m_pPort->Access(ctx);
  // A port that is RW restricts nothing, so the register's own mode stands.
  return ePort == RW ? m_eMode : Combine(m_eMode, ePort);
}

bool CRegisterNode::CacheOverlaps(int64_t nAddress, int64_t nLength) const {
  if (!m_bCacheValid) return false;
  typedef unsigned __int128 U;
  // The end of a range near the top of the address space can exceed 64 bits, hence the wider type.
  // Ends are exclusive: with 4 bytes cached at 0x100, a write at 0x104 does not overlap, while one
  // at 0x102 does.
  const U a = static_cast<uint64_t>(nAddress), b = a + static_cast<uint64_t>(nLength);
  const U c = static_cast<uint64_t>(m_nCacheAddress), d = c + m_vecCache.size();
  return a < d && c < b;
}

bool CRegisterNode::Cached(int64_t nAddress, int64_t nLength, uint8_t *pBuffer) const {
  // Address and length must both match. When an index moves the register elsewhere, the old bytes
  // miss without having been invalidated. On a miss the buffer stays untouched, which ReadWord
  // makes use of.
  if (!CacheValid() || m_nCacheAddress != nAddress || static_cast<int64_t>(m_vecCache.size()) != nLength) return false;
  std::memcpy(pBuffer, m_vecCache.data(), static_cast<size_t>(nLength));
  return true;
}

void CRegisterNode::ReadBytes(CCtx &ctx, uint8_t *pBuffer, int64_t nLength) {
  const int64_t nAddress = Address(ctx);
  // bIgnoreCache skips the lookup only; the bytes then read from the port still refresh the cache
  // below.
  if (!ctx.bIgnoreCache && Cached(nAddress, nLength, pBuffer)) return;
  m_pPort->ReadBytes(pBuffer, nAddress, nLength);
  // Reached after the port has delivered the bytes, so a failed read stores nothing. WriteAround
  // registers are cached on reading as well.
  if (m_eCaching != NoCache) {
    m_vecCache.assign(pBuffer, pBuffer + nLength);
    m_nCacheAddress = nAddress;
    m_bCacheValid = true;
  }
}

void CRegisterNode::WriteBytes(CCtx &ctx, const uint8_t *pBuffer, int64_t nLength) {
  const int64_t nAddress = Address(ctx);
  // Whatever overlaps the written bytes no longer knows the device's state.
  m_bCacheValid = false;
  // Invalidation comes before the write: if the port throws halfway, the device's state is unknown
  // and no old bytes may remain in use.
  m_map.InvalidateOverlapping(this, nAddress, nLength);
  m_pPort->WriteBytes(pBuffer, nAddress, nLength);
  // With WriteThrough the written bytes become the cache. With WriteAround the cache stays
  // invalid, so the next read goes to the device.
  if (m_eCaching == WriteThrough) {
    m_vecCache.assign(pBuffer, pBuffer + nLength);
    m_nCacheAddress = nAddress;
    m_bCacheValid = true;
  }
}

void CRegisterNode::GetRaw(uint8_t *pBuffer, int64_t nLength, bool, CCtx &ctx) {
  CDepthGuard guard(ctx);
  const int64_t nOwn = Length(ctx);
  // Partial access is not supported: a null buffer or a length other than the register's current
  // one is refused.
  if (!pBuffer || nLength != nOwn)
    ThrowInvalidArgument("Register '" + m_strName + "' is read as a whole: " + std::to_string(nOwn) + " bytes");
  ReadBytes(ctx, pBuffer, nLength);
}

void CRegisterNode::SetRaw(const uint8_t *pBuffer, int64_t nLength, bool, CCtx &ctx) {
  {
    CDepthGuard guard(ctx);
    const int64_t nOwn = Length(ctx);
    if (!pBuffer || nLength != nOwn)
      ThrowInvalidArgument("Register '" + m_strName + "' is written as a whole: " + std::to_string(nOwn) + " bytes");
    WriteBytes(ctx, pBuffer, nLength);
  }
  // Reached only if the write succeeded, as in CNode::SetInt. It drops the caches of linked nodes,
  // while WriteBytes has dealt with overlapping addresses.
  m_map.OnWritten(this);
}

// ---- IntReg, MaskedIntReg and struct entries ----

void CIntRegCore::Load(CLoader &ld, const CElem &e) {
  CRegisterNode::Load(ld, e);
  if (e.Has("Representation")) m_eRepresentation = ParseRepresentation(ld, *this, e.Text("Representation"));
  m_strUnit = e.Text("Unit");
  // Without a mask the value takes up the whole register, and Field needs no bit numbers.
  if (!m_bMasked) return;
  const tinyxml2::XMLElement *pMain = e.Main();
  auto own = [pMain](const char *pName) { return pMain->FirstChildElement(pName); };
  // A struct entry's bits are its own; a MaskedIntReg's are in its element.
  if (own("Bit")) {
    // A single bit is a field whose two ends coincide, so Field gives it a width of 1.
    m_nLsb = m_nMsb = ld.Int(*this, ElementText(own("Bit")), "Bit");
  } else if (own("LSB") && own("MSB")) {
    m_nLsb = ld.Int(*this, ElementText(own("LSB")), "LSB");
    m_nMsb = ld.Int(*this, ElementText(own("MSB")), "MSB");
  } else {
    ld.Fail(*this, "has neither Bit nor LSB and MSB");
  }
  if (m_nLsb < 0 || m_nLsb > 63 || m_nMsb < 0 || m_nMsb > 63) ld.Fail(*this, "has a bit number outside 0 to 63");
  // With a constant length the bits can be checked now: a 2-byte register has bits 0 to 15, so bit
  // 16 fails. With pLength the check is left to Field.
  if (e.Has("Length") && !e.Has("pLength")) {
    const int64_t nLength = ld.Int(*this, e.Text("Length"), "Length");
    if (m_nLsb >= 8 * nLength || m_nMsb >= 8 * nLength) ld.Fail(*this, "has bits outside its register");
  }
}

// Turns the described bit numbers into a shift and a width for the word that BytesToWord builds.
// In a 4-byte big-endian register, LSB 31 and MSB 16 become 0 and 15, giving shift 0 and width 16.
void CIntRegCore::Field(int64_t nLength, unsigned &nLsb, unsigned &nWidth) const {
  if (!m_bMasked) {
    nLsb = 0;
    nWidth = static_cast<unsigned>(8 * nLength);
    return;
  }
  int64_t a = m_nLsb, b = m_nMsb;
  const int64_t nBits = 8 * nLength;
  if (a >= nBits || b >= nBits) ThrowRuntime("Node '" + m_strName + "' has bits outside its register");
  // Big-endian registers number their bits from the most significant one.
  if (m_eEndian == BigEndian) {
    a = nBits - 1 - a;
    b = nBits - 1 - b;
  }
  // The two ends may arrive in either order, and the width below needs the lower one first.
  if (a > b) std::swap(a, b);
  nLsb = static_cast<unsigned>(a);
  nWidth = static_cast<unsigned>(b - a + 1);
}

uint64_t CIntRegCore::ReadWord(CCtx &ctx, int64_t nLength, bool bForWrite) {
  // The buffer holds 8 bytes, so nLength must not exceed that. The zeros stand in for the
  // neighbouring bits when Cached finds nothing and leaves the buffer alone.
  uint8_t buf[8] = {0};
  // The other bits of a write-only register come from the cache, or are 0.
  if (bForWrite && OwnMode() == WO)
    Cached(Address(ctx), nLength, buf);
  else
    ReadBytes(ctx, buf, nLength);
  return BytesToWord(buf, nLength, m_eEndian == BigEndian);
}

int64_t CIntRegCore::DoGetInt(CCtx &ctx) {
  const int64_t nLength = Length(ctx);
  unsigned nLsb = 0, nWidth = 0;
  Field(nLength, nLsb, nWidth);
  uint64_t v = (ReadWord(ctx, nLength, false) >> nLsb) & FieldMask(nWidth);
  // Extends the sign by setting the bits above the field. A 4-bit field holding 1110 reads as 14;
  // its top bit is set, so the result is -2. A 64-bit field needs no extension.
  if (m_eSign == Signed && nWidth < 64 && (v >> (nWidth - 1)) & 1) v |= ~FieldMask(nWidth);
  return static_cast<int64_t>(v);
}

void CIntRegCore::DoSetInt(int64_t nValue, CCtx &ctx) {
  const int64_t nLength = Length(ctx);
  unsigned nLsb = 0, nWidth = 0;
  Field(nLength, nLsb, nWidth);
  uint64_t w = static_cast<uint64_t>(nValue);
  // A field smaller than its register needs a read first to keep the neighbouring bits; a
  // full-width value is written without one.
  if (nWidth < 8 * nLength) {
    const uint64_t nMask = FieldMask(nWidth) << nLsb;
    // Writing 5 to the 4-bit field at shift 4 of 0xABCD uses mask 0xF0 and gives 0xAB5D. Bits of
    // the value beyond the field are cut off.
    w = (ReadWord(ctx, nLength, true) & ~nMask) | ((w << nLsb) & nMask);
  }
  uint8_t buf[8];
  WordToBytes(w, buf, nLength, m_eEndian == BigEndian);
  WriteBytes(ctx, buf, nLength);
}

int64_t CIntRegCore::IntMin(CCtx &ctx) {
  unsigned nLsb = 0, nWidth = 0;
  Field(Length(ctx), nLsb, nWidth);
  int64_t n = 0;
  // A signed 8-bit field starts at -128. Width 64 is handled apart because negating 2^63 does not
  // fit int64_t.
  if (m_eSign == Signed) n = nWidth >= 64 ? INT64_MIN : -static_cast<int64_t>(1ULL << (nWidth - 1));
  // An imposed minimum can only narrow the range: for a signed 8-bit field -100 takes effect and
  // -200 does not.
  return m_bImposedMin && m_nImposedMin > n ? m_nImposedMin : n;
}

int64_t CIntRegCore::IntMax(CCtx &ctx) {
  unsigned nLsb = 0, nWidth = 0;
  Field(Length(ctx), nLsb, nWidth);
  int64_t n = 0;
  if (m_eSign == Signed)
    n = nWidth >= 64 ? INT64_MAX : static_cast<int64_t>((1ULL << (nWidth - 1)) - 1);
  else
    n = nWidth >= 63 ? INT64_MAX : static_cast<int64_t>((1ULL << nWidth) - 1);
  return m_bImposedMax && m_nImposedMax < n ? m_nImposedMax : n;
}

// ---- FloatReg ----

void CFloatRegCore::Load(CLoader &ld, const CElem &e) {
  CRegisterNode::Load(ld, e);
  if (e.Has("Representation")) m_eRepresentation = ParseRepresentation(ld, *this, e.Text("Representation"));
  m_strUnit = e.Text("Unit");
  if (e.Has("DisplayNotation")) m_eNotation = ParseDisplayNotation(ld, *this, e.Text("DisplayNotation"));
  if (e.Has("DisplayPrecision")) m_nPrecision = ld.Int(*this, e.Text("DisplayPrecision"), "DisplayPrecision");
}

// Registers of 4 bytes hold a float and any other length is treated as an 8-byte double. Byte
// order is settled in BytesToWord, so the bits just need reinterpreting.
double CFloatRegCore::DoGetFloat(CCtx &ctx) {
  const int64_t nLength = Length(ctx);
  uint8_t buf[8] = {0};
  ReadBytes(ctx, buf, nLength);
  const uint64_t w = BytesToWord(buf, nLength, m_eEndian == BigEndian);
  if (nLength == 4) {
    const uint32_t u = static_cast<uint32_t>(w);
    float f;
    // memcpy reinterprets the bits without breaking the aliasing rules: 0x3FC00000 becomes 1.5.
    std::memcpy(&f, &u, 4);
    return f;
  }
  double d;
  std::memcpy(&d, &w, 8);
  return d;
}

void CFloatRegCore::DoSetFloat(double dValue, CCtx &ctx) {
  const int64_t nLength = Length(ctx);
  uint64_t w = 0;
  if (nLength == 4) {
    // The value is rounded to the nearest float, so 0.1 reads back slightly different from a
    // 4-byte register.
    const float f = static_cast<float>(dValue);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    w = u;
  } else {
    std::memcpy(&w, &dValue, 8);
  }
  uint8_t buf[8];
  WordToBytes(w, buf, nLength, m_eEndian == BigEndian);
  WriteBytes(ctx, buf, nLength);
}

double CFloatRegCore::FloatMin(CCtx &ctx) {
  const double d = Length(ctx) == 4 ? -FLT_MAX : -DBL_MAX;
  // As with integers, an imposed limit counts only where it is tighter than what the register can
  // hold.
  return m_bImposedMin && m_dImposedMin > d ? m_dImposedMin : d;
}

double CFloatRegCore::FloatMax(CCtx &ctx) {
  const double d = Length(ctx) == 4 ? FLT_MAX : DBL_MAX;
  return m_bImposedMax && m_dImposedMax < d ? m_dImposedMax : d;
}

// ---- StringReg ----

std::string CStringRegCore::DoGetStr(CCtx &ctx) {
  const int64_t nLength = Length(ctx);
  std::vector<uint8_t> buf(static_cast<size_t>(nLength));
  ReadBytes(ctx, buf.data(), nLength);
  // The text ends at the first zero byte or, if there is none, at the end of the register.
  size_t n = 0;
  while (n < buf.size() && buf[n]) ++n;
  return std::string(reinterpret_cast<const char *>(buf.data()), n);
}

// The text is written with zero bytes after it up to the register's length.
void CStringRegCore::DoSetStr(const std::string &strValue, CCtx &ctx) {
  const int64_t nLength = Length(ctx);
  // Text as long as the register is accepted and then has no zero byte after it, which DoGetStr
  // copes with.
  if (static_cast<int64_t>(strValue.size()) > nLength)
    ThrowOutOfRange("string of " + std::to_string(strValue.size()) + " bytes is longer than register '" + m_strName +
                    "' (" + std::to_string(nLength) + " bytes)");
  std::vector<uint8_t> buf(static_cast<size_t>(nLength), 0);
  std::memcpy(buf.data(), strValue.data(), strValue.size());
  WriteBytes(ctx, buf.data(), nLength);
}

// ---- Register ----

gcstring CRawRegisterNode::ToString(bool Verify, bool IgnoreCache) {
  CGuard g(Lock());
  CCtx ctx;
  const int64_t nLength = Length(ctx);
  std::vector<uint8_t> buf(static_cast<size_t>(nLength));
  Get(buf.data(), nLength, Verify, IgnoreCache);
  static const char kHex[] = "0123456789abcdef";
  // Two digits per byte in address order, whatever the endianness: the bytes 0A FF give "0x0aff".
  // FromString accepts the same form.
  std::string s = "0x";
  for (uint8_t b : buf) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

void CRawRegisterNode::FromString(const gcstring &ValueStr, bool Verify) {
  CGuard g(Lock());
  CCtx ctx;
  const int64_t nLength = Length(ctx);
  const std::string &s = ValueStr.str();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The digits must cover the register exactly, so a 2-byte register takes 6 characters such as
  // "0x0aff". Shorter input is not padded.
  if (s.size() != 2 + 2 * static_cast<size_t>(nLength) || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
    ThrowInvalidArgument("'" + s + "' is no hexadecimal image of register '" + m_strName + "'");
  std::vector<uint8_t> buf(static_cast<size_t>(nLength));
  for (size_t i = 0; i < buf.size(); ++i) {
    const int hi = nibble(s[2 + 2 * i]), lo = nibble(s[3 + 2 * i]);
    // Digits are checked while the buffer is filled and Set comes after the loop, so a bad digit
    // anywhere means that nothing is written.
    if (hi < 0 || lo < 0) ThrowInvalidArgument("'" + s + "' is no hexadecimal image of register '" + m_strName + "'");
    buf[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  Set(buf.data(), nLength, Verify);
}

}  // namespace ZtGenApiImpl
