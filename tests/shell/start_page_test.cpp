#include "shell/start_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>

#include "shell/shell.h"
#include "support/temp_dir.h"

namespace zelmor::shell {
namespace {

// What a reader sees of a page: its text without the style, the script and the tags.
std::string visible_text(std::string page) {
  for (const char* element : {"style", "script"}) {
    const std::string open = std::string("<") + element;
    const std::string close = std::string("</") + element + ">";
    for (size_t at; (at = page.find(open)) != std::string::npos;) {
      page.erase(at, page.find(close, at) + close.size() - at);
    }
  }
  std::string out;
  bool in_tag = false;
  for (char c : page) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  return out;
}

TEST(StartFailurePage, SaysWhatFailedAndWhatToDoInSpanishWithBothButtons) {
  using Kind = StartFailure::Kind;
  struct Case {
    Kind kind;
    std::string message;
    std::string advice;  // part of what the page advises
  };
  const Case kCases[] = {
      {Kind::kReadOnly,
       "base de datos de solo lectura: /datos/ZelmorPOS/pos.db no se puede escribir; revisa los "
       "permisos del archivo y de su carpeta",
       "Revisa los permisos de la carpeta de datos"},
      {Kind::kInUse,
       "base de datos en uso: otro proceso del punto de venta ya tiene abierta /datos/pos.db; "
       "ciérralo antes de iniciar otro",
       "Otro Zelmor POS ya tiene abierta esta base de datos"},
      {Kind::kPortTaken, "no se pudo abrir el puerto local del servidor embebido: en uso",
       "Otro programa ya usa el puerto local 3210"},
      {Kind::kCannotOpen, "sqlite: no se abre", "No se pudo abrir la base de datos"},
      {Kind::kOther, "seed: no", "El servidor de la caja no pudo iniciar"},
  };
  for (const Case& c : kCases) {
    const std::string page = start_failure_page({c.kind, c.message}, 3210);
    const std::string text = visible_text(page);
    EXPECT_NE(text.find("Zelmor POS no pudo iniciar la caja"), std::string::npos) << c.message;
    EXPECT_NE(text.find(c.advice), std::string::npos) << text;
    EXPECT_NE(text.find("Detalle:"), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(page.find(R"(data-act="zelmorRetry" autofocus>Reintentar</button>)"),
              std::string::npos);
    EXPECT_NE(page.find(R"(data-act="zelmorClose">Cerrar</button>)"), std::string::npos);
    EXPECT_NE(page.find(R"(<html lang="es">)"), std::string::npos);
    // No word of the web view's English error page.
    for (const char* english : {"Could", "connect", "refused", "Error", "failed"}) {
      EXPECT_EQ(text.find(english), std::string::npos) << english << " in " << text;
    }
  }
}

TEST(StartFailurePage, EscapesTheMessage) {
  const std::string page =
      start_failure_page({StartFailure::Kind::kOther, "<img src=x onerror=alert(1)> & \"'"}, 1);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;&#39;"), std::string::npos);
}

TEST(StartFailurePage, APageThatDidNotLoadOffersToTryAgain) {
  const std::string text = visible_text(page_load_failure_page());
  EXPECT_NE(text.find("La ventana no pudo cargar la caja"), std::string::npos) << text;
  EXPECT_NE(text.find("Reintentar"), std::string::npos);
  EXPECT_NE(text.find("Cerrar"), std::string::npos);
  EXPECT_EQ(text.find("Detalle:"), std::string::npos);
}

// The usual start is the launcher's id; any other database or port runs under an id of its
// own, the same in every process, and each is a valid application id (dot-separated
// elements of letters, digits, "_" and "-", none starting with a digit).
TEST(ApplicationId, OnePerDatabaseAndPortTheUsualOneTheLaunchers) {
  const std::string usual = "/home/caja/.local/share/ZelmorPOS/pos.db";
  EXPECT_EQ(application_id(usual, usual, kDefaultPort), "mx.zelmor.pos");
  const std::string other_port = application_id(usual, usual, 3211);
  const std::string other_db = application_id("/srv/otra/pos.db", usual, kDefaultPort);
  const std::string both = application_id("/srv/otra/pos.db", usual, 3211);
  EXPECT_EQ(application_id("/srv/otra/pos.db", usual, kDefaultPort), other_db);
  const std::set<std::string> ids = {"mx.zelmor.pos", other_port, other_db, both};
  EXPECT_EQ(ids.size(), 4u);
  const std::regex valid(R"([A-Za-z_-][A-Za-z0-9_-]*(\.[A-Za-z_-][A-Za-z0-9_-]*)+)");
  for (const std::string& id : ids) {
    EXPECT_TRUE(std::regex_match(id, valid)) << id;
    EXPECT_LE(id.size(), 255u) << id;
    EXPECT_TRUE(id.starts_with("mx.zelmor.pos")) << id;
  }
}

// However the database is reached (a link to the file, a link to its folder, a relative or
// untidy name), the one-program check sees one file; a file still to be made keeps its name.
TEST(ApplicationId, ADatabaseReachedThroughALinkIsTheSameDatabase) {
  zelmor::testing::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.path() / "datos");
  const fs::path real = dir.path() / "datos" / "pos.db";
  {
    std::FILE* f = std::fopen(real.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  fs::create_symlink(real, dir.path() / "enlace.db");
  fs::create_directory_symlink(dir.path() / "datos", dir.path() / "carpeta");
  const std::string identity = database_identity(real);
  const std::string usual_id = application_id(identity, identity, kDefaultPort);
  struct Case {
    fs::path given;
  };
  const Case cases[] = {
      {dir.path() / "enlace.db"},
      {dir.path() / "carpeta" / "pos.db"},
      {dir.path() / "datos" / "." / ".." / "datos" / "pos.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database_identity(c.given), identity) << c.given;
    EXPECT_EQ(application_id(database_identity(c.given), identity, kDefaultPort), usual_id)
        << c.given;
  }
  EXPECT_EQ(database_identity(dir.path() / "carpeta" / "nueva.db"),
            (fs::canonical(dir.path() / "datos") / "nueva.db").string());
  EXPECT_EQ(database_identity(""), "");
}

}  // namespace
}  // namespace zelmor::shell
