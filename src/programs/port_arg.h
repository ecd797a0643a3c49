// The programs' "--port N" option, and pos-api's "--listen ADDRESS:PORT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::app {

// A port number written as 1 to 5 ASCII digits, from 1 to 65535; none otherwise.
std::optional<uint16_t> parse_port(std::string_view text);

// When argv[i] is "--port" (taking argv[i + 1], and moving i past it) or "--port=N": the
// option's value text. None for any other argument.
std::optional<std::string_view> port_option(int argc, char** argv, int& i);

// Where a server listens: an IP address text and a port.
struct ListenAddress {
  std::string address;
  uint16_t port = 0;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// "ADDRESS:PORT": the address before the last ":" (an IPv6 address in brackets, "[::]:3210",
// loses them), the port after it as parse_port reads it; none when either part is missing or
// the port does not read. Whether the address is one this machine can bind is the server's to
// say.
std::optional<ListenAddress> parse_listen(std::string_view text);

// The value text of "--NAME VALUE" (moving i past the value) or "--NAME=VALUE" at argv[i];
// none for any other argument.
std::optional<std::string_view> option_value(std::string_view name, int argc, char** argv, int& i);

}  // namespace zelmor::app
