/*
 * Runs two tables of command-line cases: parse_listen turning text into an address and port or
 * nothing, and option_value reading a named option from argv while moving the caller's index. Both
 * are called directly, so no server starts, and a failed row prints its own input.
 */
#include "programs/port_arg.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelmor::app {
namespace {

TEST(ParseListen, AddressAndPortOrNothing) {
  struct Case {
    const char* text;
    std::optional<ListenAddress> want;
  };
  // The last colon splits off the port, so "::1:3210" gives "::1" and 3210. Brackets are dropped,
  // and an empty address or a port outside 1 to 65535 gives nothing.
  const Case kCases[] = {
      {"0.0.0.0:3210", ListenAddress{"0.0.0.0", 3210}},
      {"192.168.1.20:8080", ListenAddress{"192.168.1.20", 8080}},
      {"[::]:3210", ListenAddress{"::", 3210}},
      {"::1:3210", ListenAddress{"::1", 3210}},
      {"3210", std::nullopt},
      {":3210", std::nullopt},
      {"[]:3210", std::nullopt},
      {"0.0.0.0:", std::nullopt},
      {"0.0.0.0:0", std::nullopt},
      {"0.0.0.0:65536", std::nullopt},
      {"0.0.0.0:32a0", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(parse_listen(c.text), c.want) << c.text;
}

TEST(OptionValue, SeparateOrJoinedValue) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
    int next;  // where the scan stands after the option
  };
  // The index starts at 1 and ends on the last argument used: 2 for a separate value, 1 for a
  // joined one or no match.
  const Case kCases[] = {
      {{"pos-api", "--listen", "0.0.0.0:3210"}, "0.0.0.0:3210", 2},
      {{"pos-api", "--listen=0.0.0.0:3210"}, "0.0.0.0:3210", 1},
      {{"pos-api", "--listen"}, std::nullopt, 1},
      {{"pos-api", "--listener", "x"}, std::nullopt, 1},
      {{"pos-api", "--port", "80"}, std::nullopt, 1},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    // These pointers reach into args, which must not change while argv is in use.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    int i = 1;
    std::optional<std::string_view> got =
        option_value("listen", static_cast<int>(argv.size()), argv.data(), i);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.args[1];
    EXPECT_EQ(i, c.next) << c.args[1];
  }
}

}  // namespace
}  // namespace zelmor::app
