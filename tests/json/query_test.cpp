/*
 * Covers the steps from a request target to a typed query record: query_of_target cuts out the
 * query, parse_query_pairs splits and decodes it, parse_query_integer reads numbers and
 * decode_query fills the fields. read_query gives failures as a kQuery Rejection with a fixed
 * prefix. Form decoding comes before number parsing, which decides how a plus sign in an integer
 * is taken.
 */
#include "json/query.h"

#include <gtest/gtest.h>

#include <string>

#include "json/query_records.h"

namespace zelmor::json {
namespace {

TEST(Query, PairsFollowFormDecoding) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_query_pairs(""), Pairs{});
  // Empty pieces between ampersands vanish, but a piece with an empty name stays: `=x` gives an
  // empty name and x. A missing `=` and an empty value read the same.
  EXPECT_EQ(parse_query_pairs("a=1&&b&c=&=x"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "x"}}));
  // Only the first `=` splits a pair. A literal `+` turns into a space while %2B gives a plus, and
  // broken escapes such as %zz or a cut-off %4 are kept as text.
  EXPECT_EQ(
      parse_query_pairs("u=a+b&v=a%2Bb&w=%zz%4&x=%41%e2%82%ac&k=v=w"),
      (Pairs{{"u", "a b"}, {"v", "a+b"}, {"w", "%zz%4"}, {"x", "A\xE2\x82\xAC"}, {"k", "v=w"}}));
  // Invalid UTF-8: one U+FFFD per maximal bad subpart.
  EXPECT_EQ(parse_query_pairs("s=%ff%e2%82x%c3")[0].second,
            "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
  // After ED, UTF-8 allows only 80 to 9F, so A0 cannot continue it: each of the three bytes is bad
  // alone and gives its own U+FFFD, where E2 82 above gave one for both.
  EXPECT_EQ(parse_query_pairs("s=%ed%a0%80")[0].second, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Query, IntegerTexts) {
  struct Case {
    const char* in;
    std::expected<int64_t, std::string> want;
  };
  // The value with a final x overflows before the x is reached, so it reports the size and not the
  // digit. A sign without digits is an invalid digit, not an empty string.
  const Case kCases[] = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::unexpected("cannot parse integer from empty string")},
      {"-", std::unexpected("invalid digit found in string")},
      {"+", std::unexpected("invalid digit found in string")},
      {" 5", std::unexpected("invalid digit found in string")},
      {"5.0", std::unexpected("invalid digit found in string")},
      {"--5", std::unexpected("invalid digit found in string")},
      {"abc", std::unexpected("invalid digit found in string")},
      {"9223372036854775808", std::unexpected("number too large to fit in target type")},
      {"99999999999999999999", std::unexpected("number too large to fit in target type")},
      {"99999999999999999999x", std::unexpected("number too large to fit in target type")},
      {"-9223372036854775809", std::unexpected("number too small to fit in target type")},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_query_integer(c.in), c.want) << c.in;
}

TEST(Query, RecordsTakeTheirFieldsAndIgnoreOthers) {
  auto sync = decode_query<SyncQuery>("");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->since, 0);
  EXPECT_EQ(sync->limit, std::nullopt);
  // %2B5 decodes to +5, which parses as 5; the unknown names page and _ are ignored.
  sync = decode_query<SyncQuery>("since=%2B5&limit=20&page=3&_=123");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->since, 5);
  EXPECT_EQ(sync->limit, 20);

  auto stock = decode_query<ExtStockQuery>("sku=&barcode=750");
  ASSERT_TRUE(stock);
  EXPECT_EQ(stock->sku, "");
  EXPECT_EQ(stock->barcode, "750");

  auto qr = decode_query<MenuQrQuery>("url");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->url, "");
  EXPECT_EQ(decode_query<MenuQrQuery>("url=a+b")->url, "a b");
  EXPECT_EQ(decode_query<MenuQrQuery>("url=a%2Bb")->url, "a+b");
  EXPECT_EQ(decode_query<PromoListQuery>("active=%31")->active, "1");

  // Names match by exact case, so Flow is an unknown name here and no duplicate of flow.
  auto flow = decode_query<FlowQuery>("flow=income&Flow=expense");
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->flow, "income");
  auto fin = decode_query<FinanceQuery>("days=7&account_id=a1");
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->days, 7);
  EXPECT_EQ(fin->account_id, "a1");
  EXPECT_EQ(decode_query<PeriodQuery>("period=week")->period, "week");
}

TEST(Query, FailuresGiveTheFixedAnswer) {
  struct Case {
    std::string query;
    std::string text;
  };
  // `since=+5` decodes to a space and 5, hence the invalid digit. A repeated field fails on its
  // name, before its second value is parsed, so x gives the duplicate text too.
  const Case kCases[] = {
      {"since=abc", "invalid digit found in string"},
      {"since=+5", "invalid digit found in string"},
      {"limit=", "cannot parse integer from empty string"},
      {"since=1&since=2", "duplicate field `since`"},
      {"since=1&since=x", "duplicate field `since`"},
  };
  for (const auto& c : kCases) {
    auto r = read_query<SyncQuery>(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error(),
              (Rejection{RejectionKind::kQuery, "Failed to deserialize query string: " + c.text}))
        << c.query;
  }
  auto days = read_query<FinanceQuery>("days=" + std::string(20, '9'));
  ASSERT_FALSE(days);
  EXPECT_EQ(days.error().text,
            "Failed to deserialize query string: number too large to fit in target type");
  auto flow = read_query<FlowQuery>("flow=a&flow=b");
  ASSERT_FALSE(flow);
  EXPECT_EQ(flow.error().text, "Failed to deserialize query string: duplicate field `flow`");
  // Only the first question mark starts the query; later ones belong to it.
  EXPECT_EQ(query_of_target("/api/sync/changes?since=1?x"), "since=1?x");
  EXPECT_EQ(query_of_target("/api/sync/changes"), "");
}

}  // namespace
}  // namespace zelmor::json
