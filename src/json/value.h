// The document value: untyped JSON kept as a tree (any-JSON fields, stored JSON texts, objects
// that handlers build at run time). Objects keep their members sorted by the bytes of the keys,
// one member per key, so they are written back in byte order.
//
//   json::Value row = json::Value::object({{"name", "Centro"}, {"id", id}});  // sorted: id, name
//   row.set("active", true);
//   std::string text = json::to_json(row);  // {"active":true,"id":"...","name":"Centro"}
//   if (const json::Value* v = doc.find("tiers"); v && v->is_array()) ...
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelmor::json {

class MemberInit;
class ElementInit;

class Value {
 public:
  enum class Type { kNull, kBool, kUnsigned, kSigned, kDouble, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;  // sorted by key bytes, keys unique

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Integers: non-negative ones are kept unsigned, negative ones signed (as the reader does).
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<int64_t>(i);
        return;
      }
    }
    v_ = static_cast<uint64_t>(i);
  }
  // A non-finite double becomes null: JSON has no such number.
  Value(double d);
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}

  // An object from members in any order; a repeated key keeps its last value. The braced
  // form takes each key and value by move, so an outer document never copies the ones inside.
  static Value object(std::vector<Member> members = {});
  static Value object(std::initializer_list<MemberInit> members);
  static Value array(Array elements = {}) { return Value(std::move(elements)); }
  static Value array(std::initializer_list<ElementInit> elements);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const {
    return type() == Type::kUnsigned || type() == Type::kSigned || type() == Type::kDouble;
  }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Checked views: the value when it is of that type (numbers: when it fits exactly).
  std::optional<bool> get_bool() const;
  std::optional<int64_t> get_i64() const;  // an integer within the signed range
  std::optional<uint64_t> get_u64() const;
  std::optional<double> get_f64() const;  // any number
  const std::string* get_string() const { return std::get_if<std::string>(&v_); }
  const Array* get_array() const { return std::get_if<Array>(&v_); }
  const Object* get_object() const { return std::get_if<Object>(&v_); }

  // Unchecked views; the type must match.
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(v_); }
  int64_t as_signed() const { return std::get<int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }

  // Object access. find: the member's value or null when absent or not an object.
  const Value* find(std::string_view key) const;
  // Sets (adds or replaces) a member, keeping the order; the value must be an object or null
  // (null becomes an empty object first).
  void set(std::string key, Value value);
  // Array access; the value must be an array or null (null becomes an empty array first).
  void push_back(Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Reader;
  // Becomes an object of the members [first, last) (moved from), given in document order:
  // sorted by key bytes, the last of each repeated key kept.
  void adopt_members(Member* first, Member* last);

  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

// One {"key", value} of Value::object's braces. An initializer list's elements are const, so
// the member is held mutable for the object to move it out rather than copy it.
class MemberInit {
 public:
  MemberInit(std::string key, Value value) : m_(std::move(key), std::move(value)) {}

 private:
  friend class Value;
  mutable Value::Member m_;
};

// One element of Value::array's braces, moved out as MemberInit's member is.
class ElementInit {
 public:
  template <typename T>
  requires std::constructible_from<Value, T> ElementInit(T&& v) : v_(std::forward<T>(v)) {}

 private:
  friend class Value;
  mutable Value v_;
};

}  // namespace zelmor::json
