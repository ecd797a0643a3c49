// Two live nodes: two pos-api processes, each on its own database and port, started once for
// the suite. A till node A and a central node B exchange their changes the way the till page
// does it: per run, A's feed from the push cursor (at most 2000) is pushed to B, then B's feed
// from the pull cursor (at most 2000) is pushed to A, and both cursors are stored only when
// the whole run succeeded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/database.h"
#include "support/spawn_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zelmor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kBatch = 2000;  // the page's batch size per direction

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Where the nodes keep their databases: a memory-backed folder when the machine has one, since
// a push commits each record alone and the backlog below is thousands of disk syncs.
std::filesystem::path data_parent() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

json::Value parse(const std::string& text) {
  auto v = json::parse_json(text);
  return v ? std::move(*v) : json::Value();
}

// One pos-api process over a database of its own, with its first administrator signed in.
class Node {
 public:
  explicit Node(const std::string& business) {
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) start(business, free_port());
    if (port_ == 0) throw std::runtime_error("pos-api did not start: " + read_file(out_));
    ClientResponse r = call("POST", "/api/auth/login", R"({"username":"lupita","pin":"1234"})");
    const json::Value answer = parse(r.body);
    const json::Value* token = answer.find("token");
    if (r.status != 200 || token == nullptr || !token->is_string()) {
      stop();  // no destructor runs for a constructor that throws
      throw std::runtime_error("login: " + r.body);
    }
    token_ = token->as_string();
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() { stop(); }

  ClientResponse call(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token_.empty()) headers.emplace_back("Authorization", "Bearer " + token_);
    if (body) headers.emplace_back("Content-Type", "application/json");
    // A push commits each record alone: a batch of thousands waits on as many disk syncs.
    Connection c(port_, 120);
    c.send(request_text(method, path, headers, body));
    return c.read(false);
  }

  // The answer of a call that must succeed, as a document.
  json::Value ok(std::string_view method, std::string_view path,
                 std::optional<std::string_view> body = std::nullopt) {
    ClientResponse r = call(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    return parse(r.body);
  }

  // The rows of a query on this node's database (read beside the running server), each row's
  // columns joined by "|", NULL as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    auto db = storage::open_connection(db_path_);
    EXPECT_TRUE(db.has_value());
    if (!db) return {};
    auto out = storage::query_all<std::string>(
        *db, sql, [](const storage::Statement& st) -> storage::Result<std::string> {
          std::string line;
          for (int c = 0; c < st.column_count(); ++c) {
            if (c > 0) line += "|";
            if (st.column_is_null(c)) {
              line += "NULL";
            } else if (auto i = st.column_i64(c)) {
              line += std::to_string(*i);
            } else {
              line += st.column_text(c).value_or("<?>");
            }
          }
          return line;
        });
    EXPECT_TRUE(out.has_value()) << sql;
    return out.value_or(std::vector<std::string>{});
  }
  int64_t count(const std::string& sql) {
    std::vector<std::string> r = rows(sql);
    return r.size() == 1 ? std::stoll(r.front()) : -1;
  }

 private:
  void start(const std::string& business, uint16_t port) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    db_path_ = dir_.file("pos.db");
    out_ = dir_.path() / "out.txt";
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    vars.push_back("CAJA_DB=" + db_path_);
    vars.push_back("BUSINESS_NAME=" + business);
    vars.push_back("SEED_ADMIN_NAME=Lupita Ruiz");
    vars.push_back("SEED_ADMIN_PIN=1234");
    pid_ = spawn_program({POS_API_PATH, "--listen", listen}, std::move(vars), out_, {});
    // Listening once it says so; a port taken in the meantime ends the process.
    const std::string ready = "pos-api escuchando en http://" + listen + "/";
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      if (read_file(out_).find(ready) != std::string::npos) {
        port_ = port;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    stop();
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TempDir dir_{data_parent()};
  std::string db_path_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string token_;
};

// The two cursors of one central, as the page keeps them.
struct Cursors {
  int64_t push = 0;
  int64_t pull = 0;
};

struct SyncRun {
  bool ok = false;
  int64_t pushed = 0;
  int64_t pulled = 0;
};

// Reads `from`'s feed after `since` (at most one batch) and pushes it unchanged to `to`.
// The highest seq sent, or none when the push was refused.
std::optional<int64_t> move_batch(Node& from, std::string_view feed, int64_t since, Node& to,
                                  int64_t& moved) {
  json::Value page = from.ok("GET", std::string(feed) + "?since=" + std::to_string(since) +
                                        "&limit=" + std::to_string(kBatch));
  const json::Value* changes = page.find("changes");
  if (changes == nullptr || changes->get_array() == nullptr) return std::nullopt;
  int64_t top = since;
  for (const json::Value& c : *changes->get_array()) {
    top = std::max(top, c.find("seq")->get_i64().value_or(0));
  }
  moved = static_cast<int64_t>(changes->get_array()->size());
  if (moved > 0) {
    ClientResponse r =
        to.call("POST", "/api/sync/push", "{\"changes\":" + json::to_json(*changes) + "}");
    if (r.status != 200) return std::nullopt;
  }
  return top;
}

// One sync run of `till` against `central`.
SyncRun sync_run(Node& till, Node& central, Cursors& cursors) {
  SyncRun run;
  std::optional<int64_t> push =
      move_batch(till, "/api/sync/changes", cursors.push, central, run.pushed);
  if (!push) return run;
  std::optional<int64_t> pull =
      move_batch(central, "/api/sync/pull", cursors.pull, till, run.pulled);
  if (!pull) return run;
  cursors = {*push, *pull};  // stored only once the whole run succeeded
  run.ok = true;
  return run;
}

class TwoNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = std::make_unique<Node>("Abarrotes Lupita");
    b_ = std::make_unique<Node>("Central Lupita");
  }
  static void TearDownTestSuite() {
    a_.reset();
    b_.reset();
  }

  // Runs until a run moves nothing; the number of runs that moved something.
  static int drain() {
    int runs = 0;
    for (;;) {
      SyncRun r = sync_run(*a_, *b_, cursors_);
      EXPECT_TRUE(r.ok);
      if (!r.ok || (r.pushed == 0 && r.pulled == 0)) return runs;
      ++runs;
    }
  }

  static std::string product(Node& n, const std::string& body) {
    return text_of_json(n.ok("POST", "/api/products", body), "variant_id");
  }
  static std::string text_of_json(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
  }
  // The product list entry of `variant_id` on `n`: "name|price_minor", or "" when absent.
  static std::string listed(Node& n, const std::string& variant_id) {
    json::Value list = n.ok("GET", "/api/products");
    for (const json::Value& item : *list.get_array()) {
      if (text_of_json(item, "variant_id") == variant_id) {
        return text_of_json(item, "name") + "|" +
               std::to_string(item.find("price_minor")->get_i64().value_or(0));
      }
    }
    return "";
  }

  static std::unique_ptr<Node> a_;
  static std::unique_ptr<Node> b_;
  static Cursors cursors_;
};

std::unique_ptr<Node> TwoNodes::a_;
std::unique_ptr<Node> TwoNodes::b_;
Cursors TwoNodes::cursors_;

// What A wrote, as both nodes hold it (the creation time of a received movement is 0 by
// design, so it is left out).
const char* const kReplicated[] = {
    "SELECT id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, status, total, "
    "created_ms, customer_id, location_id FROM sale ORDER BY id",
    "SELECT id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, name_snapshot, qty, "
    "unit_price, line_total FROM sale_line ORDER BY id",
    "SELECT id, tenant_id, idempotency_key, hlc, sale_id, method, amount, reference FROM payment "
    "ORDER BY id",
    "SELECT id, tenant_id, idempotency_key, hlc, product_id, location_id, delta, reason "
    "FROM inventory_movement ORDER BY id",
    "SELECT id, name, phone, notes, hlc FROM customer ORDER BY id",
    "SELECT id, name, address, is_default, hlc FROM store_location WHERE name = 'Sucursal Norte'",
    "SELECT id, product_id, sku, name, price_minor, sold_by, hlc FROM catalog_item ORDER BY id",
};

TEST_F(TwoNodes, TheCentralGetsExactlyWhatTheTillWroteAndEchoesDieOut) {
  drain();
  const int64_t sales_before = b_->count("SELECT COUNT(*) FROM sale");
  const std::string refresco =
      product(*a_, R"({"name":"Refresco 600 ml","price_minor":1800,"initial_stock_milli":24000})");
  const std::string chicle = product(
      *a_, R"({"name":"Chicle","price_minor":150,"sold_by":"piece","initial_stock_milli":50000})");
  a_->ok("POST", "/api/stores", R"({"name":"Sucursal Norte","address":"Av. Juárez 12"})");
  a_->ok("POST", "/api/sales",
         R"({"items":[{"variant_id":")" + refresco + R"(","qty":2}],"cash_received_minor":5000})");
  a_->ok("POST", "/api/sales",
         R"({"items":[{"variant_id":")" + refresco + R"(","qty":1},{"variant_id":")" + chicle +
             R"(","qty":4}],"payments":[{"method":"card","amount_minor":1000,"reference":"4421"},)"
             R"({"method":"cash","amount_minor":2000}]})");
  a_->ok("POST", "/api/customers", R"({"name":"Doña Mari","phone":"5512345678"})");
  ASSERT_EQ(b_->count("SELECT COUNT(*) FROM sale"), sales_before);

  SyncRun first = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(first.ok);
  EXPECT_GT(first.pushed, 0);
  for (const char* sql : kReplicated) {
    const std::vector<std::string> here = a_->rows(sql);
    EXPECT_FALSE(here.empty()) << sql;
    EXPECT_EQ(b_->rows(sql), here) << sql;
  }
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM sale"), sales_before + 2);
  // Each node names itself; A's own records carry its id, and the central serves what it
  // received under the maker's id.
  json::Value node = a_->ok("GET", "/api/node");
  const std::string a_id = text_of_json(node, "node_id");
  EXPECT_EQ(text_of_json(node, "business_name"), "Abarrotes Lupita");
  EXPECT_TRUE(a_id.ends_with("0707")) << a_id;
  EXPECT_NE(text_of_json(b_->ok("GET", "/api/node"), "node_id"), a_id);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM change_log WHERE node_id = '" + a_id + "'"),
            a_->count("SELECT COUNT(*) FROM change_log WHERE node_id = '" + a_id + "'"));
  // The echoes B sent back were all known to A: A's log did not grow.
  EXPECT_EQ(a_->count("SELECT MAX(seq) FROM change_log"), cursors_.push);

  // The same batch pushed again is accepted by no one and changes nothing.
  json::Value batch = a_->ok("GET", "/api/sync/changes?since=0&limit=2000");
  const std::string body = "{\"changes\":" + json::to_json(*batch.find("changes")) + "}";
  const std::vector<std::string> log_before = b_->rows("SELECT op_id FROM change_log ORDER BY seq");
  json::Value again = b_->ok("POST", "/api/sync/push", body);
  EXPECT_EQ(again.find("accepted")->get_i64(), 0);
  EXPECT_EQ(b_->rows("SELECT op_id FROM change_log ORDER BY seq"), log_before);
  for (const char* sql : kReplicated) EXPECT_EQ(b_->rows(sql), a_->rows(sql)) << sql;

  // The next run has nothing to move either way.
  SyncRun second = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.pushed, 0);
  EXPECT_EQ(second.pulled, 0);
}

TEST_F(TwoNodes, AnOlderProductEditLosesToTheNewerOneOnBothNodes) {
  const std::string vid = product(*a_, R"({"name":"Galletas","price_minor":2000})");
  drain();
  ASSERT_EQ(listed(*b_, vid), "Galletas|2000");

  a_->ok("PUT", "/api/products/" + vid, R"({"name":"Galletas de A","price_minor":2100})");
  // The central's edit comes later: its stamp is of a later millisecond.
  std::this_thread::sleep_for(5ms);
  b_->ok("PUT", "/api/products/" + vid, R"({"name":"Galletas de B","price_minor":2200})");
  drain();
  EXPECT_EQ(listed(*a_, vid), "Galletas de B|2200");
  EXPECT_EQ(listed(*b_, vid), "Galletas de B|2200");
}

TEST_F(TwoNodes, ABacklogOverOneBatchTakesTwoRuns) {
  drain();
  // 2500 changes of another till land on A in one push.
  std::string body = R"({"changes":[)";
  for (int i = 0; i < 2500; ++i) {
    const std::string id = "bk-" + std::to_string(i);
    if (i > 0) body += ",";
    body += R"({"op_id":"op-)" + id + R"(","node_id":"nodo-c","entity":"customer","entity_id":")" +
            id + R"(","op":"upsert","hlc":"0000018bcfe56800-0000","payload":{"id":")" + id +
            R"(","name":"Cliente"}})";
  }
  json::Value landed = a_->ok("POST", "/api/sync/push", body + "]}");
  ASSERT_EQ(landed.find("accepted")->get_i64(), 2500);

  const std::string backlog = "SELECT COUNT(*) FROM customer WHERE id LIKE 'bk-%'";
  SyncRun first = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.pushed, kBatch);
  EXPECT_EQ(b_->count(backlog), kBatch);
  SyncRun second = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.pushed, 500);
  EXPECT_EQ(b_->count(backlog), 2500);
  EXPECT_EQ(drain(), 0);
}

}  // namespace
}  // namespace zelmor::testing
