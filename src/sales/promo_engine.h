// The promotion engine: rewrites the priced lines of one sale by the rules active at the sale's
// time, before it is settled. Pure: no storage, no lock, no clock.
//
//   std::vector<storage::PromoRow> rules = ...;   // list_active_promos, by name
//   auto applied = sales::apply_promos(lines, *cache.snapshot(), rules);
//   if (!applied) return api::bad_request(applied.error().message());
//
// Three phases, in this order, each walking the rules in the given order:
//   tier    a line's unit price drops to the lowest price among the reached steps of the rules
//           that target it, when that is below its price (ties: the earlier rule);
//   bundle  every `qty` whole pieces of the targeted lines (sold by "piece" or "box", at most
//           10,000 pieces a line) cost `bundle_price_minor` together: the dearest pieces
//           first (a group saves its pieces' price less the bundle price, so the dearest
//           save the most) and only groups that save, the bundle price spread over them as
//           line discounts. Bundles never stack: each piece joins at most one bundle. The
//           rules take their pieces in this order: rules naming an item before rules naming
//           a category, then by price per piece, lowest first (equal prices in rule order),
//           each from the pieces no earlier rule took, and a line's discounts never exceed
//           its amount. How many groups each rule makes is the combination that leaves the
//           customer the lowest total (an exact search over the group counts, bounded in
//           steps), never above the one where every rule makes all it can, which equal
//           totals keep;
//   gift    every `buy_qty_milli` bought of the targeted lines (any unit, fractions counted)
//           adds `gift_qty_milli` of the gift item as a line "REGALO <name>" at its list
//           price, discounted to nothing.
// A rule targets a line by its variant id text (lower-case hyphenated, byte for byte) when it
// names one, otherwise by the category of the line's catalogue item (byte for byte); naming
// neither, it targets nothing. A rule of another kind, with a configuration that does not
// decode or whose values are out of range, or whose gift item is not in the catalogue, has no
// effect.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_item.h"
#include "catalog/product_cache.h"
#include "sales/settlement.h"
#include "storage/sales_store.h"

namespace zelmor::sales {

// The most pieces one line gives a bundle rule.
inline constexpr int64_t kBundlePiecesPerLine = 10'000;

// One line as the gift phase counts it. `category` views the catalogue item's category (absent
// when the item has none or the variant is not in the catalogue) and lives as long as the
// catalogue it came from.
struct GiftSummaryEntry {
  RecordId variant_id{};
  std::optional<std::string_view> category;
  int64_t qty_milli = 0;
};

// One entry per line, in line order; each line's item is the first catalogue item with the
// line's variant id.
std::vector<GiftSummaryEntry> cart_summary_for_gifts(std::span<const SaleLine> lines,
                                                     const catalog::CatalogSnapshot& catalog);

// Runs the tier, bundle and gift phases over `lines` (changed in place: unit prices lowered,
// line discounts added, gift lines appended) and returns the names of the rules that took
// effect, each once, in the order first added: tier names in the order of the lines they
// first changed, then bundle names, then gift names, in rule order.
//
// A bundle's pieces always cost exactly the bundle price together: where the share left to the
// dearest chosen piece would exceed its own price, the excess goes to the cheaper chosen pieces
// before it (in price order, each up to its own price) instead of being lost.
//
// AmountOverflow (the sale is then refused; `lines` are left as far as the engine got) when a
// line discount, a bought quantity or a gift line's amount does not fit 64 bits;
// QtyOutOfBounds when a gift line's quantity is beyond the quantity bound (base/bounds.h), as
// a cashier's line would be refused.
std::expected<std::vector<std::string>, SaleError> apply_promos(
    std::vector<SaleLine>& lines, const catalog::CatalogSnapshot& catalog,
    std::span<const storage::PromoRow> rules);

}  // namespace zelmor::sales
