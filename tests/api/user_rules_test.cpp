// The sign-in rules an administrator's user writes cannot get around: a guessed PIN is found
// out no faster through a reactivation or a role change than through a PIN set, no user name
// reaches the count of an administrator's PIN edits, and the last active administrator stays.
#include <gtest/gtest.h>

#include <string>

#include "api/clock.h"
#include "api/ids.h"
#include "api/login.h"
#include "api/sync_key.h"
#include "api/state_fixture.h"
#include "json/record.h"

namespace zelmor::api {
namespace {

using zelmor::testing::ApiHarness;
using zelmor::testing::ClientResponse;
using zelmor::testing::StateFixture;

constexpr std::string_view kTooMany = "Demasiados intentos. Espera unos segundos.";
constexpr std::string_view kPinTaken = "ese PIN ya lo usa otro usuario";

std::string text_of(const std::string& body, std::string_view key) {
  auto v = json::parse_json(body);
  const json::Value* m = v ? v->find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : "<missing>";
}

class UserRules : public ::testing::Test {
 protected:
  UserRules() : api_(fx_.shared()) {}

  // First-run setup: Ana, administrator, PIN 1234; her token.
  std::string bootstrap() {
    ClientResponse r =
        api_.post("/api/bootstrap", R"({"business_name":"Mi Tienda","admin_name":"Ana",)"
                                    R"("admin_pin":"1234"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return text_of(r.body, "token");
  }
  std::string create_user(const std::string& admin, const std::string& body) {
    ClientResponse r = api_.post("/api/users", body, admin);
    EXPECT_EQ(r.status, 200) << r.body;
    return text_of(r.body, "id");
  }
  std::string me(const std::string& token) {
    return text_of(api_.get("/api/auth/me", token).body, "id");
  }

  TestClock clock_{10'000'000};
  StateFixture fx_;
  ApiHarness api_;
};

// A user kept from activity by a PIN another holds tells so each time it is made active again
// or given another role: five such answers lock the administrator's PIN checks for 30 s, as five
// wrong PINs lock a sign-in; then nothing is compared and nothing changes.
TEST_F(UserRules, AKeptClashIsLockedOutAfterFive) {
  const std::string admin = bootstrap();
  // Beto, inactive, holds 5678; Caro is given it while he is (the answer tells nothing).
  const std::string beto = create_user(admin, R"({"name":"Beto","username":"beto","pin":"5678"})");
  ASSERT_EQ(
      api_.put("/api/users/" + beto, R"({"name":"Beto","role":"cajero","active":false})", admin)
          .status,
      200);
  create_user(admin, R"({"name":"Caro","username":"caro","pin":"5678"})");
  // Dani and Eli share 4444 from an older file; the PIN pad found it out.
  const std::string dani =
      fx_.add_user(id_text(fixed_id(2001, 0x21)), "Dani", "dani", "cajero", "4444");
  fx_.add_user(id_text(fixed_id(2002, 0x22)), "Eli", "eli", "cajero", "4444");
  ASSERT_EQ(api_.post("/api/auth/login-pin", R"({"pin":"4444"})").status, 409);

  // Each path is tried by an administrator of its own: the count is per administrator.
  create_user(admin, R"({"name":"Gil","username":"gil","pin":"2468","role":"admin"})");
  const std::string gil =
      text_of(api_.post("/api/auth/login", R"({"username":"gil","pin":"2468"})").body, "token");
  const struct {
    const char* what;
    std::string token, path, body;
  } kPaths[] = {
      {"a reactivation", admin, "/api/users/" + beto,
       R"({"name":"Beto","role":"cajero","active":true})"},
      {"a role change", gil, "/api/users/" + dani,
       R"({"name":"Dani","role":"admin","active":true})"},
  };
  for (const auto& p : kPaths) {
    SCOPED_TRACE(p.what);
    const std::string users_before = api_.get("/api/users", admin).body;
    for (int i = 0; i < 5; ++i) {
      ClientResponse r = api_.put(p.path, p.body, p.token);
      EXPECT_EQ(r.status, 409) << i;
      EXPECT_EQ(r.body, kPinTaken) << i;
    }
    // Either path, and a new PIN, wait out the lock; what compares no PIN (a rename) goes on.
    for (const auto& q : kPaths) {
      ClientResponse r = api_.put(q.path, q.body, p.token);
      EXPECT_EQ(r.status, 429) << q.what;
      EXPECT_EQ(r.body, kTooMany) << q.what;
    }
    EXPECT_EQ(
        api_.post("/api/users", R"({"name":"Fer","username":"fer","pin":"1357"})", p.token).status,
        429);
    EXPECT_EQ(api_.put("/api/users/" + beto, R"({"name":"Roberto","role":"cajero","active":false})",
                       p.token)
                  .status,
              200);
    ASSERT_EQ(
        api_.put("/api/users/" + beto, R"({"name":"Beto","role":"cajero","active":false})", p.token)
            .status,
        200);
    EXPECT_EQ(api_.get("/api/users", admin).body, users_before);
  }
  clock_.advance(30'000);
  EXPECT_EQ(
      api_.put("/api/users/" + beto, R"({"name":"Beto","role":"cajero","active":true})", admin)
          .status,
      409);
}

// A user-name sign-in, whatever the name, counts on that name alone: an administrator's PIN
// edits keep their own count. A new user may not take the prefix the lockout's own keys take.
TEST_F(UserRules, NoUserNameReachesAnAdministratorsPinEdits) {
  const std::string admin = bootstrap();
  const std::string id = me(admin);
  for (const std::string name : {"__pinset__:" + id, id}) {
    SCOPED_TRACE(name);
    const std::string body = R"({"username":")" + name + R"(","pin":"0000"})";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api_.post("/api/auth/login", body).status, 401) << i;
    EXPECT_EQ(api_.post("/api/auth/login", body).status, 429);
  }
  EXPECT_EQ(
      api_.post("/api/users", R"({"name":"Beto","username":"beto","pin":"5678"})", admin).status,
      200);
  ClientResponse repin = api_.put(
      "/api/users/" + id, R"({"name":"Ana","role":"admin","active":true,"pin":"4321"})", admin);
  EXPECT_EQ(repin.status, 200) << repin.body;

  for (const char* name : {"__pinset__:x", "  __PIN__ ", "__sync__:127.0.0.1"}) {
    ClientResponse r =
        api_.post("/api/users",
                  R"({"name":"X","username":")" + std::string(name) + R"(","pin":"2468"})", admin);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, "el usuario no puede empezar con \"__\"") << name;
  }
  EXPECT_EQ(api_.post("/api/users", R"({"name":"X","username":"a__b","pin":"2468"})", admin).status,
            200);
}

// A user name written like one of the lockout table's own keys counts on a key of its own: five
// wrong PINs under "__pin__" or "__sync__:<address>" lock that name, not the PIN pad nor that
// address's sync calls.
TEST_F(UserRules, AUserNameLikeALockoutKeyLocksOnlyItself) {
  bootstrap();
  const std::string sync_key = std::string(kSyncLockKey) + "127.0.0.1";
  for (const std::string name : {std::string(kPinLockKey), sync_key}) {
    SCOPED_TRACE(name);
    const std::string body = R"({"username":")" + name + R"(","pin":"0000"})";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api_.post("/api/auth/login", body).status, 401) << i;
    EXPECT_EQ(api_.post("/api/auth/login", body).status, 429);
  }
  EXPECT_EQ(api_.post("/api/auth/login-pin", R"({"pin":"1234"})").status, 200);
  EXPECT_EQ(admit_login_attempt(fx_.state(), sync_key, now_ms()), Admission::kAdmitted);
}

// The shop keeps an administrator who can sign in: the last active one can be neither
// deactivated nor given another role, by itself or by another; with a second one active,
// either may go.
TEST_F(UserRules, TheLastActiveAdministratorStays) {
  const std::string admin = bootstrap();
  const std::string ana = me(admin);
  const std::string ale =
      create_user(admin, R"({"name":"Ale","username":"ale","pin":"5678","role":"admin"})");
  ASSERT_EQ(api_.put("/api/users/" + ale, R"({"name":"Ale","role":"admin","active":false})", admin)
                .status,
            200);
  const std::string users_before = api_.get("/api/users", admin).body;
  for (const char* body : {R"({"name":"Ana","role":"admin","active":false})",
                           R"({"name":"Ana","role":"cajero","active":true})",
                           R"({"name":"Ana","role":"inventarista","active":false,"pin":"9999"})"}) {
    ClientResponse r = api_.put("/api/users/" + ana, body, admin);
    EXPECT_EQ(r.status, 409) << body;
    EXPECT_EQ(r.body, "Debe quedar al menos un administrador activo") << body;
  }
  EXPECT_EQ(api_.get("/api/users", admin).body, users_before);
  EXPECT_EQ(api_.post("/api/auth/login", R"({"username":"ana","pin":"1234"})").status, 200);

  // With Ale active again, Ana may step down; Ale is then the last, and stays.
  ASSERT_EQ(
      api_.put("/api/users/" + ale, R"({"name":"Ale","role":"admin","active":true})", admin).status,
      200);
  EXPECT_EQ(api_.put("/api/users/" + ana, R"({"name":"Ana","role":"cajero","active":true})", admin)
                .status,
            200);
  const std::string ale_token =
      text_of(api_.post("/api/auth/login", R"({"username":"ale","pin":"5678"})").body, "token");
  EXPECT_EQ(
      api_.put("/api/users/" + ale, R"({"name":"Ale","role":"admin","active":false})", ale_token)
          .status,
      409);
}

}  // namespace
}  // namespace zelmor::api
