// Record ids and clock stamps as their bytes and as the texts every row stores them in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::base {

// A record id as its 16 bytes; stored as lower-case hyphenated UUID text.
using RecordId = std::array<uint8_t, 16>;

// A clock stamp as a request's clock hands it out; stored as its 21-character text.
struct ClockStamp {
  uint64_t ms = 0;
  uint16_t counter = 0;
};

// The 36-character lower-case hyphenated text of 16 bytes (8-4-4-4-12 hex digits).
std::string id_text(const RecordId& id);
inline constexpr size_t kIdTextSize = 36;
// The same text written into `out`, which has room for kIdTextSize characters.
void write_id_text(const RecordId& id, char* out);
// The 16 bytes of a text id_text writes; none for any other text (upper-case digits, other
// hyphens, other lengths), which no id's text equals byte for byte.
std::optional<RecordId> read_id_text(std::string_view text);

// A clock stamp as text: 16 lower-case hex digits of the milliseconds, "-", 4 of the counter,
// so that text order is time order (always 21 characters).
std::string format_hlc(uint64_t ms, uint16_t counter);
inline std::string format_hlc(const ClockStamp& s) { return format_hlc(s.ms, s.counter); }
inline constexpr size_t kHlcTextSize = 21;

// The stamp a text begins with: 16 lower-case hex digits, "-", 4 lower-case hex digits, then
// anything (a row's stamp carries its writer after "@"); none for any other text.
std::optional<ClockStamp> read_hlc_prefix(std::string_view text);

}  // namespace zelmor::base
