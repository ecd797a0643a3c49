// The store list, store creation and the current-store switch.
#include "inventory/stores.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/hlc.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/stock_store.h"
#include "sync/change_records.h"
#include "wire/views.h"

namespace zelmor::inventory {

// Lists the stores, creates one and switches the current one. The stored rows are reached through
// the database lock or a write scope, while the current store is a separate value in `core` that
// the list reads to mark its row and the switch replaces. Creating a store touches neither that
// value nor the default. Refusals that need no stored data come before the database is reached.
api::Reply handle_list_stores(api::CoreState& core) {
  const api::RecordId current = api::current_store_id(core);
  // Declared outside the block so that the lock is let go before the views and the JSON are built.
  storage::Result<std::vector<storage::StoreLocationRow>> rows;
  {
    auto db = core.db.lock();
    rows = storage::list_stores(*db);
  }
  if (!rows) return api::storage_failure(rows.error());
  std::vector<wire::StoreView> views;
  views.reserve(rows->size());
  for (const storage::StoreLocationRow& row : *rows)
    views.push_back(wire::store_view(row, current));
  return api::json_reply(json::to_json(views));
}

api::Reply handle_create_store(api::CoreState& core, const wire::StoreReq& req) {
  std::string name = base::trim(req.name);
  if (name.empty()) return api::bad_request("el nombre de la sucursal es obligatorio");

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    // The name is moved out of the enclosing function, so this body counts on running once.
    storage::StoreLocationRow store{.id = api::id_text(w.next_id()),
                                    .name = std::move(name),
                                    .address = base::trimmed_opt(req.address),
                                    .is_default = false};
    // One stamp serves both the row and its change record, so the two agree on when the store was
    // written.
    const api::ClockStamp stamp = w.tick();
    if (auto r = storage::insert_store(w.db(), store, api::id_text(api::kTenantId),
                                       w.row_stamp(stamp));
        !r) {
      return api::storage_failure(r.error());
    }
    // Comes after the insert, so a store that could not be written leaves no change record.
    if (auto r = sync::record_store_change(w, store, stamp); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return api::json_reply(json::to_json(json::Value::object({{"id", store.id}, {"ok", true}})));
  });
}

api::Reply handle_set_current_store(api::CoreState& core, const wire::CurrentStoreReq& req) {
  // The parsed id is what becomes current; the text as sent is what must match a row.
  const std::optional<api::RecordId> id = api::parse_id(req.id);
  if (!id) return api::bad_request("id inválido");
  bool found = false;
  {
    auto db = core.db.lock();
    auto rows = storage::list_stores(*db);
    if (!rows) return api::storage_failure(rows.error());
    // The stored text is compared as sent: a form that parses to the same id but is spelled
    // otherwise (upper case, no hyphens) names no store.
    for (const storage::StoreLocationRow& row : *rows) {
      if (row.id == req.id) {
        found = true;
        break;
      }
    }
  }
  if (!found) return api::not_found("sucursal no encontrada");
  // Taken after the database lock is let go: the two are never held together here.
  core.current_store.replace(*id);
  return api::json_reply(json::to_json(json::Value::object({{"current", req.id}, {"ok", true}})));
}

}  // namespace zelmor::inventory
