// The manifest's readings. The version rule never fails: a manifest with an odd version still
// answers the check, and only an exact numeric comparison decides whether it is newer.
#include "shell/update_manifest.h"

#include <charconv>

#include "base/text.h"
#include "json/reader.h"
#include "shell/shell.h"

namespace zelmor::shell {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The leading run of ASCII digits as a number; 0 without digits or past 64 bits.
uint64_t leading_number(std::string_view part) {
  size_t n = 0;
  while (n < part.size() && is_ascii_digit(part[n])) ++n;
  uint64_t value = 0;
  std::from_chars_result read = std::from_chars(part.data(), part.data() + n, value);
  return read.ec == std::errc() ? value : 0;
}

}  // namespace

std::expected<Manifest, std::string> decode_manifest(std::string_view text) {
  auto decoded = json::decode_json_text<Manifest>(text);
  if (!decoded) return std::unexpected(json::render_decode_error(decoded.error()));
  return std::move(*decoded);
}

Version parse_version(std::string_view text) {
  const std::string trimmed = base::trim(text);
  std::string_view rest = trimmed;
  while (rest.starts_with('v')) rest.remove_prefix(1);

  uint64_t parts[3] = {0, 0, 0};
  for (uint64_t& part : parts) {
    size_t dot = rest.find('.');
    part = leading_number(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {.major = parts[0], .minor = parts[1], .patch = parts[2]};
}

bool is_newer_version(std::string_view version) {
  return parse_version(version) > parse_version(kAppVersion);
}

bool digest_matches(std::string_view expected, std::string_view actual_hex_lower) {
  const std::string given = base::trim(expected);
  if (given.size() != actual_hex_lower.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (ascii_lower(given[i]) != ascii_lower(actual_hex_lower[i])) return false;
  }
  return true;
}

std::string installer_file_name(std::string_view version) {
  std::string name = "ZelmorPOS-";
  for (size_t i = 0; i < version.size();) {
    const char c = version[i];
    if (is_ascii_alnum(c) || c == '.' || c == '-' || c == '_') {
      name.push_back(c);
      ++i;
      continue;
    }
    base::next_char(version, i);  // one "_" for the whole character
    name.push_back('_');
  }
  name += "-setup";
  return name;
}

}  // namespace zelmor::shell
