// Port option parsing shared by pos-api and zelmor-pos.
#include "programs/port_arg.h"

namespace zelmor::app {

// Reads option values out of argv and turns their text into ports and listen addresses, answering
// nullopt for whatever does not fit. The caller's index moves only when the value is an argument
// of its own, so the caller's next step lands past it.
std::optional<uint16_t> parse_port(std::string_view text) {
  // Five digits keep v at 99999 or less, so the sum cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::optional<std::string_view> option_value(std::string_view name, int argc, char** argv, int& i) {
  std::string_view arg = argv[i];
  if (!arg.starts_with("--") || !arg.substr(2).starts_with(name)) return std::nullopt;
  std::string_view rest = arg.substr(2 + name.size());
  // "--port" as the last argument has no value and ends as nullopt; "--port=" gives an empty text,
  // which parse_port refuses.
  if (rest.empty() && i + 1 < argc) return std::string_view(argv[++i]);
  // A longer name sharing the prefix, such as "--portable", leaves "able" here and does not match.
  if (rest.starts_with("=")) return rest.substr(1);
  return std::nullopt;
}

std::optional<std::string_view> port_option(int argc, char** argv, int& i) {
  return option_value("port", argc, argv, i);
}

std::optional<ListenAddress> parse_listen(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (address.empty()) return std::nullopt;
  std::optional<uint16_t> port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return ListenAddress{std::string(address), *port};
}

}  // namespace zelmor::app
