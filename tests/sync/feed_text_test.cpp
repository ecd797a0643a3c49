// The feed written straight equals the feed built as a document and written, byte for byte,
// whatever the stored payloads hold: those pasted as they are and those parsed again.
#include "sync/feed_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/spare_room.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "wire/views.h"

namespace zelmor::sync {
namespace {

// The feed as a document of parsed payloads, written by the writer.
std::string feed_as_document(const std::vector<storage::ChangeRecord>& rows,
                             const std::string& node) {
  json::Value::Array changes;
  for (const storage::ChangeRecord& r : rows) changes.push_back(wire::change_view(r));
  return json::to_json(json::Value::object({
      {"changes", json::Value(std::move(changes))},
      {"count", static_cast<int64_t>(rows.size())},
      {"node_id", node},
  }));
}

TEST(FeedText, EqualsTheDocumentForEveryKindOfStoredPayload) {
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const struct {
    const char* payload;
    bool canonical;
  } kCases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"é ñ 😀"}})", true},
      {R"({})", true},
      {R"([])", true},
      {R"(-12)", true},
      {R"(999999999999999999)", true},
      {R"("")", true},
      {R"({"b":1,"a":2})", false},            // keys out of order
      {R"({"a":1,"a":2})", false},            // a repeated key
      {R"({"a": 1})", false},                 // a blank
      {" {\"a\":1}", false},                  // a leading blank
      {R"({"a":"x\"y\\z\u00e9\n"})", false},  // escapes
      {R"({"p":1.50,"q":1e3,"r":-0.0})", false},
      {R"(-0)", false},
      {R"(0012)", false},
      {R"(12345678901234567890)", false},  // beyond 64 bits
      {R"({"a":1}x)", false},              // text after the value
      {R"({roto)", false},                 // not JSON: null
      {"{\"a\":\"\xff\"}", false},         // not UTF-8: null
      {"", false},
      {R"(tru)", false},
      // Strings long enough to be scanned eight bytes at a time.
      {R"({"abcdefghijklmnopq":"Producto de prueba número 7, caja con 24 piezas"})", true},
      {R"({"a":"abcdefghijklmnop\"q"})", false},  // an escape past eight bytes
      {"{\"a\":\"abcdefghij\xff" "klmnop\"}", false},
      {"{\"a\":\"abcdefghijklmnopqrstu\xC3\"}", false},  // cut short just before the quote
      {"{\"a\":\"abcdefgh\xC3\"}", false},        // the same in the last bytes
      {"{\"a\":\"abcdefghij\tklmnop\"}", false},  // a raw control byte
      {R"({"a":"abcdefg"})", true},
  };
  std::vector<storage::ChangeRecord> rows;
  int64_t seq = 0;
  for (const auto& c : kCases) {
    EXPECT_EQ(is_canonical_json(c.payload), c.canonical) << c.payload;
    storage::ChangeRecord r;
    r.op_id = "op-" + std::to_string(++seq);
    r.node_id = "nodo \"b\"";
    r.entity = "product";
    r.entity_id = "e-" + std::to_string(seq);
    r.op = "upsert";
    r.payload = c.payload;
    r.hlc = "0000000000000001-0000";
    r.seq = seq;
    rows.push_back(std::move(r));
  }
  EXPECT_FALSE(is_canonical_json(deep));
  rows.push_back(rows.front());
  rows.back().payload = deep;

  // A canonical text is what the writer makes of its own parse.
  for (const auto& c : kCases) {
    if (!c.canonical) continue;
    EXPECT_EQ(json::to_json(json::parse_json(c.payload).value()), c.payload);
  }
  EXPECT_EQ(feed_text(rows, "nodo-a"), feed_as_document(rows, "nodo-a"));
  EXPECT_EQ(feed_text({}, "nodo-a"), feed_as_document({}, "nodo-a"));
}

// `n` sale-like rows whose payloads are `size` bytes of canonical JSON.
std::vector<storage::ChangeRecord> rows_of(int n, size_t size, const std::string& tag) {
  std::vector<storage::ChangeRecord> rows;
  for (int i = 1; i <= n; ++i) {
    storage::ChangeRecord r;
    r.op_id = tag + "-" + std::to_string(i);
    r.node_id = "nodo-b";
    r.entity = "sale";
    r.entity_id = r.op_id;
    r.op = "upsert";
    r.payload = R"({"name":")" + std::string(size, tag[0]) + R"("})";
    r.hlc = "0000000000000001-0000";
    r.seq = i;
    rows.push_back(std::move(r));
  }
  return rows;
}

// The room's text, or a new one when it keeps none, as the server takes it.
std::string taken(base::SpareRoom<std::string>& room) {
  return room.take(0).value_or(std::string());
}

// An answer written through a kept room, handed out as the server hands it.
std::shared_ptr<const std::string> answer(base::SpareRoom<std::string>& room,
                                          const std::vector<storage::ChangeRecord>& rows) {
  FeedText feed(rows.size(), taken(room));
  for (const storage::ChangeRecord& r : rows) feed.add(r);
  return room.share(std::move(feed).finish("nodo-a"));
}

// The room of a sent answer is written over by the next one: no byte of an earlier answer
// shows in a later one, an answer still being sent is never written over, and only a room
// within the bound is kept.
TEST(FeedText, AKeptRoomChangesNoByteOfTheAnswersWrittenInIt) {
  const auto large = rows_of(300, 8000, "x");  // past a large page of text
  const auto small = rows_of(3, 10, "y");
  base::SpareRoom<std::string> room = base::spare_texts(1, size_t{64} << 20);

  size_t large_room = 0;
  {
    auto first = answer(room, large);
    EXPECT_EQ(*first, feed_as_document(large, "nodo-a"));
    large_room = first->capacity();
    // Written while the first is still being sent: a room of its own.
    auto meanwhile = answer(room, small);
    EXPECT_EQ(*meanwhile, feed_as_document(small, "nodo-a"));
    EXPECT_EQ(*first, feed_as_document(large, "nodo-a"));
  }
  auto second = answer(room, small);  // in the large answer's room
  EXPECT_EQ(*second, feed_as_document(small, "nodo-a"));
  EXPECT_GE(second->capacity(), large_room);
  second.reset();
  EXPECT_GE(taken(room).capacity(), large_room);

  base::SpareRoom<std::string> tight = base::spare_texts(1, size_t{1} << 20);
  answer(tight, large).reset();
  EXPECT_LT(taken(tight).capacity(), size_t{1} << 20);
}

}  // namespace
}  // namespace zelmor::sync
