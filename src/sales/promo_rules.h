// The promotion rules that administrators keep for the promotion engine: their save-time
// checks, their JSON answer and the four routes that list, create, replace and delete them.
// Rules are local to this node: none of these writes makes a change record.
//
//   auto config = sales::validate_promo_config(req);  // the text to store, or the 400 text
//   json::Value answer = sales::promo_json(row);
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "json/query_records.h"
#include "json/value.h"
#include "storage/sales_store.h"
#include "wire/sale_records.h"

namespace zelmor::sales {

// The checks a rule passes before it is stored, in this order, the first failure being the
// refusal's text:
//   1. the trimmed name is empty: "el nombre es obligatorio";
//   2. neither target has a character (targets are neither trimmed nor looked up): "elige un
//      producto o una categoría";
//   3. the kind, matched exactly: "tier", "gift" or "bundle" with the configuration checks of
//      wire::check_promo_config; any other: "tipo de promoción desconocido".
// On success, the `config` value as compact JSON text, object keys in byte order at every level,
// keys the kind's record does not know kept.
std::expected<std::string, std::string_view> validate_promo_config(const wire::PromoReq& req);

// {active, config, ends_ms, id, kind, name, starts_ms, target_category, target_variant_id};
// `config` the stored text read as JSON, null when it does not read; absent values null.
json::Value promo_json(const storage::PromoRow& rule);

// GET /api/promos: with `active` exactly "1", the rules in force now (live, active, started,
// not ended); otherwise every live rule. Both by name; a failed read lists nothing.
api::Reply handle_list_promos(api::CoreState& core, const json::PromoListQuery& query);

// POST /api/promos: the checks (400), then the rule under a new id (the request's first id),
// with the trimmed name, the targets as sent (an empty one stored as absent) and the stamp
// (now, 0). Answers the rule as stored; 500 with the storage debug text when it is not.
api::Reply handle_create_promo(api::CoreState& core, const wire::PromoReq& req);

// PUT /api/promos/:id: as create, under `id` exactly as given: a rule that never existed is
// created, a deleted one comes back with every field replaced. No 404.
api::Reply handle_update_promo(api::CoreState& core, std::string_view id,
                               const wire::PromoReq& req);

// DELETE /api/promos/:id: marks the live rule deleted now; {"deleted":true}, or 404 "promoción
// no existe" when no live rule has the id (a second delete included).
api::Reply handle_delete_promo(api::CoreState& core, std::string_view id);

}  // namespace zelmor::sales
