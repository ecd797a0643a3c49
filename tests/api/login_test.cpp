#include "api/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "api/clock.h"
#include "api/session_auth.h"
#include "api/state_fixture.h"

namespace zelmor::api {
namespace {

const ApiError kLocked{429, "Demasiados intentos. Espera unos segundos."};
const ApiError kWrongName = ApiError::unauthorized("Usuario o PIN incorrecto");
const ApiError kWrongPin = ApiError::unauthorized("PIN incorrecto");
const ApiError kBusy{503, "servidor ocupado, intenta de nuevo"};
constexpr Admission kIn = Admission::kAdmitted;
constexpr Admission kFull = Admission::kFull;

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

// Two active users with one PIN (a file from before PINs were kept apart): the PIN pad signs
// neither in, and counts nothing; each signs in by user name.
TEST_F(Login, APinTwoUsersHoldSignsNeitherInAndThePadSharesOneLock) {
  fx_.add_user("u0", "Aaron", "aaron", "cajero", "2222");
  EXPECT_EQ(login_by_pin(state(), " 2222 ").error(),
            (ApiError{409, "ese PIN es de más de un usuario: entra con tu usuario"}));
  EXPECT_FALSE(state().login_attempts.lock()->contains("__pin__"));
  EXPECT_EQ(login_by_username(state(), "aaron", "2222").value().user.name, "Aaron");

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
  EXPECT_TRUE(logout(state(), first.token));
  http::Headers h1, h2;
  h1.add("authorization", "Bearer " + first.token);
  h2.add("authorization", "Bearer " + second.token);
  EXPECT_EQ(authenticate_session(state(), h1).error(),
            ApiError::unauthorized("sesión inválida o vencida"));
  EXPECT_TRUE(authenticate_session(state(), h2));
}

// A logout whose row cannot be written ends the session at once all the same, and says that it
// was not saved. The ending is held: no read of the rows brings the session back (a start
// reads them, and so does a data reset), and the next write that commits writes it.
TEST_F(Login, ALogoutThatCannotBeStoredSaysSoAndStaysEnded) {
  auto ana = login_by_username(state(), "ana", "1111").value();
  http::Headers h;
  h.add("authorization", "Bearer " + ana.token);
  const ApiError gone = ApiError::unauthorized("sesión inválida o vencida");
  auto exec = [&](const char* sql) {
    auto db = state().db.lock();
    ASSERT_TRUE(storage::execute(*db, sql));
  };
  auto restart = [&] {
    auto db = state().db.lock();
    ASSERT_TRUE(state().sessions.rebuild(*db));
  };
  auto revoked = [&] {
    auto db = state().db.lock();
    return storage::query_i64(*db, "SELECT revoked FROM session WHERE token = ?1",
                              session_key(ana.token))
        .value();
  };
  exec("CREATE TRIGGER sin_disco BEFORE UPDATE ON session BEGIN SELECT RAISE(ABORT, 'disco'); END");
  auto failed = logout(state(), ana.token);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (ApiError{503, "no se pudo cerrar la sesión en el disco; vuelve a intentarlo"}));
  EXPECT_EQ(authenticate_session(state(), h).error(), gone);
  restart();
  EXPECT_EQ(authenticate_session(state(), h).error(), gone);
  EXPECT_TRUE(login_by_username(state(), "beto", "2222"));  // a write that cannot write it
  EXPECT_EQ(revoked(), 0);
  EXPECT_TRUE(state().sessions.has_unwritten_ends());

  exec("DROP TRIGGER sin_disco");
  EXPECT_TRUE(login_by_username(state(), "beto", "2222"));  // the next write writes it
  EXPECT_EQ(revoked(), 1);
  EXPECT_FALSE(state().sessions.has_unwritten_ends());
  restart();
  EXPECT_EQ(authenticate_session(state(), h).error(), gone);
}

TEST_F(Login, ARandomSourceFailureWritesNoSession) {
  RandomFailureForTesting broken;
  EXPECT_EQ(login_by_username(state(), "ana", "1111").error(),
            ApiError::internal("csprng disponible"));
  auto db = state().db.lock();
  EXPECT_EQ(storage::query_i64(*db, "SELECT COUNT(*) FROM session").value(), 0);
}

TEST_F(Login, AttemptsInFlightCountAsFailedUntilTheySucceed) {
  const std::string key = "caja";
  const uint64_t now = 5'000'000;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(admit_login_attempt(state(), key, now), kIn) << i;
  EXPECT_EQ(admit_login_attempt(state(), key, now), kFull);  // five in flight: no sixth check
  // One succeeds while no lock is in force: the count starts again, the others still count.
  settle_login_attempt(state(), key, now, true);
  EXPECT_EQ(state().login_attempts.lock()->at(key).in_flight, 4u);
  EXPECT_EQ(admit_login_attempt(state(), key, now), kIn);
  for (int i = 0; i < 5; ++i) settle_login_attempt(state(), key, now + 10, false);
  EXPECT_EQ(state().login_attempts.lock()->at(key).locked_until_ms, now + 10 + kLoginLockMs);
  EXPECT_EQ(admit_login_attempt(state(), key, now + 10), Admission::kLocked);

  // A success settling while a lock is in force leaves the lock.
  count_login_failure(state(), "otra", now);
  ASSERT_EQ(admit_login_attempt(state(), "otra", now), kIn);
  for (int i = 0; i < 4; ++i) count_login_failure(state(), "otra", now);
  settle_login_attempt(state(), "otra", now, true);
  EXPECT_EQ(state().login_attempts.lock()->at("otra").locked_until_ms, now + kLoginLockMs);

  // An attempt withdrawn before its check leaves the count as it was.
  ASSERT_EQ(admit_login_attempt(state(), "tercera", now), kIn);
  withdraw_login_attempt(state(), "tercera");
  EXPECT_FALSE(state().login_attempts.lock()->contains("tercera"));
}

TEST_F(Login, AnAttemptWaitsItsTurnAndGivesUpUncounted) {
  // Every check slot taken elsewhere: the attempt waits, then is refused as busy.
  std::vector<VerifySlots::Slot> held;
  for (int i = 0; i < kParallelPinChecks; ++i) {
    held.push_back(*state().pin_checks.take_by(std::chrono::steady_clock::now()));
  }
  // Arrived long enough ago that it may wait a tenth of a second more.
  auto long_ago = [] {
    return std::chrono::steady_clock::now() - std::chrono::seconds(5) +
           std::chrono::milliseconds(100);
  };
  EXPECT_EQ(login_by_username(state(), "ana", "1111", long_ago()).error(), kBusy);
  EXPECT_FALSE(state().login_attempts.lock()->contains("ana"));
  // A slot handed back while it waits lets it through.
  std::thread give_back([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.pop_back();
  });
  EXPECT_TRUE(login_by_username(state(), "ana", "1111"));
  give_back.join();

  // Five attempts in flight on a key: a sixth waits for them rather than being called locked.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(admit_login_attempt(state(), "beto", 5'000'000), kIn);
  EXPECT_EQ(login_by_username(state(), "beto", "2222", long_ago()).error(), kBusy);
  // Its turn coming only after the wait ran out: refused before anything is counted.
  EXPECT_EQ(
      login_by_username(state(), "nadie", "1111", Arrival{} + std::chrono::seconds(1)).error(),
      kBusy);
  EXPECT_FALSE(state().login_attempts.lock()->contains("nadie"));
  std::thread settle([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 5; ++i) settle_login_attempt(state(), "beto", 5'000'000, true);
  });
  EXPECT_TRUE(login_by_username(state(), "beto", "2222"));
  settle.join();

  // A turn that comes late on a locked key meets the lock, not a busy answer.
  for (int i = 0; i < 5; ++i) count_login_failure(state(), std::string(kPinLockKey), 5'000'000);
  EXPECT_EQ(login_by_pin(state(), "1111", Arrival{} + std::chrono::seconds(1)).error(), kLocked);
}

// The PIN pad through the server, with the settable clock: attempts sent at once.
class PinPad : public ::testing::Test {
 protected:
  // Turns come late on a busy machine: the waits here are for order, not for time.
  PinPad() : clock_(7'000'000), api_(fx_.shared(), {}, 8) {
    fx_.state().sign_in_wait = std::chrono::minutes(2);
  }

  void add_users(int n, const std::string& pin) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "Usuario " + std::to_string(100 + i);
      fx_.add_user("u" + std::to_string(i), name, "u" + std::to_string(i), "cajero", pin);
    }
  }

  int pin_login(const std::string& pin) {
    return api_.post("/api/auth/login-pin", R"({"pin":")" + pin + R"("})").status;
  }

  // `n` PIN-pad attempts sent together; their statuses.
  std::vector<int> burst(int n, const std::string& pin) {
    std::vector<int> statuses(static_cast<size_t>(n));
    std::latch go(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        statuses[static_cast<size_t>(i)] = pin_login(pin);
      });
    }
    for (auto& t : threads) t.join();
    return statuses;
  }

  uint32_t in_flight() {
    auto attempts = fx_.state().login_attempts.lock();
    auto it = attempts->find(std::string(kPinLockKey));
    return it == attempts->end() ? 0 : it->second.in_flight;
  }

  TestClock clock_;
  zelmor::testing::StateFixture fx_;
  zelmor::testing::ApiHarness api_;
};

TEST_F(PinPad, ParallelWrongPinsCheckAtMostFiveAndALockHoldsAgainstTheRightOne) {
  add_users(2, "2222");
  fx_.add_user("ua", "Ana", "ana", "cajero", "1111");
  std::vector<int> statuses = burst(20, "9999");
  // Each attempt waits its turn: exactly five PINs are checked, the rest meet the lock.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
  for (int s : statuses) EXPECT_TRUE(s == 401 || s == 429) << s;
  EXPECT_EQ(pin_login("9999"), 429);
  EXPECT_EQ(pin_login("1111"), 429);  // the right PIN neither passes nor clears the lock
  EXPECT_EQ(pin_login("9999"), 429);
  clock_.advance(kLoginLockMs - 1);
  EXPECT_EQ(pin_login("1111"), 429);
  clock_.advance(1);
  EXPECT_EQ(pin_login("1111"), 200);
  EXPECT_FALSE(fx_.state().login_attempts.lock()->contains(std::string(kPinLockKey)));
}

TEST_F(PinPad, EightRightPinsAtOnceAllSignIn) {
  for (int i = 0; i < 8; ++i) {
    const std::string id = "c" + std::to_string(i);
    fx_.add_user(id, "Caja " + std::to_string(i), id, "cajero", std::to_string(1000 + i));
  }
  std::vector<int> statuses(8);
  std::latch go(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      const std::string body = R"({"username":"c)" + std::to_string(i) + R"(","pin":")" +
                               std::to_string(1000 + i) + R"("})";
      statuses[static_cast<size_t>(i)] = api_.post("/api/auth/login", body).status;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(8, 200));
  // The PIN pad's one shared key too: eight right PINs at once, none refused.
  EXPECT_EQ(burst(8, "1000"), std::vector<int>(8, 200));
}

// A shift change: ten active users, and the eight whose names sort last tap their own PINs at
// once. Every one signs in, as themself.
TEST_F(PinPad, EightCashiersAtAShiftChangeAllSignInAsThemselves) {
  for (int i = 0; i < 10; ++i) {
    const std::string id = "c" + std::to_string(i);
    fx_.add_user(id, "Caja " + std::to_string(i), id, "cajero", std::to_string(3000 + i));
  }
  std::vector<zelmor::testing::ClientResponse> answers(8);
  std::latch go(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      answers[static_cast<size_t>(i)] =
          api_.post("/api/auth/login-pin", R"({"pin":")" + std::to_string(3002 + i) + R"("})");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    const auto& a = answers[static_cast<size_t>(i)];
    EXPECT_EQ(a.status, 200) << i;
    EXPECT_NE(a.body.find(R"("id":"c)" + std::to_string(i + 2) + "\""), std::string::npos)
        << a.body;
  }
  // Their PINs are known now: a wrong PIN still finds no one, and a right one its user.
  EXPECT_EQ(pin_login("9999"), 401);
  EXPECT_EQ(pin_login("3000"), 200);
}

TEST_F(PinPad, AReadIsServedWhileAttemptsCheckSixtyHashes) {
  add_users(60, "1111");
  std::atomic<int> answered{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < 4; ++i) {
    attempts.emplace_back([&] {
      EXPECT_NE(pin_login("9999"), 200);
      ++answered;
    });
  }
  // Until an attempt is in flight: admitted, its sixty checks still ahead of it.
  for (int i = 0; i < 10'000 && in_flight() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(in_flight(), 0u);
  zelmor::testing::ClientResponse roster = api_.get("/api/auth/users");
  EXPECT_EQ(roster.status, 200);
  // Sixty checks take far longer than the read: the read did not wait for them.
  EXPECT_GT(in_flight(), 0u);
  EXPECT_LT(answered.load(), 4);
  for (auto& t : attempts) t.join();
}

}  // namespace
}  // namespace zelmor::api
