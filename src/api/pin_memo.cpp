// The PIN memo. The key is drawn once; a random source that fails leaves the memo without a
// key, and then it learns nothing and skips nothing (every check is made, as without it).
#include "api/pin_memo.h"

#include <openssl/crypto.h>

namespace zelmor::api {

namespace {
constexpr size_t kKeyBytes = 32;
}  // namespace

PinMemo::PinMemo() : entries_("pin_memo", LockRank::kLeaf) {
  if (auto key = random_bytes(kKeyBytes)) key_ = std::move(*key);
}

Sha256 PinMemo::digest(std::string_view pin) const {
  std::string keyed = key_;
  keyed += pin;
  Sha256 d = sha256_digest(keyed);
  OPENSSL_cleanse(keyed.data(), keyed.size());
  return d;
}

void PinMemo::learn(const std::string& user_id, std::string_view pin_hash, std::string_view pin,
                    int64_t now_ms) {
  if (key_.empty()) return;
  Entry e{digest(pin), std::string(pin_hash), now_ms};
  auto entries = entries_.lock();
  (*entries)[user_id] = std::move(e);
}

bool PinMemo::known_other(const std::string& user_id, std::string_view pin_hash,
                          std::string_view pin, int64_t now_ms) const {
  if (key_.empty()) return false;
  Sha256 d;
  {
    auto entries = entries_.lock();
    auto it = entries->find(user_id);
    if (it == entries->end()) return false;
    const Entry& e = it->second;
    if (e.pin_hash != pin_hash || now_ms - e.learned_ms >= kKeepMs || now_ms < e.learned_ms) {
      return false;
    }
    d = e.pin_digest;
  }
  return CRYPTO_memcmp(d.data(), digest(pin).data(), d.size()) != 0;
}

}  // namespace zelmor::api
