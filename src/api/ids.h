// Record ids: the 16-byte layout every id shares, the per-operation id context fed by the
// server-wide counter, the fixed ids of seeded and fallback records, and id text.
//
// Layout of build_id(N, T) with N a 64-bit number (low 48 bits used) and T a 10-byte tail:
//   bytes 0-5   the low 48 bits of N, most significant byte first
//   byte  6     0x70 | (T[0] & 0x0f)      version 7
//   byte  7     T[1]
//   byte  8     0x80 | (T[2] & 0x3f)      variant 10
//   bytes 9-15  T[3] .. T[9]
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/ids.h"

namespace zelmor::api {

using storage::RecordId;
using IdTail = std::array<uint8_t, 10>;

constexpr RecordId build_id(uint64_t n, const IdTail& t) {
  RecordId id{};
  for (int i = 0; i < 6; ++i) id[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * (5 - i)));
  id[6] = static_cast<uint8_t>(0x70 | (t[0] & 0x0f));
  id[7] = t[1];
  id[8] = static_cast<uint8_t>(0x80 | (t[2] & 0x3f));
  for (size_t i = 3; i < 10; ++i) id[i + 6] = t[i];
  return id;
}

// An id of a seeded or fallback record: `n` leading, `filler` in every tail byte.
constexpr RecordId fixed_id(uint64_t n, uint8_t filler) {
  IdTail t{};
  t.fill(filler);
  return build_id(n, t);
}

inline constexpr RecordId kTenantId = fixed_id(1, 0x01);
inline constexpr RecordId kRegisterId = fixed_id(2, 0x02);
inline constexpr RecordId kNoShiftId = fixed_id(3, 0x03);
inline constexpr RecordId kNoUserId = fixed_id(4, 0x04);
inline constexpr RecordId kDefaultStoreId = fixed_id(9, 0x09);
inline constexpr RecordId kAdminUserId = fixed_id(1001, 0x0b);
inline constexpr RecordId kZeroId = fixed_id(0, 0x00);

// The 36-character lower-case hyphenated text of an id.
using base::id_text;

// Reads the hyphenated form, the 32 digits without hyphens, the hyphenated form in "{...}"
// and the hyphenated form after "urn:uuid:"; digits of either case. Anything else: nothing.
std::optional<RecordId> parse_id(std::string_view text);

// The id source of one operation; never shared between operations or threads.
struct IdContext {
  uint64_t base = 0;  // leading number of every id issued here
  uint64_t seq = 0;   // ids issued so far
};

// Adds 1 to `seq` and returns build_id(base, seq as 8 bytes most significant first, then the
// process tag as 2 bytes). The tag keeps ids of two nodes apart when their counters started in
// the same second: with the same base they still differ in bytes 14-15.
RecordId next_id(IdContext& ctx);

// The 16-bit tag of this process, drawn once from the OS random source on first use.
uint16_t process_id_tag();

// Fixes the tag (tests use 0 to get ids with zero bytes 14-15); nothing restores the drawn one.
void set_process_id_tag_for_testing(uint16_t tag);

// The server-wide source of id bases: one atomic fetch-and-add per base, never stored.
class IdCounter {
 public:
  explicit IdCounter(uint64_t start = 0) : next_(start) {}
  // Sets the next base (start-up: the time in milliseconds at the end of building the state).
  void reset(uint64_t start) { next_.store(start); }
  // Takes one base; two callers never get the same one.
  uint64_t take_base() { return next_.fetch_add(1); }
  // The base the next take gives: every base taken so far is below it.
  uint64_t next() const { return next_.load(); }
  // Moves the next base past `base` when it is not yet: a record this node wrote before its
  // file was put back from a backup came back with it, and no later id may repeat its own.
  void move_past(uint64_t base) {
    uint64_t next = next_.load();
    while (next <= base && !next_.compare_exchange_weak(next, base + 1)) {
    }
  }
  // A fresh context on a newly taken base.
  IdContext take_context() { return IdContext{take_base(), 0}; }

 private:
  std::atomic<uint64_t> next_;
};

}  // namespace zelmor::api
