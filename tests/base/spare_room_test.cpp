#include "base/spare_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zelmor::base {
namespace {

SpareRoom<std::string> texts(size_t keep, size_t budget = SIZE_MAX) {
  return spare_texts(keep, budget);
}

std::string with_room(size_t bytes) {
  std::string t;
  t.reserve(bytes);
  return t;
}

TEST(SpareRoom, RoomComesBackEmptyOnlyOnceNoHolderIsLeft) {
  SpareRoom<std::string> spare = texts(2);
  std::string first = with_room(4096);
  first.assign(3000, 'a');
  std::shared_ptr<const std::string> sent = spare.share(std::move(first));
  const char* room = sent->data();

  // Still held by an answer being sent: nothing may be written over it.
  EXPECT_FALSE(spare.take(1));
  EXPECT_EQ(*sent, std::string(3000, 'a'));

  sent.reset();
  EXPECT_FALSE(spare.take(1 << 20)) << "too little room for what is asked";
  std::optional<std::string> again = spare.take(4096);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data(), room);
  EXPECT_TRUE(again->empty());
  EXPECT_FALSE(spare.take(1)) << "handed out twice";
}

// Texts of these sizes, each shared and then let go in turn, as answers sent one after another.
void give_back(SpareRoom<std::string>& spare, std::initializer_list<size_t> rooms) {
  std::vector<std::shared_ptr<const std::string>> sent;
  for (size_t room : rooms) sent.push_back(spare.share(with_room(room)));
  for (auto& s : sent) s.reset();
}

TEST(SpareRoom, KeepsTheValuesWithTheMostRoom) {
  // A catalogue that grew: the larger texts stay, so the next list still fits one.
  SpareRoom<std::string> spare = texts(2);
  give_back(spare, {1000, 5000, 9000});
  std::optional<std::string> a = spare.take(4000);
  std::optional<std::string> b = spare.take(4000);
  ASSERT_TRUE(a && b);
  EXPECT_GE(a->capacity(), 5000u);
  EXPECT_GE(b->capacity(), 5000u);

  // Within a bound on the room held together: the larger one stays, the smaller makes way.
  SpareRoom<std::string> bounded = texts(8, 12000);
  give_back(bounded, {5000, 9000, 20000});
  std::optional<std::string> kept = bounded.take(1);
  ASSERT_TRUE(kept);
  EXPECT_GE(kept->capacity(), 9000u);
  EXPECT_LT(kept->capacity(), 20000u);
  EXPECT_FALSE(bounded.take(1)) << "more room held than the bound";
}

TEST(SpareRoom, AValueMayOutliveTheRoomItCameFrom) {
  std::shared_ptr<const std::string> sent;
  {
    SpareRoom<std::string> spare = texts(2);
    sent = spare.share("[]");
  }
  EXPECT_EQ(*sent, "[]");
  sent.reset();  // given back to a room nothing else holds: freed under the sanitizers' watch
}

}  // namespace
}  // namespace zelmor::base
