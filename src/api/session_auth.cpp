// The session and API-key checks. Storage failures count as failed checks (401), never 500.
#include "api/session_auth.h"

#include "api/clock.h"
#include "api/credentials.h"
#include "api/sync_key.h"
#include "api/text.h"
#include "storage/users_store.h"

namespace zelmor::api {

std::optional<std::string> bearer_token(const http::Headers& headers) {
  std::optional<std::string_view> value = headers.get("authorization");
  if (!value) return std::nullopt;
  // The whole value is checked before the prefix is looked at, so one bad byte refuses the header
  // wherever it stands. A UTF-8 letter such as "é" starts with byte 195, above 126, and is
  // refused.
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "Bearer ";
  if (!value->starts_with(kPrefix)) return std::nullopt;
  // "Bearer   abc " gives "abc", while "Bearer " followed by blanks alone trims to nothing and
  // counts as no credential.
  std::string credential = trim(value->substr(kPrefix.size()));
  if (credential.empty()) return std::nullopt;
  return credential;
}

std::string session_key(std::string_view token) { return hex_encode(sha256_digest(token)); }

ApiResult<std::string> new_session_token() { return random_hex(32); }

namespace {

// The check of a presented token's digest against the held table; none when it is unknown.
std::optional<ApiResult<AuthUser>> held_check(CoreState& state, std::string& token,
                                              const std::string& key, int64_t now) {
  // The token is moved out only for kLive. With kUnknown it stays intact, and authenticate_session
  // relies on that when it goes on to the rows and returns the same token.
  SessionTable::Found found = state.sessions.find(key, now);
  switch (found.outcome) {
    case SessionTable::Outcome::kLive:
      return AuthUser{std::move(found.user.id), std::move(found.user.name),
                      std::move(found.user.role), std::move(token)};
    case SessionTable::Outcome::kNoSession:
      return std::unexpected(ApiError::unauthorized("sesión inválida o vencida"));
    case SessionTable::Outcome::kBadUser:
      return std::unexpected(ApiError::unauthorized("usuario no válido"));
    case SessionTable::Outcome::kUnknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

ApiResult<AuthUser> authenticate_session(CoreState& state, const http::Headers& headers) {
  std::optional<std::string> token = bearer_token(headers);
  if (!token) return std::unexpected(ApiError::unauthorized("sesión requerida"));
  const std::string key = session_key(*token);
  const auto now = static_cast<int64_t>(now_ms());
  // A held result, acceptance or refusal, ends the check here without the database lock. An ending
  // whose row is not written yet is refused here even while the table is unknown, so that the
  // still-live row is not asked.
  if (auto held = held_check(state, *token, key, now)) return std::move(*held);
  // The table could not be read: the rows answer, and the table is tried again.
  auto db = state.db.lock();
  // rebuild needs the database lock taken just above. Its result can be dropped, because this
  // request is answered from the rows either way; a success serves the checks that follow.
  static_cast<void>(state.sessions.rebuild(*db));
  auto user_id = storage::find_session_user(*db, key, now);
  // The outer test is a failed read, the inner one a session that was not found; both get the same
  // 401.
  if (!user_id || !*user_id) {
    return std::unexpected(ApiError::unauthorized("sesión inválida o vencida"));
  }
  auto user = storage::get_user(*db, **user_id);
  if (!user || !*user || !(*user)->active) {
    return std::unexpected(ApiError::unauthorized("usuario no válido"));
  }
  return AuthUser{(*user)->id, (*user)->name, (*user)->role, std::move(*token)};
}

std::optional<ApiResult<AuthUser>> authenticate_held_session(CoreState& state,
                                                             const http::Headers& headers) {
  std::optional<std::string> token = bearer_token(headers);
  if (!token) return std::unexpected(ApiError::unauthorized("sesión requerida"));
  // None is passed on as it is, so the caller must tell "no answer" from a refusal, which arrives
  // as a filled optional holding an error.
  return held_check(state, *token, session_key(*token), static_cast<int64_t>(now_ms()));
}

ApiResult<storage::ApiKeyRow> authenticate_api_key(CoreState& state, const http::Headers& headers) {
  std::optional<std::string> secret = bearer_token(headers);
  if (!secret) return std::unexpected(ApiError::unauthorized("API key requerida"));
  // Hashing is done before the lock is taken, which keeps the time under it to the lookup and the
  // recording of the use.
  const std::string digest = hex_encode(sha256_digest(*secret));
  auto db = state.db.lock();
  auto key = storage::find_api_key(*db, digest);
  if (!key || !*key) return std::unexpected(ApiError::unauthorized("API key inválida o revocada"));
  (void)storage::touch_api_key(*db, (*key)->id, static_cast<int64_t>(now_ms()));
  return std::move(**key);
}

// Splits at commas without copying the list. For "a, b" and wanted "b", the first piece is "a" and
// start becomes 2; the next is " b", which trims to a match. Whole pieces are compared, so "ab"
// does not grant "a".
ApiResult<void> require_scope(std::string_view scopes, std::string_view wanted) {
  size_t start = 0;
  while (true) {
    size_t comma = scopes.find(',', start);
    std::string_view piece =
        scopes.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (trim(piece) == wanted) return {};
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::unexpected(
      ApiError::forbidden("la API key no tiene el permiso '" + std::string(wanted) + "'"));
}

ApiResult<AuthUser> StateAuthenticator::authenticate_session(const http::Request& req) const {
  // The api:: prefix is needed: inside the class the bare name would find this member, not the
  // free function.
  return api::authenticate_session(*state_, req.headers);
}

std::optional<ApiResult<AuthUser>> StateAuthenticator::held_session(
    const http::Request& req) const {
  return api::authenticate_held_session(*state_, req.headers);
}

ApiResult<ApiKeyCaller> StateAuthenticator::authenticate_api_key(const http::Request& req) const {
  auto key = api::authenticate_api_key(*state_, req.headers);
  if (!key) return std::unexpected(std::move(key.error()));
  return ApiKeyCaller{std::move(key->id),     std::move(key->tenant_id),
                      std::move(key->label),  std::move(key->prefix),
                      std::move(key->scopes), key->created_ms,
                      key->last_used_ms,      key->revoked_at};
}

ApiResult<void> StateAuthenticator::authenticate_sync_peer(const http::Request& req) const {
  return admit_sync_caller(*state_, req.headers, req.remote_address);
}

bool StateAuthenticator::node_has_users() const {
  auto db = state_->db.lock();
  // A failed count is taken as 1, so the node is treated as already having users and the first-run
  // levels stay closed to callers without a session.
  return storage::count_users(*db).value_or(1) > 0;
}

}  // namespace zelmor::api
