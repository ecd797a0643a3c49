// Request records of the stock, store and external-key routes: stock adjustment, stores and the
// current store, transfers between stores, external API keys and external stock movements.
//
// Every record is read by the JSON record engine (json/record.h) in object or array form; the
// readers deliver values exactly as sent, and every trim, check or refusal is the handler's.
//
//   auto req = json::read_json_body<wire::TransferReq>(body);  // 400/422 answer on failure
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace zelmor::wire {

// Body of POST /api/inventory/adjust: a stock change of one item at the current store.
struct AdjustReq {
  std::string variant_id;              // answered back as sent
  int64_t delta_units = 0;             // whole units; used only when delta_milli is none
  std::optional<int64_t> delta_milli;  // thousandths; when given it is the change
  std::string reason;  // "restock" keeps a decrease a restock; any other text, an adjustment
  std::optional<int64_t> expires_ms;  // an increase with 1 or more also opens an expiry lot

  friend bool operator==(const AdjustReq&, const AdjustReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("AdjustReq", json::required<&AdjustReq::variant_id>("variant_id"),
                   json::defaulted<&AdjustReq::delta_units>("delta_units"),
                   json::defaulted<&AdjustReq::delta_milli>("delta_milli"),
                   json::required<&AdjustReq::reason>("reason"),
                   json::defaulted<&AdjustReq::expires_ms>("expires_ms"));
};

// Body of POST /api/stores: a new store (branch).
struct StoreReq {
  std::string name;
  std::optional<std::string> address;

  friend bool operator==(const StoreReq&, const StoreReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("StoreReq", json::required<&StoreReq::name>("name"),
                   json::defaulted<&StoreReq::address>("address"));
};

// Body of PUT /api/stores/current: the store the running server works for from now on.
struct CurrentStoreReq {
  std::string id;  // answered back as sent

  friend bool operator==(const CurrentStoreReq&, const CurrentStoreReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("CurrentStoreReq", json::required<&CurrentStoreReq::id>("id"));
};

// One line of a transfer: an item and the thousandths of its unit of sale moved.
struct TransferItemReq {
  std::string variant_id;
  int64_t qty_milli = 0;

  friend bool operator==(const TransferItemReq&, const TransferItemReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("TransferItemReq", json::required<&TransferItemReq::variant_id>("variant_id"),
                   json::required<&TransferItemReq::qty_milli>("qty_milli"));
};

// Body of POST /api/transfers: stock moved from one store to another.
struct TransferReq {
  std::string from_id;
  std::string to_id;
  std::vector<TransferItemReq> items;  // in the order given; may be empty here

  friend bool operator==(const TransferReq&, const TransferReq&) = default;

  static constexpr auto kJsonRecord = json::record(
      "TransferReq", json::required<&TransferReq::from_id>("from_id"),
      json::required<&TransferReq::to_id>("to_id"), json::required<&TransferReq::items>("items"));
};

// Body of POST /api/ext/keys: a new external API key.
struct CreateApiKeyReq {
  std::string label;
  std::optional<std::string> scopes;  // comma-separated; none grants the handler's default

  friend bool operator==(const CreateApiKeyReq&, const CreateApiKeyReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("CreateApiKeyReq", json::required<&CreateApiKeyReq::label>("label"),
                   json::defaulted<&CreateApiKeyReq::scopes>("scopes"));
};

// Body of POST /api/ext/movement, sent by outside programs that hold an API key. In the array
// form the four options before `reference` must be present, null meaning none.
struct ExtMovementReq {
  std::string op_id;                     // makes the request idempotent once trimmed
  std::optional<std::string> sku;        // when given, the item is looked up by sku alone
  std::optional<std::string> barcode;    // used only when sku is none
  std::optional<int64_t> delta_milli;    // when given it is the change
  std::optional<double> delta_units;     // any JSON number; used when delta_milli is none
  std::optional<std::string> reference;  // checked for its kind, then not used

  friend bool operator==(const ExtMovementReq&, const ExtMovementReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("ExtMovementReq", json::required<&ExtMovementReq::op_id>("op_id"),
                   json::optional<&ExtMovementReq::sku>("sku"),
                   json::optional<&ExtMovementReq::barcode>("barcode"),
                   json::optional<&ExtMovementReq::delta_milli>("delta_milli"),
                   json::optional<&ExtMovementReq::delta_units>("delta_units"),
                   json::defaulted<&ExtMovementReq::reference>("reference"));
};

}  // namespace zelmor::wire

// Body entries, compiled once in the wire library for every handler that reads them.
namespace zelmor::json {
extern template std::expected<wire::AdjustReq, DecodeError> decode_json_body<wire::AdjustReq>(
    std::string_view);
extern template std::expected<wire::StoreReq, DecodeError> decode_json_body<wire::StoreReq>(
    std::string_view);
extern template std::expected<wire::CurrentStoreReq, DecodeError>
    decode_json_body<wire::CurrentStoreReq>(std::string_view);
extern template std::expected<wire::TransferReq, DecodeError> decode_json_body<wire::TransferReq>(
    std::string_view);
extern template std::expected<wire::CreateApiKeyReq, DecodeError>
    decode_json_body<wire::CreateApiKeyReq>(std::string_view);
extern template std::expected<wire::ExtMovementReq, DecodeError>
    decode_json_body<wire::ExtMovementReq>(std::string_view);
}  // namespace zelmor::json
