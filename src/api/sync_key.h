// The sync key: the secret another node (a till's page, a central) presents to this node's
// sync routes (GET /api/node, the change feed and the push). A node's key is POS_SYNC_KEY when
// set, otherwise 128 random bits as 32 hex digits, made at the first start and kept in the
// database; an administrator reads it (and makes a new one) through the sync key routes and
// gives it to the tills. It is never written to a log.
//
// A caller of a sync route is admitted when it holds a live session of this node (its page,
// "Authorization: Bearer <token>"), or presents the key, in the "X-Sync-Key" header (what the
// page sends: a cross-origin request may carry it under the CORS answer's "*", unlike
// Authorization) or as "Authorization: Bearer <key>". The key is compared in constant time;
// wrong keys are counted like failed sign-ins (api/login.h, under their own lock key): five in
// a row lock the key check for 30 s (429), while a live session still gets in.
#pragma once

#include <string>
#include <string_view>

#include "api/core_state.h"
#include "api/error.h"
#include "http/message.h"

namespace zelmor::api {

inline constexpr std::string_view kSyncKeyHeader = "x-sync-key";
inline constexpr std::string_view kSyncLockKey = "__sync__";
inline constexpr std::string_view kNoSyncKeyText = "falta la clave de sincronización";
inline constexpr std::string_view kWrongSyncKeyText = "clave de sincronización incorrecta";

// A fresh key: 32 lower-case hex digits of 16 random bytes; 500 when the random source fails.
ApiResult<std::string> new_sync_key();

// Whether `presented` is `key`, in time that does not depend on where they differ.
bool sync_key_matches(std::string_view presented, std::string_view key);

// Admits the caller of a sync route (see above). 401 kNoSyncKeyText when it presents neither a
// live session nor a key, 401 kWrongSyncKeyText for a key (or bearer) that is neither (counted),
// 429 "Demasiados intentos. Espera unos segundos." while wrong keys keep the check locked.
ApiResult<void> admit_sync_caller(CoreState& state, const http::Headers& headers);

}  // namespace zelmor::api
