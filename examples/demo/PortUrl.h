// The URL of a port's description: "local:[///]name;address;length[?query]",
// the scheme in any letter case, address and length hexadecimal.
#pragma once

#include <cstdint>
#include <string>

struct CPortUrl {
  std::string sFileName;
  uint64_t iAddress = 0;
  uint64_t iLength = 0;
};

bool ParseLocalPortUrl(const std::string &sUrl, CPortUrl &url, std::string &sWhy);
