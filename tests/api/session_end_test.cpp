// Sessions that ended stay ended across a start of the program over the same file: a logout
// that the disk refused (its folder mounted read-only), whether the program then stopped
// cleanly or was killed, a change of role, a deactivation undone. Each start here is a real
// one: the state is let go (a clean stop, or the death of a child process) and built again.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/credentials.h"
#include "api/endings_file.h"
#include "api/hlc.h"
#include "api/login.h"
#include "api/session_auth.h"
#include "api/state_fixture.h"
#include "api/users.h"
#include "programs/app_state.h"
#include "storage/users_store.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"

namespace zelmor::api {
namespace {

const ApiError kGone = ApiError::unauthorized("sesión inválida o vencida");
const ApiError kNotSaved{503, "no se pudo cerrar la sesión en el disco; vuelve a intentarlo"};

// The program's state over one file in a folder of its own, started and stopped at will.
class Restarts : public ::testing::Test {
 protected:
  Restarts() {
    // The endings' side file goes in a folder of the test's own, outside the data folder.
    use_runtime(runtime_.path().string());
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
  // Where the next start keeps the endings it cannot write (XDG_RUNTIME_DIR).
  static void use_runtime(const std::string& dir) { ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); }
  std::filesystem::path endings_file() {
    return endings_file_for(core().db.lock()->file_path()).value();
  }
  int64_t revoked(const std::string& token) {
    auto db = core().db.lock();
    return storage::query_i64(*db, "SELECT revoked FROM session WHERE token = ?1",
                              session_key(token))
        .value();
  }

  std::string sign_in() { return login_by_username(core(), "caro", "2222").value().token; }
  ApiResult<AuthUser> check(const std::string& token) {
    http::Headers h;
    h.add("authorization", "Bearer " + token);
    return authenticate_session(core(), h);
  }

  testing::TempDir dir_;
  testing::TempDir runtime_;  // before app_: a stop may write into it
  std::shared_ptr<app::AppState> app_;
};

using testing::ReadOnlyFolder;

// In a child process: starts the program over the fixture's file, mounts the data folder
// read-only in a mount namespace of the child's own (so the folder is writable again the
// moment the child dies), logs `token` out and is killed right after the answer, so nothing
// of a clean stop runs. What the logout answered: 'y' the 503, 'n' anything else, 'm' no
// read-only mount could be made.
char logout_refused_then_killed(const std::string& db_path, const std::string& token) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 'n';
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Killed with everything still alive: no destructor runs.
    auto answer = [&](char said) {
      static_cast<void>(::write(pipe_fds[1], &said, 1));
      ::kill(::getpid(), SIGKILL);
      ::_exit(1);  // not reached
    };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      answer('m');
    }
    StartupSettings s;
    s.db_path = db_path;
    std::ostringstream out;
    auto app = app::init_state(std::move(s), out);
    if (!app) answer('n');
    ReadOnlyFolder folder(std::filesystem::path(db_path).parent_path().string());
    if (!folder.read_only()) answer('m');
    auto done = logout(*(*app)->core, token);
    answer(!done && done.error() == kNotSaved ? 'y' : 'n');
  }
  ::close(pipe_fds[1]);
  char said = 'n';
  if (child < 0 || ::read(pipe_fds[0], &said, 1) != 1) said = 'n';
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0 && (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status) ||
                    WTERMSIG(status) != SIGKILL)) {
    said = 'n';
  }
  return said;
}

// The side file holds the session's key (its token's digest, as the row does), never the
// token, in a file and a folder of the user's alone.
void expect_kept(const std::filesystem::path& file, const std::string& token) {
  struct stat f = {};
  struct stat d = {};
  ASSERT_EQ(::stat(file.c_str(), &f), 0) << file;
  ASSERT_EQ(::stat(file.parent_path().c_str(), &d), 0);
  EXPECT_EQ(f.st_mode & 07777, 0600u);
  EXPECT_EQ(d.st_mode & 07777, 0700u);
  std::ifstream in(file);
  const std::string held{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(held, session_key(token) + "\n");
}

// However the program ends after a refused logout (stopped once the folder is writable again,
// stopped while it is still read-only, killed right after the 503), and even when the side
// file cannot be written either (then only the clean stop once writable saves it), the next
// start refuses the token, writes the ending into its row and leaves no side file.
TEST_F(Restarts, ALogoutTheDiskRefusedIsNeverAcceptedAgain) {
  {
    ReadOnlyFolder probe(dir_.path().string());
    if (!probe.read_only()) GTEST_SKIP() << "a read-only bind mount needs root";
  }
  enum class End { kStoppedOnceWritable, kStoppedWhileReadOnly, kKilled };
  const struct {
    const char* what;
    End end;
    bool side_file_fails;
  } kCases[] = {
      {"stopped once writable", End::kStoppedOnceWritable, false},
      {"stopped while read-only", End::kStoppedWhileReadOnly, false},
      {"killed after the 503", End::kKilled, false},
      {"side file refused too, stopped once writable", End::kStoppedOnceWritable, true},
  };
  // Under a regular file no folder can be made, root or not.
  const std::string not_a_folder = runtime_.file("a-file");
  std::ofstream(not_a_folder) << "x";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    use_runtime(c.side_file_fails ? not_a_folder + "/run" : runtime_.path().string());
    restart();
    const std::string token = sign_in();
    const std::filesystem::path kept = endings_file();
    if (c.end == End::kKilled) {
      app_.reset();
      ASSERT_EQ(logout_refused_then_killed(dir_.file("pos.db"), token), 'y');
      expect_kept(kept, token);
    } else {
      ReadOnlyFolder folder(dir_.path().string());
      ASSERT_TRUE(folder.read_only());
      auto out = logout(core(), token);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), kNotSaved);
      EXPECT_EQ(check(token).error(), kGone);  // the folder read-only
      if (!c.side_file_fails) expect_kept(kept, token);
      if (c.end == End::kStoppedWhileReadOnly) app_.reset();
      folder.writable();
      if (app_) {
        EXPECT_EQ(check(token).error(), kGone);  // writable, nothing written since
        app_.reset();
      }
    }
    start();
    EXPECT_EQ(check(token).error(), kGone);  // a new start over the same file
    EXPECT_EQ(revoked(token), 1);
    EXPECT_FALSE(std::filesystem::exists(kept));
  }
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
      {"a role change", "inventarista", false, true},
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

// The side file's place: one per database, in a folder of the user's, never in the data folder.
TEST(EndingsFilePlace, IsNamedForTheDatabaseUnderTheUsersRuntimeFolder) {
  const std::string digest = hex_encode(sha256_digest("/datos/pos.db"));
  const std::string own_tmp =
      (std::filesystem::temp_directory_path() / ("zelmor-pos-" + std::to_string(::geteuid())))
          .string();
  const struct {
    const char* runtime;  // XDG_RUNTIME_DIR; null unset
    std::string folder;
  } kCases[] = {
      {"/run/user/7", "/run/user/7/zelmor-pos"},
      {"run/user/7", own_tmp},  // not absolute: not a runtime folder
      {nullptr, own_tmp},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "unset");
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(endings_file_for("/datos/pos.db"),
              std::filesystem::path(c.folder) / ("ended-sessions-" + digest));
    EXPECT_NE(endings_file_for("/datos/pos.db"), endings_file_for("/datos/otra.db"));
    EXPECT_EQ(endings_file_for(""), std::nullopt);  // in memory: no start brings it back
  }
}

// A folder that is not the user's alone (another user's, a link, open to others) is neither
// written nor read: under the shared temporary folder anybody could have made it first. One of
// the user's that is merely open to others is closed and used.
TEST(EndingsFilePlace, KeepsAndReadsOnlyInAFolderOfTheUsersAlone) {
  const std::string key = hex_encode(sha256_digest("token"));
  const struct {
    const char* what;
    std::function<bool(const std::filesystem::path&)> make;  // false: cannot set up here
    bool used;
  } kCases[] = {
      {"missing", [](const auto&) { return true; }, true},
      {"the user's, open to others",
       [](const auto& d) { return ::mkdir(d.c_str(), 0777) == 0 && ::chmod(d.c_str(), 0777) == 0; },
       true},
      {"another user's",
       [](const auto& d) {
         return ::mkdir(d.c_str(), 0700) == 0 && ::chown(d.c_str(), 4242, 4242) == 0;
       },
       false},
      {"a link to the user's own",
       [](const auto& d) {
         const std::string real = d.string() + "-real";
         return ::mkdir(real.c_str(), 0700) == 0 && ::symlink(real.c_str(), d.c_str()) == 0;
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    const std::filesystem::path dir = root.path() / "zelmor-pos";
    if (!c.make(dir)) GTEST_SKIP() << "setting up the folder needs root";
    const EndingsFile file(dir / "ended-sessions-x");
    EXPECT_EQ(file.store({key}), c.used);
    EXPECT_EQ(file.read(), c.used ? std::vector<std::string>{key} : std::vector<std::string>{});
    if (c.used) {
      struct stat d {};
      ASSERT_EQ(::stat(dir.c_str(), &d), 0);
      EXPECT_EQ(d.st_mode & 07777, 0700u);
      EXPECT_TRUE(file.store({}));
      EXPECT_FALSE(std::filesystem::exists(dir / "ended-sessions-x"));
    }
  }
}

}  // namespace
}  // namespace zelmor::api
