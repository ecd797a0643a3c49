// Which PIN signed each user in lately, so that a PIN-pad attempt passes over the users its
// PIN is known not to open instead of checking their Argon2 hashes one by one. At a shift
// change eight cashiers tap their PINs at once; every one that signs in spares the others one
// check each.
//
// It holds, per user, a keyed digest of the PIN that last verified against the user's stored
// hash (SHA-256 under a key drawn at start, never stored, so the digests mean nothing outside
// this process) together with that hash: a new hash (a PIN change) makes the entry void. The
// memo only ever skips a check whose answer it knows; it never lets anyone in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "api/credentials.h"
#include "api/guarded.h"

namespace zelmor::api {

class PinMemo {
 public:
  // Entries older than this are forgotten: a memo of today's sign-ins.
  static constexpr int64_t kKeepMs = 12LL * 60 * 60 * 1000;

  PinMemo();
  PinMemo(const PinMemo&) = delete;
  PinMemo& operator=(const PinMemo&) = delete;

  // `pin` verified against `pin_hash`, the stored hash of `user_id`, at `now_ms`.
  void learn(const std::string& user_id, std::string_view pin_hash, std::string_view pin,
             int64_t now_ms);

  // True when `pin` is known not to be the PIN of `user_id` while its stored hash is
  // `pin_hash`: another PIN verified against that very hash within kKeepMs of `now_ms`.
  bool known_other(const std::string& user_id, std::string_view pin_hash, std::string_view pin,
                   int64_t now_ms) const;

 private:
  struct Entry {
    Sha256 pin_digest{};
    std::string pin_hash;
    int64_t learned_ms = 0;
  };
  Sha256 digest(std::string_view pin) const;

  std::string key_;  // random, this process's only
  mutable Guarded<std::map<std::string, Entry>> entries_;
};

}  // namespace zelmor::api
