/*
 * Checks how a request's Authorization header becomes a signed-in user or an API key, from reading
 * the bearer token and matching scopes to the refusal texts. The SessionCheck tests store sessions
 * through open_session and then authenticate them, with the test clock deciding expiry and the
 * fixture holding the state and its database. A session check is expected to answer from the
 * in-memory table without running SQL, and to go back to the rows only after that table failed to
 * rebuild.
 */
#include "api/session_auth.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api/clock.h"
#include "api/login.h"
#include "api/session_table.h"
#include "api/state_fixture.h"
#include "api/users.h"
#include "api/write_scope.h"
#include "storage/users_store.h"

namespace zelmor::api {
namespace {

http::Headers auth_header(std::string value) {
  http::Headers h;
  h.add("Authorization", std::move(value));
  return h;
}

TEST(BearerToken, ReadsOnlyTheExactSchemeWithVisibleBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> want;
  };
  // Spaces and tabs around the token are dropped, but a bad byte spoils the whole token instead of
  // cutting it short: "ab" followed by byte 1 gives nothing, not "ab".
  const Case kCases[] = {
      {"no header", std::nullopt, std::nullopt},
      {"plain", "Bearer abc", "abc"},
      {"blanks around", "Bearer    abc \t ", "abc"},
      {"lower-case scheme", "bearer abc", std::nullopt},
      {"other scheme", "Basic abc", std::nullopt},
      {"scheme without space", "Bearer", std::nullopt},
      {"spaces only", "Bearer     ", std::nullopt},
      {"byte above 127", "Bearer ab\xc3\xa9", std::nullopt},
      {"control byte", "Bearer ab\x01", std::nullopt},
  };
  for (const Case& c : kCases) {
    http::Headers h;
    // The name is lower case here and capitalised in auth_header, so the lookup has to ignore its
    // case, unlike that of the scheme.
    if (c.header) h.add("authorization", *c.header);
    EXPECT_EQ(bearer_token(h), c.want) << c.name;
  }
}

TEST(RequireScope, MatchesOneTrimmedPieceExactly) {
  struct Case {
    const char* scopes;
    const char* wanted;
    bool ok;
  };
  // Only a comma separates scopes. "stock:read;movement:write" therefore stays one piece, which
  // equals neither scope, and blanks are trimmed around a piece before the comparison.
  const Case kCases[] = {
      {"stock:read , movement:write", "stock:read", true},
      {"stock:read , movement:write", "movement:write", true},
      {"stock:read;movement:write", "stock:read", false},
      {"", "stock:read", false},
      {"Stock:Read", "stock:read", false},
      {"stock:read", "stock:read", true},
  };
  for (const Case& c : kCases) {
    auto r = require_scope(c.scopes, c.wanted);
    EXPECT_EQ(r.has_value(), c.ok) << c.scopes << " / " << c.wanted;
    if (!r) {
      EXPECT_EQ(r.error(), ApiError::forbidden(std::string("la API key no tiene el permiso '") +
                                               c.wanted + "'"));
    }
  }
}

class SessionCheck : public ::testing::Test {
 protected:
  // The clock starts at the creation time most tests give their sessions, so a session has age
  // zero until a test moves the clock.
  SessionCheck() : clock_(1'000'000) { fx_.add_user("u1", "Ana", "ana", "admin", "1234"); }

  // A session of `user` stored by sign-in's own step.
  std::string session_for(const std::string& user, int64_t created_ms) {
    return run_write(fx_.state(),
                     [&](WriteScope& w) { return open_session(w, user, created_ms, true); })
        .value();
  }

  ApiResult<AuthUser> check(const std::string& token) {
    return authenticate_session(fx_.state(), auth_header("Bearer " + token));
  }

  // The check of `token`, failing the test if it ran any statement on the connection.
  ApiResult<AuthUser> check_without_database(const std::string& token) {
    int statements = 0;
    // The lock is a temporary that ends with this statement, so check() below can take it if it
    // needs to. The raw handle stays usable because the fixture keeps the connection open.
    sqlite3* handle = fx_.state().db.lock()->handle();
    // SQLite calls this as each statement starts to run. The lambda captures nothing, so that it
    // converts to a C function pointer, and reaches the counter through the context pointer
    // instead.
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void*) {
          ++*static_cast<int*>(count);
          return 0;
        },
        &statements);
    ApiResult<AuthUser> who = check(token);
    // The hook must go before returning: it holds the address of a local, and a later statement on
    // this connection would write through it.
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    EXPECT_EQ(statements, 0) << "the session check read the database";
    return who;
  }

  // Declared before fx_, so the clock exists before the state is built and outlives it.
  TestClock clock_;
  zelmor::testing::StateFixture fx_;
};

TEST_F(SessionCheck, ALiveSessionYieldsItsUserAndToken) {
  std::string token = session_for("u1", 1'000'000);
  EXPECT_EQ(token.size(), 64u);
  auto who = check(token);
  ASSERT_TRUE(who) << who.error().message;
  EXPECT_EQ(who->id, "u1");
  EXPECT_EQ(who->name, "Ana");
  EXPECT_EQ(who->role, "admin");
  EXPECT_EQ(who->token, token);
}

TEST_F(SessionCheck, TheTableHoldsOnlyTheTokenDigest) {
  std::string token = session_for("u1", 1'000'000);
  auto db = fx_.state().db.lock();
  auto stored = storage::query_all<std::string>(
      *db, "SELECT token FROM session",
      [](const storage::Statement& st) { return st.column_text(0); });
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_NE(stored->at(0), token);
  // The digest is taken over the token's 64 characters as text, not over bytes they might encode.
  EXPECT_EQ(stored->at(0), hex_encode(sha256_digest(token)));
}

TEST_F(SessionCheck, RefusalsCarryTheirTexts) {
  std::string token = session_for("u1", 1'000'000);
  EXPECT_EQ(authenticate_session(fx_.state(), {}).error(),
            ApiError::unauthorized("sesión requerida"));
  EXPECT_EQ(check("ffff").error(), ApiError::unauthorized("sesión inválida o vencida"));
  // The digest itself is no credential.
  EXPECT_EQ(check(session_key(token)).error(), ApiError::unauthorized("sesión inválida o vencida"));

  // The end of the lifetime is exclusive: a session is live at creation plus kSessionLifetimeMs -
  // 1 and refused one millisecond later.
  clock_.set(1'000'000 + kSessionLifetimeMs - 1);
  EXPECT_TRUE(check(token));
  clock_.set(1'000'000 + kSessionLifetimeMs);
  EXPECT_EQ(check(token).error(), ApiError::unauthorized("sesión inválida o vencida"));
}

TEST_F(SessionCheck, ChangesTakeEffectAtTheNextCheckWithoutADatabaseRead) {
  // The two refusals tell the cases apart: gone means no live session was found, bad_user that the
  // session is there but its user may not use it.
  const ApiError gone = ApiError::unauthorized("sesión inválida o vencida");
  const ApiError bad_user = ApiError::unauthorized("usuario no válido");
  fx_.add_user("u2", "Beto", "beto", "cajero", "2222");
  // Two sessions for each user, so the checks can tell a change that ends one session from a
  // change that ends them all.
  std::string ana = session_for("u1", 1'000'000);
  std::string ana_again = session_for("u1", 1'000'000);
  std::string beto = session_for("u2", 1'000'000);
  std::string beto_again = session_for("u2", 1'000'000);
  ASSERT_EQ(check_without_database(beto)->role, "cajero");

  // A new name is what the very next check hands to the route; a role change ends the user's
  // sessions (each held the rights it began with), and a new session carries the new role.
  ASSERT_TRUE(edit_user(fx_.state(), "u2", "Beto R.", "cajero", true, std::nullopt));
  auto renamed = check_without_database(beto);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Beto R.");
  ASSERT_TRUE(edit_user(fx_.state(), "u2", "Beto R.", "admin", true, std::nullopt));
  EXPECT_EQ(check_without_database(beto).error(), gone);
  EXPECT_EQ(check_without_database(beto_again).error(), gone);
  std::string promoted = session_for("u2", 1'000'000);
  EXPECT_EQ(check_without_database(promoted)->role, "admin");

  // Logout ends that session only.
  EXPECT_TRUE(logout(fx_.state(), ana));
  EXPECT_EQ(check_without_database(ana).error(), gone);
  EXPECT_TRUE(check_without_database(ana_again));

  // Deactivation refuses every session of the user; reactivation starts the user afresh,
  // with none of them.
  ASSERT_TRUE(edit_user(fx_.state(), "u1", "Ana", "admin", false, std::nullopt));
  // Not gone yet: the user's flag refuses the session while it is still in the table. The
  // reactivation below is what removes it, and the error changes accordingly.
  EXPECT_EQ(check_without_database(ana_again).error(), bad_user);
  ASSERT_TRUE(edit_user(fx_.state(), "u1", "Ana", "admin", true, std::nullopt));
  EXPECT_EQ(check_without_database(ana_again).error(), gone);

  // Expiry, by the clock alone.
  clock_.set(1'000'000 + kSessionLifetimeMs);
  // promoted is the one session still open by now, so only the moved clock can explain this
  // refusal.
  EXPECT_EQ(check_without_database(promoted).error(), gone);

  // The rows agree: a state started afresh over the same file answers the same.
  auto db = fx_.state().db.lock();
  SessionTable fresh;
  ASSERT_TRUE(fresh.rebuild(*db));
  // The lookups pass the creation time instead of the clock's, so the expiry tested above plays no
  // part: a session not found here was ended in the rows themselves.
  for (const std::string* ended : {&ana, &ana_again, &beto, &beto_again}) {
    EXPECT_EQ(fresh.find(session_key(*ended), 1'000'000).outcome,
              SessionTable::Outcome::kNoSession);
  }
  SessionTable::Found again = fresh.find(session_key(promoted), 1'000'000);
  EXPECT_EQ(again.outcome, SessionTable::Outcome::kLive);
  EXPECT_EQ(again.user.role, "admin");
}

TEST_F(SessionCheck, ASessionOfAMissingUserIsRefused) {
  // open_session stores a session for an id that has no user, so the refusal has to come from the
  // check, with the same text as for a deactivated user.
  std::string orphan = session_for("nadie", 1'000'000);
  EXPECT_EQ(check(orphan).error(), ApiError::unauthorized("usuario no válido"));
}

TEST_F(SessionCheck, AnUnreadableTableFallsBackToTheRows) {
  std::string token = session_for("u1", 1'000'000);
  {
    auto db = fx_.state().db.lock();
    // With the table renamed, the rebuild's query fails, which leaves the state without a usable
    // session table.
    ASSERT_TRUE(db->execute_batch("ALTER TABLE session RENAME TO session_gone"));
    EXPECT_FALSE(fx_.state().sessions.rebuild(*db));
  }
  // The token is good, but neither memory nor the rows can confirm it, so the check refuses it as
  // it would an unknown one.
  EXPECT_EQ(check(token).error(), ApiError::unauthorized("sesión inválida o vencida"));
  {
    auto db = fx_.state().db.lock();
    ASSERT_TRUE(db->execute_batch("ALTER TABLE session_gone RENAME TO session"));
  }
  // The check read the rows and the table again.
  EXPECT_TRUE(check(token));
  // Running no statement here shows that the check above refilled the table, so the fallback does
  // not read the rows at every request.
  EXPECT_TRUE(check_without_database(token));
}

TEST_F(SessionCheck, ApiKeysAreMatchedByDigestAndTouched) {
  const std::string secret = "secreto-de-prueba";
  {
    auto db = fx_.state().db.lock();
    ASSERT_TRUE(storage::insert_api_key(*db, "k1", id_text(kTenantId), "Bodega", "secre",
                                        hex_encode(sha256_digest(secret)), "stock:read", 10));
  }
  auto first = authenticate_api_key(fx_.state(), auth_header("Bearer " + secret));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "k1");
  EXPECT_FALSE(first->last_used_ms);  // as read before this use was recorded
  clock_.set(2'000'000);
  auto second = authenticate_api_key(fx_.state(), auth_header("Bearer " + secret));
  ASSERT_TRUE(second);
  // Each use returns the row as it was and then records its own time: this call at 2'000'000 sees
  // the 1'000'000 left by the first.
  EXPECT_EQ(second->last_used_ms, 1'000'000);

  // A lower-case scheme counts as no key at all, hence "requerida" and not "inválida".
  EXPECT_EQ(authenticate_api_key(fx_.state(), auth_header("bearer " + secret)).error(),
            ApiError::unauthorized("API key requerida"));
  // The two credentials do not stand in for each other: a live session token is no API key, and an
  // API key's secret opens no session.
  std::string session = session_for("u1", 2'000'000);
  EXPECT_EQ(authenticate_api_key(fx_.state(), auth_header("Bearer " + session)).error(),
            ApiError::unauthorized("API key inválida o revocada"));
  EXPECT_EQ(check(secret).error(), ApiError::unauthorized("sesión inválida o vencida"));
}

}  // namespace
}  // namespace zelmor::api
