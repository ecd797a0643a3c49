// The pull reader over JSON bytes: tokens, strings, numbers and skipped values, with the exact
// failure texts, byte positions and error paths that request decoding reports.
//
// Most code never touches the Reader: declare a record (json/record.h) and call
// decode_json_body / decode_json_text. The Reader is for hand-written codecs
// (a json::Codec<X> of their own) that need a value no field kind covers.
//
// Failure model: every reading call returns false after recording the first failure in the
// reader; callers return false at once. A caller that knows where it stands (a record field,
// a list index) adds its path segment with add_key/add_index/add_unknown on the way out, so
// the recorded path grows from the innermost place outwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace zelmor::json {

// Nesting budget of a read: the bracket that would spend the last unit is refused, so at most
// 127 levels of arrays and objects are read. Skipped values spend nothing.
inline constexpr int kMaxDepth = 128;

enum class ErrorKind {
  kSyntax,  // not JSON, ended early, nesting limit, trailing bytes (answered 400)
  kData,    // well-formed JSON that does not fit the record (answered 422)
};

struct PathSegment {
  enum class Kind { kKey, kIndex, kUnknown };
  Kind kind = Kind::kUnknown;
  std::string key;   // kKey: the key after unescaping
  size_t index = 0;  // kIndex: 0-based element position

  static PathSegment of_key(std::string_view k) { return {Kind::kKey, std::string(k), 0}; }
  static PathSegment of_index(size_t i) { return {Kind::kIndex, {}, i}; }
  static PathSegment unknown() { return {Kind::kUnknown, {}, 0}; }
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// The first failure of a read. `line` is 1 + the line feeds before the position, `column` the
// bytes from the start of that line to it.
struct DecodeError {
  ErrorKind kind = ErrorKind::kSyntax;
  std::string message;
  size_t line = 1;
  size_t column = 0;
  std::vector<PathSegment> path;  // from the top of the document to the failing value

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// "changes[0].op_id": keys and "?" joined by ".", indexes as "[i]"; empty when the path is
// empty or made only of unknown segments.
std::string path_text(const std::vector<PathSegment>& path);

// The path text and ": " (when there is a path text), the message, " at line L column C".
std::string render_decode_error(const DecodeError& error);

// The fixed syntax failure texts.
enum class Syntax {
  kEofList,
  kEofObject,
  kEofString,
  kEofValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedIdent,
  kExpectedValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicode,
  kControlCharacter,
  kKeyMustBeString,
  kLoneLeadingSurrogate,
  kUnexpectedEndOfHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kRecursionLimit,
};
std::string_view syntax_text(Syntax s);

// A JSON number as read: a non-negative integer up to 2^64-1, a negative integer down to
// -2^63, or else (fraction, exponent, -0, beyond those ranges) a double.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// How a found value is named in "invalid type: {}, expected {}": "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

// Reads over `text`, which must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text, int depth_budget = kMaxDepth);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- position ----
  // Skips white space (space, tab, LF, CR) and gives the next byte without taking it, or -1 at
  // the end of the text.
  int peek() {
    while (p_ < end_) {
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  void bump() { ++p_; }  // takes the byte peek() gave
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  std::string_view text() const { return {begin_, static_cast<size_t>(end_ - begin_)}; }

  // ---- values of one kind (white space first; "EOF while parsing a value" at the end;
  // another JSON type is the data failure "invalid type: ..., expected <expected>") ----
  bool read_string(std::string& out);  // expects "a string"
  bool read_bool(bool& out);           // expects "a boolean"
  bool read_i64(int64_t& out);         // expects "i64"; 2^63..2^64-1 is "invalid value"
  bool read_f64(double& out);          // expects "f64"
  // Any JSON value as a document (spends nesting budget; keys and indexes tracked).
  bool read_value(Value& out);
  // Passes over one well-formed value of any depth without recursion and without budget.
  bool skip_value();
  // When the next token is `null`, reads it and sets `is_null`; otherwise leaves it.
  bool read_null_if_present(bool& is_null);

  // ---- containers ----
  // Opens "[" (peek() == '[' must hold): spends one unit of budget.
  bool open_bracket();
  void close_bracket() { ++budget_; }
  // Inside an array: moves to the next element. `first` is true before the first element.
  // Sets `more` to false at "]" (not taken). Failures carry the caller's path (the array's).
  bool next_element(bool first, bool& more);
  // After the last element the caller wanted: takes "]", or fails with "trailing comma",
  // "trailing characters" or "EOF while parsing a list".
  bool end_array();
  // Inside an object: moves to the next member and reads its key into `key` (valid until the
  // next key is read). Sets `more` false at "}" (taken). Failures get an unknown segment.
  bool next_key(bool first, bool& more, std::string_view& key);
  // After a key: takes ":" (failures: "expected `:`", "EOF while parsing an object").
  bool read_colon();

  // ---- failures ----
  // "invalid type: <found>, expected <expected>" for the value at hand: a scalar is read to
  // describe it (position just past it); an array or object is not entered (position at it).
  bool invalid_type(std::string_view expected);
  bool fail_syntax_here(Syntax s);  // position: the reader's position
  bool fail_syntax_peek(Syntax s);  // position: just past the next byte (or the end)
  bool fail_data(std::string message, size_t offset);
  bool fail_data_here(std::string message) { return fail_data(std::move(message), offset()); }
  // Path segments added on the way out of a failed read, innermost first.
  void add_key(std::string_view key);
  void add_index(size_t index);
  void add_unknown();

  bool failed() const { return failed_; }
  // The recorded failure with its path in top-down order (call once, after a failed read).
  DecodeError take_error();

  // Reads a number whose first byte ('-' or a digit) is at the position.
  bool read_number(Number& out);

 private:
  bool next_key_into(bool first, bool& more, std::string& key);
  bool read_ident(const char* rest);
  bool skip_number();
  template <bool kKeep>
  bool scan_string(std::string& out);
  template <bool kKeep>
  bool scan_escape(std::string& out);
  bool read_hex4(uint32_t& out);
  bool read_number_for(int64_t& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int budget_;

  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kSyntax;
  std::string message_;
  size_t error_offset_ = 0;
  std::vector<PathSegment> reversed_path_;

  std::string key_;               // the key being read
  std::vector<char> skip_stack_;  // open brackets of the value being skipped
  // Elements and members of the documents being read, innermost last.
  std::vector<Value> elements_;
  std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace zelmor::json
