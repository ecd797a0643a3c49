// libcurl behind one function; its handles stay in this file. The address is parsed once,
// by curl's own parser, and that parse is what the request uses (CURLOPT_CURLU), so the host
// judged here is the host connected to. Redirects are never followed: the installer's origin
// is checked on the address the manifest gives, and a redirect would reach another one.
#include "shell/update_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace zelmor::shell {

namespace {

constexpr std::string_view kSchemeRefused =
    "solo se admite https (http únicamente para un servidor en esta máquina)";

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartFree {
  void operator()(char* p) const { curl_free(p); }
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One part of a parsed address ("" when it has none).
std::string url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) return "";
  std::unique_ptr<char, PartFree> part(raw);
  return part.get();
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

bool is_loopback_url_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::expected<HttpAnswer, std::string> http_get(std::string_view url_text,
                                                std::chrono::milliseconds timeout) {
  init_curl_once();
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!url || !easy) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, std::string(url_text).c_str(), 0)) {
    return std::unexpected(std::string(curl_url_strerror(uc)));
  }
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  const bool local = is_loopback_url_host(url_part(url.get(), CURLUPART_HOST));
  if (scheme != "https" && !(scheme == "http" && local)) {
    return std::unexpected(std::string(kSchemeRefused));
  }

  HttpAnswer answer;
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  // curl itself refuses any other scheme too.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme == "https" ? "https" : "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: many threads
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  // A proxy has no business between this program and a server on this machine.
  if (local) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  const std::string status = "HTTP " + std::to_string(answer.status);
  if (answer.status >= 300 && answer.status <= 399) {
    return std::unexpected(status + ": redirección no seguida");
  }
  if (answer.status >= 400 && answer.status <= 599) return std::unexpected(status);
  return answer;
}

}  // namespace zelmor::shell
