// Product list, create, edit and discontinue.
#include "catalog/products.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/text.h"
#include "base/checked.h"
#include "base/text.h"
#include "catalog/components.h"
#include "catalog/product_cache.h"
#include "inventory/kit_stock.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/catalog_store.h"
#include "storage/changes_store.h"
#include "storage/list_figures.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "sync/change_records.h"
#include "wire/views_catalog.h"

namespace zelmor::catalog {

namespace {

constexpr std::string_view kNameRequired = "el nombre es obligatorio";
constexpr std::string_view kBadPrice = "precio inválido";
constexpr std::string_view kNotFound = "producto no encontrado";

// The name and price tests shared by create and edit, in their order.
api::ApiResult<std::string> checked_name(const wire::ProductReq& req) {
  std::string name = base::trim(req.name);
  if (name.empty()) return api::bad_request(kNameRequired);
  if (req.price_minor < 0) return api::bad_request(kBadPrice);
  return name;
}

// The columns create and edit take from the body alike, cleaned as both store them.
template <typename Fields>
void fill_common_fields(Fields& fields, std::string name, wire::ProductReq& req) {
  fields.name = std::move(name);
  fields.category = std::move(req.category);
  fields.barcode = std::move(req.barcode);
  fields.price_minor = req.price_minor;
  fields.emoji = std::move(req.emoji);
  fields.sold_by = normalize_sold_by(req.sold_by);
  fields.cost_minor = std::max<int64_t>(req.cost_minor, 0);
  fields.reference = base::trimmed_opt(req.reference);
  fields.is_package = req.is_package;
  fields.is_supply = req.is_supply;
  fields.track_stock = req.track_stock;
  fields.presentacion_de = base::trimmed_opt(req.presentacion_de);
  fields.compra_unidad = base::trimmed_opt(req.compra_unidad);
  fields.compra_contenido_milli = std::max<int64_t>(req.compra_contenido_milli, 0);
}

std::vector<storage::NewComponent> kept_components(const std::vector<wire::ComponentIn>& list) {
  std::vector<storage::NewComponent> kept;
  kept.reserve(list.size());
  for (const wire::ComponentIn& c : list) {
    if (c.qty_milli > 0) kept.push_back({c.component_variant_id, c.qty_milli, c.per_line});
  }
  return kept;
}

// Replaces the item's components with the body's kept entries, when the body has them.
api::ApiResult<void> write_body_components(api::WriteScope& w, std::string_view variant_id,
                                           const wire::ProductReq& req, const std::string& stamp) {
  if (!req.components) return {};
  auto kept = kept_components(*req.components);
  return api::from_storage(
      storage::replace_components(w.db(), variant_id, kept, api::id_text(api::kTenantId), stamp));
}

// Figures keyed by id, read from rows keyed by id text: a text that is not a canonical id
// names no cached item (their ids are written canonically) and is left out.
class FiguresById {
 public:
  template <typename Row, auto Key, auto Value>
  static FiguresById of(const std::vector<Row>& rows) {
    FiguresById f;
    f.entries_.reserve(rows.size());
    for (const Row& r : rows) {
      std::optional<RecordId> id = api::parse_id(r.*Key);
      if (id && api::id_text(*id) == r.*Key) f.entries_.push_back({*id, r.*Value});
    }
    // Stable: of two rows for one id, the first is found, as the map of the rows keeps it.
    std::stable_sort(f.entries_.begin(), f.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return f;
  }

  std::optional<int64_t> find(const RecordId& id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& e, const RecordId& k) { return e.id < k; });
    if (it == entries_.end() || it->id != id) return std::nullopt;
    return it->value;
  }

 private:
  struct Entry {
    RecordId id;
    int64_t value;
  };
  std::vector<Entry> entries_;
};

// Bytes of one list row besides its texts: keys, punctuation, numbers, flags, the price.
constexpr size_t kViewBytes = 400;

size_t text_bytes(const CatalogItem& v) {
  auto opt = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
  return v.sku.size() + v.name.size() + v.sold_by.size() + opt(v.category) + opt(v.barcode) +
         opt(v.emoji) + opt(v.reference) + opt(v.presentacion_de) + opt(v.compra_unidad);
}

// What the list reads from the database for the items of one snapshot, in their order.
struct ListFigures {
  std::vector<int64_t> stock;
  std::vector<int64_t> components;
  std::vector<std::optional<int64_t>> expires_ms;
  std::vector<char> from_parts;  // a kit sold from its parts, set by set_kit_stock
  bool complete = true;          // every read succeeded: the answer may be kept
  std::optional<ProductCache::KeptList::Versions> held;  // read from the held figures at these
};

// For each item of the new list, the row of the base list written from that very item (by
// address), or kNoRow. Both lists walk in order: a write inserts, drops or moves a few items,
// and every other item keeps its order, however far it moved.
constexpr uint32_t kNoRow = UINT32_MAX;

std::vector<uint32_t> match_rows(const ProductCache::KeptList* base,
                                 const CatalogSnapshot& snapshot) {
  const std::vector<const CatalogItem*>& items = snapshot.item_pointers();
  std::vector<uint32_t> match(items.size(), kNoRow);
  if (base == nullptr) return match;
  const std::vector<const CatalogItem*>& old = base->items->item_pointers();
  // Whether the base item `b` is still listed after position `i` of the new list, so that the
  // item at `i` is one put before it (a new or moved item) rather than one in its place.
  auto listed_after = [&](const CatalogItem* b, size_t i) {
    std::optional<size_t> at = snapshot.position_of(b->id);
    return at && *at > i && items[*at] == b;
  };
  size_t j = 0;
  for (size_t i = 0; i < items.size() && j < old.size(); ++i) {
    // Base rows of items dropped, replaced or moved before `i` have no place here.
    while (j < old.size() && old[j] != items[i] && !listed_after(old[j], i)) ++j;
    if (j < old.size() && old[j] == items[i]) match[i] = static_cast<uint32_t>(j++);
  }
  return match;
}

// Reads every figure under one hold of the database lock: stock from the held on-hand
// figures, expiry and component counts in one grouped read each. A failed grouped read costs
// only its own figures: expiry shows none, component counts are read item by item, and a
// failed stock read counts 0.
ListFigures read_list_figures(api::CoreState& core, const ItemList& items, const RecordId& store) {
  ListFigures f;
  std::vector<RecordId> products;
  products.reserve(items.size());
  for (const CatalogItem& item : items) products.push_back(item.product_id);
  const std::string store_text = api::id_text(store);

  auto db = core.db.lock();
  auto stock = core.stock.on_hand_at(*db, store, products);
  if (stock) {
    f.stock = std::move(*stock);
  } else {
    f.complete = false;
    for (const RecordId& p : products)
      f.stock.push_back(core.stock.on_hand(*db, p, store).value_or(0));
  }
  f.expires_ms.resize(items.size());
  if (auto rows = storage::list_earliest_expiry(*db, store_text)) {
    const FiguresById expiry = FiguresById::of<storage::ExpiryRow, &storage::ExpiryRow::product_id,
                                               &storage::ExpiryRow::expires_ms>(*rows);
    for (size_t i = 0; i < items.size(); ++i) f.expires_ms[i] = expiry.find(products[i]);
  } else {
    f.complete = false;
  }
  f.components.reserve(items.size());
  if (auto rows = storage::count_components_by_parent(*db)) {
    const FiguresById counts =
        FiguresById::of<storage::ComponentCountRow, &storage::ComponentCountRow::parent_variant_id,
                        &storage::ComponentCountRow::count>(*rows);
    for (const CatalogItem& item : items) f.components.push_back(counts.find(item.id).value_or(0));
  } else {
    f.complete = false;
    for (const CatalogItem& item : items) {
      auto listed = storage::list_components(*db, api::id_text(item.id));
      f.components.push_back(listed ? static_cast<int64_t>(listed->size()) : 0);
    }
  }
  return f;
}

// Sorted, for a look-up per row.
bool listed_in(const std::vector<RecordId>& sorted, const RecordId& id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// The same figures from what is held in memory, without the database, into `f` (whose
// vectors keep the room they have): false while any of them is unknown. A list written while
// tills sell thus waits for no sale's commit. A row matched to one of `base` (read from the
// held figures too) takes its figures over unless they moved since, so a list after a write
// looks up only the few figures that write changed.
bool held_list_figures(api::CoreState& core, const ItemList& items, const RecordId& store,
                       const ProductCache::KeptList* base, const std::vector<uint32_t>& match,
                       ListFigures& f) {
  const size_t n = items.size();
  f.stock.resize(n);
  f.components.resize(n);
  f.expires_ms.resize(n);
  ProductCache::KeptList::Versions versions;
  const ProductCache::KeptList::Versions* before =
      base != nullptr && base->held ? &*base->held : nullptr;
  std::vector<RecordId> moved;
  const bool stock_read = core.stock.read_held([&](const storage::StockLevels::HeldReader& held) {
    versions.stock = held.version();
    const bool reuse = before != nullptr && held.changes_since(before->stock, moved);
    std::sort(moved.begin(), moved.end());
    for (size_t i = 0; i < n; ++i) {
      const RecordId& product = items[i].product_id;
      f.stock[i] = reuse && match[i] != kNoRow && !listed_in(moved, product)
                       ? base->stock[match[i]]
                       : held.at(product, store);
    }
  });
  if (!stock_read) return false;
  const std::string store_text = api::id_text(store);
  moved.clear();
  const bool figures_read =
      core.list_figures.read_held([&](const storage::ListFigures::HeldReader& held) {
        versions.expiry = held.expiry_version();
        versions.components = held.components_version();
        const bool reuse_expiry =
            before != nullptr && held.expiry_changes_since(before->expiry, moved);
        const bool reuse_components =
            before != nullptr && before->components == versions.components;
        std::sort(moved.begin(), moved.end());
        for (size_t i = 0; i < n; ++i) {
          const CatalogItem& item = items[i];
          const bool matched = match[i] != kNoRow;
          f.expires_ms[i] = reuse_expiry && matched && !listed_in(moved, item.product_id)
                                ? base->expires_ms[match[i]]
                                : held.expiry(item.product_id, store_text);
          f.components[i] =
              reuse_components && matched ? base->components[match[i]] : held.components(item.id);
        }
      });
  if (!figures_read) return false;
  f.held = versions;
  return true;
}

// Sets the stock figure of every kit sold from its parts to what its parts make
// (inventory/kit_stock.h), from the parts' own figures (read before any is set). The recipes
// are the held ones, or read under the database lock when they are not held.
void set_kit_stock(api::CoreState& core, const CatalogSnapshot& snapshot, ListFigures& f) {
  const std::vector<const CatalogItem*>& items = snapshot.item_pointers();
  f.from_parts.assign(items.size(), 0);
  std::vector<size_t> kits;
  for (size_t i = 0; i < items.size(); ++i) {
    if (f.components[i] > 0 && !items[i]->is_package && items[i]->track_stock) kits.push_back(i);
  }
  if (kits.empty()) return;
  std::vector<std::vector<storage::RecipePart>> recipes(kits.size());
  const bool held = core.list_figures.read_held([&](const storage::ListFigures::HeldReader& r) {
    for (size_t k = 0; k < kits.size(); ++k) {
      if (const auto* recipe = r.recipe(items[kits[k]]->id)) recipes[k] = *recipe;
    }
  });
  if (!held) {
    auto db = core.db.lock();
    for (size_t k = 0; k < kits.size(); ++k) {
      auto rows = inventory::recipe_parts(core, *db, items[kits[k]]->id);
      if (rows) recipes[k] = std::move(*rows);
    }
  }
  std::vector<char>& is_kit = f.from_parts;
  for (size_t k = 0; k < kits.size(); ++k) {
    is_kit[kits[k]] = inventory::sells_from_parts(true, false, recipes[k]) ? 1 : 0;
  }
  std::vector<std::optional<int64_t>> made(kits.size());
  std::vector<inventory::KitPart> parts;
  for (size_t k = 0; k < kits.size(); ++k) {
    if (!is_kit[kits[k]]) continue;
    parts.clear();
    for (const storage::RecipePart& r : recipes[k]) {
      inventory::KitPart& part =
          parts.emplace_back(inventory::KitPart{r.qty_milli, r.per_line, std::nullopt});
      const CatalogItem* c = snapshot.find_text(r.component_variant_id);
      if (c == nullptr || !c->track_stock) continue;
      const std::optional<size_t> at = snapshot.position_of(c->id);
      if (at && !is_kit[*at]) part.on_hand = f.stock[*at];
    }
    made[k] = inventory::kit_figure(items[kits[k]]->sold_by, parts);
  }
  for (size_t k = 0; k < kits.size(); ++k) {
    if (made[k]) f.stock[kits[k]] = *made[k];
  }
}

// Whether row `j` of `base` was written from this very item with the figures of row `i`, so
// that its bytes are those a fresh write would give.
bool row_unchanged(const ProductCache::KeptList& base, size_t j, const ListFigures& f, size_t i) {
  return base.stock[j] == f.stock[i] && base.components[j] == f.components[i] &&
         base.expires_ms[j] == f.expires_ms[i] && base.from_parts[j] == f.from_parts[i];
}

// Writes the list "[row,row,...]" of the snapshot's items with their figures, filling
// `row_ends` with the offset just past each row. A row matched to one of `base` with the same
// figures is copied from the base text, a run of them at once with the commas between; only
// rows with a new item or new figures are written.
std::string write_list(const ProductCache::KeptList* base, const CatalogSnapshot& snapshot,
                       const std::vector<uint32_t>& match, const ListFigures& f, bool show_costs,
                       ProductCache& cache, std::vector<uint32_t>& row_ends) {
  const std::vector<const CatalogItem*>& items = snapshot.item_pointers();
  // Sized up front (a list of thousands of items is megabytes): the base's size with room for
  // a few new rows, or every row's estimate when there is no base.
  size_t bytes = 2;
  if (base != nullptr) {
    bytes = base->text->size() + 16 * kViewBytes;
  } else {
    for (const CatalogItem* item : items) bytes += kViewBytes + text_bytes(*item);
  }
  std::string out = cache.list_text(bytes);
  row_ends.clear();
  row_ends.reserve(items.size());
  out.push_back('[');
  // Where a base row's bytes begin, past the comma before it.
  auto row_start = [&](size_t j) -> size_t { return j == 0 ? 1 : base->row_ends[j - 1] + 1; };
  // The run of base rows [run_first, run_end) still to copy.
  size_t run_first = 0, run_end = 0;
  auto flush = [&] {
    if (run_first == run_end) return;
    if (out.size() > 1) out.push_back(',');
    const size_t from = row_start(run_first);
    const int64_t shift = static_cast<int64_t>(out.size()) - static_cast<int64_t>(from);
    out.append(base->text->data() + from, base->row_ends[run_end - 1] - from);
    for (size_t k = run_first; k < run_end; ++k) {
      row_ends.push_back(static_cast<uint32_t>(base->row_ends[k] + shift));
    }
    run_first = run_end = 0;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const uint32_t j = match[i];
    if (j != kNoRow && row_unchanged(*base, j, f, i)) {
      // A run goes on while its base rows follow one another.
      if (run_first == run_end || run_end != j) {
        flush();
        run_first = j;
      }
      run_end = j + 1;
      continue;
    }
    flush();
    if (out.size() > 1) out.push_back(',');
    wire::append_product_row(out, *items[i], f.stock[i], f.components[i], f.expires_ms[i],
                             show_costs, f.from_parts[i] != 0);
    row_ends.push_back(static_cast<uint32_t>(out.size()));
  }
  flush();
  out.push_back(']');
  return out;
}

}  // namespace

inventory::StockItem stock_item(const CatalogItem& item) {
  return {.product_id = item.product_id,
          .track_stock = item.track_stock,
          .is_package = item.is_package,
          .sold_by = item.sold_by,
          .name = item.name};
}

bool is_privileged(std::string_view role) { return role == "admin" || role == "inventarista"; }

bool auto_numbering_on(storage::Database& db) {
  auto config = storage::get_business_config(db);
  return config && *config && (*config)->auto_number;
}

bool queue_cache_update(api::WriteScope& w, ProductCache& cache, storage::CatalogItemRow row) {
  std::optional<CatalogItem> item = row_to_product(std::move(row));
  if (!item) return false;
  w.after_commit([&cache, &db = w.db(), item = std::move(*item)]() mutable {
    cache.upsert(db, std::move(item));
  });
  return true;
}

api::ApiResult<storage::CatalogItemRow> refresh_cached_item(api::WriteScope& w, ProductCache& cache,
                                                            std::string_view id) {
  auto row = storage::get_catalog_item(w.db(), id);
  if (!row) return api::storage_failure(row.error());
  if (!*row) return api::not_found(kNotFound);
  // A row the cache cannot hold is no product of the till's: the write is undone and answered
  // as one of no product, never as done.
  if (!queue_cache_update(w, cache, **row)) return api::not_found(kNotFound);
  return std::move(**row);
}

api::ApiResult<CreatedItem> create_catalog_item(api::WriteScope& w, ProductCache& cache,
                                                api::IdContext& ids, storage::CatalogItemRow fields,
                                                NewItemOptions options) {
  CreatedItem created;
  created.variant_id = api::next_id(ids);
  created.product_id = api::next_id(ids);
  const api::ClockStamp stamp = w.tick();
  created.hlc = w.row_stamp(stamp);
  const std::string tenant = api::id_text(api::kTenantId);

  storage::CatalogItemRow& row = created.row;
  row = std::move(fields);
  row.id = api::id_text(created.variant_id);
  row.product_id = api::id_text(created.product_id);
  row.sku = "P-" + std::to_string(ids.base);
  row.discontinued = false;
  row.expires_ms = std::nullopt;
  row.seq_no = std::nullopt;
  if (options.auto_number) {
    if (auto next = storage::get_max_seq_no(w.db())) row.seq_no = *next;
  }

  // The item's own writes in one savepoint: a failure leaves none of them even when the
  // caller (the template import) commits the items before it.
  auto item_tx = storage::Transaction::begin(w.db());
  if (!item_tx) return api::storage_failure(item_tx.error());
  if (auto r = storage::insert_catalog_item(w.db(), row, tenant, created.hlc); !r) {
    return api::storage_failure(r.error());
  }
  if (!options.components.empty()) {
    auto r = storage::replace_components(w.db(), row.id, options.components, tenant, created.hlc);
    if (!r) return api::storage_failure(r.error());
  }
  if (auto r = sync::record_product_change(w, row, stamp); !r) {
    return std::unexpected(r.error());
  }
  if (options.add_category && row.category) {
    const std::string category_id = api::id_text(api::next_id(ids));
    const std::string stamp = api::format_hlc(w.tick());
    auto added = storage::add_category(w.db(), category_id, *row.category, tenant, stamp);
    if (auto r = w.best_effort(added, "the category list also shows the items' own categories");
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = item_tx->commit(); !r) return api::storage_failure(r.error());
  queue_cache_update(w, cache, row);
  return created;
}

std::optional<api::Reply> kept_product_list(api::CoreState& core, ProductCache& cache,
                                            std::string_view user_role) {
  // The count is read before anything the answer is built from: a commit after it moves the
  // count, so an answer kept under it is never served once it could be stale.
  const uint64_t commits = core.commits.load(std::memory_order_acquire);
  const ProductCache::Snapshot products = cache.snapshot();
  const RecordId store = api::current_store_id(core);
  if (ProductCache::ListAnswer kept =
          cache.list_answer(commits, products, store, is_privileged(user_role))) {
    return http::Response::json(200, std::move(kept));
  }
  return std::nullopt;
}

api::Reply handle_list_products(api::CoreState& core, ProductCache& cache,
                                std::string_view user_role) {
  const bool show_costs = is_privileged(user_role);
  if (std::optional<api::Reply> kept = kept_product_list(core, cache, user_role)) {
    return std::move(*kept);
  }
  // One writer at a time; whoever waited looks again, as the one before may have kept it.
  std::scoped_lock writing(cache.list_writer());
  uint64_t commits = core.commits.load(std::memory_order_acquire);
  ProductCache::Snapshot products = cache.snapshot();
  RecordId store = api::current_store_id(core);
  if (ProductCache::ListAnswer kept = cache.list_answer(commits, products, store, show_costs)) {
    return http::Response::json(200, std::move(kept));
  }

  // The figures are read under the database lock; the rows are written after it was let go,
  // straight from the snapshot into a text sized up front (a list of thousands of items is
  // megabytes).
  const ItemList items = products->items();
  const ProductCache::KeptListPtr base = cache.last_list(store, show_costs);
  const std::vector<uint32_t> match = match_rows(base.get(), *products);
  // Written into the room of a list no answer holds any more.
  ProductCache::KeptList list = cache.spare_list();
  ListFigures figures;
  figures.stock = std::move(list.stock);
  figures.components = std::move(list.components);
  figures.expires_ms = std::move(list.expires_ms);
  figures.from_parts = std::move(list.from_parts);
  bool held = held_list_figures(core, items, store, base.get(), match, figures);
  if (!held) {
    // Read whole once, under the lock, and held from then on for the lists that follow.
    if (core.list_figures.load(*core.db.lock())) {
      held = held_list_figures(core, items, store, base.get(), match, figures);
    }
  }
  if (!held) figures = read_list_figures(core, items, store);
  set_kit_stock(core, *products, figures);
  std::string out =
      write_list(base.get(), *products, match, figures, show_costs, cache, list.row_ends);
  if (!figures.complete) return api::json_reply(std::move(out));
  list.commits = commits;
  list.items = products;
  list.store = store;
  list.show_costs = show_costs;
  list.stock = std::move(figures.stock);
  list.components = std::move(figures.components);
  list.expires_ms = std::move(figures.expires_ms);
  list.from_parts = std::move(figures.from_parts);
  list.held = figures.held;
  ProductCache::ListAnswer answer = cache.share_list_text(std::move(out));
  list.text = answer;
  cache.keep_list(cache.share_list(std::move(list)));
  return http::Response::json(200, std::move(answer));
}

api::Reply handle_create_product(api::CoreState& core, ProductCache& cache, wire::ProductReq& req) {
  auto name = checked_name(req);
  if (!name) return std::unexpected(std::move(name.error()));
  const int64_t initial_stock =
      req.initial_stock_milli && *req.initial_stock_milli > 0 ? *req.initial_stock_milli : 0;
  storage::CatalogItemRow fields;
  fill_common_fields(fields, std::move(*name), req);

  if (req.components) {
    if (auto refused = repeated_component(cache, "", kept_components(*req.components))) {
      return std::unexpected(*refused);
    }
  }

  const std::vector<storage::NewComponent> components =
      req.components ? kept_components(*req.components) : std::vector<storage::NewComponent>{};
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto created =
        create_catalog_item(w, cache, w.ids(), std::move(fields),
                            {.auto_number = auto_numbering_on(w.db()), .components = components});
    if (!created) return std::unexpected(std::move(created.error()));
    const std::string& variant_text = created->row.id;
    const api::RecordId store = api::current_store_id(core);
    if (initial_stock > 0) {
      if (auto r = inventory::record_inventory_movement(
              w, created->product_id, store, initial_stock, storage::MovementReason::kRestock);
          !r) {
        return std::unexpected(r.error());
      }
    }
    if (req.expires_ms && *req.expires_ms > 0) {
      const int64_t lot_qty =
          req.expiry_qty_milli && *req.expiry_qty_milli > 0 ? *req.expiry_qty_milli : initial_stock;
      if (lot_qty > 0) {
        const std::string lot_id = "lot-" + api::id_text(w.next_id());
        auto lot = storage::insert_product_lot(w.db(), lot_id, api::id_text(api::kTenantId),
                                               api::format_hlc(w.tick()), created->row.product_id,
                                               api::id_text(store), lot_qty, *req.expires_ms,
                                               static_cast<int64_t>(w.now_ms()), "alta");
        if (!lot) return api::storage_failure(lot.error());
      }
    }
    return api::json_reply(
        json::to_json(json::Value::object({{"ok", true}, {"variant_id", variant_text}})));
  });
}

api::Reply handle_update_product(api::CoreState& core, ProductCache& cache, std::string_view id,
                                 wire::ProductReq& req) {
  auto name = checked_name(req);
  if (!name) return std::unexpected(std::move(name.error()));
  storage::CatalogItemUpdate fields;
  fill_common_fields(fields, std::move(*name), req);
  fields.expires_ms = std::nullopt;  // expiry dates live in lots only
  if (req.components) {
    if (auto refused = repeated_component(cache, id, kept_components(*req.components))) {
      return std::unexpected(*refused);
    }
  }

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    // Later than the stamp the row holds, which may come from a node whose clock runs ahead.
    auto stored = storage::stored_row_stamp(w.db(), "product", id);
    if (!stored) return api::storage_failure(stored.error());
    const api::ClockStamp written = w.tick_after(stored->value_or(""));
    const std::string stamp = w.row_stamp(written);
    auto updated = storage::update_catalog_item(w.db(), id, fields, stamp);
    if (!updated) return api::storage_failure(updated.error());
    if (!*updated) return api::not_found(kNotFound);
    if (auto r = write_body_components(w, id, req, stamp); !r) return std::unexpected(r.error());
    // The change record carries the item as written, read back inside the same transaction.
    auto row = refresh_cached_item(w, cache, id);
    if (!row) return std::unexpected(row.error());
    if (auto r = sync::record_product_change(w, *row, written); !r) {
      return std::unexpected(r.error());
    }
    return api::json_reply(json::to_json(json::Value::object({{"ok", true}})));
  });
}

api::Reply handle_discontinue_product(api::CoreState& core, ProductCache& cache,
                                      std::string_view id, const wire::DiscontinueReq& req) {
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    // The flag stays on this node, so the row keeps its stamp: a later stamp here would make
    // this node alone refuse other nodes' edits that every other node takes.
    auto stored = storage::stored_row_stamp(w.db(), "product", id);
    if (!stored) return api::storage_failure(stored.error());
    auto changed = storage::set_discontinued(w.db(), id, req.discontinued, stored->value_or(""));
    if (!changed) return api::storage_failure(changed.error());
    if (!*changed) return api::not_found(kNotFound);
    if (auto row = refresh_cached_item(w, cache, id); !row) return std::unexpected(row.error());
    return api::json_reply(
        json::to_json(json::Value::object({{"discontinued", req.discontinued}, {"ok", true}})));
  });
}

}  // namespace zelmor::catalog
