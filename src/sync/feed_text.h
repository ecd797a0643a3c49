// The change feed's answer written straight into one text: each stored payload pasted as it
// is when it is already in the form the feed would write it in, so a large feed costs little
// more than reading its rows.
#pragma once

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
std::string feed_text(std::span<const storage::ChangeRecord> rows, std::string_view node_id);

}  // namespace zelmor::sync
