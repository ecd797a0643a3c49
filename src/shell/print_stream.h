// The ESC/POS byte stream a receipt printer gets: receipt lines turned into one byte per
// character in code page 850 (or plain ASCII), framed by the commands that set the printer up,
// feed the paper, pulse the cash drawer and cut.
//
// The stream, in order (bytes in hex):
//
//   1B 40            initialise
//   1B 74 02         character table PC850            (CP850 mode only)
//   1B 4D n          font A (n = 00) or font B (01, narrow)
//   <line> 0A        each line but those that are "[[LOGO]]" once trimmed
//   0A 0A 0A         feed
//   1B 70 00 19 FA   drawer pulse on pin 2, 50 ms on, 500 ms off     (drawer)
//   1D 56 42 00      feed to the cutter and cut, one point left      (cut)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::shell {

enum class PrinterMode { kCp850, kAscii };

// The line the receipt carries for the logo: the page draws it, the printer gets nothing.
inline constexpr std::string_view kLogoLine = "[[LOGO]]";

// ASCII mode only for a code page of exactly "ascii"; CP850 for anything else or none.
PrinterMode printer_mode(const std::optional<std::string>& codepage);

// The byte that prints `c`: ASCII as it is; in CP850 mode the accented letters and signs the
// table has, in both modes the others as their plain letter or "?". None for a control
// character other than the line feed: receipt text comes from product and customer names,
// and an ESC or GS byte in one would reach the printer as a command (a drawer kick, a cut).
std::optional<char> encode_printer_char(char32_t c, PrinterMode mode);

// The bytes of one line, character by character; a byte that is not valid UTF-8 prints "?".
std::string encode_printer_line(std::string_view line, PrinterMode mode);

struct PrintOptions {
  PrinterMode mode = PrinterMode::kCp850;
  bool narrow = false;
  bool drawer = true;
  bool cut = true;
};

// The whole stream for `lines`, as above.
std::string build_print_stream(const std::vector<std::string>& lines, const PrintOptions& options);

// The 14 lines of the printer test page.
const std::vector<std::string>& test_page_lines();

}  // namespace zelmor::shell
