/*
 * Runs the program's start-up on real SQLite files in a temporary folder and checks what it seeds,
 * restores, prints and refuses. Settings go into init_state, which returns the shared state or an
 * error that names the failed step. The tests then compare the printed lines, the copies held in
 * memory and the rows read back from the database. Some prepare the file first, or start twice on
 * it, so that start-up finds earlier data. The last tests call the stock seed, the settings from
 * the environment and the ticket footer directly.
 */
#include "programs/app_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "api/credentials.h"
#include "api/hlc.h"
#include "api/startup.h"
#include "catalog/seed.h"
#include "storage/catalog_store.h"
#include "storage/changes_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace zelmor::app {
namespace {

using namespace zelmor::api;  // NOLINT: the start-up steps under test are the frame's

using storage::Database;

// Gives each test its own folder and output buffer. A test adjusts what settings returns, passes
// it to start, and reads the result from the state and from printed.
class StartupTest : public ::testing::Test {
 protected:
  // Within one test the same file name gives the same path, which is how a second start, or a
  // database prepared by hand, meets the same file.
  StartupSettings settings(std::string file = "pos.db") {
    StartupSettings s;
    s.db_path = dir_.file(file);
    return s;
  }

  // Starts on `s`, expecting success; keeps the printed lines in `out_`.
  std::shared_ptr<app::AppState> start(StartupSettings s) {
    // Drops the lines of an earlier start, so printed shows the latest one only. A failed start is
    // recorded and yields null, since a function that returns a value cannot use the ASSERT
    // macros.
    out_.str("");
    auto state = init_state(std::move(s), out_);
    EXPECT_TRUE(state.has_value()) << (state ? "" : state.error().message());
    return state ? *state : nullptr;
  }

  std::string printed() const { return out_.str(); }

  zelmor::testing::TempDir dir_;
  std::ostringstream out_;
};

TEST_F(StartupTest, EmptyFileWithoutSettingsSeedsTheDefaultConfiguration) {
  StartupSettings s = settings();
  const std::string path = s.db_path;
  auto state = start(std::move(s));
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->shifts->open_shift.copy());
  EXPECT_EQ(printed(), "catálogo sembrado (0 productos)\n"
                       "instalación virgen: el onboarding creará al administrador\n");
  static_cast<void>(path);

  auto db = state->core->db.lock();
  auto config = storage::get_business_config(*db).value();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->business_name, "TOVANELLE");
  EXPECT_EQ(config->branch, "Sucursal Centro");
  // The default row says dulceria, yet no goods were seeded: the demo needs both a business name
  // and this type in the settings, and here neither is given.
  EXPECT_EQ(config->giro, "dulceria");
  // The default row has the plain footer, without the candy that a named business of type dulceria
  // gets.
  EXPECT_EQ(config->ticket_footer, "¡Gracias por su compra!");
  EXPECT_EQ(config->currency, "MXN");
  EXPECT_EQ(config->tax_percent, 16);
  EXPECT_FALSE(config->brand_color);
  EXPECT_EQ(state->core->config.lock()->business_name, "TOVANELLE");

  auto stores = storage::list_stores(*db).value();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].id, "00000000-0009-7909-8909-090909090909");
  EXPECT_EQ(stores[0].name, "Sucursal Centro");
  EXPECT_TRUE(stores[0].is_default);
  EXPECT_EQ(storage::count_catalog(*db).value(), 0);
  EXPECT_FALSE(storage::count_movements(*db).value());
  EXPECT_EQ(storage::count_users(*db).value(), 0);
  // The id in memory must be the stored one, or the next start would come up as a different node.
  EXPECT_EQ(storage::get_node_id(*db).value(), state->core->node_id);
  EXPECT_TRUE(parse_id(state->core->node_id));
  EXPECT_EQ(current_store_id(*state->core), kDefaultStoreId);
}

TEST_F(StartupTest, NamedCandyShopGetsTheDemoCatalogueAndSeedStock) {
  StartupSettings s = settings();
  s.business_name = "Dulces Lupita";
  s.business_giro = "dulceria";
  // Spaces and capitals are put in on purpose: the stored colour must come out as #abcdef.
  s.brand_color = " #ABCDEF ";
  auto state = start(std::move(s));
  ASSERT_TRUE(state);
  EXPECT_NE(printed().find("catálogo sembrado (8 productos)\n"), std::string::npos);

  const catalog::ProductCache::Snapshot snapshot = state->products->snapshot();
  const catalog::ItemList cache = snapshot->items();
  ASSERT_EQ(cache.size(), 8u);
  EXPECT_EQ(cache[0].name, "Agua 1L");  // by name, byte order
  auto db = state->core->db.lock();
  int64_t total = 0;
  for (const catalog::CatalogItem& item : cache) {
    std::string store = id_text(kDefaultStoreId);
    // Stock is looked up by product_id and store, not by the item's own id. Each product has one
    // restock movement, and the eight together make 800,000, an average of 100,000 each.
    total += storage::get_on_hand(*db, id_text(item.product_id), store).value();
    auto moves = storage::list_product_movements(*db, id_text(item.product_id), store, 10).value();
    ASSERT_EQ(moves.size(), 1u) << item.name;
    EXPECT_EQ(moves[0].reason, "restock");
  }
  EXPECT_EQ(total, 800'000);
  // The seed went through the ledger's writer: each item and each movement has its change
  // record, so the other nodes of the business get the catalogue and its stock alike.
  EXPECT_EQ(storage::query_i64(*db, "SELECT COUNT(*) FROM change_log WHERE entity = 'product'")
                .value(),
            8);
  EXPECT_EQ(storage::query_i64(*db, "SELECT COUNT(*) FROM change_log WHERE entity = 'movement'")
                .value(),
            8);
  // The two checks above count 16 change records, but the outbox has 8 rows, so it does not mirror
  // the change log row for row.
  EXPECT_EQ(storage::query_i64(*db, "SELECT COUNT(*) FROM outbox").value(), 8);
  auto config = storage::get_business_config(*db).value().value();
  EXPECT_EQ(config.business_name, "Dulces Lupita");
  EXPECT_EQ(config.branch, "Sucursal Principal");
  EXPECT_EQ(config.ticket_footer, "¡Gracias por su compra! 🍬");
  EXPECT_EQ(config.brand_color, "#abcdef");
  EXPECT_EQ(storage::list_stores(*db).value().at(0).name, "Sucursal Principal");
}

// Each item has two ids, its own and its product's. Databases seeded earlier hold these values, so
// a changed id would no longer match their rows.
TEST_F(StartupTest, DemoItemsHaveTheirFixedIds) {
  std::vector<catalog::CatalogItem> items = catalog::demo_catalog();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(id_text(items[0].id), "00000000-0065-7101-8101-010101010101");
  EXPECT_EQ(id_text(items[0].product_id), "00000000-00c9-7333-b333-333333333333");
  EXPECT_EQ(id_text(items[7].id), "00000000-006c-7808-8808-080808080808");
  EXPECT_EQ(items[6].emoji, "🌶️");
  EXPECT_EQ(items[3].price_minor, 1900);
}

TEST_F(StartupTest, OnlyTheExactBusinessTypeSeedsTheDemo) {
  struct Case {
    const char* name;
    std::optional<std::string> business;
    std::optional<std::string> giro;
    std::optional<std::string> color;
    size_t items;
    std::string footer;
    std::optional<std::string> stored_giro;
    std::optional<std::string> stored_color;
  };
  // Each row misses the demo's conditions in one way: a capital letter, no type, another type, no
  // business name. A missing type is stored as otro. The colour #abcd is dropped while #abcdef is
  // kept, except in the last row, which comes out like the default configuration and ignores the
  // colour given.
  const Case kCases[] = {
      {"capitalised", "Tienda", "Dulceria", std::nullopt, 0, "¡Gracias por su compra!", "Dulceria",
       std::nullopt},
      {"no type", "Tienda", std::nullopt, "#abcdef", 0, "¡Gracias por su compra!", "otro",
       "#abcdef"},
      {"grocery", "Tienda", "abarrotes", "#abcd", 0, "¡Gracias por su preferencia!", "abarrotes",
       std::nullopt},
      {"no business name", std::nullopt, "dulceria", "#abcdef", 0, "¡Gracias por su compra!",
       "dulceria", std::nullopt},
  };
  int n = 0;
  for (const Case& c : kCases) {
    // A new file for each case, because a configuration left by the one before would be kept.
    StartupSettings s = settings("case" + std::to_string(n++) + ".db");
    s.business_name = c.business;
    s.business_giro = c.giro;
    s.brand_color = c.color;
    auto state = start(std::move(s));
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->products->snapshot()->size(), c.items) << c.name;
    storage::BusinessConfigRow config = state->core->config.copy();
    EXPECT_EQ(config.ticket_footer, c.footer) << c.name;
    EXPECT_EQ(config.giro, c.stored_giro) << c.name;
    EXPECT_EQ(config.brand_color, c.stored_color) << c.name;
  }
}

TEST_F(StartupTest, SeedsTheAdministratorWithoutPrintingThePin) {
  StartupSettings s = settings();
  s.seed_admin_name = "María José";
  s.seed_admin_pin = "98765";
  auto state = start(std::move(s));
  ASSERT_TRUE(state);
  // The username is made from the name: the first word in lower case, with the accented letter
  // left out, gives mara.
  EXPECT_NE(printed().find("usuario admin del tenant sembrado (María José/mara)\n"),
            std::string::npos);
  // The PIN may not appear anywhere in the output. The line about a virgin installation must be
  // missing too, as an administrator now exists.
  EXPECT_EQ(printed().find("98765"), std::string::npos);
  EXPECT_EQ(printed().find("instalación virgen"), std::string::npos);
  auto db = state->core->db.lock();
  auto users = storage::list_users(*db).value();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].id, "00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b");
  EXPECT_EQ(users[0].username, "mara");
  EXPECT_EQ(users[0].role, "admin");
  EXPECT_TRUE(users[0].active);
  // Only a hash is stored, so the PIN is checked through verify_pin and not by comparing texts.
  EXPECT_TRUE(verify_pin("98765", users[0].pin_hash));
}

TEST_F(StartupTest, RestartSeedsOnlyWhatIsStillMissing) {
  std::string node;
  {
    StartupSettings s = settings();
    s.business_name = "Primera";
    // The returned state is a temporary, released at the end of this statement, before the second
    // start opens the same file.
    node = start(std::move(s))->core->node_id;
  }
  StartupSettings s = settings();
  s.business_name = "Segunda";
  // The demo depends on these settings and on the empty catalogue, not on the stored row, which
  // the first start wrote without a type.
  s.business_giro = "dulceria";
  const std::string path = s.db_path;
  auto state = start(std::move(s));
  ASSERT_TRUE(state);
  // The catalogue was empty, so it is seeded now, and the ledger too; the row, store and node
  // stay as the first start wrote them.
  EXPECT_EQ(printed(), "catálogo sembrado (8 productos)\nstock sembrado: " + path +
                           "\ninstalación virgen: el onboarding creará al administrador\n");
  EXPECT_EQ(state->core->node_id, node);
  EXPECT_EQ(state->core->config.copy().business_name, "Primera");
  auto db = state->core->db.lock();
  EXPECT_EQ(storage::list_stores(*db).value().size(), 1u);
  EXPECT_TRUE(storage::count_movements(*db).value());
}

TEST_F(StartupTest, RestoresTheShiftLeftOpenAtTheDefaultStore) {
  // The same name that settings uses by default, so the start below opens this database. The inner
  // block closes the connection first.
  const std::string path = dir_.file("pos.db");
  {
    auto db = storage::open_database(path).value();
    // Both shifts are open on the same register, and the one at the other store has the later
    // time, 9000 against 5000. A search for the newest shift, or by register alone, could pick the
    // wrong one; the store has to decide.
    storage::ShiftRow other;
    other.id = "00000000-0777-7000-8000-000000010000";
    other.location_id = "00000000-0005-7505-8505-050505050505";
    other.register_id = id_text(kRegisterId);
    other.opened_by = "u9";
    other.opened_ms = 9000;
    other.fondo_minor = 1;
    ASSERT_TRUE(storage::open_shift(db, other, id_text(kTenantId)));
    storage::ShiftRow here = other;
    here.id = "00000000-0778-7000-8000-000000010000";
    here.location_id = id_text(kDefaultStoreId);
    here.opened_by = "u1";
    here.opened_ms = 5000;
    here.fondo_minor = 50000;
    ASSERT_TRUE(storage::open_shift(db, here, id_text(kTenantId)));
  }
  auto state = start(settings());
  ASSERT_TRUE(state);
  std::optional<shifts::OpenShift> shift = state->shifts->open_shift.copy();
  ASSERT_TRUE(shift);
  EXPECT_EQ(id_text(shift->id), "00000000-0778-7000-8000-000000010000");
  EXPECT_EQ(shift->opened_by, "u1");
  EXPECT_EQ(shift->fondo_minor, 50000);
  EXPECT_EQ(shift->opened_ms, 5000);
}

TEST_F(StartupTest, ADeletedDefaultStoreDoesNotStopStartUp) {
  const std::string path = dir_.file("pos.db");
  {
    auto db = storage::open_database(path).value();
    storage::StoreLocationRow store{id_text(kDefaultStoreId), "Vieja", std::nullopt, true};
    ASSERT_TRUE(storage::insert_store(db, store, id_text(kTenantId), format_hlc(5, 0)));
    // The row is marked and not removed, so it still occupies the default store's id although
    // count_stores leaves it out. Start-up has to get past that without bringing the store back.
    ASSERT_TRUE(storage::execute(db, "UPDATE store_location SET deleted_at = 7"));
  }
  auto state = start(settings());
  ASSERT_TRUE(state);
  auto db = state->core->db.lock();
  EXPECT_EQ(storage::count_stores(*db).value(), 0);
}

TEST_F(StartupTest, StorageFailuresEndStartUpWithTheirStep) {
  // The folders do not exist and init_state does not make them, so the database cannot be opened.
  StartupSettings missing_folder = settings("no/such/folder/pos.db");
  auto r = init_state(std::move(missing_folder), out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, "sqlite");
  EXPECT_TRUE(r.error().message().starts_with("sqlite: Sqlite(")) << r.error().message();

  // A catalogue that cannot be read stops start-up at the catalogue's seed.
  const std::string path = dir_.file("broken.db");
  {
    auto db = storage::open_database(path).value();
    // Opening the file again succeeds and does not restore the table; otherwise the error would
    // name another step, or none.
    ASSERT_TRUE(db.execute_batch("DROP TABLE catalog_item"));
  }
  StartupSettings s = settings("broken.db");
  r = init_state(std::move(s), out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, "seed product");
}

TEST_F(StartupTest, SeedStockIdsDependOnlyOnThePosition) {
  // The tag goes into newly made ids, so it is fixed at 0 to make the keys below predictable.
  set_process_id_tag_for_testing(0);
  auto db = storage::open_database(dir_.file("pos.db")).value();
  // Movements refer to products, so the list holds product ids and not item ids.
  const std::vector<RecordId> items = {catalog::demo_catalog()[0].product_id,
                                       catalog::demo_catalog()[1].product_id};
  ASSERT_TRUE(seed_stock(db, items, kDefaultStoreId));
  auto keys = storage::query_all<std::string>(
      db, "SELECT idempotency_key FROM inventory_movement ORDER BY rowid",
      [](const storage::Statement& st) { return st.column_text(0); });
  ASSERT_TRUE(keys);
  // The endings 10000 and 30000 show that each item moves the sequence on by two, not by one.
  EXPECT_EQ(*keys, (std::vector<std::string>{"seed-00000000-0001-7000-8000-000000010000",
                                             "seed-00000000-0001-7000-8000-000000030000"}));
  // A second run on the same ledger fails on the repeated ids and adds nothing.
  EXPECT_FALSE(seed_stock(db, items, kDefaultStoreId));
  // seed_stock does not skip what is already there, so it suits only a ledger without an earlier
  // seed.
  EXPECT_EQ(storage::query_i64(db, "SELECT COUNT(*) FROM inventory_movement").value(), 2);
}

// Each step takes away the source that won before: CAJA_DB first, then HOME, until only a path
// relative to the working folder is left. The variables belong to the whole process, so the order
// of these lines matters.
TEST(StartupHelpers, DatabasePathComesFromCajaDbOrHome) {
  ::setenv("CAJA_DB", " /tmp/x.db ", 1);
  EXPECT_EQ(StartupSettings::from_env().db_path, " /tmp/x.db ");  // used as it is
  ::unsetenv("CAJA_DB");
  ::setenv("HOME", "/home/caja", 1);
  EXPECT_EQ(StartupSettings::from_env().db_path, "/home/caja/brelvane/pos-caja.db");
  ::unsetenv("HOME");
  EXPECT_EQ(StartupSettings::from_env().db_path, "./brelvane/pos-caja.db");
}

TEST(StartupHelpers, DefaultTicketFooterComparesExactly) {
  EXPECT_EQ(default_ticket_footer("cafeteria"), "¡Vuelve pronto! ☕");
  EXPECT_EQ(default_ticket_footer("abarrotes"), "¡Gracias por su preferencia!");
  EXPECT_EQ(default_ticket_footer("dulceria"), "¡Gracias por su compra! 🍬");
  // A capital letter is enough to miss the match, and the type then gets the same general text as
  // an unknown one.
  EXPECT_EQ(default_ticket_footer("Dulceria"), "¡Gracias por su compra!");
  EXPECT_EQ(default_ticket_footer("otro"), "¡Gracias por su compra!");
}

}  // namespace
}  // namespace zelmor::app
