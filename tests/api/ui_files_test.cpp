/*
 * Checks the files built into the program and the handlers that serve them. The table is compared
 * with a fixed list, then the path handler is called directly and its bodies are matched against
 * the table's bytes. The joined till page is searched as text for the order of its views, styles
 * and scripts. The menu page tests put files in temporary folders to see when a folder's copy
 * replaces the embedded one, and the last test sets the environment variable that names such a
 * folder.
 */
#include "api/ui_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/credentials.h"
#include "support/temp_dir.h"

namespace zelmor::api {
namespace {

// Calls the handler with no server or client between, so a path such as "//sw.js" or "" arrives
// exactly as the test wrote it.
http::Response get(std::string path) {
  http::Request req;
  req.path = std::move(path);
  return handle_get_ui_file(req);
}

// An unknown path gives an empty view instead of a null dereference. The table test requires each
// listed file to have bytes, so an empty view cannot pass for a real file there.
std::string_view bytes_of(std::string_view path) {
  const UiFile* f = find_ui_asset(path);
  return f != nullptr ? f->bytes : std::string_view();
}

TEST(UiFiles, TableHoldsExactlyThePageFilesSortedWithTheirTypesAndDigests) {
  struct Entry {
    std::string_view path;
    std::string_view type;
  };
  constexpr Entry kWant[] = {
      {"icon-192.png", "image/png"},
      {"icon-512.png", "image/png"},
      {"icon.svg", "image/svg+xml"},
      {"index.html", "text/html"},
      {"manifest.webmanifest", "application/manifest+json"},
      {"menu.html", "text/html"},
      {"sw.js", "text/javascript"},
  };
  auto files = ui_files();
  // The sizes must match before the loop, which uses one index for both tables and would otherwise
  // read past the end of kWant.
  ASSERT_EQ(files.size(), std::size(kWant));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path, kWant[i].path);
    EXPECT_EQ(files[i].content_type, kWant[i].type) << files[i].path;
    EXPECT_FALSE(files[i].bytes.empty()) << files[i].path;
    // The stored digest is compared with one computed from the bytes, so changing a file without
    // its digest fails here.
    EXPECT_EQ(files[i].sha256, sha256_digest(files[i].bytes)) << files[i].path;
  }
}

TEST(UiFiles, LookupIsExactAndReadsBackslashAsSlash) {
  EXPECT_NE(find_ui_asset("index.html"), nullptr);
  EXPECT_EQ(find_ui_asset("Index.html"), nullptr);
  EXPECT_EQ(find_ui_asset("/index.html"), nullptr);
  EXPECT_EQ(find_ui_asset("index.htm"), nullptr);
  EXPECT_EQ(find_ui_asset(""), nullptr);
  // The program's own table has no path with a folder in it, so the backslash rule needs a table
  // made here. "icons\icon.svg" must find "icons/icon.svg", and the bytes "2" tell that entry from
  // the first.
  const UiFile kNested[] = {{"a", "text/plain", {}, "1"},
                            {"icons/icon.svg", "image/svg+xml", {}, "2"}};
  const UiFile* f = find_embedded_file(kNested, "icons\\icon.svg");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bytes, "2");
}

TEST(UiFiles, PathsAnswerTheirFileOrTheTillPage) {
  struct Case {
    const char* path;
    const char* file;  // the file whose bytes come back
    const char* type;
  } kCases[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"//index.html", "index.html", "text/html"},
      {"//sw.js", "sw.js", "text/javascript"},
      {"/sw.js", "sw.js", "text/javascript"},
      {"/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json"},
      {"/icon.svg", "icon.svg", "image/svg+xml"},
      {"/icon-512.png", "icon-512.png", "image/png"},
      {"/menu.html", "menu.html", "text/html"},
      // No file of their own: the till page, with a charset.
      {"/ventas/123", "index.html", "text/html; charset=utf-8"},
      {"/icons\\icon.svg", "index.html", "text/html; charset=utf-8"},
      {"/Index.html", "index.html", "text/html; charset=utf-8"},
      {"/api/nope", "index.html", "text/html; charset=utf-8"},
      {"/icon%2Esvg", "index.html", "text/html; charset=utf-8"},  // never percent-decoded
      {"/menu", "index.html", "text/html; charset=utf-8"},        // that one is a route
  };
  // The content type shows which way a path was answered: index.html asked for by name, or as the
  // root, has plain "text/html", while the same page given for an unmatched path adds the charset.
  // Comparing the bodies alone could not tell these apart.
  for (const auto& c : kCases) {
    http::Response r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers.get("content-type"), c.type) << c.path;
    EXPECT_EQ(r.body, bytes_of(c.file)) << c.path;
  }
}

// The served till page is the skeleton with every fragment joined in: the views in document
// order with their titles and back buttons, then the overlay with the modal, and the toast.
TEST(UiFiles, TillPageHoldsEveryViewInOrderThenOverlayModalAndToast) {
  const std::string page(bytes_of("index.html"));
  struct View {
    const char* id;
    const char* title;
    const char* back;  // "" when the view has none
  } kViews[] = {
      {"login", "Punto de venta", ""},
      {"onboarding", "Configura tu negocio", ""},
      {"menu", "", ""},
      {"caja", "Vender", "← Menú"},
      {"config", "Configuración ⚙️", "← Menú"},
      {"clientes", "Clientes 👥", "← Menú"},
      {"inventario", "Inventario 📦", "← Menú"},
      {"ficha", "Ficha de producto", "← Inventario"},
      {"nuevoprod", "Nuevo producto ➕", "← Inventario"},
      {"reportes", "Reportes del día 📊", "← Menú"},
      {"arqueo", "Cerrar caja · Arqueo", "← Menú"},
      {"finanzas", "Finanzas 💰", "← Menú"},
  };
  // Each search starts where the previous view's section ended, so a view placed before its
  // predecessor in the page is not found and the order is proved.
  size_t at = 0;
  for (const auto& v : kViews) {
    // The closing quote is part of the search, so an id that merely begins with this one does not
    // match.
    const std::string open = std::string("id=\"") + v.id + "\"";
    size_t section = page.find(open, at);
    ASSERT_NE(section, std::string::npos) << v.id;
    // Both searches go backwards from the id. They agree only if the nearest section tag before it
    // is one whose class starts with "view".
    EXPECT_EQ(page.rfind("<section class=\"view", section), page.rfind("<section", section))
        << v.id;
    size_t end = page.find("</section>", section);
    std::string body = page.substr(section, end - section);
    // An empty title is found at position 0, so the menu row asks nothing of its title.
    EXPECT_NE(body.find(v.title), std::string::npos) << v.id;
    if (*v.back) {
      EXPECT_NE(body.find(std::string(">") + v.back + "</button>"), std::string::npos) << v.id;
    }
    at = end;
  }
  EXPECT_NE(page.find("<section class=\"view active\" id=\"login\""), std::string::npos);
  // The search goes on from the end of the last view, so the overlay must come after all of them.
  size_t overlay = page.find("id=\"overlay\"", at);
  ASSERT_NE(overlay, std::string::npos);
  EXPECT_LT(overlay, page.find("id=\"modal\"", overlay));
  EXPECT_LT(overlay, page.find("id=\"toast\"", overlay));
}

TEST(UiFiles, TillPageJoinsTheFragmentsFrameFirstAndStartUpLast) {
  const std::string page(bytes_of("index.html"));
  // A placeholder left in the page would mean that its fragments were not put in its place.
  EXPECT_EQ(page.find("/* STYLES */"), std::string::npos);
  EXPECT_EQ(page.find("/* SCRIPTS */"), std::string::npos);
  // Each fragment starts with a comment holding its file name, so comparing the positions of these
  // comments compares the order in which the fragments were joined.
  size_t frame_css = page.find("/* ---- frame.css ---- */");
  size_t sync_css = page.find("/* ---- sync.css ---- */");
  size_t frame_js = page.find("/* ---- frame.js ---- */");
  size_t boot_js = page.find("/* ---- boot.js ---- */");
  ASSERT_NE(frame_css, std::string::npos);
  ASSERT_NE(frame_js, std::string::npos);
  ASSERT_NE(boot_js, std::string::npos);
  EXPECT_LT(frame_css, page.find("/* ---- login.css ---- */"));
  EXPECT_LT(page.find("/* ---- login.css ---- */"), sync_css);
  EXPECT_LT(sync_css, page.find("</style>"));
  EXPECT_LT(page.find("<script>"), frame_js);
  EXPECT_LT(frame_js, page.find("/* ---- caja.js ---- */"));
  EXPECT_LT(page.find("/* ---- sync.js ---- */"), boot_js);
  EXPECT_LT(boot_js, page.rfind("</script>"));
}

// Nothing the till or the menu page loads may come from outside the program: it must open
// with no network.
TEST(UiFiles, PagesLoadNothingFromOutsideTheProgram) {
  for (const char* name : {"index.html", "menu.html", "sw.js", "manifest.webmanifest"}) {
    const std::string text(bytes_of(name));
    // "http" also matches https, and the forms with "//" catch addresses that take the scheme of
    // the page.
    for (const char* remote : {"src=\"http", "href=\"http", "src=\"//", "href=\"//", "@import",
                               "url(http", "url(//", "fonts.g"}) {
      EXPECT_EQ(text.find(remote), std::string::npos) << name << ": " << remote;
    }
  }
}

// The test framework builds a new fixture for each test, so a menu.html written by one is not in
// the folder another uses.
class MenuPage : public ::testing::Test {
 protected:
  void write(const std::string& name, std::string_view text) {
    // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before a handler reads it.
    std::ofstream(dir_.file(name), std::ios::binary) << text;
  }
  std::string dir() const { return dir_.path().string(); }

  testing::TempDir dir_;
};

TEST_F(MenuPage, FolderCopyWinsWhenItReadsAsUtf8) {
  write("menu.html", "<p>menú propio</p>");
  http::Response r = handle_get_menu_page(dir());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<p>menú propio</p>");
}

TEST_F(MenuPage, EmbeddedPageOtherwise) {
  std::filesystem::create_directory(dir_.file("sub"));
  // A folder named menu.html makes the path exist without being a file that can be read.
  std::filesystem::create_directory(dir_.file("sub/menu.html"));
  testing::TempDir latin1;
  // Byte 0xFA is ú in Latin-1 but can never occur in UTF-8, so this copy must be passed over.
  std::ofstream(latin1.file("menu.html"), std::ios::binary) << "<p>men\xfa</p>";
  struct Case {
    const char* what;
    std::optional<std::string> folder;
  } kCases[] = {
      {"no folder", std::nullopt},
      {"folder without menu.html", dir()},
      {"menu.html is a folder", dir_.file("sub")},
      {"not UTF-8", latin1.path().string()},
      {"missing folder", dir_.file("nope")},
  };
  for (const auto& c : kCases) {
    http::Response r = handle_get_menu_page(c.folder);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.headers.get("content-type"), "text/html; charset=utf-8") << c.what;
    EXPECT_EQ(r.body, bytes_of("menu.html")) << c.what;
  }
}

// The environment belongs to the whole process, so the variable is cleared at the start, whatever
// the caller had set, and again at the end.
TEST(UiDirFromEnv, SetNonEmptyAndUtf8Only) {
  ::unsetenv("CAJA_UI_DIR");
  EXPECT_EQ(ui_dir_from_env(), std::nullopt);
  ::setenv("CAJA_UI_DIR", "", 1);
  EXPECT_EQ(ui_dir_from_env(), std::nullopt);
  ::setenv("CAJA_UI_DIR", "/srv/caj\xff", 1);
  EXPECT_EQ(ui_dir_from_env(), std::nullopt);
  ::setenv("CAJA_UI_DIR", " /srv/páginas ", 1);
  // The spaces at both ends are kept, as they may be part of a folder's name.
  EXPECT_EQ(ui_dir_from_env(), " /srv/páginas ");
  ::unsetenv("CAJA_UI_DIR");
}

}  // namespace
}  // namespace zelmor::api
