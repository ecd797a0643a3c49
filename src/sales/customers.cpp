// The customer list and new customers.
#include "sales/customers.h"

#include <string>
#include <utility>
#include <vector>

#include "api/hlc.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "json/record.h"
#include "storage/sales_store.h"
#include "sync/change_records.h"
#include "wire/row_views.h"

namespace zelmor::sales {

// Serves the customer rows as JSON, and adds a customer in one write scope that stores the row and
// then its change record. Both steps work from the same customer value and clock stamp, and an
// error from either ends the request without the success reply.
api::Reply handle_list_customers(api::CoreState& core) {
  std::vector<storage::CustomerRow> rows;
  {
    // The lock covers the read alone: it is released at the end of this block, before the JSON is
    // built.
    auto db = core.db.lock();
    // The list is informative: a failed read shows no customers instead of an error.
    rows = storage::list_customers(*db).value_or(std::vector<storage::CustomerRow>{});
  }
  return api::json_reply(json::to_json(wire::views_of(rows, wire::customer_view)));
}

api::Reply handle_create_customer(api::CoreState& core, const wire::NewCustomerReq& req) {
  // Trimming comes before run_write, so a name of blanks alone is refused without starting a
  // write.
  std::string name = base::trim(req.name);
  if (name.empty()) return api::bad_request("el nombre es obligatorio");

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    const storage::CustomerRow customer{.id = api::id_text(w.next_id()),
                                        .name = std::move(name),
                                        .phone = req.phone,
                                        .notes = req.notes};
    // Taken once and used for both the row and the change record, so the two cannot disagree on
    // when the customer was written.
    const api::ClockStamp stamp = w.tick();
    if (auto r = storage::insert_customer(w.db(), customer, api::id_text(api::kTenantId),
                                          w.row_stamp(stamp));
        !r) {
      return api::storage_failure(r.error());
    }
    if (auto r = sync::record_customer_change(w, customer, stamp); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return api::json_reply(json::to_json(json::Value::object({{"id", customer.id}, {"ok", true}})));
  });
}

}  // namespace zelmor::sales
