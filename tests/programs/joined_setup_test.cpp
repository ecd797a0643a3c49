// First-run setup on a till that joined its central, over two real servers: a blank business
// name is the central's, and so is the type unless one is given; a central that tells no name
// (it does not answer, or it is still named as a fresh database) leaves the name to be asked,
// and nothing is set up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "http/http_client.h"
#include "http/server.h"
#include "json/record.h"
#include "programs/api_service.h"
#include "storage/sync_store.h"
#include "support/temp_dir.h"

namespace zelmor {
namespace {

using zelmor::testing::ClientResponse;

// One node: the served API over a database of its own, listening on a free loopback port.
class Node {
 public:
  Node() {
    ::setenv("POS_SYNC_EVERY_MS", "0", 1);  // no run of its own behind the test's back
    api::StartupSettings settings;
    settings.db_path = dir_.file("pos.db");
    auto api = app::start_api(std::move(settings), {}, printed_);
    if (!api) throw std::runtime_error(api.error().message());
    api_ = std::move(*api);
    server_ = std::make_unique<http::Server>(
        api_.service, http::ServerOptions{.address = "127.0.0.1", .port = 0});
    auto bound = server_->listen();
    if (!bound) throw std::runtime_error(bound.error());
    port_ = *bound;
    server_->start();
  }
  ~Node() { server_->shutdown(std::chrono::seconds(1)); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  ClientResponse post(std::string_view path, std::string_view body) {
    return zelmor::testing::fetch(port_, "POST", path, {{"Content-Type", "application/json"}},
                                  body);
  }
  ClientResponse get(std::string_view path) { return zelmor::testing::fetch(port_, "GET", path); }

  std::string config(std::string_view key) {
    auto doc = json::parse_json(get("/api/config").body);
    const json::Value* v = doc ? doc->find(key) : nullptr;
    return v != nullptr && v->is_string() ? v->as_string() : std::string("(none)");
  }

  void set_central(const std::string& url) {
    auto db = api_.state->core->db.lock();
    ASSERT_TRUE(storage::put_sync_central(*db, url, "clave"));
  }

 private:
  zelmor::testing::TempDir dir_;
  std::ostringstream printed_;
  app::ApiService api_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

TEST(JoinedSetup, TakesTheBusinessFromTheCentralItJoined) {
  Node central;
  ASSERT_EQ(central
                .post("/api/bootstrap", R"({"business_name":"Abarrotes Lupita","giro":"abarrotes",)"
                                        R"("admin_name":"Lupita","admin_pin":"1234"})")
                .status,
            200);
  Node factory;  // a central never set up: the name of a fresh database
  const std::string gone = "http://127.0.0.1:9";

  struct Case {
    const char* what;
    std::string central;  // "" for none set
    const char* body;
    int status;
    const char* name;  // the business name afterwards
    const char* giro;
  };
  const Case kCases[] = {
      {"joined, nothing given", central.url(),
       R"({"business_name":"","branch":"Caja 2","admin_name":"Rosa","admin_pin":"2468"})", 200,
       "Abarrotes Lupita", "abarrotes"},
      {"joined, the type given", central.url(),
       R"({"business_name":"  ","giro":"papeleria","admin_name":"Rosa","admin_pin":"2468"})", 200,
       "Abarrotes Lupita", "papeleria"},
      {"joined, a name given", central.url(),
       R"({"business_name":"La Esquina","admin_name":"Rosa","admin_pin":"2468"})", 200,
       "La Esquina", "otro"},
      {"central not answering", gone,
       R"({"business_name":"","admin_name":"Rosa","admin_pin":"2468"})", 400, "TOVANELLE",
       "dulceria"},
      {"central with the factory name", factory.url(),
       R"({"business_name":"","admin_name":"Rosa","admin_pin":"2468"})", 400, "TOVANELLE",
       "dulceria"},
      {"no central", "", R"({"business_name":"","admin_name":"Rosa","admin_pin":"2468"})", 400,
       "TOVANELLE", "dulceria"},
  };
  for (const Case& c : kCases) {
    Node till;
    if (!c.central.empty()) till.set_central(c.central);
    ClientResponse r = till.post("/api/bootstrap", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "el nombre del negocio es obligatorio") << c.what;
      EXPECT_EQ(till.get("/api/auth/users").body, "[]") << c.what;
    }
    EXPECT_EQ(till.config("business_name"), c.name) << c.what;
    EXPECT_EQ(till.config("giro"), c.giro) << c.what;
  }

  // A till already set up asks no central: the refusal is the usual one.
  Node till;
  till.set_central(central.url());
  ASSERT_EQ(
      till.post("/api/bootstrap", R"({"business_name":"","admin_name":"Rosa","admin_pin":"2468"})")
          .status,
      200);
  ClientResponse again =
      till.post("/api/bootstrap", R"({"business_name":"","admin_name":"Otro","admin_pin":"1357"})");
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.body, "este sistema ya tiene usuarios; entra como administrador");
}

}  // namespace
}  // namespace zelmor
