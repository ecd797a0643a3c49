#include "api/pin_memo.h"

#include <gtest/gtest.h>

namespace zelmor::api {
namespace {

// The memo knows a PIN is not a user's only while the hash it was learned against is the user's
// hash, for a day's sign-ins; it never claims a PIN is someone's.
TEST(PinMemo, KnowsOtherPinsOnlyAgainstTheSameHashAndForADay) {
  PinMemo memo;
  constexpr int64_t kNow = 1'000'000;
  EXPECT_FALSE(memo.known_other("u1", "hash-a", "1234", kNow));  // nothing learned yet
  memo.learn("u1", "hash-a", "1111", kNow);
  const struct {
    const char* user;
    const char* hash;
    const char* pin;
    int64_t at;
    bool other;
  } kCases[] = {
      {"u1", "hash-a", "1234", kNow, true},
      {"u1", "hash-a", "1111", kNow, false},  // its own PIN
      {"u1", "hash-b", "1234", kNow, false},  // the PIN was changed
      {"u2", "hash-a", "1234", kNow, false},  // another user
      {"u1", "hash-a", "1234", kNow + PinMemo::kKeepMs - 1, true},
      {"u1", "hash-a", "1234", kNow + PinMemo::kKeepMs, false},  // forgotten
      {"u1", "hash-a", "1234", kNow - 1, false},                 // a clock set back
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(memo.known_other(c.user, c.hash, c.pin, c.at), c.other)
        << c.user << " " << c.hash << " " << c.pin << " " << c.at;
  }
  // A failing random source leaves the memo without a key: it knows nothing.
  RandomFailureForTesting broken;
  PinMemo keyless;
  keyless.learn("u1", "hash-a", "1111", kNow);
  EXPECT_FALSE(keyless.known_other("u1", "hash-a", "1234", kNow));
}

}  // namespace
}  // namespace zelmor::api
