// The desktop program's derived values.
#include "shell/shell.h"

namespace zelmor::shell {

std::string page_url(uint16_t port) {
  return "http://" + std::string(kListenAddress) + ":" + std::to_string(port) + "/";
}

}  // namespace zelmor::shell
