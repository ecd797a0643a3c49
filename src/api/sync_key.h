// The sync key: the secret another node (a till's sync runner, a central) presents to this
// node's sync routes (GET /api/node, the change feed and the push). A node's key is
// POS_SYNC_KEY when set, otherwise 128 random bits as 32 hex digits, made at the first start
// and kept in the database; an administrator reads it (and makes a new one) through the sync
// key routes and gives it to the tills. It is never written to a log.
//
// A caller of a sync route is admitted only when it presents the key, in the "X-Sync-Key"
// header or as "Authorization: Bearer <key>". A session of this node opens none of them: the
// node's own runner applies what it receives in-process, so no page or user needs the push
// or the feed. The key is compared in constant time; wrong keys are counted like failed
// sign-ins (api/login.h), per calling address: five in a row from one address lock the key
// check for that address for 30 s (429), and every other address keeps its own count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/core_state.h"
#include "api/error.h"
#include "http/message.h"

namespace zelmor::api {

inline constexpr std::string_view kSyncKeyHeader = "x-sync-key";
// The lock key of a calling address: this prefix and the address.
inline constexpr std::string_view kSyncLockKey = "__sync__:";
inline constexpr std::string_view kNoSyncKeyText = "falta la clave de sincronización";
inline constexpr std::string_view kWrongSyncKeyText = "clave de sincronización incorrecta";

// A fresh key: 32 lower-case hex digits of 16 random bytes; 500 when the random source fails.
ApiResult<std::string> new_sync_key();

// Whether `presented` is `key`, in time that does not depend on where they differ.
bool sync_key_matches(std::string_view presented, std::string_view key);

// Admits the caller of a sync route from `caller` (its IP address as text) with `headers`
// (see above). 401 kNoSyncKeyText when it presents no key (a bearer that is one of this node's
// sessions counts as none, and is not counted), 401 kWrongSyncKeyText for a key that is not
// this node's (counted for `caller`), 429 "Demasiados intentos. Espera unos segundos." while
// wrong keys keep the check locked for `caller`.
ApiResult<void> admit_sync_caller(CoreState& state, const http::Headers& headers,
                                  std::string_view caller);

// An address whose wrong keys locked the key check, and until when (Unix milliseconds).
struct LockedSyncCaller {
  std::string address;
  uint64_t until_ms = 0;
};

// The addresses locked at `now`, in address order.
std::vector<LockedSyncCaller> locked_sync_callers(CoreState& state, uint64_t now);

}  // namespace zelmor::api
