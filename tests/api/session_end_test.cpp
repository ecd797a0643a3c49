// Sessions that ended stay ended across a start of the program over the same file: a logout
// that the disk refused (its folder mounted read-only), a change of role, a deactivation
// undone. Each start here is a real one: the state is let go (a clean stop) and built again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "api/credentials.h"
#include "api/hlc.h"
#include "api/login.h"
#include "api/session_auth.h"
#include "api/state_fixture.h"
#include "api/users.h"
#include "programs/app_state.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace zelmor::api {
namespace {

const ApiError kGone = ApiError::unauthorized("sesión inválida o vencida");
const ApiError kNotSaved{503, "no se pudo cerrar la sesión en el disco; vuelve a intentarlo"};

// The program's state over one file in a folder of its own, started and stopped at will.
class Restarts : public ::testing::Test {
 protected:
  Restarts() {
    start();
    storage::UserRow u{"u-caro", "Caro", "caro", testing::pin_hash_of("2222"), "cajero", true};
    auto db = core().db.lock();
    EXPECT_TRUE(storage::insert_user(*db, u, id_text(kTenantId), format_hlc(1, 0), 1).value());
    note_outside_user_write(core(), *db);
  }

  void start() {
    StartupSettings s;
    s.db_path = dir_.file("pos.db");
    std::ostringstream out;
    app_ = app::init_state(std::move(s), out).value();
  }
  void restart() {
    app_.reset();
    start();
  }
  CoreState& core() { return *app_->core; }

  std::string sign_in() { return login_by_username(core(), "caro", "2222").value().token; }
  ApiResult<AuthUser> check(const std::string& token) {
    http::Headers h;
    h.add("authorization", "Bearer " + token);
    return authenticate_session(core(), h);
  }

  testing::TempDir dir_;
  std::shared_ptr<app::AppState> app_;
};

// The data folder mounted read-only over itself while the program runs (root only), and
// writable again when the guard ends.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {
    bound_ = ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (bound_) {
      read_only_ =
          ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
  }
  ~ReadOnlyFolder() { writable(); }
  bool read_only() const { return read_only_; }
  void writable() {
    if (bound_) ::umount2(dir_.c_str(), MNT_DETACH);
    bound_ = read_only_ = false;
  }

 private:
  std::string dir_;
  bool bound_ = false;
  bool read_only_ = false;
};

TEST_F(Restarts, ALogoutTheDiskRefusedIsNeverAcceptedAgain) {
  const std::string token = sign_in();
  ReadOnlyFolder folder(dir_.path().string());
  if (!folder.read_only()) GTEST_SKIP() << "a read-only bind mount needs root";

  auto out = logout(core(), token);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kNotSaved);
  EXPECT_EQ(check(token).error(), kGone);  // the folder read-only
  folder.writable();
  EXPECT_EQ(check(token).error(), kGone);  // writable, nothing written since
  restart();
  EXPECT_EQ(check(token).error(), kGone);  // a new start over the same file
  auto db = core().db.lock();
  EXPECT_EQ(
      storage::query_i64(*db, "SELECT revoked FROM session WHERE token = ?1", session_key(token))
          .value(),
      1);
}

// A role change ends the user's sessions in the rows with it; a deactivation refuses them by
// the flag, and the reactivation ends them, so none comes back after a start either.
TEST_F(Restarts, SessionsEndedByAnEditStayEndedAfterAStart) {
  const struct {
    const char* what;
    const char* role;
    bool deactivate;
    bool ends;
  } kCases[] = {
      {"a rename keeps the session", "cajero", false, false},
      {"a role change", "admin", false, true},
      {"a deactivation, undone after the start", "cajero", true, true},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(edit_user(core(), "u-caro", "Caro", "cajero", true, std::nullopt)) << c.what;
    const std::string token = sign_in();
    ASSERT_TRUE(edit_user(core(), "u-caro", "Carolina", c.role, !c.deactivate, std::nullopt))
        << c.what;
    if (c.deactivate) {
      EXPECT_EQ(check(token).error(), ApiError::unauthorized("usuario no válido")) << c.what;
    }
    restart();
    if (c.deactivate) {
      ASSERT_TRUE(edit_user(core(), "u-caro", "Carolina", c.role, true, std::nullopt)) << c.what;
    }
    auto after = check(token);
    if (c.ends) {
      EXPECT_EQ(after.error(), kGone) << c.what;
    } else {
      ASSERT_TRUE(after) << c.what;
      EXPECT_EQ(after->name, "Carolina") << c.what;
    }
  }
}

}  // namespace
}  // namespace zelmor::api
