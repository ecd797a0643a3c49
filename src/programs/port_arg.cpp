// Port option parsing shared by pos-api and zelmor-pos.
#include "programs/port_arg.h"

namespace zelmor::app {

std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::optional<std::string_view> port_option(int argc, char** argv, int& i) {
  std::string_view arg = argv[i];
  if (arg == "--port" && i + 1 < argc) return std::string_view(argv[++i]);
  if (arg.starts_with("--port=")) return arg.substr(7);
  return std::nullopt;
}

}  // namespace zelmor::app
