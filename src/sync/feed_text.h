// The change feed's answer written straight into one text: each stored payload pasted as it
// is when it is already in the form the feed would write it in, so a large feed costs little
// more than reading its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/changes_store.h"

namespace zelmor::sync {

// True when `text` is one JSON value written as the writer writes a parsed document: no
// blanks, object keys in strictly ascending byte order, strings of valid UTF-8 without
// escapes, numbers as plain integers of at most 18 digits (no "-0"), nesting within 64. Such a
// text reads back and writes out to the same bytes; anything else is parsed and written again.
bool is_canonical_json(std::string_view text);

// {"changes":[...],"count":N,"node_id":...}: each entry {entity, entity_id, hlc, node_id, op,
// op_id, payload, seq}, `payload` the stored text as a JSON value (null when it does not parse).
// Built entry by entry as the rows are read, so the page is never held twice:
//
//   FeedText feed(limit);
//   storage::each_change(db, since, limit, [&](storage::ChangeRecord& r) { feed.add(r); });
//   std::string text = std::move(feed).finish(node_id);
class FeedText {
 public:
  // `expected` entries at most: the text is sized for that many of the first one's size, so
  // a page of like records is written without growing (and faulting in) the text again and
  // again. Room never written is never touched. `room` is a text whose room is taken over
  // (its bytes are not kept), such as a spare room (base/spare_room.h) gives.
  explicit FeedText(size_t expected = 0, std::string room = {});

  void add(const storage::ChangeRecord& r);
  // The whole answer; nothing may be added after it.
  std::string finish(std::string_view node_id) &&;

 private:
  std::string out_;
  size_t expected_ = 0;
  int64_t count_ = 0;
};

// Appends one feed entry, {entity, entity_id, hlc, node_id, op, op_id, payload, seq}, as the
// feed writes it.
void append_feed_entry(std::string& out, const storage::ChangeRecord& r);

// The feed of rows already read.
std::string feed_text(std::span<const storage::ChangeRecord> rows, std::string_view node_id);

}  // namespace zelmor::sync
