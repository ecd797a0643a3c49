// Reading and save-time checks of the promotion configuration records.
#include "wire/promo_config.h"

#include <utility>

namespace zelmor::wire {
namespace {

// Lifts the result for one record type into the variant, passing a decode error on unchanged.
// `Cfg` fixes which alternative is held, and check_promo_config depends on that when it calls
// std::get.
template <typename Cfg>
std::expected<PromoConfig, json::DecodeError> widen(std::expected<Cfg, json::DecodeError> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return PromoConfig(std::move(*r));
}

}  // namespace

// Inverse of promo_kind_text; a new kind needs its text in both.
std::optional<PromoKind> parse_promo_kind(std::string_view kind) {
  if (kind == "tier") return PromoKind::kTier;
  if (kind == "gift") return PromoKind::kGift;
  if (kind == "bundle") return PromoKind::kBundle;
  return std::nullopt;
}

// The returned view points at a string literal, so it stays valid after the call.
std::string_view promo_kind_text(PromoKind kind) {
  switch (kind) {
    case PromoKind::kTier:
      return "tier";
    case PromoKind::kGift:
      return "gift";
    case PromoKind::kBundle:
      return "bundle";
  }
  // Reached only if `kind` holds a value outside the three enumerators; both decoders fall back to
  // tier in the same way.
  return "tier";
}

std::expected<PromoConfig, json::DecodeError> decode_promo_config(PromoKind kind,
                                                                  const json::Value& config) {
  switch (kind) {
    case PromoKind::kTier:
      return widen(json::decode_value<TierCfg>(config));
    case PromoKind::kGift:
      return widen(json::decode_value<GiftCfg>(config));
    case PromoKind::kBundle:
      return widen(json::decode_value<BundleCfg>(config));
  }
  return widen(json::decode_value<TierCfg>(config));
}

std::expected<PromoConfig, json::DecodeError> decode_promo_config_text(PromoKind kind,
                                                                       std::string_view text) {
  switch (kind) {
    case PromoKind::kTier:
      return widen(json::decode_json_text<TierCfg>(text));
    case PromoKind::kGift:
      return widen(json::decode_json_text<GiftCfg>(text));
    case PromoKind::kBundle:
      return widen(json::decode_json_text<BundleCfg>(text));
  }
  return widen(json::decode_json_text<TierCfg>(text));
}

// Decoding runs once, up front, but each case tests the outcome itself because the message depends
// on the kind. The error views refer to string literals, so a caller may keep them.
std::expected<PromoConfig, std::string_view> check_promo_config(PromoKind kind,
                                                                const json::Value& config) {
  auto decoded = decode_promo_config(kind, config);
  switch (kind) {
    case PromoKind::kTier: {
      if (!decoded) return std::unexpected("escalones inválidos");
      const auto& cfg = std::get<TierCfg>(*decoded);
      if (cfg.tiers.empty()) return std::unexpected("agrega al menos un escalón");
      for (const TierStep& step : cfg.tiers) {
        // One bad step refuses the whole rule: steps {12000, 850} and {0, 700} fail on the second
        // one's quantity. A price of 0 is refused as well.
        if (step.min_qty_milli <= 0 || step.unit_price_minor <= 0) {
          return std::unexpected("escalón con cantidad o precio inválido");
        }
      }
      break;
    }
    case PromoKind::kGift: {
      if (!decoded) return std::unexpected("configuración de regalo inválida");
      const auto& cfg = std::get<GiftCfg>(*decoded);
      // Bad values get the same message as a failed decode, so the answer does not tell the two
      // apart.
      if (cfg.buy_qty_milli <= 0 || cfg.gift_qty_milli <= 0 || cfg.gift_variant_id.empty()) {
        return std::unexpected("configuración de regalo inválida");
      }
      break;
    }
    case PromoKind::kBundle: {
      if (!decoded) return std::unexpected("configuración de paquete inválida");
      const auto& cfg = std::get<BundleCfg>(*decoded);
      // `qty` counts whole units, not thousandths as in GiftCfg: 2 passes and 1 is refused.
      if (cfg.qty < 2 || cfg.bundle_price_minor <= 0) {
        return std::unexpected("el paquete necesita al menos 2 piezas y un precio");
      }
      break;
    }
  }
  // The value is unwrapped because `decoded` carries a different error type from the return type.
  // The move has to stay after the switch, since each `cfg` refers into `decoded`.
  return std::move(*decoded);
}

}  // namespace zelmor::wire
