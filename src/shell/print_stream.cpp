// The receipt printer's byte stream. One byte per character keeps the printed columns where
// the receipt text put them: a character the code page lacks becomes its plain letter or "?",
// never two bytes.
#include "shell/print_stream.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace zelmor::shell {

namespace {

struct CharByte {
  char32_t c;
  uint8_t byte;
};

// The characters of Spanish text that code page 850 has.
constexpr std::array<CharByte, 19> kCp850Bytes = {{
    {U'¡', 0xAD}, {U'ª', 0xA6}, {U'°', 0xF8}, {U'º', 0xA7}, {U'¿', 0xA8},
    {U'Á', 0xB5}, {U'É', 0x90}, {U'Í', 0xD6}, {U'Ñ', 0xA5}, {U'Ó', 0xE0},
    {U'Ú', 0xE9}, {U'Ü', 0x9A}, {U'á', 0xA0}, {U'é', 0x82}, {U'í', 0xA1},
    {U'ñ', 0xA4}, {U'ó', 0xA2}, {U'ú', 0xA3}, {U'ü', 0x81},
}};

// Plain stand-ins: the whole mapping of ASCII mode, and what CP850 mode falls back to for the
// characters its table lacks. A capital vowel becomes a small letter; the signs become blanks.
constexpr std::array<CharByte, 49> kPlainBytes = {{
    {U'¡', ' '}, {U'ª', ' '}, {U'°', ' '}, {U'º', ' '}, {U'¿', ' '},  //
    {U'À', 'a'}, {U'Á', 'a'}, {U'Â', 'a'}, {U'Ä', 'a'}, {U'à', 'a'},
    {U'á', 'a'}, {U'â', 'a'}, {U'ã', 'a'}, {U'ä', 'a'},  //
    {U'È', 'e'}, {U'É', 'e'}, {U'Ê', 'e'}, {U'Ë', 'e'}, {U'è', 'e'},
    {U'é', 'e'}, {U'ê', 'e'}, {U'ë', 'e'},  //
    {U'Ì', 'i'}, {U'Í', 'i'}, {U'Î', 'i'}, {U'Ï', 'i'}, {U'ì', 'i'},
    {U'í', 'i'}, {U'î', 'i'}, {U'ï', 'i'},  //
    {U'Ò', 'o'}, {U'Ó', 'o'}, {U'Ô', 'o'}, {U'Ö', 'o'}, {U'ò', 'o'},
    {U'ó', 'o'}, {U'ô', 'o'}, {U'õ', 'o'}, {U'ö', 'o'},  //
    {U'Ù', 'u'}, {U'Ú', 'u'}, {U'Û', 'u'}, {U'Ü', 'u'}, {U'ù', 'u'},
    {U'ú', 'u'}, {U'û', 'u'}, {U'ü', 'u'},  //
    {U'Ñ', 'N'}, {U'ñ', 'n'},
}};

template <size_t N>
std::optional<char> look_up(const std::array<CharByte, N>& table, char32_t c) {
  for (const CharByte& e : table) {
    if (e.c == c) return static_cast<char>(e.byte);
  }
  return std::nullopt;
}

// C0 and C1 controls and DEL (Unicode's Cc), the line feed excepted.
bool is_removed_control(char32_t c) { return c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F)); }

}  // namespace

PrinterMode printer_mode(const std::optional<std::string>& codepage) {
  return codepage == "ascii" ? PrinterMode::kAscii : PrinterMode::kCp850;
}

std::optional<char> encode_printer_char(char32_t c, PrinterMode mode) {
  if (is_removed_control(c)) return std::nullopt;
  if (c < 0x80) return static_cast<char>(c);
  if (mode == PrinterMode::kCp850) {
    if (std::optional<char> b = look_up(kCp850Bytes, c)) return b;
    if (c == U'€') return 'E';
  }
  return look_up(kPlainBytes, c).value_or('?');
}

std::string encode_printer_line(std::string_view line, PrinterMode mode) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    int32_t c = base::next_char(line, i);
    if (c < 0) {
      out.push_back('?');
      continue;
    }
    if (std::optional<char> b = encode_printer_char(static_cast<char32_t>(c), mode)) {
      out.push_back(*b);
    }
  }
  return out;
}

std::string build_print_stream(const std::vector<std::string>& lines, const PrintOptions& options) {
  std::string out;
  out.reserve(512);
  out.append("\x1B\x40", 2);
  if (options.mode == PrinterMode::kCp850) out.append("\x1B\x74\x02", 3);
  out.append("\x1B\x4D", 2);
  out.push_back(options.narrow ? '\x01' : '\x00');
  for (const std::string& line : lines) {
    if (base::trim(line) == kLogoLine) continue;
    out += encode_printer_line(line, options.mode);
    out.push_back('\n');
  }
  out.append("\n\n\n");
  if (options.drawer) out.append("\x1B\x70\x00\x19\xFA", 5);
  if (options.cut) out.append("\x1D\x56\x42\x00", 4);
  return out;
}

const std::vector<std::string>& test_page_lines() {
  static const std::vector<std::string> kLines = {
      "",
      "     *** PRUEBA DE IMPRESION ***",
      "",
      "           Zelmor POS",
      "",
      "  Si lees esto, la impresora quedo",
      "  configurada correctamente.",
      "",
      "  Acentos: aeiou AEIOU n ¿? ¡! $1,234.50",
      "  áéíóú ÁÉÍÓÚ ñÑ üÜ °",
      "",
      "  El papel debe cortarse y (si hay",
      "  cajon) abrirse enseguida.",
      "",
  };
  return kLines;
}

}  // namespace zelmor::shell
