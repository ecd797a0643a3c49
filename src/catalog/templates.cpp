// Template lookup, the template list and the template import.
#include "catalog/templates.h"

#include <algorithm>
#include <utility>

#include "api/clock.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "catalog/product_cache.h"
#include "catalog/products.h"
#include "json/writer.h"
#include "storage/catalog_store.h"

namespace zelmor::catalog {

namespace {

using http::Method;

// Reads product templates from the embedded catalogue files and serves two requests: one lists the
// templates, the other copies a template's products into the catalogue. Both go through
// load_catalog_template, so no parsed template is kept between calls. The import compares names
// with one snapshot of the product cache, creates the remaining products inside a single write
// scope, and answers with its counts only when neither an item nor the commit failed.
constexpr std::string_view kNoTemplate = "catálogo no existe";
constexpr std::string_view kJsonSuffix = ".json";

// Plain ranges keep the answer independent of the locale. std::isalnum would also need a cast
// first, since a negative char, such as a UTF-8 byte where char is signed, is undefined input for
// it.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The lower-cased names of every cached item.
std::vector<std::string> lowered_cached_names(ProductCache& cache) {
  const ProductCache::Snapshot products = cache.snapshot();
  std::vector<std::string> names;
  names.reserve(products->size());
  for (const CatalogItem& item : products->items()) names.push_back(api::to_lower(item.name));
  return names;
}

}  // namespace

const api::UiFile* catalog_template_file(std::string_view file_name) {
  return api::find_embedded_file(api::catalog_files(), file_name);
}

storage::CatalogItemRow imported_item_fields(const wire::CatalogProduct& p) {
  storage::CatalogItemRow row;
  row.name = base::trim(p.name);
  if (p.category && !p.category->empty()) row.category = p.category;
  row.price_minor = std::max<int64_t>(p.price_minor, 0);
  row.emoji = p.emoji;
  row.sold_by = normalize_sold_by(p.sold_by);
  row.is_supply = p.is_supply;
  row.track_stock = p.track_stock;
  return row;
}

std::optional<wire::GiroCatalog> load_catalog_template(std::string_view key) {
  std::string file_name;
  // Slashes, dots and the bytes of accented letters never reach the lookup: "a/b.c-1" looks for
  // "abc1.json". A key without a single ASCII letter or digit looks for ".json".
  for (char c : key) {
    if (is_ascii_alnum(c)) file_name.push_back(c);
  }
  file_name.append(kJsonSuffix);
  const api::UiFile* file = catalog_template_file(file_name);
  if (file == nullptr) return std::nullopt;
  auto decoded = wire::decode_giro_catalog(file->bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

void sort_by_label(std::vector<CatalogListEntry>& entries) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const CatalogListEntry& a, const CatalogListEntry& b) { return a.label < b.label; });
}

std::string catalog_list_json() {
  std::vector<CatalogListEntry> entries;
  for (const api::UiFile& file : api::catalog_files()) {
    if (!file.path.ends_with(kJsonSuffix)) continue;
    // The suffix comes off because load_catalog_template appends it again. That function also
    // filters the characters, so a template file needs a name of ASCII letters and digits to be
    // found from here: "cafe-bar.json" would be looked up as "cafebar.json".
    std::string_view key = file.path.substr(0, file.path.size() - kJsonSuffix.size());
    std::optional<wire::GiroCatalog> t = load_catalog_template(key);
    if (!t) continue;
    // The values follow the declaration order of CatalogListEntry; four of them are strings, so
    // swapping two would still compile. A client that sends this key back to the import reaches
    // the same file only if the key's letters and digits spell the file's name.
    entries.push_back({static_cast<int64_t>(t->products.size()), std::move(t->desc),
                       std::move(t->emoji), std::move(t->key), std::move(t->label)});
  }
  sort_by_label(entries);

  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const CatalogListEntry& e : entries) {
    w.begin_object();
    w.key("count");
    w.integer(e.count);
    w.key("desc");
    w.string(e.desc);
    w.key("emoji");
    w.string(e.emoji);
    w.key("key");
    w.string(e.key);
    w.key("label");
    w.string(e.label);
    w.end_object();
  }
  w.end_array();
  return out;
}

api::Reply handle_list_catalogs() { return api::json_reply(catalog_list_json()); }

api::Reply handle_import_catalog(api::CoreState& core, ProductCache& cache,
                                 const wire::ImportReq& req) {
  std::optional<wire::GiroCatalog> t = load_catalog_template(req.key);
  if (!t) return api::not_found(kNoTemplate);
  // Fixed before the loop: two products of one template with the same name both come in.
  const std::vector<std::string> existing = lowered_cached_names(cache);
  int64_t imported = 0;
  int64_t skipped = 0;
  // Lives outside the block so that the error outlasts the write scope, which has ended by the
  // time the answer is built.
  std::optional<api::ApiError> failure;
  {
    // One scope for the whole loop spares a disk sync per write. A failed item leaves nothing
    // of itself (its writes share a savepoint), and the commit below keeps every item written
    // before it, as the cache update after it does.
    api::WriteScope w(core);
    if (auto r = w.begin(); !r) return std::unexpected(r.error());
    // Read once, after begin, so all items of one import follow the same numbering setting.
    const NewItemOptions options{.auto_number = auto_numbering_on(w.db()), .add_category = true};
    for (const wire::CatalogProduct& product : t->products) {
      const std::string lowered = api::to_lower(product.name);
      if (std::find(existing.begin(), existing.end(), lowered) != existing.end()) {
        ++skipped;
        continue;
      }
      // Taken after the name test, so a skipped product uses no id context.
      api::IdContext ids = core.id_counter.take_context();
      auto created = create_catalog_item(w, cache, ids, imported_item_fields(product), options);
      if (!created) {
        failure = std::move(created.error());
        // Leaves the loop but not the function, because the commit below must still run for the
        // items already created. If the second of three products fails, the first is committed,
        // the third is never tried, and the answer is the second's error.
        break;
      }
      ++imported;
    }
    // A lost commit must not be answered as an import.
    if (auto committed = w.commit(); !committed && !failure) failure = committed.error();
  }
  // The counts are not sent after a failure, even when earlier items were kept. A repeated import
  // takes a new snapshot and skips the names it finds there.
  if (failure) return std::unexpected(std::move(*failure));
  std::string out;
  json::Writer wr(out);
  wr.begin_object();
  wr.key("imported");
  wr.integer(imported);
  wr.key("label");
  wr.string(t->label);
  wr.key("skipped");
  wr.integer(skipped);
  wr.end_object();
  return api::json_reply(std::move(out));
}

void register_template_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                              std::shared_ptr<ProductCache> cache) {
  // Captures nothing, since the list depends only on the embedded files and not on the database or
  // the product cache.
  router.on(Method::kGet, "/api/catalogs", [](api::Call&) { return handle_list_catalogs(); });
  router.on_body<wire::ImportReq>(Method::kPost, "/api/catalogs/import",
                                  [core, cache](api::Call&, wire::ImportReq& req) {
                                    return handle_import_catalog(*core, *cache, req);
                                  });
}

}  // namespace zelmor::catalog
