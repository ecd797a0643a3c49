// Environment reading.
#include "base/env.h"

#include <cstdlib>

#include "base/text.h"

namespace zelmor::base {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied, since a later setenv may change the text getenv points to.
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

// A value of spaces alone gives none here, while env_text returns it unchanged.
std::optional<std::string> env_var(const char* name) { return trimmed_opt(env_text(name)); }

}  // namespace zelmor::base
