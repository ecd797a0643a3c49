// Tests of the embedded catalogue templates (their fixed facts), the template lookup by key,
// and the list and import routes against the real server.
#include "catalog/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/text.h"
#include "catalog/catalog_server.h"
#include "catalog/product_cache.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/catalog_store.h"

namespace zelmor::catalog {
namespace {

// Products counted neither by weight nor by volume are sold by the piece. "Granel" with 6, 5, 1
// has five by weight, one by volume and none by piece.
struct CategoryFacts {
  const char* name;
  int count;
  int by_weight;
  int by_volume;
  bool supplies;   // every product of it is a supply (else none is)
  bool untracked;  // every product of it keeps no stock (else every one does)
};

// The prices are inclusive limits in minor units that every product has to respect. The test does
// not require a product to sit exactly on either limit. The category counts add up to count: for
// "abarrotes" they give 41.
struct TemplateFacts {
  const char* file;
  const char* key;
  const char* label;
  const char* emoji;
  const char* desc;
  size_t count;
  int64_t min_price;
  int64_t max_price;
  std::vector<CategoryFacts> categories;  // in the order of their first product
};

// Built once, on the first call, and then shared by reference. Editing a template means editing
// its row here and also the literal totals further down: the list answer, the import answers and
// the row counts in the route tests repeat these numbers.
const std::vector<TemplateFacts>& facts() {
  static const std::vector<TemplateFacts> kFacts = {
      {"abarrotes.json",
       "abarrotes",
       "Abarrotes / Tiendita",
       "🛒",
       "Despensa básica, lácteos, limpieza y bebidas de tienda de abarrotes.",
       41,
       50,
       16000,
       {{"Granos y semillas", 5, 5, 0, false, false},
        {"Básicos", 3, 2, 0, false, false},
        {"Despensa", 8, 0, 0, false, false},
        {"Enlatados", 3, 0, 0, false, false},
        {"Lácteos", 4, 2, 0, false, false},
        {"Salchichonería", 2, 2, 0, false, false},
        {"Limpieza", 4, 0, 0, false, false},
        {"Higiene", 4, 0, 0, false, false},
        {"Bebidas", 4, 0, 0, false, false},
        {"Varios", 3, 0, 0, false, false},
        {"Empaque", 1, 0, 0, true, false}}},
      {"dulceria.json",
       "dulceria",
       "Dulcería",
       "🍬",
       "Dulces, botanas, gomitas a granel y bebidas típicos de dulcería mexicana.",
       35,
       30,
       18000,
       {{"Granel", 6, 5, 1, false, false},
        {"Chocolates", 3, 0, 0, false, false},
        {"Galletas", 1, 0, 0, false, false},
        {"Dulces", 7, 0, 0, false, false},
        {"Paletas", 4, 0, 0, false, false},
        {"Chicles", 2, 0, 0, false, false},
        {"Gomitas", 1, 0, 0, false, false},
        {"Botanas", 5, 0, 0, false, false},
        {"Bebidas", 3, 0, 0, false, false},
        {"Empaque", 3, 0, 0, true, false}}},
      {"esencias.json",
       "esencias",
       "Esencias y perfumería",
       "🌸",
       "Esencias a granel, frascos, aceites y accesorios de perfumería artesanal.",
       33,
       100,
       95000,
       {{"Esencias dama", 1, 0, 1, false, false},
        {"Esencias caballero", 1, 0, 1, false, false},
        {"Esencias unisex", 1, 0, 1, false, false},
        {"Esencias aromáticas", 4, 0, 4, false, false},
        {"Bases", 4, 0, 4, false, false},
        {"Envases", 7, 0, 0, false, false},
        {"Accesorios", 3, 0, 0, false, false},
        {"Empaque", 3, 0, 0, true, false},
        {"Aceites esenciales", 3, 0, 0, false, false},
        {"Aromaterapia", 3, 0, 0, false, false},
        {"Ambientales", 1, 0, 1, false, false},
        {"Cosmética", 2, 1, 0, false, false}}},
      {"ferreteria.json",
       "ferreteria",
       "Ferretería",
       "🔧",
       "Herramienta, tornillería a granel, eléctrico y plomería básica.",
       40,
       100,
       22000,
       {{"Tornillería", 4, 3, 0, false, false},
        {"Herramienta", 9, 0, 0, false, false},
        {"Pintura", 5, 0, 1, false, false},
        {"Eléctrico", 6, 0, 0, false, false},
        {"Plomería", 5, 0, 0, false, false},
        {"Adhesivos", 3, 0, 0, false, false},
        {"Cerrajería", 4, 0, 0, false, false},
        {"Seguridad", 2, 0, 0, false, false},
        {"Varios", 2, 0, 0, false, false}}},
      {"papeleria.json",
       "papeleria",
       "Papelería",
       "📚",
       "Útiles escolares, oficina, impresiones y material de manualidades.",
       36,
       50,
       15000,
       {{"Cuadernos", 3, 0, 0, false, false},
        {"Oficina", 6, 0, 0, false, false},
        {"Escritura", 9, 0, 0, false, false},
        {"Papel", 5, 0, 0, false, false},
        {"Manualidades", 4, 0, 0, false, false},
        {"Adhesivos", 3, 0, 0, false, false},
        {"Servicios", 5, 0, 0, false, true},
        {"Tecnología", 1, 0, 0, false, false}}},
  };
  return kFacts;
}

TEST(CatalogTemplates, TableHoldsExactlyTheFiveFilesSortedByName) {
  auto files = api::catalog_files();
  std::vector<std::string> names;
  for (const api::UiFile& f : files) names.emplace_back(f.path);
  EXPECT_EQ(names, (std::vector<std::string>{"abarrotes.json", "dulceria.json", "esencias.json",
                                             "ferreteria.json", "papeleria.json"}));
  for (const api::UiFile& f : files) {
    // This compares addresses, not contents. It holds because the range and the lookup both refer
    // to the same table entries; a lookup returning a copy, or a range that owned copies, would
    // fail here.
    EXPECT_EQ(catalog_template_file(f.path), &f) << f.path;
    EXPECT_EQ(f.content_type, "application/json") << f.path;
    // UTF-8 text with LF line ends and a final line break.
    EXPECT_EQ(f.bytes.find('\r'), std::string_view::npos) << f.path;
    EXPECT_TRUE(f.bytes.ends_with("\n")) << f.path;
  }
  // They are not page files.
  EXPECT_EQ(api::find_ui_asset("abarrotes.json"), nullptr);
  // Neither the bare name nor the name with its folder may be found among the page files,
  // otherwise the page routes could serve a template without a session.
  EXPECT_EQ(api::find_ui_asset("catalogs/abarrotes.json"), nullptr);
}

// Each file is read twice: once through the typed decoder, for its values, and once as raw JSON,
// for what is literally written in it.
TEST(CatalogTemplates, EveryFileHoldsItsFixedFacts) {
  for (const TemplateFacts& want : facts()) {
    SCOPED_TRACE(want.file);
    const api::UiFile* file = catalog_template_file(want.file);
    ASSERT_NE(file, nullptr);
    auto t = wire::decode_giro_catalog(file->bytes);
    ASSERT_TRUE(t.has_value()) << json::render_decode_error(t.error());
    EXPECT_EQ(t->key, want.key);
    EXPECT_EQ(t->label, want.label);
    EXPECT_EQ(t->emoji, want.emoji);
    EXPECT_EQ(t->desc, want.desc);
    // A wrong total stops the test here, before the per-category counts produce a long list of
    // follow-up failures.
    ASSERT_EQ(t->products.size(), want.count);

    // Categories in the order of their first product, with their sizes and units.
    std::vector<std::string> order;
    std::set<std::string> names;
    for (const wire::CatalogProduct& p : t->products) {
      // Uniqueness is byte for byte, so two names that differ only in letter case would pass this
      // check, although the import treats such names as equal.
      EXPECT_TRUE(names.insert(p.name).second) << "repeated name " << p.name;
      EXPECT_EQ(api::trim(p.name), p.name) << p.name;
      EXPECT_FALSE(p.name.empty());
      // This has to be fatal, because the category is dereferenced below and again in the counting
      // loop.
      ASSERT_TRUE(p.category.has_value()) << p.name;
      EXPECT_TRUE(p.emoji.has_value()) << p.name;
      EXPECT_GE(p.price_minor, want.min_price) << p.name;
      EXPECT_LE(p.price_minor, want.max_price) << p.name;
      EXPECT_TRUE(p.sold_by == "piece" || p.sold_by == "weight" || p.sold_by == "volume")
          << p.name << ": " << p.sold_by;
      // A linear search keeps the categories in first-seen order, which a sorted set would lose. A
      // category that comes back later in the file is not added again.
      if (std::find(order.begin(), order.end(), *p.category) == order.end()) {
        order.push_back(*p.category);
      }
    }
    std::vector<std::string> want_order;
    for (const CategoryFacts& c : want.categories) want_order.emplace_back(c.name);
    EXPECT_EQ(order, want_order);

    // Products of other categories are skipped in this pass. None can go uncounted unnoticed,
    // since the order check above already requires the file's categories to be exactly the
    // expected ones.
    for (const CategoryFacts& c : want.categories) {
      int count = 0, weight = 0, volume = 0;
      for (const wire::CatalogProduct& p : t->products) {
        if (*p.category != c.name) continue;
        ++count;
        // The comparison adds 1 or 0, so the two counters stay apart and a product sold by the
        // piece raises neither.
        weight += p.sold_by == "weight";
        volume += p.sold_by == "volume";
        EXPECT_EQ(p.is_supply, c.supplies) << p.name;
        EXPECT_EQ(p.track_stock, !c.untracked) << p.name;
      }
      EXPECT_EQ(count, c.count) << c.name;
      EXPECT_EQ(weight, c.by_weight) << c.name;
      EXPECT_EQ(volume, c.by_volume) << c.name;
    }

    // A flag is written only where it departs from its default.
    auto doc = json::parse_json(file->bytes);
    ASSERT_TRUE(doc.has_value());
    // The decoded product cannot show whether a flag was present or filled in, so the raw objects
    // are examined. An explicit "is_supply": false or "track_stock": true fails, because those are
    // the values a missing key already means.
    for (const json::Value& p : doc->find("products")->as_array()) {
      const json::Value* supply = p.find("is_supply");
      const json::Value* track = p.find("track_stock");
      EXPECT_TRUE(supply == nullptr || *supply == json::Value(true)) << json::to_json(p);
      EXPECT_TRUE(track == nullptr || *track == json::Value(false)) << json::to_json(p);
    }
  }
}

// Characters outside the kept set are dropped before the lookup, so "abar-rotes" still finds its
// template, while a path loses its dots and slashes and becomes a key that matches nothing. Letter
// case is kept, which is why "Abarrotes" is not found.
TEST(CatalogTemplates, KeyKeepsOnlyAsciiLettersAndDigits) {
  struct Case {
    const char* key;
    const char* label;  // "" when no template
  };
  const Case kCases[] = {
      {"abarrotes", "Abarrotes / Tiendita"},
      {"  abarrotes  ", "Abarrotes / Tiendita"},
      {"abar-rotes", "Abarrotes / Tiendita"},
      {"abarrotes!", "Abarrotes / Tiendita"},
      {"papeleria", "Papelería"},
      {"Abarrotes", ""},
      {"abarrotes.json", ""},          // abarrotesjson
      {"ferretería", ""},              // ferretera
      {"../catalogs/ferreteria", ""},  // catalogsferreteria
      {"", ""},
  };
  for (const auto& c : kCases) {
    auto t = load_catalog_template(c.key);
    EXPECT_EQ(t ? t->label : "", std::string(c.label)) << c.key;
  }
}

// Unusable values are replaced, not rejected. A price of -5 becomes 0, "Weight" is not one of the
// exact unit names and becomes "piece", and an empty category becomes null. A category of " x "
// keeps its spaces, while the name is trimmed, including the no-break space.
TEST(CatalogTemplates, ImportedFieldsRefuseNothing) {
  struct Case {
    const char* name;
    // Filled by position in the table below, so the order of the struct's fields matters: name,
    // category, price, unit, emoji, supply flag, stock flag. Swapping the two flags would still
    // compile.
    wire::CatalogProduct in;
    std::string stored_name;
    std::optional<std::string> category;
    int64_t price;
    const char* sold_by;
  };
  const Case kCases[] = {
      {"as given",
       {"Pan", "Básicos", 250, "weight", "🥖", true, false},
       "Pan",
       "Básicos",
       250,
       "weight"},
      {"trimmed name",
       {"\u00a0 Pan\t", " x ", 1, "volume", {}, false, true},
       "Pan",
       " x ",
       1,
       "volume"},
      {"blank name", {"  ", "", -5, "Weight", "", false, true}, "", std::nullopt, 0, "piece"},
      {"defaults", json::decode_json_text<wire::CatalogProduct>(R"({"name":"Pan"})").value(), "Pan",
       std::nullopt, 0, "piece"},
      {"box kept",
       {"Caja", std::nullopt, 0, "box", {}, false, true},
       "Caja",
       std::nullopt,
       0,
       "box"},
  };
  for (const auto& c : kCases) {
    storage::CatalogItemRow row = imported_item_fields(c.in);
    EXPECT_EQ(row.name, c.stored_name) << c.name;
    EXPECT_EQ(row.category, c.category) << c.name;
    EXPECT_EQ(row.price_minor, c.price) << c.name;
    EXPECT_EQ(row.sold_by, c.sold_by) << c.name;
    // The emoji passes through untouched: the empty one in the "blank name" case stays an empty
    // string and does not turn into null as the empty category does.
    EXPECT_EQ(row.emoji, c.in.emoji) << c.name;
    EXPECT_EQ(row.is_supply, c.in.is_supply) << c.name;
    EXPECT_EQ(row.track_stock, c.in.track_stock) << c.name;
    // A template has nothing to say about cost, barcode, reference or presentation, so these stay
    // at zero or null whatever the input was.
    EXPECT_EQ(row.cost_minor, 0) << c.name;
    EXPECT_FALSE(row.barcode || row.reference || row.presentacion_de || row.compra_unidad)
        << c.name;
  }
}

// Each key is a single letter, so the sorted list can be read off as one word. Entries b and e
// share the label "zapato", and only a stable sort guarantees that b stays first.
TEST(CatalogTemplates, SortByLabelIsStableByteOrder) {
  std::vector<CatalogListEntry> entries = {
      {1, "", "", "a", "árbol"}, {2, "", "", "b", "zapato"}, {3, "", "", "c", "Zorro"},
      {4, "", "", "d", "Zorr"},  {5, "", "", "e", "zapato"}, {6, "", "", "f", ""},
  };
  sort_by_label(entries);
  std::string keys;
  for (const auto& e : entries) keys += e.key;
  // Empty, upper-case ASCII (prefix first), lower-case ASCII (equal labels in input order),
  // then a label starting with an accented letter.
  EXPECT_EQ(keys, "fdcbea");
}

// Pins the exact bytes of the list, including the alphabetical order of the keys inside each
// object. For these five templates label order and file order are the same, so the sorting rule
// itself is covered by the previous test and not by this one.
TEST(CatalogTemplates, ListAnswersTheFiveInLabelOrder) {
  const std::string want =
      R"([{"count":41,"desc":"Despensa básica, lácteos, limpieza y bebidas de tienda de )"
      R"(abarrotes.","emoji":"🛒","key":"abarrotes","label":"Abarrotes / Tiendita"},)"
      R"({"count":35,"desc":"Dulces, botanas, gomitas a granel y bebidas típicos de dulcería )"
      R"(mexicana.","emoji":"🍬","key":"dulceria","label":"Dulcería"},)"
      R"({"count":33,"desc":"Esencias a granel, frascos, aceites y accesorios de perfumería )"
      R"(artesanal.","emoji":"🌸","key":"esencias","label":"Esencias y perfumería"},)"
      R"({"count":40,"desc":"Herramienta, tornillería a granel, eléctrico y plomería )"
      R"(básica.","emoji":"🔧","key":"ferreteria","label":"Ferretería"},)"
      R"({"count":36,"desc":"Útiles escolares, oficina, impresiones y material de )"
      R"(manualidades.","emoji":"📚","key":"papeleria","label":"Papelería"}])";
  EXPECT_EQ(catalog_list_json(), want);
}

using testing::CatalogServer;
using testing::ClientResponse;

// The two counts add up to the template's 41 products in both answers, since a product is either
// inserted or skipped.
constexpr std::string_view kAbarrotesFresh =
    R"({"imported":41,"label":"Abarrotes / Tiendita","skipped":0})";
constexpr std::string_view kAbarrotesAgain =
    R"({"imported":0,"label":"Abarrotes / Tiendita","skipped":41})";

class TemplateRoutes : public ::testing::Test {
 protected:
  // The key is pasted into the body as raw JSON, so callers pass it with its own quotes, as in
  // R"("abarrotes")". An empty token stands for a request without a session.
  ClientResponse import(std::string_view key_json,
                        std::string_view token = CatalogServer::kInventarista) {
    return server_.call("POST", "/api/catalogs/import", R"({"key":)" + std::string(key_json) + "}",
                        token);
  }

  // Stores an item directly (names the API would trim, discontinued items) and reloads the
  // cache, as a later start would.
  void put_item(const std::string& name, bool discontinued = false) {
    {
      // The inner block releases the database before the cache is reloaded, so the reload does not
      // run while this helper still holds the lock.
      auto db = server_.state().db.lock();
      // One context from the server's own counter supplies both ids and the number in the sku, so
      // stored items draw on the same sequence as the imported ones.
      api::IdContext ids = server_.state().id_counter.take_context();
      storage::CatalogItemRow row;
      row.id = api::id_text(api::next_id(ids));
      row.product_id = api::id_text(api::next_id(ids));
      row.sku = "P-" + std::to_string(ids.base);
      row.name = name;
      row.discontinued = discontinued;
      // A fatal assertion leaves only this helper; the calling test carries on and reports its own
      // failures as well.
      ASSERT_TRUE(storage::insert_catalog_item(*db, row, api::id_text(api::kTenantId),
                                               api::format_hlc(api::now_ms(), 0))
                      .has_value());
    }
    ASSERT_TRUE(server_.reload_cache());
  }

  int64_t count(const std::string& sql) { return server_.count(sql); }

  // GoogleTest creates a new fixture for each test, so every test has its own server object and
  // starts without the imports of the others.
  CatalogServer server_;
};

// The list only needs a session, so the cashier token that the import refuses is enough here.
TEST_F(TemplateRoutes, ListNeedsASessionAndAnswersEveryTemplate) {
  EXPECT_EQ(server_.call("GET", "/api/catalogs", std::nullopt, "").status, 401);
  ClientResponse r = server_.call("GET", "/api/catalogs", std::nullopt, CatalogServer::kCajero);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, catalog_list_json());
  auto list = json::parse_json(r.body).value();
  std::vector<std::string> labels;
  std::vector<int64_t> counts;
  for (const json::Value& e : list.as_array()) {
    labels.push_back(testing::text_of(e, "label"));
    counts.push_back(testing::int_of(e, "count"));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Abarrotes / Tiendita", "Dulcería",
                                              "Esencias y perfumería", "Ferretería", "Papelería"}));
  EXPECT_EQ(counts, (std::vector<int64_t>{41, 35, 33, 40, 36}));
}

// The checks run in a fixed order: session (401), role (403), body (422), template (404). The
// cashier's request carries truncated JSON and still gets 403, which proves the role comes before
// parsing.
TEST_F(TemplateRoutes, ImportRefusesWithoutTheRoleOrATemplate) {
  EXPECT_EQ(import(R"("abarrotes")", "").status, 401);
  // The role is checked before the body is read.
  ClientResponse cajero =
      server_.call("POST", "/api/catalogs/import", "{\"key\":", CatalogServer::kCajero);
  EXPECT_EQ(cajero.status, 403);
  EXPECT_EQ(cajero.body, "requiere administrador o inventarista");
  EXPECT_EQ(server_.call("POST", "/api/catalogs/import", "{}").status, 422);

  // These keys reach the lookup and fail there. "ferretería" loses its accented letter and becomes
  // "ferretera", and "catalogs/abarrotes" becomes "catalogsabarrotes".
  for (const char* key : {R"("Abarrotes")", R"("abarrotes.json")", R"("ferretería")", R"("")",
                          R"("catalogs/abarrotes")"}) {
    ClientResponse r = import(key);
    EXPECT_EQ(r.status, 404) << key;
    EXPECT_EQ(r.body, "catálogo no existe") << key;
  }
  // A refused request must leave no trace, neither an item nor an entry in the change log.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM change_log"), 0);
}

TEST_F(TemplateRoutes, ImportFillsAnEmptyCatalogueOnceAndThenSkipsEveryName) {
  ClientResponse first = import(R"("  abarrotes  ")");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, kAbarrotesFresh);

  EXPECT_EQ(count("SELECT count(*) FROM catalog_item"), 41);
  EXPECT_EQ(server_.cache().snapshot()->size(), 41u);  // the cache was reloaded
  // Ordinary items: own ids, a counter sku, no number (numbering is off), no cost, barcode,
  // package flag, expiry, reference or presentation.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE id <> product_id AND sku GLOB 'P-[0-9]*'"
                  " AND seq_no IS NULL AND cost_minor = 0 AND barcode IS NULL AND is_package = 0"
                  " AND expires_ms IS NULL AND reference IS NULL AND presentacion_de IS NULL"
                  " AND compra_unidad IS NULL AND compra_contenido_milli = 0 AND discontinued = 0"
                  " AND row_version = 1 AND deleted_at IS NULL"),
            41);
  // The pattern above only asks for "P-" and one digit, so it would also accept repeated skus;
  // this query rules them out.
  EXPECT_EQ(count("SELECT count(DISTINCT sku) FROM catalog_item"), 41);
  // Eleven is the sum of the by-weight column for this template: 5 + 2 + 2 + 2.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE sold_by = 'weight'"), 11);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE is_supply = 1"), 1);
  // One product is checked in full to show that the fields land in the right columns, which the
  // totals alone cannot show.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE name = 'Frijol negro' AND category ="
                  " 'Granos y semillas' AND price_minor = 3800 AND sold_by = 'weight' AND emoji ="
                  " '🫘' AND track_stock = 1"),
            1);
  // One "product" change per item, keyed by its variant id; one category row per name.
  EXPECT_EQ(count("SELECT count(*) FROM change_log c JOIN catalog_item i ON c.entity_id = i.id"
                  " WHERE c.entity = 'product' AND c.op = 'upsert'"),
            41);
  EXPECT_EQ(count("SELECT count(*) FROM category WHERE deleted_at IS NULL"), 11);

  // Spaces, a hyphen or punctuation in the key name the same template; every name is there.
  for (const char* key : {R"("abarrotes")", R"("abar-rotes")", R"("abarrotes!")"}) {
    ClientResponse again = import(key, CatalogServer::kAdmin);
    EXPECT_EQ(again.status, 200) << key;
    EXPECT_EQ(again.body, kAbarrotesAgain) << key;
  }
  // The three repeated imports must write nothing at all: no items, no changes and no extra
  // category rows.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item"), 41);
  EXPECT_EQ(count("SELECT count(*) FROM change_log"), 41);
  EXPECT_EQ(count("SELECT count(*) FROM category"), 11);
}

// Three of the four stored names block a template product, so 41 - 3 = 38 are imported. The
// accented capitals match, and a discontinued item still holds its name. The cache ends with 4 +
// 38 = 42 items, the discontinued one included.
TEST_F(TemplateRoutes, NamesMatchIgnoringLetterCaseOnly) {
  put_item("FRIJOL NEGRO");
  put_item("AZÚCAR ESTÁNDAR");  // upper-case accented letters
  put_item("Bolillo", /*discontinued=*/true);
  put_item("Lenteja ");  // a trailing space is not ignored
  ClientResponse r = import(R"("abarrotes")");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"imported":38,"label":"Abarrotes / Tiendita","skipped":3})");
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE name IN ('Frijol negro',"
                  " 'Azúcar estándar')"),
            0);
  // The stored "Lenteja " does not equal this name in SQL, so the single match is the newly
  // imported product.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE name = 'Lenteja'"), 1);
  EXPECT_EQ(server_.cache().snapshot()->size(), 42u);
}

// The row holding number 7 is marked as deleted, yet its number is not given out again: numbering
// goes on at 8, and 41 products take 8 to 48.
TEST_F(TemplateRoutes, NumbersContinueFromTheHighestStoredOne) {
  server_.exec(
      "UPDATE business_config SET auto_number = 1 WHERE id = 'default';"
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, seq_no, deleted_at)"
      " VALUES ('x', 'y', 't', 'h', 'P-1', 'Borrado', 7, 1);");
  ASSERT_EQ(import(R"("abarrotes")").body, kAbarrotesFresh);
  // The lock is taken only after the import has answered, because it is held to the end of the
  // test and the route needs the same database.
  auto db = server_.state().db.lock();
  // Reading by rowid gives insertion order, so the comparison also shows that the numbers rise
  // without gaps as the products are stored.
  auto rows = storage::query_all<int64_t>(
      *db, "SELECT seq_no FROM catalog_item WHERE deleted_at IS NULL ORDER BY rowid",
      [](const storage::Statement& st) {
        storage::RowReader r(st);
        int64_t n = r.i64();
        return r.finish(n);
      });
  ASSERT_TRUE(rows.has_value());
  std::vector<int64_t> want;
  for (int64_t n = 8; n <= 48; ++n) want.push_back(n);
  EXPECT_EQ(*rows, want);
}

// One category exists as deleted and one as live before the import. The deleted "Granel" must come
// back under its old id with a higher row version, and the live "Dulces" must be used as it is.
TEST_F(TemplateRoutes, FlagsCarryOverAndCategoriesAreRevivedNotDoubled) {
  server_.exec(
      "INSERT INTO category (id, tenant_id, hlc, name, deleted_at) VALUES"
      " ('c-granel', 't', 'h', 'Granel', 5), ('c-dulces', 't', 'h', 'Dulces', NULL);");
  EXPECT_EQ(import(R"("dulceria")").status, 200);
  EXPECT_EQ(import(R"("papeleria")").status, 200);

  // The expected totals follow from the facts table: three supplies in "Empaque", five untracked
  // products in "Servicios" and one by volume in "Granel".
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE is_supply = 1"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE is_supply = 1 AND category = 'Empaque'"),
            3);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE track_stock = 0"), 5);
  EXPECT_EQ(
      count("SELECT count(*) FROM catalog_item WHERE track_stock = 0 AND category = 'Servicios'"),
      5);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item WHERE sold_by = 'volume'"), 1);

  EXPECT_EQ(count("SELECT count(*) FROM category WHERE id = 'c-granel' AND deleted_at IS NULL"
                  " AND row_version = 2"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM category WHERE name = 'Dulces' AND id = 'c-dulces'"), 1);
  // "dulceria" has 10 categories and "papeleria" 8, with no name in common, so 18 live rows means
  // neither existing category gained a second row.
  EXPECT_EQ(count("SELECT count(*) FROM category WHERE deleted_at IS NULL"), 18);
}

// The trigger lets four rows in and aborts the fifth. The import is not one transaction: the four
// earlier items stay, along with their four changes, and the failed item leaves no change behind.
// The cache must show the same four even though the answer is 500, otherwise it would disagree
// with the database until the next reload.
TEST_F(TemplateRoutes, AFailedInsertKeepsTheItemsBeforeItAndReloadsTheCache) {
  server_.exec(
      "CREATE TRIGGER fifth_fails BEFORE INSERT ON catalog_item"
      " WHEN (SELECT count(*) FROM catalog_item) >= 4 BEGIN SELECT RAISE(ABORT, 'lleno'); END;");
  ClientResponse r = import(R"("abarrotes")");
  EXPECT_EQ(r.status, 500);
  // The database's own message is passed on in the answer, so the text raised by the trigger can
  // be found in the body.
  EXPECT_NE(r.body.find("lleno"), std::string::npos) << r.body;
  EXPECT_EQ(count("SELECT count(*) FROM catalog_item"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM change_log WHERE entity = 'product'"), 4);
  EXPECT_EQ(server_.cache().snapshot()->size(), 4u);
}

}  // namespace
}  // namespace zelmor::catalog
