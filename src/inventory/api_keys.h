// The administrator's routes over external API keys: issue one (its secret shown this once),
// list them, revoke one. Only the secret's SHA-256 digest is stored; the check a key passes on
// the outside programs' routes is api::authenticate_api_key and api::require_scope.
#pragma once

#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

// The fixed start of every secret; 64 lower-case hex digits of 32 random bytes follow it.
inline constexpr std::string_view kApiKeyTag = "vekt_pos_";
// What a key created without scopes may do.
inline constexpr std::string_view kDefaultApiScopes = "stock:read,movement:write";

// The display prefix of a secret: its first 16 characters and "…" (17 characters).
std::string api_key_prefix(std::string_view secret);

// POST /api/ext/keys: the label trimmed (400 "label requerido" when nothing is left, and
// nothing is drawn or stored); the scopes as sent, or kDefaultApiScopes when absent. Draws the
// secret from the OS random source (500 "csprng disponible" when it fails, storing nothing),
// then stores, under the request's first id at now, the label, the prefix, the scopes and the
// digest (64 lower-case hex digits) of the whole secret. Answers {id, label, prefix, scopes,
// secret}: the one answer that ever carries the secret. 500 with the storage debug text when
// the key cannot be stored.
api::Reply handle_create_api_key(api::CoreState& core, const wire::CreateApiKeyReq& req);

// GET /api/ext/keys: {"keys": every key, newest first, revoked ones included, each {created_ms,
// id, label, last_used_ms, prefix, revoked, scopes}}, never the secret or its digest. A failed
// read answers an empty list.
api::Reply handle_list_api_keys(api::CoreState& core);

// DELETE /api/ext/keys/:id (the id as text, not parsed): revokes the live key with that id at
// now, for good. {"revoked": true} when a key was revoked; false for no such key, a key already
// revoked, or a storage failure. Never 404.
api::Reply handle_revoke_api_key(api::CoreState& core, std::string_view id);

}  // namespace zelmor::inventory
