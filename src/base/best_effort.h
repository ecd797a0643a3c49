// Dropping a result on purpose, by name: the call says why the failure does not matter there.
#pragma once

#include <string_view>

namespace zelmor::base {

// Does nothing with `result`; `why` is the reason, read at the call site.
template <typename Result>
void best_effort(const Result& result, std::string_view why) {
  static_cast<void>(result);
  static_cast<void>(why);
}

}  // namespace zelmor::base
