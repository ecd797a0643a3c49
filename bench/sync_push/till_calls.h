// What the sync benchmarks share: an administrator's calls to a served node under one token,
// the end of a benchmark that meets a fault, and the twenty products its sales sell.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_client.h"
#include "json/record.h"
#include "json/value.h"

namespace zelmor::bench {

// The administrator's session every benchmark node is given (add_admin_session).
inline constexpr std::string_view kToken = "bench-token";

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

inline const std::vector<std::pair<std::string, std::string>>& headers() {
  static const std::vector<std::pair<std::string, std::string>> h{
      {"Authorization", "Bearer " + std::string(kToken)}, {"Content-Type", "application/json"}};
  return h;
}

// Twenty products with stock, made through the API on `port`; their variant ids.
inline std::vector<std::string> variants(uint16_t port) {
  zelmor::testing::Connection conn(port);
  std::vector<std::string> out;
  for (int i = 0; i < 20; ++i) {
    const std::string body = R"({"name":"Producto )" + std::to_string(i) +
                             R"(","price_minor":1250,"initial_stock_milli":100000000})";
    conn.send(zelmor::testing::request_text("POST", "/api/products", headers(), body));
    const zelmor::testing::ClientResponse r = conn.read();
    auto answer = json::parse_json(r.body);
    const json::Value* id = answer ? answer->find("variant_id") : nullptr;
    if (r.status != 200 || id == nullptr || !id->is_string()) die("product: " + r.body);
    out.push_back(id->as_string());
  }
  return out;
}

}  // namespace zelmor::bench
