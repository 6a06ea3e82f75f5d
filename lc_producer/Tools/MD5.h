// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZtLcTools {

class MD5 {
 public:
  MD5();
  explicit MD5(const std::string &strText);

  // Adds bytes; a null pointer or a zero length adds nothing.
  void update(const unsigned char *pInput, size_t nLength);
  void update(const char *pInput, size_t nLength);
  // Pads and fixes the digest; later updates are ignored.
  MD5 &finalize();
  // The 16 digest bytes as 32 lowercase hexadecimal digits (empty before
  // finalize).
  std::string hexdigest() const;
  const uint8_t *digest() const { return m_aDigest; }

 private:
  void Transform(const uint8_t *pBlock);

  bool m_bFinalized = false;
  uint8_t m_aBuffer[64] = {};
  uint64_t m_nCount = 0;  // bytes added
  uint32_t m_aState[4] = {};
  uint8_t m_aDigest[16] = {};
};

}  // namespace ZtLcTools
