/*
 * Runs the setup, sign-in, user, configuration and reset routes against a StateFixture, sending
 * requests through an ApiHarness. Many tests begin with bootstrap(), whose administrator token the
 * later calls pass on, and then compare complete bodies or listings to show what a request changed
 * or left alone. Write failures are provoked with SQL triggers set through the state's database
 * lock, which is given back before the next request is sent. Lockouts are driven by a TestClock,
 * so 30 seconds pass without waiting. Users that the routes would refuse to create are put in
 * through the fixture.
 */
#include "api/core_routes.h"

#include <gtest/gtest.h>

#include "api/business_config.h"
#include "api/clock.h"
#include "api/state_fixture.h"
#include "catalog/seed.h"
#include "json/record.h"
#include "storage/stock_store.h"

namespace zelmor::api {
namespace {

using zelmor::testing::ApiHarness;
using zelmor::testing::ClientResponse;
using zelmor::testing::StateFixture;

// A body that is not JSON is recorded as a failure with its text, and an empty value is returned
// so that the test can go on.
json::Value parse(const ClientResponse& r) {
  auto v = json::parse_json(r.body);
  EXPECT_TRUE(v.has_value()) << r.body;
  return v ? *v : json::Value();
}

// An absent member, or one that is not a string, gives "<missing>", so a comparison fails with a
// readable text instead of following a null pointer.
std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : "<missing>";
}

// A fresh installation served with the frame's routes; a stand-in handler on one stock-keeper
// route shows the role check of that access level.
class CoreRoutes : public ::testing::Test {
 protected:
  CoreRoutes()
      : api_(fx_.shared(), [](ApiRouter& r) {
          r.on(http::Method::kGet, "/api/inventory/movements",
               [](Call& c) -> Reply { return json_reply("\"" + c.user->role + "\""); });
        }) {}

  // Runs first-run setup with PIN 1234 and returns the administrator's token.
  std::string bootstrap() {
    // Setup trims the blanks around the PIN, so later sign-ins use "1234". The user name is not
    // sent: it comes from the first word of the name in lower case, "ana" for "Ana López".
    ClientResponse r =
        api_.post("/api/bootstrap", R"({"business_name":" Mi Tienda ","admin_name":"Ana López",)"
                                    R"("admin_pin":" 1234 "})");
    EXPECT_EQ(r.status, 200) << r.body;
    return text_of(parse(r), "token");
  }

  // A user made through the API (one PIN hash); returns its id.
  std::string create_user(const std::string& admin, const std::string& body) {
    ClientResponse r = api_.post("/api/users", body, admin);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_EQ(r.status, 200) << r.body;
    return text_of(parse(r), "id");
  }

  // Each call opens another session and leaves earlier ones open, so a test can hold several
  // tokens for one user.
  std::string login(const std::string& username, const std::string& pin) {
    ClientResponse r = api_.post("/api/auth/login",
                                 R"({"username":")" + username + R"(","pin":")" + pin + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    return text_of(parse(r), "token");
  }

  // Must stay ahead of api_: members are initialised in order of declaration, and the harness is
  // built from the fixture's shared state.
  StateFixture fx_;
  ApiHarness api_;
};

TEST_F(CoreRoutes, BootstrapSignsInTheFirstAdministrator) {
  ClientResponse r = api_.post(
      "/api/bootstrap",
      R"({"business_name":" Mi Tienda ","admin_name":" Ana López ","admin_pin":" 1234 "})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value v = parse(r);
  const std::string token = text_of(v, "token");
  EXPECT_EQ(token.size(), 64u);
  const std::string prefix = R"({"token":")" + token + R"(","user":)";
  // The first administrator's id comes out the same in each run, which is why other tests can
  // write it as a literal. Ids of users created later are read from the answers.
  EXPECT_EQ(r.body, prefix + R"({"id":"00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b","name":"Ana López",)"
                             R"("role":"admin","username":"ana"}})");
  EXPECT_EQ(api_.get("/api/users", token).status, 200);  // an administrator route

  ClientResponse config = api_.get("/api/config");
  json::Value c = parse(config);
  // The request gave a business name alone, with blanks around it. The branch, trade, footer,
  // currency, units and flags checked from here on are what setup fills in by itself.
  EXPECT_EQ(text_of(c, "business_name"), "Mi Tienda");
  EXPECT_EQ(text_of(c, "branch"), "Sucursal Principal");
  EXPECT_EQ(text_of(c, "giro"), "otro");
  EXPECT_EQ(text_of(c, "ticket_footer"), "¡Gracias por su compra!");
  EXPECT_EQ(text_of(c, "currency"), "MXN");
  EXPECT_EQ(json::to_json(*c.find("enabled_units")), R"(["pieza","kg","caja","bulto","bolsa"])");
  EXPECT_EQ(
      json::to_json(*c.find("features")),
      R"({"costs":true,"expiry":false,"inventory":true,"packages":true,"promos":true,"supplies":true})");
  EXPECT_EQ(c.find("units_catalog")->as_array().size(), 15u);

  // The trimmed PIN signs in by name (any case, blanks around) and on the PIN pad.
  ClientResponse by_name = api_.post("/api/auth/login", R"({"username":"  ANA ","pin":"1234"})");
  ASSERT_EQ(by_name.status, 200) << by_name.body;
  json::Value n = parse(by_name);
  // A sign-in answer has no username in its user object, unlike the bootstrap answer above.
  EXPECT_EQ(json::to_json(*n.find("user")),
            R"({"id":"00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b","name":"Ana López","role":"admin"})");
  ClientResponse by_pin = api_.post("/api/auth/login-pin", R"({"pin":"1234"})");
  ASSERT_EQ(by_pin.status, 200) << by_pin.body;
  // Signing in by name and by PIN are two sign-ins of one user, and each gets a token of its own.
  EXPECT_NE(text_of(parse(by_pin), "token"), text_of(n, "token"));

  // Once a user exists setup is refused, but malformed input is still answered 400 first.
  ClientResponse again = api_.post(
      "/api/bootstrap", R"({"business_name":"Otra","admin_name":"Beto","admin_pin":"5678"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "este sistema ya tiene usuarios; entra como administrador");
  ClientResponse bad = api_.post(
      "/api/bootstrap", R"({"business_name":"Otra","admin_name":"Beto","admin_pin":"56"})");
  EXPECT_EQ(bad.status, 400);
  // Neither refused request may leave a trace, so the first business name must still be there.
  EXPECT_EQ(text_of(parse(api_.get("/api/config")), "business_name"), "Mi Tienda");
}

TEST_F(CoreRoutes, BootstrapChecksItsInputBeforeAnyWrite) {
  struct Case {
    const char* body;
    int status;
    const char* text;
  };
  // The first row breaks three rules at once and gets the business name's text, so that check
  // comes first. " 123 " has five characters but three after trimming, and "12a4" is long enough
  // but not all digits. The array row is refused while decoding, since it has 3 of the record's 5
  // elements, and column 15 is its closing bracket.
  const Case kCases[] = {
      {R"({"business_name":"  ","admin_name":"","admin_pin":"1"})", 400,
       "el nombre del negocio es obligatorio"},
      {R"({"business_name":"X","admin_name":" ","admin_pin":"1234"})", 400,
       "tu nombre es obligatorio"},
      {R"({"business_name":"X","admin_name":"A","admin_pin":"12a4"})", 400,
       "el PIN debe ser de al menos 4 dígitos"},
      {R"({"business_name":"X","admin_name":"A","admin_pin":" 123 "})", 400,
       "el PIN debe ser de al menos 4 dígitos"},
      {R"(["X",null,null])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 3, expected "
       "struct BootstrapReq with 5 elements at line 1 column 15"},
  };
  for (const Case& c : kCases) {
    ClientResponse r = api_.post("/api/bootstrap", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
  // The configuration still shows the name it had before setup, and there is no user: the refusals
  // came before anything was written.
  EXPECT_EQ(text_of(parse(api_.get("/api/config")), "business_name"), "TOVANELLE");
  EXPECT_EQ(parse(api_.get("/api/auth/users")).as_array().size(), 0u);
}

TEST_F(CoreRoutes, FrameWritesAreAllOrNothing) {
  // The lock lives as long as the call, so it is free again when the next request needs the
  // database. ASSERT_TRUE works here because the lambda returns nothing.
  auto exec = [&](const std::string& sql) {
    auto db = fx_.state().db.lock();
    ASSERT_TRUE(db->execute_batch(sql)) << sql;
  };
  auto count = [&](const std::string& sql) {
    auto db = fx_.state().db.lock();
    return storage::query_i64(*db, sql).value();
  };
  const std::string setup =
      R"({"business_name":"Mi Tienda","admin_name":"Ana","admin_pin":"1234"})";
  // The last write of setup fails: the configuration and the administrator go with it.
  exec("CREATE TRIGGER t BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT, 'lleno'); END");
  ClientResponse failed = api_.post("/api/bootstrap", setup);
  EXPECT_EQ(failed.status, 500);
  // The trigger's own text in the body ties the 500 to this write and rules out some other
  // failure.
  EXPECT_NE(failed.body.find("lleno"), std::string::npos) << failed.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_user"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM business_config WHERE business_name = 'Mi Tienda'"), 0);
  EXPECT_EQ(text_of(parse(api_.get("/api/config")), "business_name"), "TOVANELLE");
  // The trigger has to go before setup is tried again. The cases below also name theirs t, so each
  // must be dropped before the next one is created.
  exec("DROP TRIGGER t");
  ASSERT_EQ(api_.post("/api/bootstrap", setup).status, 200);  // and setup can run again
  const std::string admin =
      text_of(parse(api_.post("/api/auth/login-pin", R"({"pin":"1234"})")), "token");

  struct Case {
    const char* name;
    const char* trigger;
    const char* method;
    std::string path;
    const char* body;
    const char* unchanged;  // a query counting 1 while nothing changed
  };
  const std::string ana = "/api/users/00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b";
  // Each trigger stops one kind of write and the count shows that nothing stuck. In the first row
  // only a write to pin_hash fails, yet the new name sent with it must not be kept either. In the
  // last row the count covers the whole table, which holds the administrator and no one else.
  const Case kCases[] = {
      {"user edit whose PIN cannot be stored",
       "CREATE TRIGGER t BEFORE UPDATE OF pin_hash ON app_user BEGIN SELECT RAISE(ABORT, 'x'); END",
       "PUT", ana, R"({"name":"Ana María","role":"admin","active":true,"pin":"5678"})",
       "SELECT COUNT(*) FROM app_user WHERE name = 'Ana'"},
      {"configuration",
       "CREATE TRIGGER t BEFORE UPDATE ON business_config BEGIN SELECT RAISE(ABORT, 'x'); END",
       "PUT", "/api/config", R"({"business_name":"Otra","branch":"Norte"})",
       "SELECT COUNT(*) FROM business_config WHERE business_name = 'Mi Tienda'"},
      {"new user", "CREATE TRIGGER t BEFORE INSERT ON app_user BEGIN SELECT RAISE(ABORT, 'x'); END",
       "POST", "/api/users", R"({"name":"Beto","username":"beto","pin":"2222"})",
       "SELECT COUNT(*) FROM app_user"},
  };
  for (const Case& c : kCases) {
    exec(c.trigger);
    ClientResponse r = api_.send(c.method, c.path, c.body, admin);
    EXPECT_EQ(r.status, 500) << c.name;
    EXPECT_EQ(count(c.unchanged), 1) << c.name;
    exec("DROP TRIGGER t");
  }
  EXPECT_EQ(text_of(parse(api_.get("/api/config")), "business_name"), "Mi Tienda");
  // The old PIN still signs in, so the failed edit left the stored hash as it was.
  EXPECT_EQ(api_.post("/api/auth/login", R"({"username":"ana","pin":"1234"})").status, 200);
}

TEST_F(CoreRoutes, AccessRefusalsCarryTheirTexts) {
  const std::string admin = bootstrap();
  create_user(admin, R"({"name":"Caro","username":"caro","pin":"2222"})");
  create_user(admin, R"({"name":"Iván","username":"ivan","pin":"3333","role":"inventarista"})");
  // The tokens are taken after the users are made, one for each role, so that the same routes can
  // be asked as cashier and as stock keeper.
  const std::string cashier = login("caro", "2222");
  const std::string keeper = login("ivan", "3333");

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string token;
    int status;
    std::string text;
  };
  const Case kCases[] = {
      {"no token", "GET", "/api/auth/me", "", 401, "sesión requerida"},
      {"unknown token", "GET", "/api/auth/me", "abc", 401, "sesión inválida o vencida"},
      {"cashier on admin route", "GET", "/api/users", cashier, 403, "requiere administrador"},
      {"keeper on admin route", "POST", "/api/admin/reset", keeper, 403, "requiere administrador"},
      {"cashier on stock route", "GET", "/api/inventory/movements", cashier, 403,
       "requiere administrador o inventarista"},
      {"keeper on stock route", "GET", "/api/inventory/movements", keeper, 200, "\"inventarista\""},
      // The role check runs before the body is read.
      {"cashier with a bad body", "PUT", "/api/config", cashier, 403, "requiere administrador"},
  };
  for (const Case& c : kCases) {
    // The same broken body "{" goes out with each row. Had it been parsed first, the PUT row would
    // answer 400 and not 403.
    ClientResponse r = api_.send(c.method, c.path, "{", c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
    EXPECT_EQ(r.header("cache-control"), "no-cache") << c.name;
  }
}

TEST_F(CoreRoutes, SessionsEndOnLogoutAndOnDeactivation) {
  const std::string admin = bootstrap();
  const std::string id = create_user(admin, R"({"name":"Caro","username":"caro","pin":"2222"})");
  const std::string first = login("caro", "2222");
  const std::string second = login("caro", "2222");

  ClientResponse me = api_.get("/api/auth/me", first);
  EXPECT_EQ(me.body, R"({"id":")" + id + R"(","name":"Caro","role":"cajero"})");
  ClientResponse out = api_.post("/api/auth/logout", "", first);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true})");
  for (const char* path : {"/api/auth/me", "/api/auth/logout"}) {
    // One path is a GET route and the other a POST route. The comparison goes through std::string
    // because comparing two char pointers would compare addresses and not text.
    ClientResponse after =
        api_.send(path == std::string("/api/auth/me") ? "GET" : "POST", path, "", first);
    EXPECT_EQ(after.status, 401) << path;
    // A second logout with the same token is refused like any ended session; it does not answer ok
    // again.
    EXPECT_EQ(after.body, "sesión inválida o vencida") << path;
  }
  EXPECT_EQ(api_.get("/api/auth/me", second).status, 200);  // only that session ended

  // Switching a user off leads to a different refusal than a logout: the token then gets "usuario
  // no válido" and not the text for an unknown session.
  ClientResponse off =
      api_.put("/api/users/" + id, R"({"name":"Caro","role":"cajero","active":false})", admin);
  EXPECT_EQ(off.body, R"({"ok":true})");
  ClientResponse refused = api_.get("/api/auth/me", second);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "usuario no válido");
  // The list for the sign-in screen needs no token and leaves out the inactive user, while the
  // administrator's list below keeps it with active set to false.
  EXPECT_EQ(api_.get("/api/auth/users").body,
            R"([{"name":"Ana López","role":"admin","username":"ana"}])");
  ClientResponse list = api_.get("/api/users", admin);
  EXPECT_EQ(list.body,
            R"([{"id":"00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b","name":"Ana López",)"
            R"("username":"ana","role":"admin","active":true,"pin_shared":false},{"id":")" +
                id +
                R"(","name":"Caro","username":"caro","role":"cajero","active":false,)"
                R"("pin_shared":false}])");
}

// The signed-in user is answered at once, where the header was read, from the held sessions;
// while they cannot be read the route moves to a worker and answers from the rows.
TEST_F(CoreRoutes, TheSignedInUserIsAnsweredFromMemoryOrElseFromTheRows) {
  const std::string admin = bootstrap();
  const std::string ana = R"({"id":"00000000-03e9-7b0b-8b0b-0b0b0b0b0b0b","name":"Ana López",)"
                          R"("role":"admin"})";
  // Starts a request as the server would once the headers are in, and returns the step without
  // running it. A Response means memory was enough; an Offload means that the work still has to go
  // to a worker.
  auto header_step = [&](const std::string& token) {
    http::Request req;
    req.path = req.target = "/api/auth/me";
    req.headers.add("Host", "127.0.0.1");
    if (!token.empty()) req.headers.add("Authorization", "Bearer " + token);
    return api_.service().start(req);
  };
  const struct {
    const char* name;
    std::string token;
    int status;
    std::string body;
  } kCases[] = {
      {"live session", admin, 200, ana},
      {"unknown token", "abc", 401, "sesión inválida o vencida"},
      {"no token", "", 401, "sesión requerida"},
  };
  // The same three answers are asked for in both states, so a client cannot tell whether memory or
  // the table was read.
  auto expect_answers = [&](const char* when) {
    for (const auto& c : kCases) {
      ClientResponse r = api_.get("/api/auth/me", c.token);
      EXPECT_EQ(r.status, c.status) << when << ", " << c.name;
      EXPECT_EQ(r.body, c.body) << when << ", " << c.name;
      EXPECT_EQ(r.header("cache-control"), "no-cache") << when << ", " << c.name;
    }
  };
  for (const auto& c : kCases) {
    http::Step step = header_step(c.token);
    ASSERT_TRUE(std::holds_alternative<http::Response>(step)) << c.name;
    EXPECT_EQ(std::get<http::Response>(step).status, c.status) << c.name;
    EXPECT_EQ(std::get<http::Response>(step).body, c.body) << c.name;
  }
  expect_answers("held");

  {
    // With the table renamed, rebuild() cannot read the sessions and leaves the held ones
    // unusable. The table gets its name back under the same lock, so no request finds it gone.
    auto db = fx_.state().db.lock();
    ASSERT_TRUE(db->execute_batch("ALTER TABLE session RENAME TO session_gone"));
    EXPECT_FALSE(fx_.state().sessions.rebuild(*db));
    ASSERT_TRUE(db->execute_batch("ALTER TABLE session_gone RENAME TO session"));
  }
  // The offload is looked at but not run, so the held sessions are still unusable when the
  // requests of the next line arrive.
  EXPECT_TRUE(std::holds_alternative<http::Offload>(header_step(admin)));
  expect_answers("read from the rows");
  // That check read the table again: the next one is answered at once.
  EXPECT_TRUE(std::holds_alternative<http::Response>(header_step(admin)));
}

TEST_F(CoreRoutes, LockoutEndsWithTheClockNotASleep) {
  // Must exist before the first attempt, so that the attempts and the later jump are measured on
  // one clock.
  TestClock clock(10'000'000);
  // No user of this name exists, yet the tries are counted and get the text a wrong PIN gets, so
  // the answer does not tell whether the name is known.
  for (int i = 0; i < 5; ++i) {
    ClientResponse r = api_.post("/api/auth/login", R"({"username":"nadie","pin":"0000"})");
    EXPECT_EQ(r.status, 401) << i;
    EXPECT_EQ(r.body, "Usuario o PIN incorrecto") << i;
  }
  // The sixth try is locked out although the name is in capitals: attempts are counted under the
  // lower-cased name, the key "nadie" read below.
  ClientResponse locked = api_.post("/api/auth/login", R"({"username":"NADIE","pin":"0000"})");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Demasiados intentos. Espera unos segundos.");
  clock.advance(30'000);
  EXPECT_EQ(api_.post("/api/auth/login", R"({"username":"nadie","pin":"0000"})").status, 401);
  // A body that does not decode is refused before any attempt is counted.
  ClientResponse bad = api_.post("/api/auth/login", R"({"username":"nadie","pin":1234})");
  EXPECT_EQ(bad.status, 422);
  // One failure and not seven: the first try after the lock began a new count, and the body with a
  // numeric PIN was refused while decoding and added nothing.
  EXPECT_EQ(fx_.state().login_attempts.lock()->at("nadie").failures, 1u);
}

TEST_F(CoreRoutes, UsersAreCreatedAndEditedWithTheirRules) {
  const std::string admin = bootstrap();
  // The role is written "Admin", which is not the spelling the system uses. The user becomes a
  // cashier, as the listing further down shows, instead of being refused or made an administrator.
  ClientResponse made =
      api_.post("/api/users",
                R"({"name":" Beto ","username":" Beto ","pin":" 5678 ","role":"Admin"})", admin);
  ASSERT_EQ(made.status, 200) << made.body;
  // The new id is not known beforehand, so the body is checked from both ends and the id is then
  // parsed on its own.
  EXPECT_TRUE(made.body.starts_with(R"({"id":")")) << made.body;
  EXPECT_TRUE(made.body.ends_with(R"(","ok":true})")) << made.body;
  const std::string id = text_of(parse(made), "id");
  EXPECT_TRUE(parse_id(id)) << id;

  struct Case {
    const char* body;
    int status;
    const char* text;
  };
  // "BETO" is taken because user names are compared without regard to case. The last PIN is made
  // of full-width digits, which are digits in Unicode but do not count here: a PIN needs ASCII
  // ones.
  const Case kCases[] = {
      {R"({"name":"Otro","username":"BETO","pin":"1111"})", 409, "ese usuario ya existe"},
      {R"({"name":" ","username":"x","pin":"1111"})", 400, "nombre y usuario son obligatorios"},
      {R"({"name":"X","username":"x","pin":"123"})", 400, "el PIN debe ser de al menos 4 dígitos"},
      {R"({"name":"X","username":"x","pin":"１２３４"})", 400,
       "el PIN debe ser de al menos 4 dígitos"},
  };
  for (const Case& c : kCases) {
    ClientResponse r = api_.post("/api/users", c.body, admin);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }

  // A refused PIN leaves the user as it was (name, role and flag included).
  ClientResponse bad_pin =
      api_.put("/api/users/" + id,
               R"({"name":"Roberto","role":"inventarista","active":true,"pin":"12"})", admin);
  EXPECT_EQ(bad_pin.status, 400);
  EXPECT_EQ(bad_pin.body, "el PIN debe ser de al menos 4 dígitos");
  // Both the id and the PIN are wrong in this request. The 404 shows that the user is looked up
  // before the PIN rule is applied.
  ClientResponse unknown = api_.put(
      "/api/users/no-existe", R"({"name":"X","role":"admin","active":true,"pin":"12"})", admin);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "usuario no encontrado");
  std::string listed = api_.get("/api/users", admin).body;
  EXPECT_NE(listed.find(R"("name":"Beto","username":"beto","role":"cajero")"), std::string::npos)
      << listed;

  // A blank PIN keeps the stored one; a valid one replaces it together with the rest.
  ClientResponse rename =
      api_.put("/api/users/" + id,
               R"({"name":" Roberto ","role":"inventarista","active":true,"pin":"  "})", admin);
  EXPECT_EQ(rename.status, 200) << rename.body;
  EXPECT_EQ(api_.post("/api/auth/login", R"({"username":"beto","pin":"5678"})").status, 200);
  // The body is an array filled by position: name, role, active flag and PIN.
  ClientResponse repin =
      api_.put("/api/users/" + id, R"(["Roberto","inventarista",true,"9999"])", admin);
  EXPECT_EQ(repin.status, 200) << repin.body;
  ClientResponse old_pin = api_.post("/api/auth/login", R"({"username":"beto","pin":"5678"})");
  EXPECT_EQ(old_pin.status, 401);
  ClientResponse new_pin = api_.post("/api/auth/login", R"({"username":"beto","pin":"9999"})");
  EXPECT_EQ(json::to_json(*parse(new_pin).find("user")),
            R"({"id":")" + id + R"(","name":"Roberto","role":"inventarista"})");
}

// The PIN pad signs in by PIN alone: no two active users may share one.
TEST_F(CoreRoutes, APinAnotherActiveUserHasIsRefused) {
  const std::string admin = bootstrap();  // PIN 1234
  const std::string beto = create_user(admin, R"({"name":"Beto","username":"beto","pin":"5678"})");
  // The listing is kept as text and compared after the refusals, so a change to a name, role, flag
  // or mark of either user would show.
  const std::string users_before = api_.get("/api/users", admin).body;

  // The second PIN has blanks around it and still clashes with Beto's, so trimming comes before
  // the comparison.
  for (const char* pin : {"1234", " 5678 "}) {
    ClientResponse r = api_.post(
        "/api/users", R"({"name":"Caro","username":"caro","pin":")" + std::string(pin) + R"("})",
        admin);
    EXPECT_EQ(r.status, 409) << pin;
    EXPECT_EQ(r.body, "ese PIN ya lo usa otro usuario") << pin;
  }
  ClientResponse edit =
      api_.put("/api/users/" + beto,
               R"({"name":"Roberto","role":"admin","active":true,"pin":"1234"})", admin);
  EXPECT_EQ(edit.status, 409);
  EXPECT_EQ(edit.body, "ese PIN ya lo usa otro usuario");
  EXPECT_EQ(api_.get("/api/users", admin).body, users_before);
  EXPECT_EQ(api_.post("/api/auth/login", R"({"username":"beto","pin":"5678"})").status, 200);
  ClientResponse pad = api_.post("/api/auth/login-pin", R"({"pin":"1234"})");
  // The pad still finds a single user for 1234, so the refused requests did not put that PIN on
  // anyone else.
  EXPECT_EQ(text_of(*parse(pad).find("user"), "name"), "Ana López");

  // The mend: the user's own refusals come first, the PIN in use after them. Creating "beto"
  // again with Ana's PIN is a taken user name; an edit of no user is not found, and a PIN
  // that breaks the rule is refused as such, whoever has the PIN.
  const struct {
    const char* what;
    std::string method, path, body;
    int status;
    const char* text;
  } kOrder[] = {
      {"a taken user name", "POST", "/api/users",
       R"({"name":"Otro Beto","username":" BETO ","pin":"1234"})", 409, "ese usuario ya existe"},
      {"an empty name", "POST", "/api/users", R"({"name":" ","username":"nuevo","pin":"1234"})",
       400, "nombre y usuario son obligatorios"},
      {"a PIN against the rule", "POST", "/api/users",
       R"({"name":"Beto","username":"beto","pin":"12a4"})", 400,
       "el PIN debe ser de al menos 4 dígitos"},
      {"an edit of no user", "PUT", "/api/users/nadie",
       R"({"name":"X","role":"cajero","active":true,"pin":"1234"})", 404, "usuario no encontrado"},
      {"an edit with an empty name", "PUT", "/api/users/" + beto,
       R"({"name":"","role":"cajero","active":true,"pin":"1234"})", 400,
       "el nombre es obligatorio"},
  };
  for (const auto& c : kOrder) {
    // Whatever the row, the listing read after the loop has to match the one taken at the start of
    // the test.
    ClientResponse r =
        c.method == "POST" ? api_.post(c.path, c.body, admin) : api_.put(c.path, c.body, admin);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.text) << c.what;
  }
  EXPECT_EQ(api_.get("/api/users", admin).body, users_before);

  // A user keeps its own PIN through an edit; an inactive user's PIN is free again.
  EXPECT_EQ(api_.put("/api/users/" + beto,
                     R"({"name":"Beto","role":"cajero","active":false,"pin":"5678"})", admin)
                .status,
            200);
  EXPECT_EQ(
      api_.post("/api/users", R"({"name":"Caro","username":"caro","pin":"5678"})", admin).status,
      200);
}

// The PIN in use answers as a wrong PIN does at sign-in: five in a row lock the administrator's
// PIN checks for 30 s (429, nothing compared or written), on every session of that user and
// neither another administrator's nor the PIN pad; a PIN found free does not undo the count.
TEST_F(CoreRoutes, PinClashesCountInTheSignInLockout) {
  TestClock clock(10'000'000);
  const std::string admin = bootstrap();  // Ana, 1234
  const std::string beto = create_user(admin, R"({"name":"Beto","username":"beto","pin":"5678"})");
  const std::string other =
      create_user(admin, R"({"name":"Ale","username":"ale","pin":"2468","role":"admin"})");
  const std::string edit_beto = "/api/users/" + beto;
  // Alternates between two ways to clash: an even i creates a user with Ana's 1234, an odd i gives
  // Beto the 2468 that Ale holds. Both must add to the same count.
  const auto clash = [&](const std::string& token, int i) {
    return i % 2 == 0
               ? api_.post("/api/users", R"({"name":"Caro","username":"caro","pin":"1234"})", token)
               : api_.put(edit_beto,
                          R"({"name":"Beto","role":"cajero","active":true,"pin":"2468"})", token);
  };
  // Four clashes leave the count one short of the lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(clash(admin, i).status, 409) << i;
  // A free PIN is accepted in between. If that success cleared the count, the next clash would be
  // the first again and the 429 below would not appear.
  EXPECT_EQ(
      api_.put(edit_beto, R"({"name":"Beto","role":"cajero","active":true,"pin":"9999"})", admin)
          .status,
      200);
  EXPECT_EQ(clash(admin, 4).status, 409);
  const std::string users_before = api_.get("/api/users", admin).body;
  // Signing in works while the PIN checks are locked, since the two are counted apart. The new
  // token is locked all the same, because the count belongs to the user and not to the session.
  const std::string again = login("ana", "1234");
  for (const std::string& token : {admin, again}) {
    ClientResponse r = clash(token, 5);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, "Demasiados intentos. Espera unos segundos.");
  }
  // 1357 belongs to no one, yet it is refused too: during the lock nothing is compared, so the
  // answer does not tell whether a PIN is free.
  EXPECT_EQ(
      api_.post("/api/users", R"({"name":"Eli","username":"eli","pin":"1357"})", admin).status,
      429);
  EXPECT_EQ(api_.get("/api/users", admin).body, users_before);
  // Another administrator's checks and the PIN pad go on.
  EXPECT_EQ(clash(login("ale", "2468"), 0).status, 409);
  // 9999 is the PIN Beto got in the accepted edit above, so this also shows that the edit was
  // stored.
  EXPECT_EQ(api_.post("/api/auth/login-pin", R"({"pin":"9999"})").status, 200);
  // After 30 000 ms PINs are compared again, and the same clash answers 409 once more.
  clock.advance(30'000);
  EXPECT_EQ(clash(admin, 0).status, 409);
}

// Probing through an inactive user counts too: a PIN set on one while an active user holds it
// is taken (the user stays inactive), but it counts as a wrong PIN, so making the user active
// again to see the clash cannot try PIN after PIN.
TEST_F(CoreRoutes, PinsProbedThroughAnInactiveUserCountInTheLockout) {
  TestClock clock(10'000'000);
  const std::string admin = bootstrap();  // Ana, 1234
  create_user(admin, R"({"name":"Ale","username":"ale","pin":"2468"})");
  const std::string beto = create_user(admin, R"({"name":"Beto","username":"beto","pin":"5678"})");
  const std::string edit_beto = "/api/users/" + beto;
  // Each edit is accepted, as an inactive user may be given a PIN that is in use, but each adds
  // one to the administrator's count. Five reach the limit, so the sixth, with the same body, gets
  // 429.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(api_.put(edit_beto, R"({"name":"Beto","role":"cajero","active":false,"pin":"2468"})",
                       admin)
                  .status,
              200)
        << i;
  }
  ClientResponse r =
      api_.put(edit_beto, R"({"name":"Beto","role":"cajero","active":false,"pin":"2468"})", admin);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "Demasiados intentos. Espera unos segundos.");
  clock.advance(30'000);
  // A free PIN on an inactive user counts nothing.
  for (int i = 0; i < 6; ++i) {
    // Six in a row is one more than the five that set off the lock, so a 200 on the last one shows
    // that nothing was counted.
    EXPECT_EQ(api_.put(edit_beto, R"({"name":"Beto","role":"cajero","active":false,"pin":"1357"})",
                       admin)
                  .status,
              200)
        << i;
  }
}

// Every path that leaves a user active with a PIN (creation, a new PIN, reactivation, a role
// change) is refused when another active user holds that PIN, even when it was taken while its
// first holder was inactive; nothing changes. The salted hashes cannot be compared, so what a
// check with the PIN in hand found is what tells. (Each refusal counts in the
// administrator's lockout: the clock moves past each lock.)
TEST_F(CoreRoutes, NoPathLeavesTwoActiveUsersOnOnePin) {
  TestClock clock(10'000'000);
  const std::string admin = bootstrap();  // Ana, 1234
  const std::string ale =
      create_user(admin, R"({"name":"Ale","username":"ale","pin":"5678","role":"admin"})");
  // Ale keeps 5678 but becomes inactive, which frees that PIN for Zoe. Making Ale active again
  // would then put two active users on one PIN.
  ASSERT_EQ(api_.put("/api/users/" + ale, R"({"name":"Ale","role":"admin","active":false})", admin)
                .status,
            200);
  create_user(admin, R"({"name":"Zoe","username":"zoe","pin":"5678"})");  // Ale is inactive
  const std::string dani = create_user(admin, R"({"name":"Dani","username":"dani","pin":"9090"})");
  // Two users of an older file with one PIN, found out by the PIN pad.
  const std::string bea =
      fx_.add_user(id_text(fixed_id(2001, 0x21)), "Bea", "bea", "cajero", "4444");
  // add_user goes through the fixture and not through the route, which would have refused the
  // second 4444.
  fx_.add_user(id_text(fixed_id(2002, 0x22)), "Ceci", "ceci", "cajero", "4444");
  // This sign-in is part of the setup. Hashes with different salts cannot be matched, so the
  // shared PIN becomes known only when someone types it; the role change of Bea below relies on
  // that.
  ASSERT_EQ(api_.post("/api/auth/login-pin", R"({"pin":"4444"})").status, 409);
  const std::string users_before = api_.get("/api/users", admin).body;

  // The first two rows and the role change send no PIN, so their refusal rests on clashes found
  // earlier: Ale's when Zoe was created, Bea's when the pad was used. The other rows bring a PIN
  // that is compared on the spot.
  const struct {
    const char* what;
    std::string method, path, body;
  } kCases[] = {
      {"reactivation", "PUT", "/api/users/" + ale,
       R"({"name":"Ale","role":"admin","active":true})"},
      {"reactivation with another role", "PUT", "/api/users/" + ale,
       R"({"name":"Ale","role":"cajero","active":true})"},
      {"reactivation with a PIN another holds", "PUT", "/api/users/" + ale,
       R"({"name":"Ale","role":"admin","active":true,"pin":"1234"})"},
      {"a new PIN another holds", "PUT", "/api/users/" + dani,
       R"({"name":"Dani","role":"cajero","active":true,"pin":"5678"})"},
      {"a role change of a user sharing its PIN", "PUT", "/api/users/" + bea,
       R"({"name":"Bea","role":"admin","active":true})"},
      {"a new user", "POST", "/api/users", R"({"name":"Eli","username":"eli","pin":"9090"})"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = api_.send(c.method, c.path, c.body, admin);
    EXPECT_EQ(r.status, 409) << c.what;
    EXPECT_EQ(r.body, "ese PIN ya lo usa otro usuario") << c.what;
    // There are six rows and five refusals lock the checks, so without this jump the last row
    // would answer 429 and not 409.
    clock.advance(30'000);
  }
  EXPECT_EQ(api_.get("/api/users", admin).body, users_before);
  // 5678 still leads to Zoe alone, so none of the refused edits made Ale active.
  EXPECT_EQ(
      text_of(*parse(api_.post("/api/auth/login-pin", R"({"pin":"5678"})")).find("user"), "name"),
      "Zoe");

  // What leaves no PIN shared goes through: a rename, and reactivation with a PIN of its own.
  EXPECT_EQ(
      api_.put("/api/users/" + bea, R"({"name":"Beatriz","role":"cajero","active":true})", admin)
          .status,
      200);
  // No one holds 7777, so Ale may come back with it, while the same edit without a PIN was refused
  // above.
  EXPECT_EQ(api_.put("/api/users/" + ale,
                     R"({"name":"Ale","role":"admin","active":true,"pin":"7777"})", admin)
                .status,
            200);
  ClientResponse pad = api_.post("/api/auth/login-pin", R"({"pin":"7777"})");
  EXPECT_EQ(json::to_json(*parse(pad).find("user")),
            R"({"id":")" + ale + R"(","name":"Ale","role":"admin"})");
}

// A file from before PINs were kept apart may hold two active users with one PIN: the PIN pad
// signs neither in (nor counts it as a wrong PIN), each still signs in by user name, and the
// users screen marks both until one gets a PIN of its own.
TEST_F(CoreRoutes, APinSharedInAnOlderFileSignsNoOneInOnThePad) {
  const std::string admin = bootstrap();  // Ana, 1234, compared when set
  const std::string bea =
      fx_.add_user(id_text(fixed_id(2001, 0x21)), "Bea", "bea", "cajero", "4444");
  const std::string ceci =
      fx_.add_user(id_text(fixed_id(2002, 0x22)), "Ceci", "ceci", "cajero", "4444");
  // Fer shares the administrator's PIN, which was set through the route, so one holder has been
  // compared and the other has not. Gil is the control: a PIN with a single holder.
  fx_.add_user(id_text(fixed_id(2003, 0x23)), "Fer", "fer", "cajero", "1234");
  fx_.add_user(id_text(fixed_id(2004, 0x24)), "Gil", "gil", "cajero", "2222");

  for (const char* pin : {"4444", "1234"}) {  // two unchecked users; a checked and an unchecked
    for (int i = 0; i < 6; ++i) {             // more than the lockout's five
      ClientResponse r =
          api_.post("/api/auth/login-pin", R"({"pin":")" + std::string(pin) + R"("})");
      EXPECT_EQ(r.status, 409) << pin;
      EXPECT_EQ(r.body, "ese PIN es de más de un usuario: entra con tu usuario") << pin;
    }
  }
  // This follows twelve refused tries on the pad, six for each shared PIN. A 200 here shows that
  // they were not counted as wrong PINs, since five of those would have locked it.
  EXPECT_EQ(api_.post("/api/auth/login-pin", R"({"pin":"2222"})").status, 200);
  for (const char* name : {"bea", "ceci"}) {
    // With a user name there is one hash to compare, so sharing the PIN does no harm on this
    // route.
    EXPECT_EQ(
        api_.post("/api/auth/login", R"({"username":")" + std::string(name) + R"(","pin":"4444"})")
            .status,
        200)
        << name;
  }
  // Returns the names whose pin_shared is set, in the order in which the listing gives them.
  auto marked = [&] {
    std::vector<std::string> names;
    const json::Value list = parse(api_.get("/api/users", admin));
    for (const json::Value& u : list.as_array()) {
      if (u.find("pin_shared")->as_bool()) names.push_back(text_of(u, "name"));
    }
    return names;
  };
  // The marks follow from the tries on the pad above, which found both pairs. Gil signed in alone
  // and is not marked.
  EXPECT_EQ(marked(), (std::vector<std::string>{"Ana López", "Bea", "Ceci", "Fer"}));

  // Moving Ceci to 5555 leaves Bea as the only holder of 4444, so both marks go although Bea was
  // not edited, and the pad accepts 4444 again.
  ASSERT_EQ(api_.put("/api/users/" + ceci,
                     R"({"name":"Ceci","role":"cajero","active":true,"pin":"5555"})", admin)
                .status,
            200);
  EXPECT_EQ(marked(), (std::vector<std::string>{"Ana López", "Fer"}));
  ClientResponse pad = api_.post("/api/auth/login-pin", R"({"pin":"4444"})");
  EXPECT_EQ(text_of(*parse(pad).find("user"), "id"), bea);
}

TEST_F(CoreRoutes, ConfigurationRoundTripNormalisesEveryField) {
  const std::string admin = bootstrap();
  // Nearly each field holds something to be put right. Blank texts become a default or null, and
  // the tax of 250 is clamped to 100. Among the units only the first custom one survives, since
  // the others repeat a key, take a built-in one or have a blank label. The logo is dropped for
  // the capitals in its prefix, and the catalogue sent along is ignored.
  const std::string body = R"({
    "business_name": " Abarrotes Lupita ", "branch": "  ", "address": " Calle 5 ", "phone": "  ",
    "currency": " usd ", "tax_percent": 250, "giro": " abarrotes ", "brand_color": " #ABCDEF ",
    "custom_units": [{"key": "", "label": "  Medio Kilo  "}, {"key": "medio kilo", "label": "Otro"},
                     {"key": "kg", "label": "Kilo"}, ["x", " "]],
    "enabled_units": ["pieza", "Pieza", "medio_kilo", "medio_kilo", "litros"],
    "features": {"expiry": true, "inventory": "no", "extra": false},
    "ticket_layout": {"header": [{"t": "line", "v": "x"}, {"t": "text", "v": "Hola"}, {"t": "qr"}],
                      "footer": "nada"},
    "logo": "DATA:image/png;base64,AAAA",
    "units_catalog": [{"key": "ignorado", "label": "Ignorado"}]
  })";
  ClientResponse put = api_.put("/api/config", body, admin);
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string want =
      R"({"business_name":"Abarrotes Lupita","branch":"Sucursal","address":"Calle 5","phone":null,)"
      R"("rfc":null,"ticket_footer":null,"currency":"USD","tax_percent":100,"giro":"abarrotes",)"
      R"("brand_color":"#abcdef","enabled_units":["pieza","medio_kilo","medio_kilo"],)"
      R"("auto_number":false,"ticket_layout":{"footer":[],"header":[{"t":"line","v":null},)"
      R"({"t":"text","v":"Hola"}]},"features":{"costs":true,"expiry":true,"inventory":true,)"
      R"("packages":true,"promos":true,"supplies":true},"custom_units":[{"key":"medio_kilo",)"
      R"("label":"Medio Kilo"}],"logo":null,"units_catalog":[{"key":"pieza","label":"Pieza"},)";
  // The body is compared from both ends, leaving out the built-in units in between. The end shows
  // that a custom unit is placed after them.
  EXPECT_TRUE(put.body.starts_with(want)) << put.body;
  EXPECT_TRUE(put.body.ends_with(
      R"({"key":"metro","label":"Metro"},{"key":"medio_kilo","label":"Medio Kilo"}]})"))
      << put.body;
  // The answer to the PUT must be what a later read gives, byte for byte, so a client can use it
  // without asking again.
  EXPECT_EQ(api_.get("/api/config").body, put.body);
  // Reads the flag from the running state and not from the answer: "no" is not a boolean, so
  // inventory stays on.
  EXPECT_TRUE(feature_enabled(fx_.state(), "inventory"));

  // Fields left out take their defaults: no merging with the stored row.
  ClientResponse minimal = api_.put("/api/config", R"(["Lupita","Centro"])", admin);
  ASSERT_EQ(minimal.status, 200) << minimal.body;
  json::Value m = parse(minimal);
  // The first PUT set a colour, a layout and a unit. Their absence from the second body clears
  // them, so a client has to send each field it wants to keep.
  EXPECT_TRUE(m.find("brand_color")->is_null());
  EXPECT_TRUE(m.find("ticket_layout")->is_null());
  EXPECT_EQ(m.find("custom_units")->as_array().size(), 0u);
  EXPECT_EQ(text_of(m, "currency"), "MXN");
  // Back to the default of 16, not the 100 stored a moment ago.
  EXPECT_EQ(m.find("tax_percent")->get_i64(), 16);

  ClientResponse blank = api_.put("/api/config", R"({"business_name":" ","branch":"x"})", admin);
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, "el nombre del negocio es obligatorio");
  EXPECT_EQ(text_of(parse(api_.get("/api/config")), "business_name"), "Lupita");
  ClientResponse no_session = api_.put("/api/config", R"({"business_name":"x","branch":"x"})");
  EXPECT_EQ(no_session.status, 401);
}

TEST_F(CoreRoutes, ConfigurationErrorsNameTheFailedElementOfADocument) {
  const std::string admin = bootstrap();
  const std::string syntax = "Failed to parse the request body as JSON: ";
  struct Case {
    std::string body;
    std::string want;
  };
  // These are 400s because the text itself is broken. The path counts from zero: features[1][1] is
  // the second element of the second element. "tru" fails at column 55, at the bracket where its
  // last letter should be. The trailing comma is reported without an index, and units_catalog must
  // be sound JSON even though its contents are ignored.
  const Case kCases[] = {
      {R"({"business_name":"x","branch":"y","features":[1,[2,tru]]})",
       syntax + "features[1][1]: expected ident at line 1 column 55"},
      {R"({"business_name":"x","branch":"y","ticket_layout":[[1,tru]]})",
       syntax + "ticket_layout[0][1]: expected ident at line 1 column 58"},
      {R"({"business_name":"x","branch":"y","units_catalog":[1,[2,],3]})",
       syntax + "units_catalog: trailing comma at line 1 column 57"},
  };
  for (const Case& c : kCases) {
    ClientResponse r = api_.put("/api/config", c.body, admin);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
}

TEST_F(CoreRoutes, ResetKeepsTheCatalogueAndSeedsStockAgain) {
  const std::string admin = bootstrap();
  // One product in the cache with an extra movement and an open shift.
  catalog::CatalogItem item = catalog::demo_catalog()[0];
  const std::string store = id_text(kDefaultStoreId);
  {
    // The block gives the lock back before the first reset is sent, as the route needs the
    // database itself.
    auto db = fx_.state().db.lock();
    ASSERT_TRUE(
        storage::insert_catalog_item(*db, catalog::product_to_row(item), id_text(kTenantId), "h"));
    storage::NewMovement m;
    m.id = fixed_id(77, 7);
    m.idempotency_key = "venta";
    m.product_id = item.product_id;
    m.location_id = kDefaultStoreId;
    // With no other movement for this product, the ledger stands at -3000 before the first reset.
    m.delta = -3000;
    m.hlc = {5, 0};
    m.reason = storage::MovementReason::kSale;
    m.created_ms = 5;
    storage::OutboxEntry e;
    e.id = fixed_id(78, 7);
    e.tenant_id = kTenantId;
    e.idempotency_key = "venta";
    ASSERT_TRUE(storage::record_movement(*db, m, e));
  }
  // The product has to be in the in-memory list as well as in the table, and the shift is opened
  // in memory alone, so the reset is seen to act on more than the database.
  fx_.app().products->replace({item});
  fx_.app().shifts->open_shift.replace(shifts::OpenShift{"u1", fixed_id(5, 5), 100, 1});

  // The second round starts from stock that is already seeded, which shows that a reset can be
  // repeated.
  for (int round = 0; round < 2; ++round) {
    ClientResponse r = api_.post("/api/admin/reset", "", admin);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_FALSE(fx_.app().shifts->open_shift.copy());
    // Declared after the request so that the lock is taken when the answer is in, and dropped at
    // the end of the round before the next one is sent.
    auto db = fx_.state().db.lock();
    // Exactly the seeded amount: with the old movement kept it would be 97'000, and with the first
    // seed kept the second round would give 200'000.
    EXPECT_EQ(storage::get_on_hand(*db, id_text(item.product_id), store).value(), 100'000) << round;
  }

  // A seed that cannot be written answers 500 and leaves the ledger as it was.
  {
    auto db = fx_.state().db.lock();
    // Lets the old movements be removed but stops the insert that follows, so the reset fails
    // halfway.
    ASSERT_TRUE(
        db->execute_batch("CREATE TRIGGER no_seed BEFORE INSERT ON inventory_movement BEGIN "
                          "SELECT RAISE(ABORT, 'sin stock'); END"));
  }
  ClientResponse failed = api_.post("/api/admin/reset", "", admin);
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.body.starts_with("Sqlite(")) << failed.body;
  EXPECT_NE(failed.body.find("sin stock"), std::string::npos) << failed.body;
  auto db = fx_.state().db.lock();
  // The amount from before the failed request is still there, so the removal was undone together
  // with the seed.
  EXPECT_EQ(storage::get_on_hand(*db, id_text(item.product_id), store).value(), 100'000);
}

TEST(CoreRoutesStartUp, SeedingVariablesGiveASignedInAdministrator) {
  // The settings are changed before the state is built, so the administrator exists from the start
  // and the test needs no bootstrap request.
  StateFixture fx([](StartupSettings& s) {
    s.business_name = "Dulces Lupita";
    s.business_giro = "dulceria";
    s.seed_admin_name = "Lupe";
    s.seed_admin_pin = "4321";
  });
  ApiHarness api(fx.shared());
  EXPECT_EQ(api.get("/api/auth/users").body,
            R"([{"name":"Lupe","role":"admin","username":"lupe"}])");
  json::Value c = parse(api.get("/api/config"));
  EXPECT_EQ(text_of(c, "business_name"), "Dulces Lupita");
  // The footer follows the trade given in the settings: "dulceria" adds a sweet to the text that a
  // shop set up without a trade gets.
  EXPECT_EQ(text_of(c, "ticket_footer"), "¡Gracias por su compra! 🍬");
  // The PIN from the settings works on the pad like one set through the routes, so start-up must
  // have stored it in the same form.
  ClientResponse in = api.post("/api/auth/login-pin", R"({"pin":"4321"})");
  EXPECT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(fx.app().products->snapshot()->size(), 8u);
}

}  // namespace
}  // namespace zelmor::api
