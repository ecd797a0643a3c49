// Request records of the sale, return, promotion and customer routes.
//
// Every record is read by the JSON record engine (json/record.h) in object or array form; the
// readers deliver values exactly as sent, and every check is the sales handlers'.
//
//   auto sale = json::read_json_body<wire::SaleReq>(body);  // 400/422 answer on failure
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace zelmor::wire {

// One cart line. The sale takes `qty_milli` when given and `qty` times 1000 otherwise.
struct SaleItemReq {
  std::string variant_id;
  int64_t qty = 0;  // whole units of sale
  std::optional<int64_t> qty_milli;

  friend bool operator==(const SaleItemReq&, const SaleItemReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("SaleItemReq", json::required<&SaleItemReq::variant_id>("variant_id"),
                   json::defaulted<&SaleItemReq::qty>("qty"),
                   json::defaulted<&SaleItemReq::qty_milli>("qty_milli"));
};

// One payment of a sale paid by one or several methods.
struct PayReq {
  std::string method;  // "cash", "card", "transfer" or "other"; the sale refuses others
  int64_t amount_minor = 0;
  std::optional<std::string> reference;

  friend bool operator==(const PayReq&, const PayReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("PayReq", json::required<&PayReq::method>("method"),
                   json::required<&PayReq::amount_minor>("amount_minor"),
                   json::defaulted<&PayReq::reference>("reference"));
};

// Body of POST /api/sales.
struct SaleReq {
  std::vector<SaleItemReq> items;   // an empty cart reads; the sale refuses it
  int64_t cash_received_minor = 0;  // the one cash payment when `payments` is empty
  std::vector<PayReq> payments;
  int64_t discount_minor = 0;
  std::optional<std::string> customer_id;
  // The caller's key of this sale: the same key again is the same sale (sent again after its
  // answer was lost), never a second one.
  std::optional<std::string> idempotency_key;
  // The till sells into its open shift: with no shift open the sale is refused, never recorded
  // under no shift. Callers that leave it out (scripts, outside programs) sell without one.
  bool require_shift = false;

  friend bool operator==(const SaleReq&, const SaleReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("SaleReq", json::required<&SaleReq::items>("items"),
                   json::defaulted<&SaleReq::cash_received_minor>("cash_received_minor"),
                   json::defaulted<&SaleReq::payments>("payments"),
                   json::defaulted<&SaleReq::discount_minor>("discount_minor"),
                   json::defaulted<&SaleReq::customer_id>("customer_id"),
                   json::defaulted<&SaleReq::idempotency_key>("idempotency_key"),
                   json::defaulted<&SaleReq::require_shift>("require_shift"));
};

// Body of POST /api/sales/receipt: the key a sale was sent with.
struct SaleReceiptReq {
  std::string idempotency_key;

  friend bool operator==(const SaleReceiptReq&, const SaleReceiptReq&) = default;

  static constexpr auto kJsonRecord = json::record(
      "SaleReceiptReq", json::required<&SaleReceiptReq::idempotency_key>("idempotency_key"));
};

// Body of POST /api/returns.
struct ReturnReq {
  std::string sale_id;

  friend bool operator==(const ReturnReq&, const ReturnReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("ReturnReq", json::required<&ReturnReq::sale_id>("sale_id"));
};

// Body of POST /api/promos and PUT /api/promos/:id. `config` is required but takes any value,
// null included; it is read as the kind's record (wire/promo_config.h) when the rule is saved.
struct PromoReq {
  std::string name;
  std::string kind;  // "tier", "gift" or "bundle"; the save refuses others
  std::optional<std::string> target_variant_id;
  std::optional<std::string> target_category;  // used when no item is named
  bool active = true;
  std::optional<int64_t> starts_ms;  // inclusive
  std::optional<int64_t> ends_ms;    // exclusive
  json::Value config;

  friend bool operator==(const PromoReq&, const PromoReq&) = default;

  static constexpr auto kJsonRecord = json::record(
      "PromoReq", json::required<&PromoReq::name>("name"), json::required<&PromoReq::kind>("kind"),
      json::defaulted<&PromoReq::target_variant_id>("target_variant_id"),
      json::defaulted<&PromoReq::target_category>("target_category"),
      json::defaulted<&PromoReq::active>("active"),
      json::defaulted<&PromoReq::starts_ms>("starts_ms"),
      json::defaulted<&PromoReq::ends_ms>("ends_ms"), json::required<&PromoReq::config>("config"));
};

// Body of POST /api/customers.
struct NewCustomerReq {
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> notes;

  friend bool operator==(const NewCustomerReq&, const NewCustomerReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("NewCustomerReq", json::required<&NewCustomerReq::name>("name"),
                   json::defaulted<&NewCustomerReq::phone>("phone"),
                   json::defaulted<&NewCustomerReq::notes>("notes"));
};

}  // namespace zelmor::wire

// Body entries, compiled once in the wire library for every handler that reads them.
namespace zelmor::json {
extern template std::expected<wire::SaleReq, DecodeError> decode_json_body<wire::SaleReq>(
    std::string_view);
extern template std::expected<wire::ReturnReq, DecodeError> decode_json_body<wire::ReturnReq>(
    std::string_view);
extern template std::expected<wire::PromoReq, DecodeError> decode_json_body<wire::PromoReq>(
    std::string_view);
extern template std::expected<wire::NewCustomerReq, DecodeError>
    decode_json_body<wire::NewCustomerReq>(std::string_view);
}  // namespace zelmor::json
