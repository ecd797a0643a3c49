// Promotion rules: checks, answer and routes. Rules are read again from the database at every
// sale, so nothing here is cached; a save is one upsert in the request's write scope.
#include "sales/promo_rules.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "base/bounds.h"
#include "base/text.h"
#include "json/record.h"
#include "wire/promo_config.h"
#include "wire/record_bounds.h"

namespace zelmor::sales {

namespace {

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// A target sent empty is stored as absent, so the engine's "not empty" test is the column's.
std::optional<std::string> stored_target(const std::optional<std::string>& text) {
  return has_text(text) ? text : std::nullopt;
}

template <typename T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

// The prices and quantities of a configuration, held to the bounds every route holds them to.
std::optional<std::string_view> config_bounds_refusal(const wire::PromoConfig& config) {
  constexpr std::string_view kMoney = base::kMoneyOutOfBoundsText;
  constexpr std::string_view kQty = base::kQtyOutOfBoundsText;
  if (const auto* t = std::get_if<wire::TierCfg>(&config)) {
    for (const wire::TierStep& step : t->tiers) {
      if (!base::qty_in_bounds(step.min_qty_milli)) return kQty;
      if (!base::money_in_bounds(step.unit_price_minor)) return kMoney;
    }
  } else if (const auto* b = std::get_if<wire::BundleCfg>(&config)) {
    if (!wire::units_in_bounds(b->qty)) return kQty;
    if (!base::money_in_bounds(b->bundle_price_minor)) return kMoney;
  } else if (const auto* g = std::get_if<wire::GiftCfg>(&config)) {
    if (!base::qty_in_bounds(g->buy_qty_milli) || !base::qty_in_bounds(g->gift_qty_milli)) {
      return kQty;
    }
  }
  return std::nullopt;
}

// Checks the request and stores it under `id`, answering the rule as built.
api::Reply save_promo(api::CoreState& core, std::optional<std::string_view> id,
                      const wire::PromoReq& req) {
  auto config = validate_promo_config(req);
  if (!config) return api::bad_request(config.error());

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    storage::PromoRow row;
    row.id = id ? std::string(*id) : api::id_text(w.next_id());
    row.name = base::trim(req.name);
    row.kind = req.kind;
    row.target_variant_id = stored_target(req.target_variant_id);
    row.target_category = stored_target(req.target_category);
    row.active = req.active;
    row.starts_ms = req.starts_ms;
    row.ends_ms = req.ends_ms;
    row.config = std::move(*config);
    const std::string stamp = api::format_hlc(w.tick());
    if (auto r = storage::upsert_promo(w.db(), row, api::id_text(api::kTenantId), stamp); !r) {
      return api::storage_failure(r.error());
    }
    return api::json_reply(json::to_json(promo_json(row)));
  });
}

}  // namespace

std::expected<std::string, std::string_view> validate_promo_config(const wire::PromoReq& req) {
  if (base::trim(req.name).empty()) return std::unexpected("el nombre es obligatorio");
  if (!has_text(req.target_variant_id) && !has_text(req.target_category)) {
    return std::unexpected("elige un producto o una categoría");
  }
  const std::optional<wire::PromoKind> kind = wire::parse_promo_kind(req.kind);
  if (!kind) return std::unexpected("tipo de promoción desconocido");
  auto checked = wire::check_promo_config(*kind, req.config);
  if (!checked) return std::unexpected(checked.error());
  if (auto refused = config_bounds_refusal(*checked)) return std::unexpected(*refused);
  // The value as received, not the decoded record: keys the record does not know stay.
  return json::to_json(req.config);
}

json::Value promo_json(const storage::PromoRow& rule) {
  auto config = json::parse_json(rule.config);
  return json::Value::object({
      {"active", rule.active},
      {"config", config ? std::move(*config) : json::Value()},
      {"ends_ms", or_null(rule.ends_ms)},
      {"id", rule.id},
      {"kind", rule.kind},
      {"name", rule.name},
      {"starts_ms", or_null(rule.starts_ms)},
      {"target_category", or_null(rule.target_category)},
      {"target_variant_id", or_null(rule.target_variant_id)},
  });
}

api::Reply handle_list_promos(api::CoreState& core, const json::PromoListQuery& query) {
  const bool in_force = query.active == "1";
  const int64_t now = static_cast<int64_t>(api::now_ms());
  storage::Result<std::vector<storage::PromoRow>> rules;
  {
    auto db = core.db.lock();
    rules = in_force ? storage::list_active_promos(*db, now) : storage::list_promos(*db);
  }
  json::Value::Array list;
  // The list is informative: a failed read shows no rules instead of an error.
  if (rules) {
    list.reserve(rules->size());
    for (const storage::PromoRow& rule : *rules) list.push_back(promo_json(rule));
  }
  return api::json_reply(json::to_json(json::Value(std::move(list))));
}

api::Reply handle_create_promo(api::CoreState& core, const wire::PromoReq& req) {
  return save_promo(core, std::nullopt, req);
}

api::Reply handle_update_promo(api::CoreState& core, std::string_view id,
                               const wire::PromoReq& req) {
  return save_promo(core, id, req);
}

api::Reply handle_delete_promo(api::CoreState& core, std::string_view id) {
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto deleted = storage::delete_promo(w.db(), id, static_cast<int64_t>(w.now_ms()));
    if (!deleted) return api::storage_failure(deleted.error());
    if (!*deleted) return api::not_found("promoción no existe");
    return api::json_reply(json::to_json(json::Value::object({{"deleted", true}})));
  });
}

}  // namespace zelmor::sales
