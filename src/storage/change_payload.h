// The JSON payload of a received change as the apply step reads it, and the one function that
// turns payload text into it, so the JSON reader behind it can be swapped in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::storage {

// One JSON value. Numbers are told apart only as far as the apply step needs: an integer
// within the signed 64-bit range, or any other number.
struct PayloadValue {
  enum class Kind { kNull, kBool, kInteger, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;  // kBool
  int64_t integer = 0;   // kInteger
  std::string text;      // kString
  // kArray: the elements in order. kObject: the member values, keys[i] naming items[i].
  std::vector<PayloadValue> items;
  std::vector<std::string> keys;

  // The member under `key` when this is an object that has it (the last one when a key is
  // repeated), else nullptr.
  const PayloadValue* find(std::string_view key) const;
};

// Reads the text as one JSON value (RFC 8259; white space may surround it). Text that is not
// exactly one well-formed JSON value, strings with invalid UTF-8 or lone surrogates, and
// nesting deeper than 128 levels all read as null, so every key of it is missing.
PayloadValue read_change_payload(std::string_view text);

// The key's value when `value` is an object holding the key with a JSON string; else none.
std::optional<std::string> get_json_str(const PayloadValue& value, std::string_view key);

// The key's value when it is a JSON integer within the signed 64-bit range; else none.
std::optional<int64_t> get_json_i64(const PayloadValue& value, std::string_view key);

// True only when the key's value is JSON true.
bool get_json_true(const PayloadValue& value, std::string_view key);

// The elements when the key's value is a JSON array; else nullptr.
const std::vector<PayloadValue>* get_json_array(const PayloadValue& value, std::string_view key);

}  // namespace zelmor::storage
