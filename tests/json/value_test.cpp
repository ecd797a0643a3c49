/*
 * Pins the rules of the JSON value through its public calls: the order and uniqueness of object
 * keys, when parts are moved instead of copied, how an empty value grows, and how numbers are
 * classed and read back. Every test builds its own values, so none depends on another. Lookup by
 * find gives a pointer, null when the key is absent, while as_object is read by position to prove
 * the order.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zelmor::json {
namespace {

TEST(Value, ObjectsSortByKeyBytesAndKeepTheLastRepeatedKey) {
  // By bytes, Z (0x5A) comes before a (0x61), and the two-byte letter that starts with 0xC3 comes
  // last.
  Value v = Value::object({{"b", 1}, {"a", 2}, {"b", 3}, {"\xC3\xA9", 4}, {"Z", 5}});
  const auto& o = v.as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].first, "Z");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(o[2].first, "b");
  EXPECT_EQ(o[2].second, Value(3));
  EXPECT_EQ(o[3].first, "\xC3\xA9");
}

TEST(Value, LargeObjectsSortToo) {
  std::vector<Value::Member> members;
  // Counting down gives k0 the values 40, 20 and 0, and k19 the values 39 and 19. The last ones
  // given must win, so equal keys have to keep their input order while sorting.
  for (int i = 40; i >= 0; --i) members.emplace_back("k" + std::to_string(i % 20), i);
  Value v = Value::object(std::move(members));
  ASSERT_EQ(v.as_object().size(), 20u);
  EXPECT_EQ(*v.find("k0"), Value(0));
  EXPECT_EQ(*v.find("k19"), Value(19));
  EXPECT_EQ(v.find("k20"), nullptr);
}

// An outer document built with braces holds the very arrays and texts handed to it: copying
// them made a large document cost as much again at every level.
TEST(Value, BracedDocumentsTakeTheirPartsWithoutCopying) {
  Value::Array lines;
  for (int i = 0; i < 50; ++i) lines.push_back(Value::object({{"qty", i}}));
  const Value* lines_at = lines.data();
  // 200 characters are too many for a short-string buffer inside the object, whose address would
  // change on a move.
  std::string note(200, 'n');
  const char* note_at = note.data();
  Value inner = Value::array({Value(std::move(lines)), "x", 2.5, nullptr});
  Value doc = Value::object({{"z", std::move(inner)}, {"note", std::move(note)}, {"a", 1}});

  const Value& z = *doc.find("z");
  ASSERT_EQ(z.as_array().size(), 4u);
  EXPECT_EQ(z.as_array()[0].as_array().data(), lines_at);
  EXPECT_EQ(z.as_array()[1], Value("x"));
  EXPECT_TRUE(z.as_array()[3].is_null());
  EXPECT_EQ(doc.find("note")->as_string().data(), note_at);
  EXPECT_EQ(doc.as_object()[0].first, "a");

  std::vector<Value::Member> sorted;
  sorted.emplace_back("a", 1);
  sorted.emplace_back("b", 2);
  const Value::Member* sorted_at = sorted.data();
  EXPECT_EQ(Value::object(std::move(sorted)).as_object().data(), sorted_at);
}

TEST(Value, SetAndPushKeepShape) {
  // A default value is null; the first set makes it an object, the first push_back an array.
  Value v;
  v.set("m", 1);
  v.set("a", "x");
  v.set("m", 2);
  ASSERT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.as_object()[0].first, "a");
  EXPECT_EQ(*v.find("m"), Value(2));
  Value a;
  a.push_back(true);
  a.push_back(nullptr);
  EXPECT_EQ(a.as_array().size(), 2u);
}

TEST(Value, NumbersKeepTheirClassAndCheckedViews) {
  EXPECT_EQ(Value(5).type(), Value::Type::kUnsigned);
  EXPECT_EQ(Value(-5).type(), Value::Type::kSigned);
  EXPECT_EQ(Value(int64_t{-5}).get_i64(), -5);
  // Out of range gives nullopt, not a wrapped number.
  EXPECT_EQ(Value(UINT64_MAX).get_i64(), std::nullopt);
  EXPECT_EQ(Value(UINT64_MAX).get_u64(), UINT64_MAX);
  EXPECT_EQ(Value(2.5).get_i64(), std::nullopt);
  EXPECT_EQ(Value(7).get_f64(), 7.0);
  EXPECT_TRUE(Value(std::nan("")).is_null());
  EXPECT_EQ(Value("x").get_bool(), std::nullopt);
  EXPECT_EQ(Value(5), Value(int64_t{5}));
  EXPECT_NE(Value(5), Value(5.0));
}

}  // namespace
}  // namespace zelmor::json
