// The JSON payload of a received change as the apply step reads it, and the one function that
// turns payload text into it, so the reader behind it is chosen in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace zelmor::storage {

using PayloadValue = json::Value;

// Reads the text as one JSON value with the project's reader (white space may surround it).
// Text that is not exactly one well-formed JSON value reads as null, so every key is missing.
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
