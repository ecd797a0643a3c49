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
#include "shifts/figures.h"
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
  api::ApiResult<std::string> report;
  {
    auto db = core.db.lock();
    report = sales_report_text(*db, p.from_ms, p.to_ms, p.label, store);
  }
  if (!report) return std::unexpected(std::move(report.error()));
  return api::json_reply(std::move(*report));
}

}  // namespace

api::ApiResult<std::string> sales_report_text(storage::Database& db, int64_t from_ms, int64_t to_ms,
                                              std::string_view label, std::string_view store_id) {
  auto summed = read_figure(storage::sum_closed_sales(db, from_ms, to_ms, store_id, std::nullopt),
                            "las ventas del periodo");
  if (!summed) return std::unexpected(std::move(summed.error()));
  const storage::ClosedSalesSum sum = *summed;
  auto listed = read_figure(storage::list_closed_sales(db, from_ms, to_ms, store_id, std::nullopt),
                            "las ventas del periodo");
  if (!listed) return std::unexpected(std::move(listed.error()));
  const std::vector<storage::SaleSummaryRow>& sales = *listed;
  const int64_t average = sum.count > 0 ? sum.total / sum.count : 0;
  // Returned sales stay in the tickets and the total; the returns and the net stand beside.
  auto returns = read_figure(storage::sum_returned_sales(db, from_ms, to_ms, store_id),
                             "las devoluciones del periodo");
  if (!returns) return std::unexpected(std::move(returns.error()));
  const storage::ReturnedSalesSum returned = *returns;
  auto returned_list = read_figure(storage::list_returned_sale_ids(db, from_ms, to_ms, store_id),
                                   "las devoluciones del periodo");
  if (!returned_list) return std::unexpected(std::move(returned_list.error()));
  const std::vector<std::string>& returned_ids = *returned_list;
  auto net = FigureSum().add(sum.total).sub(returned.total).value("el neto del periodo");
  if (!net) return std::unexpected(std::move(net.error()));
  const std::unordered_set<std::string_view> returned_set(returned_ids.begin(), returned_ids.end());
  const wire::UserNames names = user_names(db);
  auto by_seller = read_figure(storage::sum_sales_by_user(db, from_ms, to_ms, store_id),
                               "las ventas por vendedor");
  if (!by_seller) return std::unexpected(std::move(by_seller.error()));
  const std::vector<storage::SellerTotalRow>& sellers = *by_seller;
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
  w.integer(*net);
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
