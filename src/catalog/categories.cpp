// Category list, create and delete.
#include "catalog/categories.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "wire/views_catalog.h"

namespace zelmor::catalog {

namespace {

// Lists the stored categories merged with those cached items carry, and creates or deletes stored
// ones inside a write scope. The list copies the rows under the database lock, releases it, and
// only then reads a cache snapshot. Two case rules are at work: ASCII folding decides whether an
// item's category is already listed, while full lower-casing decides only the order.
constexpr size_t kMaxNameChars = 40;

// Equal length and equal bytes once A-Z are folded to a-z; other bytes must match exactly.
bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Bytes outside A-Z pass unchanged, so "PAN" equals "pan" but "CAFÉ" and "café" stay two
    // names.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// The list handler does not call this but sorts by the same lower-cased keys, so a change of order
// must be made in both places.
bool compare_text_ci(std::string_view a, std::string_view b) {
  return api::to_lower(a) < api::to_lower(b);
}

api::Reply handle_list_categories(api::CoreState& core, ProductCache& cache) {
  std::vector<storage::CategoryRow> rows;
  {
    auto db = core.db.lock();
    if (auto r = storage::list_categories(*db)) rows = std::move(*r);
  }
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const storage::CategoryRow& row : rows) names.push_back(row.name);
  // Held in a variable for the whole loop, because `category` below refers into the items.
  const ProductCache::Snapshot products = cache.snapshot();
  for (const CatalogItem& item : products->items()) {
    if (!item.category) continue;
    const std::string& category = *item.category;
    // `names` grows during the loop, so categories differing only in ASCII case are listed once,
    // in the first spelling met.
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return equal_ascii_ci(n, category); });
    if (!seen) names.push_back(category);
  }
  // Each name is lower-cased once, not once per comparison.
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& n : names) keys.push_back(api::to_lower(n));
  // Positions are sorted rather than names, so `keys` and `names` stay aligned: "Pan", "agua"
  // gives the order 1, 0. Equal keys keep table names ahead of item categories.
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  // Each position occurs once in `order`, so no name is moved twice; `rows` still holds its own
  // copies for the ids.
  for (size_t i : order) sorted.push_back(std::move(names[i]));
  return api::json_reply(json::to_json(json::Value(wire::build_category_views(sorted, rows))));
}

api::Reply handle_create_category(api::CoreState& core, const wire::CategoryReq& req) {
  std::string name = base::trim(req.name);
  // The limit applies after trimming, so surrounding white space does not count towards it.
  if (name.empty() || api::char_count(name) > kMaxNameChars) {
    return api::bad_request("nombre de categoría inválido");
  }
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    const std::string new_id = api::id_text(w.next_id());
    const std::string tenant = api::id_text(api::kTenantId);
    if (auto r = storage::add_category(w.db(), new_id, name, tenant, api::format_hlc(w.tick()));
        !r) {
      return api::storage_failure(r.error());
    }
    // A name already in the table keeps (or revives) its row under the row's own id: answer
    // that one, so the caller can delete what it created.
    auto rows = storage::list_categories(w.db());
    if (!rows) return api::storage_failure(rows.error());
    // The match is exact, case included, against the trimmed name that was just stored.
    auto it = std::find_if(rows->begin(), rows->end(),
                           [&](const storage::CategoryRow& row) { return row.name == name; });
    const std::string stored_id = it != rows->end() ? it->id : new_id;
    return api::json_reply(json::to_json(json::Value::object({{"id", stored_id}, {"name", name}})));
  });
}

api::Reply handle_delete_category(api::CoreState& core, std::string_view id) {
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto deleted = storage::delete_category(w.db(), id, static_cast<int64_t>(w.now_ms()));
    if (!deleted) return api::storage_failure(deleted.error());
    // The outer result tells whether the statement failed, the inner flag whether a row was
    // deleted; the failure must be ruled out before the flag is read.
    if (!*deleted) return api::not_found("categoría no existe");
    return api::json_reply(json::to_json(json::Value::object({{"deleted", true}})));
  });
}

}  // namespace zelmor::catalog
