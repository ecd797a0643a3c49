// Byte-level text helpers every layer needs once: UTF-8 validation, hex digits, percent
// decoding, and trimming by the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::base {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The value of one hex digit of either case, or -1.
int hex_value(char c);

// Decodes every "%XY" (two hex digits) into its byte; a "%" not followed by two hex digits
// stays as it is. With `plus_as_space` (form data) "+" becomes a space; otherwise it stays.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Decodes the UTF-8 character at byte `i` and moves `i` past it; an invalid sequence gives a
// negative value (and `i` moves past the bad bytes).
int32_t next_char(std::string_view text, size_t& i);

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. An invalid UTF-8 sequence is a
// character that is not white space, so it is kept.
std::string trim(std::string_view text);

// The trimmed text; none when absent or nothing is left.
std::optional<std::string> trimmed_opt(const std::optional<std::string>& text);

// The trimmed text; `fallback` when absent or nothing is left.
std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback);

}  // namespace zelmor::base
