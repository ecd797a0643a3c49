/*
 * Checks the public menu at two levels: first the plain functions that build its JSON and its QR
 * code, then the same results fetched over HTTP from a running server. The first half feeds
 * hand-made items and configuration rows to the handlers and compares exact text, image sizes and
 * decoded QR content. The second half starts the application on a temporary database, and its
 * requests go through the registered routes. Server answers are compared with embedded page files,
 * with encoder output or with literal JSON, so a change in key order or wording shows up here.
 */
#include "catalog/public_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/startup.h"
#include "api/ui_files.h"
#include "catalog/product_cache.h"
#include "http/http_client.h"
#include "http/server.h"
#include "json/value.h"
#include "programs/app_state.h"
#include "support/temp_dir.h"

namespace zelmor::catalog {
namespace {

using testing::ClientResponse;
using testing::TempDir;

// Sets just the four fields the menu tests vary; the others keep their defaults. Tests that need
// an emoji, a supply or a discontinued item change the object afterwards.
CatalogItem item(std::string name, std::optional<std::string> category, int64_t price,
                 std::string sold_by = "piece") {
  CatalogItem p;
  p.name = std::move(name);
  p.category = std::move(category);
  p.price_minor = price;
  p.sold_by = std::move(sold_by);
  return p;
}

// Address, phone, logo and brand colour stay unset, which is what makes them come out as null in
// the configuration test.
storage::BusinessConfigRow business() {
  storage::BusinessConfigRow c;
  c.business_name = "Dulcería Lupita";
  c.branch = "Centro";
  c.currency = "MXN";
  return c;
}

// Byte order puts upper-case ASCII before lower-case and accented letters last: "Dulces" (D is
// 0x44), "Otros" (0x4F), "bebidas" (0x62), "Ácidos" (first byte 0xC3). An item with no category or
// a blank one goes under "Otros". Units match exactly, so "volume" gives "L" while "Volume" and
// "box" give an empty unit.
TEST(PublicMenu, CategoriesInByteOrderItemsInCacheOrderWithUnitsAndSkips) {
  std::vector<CatalogItem> products = {
      item("Agua 1 L", "bebidas", 1500, "volume"),
      item("Cacahuate", "Dulces", 18000, "weight"),
      item("Caja de clavos", std::nullopt, 0, "box"),
      item("Chicle", "Dulces", 200),
      item("Escoba", " ", 9000),
      item("Refresco", "bebidas", 2200, "Volume"),
      item("Tamarindo", "Ácidos", 500),
  };
  // These two share the category "Dulces" with listed items, so their absence from the expected
  // text comes from the flags alone.
  products.push_back(item("Bolsa (insumo)", "Dulces", 100));
  products.back().is_supply = true;
  products.push_back(item("Paleta vieja", "Dulces", 300));
  products.back().discontinued = true;
  // Index 3 is "Chicle"; inserting a product before it in the list would move the emoji to another
  // item.
  products[3].emoji = "🍬";

  const CatalogSnapshot listed(products);
  json::Value menu = json::parse_json(handle_get_public_menu(business(), listed.items())).value();
  EXPECT_EQ(json::to_json(*menu.find("categories")),
            R"([{"items":[{"emoji":null,"name":"Cacahuate","price_minor":18000,"unit":"kg"},)"
            R"({"emoji":"🍬","name":"Chicle","price_minor":200,"unit":""}],"name":"Dulces"},)"
            R"({"items":[{"emoji":null,"name":"Caja de clavos","price_minor":0,"unit":""},)"
            R"({"emoji":null,"name":"Escoba","price_minor":9000,"unit":""}],"name":"Otros"},)"
            R"({"items":[{"emoji":null,"name":"Agua 1 L","price_minor":1500,"unit":"L"},)"
            R"({"emoji":null,"name":"Refresco","price_minor":2200,"unit":""}],"name":"bebidas"},)"
            R"({"items":[{"emoji":null,"name":"Tamarindo","price_minor":500,"unit":""}],)"
            R"("name":"Ácidos"}])");
}

// The expected objects have no key for the rfc, even in the second call where it is set, so adding
// private configuration fields to the public answer breaks this test. An empty catalogue gives an
// empty array, not null.
TEST(PublicMenu, BusinessFromTheConfigurationNullWhenUnset) {
  storage::BusinessConfigRow c = business();
  EXPECT_EQ(handle_get_public_menu(c, {}),
            R"({"business":{"address":null,"branch":"Centro","brand_color":null,"logo":null,)"
            R"("name":"Dulcería Lupita","phone":null},"categories":[]})");
  c.address = "Av. Juárez 12";
  c.phone = "555 123 4567";
  c.brand_color = "<b>#123456</b>";  // the configuration stores it as typed
  c.logo = "data:image/png;base64,AAAA";
  c.rfc = "XAXX010101000";
  EXPECT_EQ(handle_get_public_menu(c, {}),
            R"({"business":{"address":"Av. Juárez 12","branch":"Centro",)"
            R"("brand_color":"<b>#123456</b>","logo":"data:image/png;base64,AAAA",)"
            R"("name":"Dulcería Lupita","phone":"555 123 4567"},"categories":[]})");
}

// ---- QR ----

TEST(MenuQr, SmallestVersionWithTheCheapestSplitOfModes) {
  // Version 1 at level M holds 128 data bits. "a" plus 27 digits takes 4+8+8 bits for the byte
  // segment and 4+10+90 for the digits, 124 in total, and fits. With 30 digits the numeric part
  // grows to 114 and the total to 134, which needs version 2.
  struct Case {
    std::string data;
    int version;
  } kCases[] = {
      {"https://x.mx", 1},
      {std::string(14, 'a'), 1},  // the most bytes version 1 holds at level M
      {std::string(15, 'a'), 2},
      {std::string(34, '7'), 1},  // numeric
      {std::string(35, '7'), 2},
      {"HTTP://TIENDA.MX/MEN", 1},      // alphanumeric; 3 as bytes
      {"a" + std::string(27, '5'), 1},  // a byte, then digits: 3 as one byte segment
      {"a" + std::string(30, '5'), 2},
      {"http://192.168.100.200:3210/menu?t=1", 3},
      {std::string(180, 'a'), 9},
      {std::string(181, 'a'), 10},  // the next group's wider count
      {std::string(512, 'a'), 18},
      {std::string(2331, 'a'), 40},
  };
  for (const auto& c : kCases) {
    std::optional<MenuQr> qr = encode_menu_qr(c.data);
    ASSERT_TRUE(qr.has_value()) << c.data;
    EXPECT_EQ(qr->version, c.version) << c.data;
  }
  // 2331 bytes fill version 40, the largest, so one more byte has no code to go in. Empty text is
  // refused in the same way, with no value.
  EXPECT_FALSE(encode_menu_qr(std::string(2332, 'a')).has_value());
  EXPECT_FALSE(encode_menu_qr("").has_value());
}

// The module size is the smallest whole number of pixels that brings the full width, quiet zone
// included, to 240 or more. For version 1 that is 29 modules: 8 px would give 232, so 9 px is used
// and the width is 261.
TEST(MenuQr, ModuleSizeKeepsTheImageAtLeast240Pixels) {
  struct Case {
    std::string data;
    int version;
    int width;
  } kCases[] = {
      {"https://x.mx", 1, 261},           // 21 + 8 modules at 9 px
      {std::string(15, 'a'), 2, 264},     // 25 + 8 at 8
      {std::string(200, 'a'), 10, 260},   // 57 + 8 at 4
      {std::string(512, 'a'), 18, 291},   // 89 + 8 at 3
      {std::string(2331, 'a'), 40, 370},  // 177 + 8 at 2
  };
  for (const auto& c : kCases) {
    std::optional<MenuQr> qr = encode_menu_qr(c.data);
    ASSERT_TRUE(qr.has_value()) << c.version;
    EXPECT_EQ(qr->version, c.version);
    EXPECT_EQ(qr->width_px, c.width) << c.version;
    const std::string size = std::to_string(c.width);
    // The view box equals the pixel size, so path coordinates are pixels and the corner check
    // below can use them directly.
    EXPECT_NE(qr->svg.find("width=\"" + size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size +
                           " " + size + "\""),
              std::string::npos)
        << c.version;
    EXPECT_NE(qr->svg.find("fill=\"#fff\""), std::string::npos);
    EXPECT_NE(qr->svg.find("fill=\"#000\""), std::string::npos);
    // The quiet zone: the first dark module (the finder's corner) sits 4 modules in.
    const int px = c.width / (17 + 4 * c.version + 8);
    // For version 1, 261 / 29 is 9 px per module, so the path has to begin with "M36 36h".
    const std::string corner = std::to_string(4 * px);
    EXPECT_NE(qr->svg.find("d=\"M" + corner + " " + corner + "h"), std::string::npos) << c.version;
  }
}

// The drawn code reads back as the same text: rasterised by rsvg-convert, decoded by zbarimg.
TEST(MenuQr, SvgDecodesBackToTheUrl) {
  TempDir dir;
  const std::string svg_path = dir.file("qr.svg");
  const std::string png_path = dir.file("qr.png");
  const std::string out_path = dir.file("qr.txt");
  const std::string kUrls[] = {
      "http://192.168.1.20:3210/menu",
      "a" + std::string(27, '5'),
      "HTTP://TIENDA.MX/MENU?SUCURSAL=CENTRO",
      "https://tienda.mx/menu?folio=" + std::string(40, '9') + "&x=Y",
      "https://tienda.mx/menu?x=" + std::string(487, 'q'),  // 512 bytes
      // UTF-8 goes in byte mode, never as Shift JIS kanji pairs: "中" is E4 B8 AD, and E4 B8
      // would fit kanji mode and read back as another character.
      "https://tienda.mx/menú/中文",
  };
  for (const std::string& url : kUrls) {
    std::optional<MenuQr> qr = encode_menu_qr(url);
    ASSERT_TRUE(qr.has_value()) << url;
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the command reads it. Each round overwrites the previous image.
    std::ofstream(svg_path, std::ios::binary) << qr->svg;
    const std::string cmd = "rsvg-convert -o '" + png_path + "' '" + svg_path +
                            "' && zbarimg --nodbus --raw -q '" + png_path + "' > '" + out_path +
                            "'";
    // A missing tool makes the shell return a non-zero status, so the test fails here instead of
    // being skipped.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "rsvg-convert and zbarimg (scripts/install-deps)";
    std::stringstream decoded;
    decoded << std::ifstream(out_path).rdbuf();
    // The line break is added by zbarimg after the symbol and is not part of the encoded text.
    EXPECT_EQ(decoded.str(), url + "\n");
  }
}

// The handler's limit is 512 bytes, well under the 2331 the encoder accepts, so the 513-byte case
// is refused by the handler's own check. A missing address and an empty one get the same error.
TEST(MenuQr, UrlOfOneTo512Bytes) {
  struct Case {
    std::optional<std::string> url;
    bool ok;
  } kCases[] = {
      {std::nullopt, false},          {"", false}, {"x", true}, {std::string(512, 'u'), true},
      {std::string(513, 'u'), false},
  };
  for (const auto& c : kCases) {
    api::ApiResult<std::string> svg = handle_get_menu_qr(json::MenuQrQuery{c.url});
    const size_t size = c.url ? c.url->size() : 0;
    EXPECT_EQ(svg.has_value(), c.ok) << size;
    if (!svg) {
      EXPECT_EQ(svg.error(), api::ApiError::bad_request("url inválida")) << size;
    }
  }
}

// ---- The routes, as the program registers them, through the real server ----

class MenuServer : public ::testing::Test {
 protected:
  // The order matters: the state must exist before the router is built from it, and listen()
  // supplies the port that get() uses before start() is called. The folder variable is cleared
  // first so that a value from the caller's environment cannot replace the embedded pages.
  void SetUp() override {
    ::unsetenv("CAJA_UI_DIR");
    api::StartupSettings s;
    s.db_path = dir_.file("pos.db");
    std::ostringstream out;
    state_ = app::init_state(std::move(s), out).value();
    api::ApiRouter router = app::build_router(*state_);
    service_ = api::build_service(router, {});
    server_ = std::make_unique<http::Server>(service_, http::ServerOptions{.threads = 2});
    port_ = server_->listen().value();
    server_->start();
  }
  // The environment belongs to the whole process, so a value left by one test would reach the
  // next.
  void TearDown() override { ::unsetenv("CAJA_UI_DIR"); }

  ClientResponse get(std::string_view target) { return testing::fetch(port_, "GET", target, {}); }

  // Members are destroyed in reverse order, so the server goes first and the directory holding
  // pos.db goes last.
  TempDir dir_;
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<http::Service> service_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

// Unknown paths answer 200 with index.html, even under /api and for POST, so that a status of 200
// does not prove a route exists. The fallback and "/menu" carry a charset, while files asked for
// by name, and "/", do not. A doubled leading slash and a query string are ignored, but a
// backslash does not act as a separator.
TEST_F(MenuServer, PageFilesMenuPageAndTheirTypes) {
  struct Case {
    const char* target;
    const char* file;
    const char* type;
  } kCases[] = {
      {"/", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/ventas/123", "index.html", "text/html; charset=utf-8"},
      {"//sw.js", "sw.js", "text/javascript"},
      {"/icons\\icon.svg", "index.html", "text/html; charset=utf-8"},
      {"/icon.svg?v=2", "icon.svg", "image/svg+xml"},
      {"/api/nope", "index.html", "text/html; charset=utf-8"},
      {"/menu", "menu.html", "text/html; charset=utf-8"},
      {"/menu.html", "menu.html", "text/html"},
      {"/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.header("content-type"), c.type) << c.target;
    EXPECT_EQ(r.header("cache-control"), "no-cache") << c.target;
    EXPECT_EQ(r.body, api::find_ui_asset(c.file)->bytes) << c.target;
  }
  ClientResponse post = testing::fetch(port_, "POST", "/api/nope", {});
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, api::find_ui_asset("index.html")->bytes);
}

// The server runs inside this process, so changing the variable here takes effect without a
// restart, and clearing it brings the embedded page back.
TEST_F(MenuServer, MenuPageReadsThePageFolderAtEveryRequest) {
  TempDir ui;
  std::ofstream(ui.file("menu.html"), std::ios::binary) << "<p>menú de la sucursal</p>";
  ::setenv("CAJA_UI_DIR", ui.path().c_str(), 1);
  EXPECT_EQ(get("/menu").body, "<p>menú de la sucursal</p>");
  ::unsetenv("CAJA_UI_DIR");
  EXPECT_EQ(get("/menu").body, api::find_ui_asset("menu.html")->bytes);
}

// The items go straight into the cache and not into the database, so finding them in the answer
// shows where the route reads from.
TEST_F(MenuServer, PublicMenuNeedsNoSessionAndReadsTheCache) {
  state_->products->replace({item("Chicle", "Dulces", 200), item("Clavo", std::nullopt, 50)});
  ClientResponse r = get("/api/public/menu");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  json::Value menu = json::parse_json(r.body).value();
  EXPECT_EQ(json::to_json(*menu.find("categories")),
            R"([{"items":[{"emoji":null,"name":"Chicle","price_minor":200,"unit":""}],)"
            R"("name":"Dulces"},{"items":[{"emoji":null,"name":"Clavo","price_minor":50,)"
            R"("unit":""}],"name":"Otros"}])");
}

TEST_F(MenuServer, QrAnswersSvgOrRefusesTheUrl) {
  ClientResponse ok = get("/api/public/menu/qr?url=http%3A%2F%2F192.168.1.20%3A3210%2Fmenu");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), "image/svg+xml; charset=utf-8");
  // The address arrives percent-encoded; equality with the encoder's output for the plain text
  // shows it was decoded before encoding.
  EXPECT_EQ(ok.body, encode_menu_qr("http://192.168.1.20:3210/menu")->svg);

  struct Case {
    std::string target;
    int status;
    std::string body;
  } kCases[] = {
      {"/api/public/menu/qr", 400, "url inválida"},
      {"/api/public/menu/qr?url=", 400, "url inválida"},
      {"/api/public/menu/qr?url=" + std::string(513, 'u'), 400, "url inválida"},
      {"/api/public/menu/qr?url=a&url=b", 400, ""},  // the query reader's own refusal
  };
  for (const auto& c : kCases) {
    ClientResponse r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
    // An empty expected body means the wording is not checked, only the status and the type.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
  EXPECT_EQ(get("/api/public/menu/qr?url=" + std::string(512, 'u')).status, 200);
}

}  // namespace
}  // namespace zelmor::catalog
