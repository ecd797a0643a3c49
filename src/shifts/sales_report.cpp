// The sales report.
#include "shifts/sales_report.h"

#include <algorithm>
#include <functional>
#include <map>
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
  // Returned sales stay in the tickets and the total; the returns and the net stand beside.
  auto returns = read_figure(storage::sum_returned_sales(db, from_ms, to_ms, store_id),
                             "las devoluciones del periodo");
  if (!returns) return std::unexpected(std::move(returns.error()));
  const storage::ReturnedSalesSum returned = *returns;
  auto returned_list = read_figure(storage::list_returned_sale_ids(db, from_ms, to_ms, store_id),
                                   "las devoluciones del periodo");
  if (!returned_list) return std::unexpected(std::move(returned_list.error()));
  const std::vector<std::string>& returned_ids = *returned_list;
  const std::unordered_set<std::string_view> returned_set(returned_ids.begin(), returned_ids.end());

  // One walk of the period, newest first: each sale is written into the list as it comes and
  // counted into the totals and its seller's. The list goes last in the text, so it is written
  // apart and appended once the figures before it are known.
  struct Seller {
    int64_t count = 0;
    FigureSum total;
  };
  std::map<std::string, Seller, std::less<>> by_seller;
  Seller* last = nullptr;  // a seller's sales tend to come in runs
  std::string_view last_id;
  int64_t count = 0;
  FigureSum total;
  std::string list;
  bool first = true;
  auto walked = storage::visit_closed_sales(
      db, from_ms, to_ms, store_id, [&](const storage::ClosedSaleView& sale) {
        ++count;
        total.add(sale.total);
        if (last == nullptr || sale.user_id != last_id) {
          auto it = by_seller.find(sale.user_id);
          if (it == by_seller.end())
            it = by_seller.emplace(std::string(sale.user_id), Seller{}).first;
          last = &it->second;
          last_id = it->first;
        }
        ++last->count;
        last->total.add(sale.total);
        // Laid out by hand as the writer lays them out: the names appended as they are, the
        // values written by the writer.
        list.append(first ? R"({"created_ms":)" : R"(,{"created_ms":)");
        first = false;
        json::Writer(list).integer(sale.created_ms);
        list.append(returned_set.contains(sale.id) ? R"(,"devuelta":true,"folio":)"
                                                   : R"(,"devuelta":false,"folio":)");
        if (const std::optional<api::RecordId> id = api::parse_id(sale.id)) {
          json::append_json_string(list, wire::sale_folio(*id));
        } else {
          list.append("null");
        }
        list.append(R"(,"id":)");
        json::append_json_string(list, sale.id);
        list.append(R"(,"total_minor":)");
        json::Writer(list).integer(sale.total);
        list.push_back('}');
      });
  if (!walked) {
    return std::unexpected(
        unreadable_figure("las ventas del periodo", walked.error().debug_text()));
  }
  auto sum = total.value("las ventas del periodo");
  if (!sum) return std::unexpected(std::move(sum.error()));
  const int64_t average = count > 0 ? *sum / count : 0;
  auto net = FigureSum().add(*sum).sub(returned.total).value("el neto del periodo");
  if (!net) return std::unexpected(std::move(net.error()));
  std::vector<storage::SellerTotalRow> sellers;
  sellers.reserve(by_seller.size());
  for (auto& [user_id, seller] : by_seller) {
    auto seller_total = seller.total.value("las ventas por vendedor");
    if (!seller_total) return std::unexpected(std::move(seller_total.error()));
    sellers.push_back({user_id, seller.count, *seller_total});
  }
  // Largest total first, ties by seller id (the map gave them in id order).
  std::stable_sort(sellers.begin(), sellers.end(),
                   [](const storage::SellerTotalRow& a, const storage::SellerTotalRow& b) {
                     return a.total > b.total;
                   });
  const wire::UserNames names = user_names(db);

  // Written straight into one text, keys in byte order as a document's are; the figures go
  // in front of the list already written, which is shifted once in place, never copied.
  std::string head;
  head.reserve(256 + label.size() + sellers.size() * 128);
  json::Writer w(head);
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
  w.integer(count);
  w.key("total_minor");
  w.integer(*sum);
  w.key("ventas");
  w.begin_array();
  std::string out = std::move(list);
  out.insert(0, head);
  out.append("]}");  // the list's end and the report's
  return out;
}

api::Reply handle_get_report(api::CoreState& core, const json::PeriodQuery& query) {
  return report_of(core, query.period);
}

api::Reply handle_get_report_today(api::CoreState& core) {
  return report_of(core, std::string(kToday));
}

}  // namespace zelmor::shifts
