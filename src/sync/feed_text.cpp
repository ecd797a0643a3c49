#include "sync/feed_text.h"

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "json/record.h"
#include "json/writer.h"

namespace zelmor::sync {

namespace {

constexpr int kMaxCanonicalDepth = 64;
constexpr size_t kMaxIntegerDigits = 18;  // always within 64 bits

// One pass over a JSON text that says whether it is canonical (see is_canonical_json); it
// answers false at the first byte that would be written otherwise, or that is not JSON.
class CanonicalScan {
 public:
  explicit CanonicalScan(std::string_view text) : t_(text) {}

  bool whole() { return value(0) && i_ == t_.size(); }

 private:
  bool value(int depth) {
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return integer();
    }
  }

  bool object(int depth) {
    if (depth > kMaxCanonicalDepth) return false;
    ++i_;  // '{'
    if (peek('}')) return true;
    std::string_view last;
    bool first = true;
    while (true) {
      std::string_view key;
      if (!peek_is('"') || !string(key)) return false;
      if (!first && !(last < key)) return false;
      first = false;
      last = key;
      if (!peek(':') || !value(depth)) return false;
      if (peek('}')) return true;
      if (!peek(',')) return false;
    }
  }

  bool array(int depth) {
    if (depth > kMaxCanonicalDepth) return false;
    ++i_;  // '['
    if (peek(']')) return true;
    while (true) {
      if (!value(depth)) return false;
      if (peek(']')) return true;
      if (!peek(',')) return false;
    }
  }

  // A string without escapes or control bytes, its bytes valid UTF-8; `out` its content.
  bool string(std::string_view& out) {
    const size_t start = ++i_;
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        out = t_.substr(start, i_ - start);
        ++i_;
        return base::is_valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      ++i_;
    }
    return false;
  }

  bool integer() {
    size_t j = i_;
    if (j < t_.size() && t_[j] == '-') ++j;
    const size_t digits_at = j;
    while (j < t_.size() && t_[j] >= '0' && t_[j] <= '9') ++j;
    const size_t digits = j - digits_at;
    if (digits == 0 || digits > kMaxIntegerDigits) return false;
    if (t_[digits_at] == '0' && (digits > 1 || digits_at > i_)) return false;  // 01, -0
    if (j < t_.size() && (t_[j] == '.' || t_[j] == 'e' || t_[j] == 'E')) return false;
    i_ = j;
    return true;
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool peek_is(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool peek(char c) {
    if (!peek_is(c)) return false;
    ++i_;
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
};

void text_member(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

}  // namespace

bool is_canonical_json(std::string_view text) { return CanonicalScan(text).whole(); }

std::string feed_text(std::span<const storage::ChangeRecord> rows, std::string_view node_id) {
  // The member names and punctuation of one entry, with room for its short texts.
  constexpr size_t kEntryOverhead = 96;
  size_t size = 64 + node_id.size();
  for (const storage::ChangeRecord& r : rows) {
    size += kEntryOverhead + r.entity.size() + r.entity_id.size() + r.hlc.size() +
            r.node_id.size() + r.op.size() + r.op_id.size() + r.payload.size();
  }
  std::string out;
  out.reserve(size);
  json::Writer w(out);
  w.begin_object();
  w.key("changes");
  w.begin_array();
  for (const storage::ChangeRecord& r : rows) {
    w.begin_object();
    text_member(w, "entity", r.entity);
    text_member(w, "entity_id", r.entity_id);
    text_member(w, "hlc", r.hlc);
    text_member(w, "node_id", r.node_id);
    text_member(w, "op", r.op);
    text_member(w, "op_id", r.op_id);
    w.key("payload");
    if (is_canonical_json(r.payload)) {
      w.raw(r.payload);
    } else if (auto parsed = json::parse_json(r.payload)) {
      w.value(*parsed);
    } else {
      // Not one JSON value: shown as null rather than refusing the whole feed, so the entry
      // stays pullable and the receiving node applies it as a payload without keys.
      w.null();
    }
    w.key("seq");
    w.integer(r.seq);
    w.end_object();
  }
  w.end_array();
  w.key("count");
  w.integer(static_cast<int64_t>(rows.size()));
  text_member(w, "node_id", node_id);
  w.end_object();
  return out;
}

}  // namespace zelmor::sync
