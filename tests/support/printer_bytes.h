// Bytes written the way printer manuals write them, for tests of what a printer is sent.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zelmor::testing {

// "1B 40 0A": two upper-case hex digits per byte, separated by blanks.
inline std::string spaced_hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

}  // namespace zelmor::testing
