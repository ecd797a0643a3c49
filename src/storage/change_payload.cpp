// Change payloads read with the project's JSON reader; a payload that does not read is no
// error to the apply step, only a value without keys.
#include "storage/change_payload.h"

#include "json/record.h"

namespace zelmor::storage {

PayloadValue read_change_payload(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed) return PayloadValue();
  return std::move(*parsed);
}

std::optional<std::string> get_json_str(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<int64_t> get_json_i64(const PayloadValue& value, std::string_view key) {
  // get_i64 gives only integers written without fraction or exponent that fit 64 signed bits.
  const PayloadValue* v = value.find(key);
  if (v == nullptr) return std::nullopt;
  return v->get_i64();
}

bool get_json_true(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  return v != nullptr && v->get_bool() == true;
}

const std::vector<PayloadValue>* get_json_array(const PayloadValue& value, std::string_view key) {
  const PayloadValue* v = value.find(key);
  return v == nullptr ? nullptr : v->get_array();
}

}  // namespace zelmor::storage
