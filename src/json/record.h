// Typed JSON: records declared as field tables, the codecs of every field kind, and the entry
// points that decode JSON bytes into a record and write a record or view back as JSON.
//
// ---- Declaring a record (request record or response view) ----
//
//   struct PayReq {
//     std::string method;                    // text, required
//     int64_t amount_minor = 0;              // i64, required
//     std::optional<std::string> reference;  // optional text, may be left off
//
//     static constexpr auto kJsonRecord = json::record("PayReq",
//         json::required<&PayReq::method>("method"),
//         json::required<&PayReq::amount_minor>("amount_minor"),
//         json::defaulted<&PayReq::reference>("reference"));
//   };
//
// The declared order of the table is the array form's order and the key order a view is
// written in. Kinds follow the member's type: std::string (text, "a string"), int64_t ("i64"),
// double ("f64"), bool ("a boolean"), json::Value (any JSON value), std::optional<X> (null is
// none), std::vector<X> (list, "a sequence"), and any other record (nested, "struct Name").
// Presence:
//   required<&T::m>   the key must be given; the array form must reach it.
//   optional<&T::m>   (a std::optional member) absent key gives none; the array form must
//                     reach it, null allowed.
//   defaulted<&T::m>  an absent key, or an array form that ended before it, keeps the member's
//                     initializer (`std::string currency = "MXN";`, `bool active = true;`,
//                     `std::optional<int64_t> expires_ms;` for "optional, may be left off",
//                     `json::Value payload;` for a null default). A JSON null is still refused
//                     unless the member is optional or a json::Value.
//   field<&T::m>      same as required; reads better in views that are only written.
// Unknown keys are skipped, a repeated key is "duplicate field `x`", a missing required field
// is "missing field `x`", a short array is "invalid length N, expected struct T with M
// elements"; paths like `changes[0].entity` come with every failure. A field whose reading no
// kind covers: json::custom<&read_fn, &write_fn>("key", Presence::kDefaulted) with
// `bool read_fn(json::Reader&, T&)` and `void write_fn(json::Writer&, const T&)`, or a
// json::Codec<X> of its own for a new member type.
//
// ---- Decoding ----
//
//   auto req = json::decode_json_body<PayReq>(body);        // request body rules
//   if (!req) return json::body_rejection(req.error());     // json/body.h: 400 or 422 text
//   auto list = json::decode_json_body<std::vector<ComponentReq>>(body);  // bare array body
//   auto cfg = json::decode_json_text<TierCfg>(stored_text); // whole text, no path in errors
//   auto blk = json::decode_value<TicketBlock>(value);       // from an already parsed Value
//
// ---- Writing ----
//
//   std::string body = json::to_json(view);  // compact; keys in declared order; absent
//                                            // optionals as null; Values in key byte order
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace zelmor::json {

enum class Presence { kRequired, kOptional, kDefaulted };

// One field of a record, type-erased so that one engine serves every record.
struct FieldDesc {
  std::string_view name;
  Presence presence;
  bool (*read)(Reader&, void* object);
  void (*write)(Writer&, const void* object);
};

struct RecordDesc {
  std::string_view name;
  const FieldDesc* fields;
  size_t count;
};

// "struct Name" and "struct Name with N elements" ("with 1 element").
std::string record_type_text(std::string_view name);
std::string record_length_text(std::string_view name, size_t count);

// The engine: reads a record in object or array form into `object`; writes it as an object.
bool read_record(Reader& r, void* object, const RecordDesc& record);
void write_record(Writer& w, const void* object, const RecordDesc& record);

template <typename T>
struct Field {
  FieldDesc desc;
};

template <typename T, size_t N>
struct Record {
  std::string_view name;
  std::array<FieldDesc, N> fields;
  RecordDesc desc() const { return {name, fields.data(), N}; }
};

template <typename T, typename... Rest>
constexpr Record<T, 1 + sizeof...(Rest)> record(std::string_view name, Field<T> first,
                                                Rest... rest) {
  static_assert((std::same_as<Rest, Field<T>> && ...), "every field must belong to one record");
  static_assert(1 + sizeof...(Rest) <= 64, "a record has at most 64 fields");
  return {name, {first.desc, rest.desc...}};
}

template <typename T>
concept JsonRecord = requires {
  T::kJsonRecord.desc();
};

// ---- codecs: one per member type ----

template <typename X>
struct Codec;

// Types whose codec can read (views may hold members that are only written).
template <typename X>
concept Readable = requires(Reader& r, X& x) {
  { Codec<X>::read(r, x) } -> std::same_as<bool>;
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return r.read_f64(out); }
  static void write(Writer& w, double d) { w.number(d); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<int64_t> {
  static bool read(Reader& r, int64_t& out) { return r.read_i64(out); }
  static void write(Writer& w, int64_t i) { w.integer(i); }
};

// Other integer types are written as they are; reading them is left to int64_t members.
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, int64_t>) struct Codec<I> {
  static void write(Writer& w, I i) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(static_cast<int64_t>(i));
    } else {
      w.unsigned_integer(static_cast<uint64_t>(i));
    }
  }
};

template <>
struct Codec<std::string_view> {
  static void write(Writer& w, std::string_view s) { w.string(s); }
};

template <>
struct Codec<const char*> {
  static void write(Writer& w, const char* s) { w.string(s); }
};

template <size_t N>
struct Codec<char[N]> {  // string literals: w.member("status", "ok")
  static void write(Writer& w, const char (&s)[N]) { w.string(std::string_view(s)); }
};

template <typename X>
struct Codec<std::optional<X>> {
  static bool read(Reader& r, std::optional<X>& out) requires Readable<X> {
    bool is_null;
    if (!r.read_null_if_present(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<X>::read(r, *out);
  }
  static void write(Writer& w, const std::optional<X>& o) {
    if (o) {
      Codec<X>::write(w, *o);
    } else {
      w.null();
    }
  }
};

template <typename X>
struct Codec<std::vector<X>> {
  static bool read(Reader& r, std::vector<X>& out) requires Readable<X> {
    int c = r.peek();
    if (c != '[') {
      if (c < 0) return r.fail_syntax_peek(Syntax::kEofValue);
      return r.invalid_type("a sequence");
    }
    if (!r.open_bracket()) return false;
    out.clear();
    for (bool first = true;; first = false) {
      bool more;
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      out.emplace_back();
      if (!Codec<X>::read(r, out.back())) {
        r.add_index(out.size() - 1);
        return false;
      }
    }
    if (!r.end_array()) return false;
    r.close_bracket();
    return true;
  }
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const X& x : v) Codec<X>::write(w, x);
    w.end_array();
  }
};

template <JsonRecord T>
struct Codec<T> {
  static bool read(Reader& r, T& out) { return read_record(r, &out, T::kJsonRecord.desc()); }
  static void write(Writer& w, const T& x) { write_record(w, &x, T::kJsonRecord.desc()); }
};

// ---- field constructors ----

namespace detail {

template <typename P>
struct MemberPointer;
template <typename T, typename M>
struct MemberPointer<M T::*> {
  using Object = T;
  using Member = M;
};
template <auto P>
using ObjectOf = typename MemberPointer<decltype(P)>::Object;
template <auto P>
using MemberOf = typename MemberPointer<decltype(P)>::Member;

template <auto P>
bool read_member(Reader& r, void* object) {
  return Codec<MemberOf<P>>::read(r, static_cast<ObjectOf<P>*>(object)->*P);
}
template <auto P>
void write_member(Writer& w, const void* object) {
  Codec<MemberOf<P>>::write(w, static_cast<const ObjectOf<P>*>(object)->*P);
}
// Views may hold members that are only written (std::string_view, int, ...).
template <auto P>
constexpr auto read_member_or_null() -> bool (*)(Reader&, void*) {
  if constexpr (Readable<MemberOf<P>>) {
    return &read_member<P>;
  } else {
    return nullptr;
  }
}

template <typename F>
struct FunctionObject;
template <typename T>
struct FunctionObject<bool (*)(Reader&, T&)> {
  using Object = T;
};

template <auto Read>
bool read_custom(Reader& r, void* object) {
  return Read(r, *static_cast<typename FunctionObject<decltype(Read)>::Object*>(object));
}
template <auto Read, auto Write>
void write_custom(Writer& w, const void* object) {
  Write(w, *static_cast<const typename FunctionObject<decltype(Read)>::Object*>(object));
}

template <typename M>
struct IsOptional : std::false_type {};
template <typename X>
struct IsOptional<std::optional<X>> : std::true_type {};

}  // namespace detail

template <auto P>
constexpr Field<detail::ObjectOf<P>> required(std::string_view name) {
  return {{name, Presence::kRequired, detail::read_member_or_null<P>(), &detail::write_member<P>}};
}

template <auto P>
constexpr Field<detail::ObjectOf<P>> optional(std::string_view name) {
  static_assert(detail::IsOptional<detail::MemberOf<P>>::value,
                "an optional field needs a std::optional member");
  return {{name, Presence::kOptional, detail::read_member_or_null<P>(), &detail::write_member<P>}};
}

template <auto P>
constexpr Field<detail::ObjectOf<P>> defaulted(std::string_view name) {
  return {{name, Presence::kDefaulted, detail::read_member_or_null<P>(), &detail::write_member<P>}};
}

template <auto P>
constexpr Field<detail::ObjectOf<P>> field(std::string_view name) {
  return required<P>(name);
}

template <auto Read, auto Write>
constexpr Field<typename detail::FunctionObject<decltype(Read)>::Object> custom(
    std::string_view name, Presence presence) {
  return {{name, presence, &detail::read_custom<Read>, &detail::write_custom<Read, Write>}};
}

// ---- entry points ----

// Decodes a request body: the first complete JSON value is read into T by the body rules
// (nesting budget 128, paths tracked); bytes after it are not looked at.
template <typename T>
std::expected<T, DecodeError> decode_json_body(std::string_view body) {
  Reader r(body);
  T out{};
  if (!Codec<T>::read(r, out)) return std::unexpected(r.take_error());
  return out;
}

// Decodes a whole JSON text (a stored configuration, a template file) by the same rules, but
// only white space may follow the value ("trailing characters"), and errors carry no path.
template <typename T>
std::expected<T, DecodeError> decode_json_text(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) ||
      (r.peek() >= 0 && !r.fail_syntax_peek(Syntax::kTrailingCharacters))) {
    DecodeError e = r.take_error();
    e.path.clear();
    return std::unexpected(std::move(e));
  }
  return out;
}

// Writes `x` as compact JSON, appending to `out`.
template <typename X>
void write_json(std::string& out, const X& x) {
  Writer w(out);
  Codec<X>::write(w, x);
}

template <typename X>
std::string to_json(const X& x) {
  std::string out;
  write_json(out, x);
  return out;
}

// Reads a record from an already parsed document value (object or array form, unknown keys
// skipped). Positions in a failure refer to the value's compact text.
template <typename T>
std::expected<T, DecodeError> decode_value(const Value& v) {
  return decode_json_text<T>(to_json(v));
}

// Parses a whole JSON text into a document value.
inline std::expected<Value, DecodeError> parse_json(std::string_view text) {
  return decode_json_text<Value>(text);
}

}  // namespace zelmor::json
