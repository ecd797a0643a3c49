// Decoding of the built-in catalogue template files.
#include "wire/template_records.h"

namespace zelmor::wire {

// Kept out of line so that the template's reader is instantiated once, not in every caller.
std::expected<GiroCatalog, json::DecodeError> decode_giro_catalog(std::string_view file_bytes) {
  return json::decode_json_text<GiroCatalog>(file_bytes);
}

}  // namespace zelmor::wire
