#include "sync/feed_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/huge_pages.h"
#include "base/text.h"
#include "json/byte_scan.h"
#include "json/record.h"
#include "json/writer.h"

namespace zelmor::sync {

namespace {

constexpr int kMaxCanonicalDepth = 64;
// The feed's room beyond its first entry: the rest of the page at that entry's size, plus the
// closing members, within a bound (a page of unusually large records grows as it must).
constexpr size_t kTailRoom = 128;
constexpr size_t kMaxAhead = size_t{64} << 20;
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
  // Eight bytes at a time to the closing quote; only a string with a byte above ASCII is
  // checked as UTF-8.
  bool string(std::string_view& out) {
    const size_t start = ++i_;
    bool above_ascii = false;
    while (t_.size() - i_ >= 8) {
      uint64_t w;
      std::memcpy(&w, t_.data() + i_, 8);
      above_ascii |= (w & json::detail::kHighs) != 0;  // may count bytes past the quote: harmless
      const uint64_t stop = json::detail::escape_bytes(w);
      if (stop != 0) {
        i_ += static_cast<size_t>(__builtin_ctzll(stop) / 8);
        break;
      }
      i_ += 8;
    }
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        out = t_.substr(start, i_ - start);
        ++i_;
        return !above_ascii || base::is_valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      above_ascii |= c >= 0x80;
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

// `,"key":"value"`: the member names are the code's own, so only the value is escaped.
void text_member(std::string& out, std::string_view name_part, std::string_view value) {
  out.append(name_part);
  json::append_json_string(out, value);
}

// Gives `out` room for `want` bytes. A large room is fresh memory filled at once, so it is asked
// for in huge pages, one longer than it needs (see base::advise_huge_pages).
void reserve_room(std::string& out, size_t want) {
  if (want <= out.capacity()) return;
  if (want < base::kHugePageBytes) {
    out.reserve(want);
    return;
  }
  out.reserve(want + base::kHugePageBytes);
  base::advise_huge_pages(out.data(), out.capacity());
}

}  // namespace

bool is_canonical_json(std::string_view text) { return CanonicalScan(text).whole(); }

// Laid out by hand as the writer lays out the document (keys in byte order, compact): the
// member names and punctuation are appended as they are, the values written by the writer.
FeedText::FeedText(size_t expected, std::string room) : out_(std::move(room)), expected_(expected) {
  out_.assign(R"({"changes":[)");
}

void append_feed_entry(std::string& out, const storage::ChangeRecord& r) {
  text_member(out, R"({"entity":)", r.entity);
  text_member(out, R"(,"entity_id":)", r.entity_id);
  text_member(out, R"(,"hlc":)", r.hlc);
  text_member(out, R"(,"node_id":)", r.node_id);
  text_member(out, R"(,"op":)", r.op);
  text_member(out, R"(,"op_id":)", r.op_id);
  out.append(R"(,"payload":)");
  if (is_canonical_json(r.payload)) {
    out.append(r.payload);
  } else if (auto parsed = json::parse_json(r.payload)) {
    json::Writer(out).value(*parsed);
  } else {
    // Not one JSON value: shown as null rather than refusing the whole feed, so the entry
    // stays pullable and the receiving node applies it as a payload without keys.
    out.append("null");
  }
  out.append(R"(,"seq":)");
  json::Writer(out).integer(r.seq);
  out.push_back('}');
}

void FeedText::add(const storage::ChangeRecord& r) {
  const size_t before = out_.size();
  if (count_ > 0) out_.push_back(',');
  append_feed_entry(out_, r);
  if (count_++ == 0 && expected_ > 1) {
    // Later entries run a little longer than the first (their counters have more digits):
    // a sixteenth more, so the text is not copied into twice the room near its end.
    const size_t entry = out_.size() - before;
    const size_t rest = entry * (expected_ - 1);
    reserve_room(out_, out_.size() + std::min(rest + rest / 16 + kTailRoom, kMaxAhead));
  }
}

std::string FeedText::finish(std::string_view node_id) && {
  out_.append(R"(],"count":)");
  json::Writer(out_).integer(count_);
  text_member(out_, R"(,"node_id":)", node_id);
  out_.push_back('}');
  return std::move(out_);
}

std::string feed_text(std::span<const storage::ChangeRecord> rows, std::string_view node_id) {
  FeedText feed(rows.size());
  for (const storage::ChangeRecord& r : rows) feed.add(r);
  return std::move(feed).finish(node_id);
}

}  // namespace zelmor::sync
