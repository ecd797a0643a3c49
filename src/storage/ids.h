// Text forms of record ids and clock stamps, shared by storage and the API (which builds ids).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zelmor {

namespace storage {

// A record id as its 16 bytes; stored as lower-case hyphenated UUID text.
using RecordId = std::array<uint8_t, 16>;

// A clock stamp as the request's clock hands it out; stored as its 21-character text.
struct ClockStamp {
  uint64_t ms = 0;
  uint16_t counter = 0;
};

}  // namespace storage

// 16 bytes as lower-case hyphenated UUID text (8-4-4-4-12 hex digits).
inline std::string format_uuid(const std::array<uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

// A clock stamp as text: 16 lower-case hex digits of the milliseconds, "-", 4 of the counter,
// so that text order is time order (always 21 characters).
inline std::string format_hlc(uint64_t ms, uint16_t counter) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(21, '0');
  for (int i = 15; i >= 0; --i, ms >>= 4) out[static_cast<size_t>(i)] = kHex[ms & 0x0f];
  out[16] = '-';
  for (int i = 20; i >= 17; --i, counter = static_cast<uint16_t>(counter >> 4)) {
    out[static_cast<size_t>(i)] = kHex[counter & 0x0f];
  }
  return out;
}

}  // namespace zelmor
