// MD5 after RFC 1321: 64-byte blocks, four rounds of sixteen steps.
#include "Tools/MD5.h"

#include <cstring>

namespace ZtLcTools {

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four counts repeat within each round of sixteen steps. All lie between 4 and 23, inside the
// range RotateLeft needs.
constexpr uint32_t kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                 14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                 4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// nBits must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateLeft(uint32_t nValue, uint32_t nBits) { return (nValue << nBits) | (nValue >> (32 - nBits)); }

}  // namespace

MD5::MD5() {
  m_aState[0] = 0x67452301;
  m_aState[1] = 0xefcdab89;
  m_aState[2] = 0x98badcfe;
  m_aState[3] = 0x10325476;
}

MD5::MD5(const std::string &strText) : MD5() {
  update(strText.data(), strText.size());
  finalize();
}

// Mixes one 64-byte block into m_aState and leaves m_aBuffer and m_nCount alone, so update can
// pass either the buffer or the caller's bytes directly.
void MD5::Transform(const uint8_t *pBlock) {
  uint32_t aWords[16];
  for (int i = 0; i < 16; ++i) {
    // Building words from single bytes, lowest first, makes the result independent of host byte
    // order and of pBlock's alignment: 01 02 03 04 gives 0x04030201.
    aWords[i] = static_cast<uint32_t>(pBlock[i * 4]) | (static_cast<uint32_t>(pBlock[i * 4 + 1]) << 8) |
                (static_cast<uint32_t>(pBlock[i * 4 + 2]) << 16) | (static_cast<uint32_t>(pBlock[i * 4 + 3]) << 24);
  }
  uint32_t a = m_aState[0], b = m_aState[1], c = m_aState[2], d = m_aState[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f;
    uint32_t g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // From the second round on the words are read in a different order: i = 16, 17, 18 picks
      // words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The order matters: c takes b before b changes, and a is replaced last because the rotation
    // still needs its old value.
    const uint32_t nNext = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + aWords[g], kShift[i]);
    a = nNext;
  }
  m_aState[0] += a;
  m_aState[1] += b;
  m_aState[2] += c;
  m_aState[3] += d;
}

// Completes a partly filled buffer first, then hashes whole blocks straight from the input and
// keeps the tail. With 60 bytes buffered and 100 new ones, 4 fill the block, 64 are hashed
// directly and 32 stay buffered.
void MD5::update(const unsigned char *pInput, size_t nLength) {
  if (pInput == nullptr || nLength == 0 || m_bFinalized) return;
  size_t nIndex = static_cast<size_t>(m_nCount % 64);
  m_nCount += nLength;
  size_t nPos = 0;
  if (nIndex != 0) {
    const size_t nFill = 64 - nIndex;
    if (nLength < nFill) {
      std::memcpy(m_aBuffer + nIndex, pInput, nLength);
      return;
    }
    std::memcpy(m_aBuffer + nIndex, pInput, nFill);
    Transform(m_aBuffer);
    nPos = nFill;
  }
  for (; nPos + 64 <= nLength; nPos += 64) Transform(pInput + nPos);
  if (nPos < nLength) std::memcpy(m_aBuffer, pInput + nPos, nLength - nPos);
}

void MD5::update(const char *pInput, size_t nLength) {
  update(reinterpret_cast<const unsigned char *>(pInput), nLength);
}

MD5 &MD5::finalize() {
  if (m_bFinalized) return *this;
  // Taken before the padding, because update counts padding bytes too.
  const uint64_t nBits = m_nCount * 8;
  uint8_t aPadding[72] = {0x80};
  const size_t nIndex = static_cast<size_t>(m_nCount % 64);
  // Pads to 56 modulo 64, leaving 8 bytes for the length: 3 buffered bytes need 53, while 60 need
  // 60 and spill into a second block.
  const size_t nPad = nIndex < 56 ? 56 - nIndex : 120 - nIndex;
  update(aPadding, nPad);
  uint8_t aLength[8];
  for (int i = 0; i < 8; ++i) aLength[i] = static_cast<uint8_t>(nBits >> (8 * i));
  update(aLength, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m_aDigest[i * 4 + j] = static_cast<uint8_t>(m_aState[i] >> (8 * j));
  // Set last, since update ignores input once it is set and the padding passes through update.
  m_bFinalized = true;
  return *this;
}

std::string MD5::hexdigest() const {
  if (!m_bFinalized) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string strText(32, '0');
  for (int i = 0; i < 16; ++i) {
    strText[i * 2] = kDigits[m_aDigest[i] >> 4];
    strText[i * 2 + 1] = kDigits[m_aDigest[i] & 0x0F];
  }
  return strText;
}

}  // namespace ZtLcTools
