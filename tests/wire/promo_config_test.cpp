// Tests of the promotion configuration records: both readings and the save-time check.
#include "wire/promo_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::field_names;
using testing::must_reach;
using testing::text_outcome;

// A text that does not parse fails the test but does not stop it: the caller goes on with a
// default-constructed value, so a typing mistake in a case shows up here with its text.
json::Value parse(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The check's message, or "ok".
std::string check(PromoKind kind, std::string_view config) {
  // The config goes through parse first, so the check sees a value tree and not the text. Details
  // that parsing settles, such as a repeated key, are already gone by then.
  auto r = check_promo_config(kind, parse(config));
  return r ? "ok" : std::string(r.error());
}

TEST(PromoConfig, FieldTablesMatchTheirDeclaredShape) {
  // Each record is described by its field names in order, the indexes of the fields that must be
  // present, and the messages for an empty array and for a bare number. No field in these four
  // records has a default, so the indexes run through the whole record: GiftCfg has three fields
  // and expects 0, 1 and 2.
  struct Case {
    const char* name;
    std::string fields, want_fields;
    std::vector<size_t> reach, want_reach;
    std::string empty_array, want_empty_array;
    std::string scalar, want_scalar;
  };
  const Case kCases[] = {
      {"TierCfg",
       field_names<TierCfg>(),
       "tiers",
       must_reach<TierCfg>(),
       {0},
       text_outcome<TierCfg>("[]"),
       "invalid length 0, expected struct TierCfg with 1 element at line 1 column 2",
       text_outcome<TierCfg>("7"),
       "invalid type: integer `7`, expected struct TierCfg at line 1 column 1"},
      {"TierStep",
       field_names<TierStep>(),
       "min_qty_milli unit_price_minor",
       must_reach<TierStep>(),
       {0, 1},
       text_outcome<TierStep>("[]"),
       "invalid length 0, expected struct TierStep with 2 elements at line 1 column 2",
       text_outcome<TierStep>("7"),
       "invalid type: integer `7`, expected struct TierStep at line 1 column 1"},
      {"GiftCfg",
       field_names<GiftCfg>(),
       "buy_qty_milli gift_variant_id gift_qty_milli",
       must_reach<GiftCfg>(),
       {0, 1, 2},
       text_outcome<GiftCfg>("[]"),
       "invalid length 0, expected struct GiftCfg with 3 elements at line 1 column 2",
       text_outcome<GiftCfg>("7"),
       "invalid type: integer `7`, expected struct GiftCfg at line 1 column 1"},
      {"BundleCfg",
       field_names<BundleCfg>(),
       "qty bundle_price_minor",
       must_reach<BundleCfg>(),
       {0, 1},
       text_outcome<BundleCfg>("[]"),
       "invalid length 0, expected struct BundleCfg with 2 elements at line 1 column 2",
       text_outcome<BundleCfg>("7"),
       "invalid type: integer `7`, expected struct BundleCfg at line 1 column 1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.fields, c.want_fields) << c.name;
    EXPECT_EQ(c.reach, c.want_reach) << c.name;
    EXPECT_EQ(c.empty_array, c.want_empty_array) << c.name;
    EXPECT_EQ(c.scalar, c.want_scalar) << c.name;
  }
}

TEST(PromoConfig, ObjectAndArrayFormsReadAlike) {
  // The outer braces are the TierCfg, the next its tiers list, the inner pair one step of 3000 and
  // 900. The array text [[[3000,900]]] nests the same way.
  const TierCfg want{{{3000, 900}}};
  // The third text mixes both forms, with an object outside and an array step inside. Its unknown
  // keys, one of them holding a nested value, must be skipped whole without disturbing tiers.
  for (std::string_view text :
       {R"({"tiers":[{"min_qty_milli":3000,"unit_price_minor":900}]})", R"([[[3000,900]]])",
        R"({"note":"x","tiers":[[3000,900]],"z":[1,{"k":null}]})"}) {
    // The same text goes through both readers, first as a parsed tree and then as stored text, so
    // that a promotion means the same whichever way it is read.
    auto tree = decode_promo_config(PromoKind::kTier, parse(text));
    ASSERT_TRUE(tree) << text << ": " << json::render_decode_error(tree.error());
    EXPECT_EQ(std::get<TierCfg>(*tree), want) << text;
    auto stored = decode_promo_config_text(PromoKind::kTier, text);
    ASSERT_TRUE(stored) << text;
    EXPECT_EQ(std::get<TierCfg>(*stored), want) << text;
  }

  // A quoted number is not converted: "1000" fails where an integer is expected, and the next body
  // differs in having a plain 2000 there.
  auto gift = decode_promo_config_text(PromoKind::kGift, R"(["1000","v",1000])");
  EXPECT_FALSE(gift);
  gift = decode_promo_config_text(PromoKind::kGift, R"([2000,"v",1000])");
  ASSERT_TRUE(gift);
  EXPECT_EQ(std::get<GiftCfg>(*gift), (GiftCfg{2000, "v", 1000}));
  // Keys may come in any order. The price is sent first here, but BundleCfg still holds qty 3 and
  // then price 5000.
  auto bundle =
      decode_promo_config(PromoKind::kBundle, parse(R"({"bundle_price_minor":5000,"qty":3})"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(std::get<BundleCfg>(*bundle), (BundleCfg{3, 5000}));
}

TEST(PromoConfig, SaveCheckAnswersTheKindsMessage) {
  struct Case {
    PromoKind kind;
    const char* config;
    const char* want;
  };
  // Two stages can refuse. A config that does not decode gets the general message of its kind; one
  // that decodes but has unusable numbers gets a specific one for tiers and bundles, while gifts
  // use one message for both. So a tier price of 9.5 gives "escalones inválidos", but [3000,0]
  // decodes and fails on its zero price. For bundles, qty 1 is too few pieces, whereas 2.0, -0 and
  // 18446744073709551615 do not count as i64 integers at all. Two identical tiers are accepted.
  const Case kCases[] = {
      {PromoKind::kTier, R"({"tiers":[{"min_qty_milli":3000,"unit_price_minor":900}]})", "ok"},
      {PromoKind::kTier, R"({"extra":1,"tiers":[[1000,950],[1000,950]]})", "ok"},
      {PromoKind::kTier, R"({"tiers":[]})", "agrega al menos un escalón"},
      {PromoKind::kTier, R"({"tiers":[{"min_qty_milli":3000,"unit_price_minor":9.5}]})",
       "escalones inválidos"},
      {PromoKind::kTier, R"({"tiers":[{"min_qty_milli":3000,"unit_price_minor":"900"}]})",
       "escalones inválidos"},
      {PromoKind::kTier, R"({"tiers":[[3000,900],[0,800]]})",
       "escalón con cantidad o precio inválido"},
      {PromoKind::kTier, R"({"tiers":[[3000,0]]})", "escalón con cantidad o precio inválido"},
      {PromoKind::kTier, R"({"tiers":[[3000,900,1]]})", "escalones inválidos"},
      {PromoKind::kTier, R"({"Tiers":[[3000,900]]})", "escalones inválidos"},
      {PromoKind::kTier, "null", "escalones inválidos"},
      {PromoKind::kGift, R"({"buy_qty_milli":3000,"gift_variant_id":"v","gift_qty_milli":1000})",
       "ok"},
      {PromoKind::kGift, R"({"buy_qty_milli":3000,"gift_variant_id":"v"})",
       "configuración de regalo inválida"},
      {PromoKind::kGift, R"({"buy_qty_milli":3000,"gift_variant_id":7,"gift_qty_milli":1000})",
       "configuración de regalo inválida"},
      {PromoKind::kGift, R"({"buy_qty_milli":3000,"gift_variant_id":"","gift_qty_milli":1000})",
       "configuración de regalo inválida"},
      {PromoKind::kGift, R"([0,"v",1000])", "configuración de regalo inválida"},
      {PromoKind::kGift, R"([1000,"v",-1])", "configuración de regalo inválida"},
      {PromoKind::kBundle, R"({"qty":3,"bundle_price_minor":5000})", "ok"},
      {PromoKind::kBundle, R"({"qty":1,"bundle_price_minor":5000})",
       "el paquete necesita al menos 2 piezas y un precio"},
      {PromoKind::kBundle, R"({"qty":2,"bundle_price_minor":0})",
       "el paquete necesita al menos 2 piezas y un precio"},
      {PromoKind::kBundle, R"({"qty":2.0,"bundle_price_minor":5000})",
       "configuración de paquete inválida"},
      {PromoKind::kBundle, R"({"qty":-0,"bundle_price_minor":5000})",
       "configuración de paquete inválida"},
      {PromoKind::kBundle, R"({"qty":18446744073709551615,"bundle_price_minor":5000})",
       "configuración de paquete inválida"},
      {PromoKind::kBundle, R"([3,5000,1])", "configuración de paquete inválida"},
      {PromoKind::kBundle, R"("3x100")", "configuración de paquete inválida"},
      // The parsed value keeps the later of two repeated keys, so this is qty 3.
      {PromoKind::kBundle, R"({"qty":1,"bundle_price_minor":5000,"qty":3})", "ok"},
  };
  for (const auto& c : kCases) {
    // The kind is printed with the config because several cases share the same expected message.
    EXPECT_EQ(check(c.kind, c.config), c.want) << promo_kind_text(c.kind) << " " << c.config;
  }
}

TEST(PromoConfig, StoredTextIsReadWhole) {
  struct Case {
    PromoKind kind;
    const char* text;
    bool reads;
  };
  // Whitespace may surround the stored object, line breaks and tabs included, but anything else
  // after its closing brace makes the whole text unreadable. A prefix that would decode alone is
  // not accepted.
  const Case kCases[] = {
      {PromoKind::kBundle, R"({"bundle_price_minor":5000,"qty":3})", true},
      {PromoKind::kBundle, " {\"bundle_price_minor\":5000,\"qty\":3}\r\n\t ", true},
      {PromoKind::kBundle, R"({"bundle_price_minor":5000,"qty":3} x)", false},
      {PromoKind::kBundle, R"({"bundle_price_minor":5000,"qty":3}{})", false},
      // Only stored text can repeat a key, and it is refused there.
      {PromoKind::kBundle, R"({"qty":3,"bundle_price_minor":5000,"qty":3})", false},
      {PromoKind::kBundle, R"({"qty":3)", false},
      {PromoKind::kBundle, "", false},
      {PromoKind::kTier, R"({"tiers":[[1000,900]]})", true},
      // A text edited by hand into another kind's shape reads as nothing.
      {PromoKind::kTier, R"({"qty":3,"bundle_price_minor":5000})", false},
      {PromoKind::kGift, R"({"tiers":[[1000,900]]})", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(decode_promo_config_text(c.kind, c.text).has_value(), c.reads) << c.text;
  }
  auto dup = decode_promo_config_text(PromoKind::kBundle,
                                      R"({"qty":3,"bundle_price_minor":5000,"qty":3})");
  ASSERT_FALSE(dup);
  // Column 40 is the closing quote of the second qty: the first pair ends at column 9 with its
  // comma, the price pair at 35, and the key takes five more. The error arises before the repeated
  // value is read.
  EXPECT_EQ(json::render_decode_error(dup.error()), "duplicate field `qty` at line 1 column 40");
  // A repeated key is an error of the record itself, so the path stays empty and the rendered text
  // has no field name in front.
  EXPECT_TRUE(dup.error().path.empty());
}

TEST(PromoConfig, KindTextsAreExact) {
  struct Case {
    const char* text;
    std::optional<PromoKind> want;
  };
  // Matching neither trims nor folds case, so "Tier" and " gift" give no kind.
  const Case kCases[] = {{"tier", PromoKind::kTier},     {"gift", PromoKind::kGift},
                         {"bundle", PromoKind::kBundle}, {"Tier", std::nullopt},
                         {" gift", std::nullopt},        {"", std::nullopt}};
  for (const auto& c : kCases) {
    EXPECT_EQ(parse_promo_kind(c.text), c.want) << c.text;
    // The way back is tested just for texts that name a kind; there the kind must write exactly
    // the text it was read from.
    if (c.want) {
      EXPECT_EQ(promo_kind_text(*c.want), c.text);
    }
  }
}

}  // namespace
}  // namespace zelmor::wire
