/*
 * These tests pin the layout, order and parsing of record ids. An id starts with a 48-bit number,
 * then carries the version and variant bits and a tail. For issued ids, an IdCounter hands each
 * IdContext its own base, and next_id puts that base in front, a sequence number behind it and a
 * process-wide tag in the last two bytes. Uniqueness within a process rests on no two contexts
 * sharing a base, and between processes on the tag.
 */
#include "api/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelmor::api {
namespace {

// The tag is shared by the whole process and outlives a test that changes it, so it is set back to
// 0 before each test that compares issued ids.
class IdsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_process_id_tag_for_testing(0); }
};

TEST_F(IdsTest, FixedIdsHaveTheirKnownTexts) {
  // The leading number is in hexadecimal: 101 shows as 0065, and the admin's 1001 as 03e9. Version
  // and variant overwrite the top bits of two tail bytes, so in the last case the first ff becomes
  // 7f and the third becomes bf.
  struct Case {
    const char* name;
    RecordId id;
    const char* text;
  } kCases[] = {
      {"tenant", kTenantId, "00000000-0001-7101-8101-010101010101"},
      {"register", kRegisterId, "00000000-0002-7202-8202-020202020202"},
      {"no shift", kNoShiftId, "00000000-0003-7303-8303-030303030303"},
      {"no user", kNoUserId, "00000000-0004-7404-8404-040404040404"},
      {"default store", kDefaultStoreId, "00000000-0009-7909-8909-090909090909"},
      {"admin", kAdminUserId, "00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b"},
      {"zero", kZeroId, "00000000-0000-7000-8000-000000000000"},
      {"demo item 0", fixed_id(101, 1), "00000000-0065-7101-8101-010101010101"},
      {"high bits of N dropped, tail bits under version/variant",
       build_id(0xffff'0000'0000'0001, {0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7}),
       "00000000-0001-7fff-bf01-020304050607"},
  };
  for (const auto& c : kCases) EXPECT_EQ(id_text(c.id), c.text) << c.name;
}

TEST_F(IdsTest, ContextsCountUpUnderOneBase) {
  // The sequence is raised before it is used, so a context that starts at 0 issues 1 first.
  IdContext seed{1, 0};
  EXPECT_EQ(id_text(next_id(seed)), "00000000-0001-7000-8000-000000010000");
  EXPECT_EQ(id_text(next_id(seed)), "00000000-0001-7000-8000-000000020000");
  EXPECT_EQ(seed.seq, 2u);

  IdCounter counter(1'700'000'000'000);
  IdContext a = counter.take_context();
  EXPECT_EQ(id_text(next_id(a)), "018bcfe5-6800-7000-8000-000000010000");
  EXPECT_EQ(id_text(next_id(a)), "018bcfe5-6800-7000-8000-000000020000");
  RecordId third = next_id(a);
  EXPECT_EQ(id_text(third), "018bcfe5-6800-7000-8000-000000030000");
  // A second context takes the next base, 6801 after 6800. The base leads the id, so its first id
  // sorts after the third id of the earlier context although its sequence is lower.
  IdContext b = counter.take_context();
  RecordId later = next_id(b);
  EXPECT_EQ(id_text(later), "018bcfe5-6801-7000-8000-000000010000");
  EXPECT_LT(third, later);
}

TEST_F(IdsTest, ProcessTagFillsTheLastTwoBytesOnly) {
  set_process_id_tag_for_testing(0xabcd);
  IdContext ctx{1'700'000'000'000, 0};
  RecordId first = next_id(ctx);
  RecordId second = next_id(ctx);
  EXPECT_EQ(id_text(first), "018bcfe5-6800-7000-8000-00000001abcd");
  EXPECT_LT(first, second);
  // Two nodes whose counters met on the same base still issue different ids.
  set_process_id_tag_for_testing(0x0001);
  // Base and sequence are the same as for the first id above, so only the tag can tell the two
  // apart.
  IdContext other{1'700'000'000'000, 0};
  EXPECT_NE(next_id(other), first);
  // Fixed ids do not carry the tag.
  EXPECT_EQ(id_text(kDefaultStoreId), "00000000-0009-7909-8909-090909090909");
}

TEST_F(IdsTest, ConcurrentTakersNeverShareABase) {
  IdCounter counter(500);
  constexpr int kThreads = 4, kEach = 1000;
  // Sized before the threads start, so each thread appends to its own vector and no lock is
  // needed.
  std::vector<std::vector<uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(counter.take_base());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  // 4000 distinct values between 500 and 4499 leave no room for a repeat or a gap.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 500u);
  EXPECT_EQ(*all.rbegin(), 500u + kThreads * kEach - 1);
}

TEST(ParseId, AcceptsTheFourFormsInEitherCase) {
  const std::string text = "018bcfe5-6800-7000-8000-00000001abcd";
  RecordId want = *parse_id(text);
  EXPECT_EQ(id_text(want), text);
  // Braces go only around the hyphenated form, and the urn prefix must be lower case. One refused
  // text has the right length of 36 but its hyphens in the wrong places, so counting characters is
  // not enough.
  struct Case {
    std::string in;
    bool ok;
  } kCases[] = {
      {"018BCFE5-6800-7000-8000-00000001ABCD", true},
      {"018bcfe568007000800000000001abcd", true},
      {"{018bcfe5-6800-7000-8000-00000001abcd}", true},
      {"urn:uuid:018bcfe5-6800-7000-8000-00000001abcd", true},
      {"", false},
      {"018bcfe5-6800-7000-8000-00000001abc", false},
      {"018bcfe5-6800-7000-8000-00000001abcdd", false},
      {"018bcfe56800-7000-8000-00000001abcd-", false},
      {"018bcfe5-6800-7000-8000-00000001abcg", false},
      {"{018bcfe568007000800000000001abcd}", false},
      {"URN:UUID:018bcfe5-6800-7000-8000-00000001abcd", false},
      {" 018bcfe5-6800-7000-8000-00000001abcd", false},
      {"018bcfe5-6800-7000-8000+00000001abcd", false},
  };
  for (const auto& c : kCases) {
    auto got = parse_id(c.in);
    EXPECT_EQ(got.has_value(), c.ok) << c.in;
    // Compares only when a value exists and was expected, so a wrong verdict is reported above
    // without reading an empty result.
    if (got && c.ok) {
      EXPECT_EQ(*got, want) << c.in;
    }
  }
}

}  // namespace
}  // namespace zelmor::api
