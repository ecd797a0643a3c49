// Percent-decoding and UTF-8 checks for request paths.
#pragma once

#include <string>
#include <string_view>

namespace zelmor::http {

// Decodes every "%XY" (two hexadecimal digits) into its byte; a "%" not followed by two
// hexadecimal digits stays as it is. "+" is left alone (paths are not form data).
std::string percent_decode(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zelmor::http
