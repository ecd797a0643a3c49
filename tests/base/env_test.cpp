/*
 * Checks that reading an environment variable gives its trimmed value, and no value when it is
 * unset, blank or an invalid byte.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zelmor::base {
namespace {

TEST(Env, EnvVarTrimsAndDropsEmptyValues) {
  struct Case {
    const char* value;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {nullptr, std::nullopt},    {"", std::nullopt},     {"  \t ", std::nullopt},
      {" dulceria ", "dulceria"}, {"\xff", std::nullopt}, {" a b ", "a b"},
  };
  for (const Case& c : kCases) {
    // Null stands for an unset variable, since setenv needs a string; the empty string is a case
    // of its own.
    if (c.value == nullptr) {
      ::unsetenv("ZELMOR_TEST_VAR");
    } else {
      ::setenv("ZELMOR_TEST_VAR", c.value, 1);
    }
    EXPECT_EQ(env_var("ZELMOR_TEST_VAR"), c.want) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("ZELMOR_TEST_VAR");
}

}  // namespace
}  // namespace zelmor::base
