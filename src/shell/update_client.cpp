// The update check's GET over the shared client: HTTPS, or plain HTTP to this machine alone,
// with every status that is not a plain answer turned into a failure text.
#include "shell/update_client.h"

#include <string>

#include "webclient/web_client.h"

namespace zelmor::shell {

std::expected<HttpAnswer, std::string> http_get(std::string_view url,
                                                std::chrono::milliseconds timeout) {
  auto answer = webclient::fetch(
      {.url = url, .timeout = timeout, .plain = webclient::PlainHttp::kThisMachine});
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::string status = "HTTP " + std::to_string(answer->status);
  if (answer->status >= 300 && answer->status <= 399) {
    return std::unexpected(status + ": redirección no seguida");
  }
  if (answer->status >= 400 && answer->status <= 599) return std::unexpected(status);
  return HttpAnswer{answer->status, std::move(answer->body)};
}

bool is_loopback_url_host(std::string_view host) { return webclient::is_loopback_url_host(host); }

}  // namespace zelmor::shell
