// Issuing, listing and revoking external API keys.
#include "inventory/api_keys.h"

#include <utility>
#include <vector>

#include "api/credentials.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/users_store.h"
#include "wire/row_views.h"

namespace zelmor::inventory {

namespace {

constexpr size_t kSecretBytes = 32;
constexpr size_t kPrefixChars = 16;

}  // namespace

std::string api_key_prefix(std::string_view secret) {
  // The secret is ASCII, so its first 16 characters are its first 16 bytes.
  return std::string(secret.substr(0, kPrefixChars)) + "…";
}

api::Reply handle_create_api_key(api::CoreState& core, const wire::CreateApiKeyReq& req) {
  std::string label = base::trim(req.label);
  if (label.empty()) return api::bad_request("label requerido");
  const std::string scopes = req.scopes ? *req.scopes : std::string(kDefaultApiScopes);
  // Drawn before anything is stored: a random source that fails leaves no key behind.
  auto digits = api::random_hex(kSecretBytes);
  if (!digits) return std::unexpected(std::move(digits.error()));
  const std::string secret = std::string(kApiKeyTag) + *digits;
  const std::string prefix = api_key_prefix(secret);
  // Plain SHA-256 is enough: the secret carries 256 random bits, so there is nothing to guess
  // that a slow hash would protect, and the check stays one indexed lookup.
  const std::string digest = api::hex_encode(api::sha256_digest(secret));

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    const std::string id = api::id_text(w.next_id());
    if (auto r = storage::insert_api_key(w.db(), id, api::id_text(api::kTenantId), label, prefix,
                                         digest, scopes, static_cast<int64_t>(w.now_ms()));
        !r) {
      return api::storage_failure(r.error());
    }
    return api::json_reply(json::to_json(json::Value::object({{"id", id},
                                                              {"label", label},
                                                              {"prefix", prefix},
                                                              {"scopes", scopes},
                                                              {"secret", secret}})));
  });
}

api::Reply handle_list_api_keys(api::CoreState& core) {
  std::vector<storage::ApiKeyRow> keys;
  {
    auto db = core.db.lock();
    // The list is informative: a failed read shows no keys instead of an error.
    keys = storage::list_api_keys(*db).value_or(std::vector<storage::ApiKeyRow>{});
  }
  return api::json_reply(
      json::to_json(json::Value::object({{"keys", wire::views_of(keys, wire::api_key_view)}})));
}

api::Reply handle_revoke_api_key(api::CoreState& core, std::string_view id) {
  bool revoked = false;
  {
    api::WriteScope w(core);
    // Any failure, of the transaction or of the update, leaves the key as it was and answers
    // false: the route has no error answer.
    if (w.begin()) {
      auto changed = storage::revoke_api_key(w.db(), id, static_cast<int64_t>(w.now_ms()));
      revoked = changed.value_or(false) && w.commit().has_value();
    }
  }
  return api::json_reply(json::to_json(json::Value::object({{"revoked", revoked}})));
}

}  // namespace zelmor::inventory
