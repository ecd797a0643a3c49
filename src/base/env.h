// The process environment as the program reads it, once at start.
#pragma once

#include <optional>
#include <string>

namespace zelmor::base {

// The variable's value as set; none when unset or not UTF-8.
std::optional<std::string> env_text(const char* name);

// The variable's value without leading and trailing white space; none when unset, not UTF-8
// or empty after trimming.
std::optional<std::string> env_var(const char* name);

}  // namespace zelmor::base
