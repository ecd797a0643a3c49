// Unicode text helpers (White_Space trimming, full case mapping, character counts) and the
// two name helpers built on them: user names from display names, and brand colours.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace zelmor::api {

// White_Space and trimming are base's; this layer adds case, counts and names.
using base::is_white_space;
using base::trim;

// Full Unicode lower / upper case, independent of any locale ("ß" -> "SS"); invalid UTF-8
// sequences become U+FFFD.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The number of characters (code points) of a UTF-8 text; each invalid byte counts as one.
size_t char_count(std::string_view text);

// The first White_Space-separated word of `name`, keeping only ASCII letters and digits, in
// lower case; "admin" when nothing is left.
std::string username_from_name(std::string_view name);

// "#" and six lower-case hex digits, from a text that is one after trimming, lower-casing and
// dropping one leading "#"; absent otherwise.
std::optional<std::string> normalize_brand_color(const std::optional<std::string>& text);

}  // namespace zelmor::api
