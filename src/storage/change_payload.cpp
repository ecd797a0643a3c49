// A small strict JSON reader for change payloads: a recursive descent over the text that gives
// up on the first fault, since a payload that does not read counts as null.
#include "storage/change_payload.h"

#include <charconv>

namespace zelmor::storage {
namespace {

// Deep enough for any payload this system writes, shallow enough that hostile nesting cannot
// exhaust the stack.
constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool document(PayloadValue& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return pos_ == s_.size();
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(PayloadValue& out, int depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = PayloadValue::Kind::kString;
        return string(out.text);
      case 't':
        out.kind = PayloadValue::Kind::kBool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = PayloadValue::Kind::kBool;
        out.boolean = false;
        return literal("false");
      case 'n':
        out.kind = PayloadValue::Kind::kNull;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(PayloadValue& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.kind = PayloadValue::Kind::kObject;
    ++pos_;  // '{'
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (at_end() || peek() != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_end() || peek() != ':') return false;
      ++pos_;
      skip_space();
      PayloadValue member;
      if (!value(member, depth)) return false;
      out.keys.push_back(std::move(key));
      out.items.push_back(std::move(member));
      skip_space();
      if (at_end()) return false;
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
    }
  }

  bool array(PayloadValue& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.kind = PayloadValue::Kind::kArray;
    ++pos_;  // '['
    skip_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      PayloadValue element;
      if (!value(element, depth)) return false;
      out.items.push_back(std::move(element));
      skip_space();
      if (at_end()) return false;
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
    }
  }

  bool digits() {
    size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(PayloadValue& out) {
    size_t start = pos_;
    if (!at_end() && peek() == '-') ++pos_;
    if (at_end()) return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
      integral = false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
      integral = false;
    }
    out.kind = PayloadValue::Kind::kNumber;
    if (integral) {
      // An integer beyond the 64-bit range stays a plain number, which no column reads.
      int64_t v = 0;
      const char* first = s_.data() + start;
      const char* last = s_.data() + pos_;
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && end == last) {
        out.kind = PayloadValue::Kind::kInteger;
        out.integer = v;
      }
    }
    return true;
  }

  bool hex4(uint32_t& out) {
    if (s_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Copies one well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF).
  bool utf8_sequence(std::string& out) {
    auto lead = static_cast<unsigned char>(s_[pos_]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s_.size() - pos_ < len) return false;
    for (size_t i = 1; i < len; ++i) {
      auto c = static_cast<unsigned char>(s_[pos_ + i]);
      if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return false;
    }
    out.append(s_.substr(pos_, len));
    pos_ += len;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return false;
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // trailing half alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

const PayloadValue* PayloadValue::find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (size_t i = keys.size(); i > 0; --i) {
    if (keys[i - 1] == key) return &items[i - 1];
  }
  return nullptr;
}

PayloadValue read_change_payload(std::string_view text) {
  PayloadValue value;
  Reader reader(text);
  if (!reader.document(value)) return PayloadValue{};
  return value;
}

std::optional<std::string> get_json_str(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  if (v == nullptr || v->kind != PayloadValue::Kind::kString) return std::nullopt;
  return v->text;
}

std::optional<int64_t> get_json_i64(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  if (v == nullptr || v->kind != PayloadValue::Kind::kInteger) return std::nullopt;
  return v->integer;
}

bool get_json_true(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  return v != nullptr && v->kind == PayloadValue::Kind::kBool && v->boolean;
}

const std::vector<PayloadValue>* get_json_array(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  if (v == nullptr || v->kind != PayloadValue::Kind::kArray) return nullptr;
  return &v->items;
}

}  // namespace zelmor::storage
