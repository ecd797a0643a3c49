// Request records of the cash-shift and finance routes: opening and closing a shift, money
// accounts, finance categories, money movements and transfers between accounts.
//
// Every record is read by the JSON record engine (json/record.h) in object or array form. No
// field has a default: the array form holds every field, null standing for an optional none.
// The readers deliver values exactly as sent; every trim, check or refusal is the handler's.
//
//   auto req = json::read_json_body<wire::FinMovementReq>(body);  // 400/422 answer on failure
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace zelmor::wire {

// Body of POST /api/shift/open.
struct OpenShiftReq {
  int64_t fondo_minor = 0;  // opening cash float; the handler refuses a negative one

  friend bool operator==(const OpenShiftReq&, const OpenShiftReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("OpenShiftReq", json::required<&OpenShiftReq::fondo_minor>("fondo_minor"));
};

// Body of POST /api/shift/close.
struct CloseShiftReq {
  int64_t contado_minor = 0;  // cash counted in the drawer

  friend bool operator==(const CloseShiftReq&, const CloseShiftReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("CloseShiftReq", json::required<&CloseShiftReq::contado_minor>("contado_minor"));
};

// Body of POST /api/finance/accounts and PUT /api/finance/accounts/:id. One record serves both
// routes, so a field one of them ignores is still read and checked for its kind.
struct FinAccountReq {
  std::string name;
  std::optional<std::string> kind;  // read by the create only
  std::optional<int64_t> sort_order;
  std::optional<bool> is_active;  // read by the update only

  friend bool operator==(const FinAccountReq&, const FinAccountReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("FinAccountReq", json::required<&FinAccountReq::name>("name"),
                   json::optional<&FinAccountReq::kind>("kind"),
                   json::optional<&FinAccountReq::sort_order>("sort_order"),
                   json::optional<&FinAccountReq::is_active>("is_active"));
};

// Body of POST /api/finance/categories and PUT /api/finance/categories/:id.
struct FinCategoryReq {
  std::string name;
  std::optional<std::string> flow;  // "expense" or "income"; read by the create only
  std::optional<int64_t> sort_order;
  std::optional<bool> is_active;  // read by the update only

  friend bool operator==(const FinCategoryReq&, const FinCategoryReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("FinCategoryReq", json::required<&FinCategoryReq::name>("name"),
                   json::optional<&FinCategoryReq::flow>("flow"),
                   json::optional<&FinCategoryReq::sort_order>("sort_order"),
                   json::optional<&FinCategoryReq::is_active>("is_active"));
};

// Body of POST /api/finance/movements: one income or expense on an account.
struct FinMovementReq {
  std::string account_id;
  std::string kind;  // "income" or "expense": gives the sign
  std::optional<std::string> category_id;
  int64_t amount_minor = 0;  // written without sign
  std::optional<std::string> note;

  friend bool operator==(const FinMovementReq&, const FinMovementReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("FinMovementReq", json::required<&FinMovementReq::account_id>("account_id"),
                   json::required<&FinMovementReq::kind>("kind"),
                   json::optional<&FinMovementReq::category_id>("category_id"),
                   json::required<&FinMovementReq::amount_minor>("amount_minor"),
                   json::optional<&FinMovementReq::note>("note"));
};

// Body of POST /api/finance/transfer: money moved from one account to another.
struct FinTransferReq {
  std::string from_account_id;
  std::string to_account_id;
  int64_t amount_minor = 0;
  std::optional<std::string> note;  // written on both rows of the transfer

  friend bool operator==(const FinTransferReq&, const FinTransferReq&) = default;

  static constexpr auto kJsonRecord = json::record(
      "FinTransferReq", json::required<&FinTransferReq::from_account_id>("from_account_id"),
      json::required<&FinTransferReq::to_account_id>("to_account_id"),
      json::required<&FinTransferReq::amount_minor>("amount_minor"),
      json::optional<&FinTransferReq::note>("note"));
};

}  // namespace zelmor::wire

// Body entries, compiled once in the wire library for every handler that reads them.
namespace zelmor::json {
extern template std::expected<wire::OpenShiftReq, DecodeError> decode_json_body<wire::OpenShiftReq>(
    std::string_view);
extern template std::expected<wire::CloseShiftReq, DecodeError>
    decode_json_body<wire::CloseShiftReq>(std::string_view);
extern template std::expected<wire::FinAccountReq, DecodeError>
    decode_json_body<wire::FinAccountReq>(std::string_view);
extern template std::expected<wire::FinCategoryReq, DecodeError>
    decode_json_body<wire::FinCategoryReq>(std::string_view);
extern template std::expected<wire::FinMovementReq, DecodeError>
    decode_json_body<wire::FinMovementReq>(std::string_view);
extern template std::expected<wire::FinTransferReq, DecodeError>
    decode_json_body<wire::FinTransferReq>(std::string_view);
}  // namespace zelmor::json
