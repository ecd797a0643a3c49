// pos-api killed (SIGKILL) once a keyed sale has committed, then started again on the same
// file: the till, which never saw the answer, sends the sale again with its key and gets the
// first sale's answer; the file holds one sale, one stock movement and one change record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "storage/database.h"
#include "support/spawn_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zelmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelmor::testing::ClientResponse;

// Plain text search, not a JSON parser: it returns the first string value of the key, or "" when
// the key is absent or its value is not quoted. For {"token":"abc"} the mark is found at 1 and is
// 9 long, so the value runs from 10 to the quote at 13.
std::string field(const std::string& body, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  const size_t at = body.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  return body.substr(from, body.find('"', from) - from);
}

// One pos-api over `db`, signed in as the seeded administrator.
class Till {
 public:
  explicit Till(const fs::path& dir) : dir_(dir), port_(zelmor::testing::free_port()) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("CAJA_DB=" + (dir / "pos.db").string());
    env.push_back("SEED_ADMIN_NAME=Ana");
    env.push_back("SEED_ADMIN_PIN=1234");
    pid_ = zelmor::testing::spawn_program({POS_API_PATH, "--port", std::to_string(port_)}, env,
                                          dir / "out.txt", dir / "err.txt");
    // The login doubles as the check that the program is up. After 30 s without a token the
    // constructor still returns, since a gtest ASSERT cannot be used in one; the test has to check
    // ready() before going on.
    for (auto deadline = Clock::now() + 30s; token_.empty() && Clock::now() < deadline;) {
      try {
        token_ = field(call("POST", "/api/auth/login-pin", R"({"pin":"1234"})").body, "token");
      } catch (const std::runtime_error&) {  // not listening yet
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  ~Till() {
    // kill_now sets pid_ to -1, so a till killed by the test is not signalled again here; kill
    // with pid -1 would reach every process the user may signal.
    if (pid_ > 0) kill_now();
  }

  bool ready() const { return !token_.empty(); }

  ClientResponse call(const std::string& method, const std::string& path, const std::string& body) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    // The login itself goes out without this header, as token_ is still empty then.
    if (!token_.empty()) headers.emplace_back("Authorization", "Bearer " + token_);
    return zelmor::testing::fetch(port_, method, path, headers, body);
  }

  // SIGKILL: nothing of the process runs after it, the database is not closed.
  void kill_now() {
    ::kill(pid_, SIGKILL);
    // Waiting until the process is gone lets the next one open the same file without meeting it.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  fs::path dir_;
  uint16_t port_;
  pid_t pid_ = -1;
  std::string token_;
};

TEST(SaleRestart, AKeyedSaleSentAgainAfterAKillIsTheSameSale) {
  zelmor::testing::TempDir dir;
  std::string variant;
  // Declared outside the block because the second process must get the very same bytes, key
  // included.
  std::string body;
  std::string first;
  {
    Till till(dir.path());
    ASSERT_TRUE(till.ready()) << "pos-api never signed in";
    variant =
        field(till.call("POST", "/api/products", R"({"name":"Refresco","price_minor":1500})").body,
              "variant_id");
    ASSERT_FALSE(variant.empty());
    body = R"({"items":[{"variant_id":")" + variant +
           R"(","qty_milli":2000}],"cash_received_minor":5000,"idempotency_key":"caja-1-000042"})";
    ClientResponse sold = till.call("POST", "/api/sales", body);
    // The 200 has to arrive before the kill; killed earlier, the sale might not be in the file and
    // the resend would rightly create it.
    ASSERT_EQ(sold.status, 200) << sold.body;
    first = sold.body;
    till.kill_now();
  }
  // A new process with its own port and login, but the same folder and so the same pos.db.
  Till again(dir.path());
  ASSERT_TRUE(again.ready()) << "pos-api never started again";
  ClientResponse resent = again.call("POST", "/api/sales", body);
  EXPECT_EQ(resent.status, 200);
  // Whole bodies are compared, so a second sale with a folio of its own would fail here.
  EXPECT_EQ(resent.body, first);
  EXPECT_EQ(field(resent.body, "folio"), field(first, "folio"));
  // Stopped first, so the counts below are read with no program on the file.
  again.kill_now();

  auto db = storage::open_database((dir.path() / "pos.db").string());
  ASSERT_TRUE(db) << db.error().debug_text();
  // A sale run twice would give 2 in the unfiltered counts. A query that fails gives -1, which
  // matches no row.
  for (const auto& [sql, want] : std::vector<std::pair<std::string, int64_t>>{
           {"SELECT COUNT(*) FROM sale", 1},
           {"SELECT COUNT(*) FROM payment", 1},
           {"SELECT COUNT(*) FROM inventory_movement WHERE reason = 'sale'", 1},
           {"SELECT COUNT(*) FROM change_log WHERE entity = 'sale'", 1},
           {"SELECT COUNT(*) FROM sale WHERE idempotency_key = 'caja-1-000042'", 1},
       }) {
    EXPECT_EQ(storage::query_i64(*db, sql).value_or(-1), want) << sql;
  }
}

}  // namespace
}  // namespace zelmor
