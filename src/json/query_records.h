// The query records of the API's GET routes: what each query string may carry. Every field is
// optional here; what an absent or out-of-range value means is each handler's reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/query.h"

namespace zelmor::json {

// GET /api/public/menu/qr
struct MenuQrQuery {
  std::optional<std::string> url;
  static constexpr auto kQueryRecord = query_record(query_field<&MenuQrQuery::url>("url"));
};

// GET /api/promos
struct PromoListQuery {
  std::optional<std::string> active;
  static constexpr auto kQueryRecord = query_record(query_field<&PromoListQuery::active>("active"));
};

// GET /api/reports, GET /api/reports/rotation
struct PeriodQuery {
  std::optional<std::string> period;
  static constexpr auto kQueryRecord = query_record(query_field<&PeriodQuery::period>("period"));
};

// GET /api/finance/categories
struct FlowQuery {
  std::optional<std::string> flow;
  static constexpr auto kQueryRecord = query_record(query_field<&FlowQuery::flow>("flow"));
};

// GET /api/sync/changes, GET /api/sync/pull
struct SyncQuery {
  int64_t since = 0;
  std::optional<int64_t> limit;
  std::optional<std::string> node;  // the asking node: the answer then says what of its is held
  // The asking node's register name and branch, kept to name it by.
  std::optional<std::string> name;
  std::optional<std::string> branch;
  static constexpr auto kQueryRecord = query_record(
      query_field<&SyncQuery::since>("since"), query_field<&SyncQuery::limit>("limit"),
      query_field<&SyncQuery::node>("node"), query_field<&SyncQuery::name>("name"),
      query_field<&SyncQuery::branch>("branch"));
};

// GET /api/ext/stock
struct ExtStockQuery {
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  static constexpr auto kQueryRecord = query_record(
      query_field<&ExtStockQuery::sku>("sku"), query_field<&ExtStockQuery::barcode>("barcode"));
};

// GET /api/finance/movements, GET /api/finance/summary
struct FinanceQuery {
  std::optional<int64_t> days;
  std::optional<std::string> account_id;
  static constexpr auto kQueryRecord =
      query_record(query_field<&FinanceQuery::days>("days"),
                   query_field<&FinanceQuery::account_id>("account_id"));
};

}  // namespace zelmor::json
