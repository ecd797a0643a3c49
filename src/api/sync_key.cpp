// The sync key's making, comparison and the admission of sync callers.
#include "api/sync_key.h"

#include <openssl/crypto.h>

#include <map>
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

// Addresses counted at once before the ones no longer locked are let go: every address may
// keep its count, but a caller changing addresses cannot grow the table without bound.
constexpr size_t kMostSyncCallers = 1024;

void forget_stale_sync_callers(CoreState& state, uint64_t now) {
  auto attempts = state.login_attempts.lock();
  if (attempts->size() < kMostSyncCallers) return;
  std::erase_if(*attempts, [&](const auto& entry) {
    const LoginAttempt& a = entry.second;
    return entry.first.starts_with(kSyncLockKey) && a.in_flight == 0 && now >= a.locked_until_ms;
  });
}

}  // namespace

ApiResult<std::string> new_sync_key() { return random_hex(16); }

bool sync_key_matches(std::string_view presented, std::string_view key) {
  // Digests of equal length, so neither the length nor the first differing byte shows.
  const Sha256 a = sha256_digest(presented);
  const Sha256 b = sha256_digest(key);
  return !key.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ApiResult<void> admit_sync_caller(CoreState& state, const http::Headers& headers,
                                  std::string_view caller) {
  const std::optional<std::string> key = presented_key(headers);
  const std::optional<std::string> bearer = bearer_token(headers);
  if (!key && !bearer) return std::unexpected(ApiError::unauthorized(std::string(kNoSyncKeyText)));
  // A page that still sends its session is no guesser of keys: refused, never counted.
  if (!key && authenticate_session(state, headers)) {
    return std::unexpected(ApiError::unauthorized(std::string(kNoSyncKeyText)));
  }

  const std::string lock_key = std::string(kSyncLockKey) + std::string(caller);
  const uint64_t now = now_ms();
  forget_stale_sync_callers(state, now);
  if (admit_login_attempt(state, lock_key, now) != Admission::kAdmitted) {
    return std::unexpected(ApiError{429, "Demasiados intentos. Espera unos segundos."});
  }
  const bool matches = sync_key_matches(key ? *key : *bearer, state.sync_key.copy().key);
  settle_login_attempt(state, lock_key, now, matches);
  if (!matches) return std::unexpected(ApiError::unauthorized(std::string(kWrongSyncKeyText)));
  return {};
}

std::vector<LockedSyncCaller> locked_sync_callers(CoreState& state, uint64_t now) {
  std::vector<LockedSyncCaller> locked;
  auto attempts = state.login_attempts.lock();
  for (const auto& [lock_key, a] : *attempts) {
    if (!lock_key.starts_with(kSyncLockKey) || now >= a.locked_until_ms) continue;
    locked.push_back({lock_key.substr(kSyncLockKey.size()), a.locked_until_ms});
  }
  return locked;
}

}  // namespace zelmor::api
