/*
 * Splits the URL of a device description into file name, address and length. The scheme is checked
 * first, then the optional slashes and the query are cut off, and what remains must have exactly
 * two semicolons. Each refusal puts a reason in sWhy, and the caller's url is written only once
 * all checks have passed.
 */
#include "PortUrl.h"

#include <cctype>

namespace {

bool ParseHex(const std::string &sText, uint64_t &iValue) {
  size_t nPos = 0;
  // A bare "0x" keeps its prefix here and then fails on the x, so it is not read as 0.
  if (sText.size() > 2 && sText[0] == '0' && (sText[1] == 'x' || sText[1] == 'X')) nPos = 2;
  if (nPos == sText.size()) return false;
  uint64_t iResult = 0;
  for (; nPos < sText.size(); ++nPos) {
    const unsigned char c = static_cast<unsigned char>(sText[nPos]);
    if (!std::isxdigit(c)) return false;
    // The next shift moves the value up by four bits, so the top four must still be empty.
    if (iResult >> 60 != 0) return false;  // would overflow 64 bits
    const unsigned nDigit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    iResult = iResult << 4 | nDigit;
  }
  iValue = iResult;
  return true;
}

}  // namespace

bool ParseLocalPortUrl(const std::string &sUrl, CPortUrl &url, std::string &sWhy) {
  const size_t nColon = sUrl.find(':');
  if (nColon == std::string::npos) {
    sWhy = "no scheme";
    return false;
  }
  std::string sScheme = sUrl.substr(0, nColon);
  for (char &c : sScheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (sScheme != "local") {
    sWhy = "the description is not held by the device (scheme \"" + sUrl.substr(0, nColon) + "\")";
    return false;
  }
  std::string sRest = sUrl.substr(nColon + 1);
  if (sRest.compare(0, 3, "///") == 0) sRest.erase(0, 3);
  const size_t nQuery = sRest.find('?');
  if (nQuery != std::string::npos) sRest.erase(nQuery);

  const size_t nFirst = sRest.find(';');
  const size_t nSecond = nFirst == std::string::npos ? std::string::npos : sRest.find(';', nFirst + 1);
  // The second half of the test refuses a third semicolon, so a name containing one is not split
  // wrongly.
  if (nSecond == std::string::npos || sRest.find(';', nSecond + 1) != std::string::npos) {
    sWhy = "expected name;address;length";
    return false;
  }
  CPortUrl parsed;
  parsed.sFileName = sRest.substr(0, nFirst);
  if (parsed.sFileName.empty()) {
    sWhy = "no file name";
    return false;
  }
  if (!ParseHex(sRest.substr(nFirst + 1, nSecond - nFirst - 1), parsed.iAddress)) {
    sWhy = "the address is not a hexadecimal number";
    return false;
  }
  if (!ParseHex(sRest.substr(nSecond + 1), parsed.iLength)) {
    sWhy = "the length is not a hexadecimal number";
    return false;
  }
  if (parsed.iLength == 0) {
    sWhy = "the description is empty (length 0)";
    return false;
  }
  // Unsigned addition wraps: 0xFFFFFFFFFFFFFFF0 plus 0x20 gives 0x10, which is below the address
  // and is refused.
  if (parsed.iAddress + parsed.iLength < parsed.iAddress) {
    sWhy = "address and length run past the end of the address space";
    return false;
  }
  url = parsed;
  return true;
}
