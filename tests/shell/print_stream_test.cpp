// The receipt printer's bytes, exactly: the frame of commands, the lines, both code pages, the
// logo line, the control characters a name must not smuggle in, and the test page.
#include "shell/print_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/credentials.h"
#include "support/printer_bytes.h"

namespace zelmor::shell {
namespace {

using zelmor::testing::spaced_hex;

// Leaves out the 9 bytes of drawer and cut, so that cases about the text end with its feeds.
constexpr PrintOptions kPlainEnd{.drawer = false, .cut = false};

// Each line is followed by 0A, and three more 0A close the text: an empty line gives four feeds in
// all, no lines give three. A logo line adds neither text nor a feed, so it also ends up with
// three. Drawer and cut are on unless switched off, as the cases with {} show.
TEST(PrintStream, GivesTheExactBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    PrintOptions options;
    const char* bytes;
  };
  const Case kCases[] = {
      {"one line, drawer and cut",
       {"Hola"},
       {},
       "1B 40 1B 74 02 1B 4D 00 48 6F 6C 61 0A 0A 0A 0A 1B 70 00 19 FA 1D 56 42 00"},
      {"logo skipped, narrow, CP850",
       {" [[LOGO]] ", "Año 5€"},
       {.narrow = true, .drawer = false, .cut = false},
       "1B 40 1B 74 02 1B 4D 01 41 A4 6F 20 35 45 0A 0A 0A 0A"},
      {"logo skipped, narrow, ASCII",
       {" [[LOGO]] ", "Año 5€"},
       {.mode = PrinterMode::kAscii, .narrow = true, .drawer = false, .cut = false},
       "1B 40 1B 4D 01 41 6E 6F 20 35 3F 0A 0A 0A 0A"},
      {"no lines", {}, {}, "1B 40 1B 74 02 1B 4D 00 0A 0A 0A 1B 70 00 19 FA 1D 56 42 00"},
      {"cut without drawer", {}, {.drawer = false}, "1B 40 1B 74 02 1B 4D 00 0A 0A 0A 1D 56 42 00"},
      {"blanks around a line are printed",
       {"  a  "},
       kPlainEnd,
       "1B 40 1B 74 02 1B 4D 00 20 20 61 20 20 0A 0A 0A 0A"},
      {"a line feed inside a line feeds once more",
       {"a\nb"},
       kPlainEnd,
       "1B 40 1B 74 02 1B 4D 00 61 0A 62 0A 0A 0A 0A"},
      {"empty line", {""}, kPlainEnd, "1B 40 1B 74 02 1B 4D 00 0A 0A 0A 0A"},
      // Only the trimmed, upper-case marker alone is the logo; White_Space covers more than
      // the blank.
      {"logo among other white space",
       {"\t[[LOGO]]\u3000"},
       kPlainEnd,
       "1B 40 1B 74 02 1B 4D 00 0A 0A 0A"},
      {"marker with more text",
       {"[[LOGO]]x"},
       kPlainEnd,
       "1B 40 1B 74 02 1B 4D 00 5B 5B 4C 4F 47 4F 5D 5D 78 0A 0A 0A 0A"},
      {"marker in lower case",
       {"[[logo]]"},
       kPlainEnd,
       "1B 40 1B 74 02 1B 4D 00 5B 5B 6C 6F 67 6F 5D 5D 0A 0A 0A 0A"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(spaced_hex(build_print_stream(c.lines, c.options)), c.bytes) << c.name;
  }
}

// A character without a counterpart still takes one byte, so text laid out in columns by character
// count keeps its alignment. ASCII mode turns accented capitals into small letters (Á gives 61)
// but keeps Ñ as a capital N, 4E.
TEST(PrintStream, MapsEachCharacterToOneByteInBothCodePages) {
  struct Case {
    // UTF-8 text. The literal with the stray byte is written in two pieces because "\xFFb" would
    // be read as one longer hex escape.
    const char* chars;
    const char* cp850;
    const char* ascii;
  };
  const Case kCases[] = {
      // The characters code page 850 has.
      {"¡ª°º¿", "AD A6 F8 A7 A8", "20 20 20 20 20"},
      {"ÁÉÍÑÓÚÜ", "B5 90 D6 A5 E0 E9 9A", "61 65 69 4E 6F 75 75"},
      {"áéíñóúü", "A0 82 A1 A4 A2 A3 81", "61 65 69 6E 6F 75 75"},
      // Plain letters in both modes (capitals as small letters).
      {"ÀÂÄàâãä", "61 61 61 61 61 61 61", "61 61 61 61 61 61 61"},
      {"ÈÊËèêë", "65 65 65 65 65 65", "65 65 65 65 65 65"},
      {"ÌÎÏìîï", "69 69 69 69 69 69", "69 69 69 69 69 69"},
      {"ÒÔÖòôõö", "6F 6F 6F 6F 6F 6F 6F", "6F 6F 6F 6F 6F 6F 6F"},
      {"ÙÛùû", "75 75 75 75", "75 75 75 75"},
      {"€", "45", "3F"},
      // Everything else is "?", whatever code page 850 itself would have had for it.
      {"ÃÕÅåÇçß\u00A0¢—😀", "3F 3F 3F 3F 3F 3F 3F 3F 3F 3F 3F", "3F 3F 3F 3F 3F 3F 3F 3F 3F 3F 3F"},
      {"Az09 ~$", "41 7A 30 39 20 7E 24", "41 7A 30 39 20 7E 24"},
      // A byte that is no UTF-8 prints "?" too.
      {"a\xFF"
       "b",
       "61 3F 62", "61 3F 62"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(spaced_hex(encode_printer_line(c.chars, PrinterMode::kCp850)), c.cp850) << c.chars;
    EXPECT_EQ(spaced_hex(encode_printer_line(c.chars, PrinterMode::kAscii)), c.ascii) << c.chars;
  }
}

// Control characters are dropped, not replaced, and the printable rest of a command stays as
// harmless text: of 1B 70 00 19 FA only "p" and "ú" are left, which print as 70 A3 in code page
// 850.
TEST(PrintStream, ControlCharactersInTextNeverReachThePrinter) {
  // A product or customer name holding a command: the drawer kick, a cut, a real-time pulse.
  using namespace std::string_literals;
  // The s suffix keeps the full length; as a plain C string the name would end at its first zero
  // byte.
  const std::string name =
      "Ana\x1B\x70\x00\x19"
      "\u00FAP\x1D\x56\x42\x00"
      "\x10\x14\x01\x00\x05"
      "\xC2\x9B\x7F\r\t\f"
      "rez"s;
  for (PrinterMode mode : {PrinterMode::kCp850, PrinterMode::kAscii}) {
    const std::string bytes = encode_printer_line(name, mode);
    // The length 9 has to be given, because the set itself begins with a zero byte.
    EXPECT_EQ(bytes.find_first_of(std::string("\x00\x10\x19\x1B\x1D\x7F\r\t\f", 9)),
              std::string::npos)
        << spaced_hex(bytes);
    EXPECT_EQ(bytes, mode == PrinterMode::kCp850 ? "Anap\xA3PVBrez" : "AnapuPVBrez");
  }
  // Covers ASCII and the C1 controls up to 0x9F: the line feed and 0x20 to 0x7E give a byte, and
  // everything else in the range gives none.
  for (char32_t c = 0; c < 0xA0; ++c) {
    bool removed = c != U'\n' && (c < 0x20 || c >= 0x7F);
    EXPECT_EQ(encode_printer_char(c, PrinterMode::kCp850).has_value(), !removed) << int(c);
  }
  // The stream's own commands are still there.
  EXPECT_EQ(spaced_hex(build_print_stream({"\x1B@"}, {})),
            "1B 40 1B 74 02 1B 4D 00 40 0A 0A 0A 0A 1B 70 00 19 FA 1D 56 42 00");
}

// The setting is compared as it stands, with no trimming or case folding, and an absent or unknown
// value falls back to code page 850 instead of failing.
TEST(PrintStream, CodePageIsAsciiOnlyForExactlyAscii) {
  EXPECT_EQ(printer_mode(std::string("ascii")), PrinterMode::kAscii);
  for (std::optional<std::string> other : std::vector<std::optional<std::string>>{
           std::nullopt, "ASCII", " ascii", "cp850", "", "utf8"}) {
    EXPECT_EQ(printer_mode(other), PrinterMode::kCp850) << other.value_or("(none)");
  }
}

// The digest pins each byte of the page, and the size gives a quick hint when it changes. A change
// to the page's text or to the stream's frame means new values here, and new sizes in the print
// routes test, which expects 271 and 268 too.
TEST(PrintStream, TestPageHasItsFixedBytes) {
  struct Case {
    PrinterMode mode;
    size_t size;
    const char* sha256;
  };
  const Case kCases[] = {
      {PrinterMode::kCp850, 271,
       "6440ee50b10b3f08ac0b3172fa386a23b302bfe9c06f8774ad13dd844c01517c"},
      {PrinterMode::kAscii, 268,
       "b6d1bd734e9f832063c39d2627985b17681d223de6cda1a267d210f8c92c4cd6"},
  };
  // Also makes the index 9 used further down valid.
  ASSERT_EQ(test_page_lines().size(), 14u);
  for (const Case& c : kCases) {
    // Only the mode is given, so drawer and cut keep their default of on and their 9 bytes are
    // part of the size.
    const std::string bytes = build_print_stream(test_page_lines(), {.mode = c.mode});
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(api::hex_encode(api::sha256_digest(bytes)), c.sha256) << spaced_hex(bytes);
  }
  // The accented line, by itself.
  EXPECT_EQ(spaced_hex(encode_printer_line(test_page_lines()[9], PrinterMode::kCp850)),
            "20 20 A0 82 A1 A2 A3 20 B5 90 D6 E0 E9 20 A4 A5 20 81 9A 20 F8");
}

}  // namespace
}  // namespace zelmor::shell
