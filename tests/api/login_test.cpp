#include "api/login.h"

#include <gtest/gtest.h>

#include "api/clock.h"
#include "api/session_auth.h"
#include "api/state_fixture.h"

namespace zelmor::api {
namespace {

const ApiError kLocked{429, "Demasiados intentos. Espera unos segundos."};
const ApiError kWrongName = ApiError::unauthorized("Usuario o PIN incorrecto");
const ApiError kWrongPin = ApiError::unauthorized("PIN incorrecto");

class Login : public ::testing::Test {
 protected:
  Login() : clock_(5'000'000) {
    fx_.add_user("u1", "Ana", "ana", "admin", "1111");
    fx_.add_user("u2", "Beto", "beto", "cajero", "2222");
  }

  CoreState& state() { return fx_.state(); }

  // `n` failed attempts by name for a user name that does not exist (no hash computed).
  void fail_by_name(const std::string& name, int n) {
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(login_by_username(state(), name, "0000").error(), kWrongName) << i;
    }
  }

  TestClock clock_;
  zelmor::testing::StateFixture fx_;
};

TEST_F(Login, FiveFailuresLockTheNameForThirtySeconds) {
  for (int i = 0; i < 3; ++i) count_login_failure(state(), "ana", 5'000'000);
  EXPECT_EQ(login_by_username(state(), "ana", "9999").error(), kWrongName);
  clock_.advance(1000);
  EXPECT_EQ(login_by_username(state(), "ana", "9999").error(), kWrongName);  // the fifth
  const uint64_t locked_at = 5'001'000;
  EXPECT_EQ(login_by_username(state(), "ana", "1111").error(), kLocked);
  clock_.set(locked_at + kLoginLockMs - 1);
  EXPECT_EQ(login_by_username(state(), "ana", "1111").error(), kLocked);
  // Other names and the PIN pad are not affected.
  EXPECT_TRUE(login_by_username(state(), "beto", "2222"));
  EXPECT_TRUE(login_by_pin(state(), "1111"));

  clock_.set(locked_at + kLoginLockMs);
  auto in = login_by_username(state(), "ana", "1111");
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(in->user.id, "u1");
  EXPECT_EQ(in->token.size(), 64u);
  EXPECT_FALSE(state().login_attempts.lock()->contains("ana"));
}

TEST_F(Login, ASuccessStartsTheCountAgain) {
  for (int i = 0; i < 4; ++i) count_login_failure(state(), "ana", 5'000'000);
  ASSERT_TRUE(login_by_username(state(), " ANA ", "1111"));  // same key: trimmed, lower-cased
  EXPECT_FALSE(state().login_attempts.lock()->contains("ana"));
  EXPECT_EQ(login_by_username(state(), "Ana", "9999").error(), kWrongName);
  EXPECT_EQ(state().login_attempts.lock()->at("ana").failures, 1u);
}

TEST_F(Login, UnknownNamesAreCountedAndLocked) {
  fail_by_name("nadie", 5);
  EXPECT_EQ(login_by_username(state(), "Nadie", "1111").error(), kLocked);
}

TEST_F(Login, BlankInputIsRefusedWithoutCounting) {
  for (int i = 0; i < 5; ++i) count_login_failure(state(), "ana", 5'000'000);
  EXPECT_EQ(login_by_username(state(), "ana", "   ").error(),
            ApiError::bad_request("usuario y PIN requeridos"));
  EXPECT_EQ(login_by_username(state(), " \t", "1111").error(),
            ApiError::bad_request("usuario y PIN requeridos"));
  EXPECT_EQ(login_by_pin(state(), "  ").error(), ApiError::bad_request("PIN requerido"));
  EXPECT_FALSE(state().login_attempts.lock()->contains("__pin__"));
}

TEST_F(Login, InactiveUsersCannotSignInAnyWay) {
  fx_.add_user("u3", "Ceci", "ceci", "inventarista", "3333", false);
  EXPECT_EQ(login_by_username(state(), "ceci", "3333").error(), kWrongName);
  EXPECT_EQ(login_by_pin(state(), "3333").error(), kWrongPin);
  EXPECT_EQ(state().login_attempts.lock()->at("ceci").failures, 1u);
  std::vector<storage::UserRow> roster = roster_users(state());
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[0].name, "Ana");
  EXPECT_EQ(roster[1].name, "Beto");
}

TEST_F(Login, PinLoginPicksTheFirstNameAndSharesOneLock) {
  fx_.add_user("u0", "Aaron", "aaron", "cajero", "2222");
  auto in = login_by_pin(state(), " 2222 ");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->user.name, "Aaron");

  fail_by_name("beto", 2);
  for (int i = 0; i < 4; ++i) count_login_failure(state(), "__pin__", 5'000'000);
  EXPECT_EQ(login_by_pin(state(), "abcd").error(), kWrongPin);  // letters are tried too
  EXPECT_EQ(login_by_pin(state(), "1111").error(), kLocked);
  EXPECT_TRUE(login_by_username(state(), "ana", "1111"));
  clock_.advance(kLoginLockMs);
  ASSERT_TRUE(login_by_pin(state(), "1111"));
  // A PIN success clears only the PIN pad's entry.
  EXPECT_FALSE(state().login_attempts.lock()->contains("__pin__"));
  EXPECT_EQ(state().login_attempts.lock()->at("beto").failures, 2u);
}

TEST_F(Login, LogoutEndsOnlyThatSession) {
  auto first = login_by_username(state(), "ana", "1111").value();
  auto second = login_by_pin(state(), "1111").value();
  logout(state(), first.token);
  http::Headers h1, h2;
  h1.add("authorization", "Bearer " + first.token);
  h2.add("authorization", "Bearer " + second.token);
  EXPECT_EQ(authenticate_session(state(), h1).error(),
            ApiError::unauthorized("sesión inválida o vencida"));
  EXPECT_TRUE(authenticate_session(state(), h2));
}

TEST_F(Login, ARandomSourceFailureWritesNoSession) {
  RandomFailureForTesting broken;
  EXPECT_EQ(login_by_username(state(), "ana", "1111").error(),
            ApiError::internal("csprng disponible"));
  auto db = state().db.lock();
  EXPECT_EQ(storage::query_i64(*db, "SELECT COUNT(*) FROM session").value(), 0);
}

}  // namespace
}  // namespace zelmor::api
