// The real API server with the catalogue routes, in-process on an ephemeral port over a fresh
// temporary database, with one signed-in user per role, for the catalogue's HTTP-level tests.
// Sessions are stored directly (under their token's digest, as sign-in stores them), so no PIN
// is hashed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "api/startup.h"
#include "api/write_scope.h"
#include "http/http_client.h"
#include "http/server.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "programs/app_state.h"
#include "storage/database.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace zelmor::testing {

class CatalogServer {
 public:
  CatalogServer() {
    api::StartupSettings s;
    s.db_path = dir_.file("pos.db");
    std::ostringstream out;
    app_ = app::init_state(std::move(s), out).value();
    state_ = app_->core;
    add_session("u-admin", "admin", kAdmin);
    add_session("u-inv", "inventarista", kInventarista);
    add_session("u-caja", "cajero", kCajero);
    api::ApiRouter router = app::build_router(*app_);
    service_ = api::build_service(router, {});
    server_ = std::make_unique<http::Server>(service_, http::ServerOptions{.threads = 2});
    port_ = server_->listen().value();
    server_->start();
  }

  static constexpr std::string_view kAdmin = "tok-admin";
  static constexpr std::string_view kInventarista = "tok-inventarista";
  static constexpr std::string_view kCajero = "tok-cajero";

  api::CoreState& state() { return *state_; }
  app::AppState& app() { return *app_; }
  uint16_t port() const { return port_; }
  catalog::ProductCache& cache() { return *app_->products; }

  // Reads the whole catalogue into the cache again, as a write's update would leave it.
  bool reload_cache() { return app_->products->reload(*state_->db.lock()); }

  // One request; `token` empty sends no Authorization header, a body is sent as JSON.
  ClientResponse call(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt,
                      std::string_view token = kAdmin) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
    if (body) headers.emplace_back("Content-Type", "application/json");
    return fetch(port_, method, path, headers, body);
  }

  // A request as another node makes it to the sync routes: this node's sync key, no session.
  ClientResponse peer_call(std::string_view method, std::string_view path,
                           std::optional<std::string_view> body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"X-Sync-Key", state_->sync_key.copy().key}};
    if (body) headers.emplace_back("Content-Type", "application/json");
    return fetch(port_, method, path, headers, body);
  }

  // The body of a 200 answer as a document; fails the test otherwise.
  json::Value ok_json(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt,
                      std::string_view token = kAdmin) {
    ClientResponse r = call(method, path, body, token);
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    auto v = json::parse_json(r.body);
    EXPECT_TRUE(v.has_value()) << r.body;
    return v ? std::move(*v) : json::Value();
  }

  // Creates a product through the API and answers its variant id.
  std::string create(std::string_view body) {
    json::Value v = ok_json("POST", "/api/products", body);
    const json::Value* id = v.find("variant_id");
    return id && id->is_string() ? id->as_string() : std::string();
  }

  // The product id (stock-ledger key) of a stored item.
  std::string product_id_of(const std::string& variant_id) {
    auto db = state_->db.lock();
    return storage::get_catalog_item(*db, variant_id).value().value().product_id;
  }

  // On hand of the item at the current store.
  int64_t stock_of(const std::string& variant_id) {
    const std::string pid = product_id_of(variant_id);
    auto db = state_->db.lock();
    return storage::get_on_hand(*db, pid, api::id_text(api::current_store_id(*state_))).value();
  }

  // Writes one stock movement of the item at the current store, dated `at_ms` (now if 0).
  void add_stock(const std::string& variant_id, int64_t delta,
                 storage::MovementReason reason = storage::MovementReason::kRestock,
                 uint64_t at_ms = 0) {
    const std::string pid = product_id_of(variant_id);
    if (at_ms == 0) {
      auto written = api::run_write(*state_, [&](api::WriteScope& w) {
        return inventory::record_inventory_movement(w, api::parse_id(pid).value(),
                                                    api::current_store_id(*state_), delta, reason);
      });
      ASSERT_TRUE(written.has_value()) << written.error().message;
      return;
    }
    // A dated movement, as the ledger would hold one written back then.
    auto db = state_->db.lock();
    api::IdContext ids = state_->id_counter.take_context();
    storage::NewMovement m;
    m.id = api::next_id(ids);
    m.idempotency_key = "mv-" + api::id_text(m.id);
    m.product_id = api::parse_id(pid).value();
    m.location_id = api::current_store_id(*state_);
    m.delta = delta;
    m.hlc = {at_ms, 0};
    m.reason = reason;
    m.created_ms = static_cast<int64_t>(at_ms);
    ASSERT_TRUE(storage::record_movement(
        *db, m, storage::outbox_entry_for(m, api::next_id(ids), api::kTenantId, {})));
    api::note_outside_write(*state_, *db);
  }

  // Runs one statement on the database (fixtures, fault injection).
  void exec(std::string_view sql) {
    auto db = state_->db.lock();
    ASSERT_TRUE(db->execute_batch(sql).has_value()) << sql;
    api::note_outside_write(*state_, *db);
  }

  int64_t count(std::string_view sql) {
    auto db = state_->db.lock();
    return storage::query_i64(*db, sql).value();
  }

  // The rows of a one-column query as text: integers in decimal, NULL as "NULL".
  std::vector<std::string> column(std::string_view sql) {
    auto db = state_->db.lock();
    auto rows = storage::query_all<std::string>(
        *db, sql, [](const storage::Statement& st) -> storage::Result<std::string> {
          if (st.column_is_null(0)) return std::string("NULL");
          if (auto i = st.column_i64(0)) return std::to_string(*i);
          return st.column_text(0);
        });
    EXPECT_TRUE(rows.has_value()) << sql;
    return rows.value_or(std::vector<std::string>{});
  }

 private:
  void add_session(const std::string& id, const std::string& role, std::string_view token) {
    auto db = state_->db.lock();
    storage::UserRow u{id, "Usuario " + role, role, "sin-pin", role, true};
    ASSERT_TRUE(storage::insert_user(*db, u, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1)
                    .value_or(false));
    ASSERT_TRUE(storage::insert_session(*db, api::session_key(token), id, 1, 4'000'000'000'000)
                    .has_value());
    api::note_outside_user_write(*state_, *db);
  }

  TempDir dir_;
  std::shared_ptr<app::AppState> app_;
  std::shared_ptr<api::CoreState> state_;
  std::shared_ptr<http::Service> service_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

// A test over one CatalogServer, with the request shorthands the HTTP-level tests share.
class ServerTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kAdmin = CatalogServer::kAdmin;
  static constexpr std::string_view kCajero = CatalogServer::kCajero;

  ClientResponse get(std::string_view path, std::string_view token = kAdmin) {
    return server_.call("GET", path, std::nullopt, token);
  }
  ClientResponse send(std::string_view method, std::string_view path, std::string_view body,
                      std::string_view token = kAdmin) {
    return server_.call(method, path, body, token);
  }
  json::Value ok(std::string_view method, std::string_view path,
                 std::optional<std::string_view> body = std::nullopt,
                 std::string_view token = kAdmin) {
    return server_.ok_json(method, path, body, token);
  }
  std::vector<std::string> column(std::string_view sql) { return server_.column(sql); }

  CatalogServer server_;
};

// The member `key` of an object as an integer (0 when absent or not one).
inline int64_t int_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->get_i64().value_or(0) : 0;
}

inline std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

}  // namespace zelmor::testing
