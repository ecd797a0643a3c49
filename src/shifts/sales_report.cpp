// The sales report.
#include "shifts/sales_report.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/ids.h"
#include "base/checked.h"
#include "json/writer.h"
#include "shifts/report_period.h"
#include "storage/returns_store.h"
#include "storage/shifts_store.h"
#include "storage/users_store.h"
#include "wire/row_views.h"
#include "wire/views.h"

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
  std::string report;
  {
    auto db = core.db.lock();
    report = sales_report_text(*db, p.from_ms, p.to_ms, p.label, store);
  }
  return api::json_reply(std::move(report));
}

}  // namespace

std::string sales_report_text(storage::Database& db, int64_t from_ms, int64_t to_ms,
                              std::string_view label, std::string_view store_id) {
  const storage::ClosedSalesSum sum =
      storage::sum_closed_sales(db, from_ms, to_ms, store_id, std::nullopt)
          .value_or(storage::ClosedSalesSum{});
  const std::vector<storage::SaleSummaryRow> sales =
      storage::list_closed_sales(db, from_ms, to_ms, store_id, std::nullopt)
          .value_or(std::vector<storage::SaleSummaryRow>{});
  const int64_t average = sum.count > 0 ? sum.total / sum.count : 0;
  // Returned sales stay in the tickets and the total; the returns and the net stand beside.
  const storage::ReturnedSalesSum returned =
      storage::sum_returned_sales(db, from_ms, to_ms, store_id)
          .value_or(storage::ReturnedSalesSum{});
  const std::vector<std::string> returned_ids =
      storage::list_returned_sale_ids(db, from_ms, to_ms, store_id)
          .value_or(std::vector<std::string>{});
  const std::unordered_set<std::string_view> returned_set(returned_ids.begin(), returned_ids.end());
  const wire::UserNames names = user_names(db);
  const std::vector<storage::SellerTotalRow> sellers =
      storage::sum_sales_by_user(db, from_ms, to_ms, store_id)
          .value_or(std::vector<storage::SellerTotalRow>{});
  // Written straight into one text, keys in byte order as a document's are; the sales, which
  // make nearly all of it, with no document in between.
  // ,{"created_ms":..,"devuelta":false,"folio":"A-..","id":"..","total_minor":..}: the names,
  // the flag, the folio and two integers at their longest.
  constexpr size_t kSaleOverhead = 90 + 3 * 20;
  size_t size = 256 + label.size() + sellers.size() * 128;
  for (const storage::SaleSummaryRow& sale : sales) size += kSaleOverhead + sale.id.size();
  std::string out;
  out.reserve(size);
  json::Writer w(out);
  w.begin_object();
  w.key("devoluciones");
  w.integer(returned.count);
  w.key("devoluciones_minor");
  w.integer(returned.total);
  w.key("neto_minor");
  w.integer(base::saturating_sub(sum.total, returned.total));
  w.key("period");
  w.string(label);
  w.key("por_vendedor");
  w.begin_array();
  for (const storage::SellerTotalRow& s : sellers) w.value(wire::seller_view(s, names));
  w.end_array();
  w.key("ticket_promedio_minor");
  w.integer(average);
  w.key("tickets");
  w.integer(sum.count);
  w.key("total_minor");
  w.integer(sum.total);
  w.key("ventas");
  w.begin_array();
  // Laid out by hand as the writer lays them out: the names appended as they are, the values
  // written by the writer.
  bool first = true;
  for (const storage::SaleSummaryRow& sale : sales) {
    out.append(first ? R"({"created_ms":)" : R"(,{"created_ms":)");
    first = false;
    json::Writer(out).integer(sale.created_ms);
    out.append(returned_set.contains(sale.id) ? R"(,"devuelta":true,"folio":)"
                                              : R"(,"devuelta":false,"folio":)");
    if (const std::optional<api::RecordId> id = api::parse_id(sale.id)) {
      json::append_json_string(out, wire::sale_folio(*id));
    } else {
      out.append("null");
    }
    out.append(R"(,"id":)");
    json::append_json_string(out, sale.id);
    out.append(R"(,"total_minor":)");
    json::Writer(out).integer(sale.total);
    out.push_back('}');
  }
  w.end_array();
  w.end_object();
  return out;
}

api::Reply handle_get_report(api::CoreState& core, const json::PeriodQuery& query) {
  return report_of(core, query.period);
}

api::Reply handle_get_report_today(api::CoreState& core) {
  return report_of(core, std::string(kToday));
}

}  // namespace zelmor::shifts
