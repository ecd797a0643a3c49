// Who is calling: the bearer credential of a request, the session check behind the three
// session access levels, the API-key check with its scope test, and the Authenticator that
// hands both to the route wrappers.
//
// Sessions are stored under the SHA-256 hex digest of their token (`session_key`), never under
// the token itself: a copy of the database file does not hand out live sessions. The client
// still receives and sends the plain token.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "http/message.h"
#include "storage/users_store.h"

namespace zelmor::api {

// Milliseconds a session lives from its login; it is never extended.
inline constexpr int64_t kSessionLifetimeMs = 43'200'000;

// The credential of the first `Authorization` value: only TAB and bytes 32..126, beginning
// with exactly "Bearer ", the rest trimmed and not empty. None otherwise.
std::optional<std::string> bearer_token(const http::Headers& headers);

// The key under which a session token is stored: 64 lower-case hex digits of its SHA-256.
std::string session_key(std::string_view token);

// A fresh session token: 64 lower-case hex digits of 32 random bytes; the 500 "csprng
// disponible" when the random source fails.
ApiResult<std::string> new_session_token();

// The live session's active user, with the presented token. Refusals (all 401): "sesión
// requerida" (no credential), "sesión inválida o vencida" (no live session, or the lookup
// failed), "usuario no válido" (user missing, deleted or inactive, or the lookup failed).
// Reads the held session table (api/session_table.h), not the database, unless that table
// could not be read; touches nothing.
ApiResult<AuthUser> authenticate_session(CoreState& state, const http::Headers& headers);

// The same check made from the held table alone: its result, or none when the table is
// unknown and only the rows can tell (call authenticate_session where blocking is allowed).
// Takes no database lock and never waits on one.
std::optional<ApiResult<AuthUser>> authenticate_held_session(CoreState& state,
                                                             const http::Headers& headers);

// The live key whose digest matches the credential, as read before its use was recorded
// (a failure to record the use is ignored). Refusals (401): "API key requerida", "API key
// inválida o revocada".
ApiResult<storage::ApiKeyRow> authenticate_api_key(CoreState& state, const http::Headers& headers);

// Success when one comma-separated piece of `scopes`, trimmed, equals `wanted` byte for byte;
// else 403 "la API key no tiene el permiso '<wanted>'".
ApiResult<void> require_scope(std::string_view scopes, std::string_view wanted);

// The checks above over the shared state, for ApiRouter::set_authenticator.
class StateAuthenticator final : public Authenticator {
 public:
  explicit StateAuthenticator(std::shared_ptr<CoreState> state) : state_(std::move(state)) {}
  ApiResult<AuthUser> authenticate_session(const http::Request& req) const override;
  std::optional<ApiResult<AuthUser>> held_session(const http::Request& req) const override;
  ApiResult<ApiKeyCaller> authenticate_api_key(const http::Request& req) const override;
  ApiResult<void> authenticate_sync_peer(const http::Request& req) const override;
  bool node_has_users() const override;

 private:
  std::shared_ptr<CoreState> state_;
};

}  // namespace zelmor::api
