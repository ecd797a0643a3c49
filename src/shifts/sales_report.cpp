// The sales report.
#include "shifts/sales_report.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/ids.h"
#include "shifts/report_period.h"
#include "storage/shifts_store.h"
#include "storage/users_store.h"
#include "wire/row_views.h"

namespace zelmor::shifts {

namespace {

wire::UserNames user_names(storage::Database& db) {
  wire::UserNames names;
  for (storage::UserRow& u : storage::list_users(db).value_or(std::vector<storage::UserRow>{})) {
    names.emplace(std::move(u.id), std::move(u.name));
  }
  return names;
}

api::Reply report_of(api::CoreState& core, const std::optional<std::string>& period) {
  const ReportPeriod p = resolve_period(period, static_cast<int64_t>(api::now_ms()));
  const std::string store = api::id_text(api::current_store_id(core));
  json::Value report;
  {
    auto db = core.db.lock();
    report = build_sales_report(*db, p.from_ms, p.to_ms, p.label, store);
  }
  return api::json_reply(json::to_json(report));
}

}  // namespace

json::Value build_sales_report(storage::Database& db, int64_t from_ms, int64_t to_ms,
                               std::string_view label, std::string_view store_id) {
  const storage::ClosedSalesSum sum =
      storage::sum_closed_sales(db, from_ms, to_ms, store_id, std::nullopt)
          .value_or(storage::ClosedSalesSum{});
  const std::vector<storage::SaleSummaryRow> sales =
      storage::list_closed_sales(db, from_ms, to_ms, store_id, std::nullopt)
          .value_or(std::vector<storage::SaleSummaryRow>{});
  const int64_t average = sum.count > 0 ? sum.total / sum.count : 0;
  const wire::UserNames names = user_names(db);
  const std::vector<storage::SellerTotalRow> sellers =
      storage::sum_sales_by_user(db, from_ms, to_ms, store_id)
          .value_or(std::vector<storage::SellerTotalRow>{});
  json::Value::Array seller_views;
  seller_views.reserve(sellers.size());
  for (const storage::SellerTotalRow& s : sellers)
    seller_views.push_back(wire::seller_view(s, names));
  return json::Value::object({
      {"period", label},
      {"por_vendedor", json::Value(std::move(seller_views))},
      {"ticket_promedio_minor", average},
      {"tickets", sum.count},
      {"total_minor", sum.total},
      {"ventas", wire::views_of(sales, wire::report_sale_view)},
  });
}

api::Reply handle_get_report(api::CoreState& core, const json::PeriodQuery& query) {
  return report_of(core, query.period);
}

api::Reply handle_get_report_today(api::CoreState& core) {
  return report_of(core, std::string(kToday));
}

}  // namespace zelmor::shifts
