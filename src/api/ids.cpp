// Id parsing, issuing and the per-process tag.
#include "api/ids.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>

#include "base/text.h"

namespace zelmor::api {

namespace {

// Reads 32 hex digits, with hyphens exactly at 8-4-4-4-12 when `hyphens` is set.
std::optional<RecordId> read_digits(std::string_view s, bool hyphens) {
  // Fixing the length first keeps every later index in range: 32 digits plus, when set, 4 hyphens.
  if (s.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  RecordId id{};
  size_t pos = 0;
  for (size_t byte = 0; byte < 16; ++byte) {
    // Counted in bytes already read, so the hyphens fall at text positions 8, 13, 18 and 23.
    if (hyphens && (byte == 4 || byte == 6 || byte == 8 || byte == 10)) {
      if (s[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = base::hex_value(s[pos]);
    int lo = base::hex_value(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[byte] = static_cast<uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  return id;
}

// One above the largest 16-bit value, so every tag, 0 included, can be an override.
constexpr uint32_t kNoOverride = 0x10000;
std::atomic<uint32_t> g_tag_override{kNoOverride};

uint16_t draw_tag() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) == 1) return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  // No random source: the process id and the clock still tell two tills apart.
  auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The multiplication carries differences in the low bits upwards, which is why the top 16 bits
  // become the tag.
  uint64_t mixed = (now ^ (static_cast<uint64_t>(::getpid()) << 17)) * 0x9e3779b97f4a7c15ull;
  return static_cast<uint16_t>(mixed >> 48);
}

}  // namespace

std::optional<RecordId> parse_id(std::string_view text) {
  if (text.size() == 32) return read_digits(text, false);
  if (text.size() == 36) return read_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return read_digits(text.substr(1, 36), true);
  }
  constexpr std::string_view kUrn = "urn:uuid:";
  // The prefix must be lower case, though the digits may be either case.
  if (text.size() == kUrn.size() + 36 && text.starts_with(kUrn)) {
    return read_digits(text.substr(kUrn.size()), true);
  }
  return std::nullopt;
}

uint16_t process_id_tag() {
  uint32_t fixed = g_tag_override.load(std::memory_order_relaxed);
  if (fixed != kNoOverride) return static_cast<uint16_t>(fixed);
  // Initialised once even when several threads make the first call; an override set later still
  // wins, being tested first.
  static const uint16_t drawn = draw_tag();
  return drawn;
}

void set_process_id_tag_for_testing(uint16_t tag) { g_tag_override.store(tag); }

RecordId next_id(IdContext& ctx) {
  // Raised before use, so a fresh context's first id carries 1, in byte 13.
  ++ctx.seq;
  IdTail t{};
  for (int i = 0; i < 8; ++i)
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(ctx.seq >> (8 * (7 - i)));
  uint16_t tag = process_id_tag();
  t[8] = static_cast<uint8_t>(tag >> 8);
  t[9] = static_cast<uint8_t>(tag);
  // build_id overwrites bits 46-47 and 60-63 of seq, so ids on one base stay distinct while seq is
  // below 2^46.
  return build_id(ctx.base, t);
}

}  // namespace zelmor::api
