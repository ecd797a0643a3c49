// The compact JSON writer (no spaces, no line breaks) and the text form of doubles.
//
// A typed view declared as a record (json/record.h) is written in its declared key order with
// json::to_json(view); a json::Value is written with its object keys in byte order. By hand:
//
//   std::string out;
//   json::Writer w(out);
//   w.begin_object();
//   w.member("sale_id", id);          // any type with a json::Codec (json/codec.h)
//   w.key("promos");
//   w.begin_array(); for (auto& p : promos) w.string(p); w.end_array();
//   w.end_object();                   // {"sale_id":"...","promos":[...]}
//
// Strings are written as UTF-8 with `"` and `\` escaped, \b \f \n \r \t for those controls and
// \u00XX (lower-case hex) for the other bytes below 0x20; nothing else is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelmor::json {

class Value;
template <typename X>
struct Codec;

// The shortest decimal text that reads back as `d` (1.5, 100.0, -0.0, 1e20, 1.5e-7): plain
// notation for magnitudes in [1e-5, 1e16) with ".0" on whole values, exponent notation
// otherwise. Non-finite values give "NaN", "inf" or "-inf" (the writer writes null instead).
std::string format_double(double d);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
  }
  void end_object() {
    out_.push_back('}');
    need_comma_ = true;
  }
  void begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
  }
  void end_array() {
    out_.push_back(']');
    need_comma_ = true;
  }
  // A member key inside an object; the next value written is its value.
  void key(std::string_view k);

  void null() { scalar("null"); }
  void boolean(bool b) { scalar(b ? "true" : "false"); }
  void integer(int64_t i);
  void unsigned_integer(uint64_t u);
  void number(double d);  // non-finite: null
  void string(std::string_view s);
  void value(const Value& v);  // object keys in byte order (as the Value keeps them)
  // Already well-formed JSON text, copied as it is.
  void raw(std::string_view json) { scalar(json); }

  // Any type with a Codec: records (declared order), optionals (null), vectors, scalars.
  template <typename X>
  void write(const X& x) {
    Codec<X>::write(*this, x);
  }
  template <typename X>
  void member(std::string_view k, const X& x) {
    key(k);
    write(x);
  }

  std::string& out() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  void scalar(std::string_view text) {
    separate();
    out_.append(text);
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

// Appends `s` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view s);

}  // namespace zelmor::json
