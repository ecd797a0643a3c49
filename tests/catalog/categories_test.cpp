/*
 * Drives the category routes over HTTP and tests a case-free text comparison. GoogleTest builds
 * the fixture anew for each TEST_F, so a test starts on its own server and database, while inside
 * a test the rows build up from one request to the next. Requests carry the admin token unless
 * another is passed. Answers are checked by status and exact body, and in places by counting
 * stored rows. The comparison test at the end needs no server.
 */
#include "catalog/categories.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::text_of;

class Categories : public ::testing::Test {
 protected:
  // Takes the name as raw JSON, quotes included, so a case can send escapes: a backslash and "t"
  // travel as two characters and become a tab only when the body is parsed.
  ClientResponse create(const std::string& name_json) {
    return server_.call("POST", "/api/categories", R"({"name":)" + name_json + "}");
  }
  std::string created_id(const std::string& name_json) {
    ClientResponse r = create(name_json);
    EXPECT_EQ(r.status, 200) << r.body;
    return text_of(json::parse_json(r.body).value(), "id");
  }
  // Reads as the cashier, who may list categories although the same role is refused when creating
  // one.
  std::string list() {
    return server_.call("GET", "/api/categories", std::nullopt, CatalogServer::kCajero).body;
  }

  CatalogServer server_;
};

TEST_F(Categories, NamesAreTrimmedAndLimitedInCharacters) {
  // Forty characters of two UTF-8 bytes each, 80 bytes in all: a limit of 40 counted in bytes
  // would refuse this name.
  std::string forty_two_byte;
  for (int i = 0; i < 40; ++i) forty_two_byte += "ñ";
  const struct {
    std::string name_json;
    int status;
    std::string name;
  } kCases[] = {
      {"\"  Dulces\\t\"", 200, "Dulces"},
      {"\"" + forty_two_byte + "\"", 200, forty_two_byte},
      {"\"" + std::string(40, 'a') + "\"", 200, std::string(40, 'a')},
      {"\"" + std::string(41, 'b') + "\"", 400, ""},
      {"\"\"", 400, ""},
      {"\"   \"", 400, ""},
  };
  for (const auto& c : kCases) {
    ClientResponse r = create(c.name_json);
    EXPECT_EQ(r.status, c.status) << c.name_json;
    if (c.status == 200) {
      EXPECT_EQ(text_of(json::parse_json(r.body).value(), "name"), c.name) << c.name_json;
    } else {
      EXPECT_EQ(r.body, "nombre de categoría inválido") << c.name_json;
    }
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM category WHERE name = 'Dulces'"), 1);
  // The body has no name either, yet the answer is 403: the role is judged before the content.
  EXPECT_EQ(server_.call("POST", "/api/categories", "{}", CatalogServer::kCajero).status, 403);
}

// The answer names the stored row, also when the name was there already or is revived.
TEST_F(Categories, AnExistingNameAnswersItsStoredId) {
  const std::string first = created_id("\"Dulces\"");
  EXPECT_EQ(created_id("\" Dulces \""), first);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM category"), 1);

  EXPECT_EQ(server_.call("DELETE", "/api/categories/" + first).body, R"({"deleted":true})");
  EXPECT_EQ(created_id("\"Dulces\""), first);  // revived under its old id
  EXPECT_EQ(server_.call("DELETE", "/api/categories/" + first).status, 200);

  const std::string other = created_id("\"dulces\"");  // names are case-sensitive
  EXPECT_NE(other, first);
}

TEST_F(Categories, DeleteNeedsALiveRowWithExactlyThatId) {
  const std::string id = created_id("\"Bebidas\"");
  server_.create(R"({"name":"Agua","price_minor":1,"category":"Bebidas"})");
  ClientResponse r = server_.call("DELETE", "/api/categories/nada");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "categoría no existe");
  EXPECT_EQ(server_.call("DELETE", "/api/categories/" + id).status, 200);
  // The first delete left no live row, so the same id now answers as an unknown one does.
  EXPECT_EQ(server_.call("DELETE", "/api/categories/" + id).body, "categoría no existe");
  // The item still carries the name, so it is still listed, without an id.
  EXPECT_EQ(list(), R"([{"id":null,"name":"Bebidas"}])");
}

TEST_F(Categories, ListJoinsTableAndItemsInCaseFreeOrder) {
  const std::string upper_d = created_id("\"Dulces\"");
  const std::string lower_d = created_id("\"dulces\"");
  const std::string zeta = created_id("\"Zeta\"");
  // "DULCES" gets no entry of its own beside the table's "Dulces" and "dulces", while "Ñame" and
  // "ñame" both stay. "Zeta", held by table and item, appears once with its id.
  for (const char* category :
       {"DULCES", "Ñame", "ñame", "", "agua", "Bebidas", "café", "Éxito", "Zeta"}) {
    server_.create(R"({"name":"x","price_minor":1,"category":")" + std::string(category) + "\"}");
  }
  // An item without a category adds nothing to the list, unlike the empty name above, which is
  // listed as "".
  server_.create(R"({"name":"sin categoría","price_minor":1})");
  EXPECT_EQ(list(), R"([{"id":null,"name":""},{"id":null,"name":"agua"},)"
                    R"({"id":null,"name":"Bebidas"},{"id":null,"name":"café"},)"
                    R"({"id":")" +
                        upper_d +
                        R"(","name":"Dulces"},)"
                        R"({"id":")" +
                        lower_d +
                        R"(","name":"dulces"},)"
                        R"({"id":")" +
                        zeta +
                        R"(","name":"Zeta"},)"
                        R"({"id":null,"name":"Éxito"},{"id":null,"name":"Ñame"},)"
                        R"({"id":null,"name":"ñame"}])");
}

// True means strictly less, so "ABC" against "abc" is false: both lower to the same bytes. "Zeta"
// precedes "Éxito" because "z" is 0x7A and "é" starts with 0xC3.
TEST(CompareTextCi, LowerCasesFullyThenComparesBytes) {
  const struct {
    const char *a, *b;
    bool less;
  } kCases[] = {
      {"agua", "Bebidas", true},
      {"Bebidas", "café", true},
      {"Zeta", "Éxito", true},
      {"Éxito", "Zeta", false},
      {"abc", "ABCD", true},
      {"ABC", "abc", false},
      // A final capital sigma lowers to the final form (U+03C2), which sorts before U+03C3.
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(compare_text_ci(c.a, c.b), c.less) << c.a << " " << c.b;
}

}  // namespace
}  // namespace zelmor::catalog
