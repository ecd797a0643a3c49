/*
 * Tests the life of an API key over HTTP: an administrator creates, lists and revokes keys under
 * /api/ext/keys, and an outside caller then presents the secret to the stock and movement routes.
 * The fixture pairs a hand-moved clock with a test server, so timestamps in answers and rows can
 * be compared exactly. Answers are matched as whole strings, which also pins field order and shows
 * that no extra field slips in. Direct queries on api_key and change_log check what was stored
 * behind each answer.
 */
#include "inventory/api_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/text.h"
#include "inventory/stock_server.h"

namespace zelmor::inventory {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::kNow;

// True when no character falls outside 0-9 and a-f, so "AB" fails and an empty string passes; the
// length has to be checked separately, as the caller does before it cuts off the tag.
bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The helpers use EXPECT rather than ASSERT because they return values, and ASSERT can only be
// used in a function returning void. After a failed status they still hand back the body, so the
// comparison in the test fails as well.
class ApiKeys : public ::testing::Test {
 protected:
  ClientResponse create(const std::string& body, std::string_view token = CatalogServer::kAdmin) {
    return server_.call("POST", "/api/ext/keys", body, token);
  }
  std::string list() {
    ClientResponse r = server_.call("GET", "/api/ext/keys");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  std::string revoke(const std::string& id) {
    ClientResponse r = server_.call("DELETE", "/api/ext/keys/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  // GET /api/ext/stock with the raw Authorization value `auth`.
  ClientResponse stock_with(const std::string& auth) {
    // Takes the header value whole, so a test can send a wrong scheme, stray blanks or no secret
    // at all.
    return testing::fetch(server_.port(), "GET", "/api/ext/stock", {{"Authorization", auth}});
  }
  // The stored `last_used_ms` of the key, "NULL" while never used.
  std::string last_used(const std::string& id) {
    // at(0) throws when no key has this id, so a wrong id fails the test instead of passing for an
    // unused key.
    return server_.column("SELECT last_used_ms FROM api_key WHERE id = '" + id + "'").at(0);
  }

  // Declared before server_, so the fixed time is in place before the server starts and outlasts
  // it.
  api::TestClock clock_{kNow};
  testing::StockServer server_;
};

// The secret: the fixed tag and 64 lower-case hex digits, 73 characters, shown once; stored is
// its SHA-256 digest and the 17-character prefix, never the secret itself.
TEST_F(ApiKeys, IssuedSecretIsShownOnceAndStoredAsItsDigest) {
  ClientResponse r = create(R"({"label":"  Tienda en línea  "})");
  // Stops here on a refusal, since the next lines parse the body and read fields from it.
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value v = json::parse_json(r.body).value();
  const std::string id = testing::text_of(v, "id");
  const std::string secret = testing::text_of(v, "secret");
  ASSERT_EQ(secret.size(), 73u);
  EXPECT_EQ(secret.substr(0, 9), "vekt_pos_");
  EXPECT_TRUE(lower_hex(secret.substr(9))) << secret;
  // Nine characters of tag, seven hex digits and the ellipsis make 17 characters. The ellipsis
  // takes three bytes in UTF-8, so size() would give 19, hence char_count below.
  const std::string prefix = secret.substr(0, 16) + "…";
  EXPECT_EQ(api::char_count(prefix), 17u);
  EXPECT_EQ(r.body, R"({"id":")" + id + R"(","label":"Tienda en línea","prefix":")" + prefix +
                        R"(","scopes":"stock:read,movement:write","secret":")" + secret + R"("})");

  // COALESCE turns the two null columns into "-"; without it a single NULL would make the whole
  // concatenated row NULL.
  EXPECT_EQ(server_.column("SELECT id || ' ' || tenant_id || ' ' || label || ' ' || prefix || ' ' "
                           "|| token_sha256 || ' ' || scopes || ' ' || created_ms || ' ' || "
                           "COALESCE(last_used_ms, '-') || ' ' || COALESCE(revoked_at, '-') FROM "
                           "api_key"),
            std::vector<std::string>{id + " " + api::id_text(api::kTenantId) + " Tienda en línea " +
                                     prefix + " " + api::hex_encode(api::sha256_digest(secret)) +
                                     " stock:read,movement:write 1700000000000 - -"});
  // No column of the row holds the secret, nor does the change log.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM api_key WHERE instr(id || label || prefix || "
                          "token_sha256 || scopes, '" +
                          secret.substr(9) + "') > 0"),
            0);
  // Twenty digits are enough to reveal even a partial copy of the secret in a payload.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE payload LIKE '%" +
                          secret.substr(9, 20) + "%'"),
            0);

  // Two keys never share a secret.
  EXPECT_NE(server_.issue_key(), secret);
}

// The list: newest first, revoked ones included, last use and revocation shown, never the
// secret or its digest; scopes stored as sent, an empty text included.
TEST_F(ApiKeys, ListRevokeAndLastUse) {
  EXPECT_EQ(list(), R"({"keys":[]})");
  const std::string first = server_.issue_key(std::nullopt, "Primera");
  // Gives each key its own created_ms; with equal times, newest first would not settle the order.
  clock_.advance(10);
  const std::string second = server_.issue_key(" stock:read ", "Segunda");
  clock_.advance(10);
  const std::string third = server_.issue_key("", "Tercera");
  const std::vector<std::string> ids =
      server_.column("SELECT id FROM api_key ORDER BY created_ms DESC");
  // Newest first, so ids[0] is "Tercera" and ids[2] is "Primera"; the indexing below relies on
  // three rows.
  ASSERT_EQ(ids.size(), 3u);

  // The clock is now at kNow + 25 (10 + 10 + 5), the last use expected for "Segunda".
  clock_.advance(5);
  EXPECT_EQ(stock_with("Bearer " + second).status, 200);
  // Only the first revocation reports true. A repeat, an unknown id and an id that belongs to no
  // key all answer 200 with false.
  EXPECT_EQ(revoke(ids[2]), R"({"revoked":true})");
  EXPECT_EQ(revoke(ids[2]), R"({"revoked":false})");
  EXPECT_EQ(revoke("no-existe"), R"({"revoked":false})");
  EXPECT_EQ(revoke(api::id_text(api::kTenantId)), R"({"revoked":false})");

  // Builds the expected entry of ids[i]. Creation times run backwards: i = 0 gives kNow + 20, i =
  // 2 gives kNow. The index is unsigned, so it must not exceed 2.
  auto entry = [&](size_t i, const std::string& secret, const std::string& label,
                   const std::string& last_used, bool revoked, const std::string& scopes) {
    return R"({"created_ms":)" + std::to_string(kNow + 10 * (2 - i)) + R"(,"id":")" + ids[i] +
           R"(","label":")" + label + R"(","last_used_ms":)" + last_used + R"(,"prefix":")" +
           secret.substr(0, 16) + R"(…","revoked":)" + (revoked ? "true" : "false") +
           R"(,"scopes":")" + scopes + R"("})";
  };
  const std::string body = list();
  EXPECT_EQ(body,
            R"({"keys":[)" + entry(0, third, "Tercera", "null", false, "") + "," +
                entry(1, second, "Segunda", std::to_string(kNow + 25), false, " stock:read ") +
                "," + entry(2, first, "Primera", "null", true, "stock:read,movement:write") + "]}");
  for (const std::string& secret : {first, second, third}) {
    // Searches for the digits without the tag, as the list rightly shows the tag and the first
    // seven digits in the prefix.
    EXPECT_EQ(body.find(secret.substr(9)), std::string::npos);
    EXPECT_EQ(body.find(api::hex_encode(api::sha256_digest(secret))), std::string::npos);
  }

  // A revoked key no longer opens anything; its last use stays as it was.
  ClientResponse r = stock_with("Bearer " + first);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "API key inválida o revocada");
  EXPECT_EQ(last_used(ids[2]), "NULL");
}

// Refusals of the three routes; a refused creation draws and stores nothing.
TEST_F(ApiKeys, Refusals) {
  // The stock keeper sends a body that is not JSON and still gets 403, so the role is checked
  // before the body is parsed. Column 23 is the closing brace of the 23-character body
  // {"scopes":"stock:read"}.
  const struct {
    const char* name;
    std::string method, path, body;
    std::string_view token;
    int status;
    std::string text;
  } kCases[] = {
      {"create without session", "POST", "/api/ext/keys", "{}", "", 401, "sesión requerida"},
      {"create as stock keeper", "POST", "/api/ext/keys", "no es JSON",
       CatalogServer::kInventarista, 403, "requiere administrador"},
      {"list as cashier", "GET", "/api/ext/keys", "", CatalogServer::kCajero, 403,
       "requiere administrador"},
      {"revoke as cashier", "DELETE", "/api/ext/keys/x", "", CatalogServer::kCajero, 403,
       "requiere administrador"},
      {"label missing", "POST", "/api/ext/keys", R"({"scopes":"stock:read"})",
       CatalogServer::kAdmin, 422,
       "Failed to deserialize the JSON body into the target type: missing field `label` at line "
       "1 column 23"},
      {"blank label", "POST", "/api/ext/keys", R"({"label":"  \n "})", CatalogServer::kAdmin, 400,
       "label requerido"},
  };
  for (const auto& c : kCases) {
    std::optional<std::string_view> body;
    // An empty body in the table means that none is sent.
    if (!c.body.empty()) body = c.body;
    ClientResponse r = server_.call(c.method, c.path, body, c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM api_key"), 0);
}

// A random source that fails answers 500 and leaves no key; a key that cannot be stored
// answers 500 too.
TEST_F(ApiKeys, NoKeyWithoutRandomBytesOrStorage) {
  {
    // Lives only in this block, so random bytes are back for the second creation, which then fails
    // on the insert alone.
    api::RandomFailureForTesting no_random;
    ClientResponse r = create(R"({"label":"Bodega"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "csprng disponible");
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM api_key"), 0);
  server_.refuse_inserts("api_key");
  testing::StockServer::expect_refused_write(create(R"({"label":"Bodega"})"));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM api_key"), 0);
}

// The credential: "Bearer " exactly, then the secret with blanks around it trimmed; anything
// else is no key at all, and a session token is no key.
TEST_F(ApiKeys, TheCredentialOfAnOutsideRequest) {
  const std::string secret = server_.issue_key();
  // The secret cut to 72 characters lacks one digit but keeps the stored prefix, so matching the
  // prefix is not enough to be let in.
  const struct {
    std::string auth;
    int status;
    std::string text;
  } kCases[] = {
      {"Bearer " + secret, 200, ""},
      {"Bearer    " + secret + "  \t", 200, ""},
      {"bearer " + secret, 401, "API key requerida"},
      {"Bearer", 401, "API key requerida"},
      {"Bearer    ", 401, "API key requerida"},
      {"Token " + secret, 401, "API key requerida"},
      {"Bearer " + secret.substr(0, 72), 401, "API key inválida o revocada"},
      {"Bearer " + std::string(CatalogServer::kCajero), 401, "API key inválida o revocada"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = stock_with(c.auth);
    EXPECT_EQ(r.status, c.status) << c.auth;
    // A 200 carries the stock list, so only refusals have a text to compare.
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.text) << c.auth;
    }
  }
  ClientResponse none = testing::fetch(server_.port(), "GET", "/api/ext/stock", {});
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "API key requerida");
}

// Scopes: each comma-separated name trimmed, matched exactly; a key refused for its scope
// still has its use recorded.
TEST_F(ApiKeys, ScopesGrantTheirRoutes) {
  // No scopes at all grants both routes, while an empty text grants neither. "stock:read:x,,"
  // shows that a longer name does not count as the one it starts with, and that empty names grant
  // nothing.
  const struct {
    std::optional<std::string> scopes;
    int stock, movement;
  } kCases[] = {
      {std::nullopt, 200, 200},
      {" stock:read ,  movement:write ", 200, 200},
      {"stock:read", 200, 403},
      {"movement:write,otra", 403, 200},
      {"STOCK:READ,MOVEMENT:WRITE", 403, 403},
      {"stock:read:x,,", 403, 403},
      {"", 403, 403},
  };
  server_.item("Arroz", R"(,"barcode":"750")");
  int n = 0;
  for (const auto& c : kCases) {
    // The label also serves as the op_id below, so each key sends a new operation rather than a
    // repeat of an earlier one.
    const std::string label = "k" + std::to_string(n++);
    const std::string secret = server_.issue_key(c.scopes, label);
    const std::string id =
        server_.column("SELECT id FROM api_key WHERE label = '" + label + "'").at(0);
    // The clock moves before each request, so the second last-use check cannot pass on the time
    // left by the first.
    clock_.advance(1);
    ClientResponse s = stock_with("Bearer " + secret);
    EXPECT_EQ(s.status, c.stock) << label;
    if (c.stock == 403) {
      EXPECT_EQ(s.body, "la API key no tiene el permiso 'stock:read'") << label;
    }
    EXPECT_EQ(last_used(id), std::to_string(api::now_ms())) << label;
    clock_.advance(1);
    ClientResponse m = testing::fetch(
        server_.port(), "POST", "/api/ext/movement",
        {{"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}},
        R"({"op_id":")" + label + R"(","barcode":"750","delta_milli":1})");
    EXPECT_EQ(m.status, c.movement) << label << ": " << m.body;
    if (c.movement == 403) {
      EXPECT_EQ(m.body, "la API key no tiene el permiso 'movement:write'") << label;
    }
    EXPECT_EQ(last_used(id), std::to_string(api::now_ms())) << label;
  }
}

}  // namespace
}  // namespace zelmor::inventory
