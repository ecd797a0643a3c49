// The sync key's making, comparison and the admission of sync callers.
#include "api/sync_key.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/login.h"
#include "api/session_auth.h"
#include "api/text.h"

namespace zelmor::api {

namespace {

// The header's value when it holds printable ASCII only, trimmed and not empty.
std::optional<std::string> presented_key(const http::Headers& headers) {
  std::optional<std::string_view> value = headers.get(kSyncKeyHeader);
  if (!value) return std::nullopt;
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  std::string key = trim(*value);
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace

ApiResult<std::string> new_sync_key() { return random_hex(16); }

bool sync_key_matches(std::string_view presented, std::string_view key) {
  // Digests of equal length, so neither the length nor the first differing byte shows.
  const Sha256 a = sha256_digest(presented);
  const Sha256 b = sha256_digest(key);
  return !key.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ApiResult<void> admit_sync_caller(CoreState& state, const http::Headers& headers) {
  const std::optional<std::string> key = presented_key(headers);
  const std::optional<std::string> bearer = bearer_token(headers);
  // This node's own page: its session is enough, whatever the key check's lock.
  if (!key && bearer && authenticate_session(state, headers)) return {};
  if (!key && !bearer) return std::unexpected(ApiError::unauthorized(std::string(kNoSyncKeyText)));

  const std::string lock_key(kSyncLockKey);
  const uint64_t now = now_ms();
  if (admit_login_attempt(state, lock_key, now) != Admission::kAdmitted) {
    return std::unexpected(ApiError{429, "Demasiados intentos. Espera unos segundos."});
  }
  const bool matches = sync_key_matches(key ? *key : *bearer, state.sync_key.copy().key);
  settle_login_attempt(state, lock_key, now, matches);
  if (!matches) return std::unexpected(ApiError::unauthorized(std::string(kWrongSyncKeyText)));
  return {};
}

}  // namespace zelmor::api
