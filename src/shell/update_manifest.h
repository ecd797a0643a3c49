// The update manifest the update server publishes, and what is read from it: the version
// comparison, the installer's digest check and the installer's file name.
//
//   {"version":"0.1.17","url":"https://.../ZelmorPOS-0.1.17-setup","sha256":"9f86...",
//    "notes":"Corrige la impresión"}
//   ["0.1.17","https://...","9f86...","Corrige la impresión"]   (the same as an array; notes
//                                                               may be left off)
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace zelmor::shell {

struct Manifest {
  std::string version;  // "0.1.17" or "v0.1.17"; kept as received
  std::string url;      // where the installer is
  std::string sha256;   // the installer's SHA-256 as hex, either case, blanks around ignored
  std::optional<std::string> notes;  // release notes; none when absent or null

  static constexpr auto kJsonRecord = json::record(
      "Manifest", json::required<&Manifest::version>("version"),
      json::required<&Manifest::url>("url"), json::required<&Manifest::sha256>("sha256"),
      json::defaulted<&Manifest::notes>("notes"));
};

// The whole text as a Manifest, from an object (other keys skipped, a repeated or missing
// field refused) or from an array of 3 or 4 values; only white space may follow. The
// decoder's message otherwise ("missing field `url` at line 1 column 30").
std::expected<Manifest, std::string> decode_manifest(std::string_view text);

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Lenient on purpose, so that any manifest compares: white space around and leading
// lower-case "v"s are dropped; each of the first three "."-separated parts gives the number
// its leading ASCII digits spell, 0 when it has none, overflows 64 bits or is missing.
// "v0.1.17" -> 0.1.17, "0.2" -> 0.2.0, "3-beta.x" -> 3.0.0, "V1.0.0" -> 0.0.0.
Version parse_version(std::string_view text);

// True when `version` is strictly greater than kAppVersion (shell/shell.h).
bool is_newer_version(std::string_view version);

// True when `expected` (the manifest's text, blanks at both ends removed) is the same hex text
// as `actual_hex_lower`, ignoring ASCII letter case.
bool digest_matches(std::string_view expected, std::string_view actual_hex_lower);

// "ZelmorPOS-" + the version with every character (UTF-8; an invalid sequence counts as one)
// other than an ASCII letter or digit, ".", "-" or "_" replaced by "_" + "-setup": an
// executable of this platform, without another platform's suffix. Never holds a path
// separator.
std::string installer_file_name(std::string_view version);

}  // namespace zelmor::shell
