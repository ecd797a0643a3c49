// Start-up guards against what a shop's machine can do to the database: a second program on
// the same file, a file that cannot be written, a start that dies half-way, and a restart
// while the id counter is ahead of the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "http/http_client.h"
#include "http/server.h"
#include "programs/app_state.h"
#include "storage/catalog_store.h"
#include "storage/changes_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace zelmor::app {
namespace {

using api::StartupSettings;
using zelmor::testing::ClientResponse;

constexpr std::string_view kToken = "tok-admin";

StartupSettings settings_for(const std::string& path) {
  StartupSettings s;
  s.db_path = path;
  return s;
}

std::expected<std::shared_ptr<AppState>, api::StartupFailure> start(const std::string& path) {
  std::ostringstream out;
  return init_state(settings_for(path), out);
}

// pos-api run on `db_path` to its end (or killed after 20 s): its exit status and its output.
struct ProgramRun {
  int status = -1;
  std::string output;
};
// `as_user` goes before the program (for example a setpriv that drops root).
ProgramRun run_pos_api(const std::string& db_path, const std::string& as_user = "") {
  const std::string command =
      "CAJA_DB='" + db_path + "' timeout 20 " + as_user + POS_API_PATH " --port 1 2>&1";
  ProgramRun run;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return run;
  std::array<char, 512> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.output.append(buf.data(), n);
  int raw = ::pclose(p);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(StartupGuards, ASecondProcessOnTheSameFileEndsWithAClearMessage) {
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  auto first = start(path);
  ASSERT_TRUE(first) << first.error().message();

  // By its name or by a hard link to the same file.
  const std::string link = dir.file("enlace.db");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  for (const std::string& name : {path, link}) {
    ProgramRun second = run_pos_api(name);
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("base de datos en uso: otro proceso del punto de venta ya tiene "
                                 "abierta " +
                                 name),
              std::string::npos)
        << second.output;
  }
  // Also a second start inside this process is refused, before the schema is touched.
  auto again = start(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, "base de datos en uso");

  // Once the first lets go, the file opens again.
  first->reset();
  EXPECT_TRUE(start(path));
}

TEST(StartupGuards, AReadOnlyDatabaseEndsStartUp) {
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  ASSERT_TRUE(start(path));  // a complete database, closed again
  const std::string read_only = "file:" + path + "?mode=ro";
  auto opened = start(read_only);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "base de datos de solo lectura: " + read_only +
                " no se puede escribir; revisa los permisos del archivo y de su carpeta");

  ProgramRun run = run_pos_api(read_only);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("base de datos de solo lectura"), std::string::npos) << run.output;

  // File permissions bind every user but root.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    auto denied = start(path);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().step, "base de datos de solo lectura");
    ::chmod(path.c_str(), 0644);
  }
}

// A data folder its user may not write (a copied folder, a wrong owner) is told as such, in
// Spanish, whether the database is still to be made or only its journal cannot be.
TEST(StartupGuards, AFolderThatCannotBeWrittenIsSaidInTheShopsWords) {
  zelmor::testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "datos";
  std::filesystem::create_directory(folder);
  const std::string existing = (folder / "pos.db").string();
  ASSERT_TRUE(start(existing));  // a complete database, closed again
  // Root writes anywhere: the program then runs as nobody, who owns the file, not the folder.
  std::string as_user;
  if (::geteuid() == 0) {
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(existing.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  for (const std::string& path : {existing, (folder / "nueva.db").string()}) {
    ProgramRun run = run_pos_api(path, as_user);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("base de datos de solo lectura: " + path +
                              " no se puede escribir; revisa los permisos del archivo y de su "
                              "carpeta"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Sqlite("), std::string::npos) << run.output;
  }
  ::chmod(folder.c_str(), 0755);
}

TEST(StartupGuards, AnInterruptedSeedLeavesNothingAndTheNextStartSeedsItAll) {
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  auto seeded = [&](const std::string& why) {
    StartupSettings s = settings_for(path);
    s.business_name = "Dulces Lupita";
    s.business_giro = "dulceria";
    s.seed_admin_name = "Ana";
    s.seed_admin_pin = "1234";
    std::ostringstream out;
    auto r = init_state(std::move(s), out);
    return std::pair(std::move(r), out.str() + why);
  };
  auto counts = [&] {
    auto db = storage::open_database(path).value();
    return std::array<int64_t, 5>{
        storage::count_catalog(db).value(),
        storage::query_i64(db, "SELECT COUNT(*) FROM inventory_movement").value(),
        storage::query_i64(db, "SELECT COUNT(*) FROM business_config").value(),
        storage::count_stores(db).value() + storage::count_users(db).value(),
        storage::query_i64(db, "SELECT COUNT(*) FROM node_identity").value()};
  };
  {
    auto db = storage::open_database(path).value();
    // The last seed fails: everything seeded before it must go with it.
    ASSERT_TRUE(
        db.execute_batch("CREATE TRIGGER no_node BEFORE INSERT ON node_identity "
                         "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
  }
  auto [failed, printed] = seeded("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, "seed node");
  EXPECT_EQ(printed, "");  // no line tells of seeds that did not stay
  EXPECT_EQ(counts(), (std::array<int64_t, 5>{0, 0, 0, 0, 0}));

  {
    auto db = storage::open_database(path).value();
    ASSERT_TRUE(db.execute_batch("DROP TRIGGER no_node"));
  }
  auto [state, lines] = seeded("");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(lines, "catálogo sembrado (8 productos)\nstock sembrado: " + path +
                       "\nusuario admin del tenant sembrado (Ana/ana)\n");
  EXPECT_EQ((*state)->products->snapshot()->size(), 8u);
  state->reset();
  // The node's identity rows: its id, its sync key and where its file lives.
  EXPECT_EQ(counts(), (std::array<int64_t, 5>{8, 8, 1, 2, 3}));
}

// The catalogue routes over a state on `path`, with a signed-in administrator.
class Till {
 public:
  explicit Till(const std::string& path) {
    app_ = start(path).value();
    auto db = app_->core->db.lock();
    storage::UserRow admin{"u-admin", "Admin", "admin", "sin-pin", "admin", true};
    storage::insert_user(*db, admin, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1);
    storage::insert_session(*db, api::session_key(kToken), "u-admin", 1, 4'000'000'000'000);
    api::note_outside_user_write(*app_->core, *db);
    service_ = api::build_service(build_router(*app_), {});
    server_ = std::make_unique<http::Server>(service_, http::ServerOptions{.threads = 2});
    port_ = server_->listen().value();
    server_->start();
  }

  ClientResponse post(const std::string& path, const std::string& body) {
    return zelmor::testing::fetch(
        port_, "POST", path,
        {{"Authorization", "Bearer " + std::string(kToken)}, {"Content-Type", "application/json"}},
        body);
  }

  std::multiset<std::string> skus() {
    auto db = app_->core->db.lock();
    std::multiset<std::string> out;
    auto rows = storage::list_catalog(*db);
    EXPECT_TRUE(rows.has_value());
    for (const auto& row : rows.value_or(std::vector<storage::CatalogItemRow>{})) {
      out.insert(row.sku);
    }
    return out;
  }

 private:
  std::shared_ptr<AppState> app_;
  std::shared_ptr<http::Service> service_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

TEST(StartupGuards, NumbersStayUniqueAcrossARestartRightAfterAnImport) {
  // The clock stands still, as it nearly does during a quick restart: every id base an import
  // takes runs the counter ahead of it.
  api::TestClock clock(1'800'000'000'000);
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  size_t before = 0;
  {
    Till till(path);
    for (const char* key : {"abarrotes", "dulceria", "esencias", "ferreteria", "papeleria"}) {
      ClientResponse r =
          till.post("/api/catalogs/import", R"({"key":")" + std::string(key) + "\"}");
      ASSERT_EQ(r.status, 200) << r.body;
    }
    for (int i = 0; i < 15; ++i) {
      ASSERT_EQ(till.post("/api/products",
                          R"({"name":"Extra )" + std::to_string(i) + R"(","price_minor":100})")
                    .status,
                200);
    }
    before = till.skus().size();
    ASSERT_EQ(before, 200u);
  }
  Till till(path);
  for (int i = 0; i < 100; ++i) {
    ClientResponse r = till.post(
        "/api/products", R"({"name":"Nuevo )" + std::to_string(i) + R"(","price_minor":100})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::multiset<std::string> skus = till.skus();
  ASSERT_EQ(skus.size(), before + 100);
  for (const std::string& sku : skus) EXPECT_EQ(skus.count(sku), 1u) << sku;
}

}  // namespace
}  // namespace zelmor::app
