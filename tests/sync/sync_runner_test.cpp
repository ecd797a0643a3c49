// The node's own sync run: its central as an administrator sets it, runs between two real
// servers in this process (a till and its central), and the runner's bodies, cursors,
// refusals and timer against a stand-in central.
#include "sync/sync_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/error.h"
#include "catalog/catalog_server.h"
#include "programs/app_state.h"
#include "support/read_only_folder.h"

namespace zelmor::testing {
namespace {

using namespace std::chrono_literals;

bool bool_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

std::string central_body(const std::string& url, const std::string& key) {
  return R"({"url":")" + url + R"(","key":")" + key + R"("})";
}

class SyncCentral : public ServerTest {};

constexpr const char* kUserInUrl =
    "La URL del central no lleva usuario ni contraseña: escribe solo la dirección (la clave va "
    "en su propio campo)";

// The central as an administrator sets it: the address checked and kept without its "/", the
// key kept and never shown; no one else sets or reads it.
TEST_F(SyncCentral, AnAdministratorSetsItAndNoAnswerShowsTheKey) {
  EXPECT_EQ(json::to_json(ok("GET", "/api/sync/central")),
            R"({"has_key":false,"name":"","url":""})");
  struct Case {
    const char* body;
    int status;
    const char* answer;  // the refusal's text, or the answer on 200
  };
  const Case kCases[] = {
      {R"({"url":"ftp://central.example.com","key":"abc"})", 400,
       "La URL del central debe empezar con http:// o https://"},
      {R"({"url":"central.local:3210","key":"abc"})", 400,
       "La URL del central debe empezar con http:// o https://"},
      {R"j({"url":"javascript:alert(1)","key":"abc"})j", 400,
       "La URL del central debe empezar con http:// o https://"},
      {R"({"url":"http://","key":"abc"})", 400,
       "La URL del central debe empezar con http:// o https://"},
      {R"({"url":"http://192.168.1.10:3210"})", 400,
       "Escribe la clave de sincronización del central"},
      {R"({"url":"http://192.168.1.10:3210","key":"  "})", 400,
       "Escribe la clave de sincronización del central"},
      {R"({"url":"http://192.168.1.10:3210","key":"con espacio"})", 400,
       "la clave de sincronización son letras y números, sin espacios (hasta 200)"},
      {R"({"url":"http://192.168.1.10:3210","key":"a\nb"})", 400,
       "la clave de sincronización son letras y números, sin espacios (hasta 200)"},
      // Every role reads the address in the status: no user or password goes in it.
      {R"({"url":"http://ana:secreto@192.168.1.10:3210","key":"abc"})", 400, kUserInUrl},
      {R"({"url":"https://ana@central.example.com/","key":"abc"})", 400, kUserInUrl},
      {R"({"url":" http://192.168.1.10:3210// ","key":" clave1 ","name":" Caja 2 "})", 200,
       R"({"has_key":true,"name":"Caja 2","url":"http://192.168.1.10:3210"})"},
      // Left off, the key and the name stay; a new address keeps them too; an "@" past the
      // host is the path's.
      {R"({"url":"https://central.example.com/x@y"})", 200,
       R"({"has_key":true,"name":"Caja 2","url":"https://central.example.com/x@y"})"},
      {R"({"url":"","name":"Mostrador"})", 200, R"({"has_key":false,"name":"Mostrador","url":""})"},
  };
  for (const Case& c : kCases) {
    ClientResponse r = send("PUT", "/api/sync/central", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  ok("PUT", "/api/sync/central", central_body("http://192.168.1.10:3210", "clave1"));
  EXPECT_EQ(column("SELECT url || '|' || sync_key FROM sync_central"),
            std::vector<std::string>{"http://192.168.1.10:3210|clave1"});
  const std::string shown = json::to_json(ok("GET", "/api/sync/central"));
  EXPECT_EQ(shown, R"({"has_key":true,"name":"Mostrador","url":"http://192.168.1.10:3210"})");
  EXPECT_EQ(json::to_json(ok("GET", "/api/sync/status")).find("clave1"), std::string::npos);

  for (const char* method : {"GET", "PUT"}) {
    const std::optional<std::string_view> body =
        std::string_view(method) == "PUT"
            ? std::optional<std::string_view>(R"({"url":"http://10.0.0.9","key":"x"})")
            : std::nullopt;
    EXPECT_EQ(server_.call(method, "/api/sync/central", body, kCajero).status, 403) << method;
    EXPECT_EQ(server_.call(method, "/api/sync/central", body, "").status, 401) << method;
  }
  EXPECT_EQ(shown, json::to_json(ok("GET", "/api/sync/central")));
}

TEST_F(SyncCentral, ARunWithoutACentralOrWithAnUnreachableOne) {
  ClientResponse none = server_.call("POST", "/api/sync/run", std::nullopt, kCajero);
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body,
            "esta caja no tiene central: escribe su URL y su clave en Configuración → Esta caja y "
            "red");
  EXPECT_EQ(server_.call("POST", "/api/sync/run", std::nullopt, "").status, 401);

  // Nothing listens on port 1.
  ok("PUT", "/api/sync/central", central_body("http://127.0.0.1:1", "clave1"));
  json::Value failed = ok("POST", "/api/sync/run", std::nullopt, kCajero);
  EXPECT_FALSE(bool_of(failed, "ok"));
  EXPECT_TRUE(text_of(failed, "error").starts_with("no se pudo llegar al central: "))
      << json::to_json(failed);
  EXPECT_EQ(int_of(failed, "sent"), 0);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_cursor WHERE direction = 'push' AND seq > 0"), 0);
  json::Value status = ok("GET", "/api/sync/status", std::nullopt, kCajero);
  EXPECT_EQ(text_of(status, "central"), "http://127.0.0.1:1");
  EXPECT_EQ(json::to_json(*status.find("last")), json::to_json(failed));
  EXPECT_FALSE(bool_of(status, "running"));
}

// A data reset on a till with a central would leave the two disagreeing for good: refused,
// nothing wiped, until the central is removed.
TEST_F(SyncCentral, ADataResetWaitsUntilTheCentralIsRemoved) {
  const std::string sold = server_.create(R"({"name":"Pan","price_minor":900})");
  ok("POST", "/api/sales",
     R"({"items":[{"variant_id":")" + sold + R"(","qty":1}],"cash_received_minor":1000})");
  ok("PUT", "/api/sync/central", central_body("http://192.168.1.10:3210", "clave1"));
  ClientResponse refused = server_.call("POST", "/api/admin/reset", std::nullopt, kAdmin);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body,
            "Esta caja sincroniza con un central, que guarda sus ventas y su stock: borrar los "
            "datos aquí los dejaría distintos para siempre. Quita primero el central en "
            "Configuración → Esta caja y red (borra la URL del central y guarda).");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale"), 1);
  ok("PUT", "/api/sync/central", R"({"url":""})");
  ok("POST", "/api/admin/reset");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale"), 0);
}

// A till and its central, each a real server in this process; the till's cashier runs the sync.
class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    till_.ok_json("PUT", "/api/sync/central",
                  central_body("http://127.0.0.1:" + std::to_string(central_.port()),
                               central_.state().sync_key.copy().key));
  }
  json::Value run() {
    return till_.ok_json("POST", "/api/sync/run", std::nullopt, CatalogServer::kCajero);
  }
  int64_t log_size(CatalogServer& s) { return s.count("SELECT COUNT(*) FROM change_log"); }

  CatalogServer till_;
  CatalogServer central_;
};

TEST_F(TwoServers, ARunSendsTheTillsFeedAndAppliesTheCentrals) {
  const std::string pan = till_.create(R"({"name":"Pan dulce","price_minor":900})");
  const std::string arroz = central_.create(R"({"name":"Arroz 1 kg","price_minor":3200})");
  const int64_t till_log = log_size(till_);
  const int64_t central_log = log_size(central_);

  json::Value first = run();
  EXPECT_TRUE(bool_of(first, "ok")) << json::to_json(first);
  EXPECT_EQ(int_of(first, "sent"), till_log);
  // The central's feed holds what it just took from the till too.
  EXPECT_EQ(int_of(first, "received"), central_log + till_log);
  EXPECT_EQ(text_of(first, "central"), "http://127.0.0.1:" + std::to_string(central_.port()));
  EXPECT_EQ(till_.count("SELECT COUNT(*) FROM catalog_item WHERE id = '" + arroz + "'"), 1);
  EXPECT_EQ(central_.count("SELECT COUNT(*) FROM catalog_item WHERE id = '" + pan + "'"), 1);
  // The till lists the central's product at once.
  bool listed = false;
  const json::Value list = till_.ok_json("GET", "/api/products");
  for (const json::Value& item : *list.get_array()) {
    listed = listed || text_of(item, "variant_id") == arroz;
  }
  EXPECT_TRUE(listed);

  // The cursors stand past what moved: what came back is sent once more (the central skips
  // it), then nothing moves.
  EXPECT_EQ(till_.count("SELECT seq FROM sync_cursor WHERE direction = 'pull'"), log_size(central_));
  json::Value second = run();
  EXPECT_EQ(int_of(second, "sent"), central_log);
  EXPECT_EQ(int_of(second, "received"), 0);
  json::Value third = run();
  EXPECT_TRUE(bool_of(third, "ok"));
  EXPECT_EQ(int_of(third, "sent") + int_of(third, "received"), 0) << json::to_json(third);
  EXPECT_EQ(log_size(central_), central_log + till_log);
}

// What the central holds and refused of the till's records reaches the till's status at every
// run, also a run that sends nothing: the push that carried them answered long ago.
TEST_F(TwoServers, TheTillSeesWhatTheCentralHoldsOfItsRecords) {
  run();
  const std::string till = till_.state().node_id;
  central_.exec(
      "INSERT INTO sync_held (op_id, node_id, tenant_id, entity, entity_id, op, payload, "
      "hlc, schema_version, waits, waits_for, reason, ahead_ms, held_ms) VALUES "
      "('op-h', '" +
      till +
      "', 't', 'product', 'p', 'upsert', '{}', '9', 1, 'clock', '', "
      "'adelantado', 7500000, 1)");
  central_.exec(
      "INSERT INTO sync_refused (op_id, node_id, entity, reason, ahead_ms, refused_ms) "
      "VALUES ('op-r', '" +
      till +
      "', 'customer', 'no cuadra', 0, 1), "
      "('op-o', 'otro-nodo', 'customer', 'de otro', 0, 2)");
  struct Case {
    const char* name;
    const char* central_sql;
    int64_t held, ahead_ms, refused;
    const char* reason;
    const char* refused_reason;
  };
  const Case kCases[] = {
      {"held and refused", "", 1, 7500000, 1, "adelantado", "no cuadra"},
      {"applied since", "DELETE FROM sync_held", 0, 0, 1, "", "no cuadra"},
  };
  for (const Case& c : kCases) {
    if (*c.central_sql) central_.exec(c.central_sql);
    json::Value summary = run();
    ASSERT_TRUE(bool_of(summary, "ok")) << c.name << ": " << json::to_json(summary);
    const json::Value* at = summary.find("at_central");
    ASSERT_TRUE(at != nullptr && at->is_object()) << c.name << ": " << json::to_json(summary);
    EXPECT_EQ(int_of(*at, "held"), c.held) << c.name;
    EXPECT_EQ(int_of(*at, "ahead_ms"), c.ahead_ms) << c.name;
    EXPECT_EQ(text_of(*at, "reason"), c.reason) << c.name;
    EXPECT_EQ(int_of(*at, "refused"), c.refused) << c.name;
    EXPECT_EQ(text_of(*at, "refused_reason"), c.refused_reason) << c.name;
    const json::Value status = till_.ok_json("GET", "/api/sync/status");
    const json::Value* last = status.find("last");
    ASSERT_TRUE(last != nullptr && last->find("at_central") != nullptr) << c.name;
    EXPECT_EQ(json::to_json(*last->find("at_central")), json::to_json(*at)) << c.name;
  }
}

constexpr std::string_view kNodeAnswer =
    R"({"branch":"Matriz","business_name":"Abarrotes","name":"","node_id":"central"})";

// A stand-in central: says who it is, answers every other call from `answer`, and keeps what
// it was sent.
struct FakeCentral {
  struct Seen {
    std::string method;
    std::string url;
    std::string key;
    std::string body;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  std::function<webclient::Answer(const webclient::Call&)> answer;

  sync::Fetch fetch() {
    return [this](const webclient::Call& c) -> std::expected<webclient::Answer, std::string> {
      std::scoped_lock lock(mutex);
      std::string key;
      for (const auto& [name, value] : c.headers) {
        if (name == "X-Sync-Key") key = value;
      }
      seen.push_back({std::string(c.method), std::string(c.url), key, std::string(c.body)});
      if (std::string_view(c.url).ends_with("/api/node")) {
        return webclient::Answer{200, std::string(kNodeAnswer)};
      }
      return answer(c);
    };
  }
  size_t calls() {
    std::scoped_lock lock(mutex);
    return seen.size();
  }
};

constexpr std::string_view kEmptyFeed = R"({"changes":[],"count":0,"node_id":"central"})";

webclient::Answer accepting(const webclient::Call& c) {
  if (c.method == "POST") return {200, R"({"accepted":0,"max_seq":0,"node_id":"central","refused":0,"refusals":[]})"};
  return {200, std::string(kEmptyFeed)};
}

class RunnerWithStandIn : public ServerTest {
 protected:
  sync::SyncRunner runner() {
    return sync::SyncRunner(server_.app().core, {}, central_.fetch());
  }
  void set_central() { ok("PUT", "/api/sync/central", central_body("http://10.0.0.9:3210", "k1")); }
  // `n` customers with 2,500 characters of notes each, as another node's records.
  void fill(int from, int n) {
    std::string body = R"({"changes":[)";
    for (int i = from; i < from + n; ++i) {
      const std::string id = "bk-" + std::to_string(i);
      if (i > from) body += ",";
      body += R"({"op_id":")" + id + R"(","node_id":"nodo-c","entity":"customer","entity_id":")" +
              id + R"(","op":"upsert","payload":{"id":")" + id + R"(","name":"C","notes":")" +
              std::string(2500, 'n') + R"("}})";
    }
    ASSERT_EQ(server_.peer_call("POST", "/api/sync/push", body + "]}").status, 200);
  }
  FakeCentral central_;
};

// A backlog crosses in one run, page after page, in bodies under the central's limit, each
// with the key; the push cursor moves past what the central took.
TEST_F(RunnerWithStandIn, ABacklogCrossesInOneRunInBodiesThatFit) {
  set_central();
  for (int from = 0; from < 3000; from += 500) fill(from, 500);
  const int64_t log = server_.count("SELECT COUNT(*) FROM change_log");
  central_.answer = accepting;
  sync::SyncRunner r = runner();
  std::optional<sync::RunSummary> first = r.run_now();
  ASSERT_TRUE(first && first->ok) << (first ? first->error : "none");
  EXPECT_EQ(first->sent, log);
  EXPECT_FALSE(first->more);
  EXPECT_EQ(first->central_name, "Abarrotes · Matriz");
  size_t bodies = 0;
  for (const FakeCentral::Seen& s : central_.seen) {
    EXPECT_EQ(s.key, "k1");
    if (s.method != "POST") continue;
    ++bodies;
    EXPECT_EQ(s.url, "http://10.0.0.9:3210/api/sync/push");
    EXPECT_LE(s.body.size(), sync::kRunBodyBytes);
  }
  EXPECT_GE(bodies, 4u);
  // The pull names this node and its branch, so the central says what it holds of its records
  // and can name it.
  EXPECT_EQ(central_.seen.back().url,
            "http://10.0.0.9:3210/api/sync/pull?since=0&limit=2000&node=" +
                server_.state().node_id + "&name=&branch=Sucursal%20Centro");
  // Kept under the central's node id.
  EXPECT_EQ(server_.count("SELECT seq FROM sync_cursor WHERE direction = 'push' AND peer = 'central'"),
            server_.count("SELECT MAX(seq) FROM change_log"));
  EXPECT_EQ(r.run_now()->sent, 0);
}

// How the central's answers end a run, and what the run keeps of them.
TEST_F(RunnerWithStandIn, TheCentralsRefusalsAndCountsReachTheSummary) {
  set_central();
  fill(0, 3);
  struct Case {
    const char* name;
    long push_status;
    std::string push_body;
    std::string feed_body;
    bool ok;
    std::string error;
    int64_t push_cursor_moved;  // 1: past the three records
  };
  const Case kCases[] = {
      {"key refused", 401, "clave de sincronización incorrecta", "", false,
       "el central rechazó esta caja: clave de sincronización incorrecta", 0},
      {"locked", 429, "Demasiados intentos. Espera unos segundos.", "", false,
       "el central rechazó esta caja: Demasiados intentos. Espera unos segundos.", 0},
      {"push failed", 500, "disco lleno", "", false, "el central respondió HTTP 500: disco lleno",
       0},
      {"not a node", 200, "<!doctype html>", "", false,
       "el central no respondió como un nodo de Zelmor POS", 0},
      {"feed unreadable", 200, R"({"accepted":3})", R"({"changes":[{"op_id":1}]})", false,
       "el central respondió una lista de cambios que esta caja no lee", 1},
      // A record of another node whose payload does not read: nothing of the page applies.
      {"feed payload unreadable", 200, R"({"accepted":3})",
       R"({"changes":[{"entity":"store","entity_id":"s-1","node_id":"otra","op":"upsert","op_id":"o-1","payload":{"a":1e999},"seq":1}]})",
       false, "el central respondió una lista de cambios que esta caja no lee", 1},
      {"feed not a node", 200, R"({"accepted":3})", "<!doctype html>", false,
       "el central no respondió como un nodo de Zelmor POS", 1},
      // A page in a record's array form, or with bytes after it, is no central's page.
      {"feed as an array", 200, R"({"accepted":3})", "[[]]", false,
       "el central no respondió como un nodo de Zelmor POS", 1},
      {"feed with more after it", 200, R"({"accepted":3})", R"({"changes":[]} {})", false,
       "el central no respondió como un nodo de Zelmor POS", 1},
      {"held and refused", 200,
       R"({"accepted":1,"held":1,"holds":[{"op_id":"bk-1","reason":"adelantado"}],"refused":1,"refusals":[{"op_id":"bk-2","reason":"no cuadra"}]})",
       std::string(kEmptyFeed), true, "", 1},
  };
  for (const Case& c : kCases) {
    server_.exec("DELETE FROM sync_cursor");
    central_.answer = [&](const webclient::Call& call) -> webclient::Answer {
      if (call.method == "POST") return {c.push_status, c.push_body};
      // The look at the feed before the run sends anything.
      if (call.url.find("&limit=1&") != std::string_view::npos) return {200, std::string(kEmptyFeed)};
      return {200, c.feed_body};
    };
    sync::SyncRunner r = runner();
    std::optional<sync::RunSummary> s = r.run_now();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->ok, c.ok) << c.name;
    EXPECT_EQ(s->error, c.error) << c.name;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_cursor WHERE direction = 'push' AND seq > 0"),
              c.push_cursor_moved)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(s->held, 1);
      EXPECT_EQ(s->refused, 1);
      ASSERT_EQ(s->reasons.size(), 2u);
      EXPECT_EQ(s->reasons[0].reason, "no cuadra");
      EXPECT_EQ(s->reasons[0].at, "central");
      EXPECT_EQ(s->reasons[1].op_id, "bk-1");
      EXPECT_FALSE(s->at_central) << "a feed without \"yours\" (an older central) says nothing";
    }
  }
}

// A till whose folder turned read-only: its run stops where it would write, in the cashier's
// read-only words, and its cursor stays. Needs root for the bind mount; skips without.
TEST_F(RunnerWithStandIn, AReadOnlyFolderIsToldInTheRunsError) {
  set_central();
  fill(0, 2);
  central_.answer = accepting;
  sync::SyncRunner r = runner();
  ReadOnlyFolder read_only(
      std::filesystem::path(server_.state().db.lock()->file_path()).parent_path().string());
  if (!read_only.read_only()) GTEST_SKIP() << "a read-only bind mount needs root";
  std::optional<sync::RunSummary> s = r.run_now();
  read_only.writable();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->ok);
  EXPECT_TRUE(s->error.starts_with("no se pudo guardar el cursor: " +
                                   std::string(api::kReadOnlyText)))
      << s->error;
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_cursor WHERE seq > 0"), 0);
}

// Cursors kept under the central's address, before they were kept per central node, carry
// over at the first run: nothing the central took goes again.
TEST_F(RunnerWithStandIn, CursorsKeptUnderTheAddressCarryOver) {
  set_central();
  fill(0, 10);
  const int64_t top = server_.count("SELECT MAX(seq) FROM change_log");
  server_.exec("INSERT INTO sync_cursor (peer, direction, seq) VALUES ('http://10.0.0.9:3210', "
               "'push', " + std::to_string(top - 3) + ")");
  central_.answer = accepting;
  sync::SyncRunner r = runner();
  std::optional<sync::RunSummary> s = r.run_now();
  ASSERT_TRUE(s && s->ok) << (s ? s->error : "none");
  EXPECT_EQ(s->sent, 3);
  EXPECT_EQ(s->notice, "");
  EXPECT_EQ(server_.count("SELECT seq FROM sync_cursor WHERE peer = 'central' AND direction = 'push'"),
            top);
  EXPECT_EQ(column("SELECT node_id FROM sync_central"), std::vector<std::string>{"central"});
}

// A call that came while a run was in flight (it waited for the lane) gets that run's summary
// and starts none; a later call starts a run only once the gap since the last call's run has
// passed.
TEST_F(RunnerWithStandIn, CallsJoinTheRunTheyCameDuringAndStartOneRunPerGap) {
  set_central();
  central_.answer = accepting;
  sync::SyncRunner r(server_.app().core, {}, central_.fetch(), 400ms);
  const auto arrived = std::chrono::steady_clock::now();
  std::optional<sync::RunSummary> first = r.run_for_call(arrived);
  ASSERT_TRUE(first && first->ok) << (first ? first->error : "none");
  const size_t one_run = central_.calls();
  std::optional<sync::RunSummary> joined = r.run_for_call(arrived);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->started_ms, first->started_ms);
  EXPECT_EQ(central_.calls(), one_run);
  std::optional<sync::RunSummary> next = r.run_for_call(std::chrono::steady_clock::now());
  ASSERT_TRUE(next && next->ok);
  EXPECT_GE(std::chrono::steady_clock::now() - arrived, 400ms);
  EXPECT_EQ(central_.calls(), 2 * one_run);
}

// The timer runs while a central is set, and stops with the runner.
TEST_F(RunnerWithStandIn, TheTimerRunsOnlyWhileACentralIsSet) {
  central_.answer = accepting;
  {
    sync::SyncRunner r = runner();
    r.start_timer(20ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(central_.calls(), 0u);
    set_central();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (central_.calls() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(central_.calls(), 4u);
    ASSERT_TRUE(r.last().has_value());
    EXPECT_TRUE(r.last()->ok);
  }
  const size_t after = central_.calls();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(central_.calls(), after);
}

}  // namespace
}  // namespace zelmor::testing
