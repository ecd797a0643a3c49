// The programs' "--port N" option.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelmor::app {

// A port number written as 1 to 5 ASCII digits, from 1 to 65535; none otherwise.
std::optional<uint16_t> parse_port(std::string_view text);

// When argv[i] is "--port" (taking argv[i + 1], and moving i past it) or "--port=N": the
// option's value text. None for any other argument.
std::optional<std::string_view> port_option(int argc, char** argv, int& i);

}  // namespace zelmor::app
