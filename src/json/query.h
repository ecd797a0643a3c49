// Query strings: form-urlencoded pairs decoded into query records declared as field tables,
// with the fixed 400 answer for a query that does not fit.
//
//   struct SyncQuery {
//     int64_t since = 0;             // absent: the initializer
//     std::optional<int64_t> limit;  // absent: none
//     static constexpr auto kQueryRecord = json::query_record(
//         json::query_field<&SyncQuery::since>("since"),
//         json::query_field<&SyncQuery::limit>("limit"));
//   };
//
//   auto q = json::read_query<SyncQuery>(request.query);  // the part after "?"
//   if (!q) return rejection_answer(q.error());
//
// Member kinds: std::string and std::optional<std::string> (the decoded value unchanged, the
// empty text included) and int64_t and std::optional<int64_t> (parse_query_integer). Every
// field may be absent; a name given twice is "duplicate field `x`"; other names are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/body.h"

namespace zelmor::json {

inline constexpr std::string_view kQueryOpening = "Failed to deserialize query string: ";

// The text after the first "?" of a request target ("" when there is none).
std::string_view query_of_target(std::string_view target);

// Form-urlencoded pairs in order: split on "&" (empty pieces skipped), at the first "=" (none:
// empty value); "+" becomes a space, then %XY escapes are decoded (a "%" without two hex
// digits stays), then invalid UTF-8 is replaced by U+FFFD. Nothing is trimmed.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

// An optional "+" or "-" then one or more ASCII digits, within the signed 64-bit range.
// Failures: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::expected<int64_t, std::string> parse_query_integer(std::string_view value);

struct QueryFieldDesc {
  std::string_view name;
  // Stores the decoded value into the record; false with `error` set when it does not parse.
  bool (*set)(void* object, std::string&& value, std::string& error);
};

template <typename T>
struct QueryField {
  QueryFieldDesc desc;
};

template <typename T, size_t N>
struct QueryRecord {
  std::array<QueryFieldDesc, N> fields;
};

template <typename T, typename... Rest>
constexpr QueryRecord<T, 1 + sizeof...(Rest)> query_record(QueryField<T> first, Rest... rest) {
  static_assert((std::same_as<Rest, QueryField<T>> && ...),
                "every field must belong to one record");
  static_assert(1 + sizeof...(Rest) <= 64, "a query record has at most 64 fields");
  return {{first.desc, rest.desc...}};
}

namespace detail {

template <auto P>
bool set_query_member(void* object, std::string&& value, std::string& error) {
  using M = MemberOf<P>;
  M& m = static_cast<ObjectOf<P>*>(object)->*P;
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    m = std::move(value);
    return true;
  } else {
    static_assert(std::is_same_v<M, int64_t> || std::is_same_v<M, std::optional<int64_t>>,
                  "query fields are texts or signed 64-bit integers");
    auto parsed = parse_query_integer(value);
    if (!parsed) {
      error = std::move(parsed.error());
      return false;
    }
    m = *parsed;
    return true;
  }
}

}  // namespace detail

template <auto P>
constexpr QueryField<detail::ObjectOf<P>> query_field(std::string_view name) {
  return {{name, &detail::set_query_member<P>}};
}

template <typename T>
concept JsonQuery = requires {
  T::kQueryRecord.fields;
};

// The engine: applies the pairs of `query` to `object` in order; false with the failure text.
bool decode_query_into(std::string_view query, void* object, std::span<const QueryFieldDesc> fields,
                       std::string& error);

template <JsonQuery Q>
std::expected<Q, std::string> decode_query(std::string_view query) {
  Q out{};
  std::string error;
  if (!decode_query_into(query, &out, Q::kQueryRecord.fields, error)) {
    return std::unexpected(std::move(error));
  }
  return out;
}

// decode_query with a failure as kQuery "Failed to deserialize query string: " + its text.
template <JsonQuery Q>
std::expected<Q, Rejection> read_query(std::string_view query) {
  auto decoded = decode_query<Q>(query);
  if (!decoded)
    return std::unexpected(
        Rejection{RejectionKind::kQuery, std::string(kQueryOpening) + decoded.error()});
  return std::move(*decoded);
}

}  // namespace zelmor::json
