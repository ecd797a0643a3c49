// The promotion engine. Each rule's configuration is decoded once per call (the same text
// always decodes the same way), each line's catalogue item is found once through the
// snapshot's index, and a bundle counts its pieces as runs (line, unit price, count) rather
// than one entry per piece, so a cart's memory stays proportional to its lines.
#include "sales/promo_engine.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "api/ids.h"
#include "base/bounds.h"
#include "base/checked.h"
#include "catalog/product_cache.h"
#include "wire/promo_config.h"

namespace zelmor::sales {

namespace {

using base::Int128;
using catalog::CatalogItem;

// For each line, the first catalogue item with its variant id, or null.
std::vector<const CatalogItem*> items_of_lines(std::span<const SaleLine> lines,
                                               const catalog::CatalogSnapshot& catalog) {
  std::vector<const CatalogItem*> out;
  out.reserve(lines.size());
  for (const SaleLine& l : lines) out.push_back(catalog.find(l.variant_id));
  return out;
}

std::optional<std::string_view> category_of(const CatalogItem* item) {
  if (item == nullptr || !item->category) return std::nullopt;
  return std::string_view(*item->category);
}

std::vector<GiftSummaryEntry> summary_of(std::span<const SaleLine> lines,
                                         std::span<const CatalogItem* const> items) {
  std::vector<GiftSummaryEntry> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    out.push_back(GiftSummaryEntry{lines[i].variant_id, category_of(items[i]), lines[i].qty_milli});
  }
  return out;
}

// Which lines a rule targets. A named variant wins even when it matches nothing; it matches
// only its lower-case hyphenated text, so a text that does not read back the same way as an
// id's text matches no line.
class Target {
 public:
  explicit Target(const storage::PromoRow& rule) {
    if (rule.target_variant_id && !rule.target_variant_id->empty()) {
      by_variant_ = true;
      auto id = api::parse_id(*rule.target_variant_id);
      if (id && api::id_text(*id) == *rule.target_variant_id) variant_ = *id;
    } else if (rule.target_category && !rule.target_category->empty()) {
      category_ = *rule.target_category;
    }
  }

  // Whether the rule names one item (else a category or nothing).
  bool by_variant() const { return by_variant_; }

  bool matches(const RecordId& variant, std::optional<std::string_view> category) const {
    if (by_variant_) return variant_ && *variant_ == variant;
    return category_ && category && *category == *category_;
  }

 private:
  bool by_variant_ = false;
  std::optional<RecordId> variant_;
  std::optional<std::string_view> category_;
};

template <typename Cfg>
struct Rule {
  const storage::PromoRow* row;
  Target target;
  Cfg cfg;
};

// The usable rules of each phase, in the given order.
struct PhaseRules {
  std::vector<Rule<wire::TierCfg>> tier;
  std::vector<Rule<wire::BundleCfg>> bundle;
  std::vector<Rule<wire::GiftCfg>> gift;
};

PhaseRules usable_rules(std::span<const storage::PromoRow> rules) {
  PhaseRules out;
  for (const storage::PromoRow& row : rules) {
    auto kind = wire::parse_promo_kind(row.kind);
    if (!kind) continue;
    auto cfg = wire::decode_promo_config_text(*kind, row.config);
    if (!cfg) continue;
    if (auto* t = std::get_if<wire::TierCfg>(&*cfg)) {
      out.tier.push_back({&row, Target(row), std::move(*t)});
    } else if (auto* b = std::get_if<wire::BundleCfg>(&*cfg)) {
      if (b->qty >= 2 && b->bundle_price_minor >= 1) out.bundle.push_back({&row, Target(row), *b});
    } else if (auto* g = std::get_if<wire::GiftCfg>(&*cfg)) {
      if (g->buy_qty_milli >= 1 && g->gift_qty_milli >= 1) {
        out.gift.push_back({&row, Target(row), std::move(*g)});
      }
    }
  }
  return out;
}

void add_name(std::vector<std::string>& applied, const std::string& name) {
  if (std::find(applied.begin(), applied.end(), name) == applied.end()) applied.push_back(name);
}

// The lowest price among the steps reached by `qty_milli` whose price is at least 1.
std::optional<int64_t> tier_offer(const wire::TierCfg& cfg, int64_t qty_milli) {
  std::optional<int64_t> best;
  for (const wire::TierStep& s : cfg.tiers) {
    if (s.min_qty_milli <= qty_milli && s.unit_price_minor >= 1 &&
        (!best || s.unit_price_minor < *best)) {
      best = s.unit_price_minor;
    }
  }
  return best;
}

void apply_tiers(std::vector<SaleLine>& lines, std::span<const CatalogItem* const> items,
                 std::span<const Rule<wire::TierCfg>> rules, std::vector<std::string>& applied) {
  if (rules.empty()) return;
  for (size_t i = 0; i < lines.size(); ++i) {
    SaleLine& line = lines[i];
    std::optional<int64_t> best;
    const storage::PromoRow* by = nullptr;
    for (const auto& rule : rules) {
      if (!rule.target.matches(line.variant_id, category_of(items[i]))) continue;
      auto offer = tier_offer(rule.cfg, line.qty_milli);
      if (offer && (!best || *offer < *best)) {
        best = offer;
        by = rule.row;
      }
    }
    if (best && *best < line.unit_price_minor) {
      line.unit_price_minor = *best;
      add_name(applied, by->name);
    }
  }
}

// `count` equal pieces of one line at one unit price.
struct PieceRun {
  size_t line = 0;
  int64_t price = 0;
  int64_t count = 0;
};

Int128 floor_div(Int128 a, Int128 b) {
  Int128 q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The discount of each chosen run, given the bundle total `total` and the regular price
// `regular` of the chosen pieces (total < regular). Every piece but the last (the dearest)
// gets the share floor(price x total / regular); the last gets what is left of the total, but
// never more than its own price: the excess then raises the earlier pieces' shares, cheapest
// first, each up to its own price, so the shares always add up to the total. A piece's
// discount is its price minus its share, or 0 when that is below 1.
std::vector<Int128> bundle_discounts(std::span<const PieceRun> chosen, int64_t total,
                                     Int128 regular) {
  std::vector<Int128> share(chosen.size());
  Int128 given = 0;
  for (size_t r = 0; r < chosen.size(); ++r) {
    share[r] = floor_div(Int128{chosen[r].price} * total, regular);
    int64_t pieces = chosen[r].count - (r + 1 == chosen.size() ? 1 : 0);
    given += share[r] * pieces;
  }
  const int64_t last_price = chosen.back().price;
  Int128 last_share = Int128{total} - given;
  Int128 excess = 0;
  if (last_share > last_price) {
    excess = last_share - last_price;
    last_share = last_price;
  }
  std::vector<Int128> discount(chosen.size());
  for (size_t r = 0; r < chosen.size(); ++r) {
    int64_t pieces = chosen[r].count - (r + 1 == chosen.size() ? 1 : 0);
    Int128 room = Int128{chosen[r].price} - share[r];
    if (room < 1 || pieces == 0) continue;
    Int128 d = room * pieces;
    Int128 taken = std::min(d, excess);
    excess -= taken;
    discount[r] = d - taken;
  }
  Int128 last_discount = Int128{last_price} - last_share;
  if (last_discount >= 1) discount.back() += last_discount;
  return discount;
}

// The pieces of the lines `rule` targets (sold by "piece" or "box", whole pieces, at most
// kBundlePiecesPerLine a line) that no earlier rule took, as runs in line order; answers how
// many there are.
int64_t bundle_pieces(std::span<const SaleLine> lines, std::span<const CatalogItem* const> items,
                      const Rule<wire::BundleCfg>& rule, std::span<const int64_t> taken,
                      std::vector<PieceRun>& runs) {
  runs.clear();
  int64_t pieces = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const SaleLine& line = lines[i];
    const CatalogItem* item = items[i];
    if (item == nullptr || (item->sold_by != "piece" && item->sold_by != "box")) continue;
    if (line.qty_milli < 1000 || !rule.target.matches(line.variant_id, category_of(item))) {
      continue;
    }
    int64_t n = std::min(line.qty_milli / 1000, kBundlePiecesPerLine) - taken[i];
    if (n < 1) continue;
    runs.push_back(PieceRun{i, line.unit_price_minor, n});
    pieces += n;
  }
  return pieces;
}

// One bundle rule making at most `max_groups` groups of the pieces no earlier rule took: adds
// each chosen line's discount into `discount` and its pieces into `taken`. Returns how many
// groups it made, 0 (and changes nothing) when it has no effect; an error when a line's
// discount leaves the 64-bit range.
std::expected<int64_t, SaleError> apply_bundle(std::span<const SaleLine> lines,
                                               std::span<const CatalogItem* const> items,
                                               const Rule<wire::BundleCfg>& rule,
                                               int64_t max_groups, std::vector<int64_t>& taken,
                                               std::vector<int64_t>& discount,
                                               std::vector<PieceRun>& runs) {
  const int64_t groups =
      std::min(bundle_pieces(lines, items, rule, taken, runs) / rule.cfg.qty, max_groups);
  if (groups < 1) return 0;

  // The dearest pieces go into the bundles: a group's saving is its pieces' regular price less
  // the bundle price, so the dearest groups save the most. A stable sort keeps equal prices in
  // line order, as one entry per piece would, since a run's pieces are adjacent and equal.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const PieceRun& a, const PieceRun& b) { return a.price > b.price; });
  // Only groups that save are made: taken dearest first, each group's regular price is at most
  // the one before's, so the first that does not save ends them.
  int64_t made = 0;
  {
    size_t r = 0;
    int64_t left_in_run = runs.empty() ? 0 : runs[0].count;
    for (; made < groups; ++made) {
      Int128 group_regular = 0;
      for (int64_t p = 0; p < rule.cfg.qty; ++p) {
        while (left_in_run == 0) left_in_run = runs[++r].count;
        group_regular += runs[r].price;
        --left_in_run;
      }
      if (!(group_regular > rule.cfg.bundle_price_minor)) break;
    }
  }
  if (made < 1) return 0;
  auto total = base::checked_mul(made, rule.cfg.bundle_price_minor);
  if (!total) return 0;
  int64_t left = rule.cfg.qty * made;  // at most the pieces counted
  size_t used = 0;
  Int128 regular = 0;
  for (; used < runs.size() && left > 0; ++used) {
    runs[used].count = std::min(runs[used].count, left);
    left -= runs[used].count;
    regular += Int128{runs[used].price} * runs[used].count;
  }
  runs.resize(used);
  if (!(Int128{*total} < regular)) return 0;
  // The spread takes its pieces cheapest first, the dearest last, equal prices in line order.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const PieceRun& a, const PieceRun& b) { return a.price < b.price; });

  const std::vector<Int128> off = bundle_discounts(runs, *total, regular);
  std::vector<int64_t> after = discount;
  for (size_t r = 0; r < runs.size(); ++r) {
    auto d = base::narrow_i64(off[r]);
    auto sum = d ? base::checked_add(after[runs[r].line], *d) : std::nullopt;
    if (!sum) return std::unexpected(SaleError::amount_overflow());
    after[runs[r].line] = *sum;
  }
  discount = std::move(after);
  for (const PieceRun& run : runs) taken[run.line] += run.count;
  return made;
}

// The bundle rules in the order they draw pieces: the rules for one item before the rules for
// a category (an item's pieces are a part of its category's, so the narrower rule takes its
// dearest pieces first and the wider one the dearest left), then lowest price per piece first
// (bundle_price_minor / qty, compared exactly), equal prices in rule order.
std::vector<const Rule<wire::BundleCfg>*> by_piece_price(
    std::span<const Rule<wire::BundleCfg>> rules) {
  std::vector<const Rule<wire::BundleCfg>*> out;
  out.reserve(rules.size());
  for (const auto& r : rules) out.push_back(&r);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    if (a->target.by_variant() != b->target.by_variant()) return a->target.by_variant();
    return Int128{a->cfg.bundle_price_minor} * b->cfg.qty <
           Int128{b->cfg.bundle_price_minor} * a->cfg.qty;
  });
  return out;
}

// How the bundle rules, in the order they draw pieces, came out: each line's discount and
// whether each rule took effect.
struct BundleOutcome {
  std::vector<int64_t> discount;
  std::vector<bool> took;
  Int128 saved = 0;  // what the bundles took off, together
};

// The bundle phase: the group counts that give the customer the lowest total. The rules draw
// pieces in the order above, each its dearest pieces left; every count of groups of each rule
// but the last, up to the groups that save, is tried: the most first, then none, then the
// counts below the most (a count above those makes the same groups, so it spends no step; the last
// rule always makes every group that saves: its groups take ever cheaper pieces, so once one saves
// nothing none after it does). With the counts fixed, the narrower rules first and the dearest
// pieces each is the lowest total. The first combination tried is the one where every rule makes
// all it can, then each rule alone and each rule left out; another replaces the best only when it
// saves strictly more. The search stops after kBundleSearchNodes steps and keeps the best found by
// then, so it never does worse than those first combinations.
class BundleSearch {
 public:
  static constexpr int64_t kBundleSearchNodes = 4096;

  BundleSearch(std::span<const SaleLine> lines, std::span<const CatalogItem* const> items,
               std::span<const Rule<wire::BundleCfg>* const> order)
      : lines_(lines), items_(items), order_(order) {
    for (const SaleLine& l : lines) start_.push_back(l.discount_minor);
  }

  // The first combination's errors are the sale's (a discount beyond 64 bits); a later one
  // that overflows is only not taken.
  std::expected<BundleOutcome, SaleError> run() {
    std::vector<int64_t> taken(lines_.size(), 0);
    BundleOutcome first{start_, std::vector<bool>(order_.size(), false), 0};
    for (size_t k = 0; k < order_.size(); ++k) {
      auto made = apply_bundle(lines_, items_, *order_[k], kAll, taken, first.discount, runs_);
      if (!made) return std::unexpected(made.error());
      first.took[k] = *made > 0;
    }
    first.saved = saved_of(first.discount);
    best_ = std::move(first);
    if (order_.size() > 1) {
      // What a person tries first, before the search and outside its steps, so the best found
      // is never above any of it however long the cart: each rule alone making all it can,
      // and each rule left out while the others make all they can.
      for (size_t k = 0; k < order_.size(); ++k) {
        try_only([k](size_t r) { return r == k; });
        try_only([k](size_t r) { return r != k; });
      }
      std::vector<bool> took(order_.size(), false);
      walk(0, std::vector<int64_t>(lines_.size(), 0), start_, took);
    }
    return std::move(best_);
  }

 private:
  static constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

  // The rules `made` keeps, in their order, each making all it can and the others none.
  template <typename Keep>
  void try_only(Keep made) {
    std::vector<int64_t> taken(lines_.size(), 0);
    BundleOutcome o{start_, std::vector<bool>(order_.size(), false), 0};
    for (size_t k = 0; k < order_.size(); ++k) {
      if (!made(k)) continue;
      auto r = apply_bundle(lines_, items_, *order_[k], kAll, taken, o.discount, runs_);
      if (!r) return;
      o.took[k] = *r > 0;
    }
    o.saved = saved_of(o.discount);
    if (o.saved > best_.saved) best_ = std::move(o);
  }

  Int128 saved_of(std::span<const int64_t> discount) const {
    Int128 saved = 0;
    for (size_t i = 0; i < discount.size(); ++i) saved += Int128{discount[i]} - start_[i];
    return saved;
  }

  void walk(size_t k, const std::vector<int64_t>& taken, const std::vector<int64_t>& discount,
            std::vector<bool>& took) {
    if (k == order_.size()) {
      const Int128 saved = saved_of(discount);
      if (saved > best_.saved) best_ = BundleOutcome{discount, took, saved};
      return;
    }
    if (nodes_ >= kBundleSearchNodes) return;
    ++nodes_;
    const Rule<wire::BundleCfg>& rule = *order_[k];
    if (k + 1 == order_.size()) {
      std::vector<int64_t> t = taken;
      std::vector<int64_t> d = discount;
      auto r = apply_bundle(lines_, items_, rule, kAll, t, d, runs_);
      took[k] = r && *r > 0;
      walk(k + 1, t, d, took);
      took[k] = false;
      return;
    }
    const int64_t most = bundle_pieces(lines_, items_, rule, taken, runs_) / rule.cfg.qty;
    // The most groups first, then none, then each count below the most that save: a rule
    // left out is tried as early as one making all it can.
    const int64_t made = most > 0 ? try_groups(k, most, taken, discount, took) : 0;
    if (nodes_ < kBundleSearchNodes) walk(k + 1, taken, discount, took);
    for (int64_t groups = made - 1; groups >= 1 && nodes_ < kBundleSearchNodes; --groups) {
      try_groups(k, groups, taken, discount, took);
    }
  }

  // Rule k making at most `groups` groups, then the rules after it; answers how many it made
  // (only groups that save are made, so every count above those is this same choice). A count
  // without effect is the same as none, which is tried on its own.
  int64_t try_groups(size_t k, int64_t groups, const std::vector<int64_t>& taken,
                     const std::vector<int64_t>& discount, std::vector<bool>& took) {
    std::vector<int64_t> t = taken;
    std::vector<int64_t> d = discount;
    auto r = apply_bundle(lines_, items_, *order_[k], groups, t, d, runs_);
    if (!r || *r == 0) return 0;
    took[k] = true;
    walk(k + 1, t, d, took);
    took[k] = false;
    return *r;
  }

  std::span<const SaleLine> lines_;
  std::span<const CatalogItem* const> items_;
  std::span<const Rule<wire::BundleCfg>* const> order_;
  std::vector<int64_t> start_;
  std::vector<PieceRun> runs_;
  BundleOutcome best_;
  int64_t nodes_ = 0;
};

// One gift rule over the summary of the bought lines. Returns false when it adds nothing.
std::expected<bool, SaleError> apply_gift(std::vector<SaleLine>& lines,
                                          std::span<const GiftSummaryEntry> summary,
                                          const catalog::CatalogSnapshot& catalog,
                                          const Rule<wire::GiftCfg>& rule) {
  int64_t matched = 0;
  for (const GiftSummaryEntry& e : summary) {
    if (!rule.target.matches(e.variant_id, e.category)) continue;
    auto sum = base::checked_add(matched, e.qty_milli);
    if (!sum) return std::unexpected(SaleError::amount_overflow());
    matched = *sum;
  }
  const int64_t k = matched / rule.cfg.buy_qty_milli;
  if (k < 1 || lines.empty()) return false;
  const CatalogItem* gift = catalog.find_text(rule.cfg.gift_variant_id);
  if (gift == nullptr) return false;

  // A gift line is bounded like a cashier's line: past the bound the sale is refused, so no
  // rule moves the gift's stock further than a till could.
  const int64_t qty = base::saturating_mul(rule.cfg.gift_qty_milli, k);
  if (!base::qty_in_bounds(qty)) return std::unexpected(SaleError::qty_out_of_bounds());
  SaleLine line = sale_line_for_item(*gift, qty, lines.front().location_id);
  line.name = "REGALO " + gift->name;
  // The whole amount as settlement computes it, so the line nets to zero.
  auto amount = line_gross(qty, gift->price_minor);
  if (!amount) return std::unexpected(SaleError::amount_overflow());
  line.discount_minor = *amount;
  line.tax_bps = kLineTaxBps;
  lines.push_back(std::move(line));
  return true;
}

}  // namespace

std::vector<GiftSummaryEntry> cart_summary_for_gifts(std::span<const SaleLine> lines,
                                                     const catalog::CatalogSnapshot& catalog) {
  return summary_of(lines, items_of_lines(lines, catalog));
}

std::expected<std::vector<std::string>, SaleError> apply_promos(
    std::vector<SaleLine>& lines, const catalog::CatalogSnapshot& catalog,
    std::span<const storage::PromoRow> rules) {
  std::vector<std::string> applied;
  const PhaseRules usable = usable_rules(rules);
  // Gift lines are appended after the bundle phase; until then the lines and their items
  // stay index for index.
  const std::vector<const CatalogItem*> items = items_of_lines(lines, catalog);

  apply_tiers(lines, items, usable.tier, applied);

  if (!usable.bundle.empty()) {
    const std::vector<const Rule<wire::BundleCfg>*> order = by_piece_price(usable.bundle);
    BundleSearch search(lines, items, order);
    auto outcome = search.run();
    if (!outcome) return std::unexpected(outcome.error());
    for (size_t i = 0; i < lines.size(); ++i) lines[i].discount_minor = outcome->discount[i];
    std::vector<bool> took_effect(usable.bundle.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
      took_effect[static_cast<size_t>(order[k] - usable.bundle.data())] = outcome->took[k];
    }
    for (size_t r = 0; r < usable.bundle.size(); ++r) {
      if (took_effect[r]) add_name(applied, usable.bundle[r].row->name);
    }
  }

  if (!usable.gift.empty()) {
    // Every gift rule counts the bought lines only, never another rule's gift line.
    const std::vector<GiftSummaryEntry> summary = summary_of(lines, items);
    for (const auto& rule : usable.gift) {
      auto took = apply_gift(lines, summary, catalog, rule);
      if (!took) return std::unexpected(took.error());
      if (*took) add_name(applied, rule.row->name);
    }
  }
  return applied;
}

}  // namespace zelmor::sales
