// libcurl behind one function; its handles stay in this file. The address is parsed once, by
// curl's own parser, and that parse is what the request uses (CURLOPT_CURLU), so the host judged
// here is the host connected to. Redirects are never followed: a caller checks the origin of
// the address it was given, and a redirect would reach another one.
#include "webclient/web_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace zelmor::webclient {

namespace {

// The connection alone gets at most this long: a central that is off answers nothing, and a
// run should say so well before its whole timeout.
constexpr std::chrono::milliseconds kMostConnect{10'000};

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartFree {
  void operator()(char* p) const { curl_free(p); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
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

struct Sink {
  std::string* body;
  size_t most;
  bool too_long = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->most != 0 && sink->body->size() + n > sink->most) {
    sink->too_long = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, n);
  return n;
}

int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;
}

// The parsed address and whether it names this machine; the refusal when it may not be called.
struct Parsed {
  std::unique_ptr<CURLU, UrlFree> url;
  std::string scheme;
  bool local = false;
};

std::expected<Parsed, std::string> parse_url(std::string_view text, PlainHttp plain) {
  init_curl_once();
  Parsed p{std::unique_ptr<CURLU, UrlFree>(curl_url()), "", false};
  if (!p.url) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  if (CURLUcode uc = curl_url_set(p.url.get(), CURLUPART_URL, std::string(text).c_str(), 0)) {
    return std::unexpected(std::string(curl_url_strerror(uc)));
  }
  p.scheme = url_part(p.url.get(), CURLUPART_SCHEME);
  const std::string host = url_part(p.url.get(), CURLUPART_HOST);
  p.local = is_loopback_url_host(host);
  const bool plain_ok = plain == PlainHttp::kAnyHost || p.local;
  if (p.scheme != "https" && !(p.scheme == "http" && plain_ok)) {
    return std::unexpected(
        std::string(plain == PlainHttp::kAnyHost ? kAnySchemeRefused : kSchemeRefused));
  }
  if (host.empty()) return std::unexpected(std::string("la dirección no nombra un servidor"));
  return p;
}

}  // namespace

bool is_loopback_url_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::expected<void, std::string> check_url(std::string_view url, PlainHttp plain) {
  auto parsed = parse_url(url, plain);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return {};
}

std::expected<Answer, std::string> fetch(const Call& call) {
  auto parsed = parse_url(call.url, call.plain);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

  Answer answer;
  Sink sink{&answer.body, call.most_bytes};
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed->url.get());
  // curl itself refuses any other scheme too.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, parsed->scheme == "https" ? "https" : "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(call.timeout, kMostConnect).count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: many threads
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (call.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_cancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(call.cancel));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  // A proxy has no business between this program and a server on this machine.
  if (parsed->local) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (more != nullptr) {
      static_cast<void>(headers.release());  // now owned through `more`
      headers.reset(more);
    }
  };
  for (const auto& [name, value] : call.headers) add_header(name + ": " + value);
  if (call.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    add_header("Expect:");  // the body goes at once, without waiting for a 100 first
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    if (sink.too_long) return std::unexpected(std::string(kTooLongText));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string(kCancelledText));
    return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace zelmor::webclient
