// Promotion configuration records: the shape of a rule's `config` for each kind, read from the
// request's already parsed value when a rule is saved and from the stored text at every sale.
//
// Every field is required and none has a default; each record takes the object form (exact
// keys, other keys skipped) or the array form (declared order, exact length). The typed form
// is never written back: a rule stores the compact text of the `config` value as received.
//
//   auto cfg = wire::check_promo_config(wire::PromoKind::kTier, req.config);  // at save
//   if (!cfg) return bad_request(cfg.error());
//   auto stored = wire::decode_promo_config_text(kind, row.config);           // at a sale
//   if (!stored) continue;  // a rule whose text no longer reads has no effect
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace zelmor::wire {

// One volume price step of a "tier" rule.
struct TierStep {
  int64_t min_qty_milli = 0;     // line quantity from which the price applies
  int64_t unit_price_minor = 0;  // unit price once the step is reached

  friend bool operator==(const TierStep&, const TierStep&) = default;

  static constexpr auto kJsonRecord =
      json::record("TierStep", json::required<&TierStep::min_qty_milli>("min_qty_milli"),
                   json::required<&TierStep::unit_price_minor>("unit_price_minor"));
};

// Kind "tier": price steps in any order, not necessarily distinct.
struct TierCfg {
  std::vector<TierStep> tiers;

  friend bool operator==(const TierCfg&, const TierCfg&) = default;

  static constexpr auto kJsonRecord =
      json::record("TierCfg", json::required<&TierCfg::tiers>("tiers"));
};

// Kind "gift": every `buy_qty_milli` bought earns `gift_qty_milli` of `gift_variant_id`.
struct GiftCfg {
  int64_t buy_qty_milli = 0;
  std::string gift_variant_id;  // not checked against the catalogue
  int64_t gift_qty_milli = 0;

  friend bool operator==(const GiftCfg&, const GiftCfg&) = default;

  static constexpr auto kJsonRecord =
      json::record("GiftCfg", json::required<&GiftCfg::buy_qty_milli>("buy_qty_milli"),
                   json::required<&GiftCfg::gift_variant_id>("gift_variant_id"),
                   json::required<&GiftCfg::gift_qty_milli>("gift_qty_milli"));
};

// Kind "bundle": every `qty` whole units are priced together at `bundle_price_minor`.
struct BundleCfg {
  int64_t qty = 0;
  int64_t bundle_price_minor = 0;

  friend bool operator==(const BundleCfg&, const BundleCfg&) = default;

  static constexpr auto kJsonRecord =
      json::record("BundleCfg", json::required<&BundleCfg::qty>("qty"),
                   json::required<&BundleCfg::bundle_price_minor>("bundle_price_minor"));
};

enum class PromoKind { kTier, kGift, kBundle };

// "tier", "gift" or "bundle", matched exactly; any other text is none.
std::optional<PromoKind> parse_promo_kind(std::string_view kind);
std::string_view promo_kind_text(PromoKind kind);

// The decoded configuration of one rule; the alternative follows the kind.
using PromoConfig = std::variant<TierCfg, GiftCfg, BundleCfg>;

// Reads an already parsed `config` value as the kind's record. The error's position refers
// to the value's compact text; it is never shown to a user.
std::expected<PromoConfig, json::DecodeError> decode_promo_config(PromoKind kind,
                                                                  const json::Value& config);

// Reads a stored `config` text as the kind's record: the whole text, only white space after
// the value, nesting budget 128.
std::expected<PromoConfig, json::DecodeError> decode_promo_config_text(PromoKind kind,
                                                                       std::string_view text);

// The save-time check of a rule's configuration: the value must read as the kind's record and
// its values must make a usable rule. On failure, the Spanish message the save answers with
// status 400 ("escalones inválidos", "agrega al menos un escalón", "escalón con cantidad o
// precio inválido", "configuración de regalo inválida", "configuración de paquete inválida",
// "el paquete necesita al menos 2 piezas y un precio"); the reader's own text is dropped.
std::expected<PromoConfig, std::string_view> check_promo_config(PromoKind kind,
                                                                const json::Value& config);

}  // namespace zelmor::wire
