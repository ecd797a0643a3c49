// Tests of the promotion engine: each phase on its own, targeting, the applied names, rules
// that must have no effect, bundles that cost exactly their price, and overflow refusals.
#include "sales/promo_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/ids.h"
#include "base/bounds.h"
#include "support/promo_rules.h"

namespace zelmor::sales {
namespace {

using catalog::CatalogItem;
using Names = std::vector<std::string>;
using testing::promo_rule;

const RecordId kStore = api::fixed_id(9, 0x09);

CatalogItem item(uint64_t n, std::string name, int64_t price,
                 std::optional<std::string> category = {}, std::string sold_by = "piece") {
  CatalogItem i;
  i.id = api::fixed_id(100 + n, 0x0a);
  i.product_id = api::fixed_id(200 + n, 0x0b);
  i.sku = "SKU-" + std::to_string(n);
  i.name = std::move(name);
  i.category = std::move(category);
  i.price_minor = price;
  i.sold_by = std::move(sold_by);
  return i;
}

// A small shop: A and B are drinks sold by the piece, W is cheese sold by weight, G the gift.
const std::vector<CatalogItem> kCatalog = {
    item(1, "Agua", 100, "Bebidas"),
    item(2, "Boing", 90, "Bebidas"),
    item(3, "Queso", 3, "Lácteos", "weight"),
    item(4, "Galleta", 3),
    item(5, "Caja de clavos", 1000, "Ferretería", "box"),
    item(6, "Sin categoría", 50),
};
const CatalogItem& kA = kCatalog[0];
const CatalogItem& kB = kCatalog[1];
const CatalogItem& kW = kCatalog[2];
const CatalogItem& kG = kCatalog[3];
const CatalogItem& kBox = kCatalog[4];
const CatalogItem& kPlain = kCatalog[5];

std::string key(const CatalogItem& i) { return api::id_text(i.id); }

std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

SaleLine sell(const CatalogItem& i, int64_t qty_milli) {
  return sale_line_for_item(i, qty_milli, kStore);
}

storage::PromoRow tier(std::string name, const CatalogItem& target, std::string steps) {
  return promo_rule(std::move(name), "tier", key(target), {}, R"({"tiers":)" + steps + "}");
}

storage::PromoRow bundle(std::string name, std::optional<std::string> variant,
                         std::optional<std::string> category, int64_t qty, int64_t price) {
  return promo_rule(std::move(name), "bundle", std::move(variant), std::move(category),
                    R"({"qty":)" + std::to_string(qty) + R"(,"bundle_price_minor":)" +
                        std::to_string(price) + "}");
}

storage::PromoRow gift(std::string name, std::optional<std::string> variant,
                       std::optional<std::string> category, int64_t buy, std::string gift_id,
                       int64_t gift_qty) {
  return promo_rule(std::move(name), "gift", std::move(variant), std::move(category),
                    R"({"buy_qty_milli":)" + std::to_string(buy) + R"(,"gift_variant_id":")" +
                        gift_id + R"(","gift_qty_milli":)" + std::to_string(gift_qty) + "}");
}

struct Outcome {
  std::vector<SaleLine> lines;
  Names applied;
};

Outcome run(std::vector<SaleLine> lines, const std::vector<storage::PromoRow>& rules,
            const std::vector<CatalogItem>& catalog = kCatalog) {
  auto applied = apply_promos(lines, catalog::CatalogSnapshot(catalog), rules);
  EXPECT_TRUE(applied) << applied.error().debug_text();
  return Outcome{std::move(lines), applied ? *applied : Names{}};
}

// What the sale is charged for its lines: the sum of gross minus discount.
int64_t charged(const std::vector<SaleLine>& lines) { return sum_line_amounts(lines).value(); }

TEST(TierPhase, TakesTheLowestReachedPriceBelowTheLinePrice) {
  struct Case {
    const char* steps;
    int64_t qty;
    int64_t want_price;
    bool listed;
  };
  const Case kCases[] = {
      {R"([{"min_qty_milli":1000,"unit_price_minor":90},{"min_qty_milli":3000,"unit_price_minor":80}])",
       2500, 90, true},
      {R"([{"min_qty_milli":1000,"unit_price_minor":90},{"min_qty_milli":3000,"unit_price_minor":80}])",
       3000, 80, true},
      // The lowest reached price wins, not the highest step.
      {R"([{"min_qty_milli":1000,"unit_price_minor":70},{"min_qty_milli":5000,"unit_price_minor":80}])",
       6000, 70, true},
      {R"([{"min_qty_milli":5000,"unit_price_minor":70}])", 4999, 100, false},
      // A step not below the list price changes nothing; a step priced 0 or less is ignored.
      {R"([{"min_qty_milli":1000,"unit_price_minor":100}])", 2000, 100, false},
      {R"([{"min_qty_milli":1000,"unit_price_minor":0},{"min_qty_milli":1000,"unit_price_minor":-5}])",
       2000, 100, false},
      {R"([{"min_qty_milli":1000,"unit_price_minor":0},{"min_qty_milli":1000,"unit_price_minor":95}])",
       2000, 95, true},
      {R"([])", 2000, 100, false},
  };
  for (const Case& c : kCases) {
    Outcome o = run({sell(kA, c.qty)}, {tier("Mayoreo", kA, c.steps)});
    EXPECT_EQ(o.lines[0].unit_price_minor, c.want_price) << c.steps << " at " << c.qty;
    EXPECT_EQ(o.lines[0].discount_minor, 0) << c.steps;
    EXPECT_EQ(o.applied, c.listed ? Names{"Mayoreo"} : Names{}) << c.steps << " at " << c.qty;
  }
}

TEST(TierPhase, BestOfSeveralRulesAndEachLineOnItsOwn) {
  const std::string at80 = R"([{"min_qty_milli":1000,"unit_price_minor":80}])";
  const std::string at70 = R"([{"min_qty_milli":1000,"unit_price_minor":70}])";
  // Equal offers: the earlier rule (by name) is listed, the other is not.
  Outcome tie = run({sell(kA, 1000)}, {tier("A primero", kA, at80), tier("B segundo", kA, at80)});
  EXPECT_EQ(tie.lines[0].unit_price_minor, 80);
  EXPECT_EQ(tie.applied, Names{"A primero"});
  // A lower offer from a later rule beats an earlier one.
  Outcome best = run({sell(kA, 1000)}, {tier("A primero", kA, at80), tier("B segundo", kA, at70)});
  EXPECT_EQ(best.lines[0].unit_price_minor, 70);
  EXPECT_EQ(best.applied, Names{"B segundo"});
  // Two lines of the same variant are not added together to reach a step.
  Outcome apart =
      run({sell(kA, 2000), sell(kA, 2000)},
          {tier("Tres o más", kA, R"([{"min_qty_milli":3000,"unit_price_minor":50}])")});
  EXPECT_EQ(apart.lines[0].unit_price_minor, 100);
  EXPECT_EQ(apart.lines[1].unit_price_minor, 100);
  EXPECT_EQ(apart.applied, Names{});
}

TEST(BundlePhase, PutsTheDearestPiecesIntoTheBundle) {
  // 3 for 250 over A (2 at 100) and B (2 at 90): chosen A, A, B, regular 290, so the bundle
  // saves 40 where B, B, A would save 30. Spread cheapest first: shares 77 (B), 86, 87 (A);
  // one piece of B stays at full price.
  Outcome o = run({sell(kA, 2000), sell(kB, 2000)}, {bundle("3x250", {}, "Bebidas", 3, 250)});
  EXPECT_EQ(o.lines[0].discount_minor, 27);
  EXPECT_EQ(o.lines[1].discount_minor, 13);
  EXPECT_EQ(o.lines[0].unit_price_minor, 100);
  EXPECT_EQ(o.applied, Names{"3x250"});
  EXPECT_EQ(charged(o.lines), 340);  // 250 for the bundle, 90 for the piece left over
}

TEST(BundlePhase, CostsExactlyItsPrice) {
  struct Case {
    const char* what;
    int64_t price, qty, bundle_qty, bundle_price;
    int64_t want_discount;
  };
  const Case kCases[] = {
      // The dearest piece's share would be 101 above its price of 100: 299, not 298.
      {"3 of 100 for 299", 100, 3000, 3, 299, 1},
      // Shares 0, 0 and 2 on pieces of 1: 2, not 1.
      {"3 of 1 for 2", 1, 3000, 3, 2, 1},
      {"2 of 100 for 150, twice", 100, 4000, 2, 150, 100},
      {"2 of 3 for 5", 3, 2000, 2, 5, 1},
      {"5 of 7 for 31", 7, 5000, 5, 31, 4},
  };
  for (const Case& c : kCases) {
    CatalogItem one = item(9, "Pieza", c.price);
    const std::vector<CatalogItem> catalog{one};
    Outcome o =
        run({sell(one, c.qty)}, {bundle("B", key(one), {}, c.bundle_qty, c.bundle_price)}, catalog);
    EXPECT_EQ(o.lines[0].discount_minor, c.want_discount) << c.what;
    const int64_t groups = c.qty / 1000 / c.bundle_qty;
    EXPECT_EQ(charged(o.lines), groups * c.bundle_price) << c.what;
  }
}

// Bundle prices that the last share cannot carry alone, over pieces of several prices: the
// chosen pieces always cost the bundle total together, and no piece is charged above its price.
TEST(BundlePhase, SharesAddUpToTheTotalAcrossPrices) {
  const std::vector<CatalogItem> catalog = {item(11, "Uno", 1, "X"), item(12, "Dos", 2, "X"),
                                            item(13, "Cien", 100, "X")};
  for (int64_t price = 1; price < 104; ++price) {  // the regular price is 104
    Outcome o = run({sell(catalog[2], 1000), sell(catalog[0], 2000), sell(catalog[1], 1000)},
                    {bundle("B", {}, "X", 4, price)}, catalog);
    EXPECT_EQ(charged(o.lines), price) << price;
    for (const SaleLine& l : o.lines) {
      EXPECT_GE(l.discount_minor, 0) << price;
      EXPECT_LE(l.discount_minor, l.qty_milli / 1000 * l.unit_price_minor) << price;
    }
  }
}

TEST(BundlePhase, CountsWholePiecesOfPieceAndBoxLinesOnly) {
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    std::vector<int64_t> discounts;
    bool listed;
  };
  const Case kCases[] = {
      // 2,900 thousandths count 2 pieces.
      {"fraction dropped", {sell(kA, 2900)}, {50}, true},
      {"below one piece", {sell(kA, 900), sell(kA, 900)}, {0, 0}, false},
      {"sold by weight", {sell(kW, 2000)}, {0}, false},
      {"one group only", {sell(kA, 3000)}, {50}, true},
  };
  for (const Case& c : kCases) {
    const std::vector<storage::PromoRow> rules = {bundle("2x150", key(kA), {}, 2, 150),
                                                  bundle("Queso 2x5", key(kW), {}, 2, 5)};
    Outcome o = run(c.lines, rules);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(o.lines[i].discount_minor, c.discounts[i]) << c.what << " line " << i;
    }
    EXPECT_EQ(!o.applied.empty(), c.listed) << c.what;
  }
  Outcome box = run({sell(kBox, 2000)}, {bundle("Cajas", {}, "Ferretería", 2, 1500)});
  EXPECT_EQ(box.lines[0].discount_minor, 500);
}

TEST(BundlePhase, CountsAtMostTenThousandPiecesALine) {
  // 20,000 pieces in one line: only 10,000 count, 5,000 pairs of 50 off each.
  Outcome o = run({sell(kA, 20'000'000)}, {bundle("2x150", key(kA), {}, 2, 150)});
  EXPECT_EQ(o.lines[0].discount_minor, 250'000);
  // A cart of many large lines keeps working piece-run by piece-run.
  std::vector<SaleLine> many(3000, sell(kA, 1'000'000'000));
  Outcome big = run(many, {bundle("2x150", key(kA), {}, 2, 150)});
  for (const SaleLine& l : big.lines) ASSERT_EQ(l.discount_minor, 250'000);
}

TEST(BundlePhase, HasNoEffectWhenNotCheaperOrOutOfRange) {
  const std::vector<storage::PromoRow> kRules[] = {
      {bundle("Igual", key(kA), {}, 2, 200)},  // not below the regular 200
      {bundle("Caro", key(kA), {}, 2, 300)},   // above it
      {bundle("Uno", key(kA), {}, 1, 50)},     // qty below 2
      {bundle("Gratis", key(kA), {}, 2, 0)},   // price below 1
      {bundle("Enorme", key(kA), {}, 2, base::kMaxI64)},
      {bundle("Faltan", key(kA), {}, 5, 100)},  // fewer pieces than one bundle
  };
  for (const auto& rules : kRules) {
    Outcome o = run({sell(kA, 4000)}, rules);
    EXPECT_EQ(o.lines[0].discount_minor, 0) << rules[0].name;
    EXPECT_EQ(o.applied, Names{}) << rules[0].name;
  }
  // Three groups x price beyond 64 bits: no effect.
  CatalogItem dear = item(20, "Caro", base::kMaxI64 / 2);
  const std::vector<CatalogItem> catalog{dear};
  Outcome o = run({sell(dear, 6000)}, {bundle("B", key(dear), {}, 2, base::kMaxI64 / 2)}, catalog);
  EXPECT_EQ(o.lines[0].discount_minor, 0);
  EXPECT_EQ(o.applied, Names{});
}

TEST(BundlePhase, EachPieceJoinsTheCheapestBundleOnly) {
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    std::vector<storage::PromoRow> rules;
    std::vector<int64_t> discounts;
    Names applied;
  };
  const Case kCases[] = {
      // Two pieces of 100: the pair for 150 beats the pair for 180, which finds no piece left.
      {"cheaper rule later in order",
       {sell(kA, 2000)},
       {bundle("Par bis", key(kA), {}, 2, 180), bundle("Par", key(kA), {}, 2, 150)},
       {50},
       {"Par"}},
      // Five pieces: two pairs for 150 (75 a piece) and one piece make 400; the trio for 240
      // and one pair make 390, the customer's lower total (the greedy pairs gave 400).
      {"a dearer bundle that leaves no piece over",
       {sell(kA, 5000)},
       {bundle("Tres", key(kA), {}, 3, 240), bundle("Par", key(kA), {}, 2, 150)},
       {110},
       {"Tres", "Par"}},
      // The pair takes line A's two pieces; the trio, by category, finds only line B's three.
      {"second rule takes what is left",
       {sell(kA, 2000), sell(kB, 3000)},
       {bundle("Par", key(kA), {}, 2, 150), bundle("Trio", {}, "Bebidas", 3, 240)},
       {50, 30},
       {"Par", "Trio"}},
  };
  for (const Case& c : kCases) {
    Outcome o = run(c.lines, c.rules);
    for (size_t i = 0; i < c.discounts.size(); ++i) {
      EXPECT_EQ(o.lines[i].discount_minor, c.discounts[i]) << c.what << " line " << i;
    }
    EXPECT_EQ(o.applied, c.applied) << c.what;
  }
}

// The mend: the bundles' group counts are the customer's lowest total, never above what every
// rule making all it can (cheapest per piece first) gives; equal totals keep that choice.
TEST(BundlePhase, TheCombinationWithTheLowestTotal) {
  const struct {
    const char* what;
    std::vector<SaleLine> lines;
    std::vector<storage::PromoRow> rules;
    int64_t greedy;  // the total when each rule makes all it can, in piece-price order
    int64_t total;
    Names applied;
  } kCases[] = {
      {"6 pieces: two trios beat a four and two pieces",
       {sell(kA, 6000)},
       {bundle("4 por 3", key(kA), {}, 4, 300), bundle("3 por 2.30", key(kA), {}, 3, 230)},
       500,
       460,
       {"3 por 2.30"}},
      {"5 pieces: a trio and a pair",
       {sell(kA, 5000)},
       {bundle("Tres", key(kA), {}, 3, 240), bundle("Par", key(kA), {}, 2, 150)},
       400,
       390,
       {"Tres", "Par"}},
      {"7 pieces: the greedy four and trio are already the best",
       {sell(kA, 7000)},
       {bundle("4 por 3", key(kA), {}, 4, 300), bundle("3 por 2.30", key(kA), {}, 3, 230)},
       530,
       530,
       {"4 por 3", "3 por 2.30"}},
      {"4 pieces: two pairs beat a trio and a piece",
       {sell(kA, 4000)},
       {bundle("Par", key(kA), {}, 2, 150), bundle("Tres", key(kA), {}, 3, 240)},
       300,
       300,
       {"Par"}},
      // 75 a piece either way: the totals tie, so the first rule keeps all six.
      {"a tie keeps the greedy choice",
       {sell(kA, 6000)},
       {bundle("A pares", key(kA), {}, 2, 150), bundle("B tercias", key(kA), {}, 3, 225)},
       450,
       450,
       {"A pares"}},
      {"two products, two lines, each its own bundle",
       {sell(kA, 6000), sell(kB, 3000)},
       {bundle("4 por 3", key(kA), {}, 4, 300), bundle("3 por 2.30", key(kA), {}, 3, 230),
        bundle("Boing 3x2", key(kB), {}, 3, 200)},
       700,
       660,
       {"3 por 2.30", "Boing 3x2"}},
      {"three rules over one product",
       {sell(kA, 9000)},
       {bundle("Cinco", key(kA), {}, 5, 360), bundle("Cuatro", key(kA), {}, 4, 300),
        bundle("Tres", key(kA), {}, 3, 230)},
       // Greedy: the five (72 a piece) and the four: 660. Three trios: 690. Five and four is
       // kept; a four and a five the same.
       660,
       660,
       {"Cinco", "Cuatro"}},
  };
  for (const auto& c : kCases) {
    Outcome o = run(c.lines, c.rules);
    EXPECT_EQ(charged(o.lines), c.total) << c.what;
    EXPECT_LE(charged(o.lines), c.greedy) << c.what;
    EXPECT_EQ(o.applied, c.applied) << c.what;
  }
}

// A bundle rule as the brute force sees it: the catalogue index of its item (none: the
// category, which every piece of these carts is in), its size and its price.
struct RuleShape {
  std::optional<size_t> item;
  int64_t qty;
  int64_t price;
};

// The lowest total over every way to put the cart's pieces into the rules' groups: each piece
// in at most one group of a rule that targets it, each rule's pieces a multiple of its size.
int64_t lowest_total(const std::vector<CatalogItem>& catalog, const std::vector<SaleLine>& lines,
                     const std::vector<RuleShape>& rules) {
  std::vector<size_t> pieces;  // catalogue indices
  for (const SaleLine& l : lines) {
    for (size_t i = 0; i < catalog.size(); ++i) {
      if (catalog[i].id != l.variant_id) continue;
      for (int64_t p = 0; p < l.qty_milli / 1000; ++p) pieces.push_back(i);
    }
  }
  int64_t best = std::numeric_limits<int64_t>::max();
  std::vector<size_t> label(pieces.size(), 0);  // 0: no group; r + 1: rule r
  while (true) {
    std::vector<int64_t> count(rules.size(), 0);
    int64_t total = 0;
    bool fits = true;
    for (size_t p = 0; p < pieces.size(); ++p) {
      if (label[p] == 0) {
        total += catalog[pieces[p]].price_minor;
        continue;
      }
      const RuleShape& rule = rules[label[p] - 1];
      if (rule.item && *rule.item != pieces[p]) fits = false;
      ++count[label[p] - 1];
    }
    for (size_t r = 0; r < rules.size(); ++r) {
      if (count[r] % rules[r].qty != 0) fits = false;
      total += count[r] / rules[r].qty * rules[r].price;
    }
    if (fits) best = std::min(best, total);
    size_t p = 0;
    while (p < label.size() && ++label[p] == rules.size() + 1) label[p++] = 0;
    if (p == label.size()) break;
  }
  return best;
}

// Over mixed prices, the dearest pieces go into the bundles and the engine's total is the
// lowest any choice of pieces gives: checked against every choice on small carts of pieces
// of one category, with rules for one item and for the category.
TEST(BundlePhase, MixedPricesComeToTheLowestTotalOfAnyChoice) {
  const std::vector<CatalogItem> catalog = {
      item(21, "Diez", 1000, "Tornillos"), item(22, "Nueve", 900, "Tornillos"),
      item(23, "Trece", 1300, "Tornillos"), item(24, "Siete", 700, "Tornillos")};
  // The issue's own cart first: "2 por $15.00" over $10, $10 and $9 is $24.00.
  {
    Outcome o = run({sell(catalog[0], 2000), sell(catalog[1], 1000)},
                    {bundle("2 por 15", {}, "Tornillos", 2, 1500)}, catalog);
    EXPECT_EQ(charged(o.lines), 2400);
  }
  uint64_t seed = 12345;
  const auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 150; ++round) {
    std::vector<SaleLine> lines;
    int64_t pieces = 0;
    const uint64_t line_count = 1 + next(3);
    for (uint64_t l = 0; l < line_count && pieces < 7; ++l) {
      const int64_t n = 1 + static_cast<int64_t>(next(3));
      lines.push_back(sell(catalog[next(catalog.size())], n * 1000));
      pieces += n;
    }
    std::vector<storage::PromoRow> rules;
    std::vector<RuleShape> shapes;
    const uint64_t rule_count = 1 + next(2);
    for (uint64_t r = 0; r < rule_count; ++r) {
      const int64_t qty = 2 + static_cast<int64_t>(next(2));
      const int64_t price = qty * (600 + static_cast<int64_t>(next(500)));
      const std::string name = "R" + std::to_string(r);
      if (next(2) == 0) {
        const size_t target = next(catalog.size());
        rules.push_back(bundle(name, key(catalog[target]), {}, qty, price));
        shapes.push_back({target, qty, price});
      } else {
        rules.push_back(bundle(name, {}, "Tornillos", qty, price));
        shapes.push_back({std::nullopt, qty, price});
      }
    }
    Outcome o = run(lines, rules, catalog);
    EXPECT_EQ(charged(o.lines), lowest_total(catalog, lines, shapes)) << "round " << round;
  }
}

// The lowest total over every count of groups of each rule, on carts whose pieces of one item
// all cost the same and fall in one category: with the counts fixed, an item rule's groups take
// pieces of its item (any, they cost the same) and the category's the dearest pieces left, as
// any other choice leaves dearer pieces outside the groups. Item rules come first in `rules`.
int64_t lowest_total_by_counts(const std::vector<CatalogItem>& catalog,
                               const std::vector<SaleLine>& lines,
                               const std::vector<RuleShape>& rules) {
  std::vector<int64_t> count(catalog.size(), 0);
  for (const SaleLine& l : lines) {
    for (size_t i = 0; i < catalog.size(); ++i) {
      if (catalog[i].id == l.variant_id) count[i] += l.qty_milli / 1000;
    }
  }
  int64_t best = std::numeric_limits<int64_t>::max();
  const std::function<void(size_t, int64_t)> items = [&](size_t r, int64_t bundled) {
    if (r < rules.size() && rules[r].item) {
      const size_t i = *rules[r].item;
      for (int64_t g = 0; g * rules[r].qty <= count[i]; ++g) {
        count[i] -= g * rules[r].qty;
        items(r + 1, bundled + g * rules[r].price);
        count[i] += g * rules[r].qty;
      }
      return;
    }
    std::vector<int64_t> left;  // the prices of the pieces left, dearest first
    for (size_t i = 0; i < catalog.size(); ++i)
      left.insert(left.end(), count[i], catalog[i].price_minor);
    std::sort(left.rbegin(), left.rend());
    std::vector<int64_t> prefix = {0};
    for (int64_t p : left) prefix.push_back(prefix.back() + p);
    const auto n = static_cast<int64_t>(left.size());
    const std::function<void(size_t, int64_t, int64_t)> category = [&](size_t c, int64_t pieces,
                                                                       int64_t total) {
      if (c == rules.size()) {
        best = std::min(best, total + prefix[n] - prefix[pieces]);
        return;
      }
      for (int64_t g = 0; pieces + g * rules[c].qty <= n; ++g) {
        category(c + 1, pieces + g * rules[c].qty, total + g * rules[c].price);
      }
    };
    category(r, 0, bundled);
  };
  items(0, 0);
  return best;
}

// Carts past the search's bound, where the lowest total makes no group of the item's rule
// (which the search, most groups first, would reach too late): each rule left out, and each
// alone, is tried before the search, so they come to their lowest total.
TEST(BundlePhase, PastTheSearchsBoundTheLowestTotalStillComes) {
  const std::vector<CatalogItem> catalog = {item(41, "Paleta", 950, "Dulces"),
                                            item(42, "Chocolate", 1000, "Dulces"),
                                            item(43, "Chicle", 600, "Dulces")};
  const std::vector<storage::PromoRow> rules = {
      bundle("Paletas 2 por 18", key(catalog[0]), {}, 2, 1800),
      bundle("Dulces 2 por 15", {}, "Dulces", 2, 1500),
      bundle("Dulces 3 por 21", {}, "Dulces", 3, 2100)};
  const std::vector<RuleShape> shapes = {
      {0, 2, 1800}, {std::nullopt, 2, 1500}, {std::nullopt, 3, 2100}};
  const struct {
    std::vector<SaleLine> lines;
    int64_t total;
  } kCases[] = {
      {{sell(catalog[0], 128'000), sell(catalog[1], 128'000)}, 179'400},
      {{sell(catalog[0], 150'000), sell(catalog[1], 150'000), sell(catalog[2], 40'000)}, 234'000},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(lowest_total_by_counts(catalog, c.lines, shapes), c.total);
    EXPECT_EQ(charged(run(c.lines, rules, catalog).lines), c.total);
  }
}

// A 200-line cart under overlapping rules: the search stops at its bound, and the total is
// never above the one where every rule makes all it can.
TEST(BundlePhase, TheSearchStaysBoundedOnALongCart) {
  std::vector<CatalogItem> catalog;
  std::vector<SaleLine> lines;
  for (int i = 0; i < 200; ++i) {
    catalog.push_back(item(100 + i, "Pieza " + std::to_string(i), 500 + 7 * i, "Tornillos"));
  }
  for (int i = 0; i < 200; ++i) lines.push_back(sell(catalog[static_cast<size_t>(i)], 3000));
  const std::vector<storage::PromoRow> rules = {
      bundle("Dos", {}, "Tornillos", 2, 1500), bundle("Tres", {}, "Tornillos", 3, 2100),
      bundle("Cinco", {}, "Tornillos", 5, 3400), bundle("Par de 7", key(catalog[7]), {}, 2, 800)};
  const auto started = std::chrono::steady_clock::now();
  Outcome o = run(lines, rules, catalog);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(20));
  int64_t gross = 0;
  for (const SaleLine& l : lines) gross += l.qty_milli / 1000 * l.unit_price_minor;
  EXPECT_LT(charged(o.lines), gross);
  EXPECT_FALSE(o.applied.empty());
}

// Counts past the groups that save spend no steps: a first rule that could form thousands of
// groups, only one of which saves, still leaves the search its steps for making none, which
// lets the second rule take all three dear pieces.
TEST(BundlePhase, CountsPastTheGroupsThatSaveSpendNoSteps) {
  const std::vector<CatalogItem> catalog = {item(31, "Cara", 1000, "Tornillos"),
                                            item(32, "Barata", 100, "Tornillos")};
  // 2 for 15.00 saves 5.00 on two dear pieces, 3 for 24.00 saves 6.00 on three; no group
  // with a cheap piece saves. 10,001 pairs could be formed, more than the search's steps.
  const std::vector<storage::PromoRow> rules = {bundle("2 por 15", {}, "Tornillos", 2, 1500),
                                                bundle("3 por 24", {}, "Tornillos", 3, 2400)};
  const std::vector<SaleLine> lines = {sell(catalog[0], 3000), sell(catalog[1], 10'000'000),
                                       sell(catalog[1], 10'000'000)};
  Outcome o = run(lines, rules, catalog);
  EXPECT_EQ(charged(o.lines), 3 * 1000 + 20'000 * 100 - 600);
  EXPECT_EQ(o.applied, (Names{"3 por 24"}));
}

TEST(BundlePhase, UsesThePriceLeftByTiers) {
  // The bundle sees the tier price: regular 2 x 80 = 160, so 150 saves 10.
  Outcome tiered = run({sell(kA, 2000)},
                       {tier("Mayoreo", kA, R"([{"min_qty_milli":2000,"unit_price_minor":80}])"),
                        bundle("Par", key(kA), {}, 2, 150)});
  EXPECT_EQ(tiered.lines[0].unit_price_minor, 80);
  EXPECT_EQ(tiered.lines[0].discount_minor, 10);
  EXPECT_EQ(tiered.applied, (Names{"Mayoreo", "Par"}));
}

TEST(GiftPhase, AddsAFreeLineOfTheGiftItem) {
  // Buy 2, get 1, with 5 pieces bought: k = 2.
  Outcome o =
      run({sell(kA, 5000), sell(kB, 1000)}, {gift("2x1", key(kA), {}, 2000, key(kG), 1000)});
  ASSERT_EQ(o.lines.size(), 3u);
  const SaleLine& g = o.lines[2];
  EXPECT_EQ(g.name, "REGALO Galleta");
  EXPECT_EQ(g.sku, kG.sku);
  EXPECT_EQ(g.variant_id, kG.id);
  EXPECT_EQ(g.product_id, kG.product_id);
  EXPECT_EQ(g.location_id, kStore);
  EXPECT_EQ(g.qty_milli, 2000);
  EXPECT_EQ(g.unit_price_minor, 3);
  EXPECT_EQ(g.discount_minor, 6);
  EXPECT_EQ(g.tax_bps, 1600u);
  EXPECT_EQ(o.applied, Names{"2x1"});
  EXPECT_EQ(charged(o.lines), 590);  // the gift nets to nothing
}

TEST(GiftPhase, CountsBoughtQuantitiesWithFractions) {
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    storage::PromoRow rule;
    std::optional<int64_t> gift_qty;  // none: no gift line
    int64_t gift_discount;
  };
  const Case kCases[] = {
      // 500 thousandths of an item priced 3: 1.5 rounds to 2, the line's own amount.
      {"half a piece", {sell(kA, 1000)}, gift("G", key(kA), {}, 1000, key(kG), 500), 500, 2},
      // By category over two variants: 1,500 + 700 = 2,200, so k = 1.
      {"category",
       {sell(kA, 1500), sell(kB, 700)},
       gift("G", {}, "Bebidas", 2000, key(kG), 1000),
       1000,
       3},
      {"weighed lines count",
       {sell(kW, 2500)},
       gift("G", {}, "Lácteos", 1000, key(kG), 1000),
       2000,
       6},
      {"not enough bought",
       {sell(kA, 1999)},
       gift("G", key(kA), {}, 2000, key(kG), 1000),
       std::nullopt,
       0},
      {"gift not in the catalogue",
       {sell(kA, 5000)},
       gift("G", key(kA), {}, 1000, "00000000-0000-7000-8000-000000000000", 1000),
       std::nullopt,
       0},
      {"gift named in upper case",
       {sell(kA, 5000)},
       gift("G", key(kA), {}, 1000, upper(key(kG)), 1000),
       std::nullopt,
       0},
      {"buy below 1", {sell(kA, 5000)}, gift("G", key(kA), {}, 0, key(kG), 1000), std::nullopt, 0},
      {"gift below 1", {sell(kA, 5000)}, gift("G", key(kA), {}, 1000, key(kG), 0), std::nullopt, 0},
  };
  for (const Case& c : kCases) {
    Outcome o = run(c.lines, {c.rule});
    if (!c.gift_qty) {
      EXPECT_EQ(o.lines.size(), c.lines.size()) << c.what;
      EXPECT_EQ(o.applied, Names{}) << c.what;
      continue;
    }
    ASSERT_EQ(o.lines.size(), c.lines.size() + 1) << c.what;
    EXPECT_EQ(o.lines.back().qty_milli, *c.gift_qty) << c.what;
    EXPECT_EQ(o.lines.back().discount_minor, c.gift_discount) << c.what;
    EXPECT_EQ(o.applied, Names{"G"}) << c.what;
  }
}

TEST(GiftPhase, RulesCountOnlyTheBoughtLines) {
  // Both rules give A for A bought; neither counts the other's gift line.
  Outcome o = run({sell(kA, 3000)}, {gift("Uno", key(kA), {}, 1000, key(kA), 1000),
                                     gift("Dos", key(kA), {}, 1000, key(kA), 1000)});
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[1].qty_milli, 3000);
  EXPECT_EQ(o.lines[2].qty_milli, 3000);
  EXPECT_EQ(o.applied, (Names{"Uno", "Dos"}));
  // A gift line is at its list price, whatever tier the bought line reached.
  Outcome tiered = run({sell(kA, 3000)},
                       {tier("Mayoreo", kA, R"([{"min_qty_milli":1000,"unit_price_minor":50}])"),
                        gift("Regalo", key(kA), {}, 1000, key(kA), 1000)});
  ASSERT_EQ(tiered.lines.size(), 2u);
  EXPECT_EQ(tiered.lines[0].unit_price_minor, 50);
  EXPECT_EQ(tiered.lines[1].unit_price_minor, 100);
  EXPECT_EQ(tiered.lines[1].discount_minor, 300);
}

TEST(Targeting, VariantTextFirstThenCategory) {
  std::string plain = key(kA);
  std::erase(plain, '-');
  struct Case {
    const char* what;
    std::optional<std::string> variant, category;
    bool targeted;
  };
  const Case kCases[] = {
      {"variant", key(kA), {}, true},
      {"variant wins over a matching category", key(kB), "Bebidas", false},
      {"upper-case variant", upper(key(kA)), {}, false},
      {"variant without hyphens", plain, "Bebidas", false},
      {"empty variant, category", "", "Bebidas", true},
      {"category differs in case", {}, "bebidas", false},
      {"both empty", "", "", false},
      {"neither", {}, {}, false},
  };
  const std::string step = R"({"tiers":[{"min_qty_milli":1,"unit_price_minor":1}]})";
  for (const Case& c : kCases) {
    Outcome o = run({sell(kA, 1000)}, {promo_rule("T", "tier", c.variant, c.category, step)});
    EXPECT_EQ(o.lines[0].unit_price_minor == 1, c.targeted) << c.what;
  }
  // A line whose item has no category, or is not in the catalogue, is never targeted by one.
  CatalogItem stray = item(30, "Fuera", 100, "Bebidas");
  Outcome o =
      run({sell(kPlain, 1000), sell(stray, 1000)}, {promo_rule("T", "tier", {}, "Bebidas", step)});
  EXPECT_EQ(o.lines[0].unit_price_minor, 50);
  EXPECT_EQ(o.lines[1].unit_price_minor, 100);
}

TEST(Rules, UndecodableOrUnknownOnesAreIgnored) {
  const std::vector<storage::PromoRow> kIgnored = {
      promo_rule("Roto", "tier", key(kA), {}, "no es json"),
      promo_rule("Vacío", "tier", key(kA), {}, ""),
      promo_rule("Otro tipo", "bundle", key(kA), {}, R"({"tiers":[]})"),
      promo_rule("Mayúsculas", "Tier", key(kA), {},
                 R"({"tiers":[{"min_qty_milli":1,"unit_price_minor":1}]})"),
      promo_rule("Desconocido", "combo", key(kA), {}, R"({"qty":2,"bundle_price_minor":1})"),
      promo_rule("Texto", "bundle", key(kA), {}, R"({"qty":"2","bundle_price_minor":1})"),
  };
  Outcome o = run({sell(kA, 4000)}, kIgnored);
  EXPECT_EQ(o.lines, std::vector<SaleLine>{sell(kA, 4000)});
  EXPECT_EQ(o.applied, Names{});
}

TEST(AppliedNames, OncePerNameInPhaseOrder) {
  const std::string cheap = R"({"tiers":[{"min_qty_milli":1000,"unit_price_minor":60}]})";
  const std::vector<storage::PromoRow> rules = {
      gift("A regalo", {}, "Bebidas", 1000, key(kG), 1000),
      bundle("B paquete", key(kA), {}, 2, 100),
      promo_rule("C mayoreo", "tier", {}, "Bebidas", cheap),
      promo_rule("D mayoreo B", "tier", key(kB), {},
                 R"({"tiers":[{"min_qty_milli":1000,"unit_price_minor":50}]})"),
      bundle("B paquete", key(kPlain), {}, 2, 90),  // same name again: shown once
  };
  Outcome o = run({sell(kB, 1000), sell(kA, 2000), sell(kPlain, 2000)}, rules);
  EXPECT_EQ(o.applied, (Names{"D mayoreo B", "C mayoreo", "B paquete", "A regalo"}));
  EXPECT_EQ(o.lines[0].unit_price_minor, 50);
  EXPECT_EQ(o.lines[1].unit_price_minor, 60);
  EXPECT_EQ(o.lines[1].discount_minor, 20);
  EXPECT_EQ(o.lines[2].discount_minor, 10);
  ASSERT_EQ(o.lines.size(), 4u);
  EXPECT_EQ(o.lines[3].qty_milli, 3000);
}

TEST(CartSummaryForGifts, OneEntryPerLineWithItsCategory) {
  CatalogItem stray = item(30, "Fuera", 100, "Bebidas");
  const std::vector<SaleLine> lines = {sell(kA, 1500), sell(kPlain, 2000), sell(stray, 700)};
  const catalog::CatalogSnapshot catalog(kCatalog);  // the entries view its categories
  const std::vector<GiftSummaryEntry> summary = cart_summary_for_gifts(lines, catalog);
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[0].variant_id, kA.id);
  EXPECT_EQ(summary[0].category, std::optional<std::string_view>("Bebidas"));
  EXPECT_EQ(summary[0].qty_milli, 1500);
  EXPECT_EQ(summary[1].category, std::nullopt);
  EXPECT_EQ(summary[2].category, std::nullopt);
  EXPECT_EQ(summary[2].qty_milli, 700);
}

TEST(Overflow, RefusesInsteadOfWrapping) {
  CatalogItem dear = item(40, "Caro", 4'000'000'000'000'000'000);
  const catalog::CatalogSnapshot catalog({dear, kG, kA});
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    std::vector<storage::PromoRow> rules;
    const char* refusal;
  };
  const Case kCases[] = {
      {"bought quantities",
       {sell(kA, base::kMaxI64 - 10), sell(kA, 1000)},
       {gift("G", key(kA), {}, 1000, key(kG), 1000)},
       "cantidad inválida"},
      // The gift quantity saturates: it is past the quantity bound before any amount.
      {"gift quantity beyond 64 bits",
       {sell(kA, base::kMaxI64)},
       {gift("G", key(kA), {}, 1, key(dear), 2)},
       "cantidad fuera de rango"},
  };
  for (const Case& c : kCases) {
    std::vector<SaleLine> lines = c.lines;
    auto applied = apply_promos(lines, catalog, c.rules);
    ASSERT_FALSE(applied) << c.what;
    EXPECT_EQ(applied.error().message(), c.refusal) << c.what;
  }
}

// A gift line is bounded like a cashier's line: up to 10^12 thousandths either way.
TEST(GiftPhase, AGiftBeyondTheQuantityBoundRefusesTheSale) {
  const struct {
    const char* what;
    int64_t pieces;
    int64_t gift_per_piece;
    bool refused;
  } kCases[] = {
      {"10^12 for one piece: at the bound", 1000, base::kMaxQtyMilli, false},
      {"10^12 per piece, 3 pieces", 3000, base::kMaxQtyMilli, true},
      {"one past the bound", 1000, base::kMaxQtyMilli + 1, true},
      {"half the bound, 2 pieces: at it", 2000, base::kMaxQtyMilli / 2, false},
  };
  for (const auto& c : kCases) {
    std::vector<SaleLine> lines = {sell(kA, c.pieces)};
    auto applied =
        apply_promos(lines, catalog::CatalogSnapshot(kCatalog),
                     std::vector{gift("G", key(kA), {}, 1000, key(kG), c.gift_per_piece)});
    EXPECT_EQ(!applied, c.refused) << c.what;
    if (!applied) {
      EXPECT_EQ(applied.error().message(), "cantidad fuera de rango") << c.what;
      EXPECT_EQ(applied.error().kind(), SaleError::Kind::kQtyOutOfBounds) << c.what;
    } else {
      EXPECT_EQ(lines.back().qty_milli, c.gift_per_piece * (c.pieces / 1000)) << c.what;
    }
  }
}

}  // namespace
}  // namespace zelmor::sales
