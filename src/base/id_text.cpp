// Id and stamp texts.
#include "base/id_text.h"

#include <array>

namespace zelmor::base {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// The value of each byte as a lower-case hex digit, -1 for every other byte: one look-up per
// digit, since every stored id is read back through here (a catalogue read is tens of
// thousands of them).
constexpr std::array<int8_t, 256> kDigitOf = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 16; ++i) t[static_cast<uint8_t>(kHex[i])] = static_cast<int8_t>(i);
  return t;
}();
}  // namespace

void write_id_text(const RecordId& id, char* out) {
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[id[i] >> 4];
    *out++ = kHex[id[i] & 0x0f];
  }
}

std::optional<RecordId> read_id_text(std::string_view text) {
  if (text.size() != kIdTextSize || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return std::nullopt;
  }
  RecordId id{};
  size_t at = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the hyphen, checked above
    const int hi = kDigitOf[static_cast<uint8_t>(text[at])];
    const int lo = kDigitOf[static_cast<uint8_t>(text[at + 1])];
    if ((hi | lo) < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return id;
}

std::string id_text(const RecordId& id) {
  std::string out(kIdTextSize, '\0');
  write_id_text(id, out.data());
  return out;
}

std::string format_hlc(uint64_t ms, uint16_t counter) {
  std::string out(21, '0');
  for (int i = 15; i >= 0; --i, ms >>= 4) out[static_cast<size_t>(i)] = kHex[ms & 0x0f];
  out[16] = '-';
  for (int i = 20; i >= 17; --i, counter = static_cast<uint16_t>(counter >> 4)) {
    out[static_cast<size_t>(i)] = kHex[counter & 0x0f];
  }
  return out;
}

std::optional<ClockStamp> read_hlc_prefix(std::string_view text) {
  if (text.size() < kHlcTextSize || text[16] != '-') return std::nullopt;
  ClockStamp s;
  for (size_t i = 0; i < kHlcTextSize; ++i) {
    if (i == 16) continue;
    const int digit = kDigitOf[static_cast<uint8_t>(text[i])];
    if (digit < 0) return std::nullopt;
    if (i < 16) {
      s.ms = s.ms << 4 | static_cast<uint64_t>(digit);
    } else {
      s.counter = static_cast<uint16_t>(s.counter << 4 | digit);
    }
  }
  return s;
}

}  // namespace zelmor::base
