// The figure of a kit sold from its parts, and the refusal to write its own ledger.
#include "inventory/kit_stock.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/checked.h"
#include "inventory/stock_writer.h"
#include "storage/catalog_store.h"

namespace zelmor::inventory {

namespace {

// The catalogue item a recipe names, found as the list finds it: only by the canonical text
// of its id.
std::optional<std::pair<api::RecordId, StockItem>> part_item(const FindStockItem& find,
                                                             std::string_view variant_text) {
  const std::optional<api::RecordId> id = api::parse_id(variant_text);
  // The id is written back and compared with the recipe's text, so another spelling of an existing
  // id gives no item, and `shown` then leaves that part out of the figure.
  if (!id || api::id_text(*id) != variant_text) return std::nullopt;
  std::optional<StockItem> item = find(*id);
  if (!item) return std::nullopt;
  return std::pair{*id, std::move(*item)};
}

// shown_on_hand over `on_hand`, a product's on hand at the store.
template <typename OnHand>
api::ApiResult<int64_t> shown(api::CoreState& core, storage::Database& db,
                              const FindStockItem& find, const api::RecordId& variant,
                              const StockItem& item, OnHand&& on_hand) {
  // These items are answered from their own ledger before any recipe is read, so a recipe that
  // cannot be read does not fail them.
  if (!item.track_stock || item.is_package) return on_hand(item.product_id);
  auto recipe = recipe_parts(core, db, variant);
  if (!recipe) return api::storage_failure(recipe.error());
  if (!sells_from_parts(item.track_stock, item.is_package, *recipe)) {
    return on_hand(item.product_id);
  }
  std::vector<KitPart> parts;
  parts.reserve(recipe->size());
  for (const storage::RecipePart& r : *recipe) {
    // Each part starts without an on hand, and every `continue` below leaves it so, which makes
    // `kit_figure` pass over it instead of counting it as zero stock.
    KitPart& part = parts.emplace_back(KitPart{r.qty_milli, r.per_line, std::nullopt});
    if (r.per_line) continue;
    auto found = part_item(find, r.component_variant_id);
    if (!found || !found->second.track_stock) continue;
    // A part that is itself a kit sold from its parts does not limit this one, as its own ledger
    // is not what it sells from. Only its recipe is looked at, never its parts' stock, so there is
    // no recursion and recipes that name each other cannot loop. A package skips this test and
    // counts by its own on hand.
    if (!found->second.is_package) {
      auto own = recipe_parts(core, db, found->first);
      if (!own) return api::storage_failure(own.error());
      if (sells_from_parts(true, false, *own)) continue;
    }
    auto level = on_hand(found->second.product_id);
    if (!level) return std::unexpected(std::move(level.error()));
    part.on_hand = *level;
  }
  // When no part sets a limit, for instance when all of them are untracked or not found, the kit
  // falls back to its own ledger figure.
  if (std::optional<int64_t> made = kit_figure(item.sold_by, parts)) return *made;
  return on_hand(item.product_id);
}

}  // namespace

// An empty recipe, or one holding only per-line components, gives false: at least one part must
// scale with the quantity sold.
bool sells_from_parts(bool track_stock, bool is_package,
                      std::span<const storage::RecipePart> recipe) {
  return track_stock && !is_package &&
         std::any_of(recipe.begin(), recipe.end(),
                     [](const storage::RecipePart& p) { return !p.per_line; });
}

// The scarcest part decides. With 7000 on hand at 2000 per kit and 10000 at 3000, the parts make
// 3500 and 3333, so the figure is 3333 by weight or volume and 3000 otherwise. No value means no
// part could limit the kit, which differs from a figure of 0.
std::optional<int64_t> kit_figure(std::string_view sold_by, std::span<const KitPart> parts) {
  std::optional<base::Int128> fewest;
  for (const KitPart& p : parts) {
    // Skipping quantities below 1 also keeps the division below from dividing by zero.
    if (p.per_line || !p.on_hand || p.qty_milli < 1) continue;
    // A negative on hand counts as none, so the figure never falls below zero. The product is
    // taken in 128 bits because a large on hand times 1000 can pass the 64-bit range.
    const base::Int128 makes = base::Int128{std::max<int64_t>(*p.on_hand, 0)} * 1000 / p.qty_milli;
    if (!fewest || makes < *fewest) fewest = makes;
  }
  if (!fewest) return std::nullopt;
  // The quotient can still be too large for the return type when a part's quantity is small, so it
  // is capped before the cast.
  base::Int128 figure = std::min(*fewest, base::Int128{std::numeric_limits<int64_t>::max()});
  // A kit sold by the piece or the box is sold whole: what is left of one makes none.
  if (sold_by != "weight" && sold_by != "volume") figure -= figure % 1000;
  return static_cast<int64_t>(figure);
}

// The held figures answer first and the database is read only when they are not held. Held figures
// without a recipe for the variant mean an empty recipe, not a reason to query. The parts are
// copied out inside the callback, so the result does not depend on the reader afterwards.
storage::Result<std::vector<storage::RecipePart>> recipe_parts(api::CoreState& core,
                                                               storage::Database& db,
                                                               const api::RecordId& variant) {
  std::vector<storage::RecipePart> parts;
  const bool held = core.list_figures.read_held([&](const storage::ListFigures::HeldReader& r) {
    if (const auto* recipe = r.recipe(variant)) parts = *recipe;
  });
  if (held) return parts;
  auto rows = storage::list_components(db, api::id_text(variant));
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (storage::ComponentRow& row : *rows) {
    parts.push_back({std::move(row.component_variant_id), row.qty_milli, row.per_line});
  }
  return parts;
}

// This form reads levels through the core's stock figures on the given database; the form below
// reads them through the write scope, for callers already inside a write. Both share `shown`, so a
// kit follows the same rules in either.
api::ApiResult<int64_t> shown_on_hand(api::CoreState& core, storage::Database& db,
                                      const FindStockItem& find, const api::RecordId& variant,
                                      const StockItem& item, const api::RecordId& store) {
  return shown(core, db, find, variant, item,
               [&](const api::RecordId& product) -> api::ApiResult<int64_t> {
                 auto level = core.stock.on_hand(db, product, store);
                 if (!level) return api::storage_failure(level.error());
                 return *level;
               });
}

api::ApiResult<int64_t> shown_on_hand(api::WriteScope& w, const FindStockItem& find,
                                      const api::RecordId& variant, const StockItem& item,
                                      const api::RecordId& store) {
  return shown(w.core(), w.db(), find, variant, item,
               [&](const api::RecordId& product) { return on_hand(w, product, store); });
}

// The item's own flags are tested first, so an untracked item or a package costs no recipe read. A
// failed read is passed on as an error, never taken as "not a kit".
storage::Result<bool> sells_from_parts(api::CoreState& core, storage::Database& db,
                                       const api::RecordId& variant, const StockItem& item) {
  if (!item.track_stock || item.is_package) return false;
  auto recipe = recipe_parts(core, db, variant);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  return sells_from_parts(item.track_stock, item.is_package, *recipe);
}

// Call it before writing to the item's own ledger, in the same write scope. A recipe that cannot
// be read also stops the write, since the item might be a kit. `what` is the Spanish verb placed
// before "los componentes", such as "ajusta".
api::ApiResult<void> refuse_kit(api::WriteScope& w, const api::RecordId& variant,
                                const StockItem& item, std::string_view what) {
  auto kit = sells_from_parts(w.core(), w.db(), variant, item);
  if (!kit) return api::storage_failure(kit.error());
  if (!*kit) return {};
  return api::bad_request("'" + item.name + "' es un kit: su stock es el de sus componentes; " +
                          std::string(what) + " los componentes");
}

}  // namespace zelmor::inventory
