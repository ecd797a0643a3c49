// The receipt-block rule.
#include "wire/config_records.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zelmor::wire {

namespace {

// The first `limit` characters (code points) of a UTF-8 text; an invalid byte counts as one.
std::string first_chars(const std::string& text, size_t limit) {
  size_t i = 0;
  for (size_t n = 0; n < limit && i < text.size(); ++n) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()),
            c);
    i = static_cast<size_t>(pos);
  }
  return text.substr(0, i);
}

bool is_blank(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()),
            c);
    i = static_cast<size_t>(pos);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

}  // namespace

std::optional<TicketBlock> clean_ticket_block(const json::Value& element) {
  // Only objects and arrays can hold a block; anything else would also fail to decode.
  if (!element.is_object() && !element.is_array()) return std::nullopt;
  auto decoded = json::decode_value<TicketBlock>(element);
  if (!decoded) return std::nullopt;
  TicketBlock block = std::move(*decoded);
  if (block.t == "text" || block.t == "big") {
    if (!block.v) return std::nullopt;
    std::string cut = first_chars(*block.v, kTicketBlockTextLimit);
    if (is_blank(cut)) return std::nullopt;
    block.v = std::move(cut);
    return block;
  }
  if (block.t == "line" || block.t == "logo" || block.t == "space") {
    block.v.reset();
    return block;
  }
  return std::nullopt;
}

}  // namespace zelmor::wire
