// Components, assembly and disassembly, suggested cost.
#include "catalog/components.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "base/checked.h"
#include "catalog/product_cache.h"
#include "catalog/products.h"
#include "inventory/sold_stock.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "storage/changes_store.h"
#include "storage/stock_store.h"
#include "sync/change_records.h"
#include "wire/views_catalog.h"

namespace zelmor::catalog {

namespace {

constexpr std::string_view kBadQty = "cantidad inválida";

// A component's cost share is formed in 128 bits: qty_milli x cost may pass 64 bits even when
// the share (divided by 1000) does not.
using base::Int128;

// One component's share of an assembly.
struct Need {
  api::RecordId product_id{};
  int64_t milli = 0;  // row qty_milli x packages
  std::string name;
};

// A failed read counts as 0, as the checks have always taken it.
int64_t on_hand(api::WriteScope& w, const api::RecordId& product_id, const api::RecordId& store) {
  return inventory::on_hand(w, product_id, store).value_or(0);
}

// A part packed leaves its lots, earliest expiry first, as a sale takes them, each take noted
// under its movement; unpacked, it goes back to the lots it came from. So the lots never hold
// more than the stock on hand, and the part's next sale takes what is really left.
api::ApiResult<void> follow_part_lots(api::WriteScope& w, const api::RecordId& movement,
                                      const Need& need, const api::RecordId& store,
                                      bool assembling) {
  if (assembling) return inventory::take_from_lots(w, movement, need.product_id, store, need.milli);
  auto after = inventory::on_hand(w, need.product_id, store);
  if (!after) return std::unexpected(std::move(after.error()));
  auto given = storage::give_back_assembly_lots(w.db(), api::id_text(movement),
                                                api::id_text(need.product_id), api::id_text(store),
                                                need.milli, *after, api::format_hlc(w.tick()));
  return w.best_effort(given, "the ledger, not the lots, holds the stock");
}

}  // namespace

api::Reply handle_list_components(api::CoreState& core, std::string_view id) {
  auto db = core.db.lock();
  auto rows = storage::list_components(*db, id);
  if (!rows) return api::storage_failure(rows.error());
  return api::json_reply(json::to_json(wire::component_views(*rows)));
}

std::optional<api::ApiError> repeated_component(ProductCache& cache, std::string_view parent_id,
                                                std::span<const storage::NewComponent> components) {
  // The rows' ids are composed of the parent's and the component's: one named twice would
  // clash on it.
  std::unordered_set<std::string_view> seen;
  for (const storage::NewComponent& c : components) {
    if (c.qty_milli <= 0 || c.component_variant_id == parent_id) continue;
    if (seen.insert(c.component_variant_id).second) continue;
    const ProductCache::Snapshot items = cache.snapshot();
    const CatalogItem* item = items->find_text(c.component_variant_id);
    return api::ApiError::bad_request("componente repetido: " +
                                      (item ? item->name : c.component_variant_id));
  }
  return std::nullopt;
}

api::Reply handle_set_components(api::CoreState& core, ProductCache& cache, std::string_view id,
                                 const wire::ComponentReqList& body) {
  const std::string tenant = api::id_text(api::kTenantId);
  std::vector<storage::NewComponent> kept;
  kept.reserve(body.size());
  for (const wire::ComponentReq& c : body) {
    if (c.qty_milli > 0 && !c.component_variant_id.empty() && c.component_variant_id != id) {
      kept.push_back({c.component_variant_id, c.qty_milli, c.per_line});
    }
  }
  if (auto refused = repeated_component(cache, id, kept)) return std::unexpected(*refused);
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    // The bill travels in the item's change record: an edit of the item, stamped later than
    // the stamp its row holds, as a product edit is.
    auto stored = storage::stored_row_stamp(w.db(), "product", id);
    if (!stored) return api::storage_failure(stored.error());
    const api::ClockStamp written = w.tick_after(stored->value_or(""));
    const std::string stamp = w.row_stamp(written);
    if (auto r = storage::replace_components(w.db(), id, kept, tenant, stamp); !r) {
      return api::storage_failure(r.error());
    }
    // A bill of no live item (the route has always stored it) has no record to go in.
    auto stamped = storage::stamp_catalog_item(w.db(), id, stamp);
    if (!stamped) return api::storage_failure(stamped.error());
    if (*stamped) {
      auto row = refresh_cached_item(w, cache, id);
      if (!row) return std::unexpected(row.error());
      if (auto r = sync::record_product_change(w, *row, written); !r) {
        return std::unexpected(r.error());
      }
    }
    auto rows = storage::list_components(w.db(), id);
    if (!rows) return api::storage_failure(rows.error());
    return api::json_reply(json::to_json(wire::component_views(*rows)));
  });
}

api::Reply handle_assemble(api::CoreState& core, ProductCache& cache, std::string_view id,
                           const wire::AssembleReq& req) {
  if (req.qty <= 0) return api::bad_request(kBadQty);
  const std::optional<int64_t> package_milli = base::checked_mul(req.qty, 1000);
  if (!package_milli) return api::bad_request(kBadQty);
  const bool assembling = !req.disassemble;

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    const api::RecordId store_id = api::current_store_id(core);
    const std::string store = api::id_text(store_id);
    // The items the assembly names are looked up in the cache's snapshot, held for the
    // request.
    const ProductCache::Snapshot products = cache.snapshot();
    const CatalogItem* package = products->find_text(id);
    if (!package) return api::not_found("producto no existe");
    storage::Database& db = w.db();

    auto rows = storage::list_components(db, id);
    if (!rows) return api::storage_failure(rows.error());
    if (rows->empty())
      return api::bad_request("este producto no tiene componentes (no es paquete)");
    std::vector<Need> needs;
    needs.reserve(rows->size());
    for (const storage::ComponentRow& row : *rows) {
      const CatalogItem* component = products->find_text(row.component_variant_id);
      if (!component) return api::bad_request("componente '" + row.name + "' no existe");
      const std::optional<int64_t> milli = base::checked_mul(row.qty_milli, req.qty);
      if (!milli) return api::bad_request(kBadQty);
      needs.push_back({component->product_id, *milli, row.name});
    }

    // Every test before the first write. The stock a movement would leave is checked too, so
    // that no ledger sum can pass 64 bits.
    const int64_t package_stock = on_hand(w, package->product_id, store_id);
    if (assembling) {
      for (const Need& need : needs) {
        const int64_t have = on_hand(w, need.product_id, store_id);
        if (have < need.milli) {
          return api::bad_request("falta '" + need.name + "' (hay " +
                                  std::to_string(wire::whole_units(have)) + ", se necesitan " +
                                  std::to_string(wire::whole_units(need.milli)) + ")");
        }
      }
      if (!base::checked_add(package_stock, *package_milli)) return api::bad_request(kBadQty);
    } else {
      if (package_stock < *package_milli) {
        return api::bad_request("solo hay " + std::to_string(wire::whole_units(package_stock)) +
                                " paquete(s) armado(s)");
      }
      for (const Need& need : needs) {
        if (!base::checked_add(on_hand(w, need.product_id, store_id), need.milli)) {
          return api::bad_request(kBadQty);
        }
      }
    }

    const storage::MovementReason reason =
        assembling ? storage::MovementReason::kAssembly : storage::MovementReason::kDisassembly;
    if (auto r = inventory::record_inventory_movement(w, package->product_id, store_id,
                                                      assembling ? *package_milli : -*package_milli,
                                                      reason);
        !r) {
      return std::unexpected(r.error());
    }
    // Packages taken apart leave their own lots as a sale of them would.
    if (!assembling) {
      if (auto r = inventory::take_from_lots(w, std::nullopt, package->product_id, store_id,
                                             *package_milli);
          !r) {
        return std::unexpected(r.error());
      }
    }
    for (const Need& need : needs) {
      auto moved = inventory::record_inventory_movement(
          w, need.product_id, store_id, assembling ? -need.milli : need.milli, reason);
      if (!moved) return std::unexpected(moved.error());
      if (auto r = follow_part_lots(w, moved->id, need, store_id, assembling); !r) {
        return std::unexpected(r.error());
      }
    }
    if (assembling && !package->is_package) {
      // A package sells itself instead of its components, on every node: the flag travels in
      // the item's change record, an edit stamped later than the stamp its row holds.
      auto stored = storage::stored_row_stamp(db, "product", id);
      if (!stored) return api::storage_failure(stored.error());
      const api::ClockStamp written = w.tick_after(stored->value_or(""));
      auto flagged = storage::set_is_package(db, id, true, w.row_stamp(written));
      if (!flagged) return api::storage_failure(flagged.error());
      auto row = refresh_cached_item(w, cache, id);
      if (!row) return std::unexpected(row.error());
      if (auto r = sync::record_product_change(w, *row, written); !r) {
        return std::unexpected(r.error());
      }
    }
    const int64_t final_on_hand = on_hand(w, package->product_id, store_id);
    return api::json_reply(json::to_json(
        json::Value::object({{"disassemble", req.disassemble},
                             {"ok", true},
                             {"pkg_stock_units", wire::whole_units(final_on_hand)}})));
  });
}

api::Reply handle_suggested_cost(api::CoreState& core, ProductCache& cache, std::string_view id) {
  storage::Result<std::vector<storage::ComponentRow>> rows;
  {
    auto db = core.db.lock();
    rows = storage::list_components(*db, id);
  }
  if (!rows) return api::storage_failure(rows.error());
  // The components' costs are looked up in the cache's snapshot.
  const ProductCache::Snapshot products = cache.snapshot();
  Int128 sum = 0;
  bool in_range = true;
  for (const storage::ComponentRow& row : *rows) {
    const CatalogItem* component = products->find_text(row.component_variant_id);
    if (!component) continue;
    sum += static_cast<Int128>(row.qty_milli) * component->cost_minor / 1000;
    if (!base::narrow_i64(sum)) {
      in_range = false;
      break;
    }
  }
  if (!in_range) return api::bad_request("costo sugerido fuera de rango");
  return api::json_reply(
      json::to_json(json::Value::object({{"components", static_cast<int64_t>(rows->size())},
                                         {"cost_minor", static_cast<int64_t>(sum)}})));
}

}  // namespace zelmor::catalog
