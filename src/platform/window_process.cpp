// The program's side runs on GTK's main loop: the window process's messages arrive through a
// descriptor watch, its end through a child watch, a later start's activation through the
// application. Other threads only send, under the mutex that guards the socket.
#include "platform/window_process.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/gtk_application.h"
#include "platform/process_exit.h"
#include "platform/window_channel.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

extern char** environ;

namespace zelmor::platform {

namespace ch = window_channel;
using Clock = std::chrono::steady_clock;

struct WindowProcessHost::Shared {
  WindowOptions options;
  // The main loop's thread only, as the fields up to the mutex.
  GtkApplication* app = nullptr;
  bool running = false;
  bool started = false;    // the first activation started a window process
  bool quitting = false;   // no window process is started again
  std::string startup_id;  // the launcher's, for the first window only
  pid_t child = -1;
  guint watch = 0;        // the socket's watch
  int ends_unloaded = 0;  // the page or its window ended this often since a finished load
  int quick_ends = 0;     // window processes in a row that died soon after their start
  Clock::time_point child_started;
  int exit_code = 0;  // the window process's own failing code, when it ended with one

  // What the other threads read and send through.
  mutable std::mutex mutex;
  GDBusConnection* bus = nullptr;  // the id's, until it is let go of
  int fd = -1;                     // the socket to the window process, while one runs
  bool shown = false;
  std::optional<std::string> wanted;  // a document of the program's own, or (none) the page
  bool fullscreen = false;
  uint64_t last_question = 0;
  std::map<uint64_t, std::shared_ptr<std::promise<bool>>> questions;
};

namespace {

using Shared = WindowProcessHost::Shared;

// Shows again what the window is to show after its page ended (a few times), or a new window
// process opens. A load that finishes resets the count.
constexpr int kShowsAgain = 3;
// A window process that lived less than this counts as dying at its start, and the next one
// waits a little more: 0, 0, 0.25, 0.5 ... 8 s.
constexpr auto kQuickEnd = std::chrono::seconds(10);
constexpr int kLongestWaitMs = 8000;
constexpr guint kOwnPageAgainMs = 1000;
// How long a window process asked to end may take before it is killed.
constexpr guint kQuitGraceMs = 3000;
// The window process's wait for its window's answer, within the route's.
constexpr auto kFullscreenAnswer = std::chrono::milliseconds(1500);
// The kernel keeps a task's name to 15 bytes.
constexpr size_t kTaskNameMax = 15;

// Under the mutex.
bool send_locked(Shared& s, ch::Kind kind, std::string_view payload = {}) {
  return s.fd >= 0 && ch::send(s.fd, kind, payload);
}

bool send_wanted_locked(Shared& s) {
  return s.wanted ? send_locked(s, ch::Kind::kShowHtml, *s.wanted)
                  : send_locked(s, ch::Kind::kShowPage);
}

void end_loop(Shared* s) {
  if (s->app != nullptr) g_application_quit(G_APPLICATION(s->app));
}

// The window process's socket is closed; questions still waiting get no answer.
void lose_window(Shared* s) {
  if (s->watch != 0) {
    g_source_remove(s->watch);
    s->watch = 0;
  }
  std::scoped_lock lock(s->mutex);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->shown = false;
  s->questions.clear();
}

gboolean show_again(gpointer data) {
  auto* s = static_cast<Shared*>(data);
  std::scoped_lock lock(s->mutex);
  send_wanted_locked(*s);
  return G_SOURCE_REMOVE;
}

// The page's process ended without a finished load since the last one; `window` when the
// window's process ended with it, and a new one shows what is wanted. True when what the
// window is to show is to be shown again now. Past the count the page counts as not loaded
// (on_page_failed brings the program's own page); the program's own page, which has nothing
// that fails, is shown again after a pause.
bool page_lost(Shared* s, bool window) {
  if (++s->ends_unloaded <= kShowsAgain) return true;
  bool own = false;
  {
    std::scoped_lock lock(s->mutex);
    own = s->wanted.has_value();
  }
  if (!own) {
    if (s->options.on_page_failed) s->options.on_page_failed();
  } else if (!window) {
    g_timeout_add(kOwnPageAgainMs, show_again, s);
  }
  return false;
}

void answer(Shared* s, std::string_view payload) {
  size_t space = payload.find(' ');
  if (space == std::string_view::npos) return;
  uint64_t number = std::strtoull(std::string(payload.substr(0, space)).c_str(), nullptr, 10);
  std::string_view value = payload.substr(space + 1);
  std::scoped_lock lock(s->mutex);
  auto it = s->questions.find(number);
  if (it == s->questions.end()) return;
  if (value == "1" || value == "0") it->second->set_value(value == "1");
  s->questions.erase(it);  // "-": the promise broken, the question unanswered
}

gboolean on_window_message(gint fd, GIOCondition, gpointer data) {
  auto* s = static_cast<Shared*>(data);
  std::optional<ch::Message> message = ch::receive(fd);  // readable: does not wait
  if (!message) {
    s->watch = 0;  // removed by the answer below
    {
      std::scoped_lock lock(s->mutex);
      s->shown = false;
    }
    return G_SOURCE_REMOVE;
  }
  switch (message->kind) {
    case ch::Kind::kShown: {
      std::scoped_lock lock(s->mutex);
      s->shown = true;
      break;
    }
    case ch::Kind::kLoaded:
      s->ends_unloaded = 0;
      break;
    case ch::Kind::kEnded:
      if (page_lost(s, false)) {
        std::scoped_lock lock(s->mutex);
        send_wanted_locked(*s);
      }
      break;
    case ch::Kind::kFailed:
      if (s->options.on_page_failed) s->options.on_page_failed();
      break;
    case ch::Kind::kRetry:
      if (s->options.on_retry) s->options.on_retry();
      break;
    case ch::Kind::kClose:
      if (s->options.on_close) s->options.on_close();
      break;
    case ch::Kind::kFullscreenIs:
      answer(s, message->payload);
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

std::string program_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("zelmor-pos") : path.string();
}

void on_window_ended(GPid pid, gint status, gpointer data);

// Starts a window process on what the window is to show. False, with the reason on standard
// error, when it could not be started.
bool start_window_process(Shared* s) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    std::fprintf(stderr, "no se pudo abrir la ventana: %s\n", std::strerror(errno));
    return false;
  }
  // The window process's end becomes its descriptor 3; above 3 here, so that the copy drops
  // close-on-exec.
  int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 4);
  ::close(pair[1]);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  // A group of its own: the terminal's Ctrl+C reaches the program, which then closes the
  // window, and not the window first.
  int rc = theirs < 0 ? errno : posix_spawn_file_actions_adddup2(&files, theirs, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files, 4);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  std::string path = program_path();
  std::string arg(kWindowProcessArg);
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = -1;
  // The running program's own file, even one an update has replaced since.
  if (rc == 0) rc = posix_spawn(&pid, "/proc/self/exe", &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (theirs >= 0) ::close(theirs);
  if (rc != 0) {
    ::close(pair[0]);
    std::fprintf(stderr, "no se pudo abrir la ventana: %s\n", std::strerror(rc));
    return false;
  }

  s->child = pid;
  s->child_started = Clock::now();
  {
    std::scoped_lock lock(s->mutex);
    s->fd = pair[0];
    s->shown = false;
    WindowOptions options = s->options;
    options.fullscreen = s->fullscreen;
    options.startup_id = std::exchange(s->startup_id, {});
    send_locked(*s, ch::Kind::kOptions, ch::encode_options(options));
    if (s->wanted) send_wanted_locked(*s);  // it opens on the page
  }
  s->watch = g_unix_fd_add(pair[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           on_window_message, s);
  g_child_watch_add(pid, on_window_ended, s);
  return true;
}

gboolean start_again(gpointer data) {
  auto* s = static_cast<Shared*>(data);
  if (!s->quitting && s->child < 0 && !start_window_process(s)) end_loop(s);
  return G_SOURCE_REMOVE;
}

// A window process ended. Closed (code 0), asked to end, or failing with a code of its own,
// it ends the program's loop; killed by a signal (WebKit's aborts, a crash, the memory
// killer), it is started again.
void on_window_ended(GPid pid, gint status, gpointer data) {
  auto* s = static_cast<Shared*>(data);
  g_spawn_close_pid(pid);
  s->child = -1;
  lose_window(s);
  if (s->quitting || !WIFSIGNALED(status)) {
    if (!s->quitting && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "la ventana terminó con el código %d\n", WEXITSTATUS(status));
      s->exit_code = WEXITSTATUS(status);
    }
    end_loop(s);
    return;
  }
  std::fprintf(stderr, "aviso: el proceso de la ventana terminó (señal %d, %s); se abre de nuevo\n",
               WTERMSIG(status), strsignal(WTERMSIG(status)));
  page_lost(s, true);  // past the count its own page is what the new window shows
  s->quick_ends = Clock::now() - s->child_started < kQuickEnd ? s->quick_ends + 1 : 1;
  int wait_ms =
      s->quick_ends <= 3 ? 0 : std::min(kLongestWaitMs, 250 << std::min(s->quick_ends - 4, 5));
  g_timeout_add(static_cast<guint>(wait_ms), start_again, s);
}

gboolean kill_window(gpointer data) {
  auto* s = static_cast<Shared*>(data);
  if (s->child > 0) ::kill(s->child, SIGKILL);
  return G_SOURCE_REMOVE;
}

gboolean quit_task(gpointer data) {
  auto* s = static_cast<Shared*>(data);
  // Asked before the loop runs: tried again once it does.
  if (!s->running) return G_SOURCE_CONTINUE;
  s->quitting = true;
  if (s->child < 0) {
    end_loop(s);
    return G_SOURCE_REMOVE;
  }
  bool told = false;
  {
    std::scoped_lock lock(s->mutex);
    told = send_locked(*s, ch::Kind::kQuit);
  }
  g_timeout_add(told ? kQuitGraceMs : 0, kill_window, s);
  return G_SOURCE_REMOVE;
}

std::string display_startup_id() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    if (const gchar* id = gdk_x11_display_get_startup_notification_id(display)) return id;
  }
#endif
  return {};
}

// The first activation opens the window; a later one (a start of the program while it runs,
// whose start-up id GTK has just set on the display) raises and focuses it.
void on_activate(GApplication*, gpointer data) {
  auto* s = static_cast<Shared*>(data);
  if (!s->started) {
    s->started = true;
    if (!start_window_process(s)) end_loop(s);
    return;
  }
  std::string id = display_startup_id();
  std::scoped_lock lock(s->mutex);
  send_locked(*s, ch::Kind::kPresent, id);
}

}  // namespace

WindowProcessHost::WindowProcessHost() : shared_(std::make_shared<Shared>()) {}

WindowProcessHost::~WindowProcessHost() {
  if (shared_->app != nullptr) g_object_unref(shared_->app);
  std::scoped_lock lock(shared_->mutex);
  if (shared_->fd >= 0) ::close(shared_->fd);
  if (shared_->bus != nullptr) g_object_unref(shared_->bus);
}

std::expected<bool, std::string> WindowProcessHost::open(const WindowOptions& options) {
  shared_->options = options;
  std::expected<GtkApplication*, std::string> app = claim_application(options);
  if (!app) return std::unexpected(app.error());
  if (*app == nullptr) return false;
  shared_->startup_id = display_startup_id();
  g_signal_connect(*app, "activate", G_CALLBACK(on_activate), shared_.get());
  shared_->app = *app;
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(*app))) {
    std::scoped_lock lock(shared_->mutex);
    shared_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  return true;
}

void WindowProcessHost::run() {
  Shared* s = shared_.get();
  if (s->app == nullptr) return;
  s->running = true;
  g_application_hold(G_APPLICATION(s->app));  // its window is another process's
  g_application_run(G_APPLICATION(s->app), 0, nullptr);
  s->running = false;
  if (s->child > 0) {  // the loop ended with the window process still there
    ::kill(s->child, SIGKILL);
    ::waitpid(s->child, nullptr, 0);
    s->child = -1;
  }
  lose_window(s);
}

int WindowProcessHost::exit_code() const { return shared_->exit_code; }

void WindowProcessHost::quit() {
  // The host outlives the loop, and with it every task posted here.
  g_idle_add(quit_task, shared_.get());
}

void WindowProcessHost::let_go_of_id() {
  GDBusConnection* bus = nullptr;
  {
    std::scoped_lock lock(shared_->mutex);
    bus = std::exchange(shared_->bus, nullptr);
  }
  if (bus == nullptr) return;
  // The application lets go of its name only once its loop has ended: a start before that
  // would find the name held and only raise the window of a program on its way out. Told to
  // the bus at once, with no answer waited for.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ReleaseName",
                         g_variant_new("(s)", shared_->options.app_id.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

void WindowProcessHost::show_html(std::string html) {
  std::scoped_lock lock(shared_->mutex);
  shared_->wanted = std::move(html);
  send_wanted_locked(*shared_);
}

void WindowProcessHost::show_page() {
  std::scoped_lock lock(shared_->mutex);
  shared_->wanted.reset();
  send_wanted_locked(*shared_);
}

bool WindowProcessHost::has_window() const {
  std::scoped_lock lock(shared_->mutex);
  return shared_->fd >= 0 && shared_->shown;
}

bool WindowProcessHost::minimize() {
  std::scoped_lock lock(shared_->mutex);
  return shared_->shown && send_locked(*shared_, ch::Kind::kMinimize);
}

std::optional<bool> WindowProcessHost::is_fullscreen(std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> reply = promise->get_future();
  uint64_t number = 0;
  {
    std::scoped_lock lock(shared_->mutex);
    if (!shared_->shown) return std::nullopt;
    number = ++shared_->last_question;
    shared_->questions.emplace(number, promise);
    if (!send_locked(*shared_, ch::Kind::kAskFullscreen, std::to_string(number))) {
      shared_->questions.erase(number);
      return std::nullopt;
    }
  }
  promise.reset();  // held by the question alone: dropped, it breaks the future
  if (reply.wait_for(timeout) != std::future_status::ready) {
    std::scoped_lock lock(shared_->mutex);
    shared_->questions.erase(number);
    return std::nullopt;
  }
  try {
    return reply.get();
  } catch (const std::future_error&) {  // the window went away, or had no answer
    return std::nullopt;
  }
}

bool WindowProcessHost::set_fullscreen(bool on) {
  std::scoped_lock lock(shared_->mutex);
  if (!shared_->shown) return false;
  shared_->fullscreen = on;
  return send_locked(*shared_, ch::Kind::kFullscreen, on ? "1" : "0");
}

namespace {

// The window process's reader: the program's commands, until it says quit or is gone.
void follow(int fd, GtkWindowHost& window) {
  while (std::optional<ch::Message> message = ch::receive(fd)) {
    switch (message->kind) {
      case ch::Kind::kShowHtml:
        window.show_html(std::move(message->payload));
        break;
      case ch::Kind::kShowPage:
        window.show_page();
        break;
      case ch::Kind::kMinimize:
        window.minimize();
        break;
      case ch::Kind::kFullscreen:
        window.set_fullscreen(message->payload == "1");
        break;
      case ch::Kind::kAskFullscreen: {
        std::optional<bool> now = window.is_fullscreen(kFullscreenAnswer);
        ch::send(fd, ch::Kind::kFullscreenIs,
                 message->payload + (now ? (*now ? " 1" : " 0") : " -"));
        break;
      }
      case ch::Kind::kPresent:
        window.present(std::move(message->payload));
        break;
      case ch::Kind::kQuit:
        return;
      default:
        break;
    }
  }
}

gboolean on_stop_signal(gpointer data) {
  static_cast<GtkWindowHost*>(data)->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_window_process(int fd) {
  // Started through /proc/self/exe, the kernel names the process "exe": it takes the program
  // file's name instead, as ps, top and pgrep show it. Before any thread starts, as threads
  // take their name from the one that starts them.
  const std::string name =
      std::filesystem::path(program_path()).filename().string().substr(0, kTaskNameMax);
  ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
  std::optional<ch::Message> first = ch::receive(fd);
  std::string icon;
  std::optional<WindowOptions> options;
  if (first && first->kind == ch::Kind::kOptions)
    options = ch::decode_options(first->payload, icon);
  if (!options) {
    std::fprintf(stderr, "la ventana no recibió sus opciones del programa\n");
    return 1;
  }
  options->unique = false;  // the program holds the id
  auto tell = [fd](ch::Kind kind) { return [fd, kind] { ch::send(fd, kind); }; };
  options->on_shown = tell(ch::Kind::kShown);
  options->on_page_loaded = tell(ch::Kind::kLoaded);
  options->on_page_ended = tell(ch::Kind::kEnded);
  options->on_page_failed = tell(ch::Kind::kFailed);
  options->on_retry = tell(ch::Kind::kRetry);
  options->on_close = tell(ch::Kind::kClose);

  GtkWindowHost window;
  std::expected<bool, std::string> opened = window.open(*options);
  if (!opened || !*opened) {
    std::fprintf(stderr, "error al iniciar la app de GTK: %s\n",
                 opened ? "el programa ya tiene ventana" : opened.error().c_str());
    return 1;
  }
  // Asked to end from outside, the window closes as if the user closed it.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_stop_signal, &window);
  try {
    std::thread([fd, &window] {
      follow(fd, window);
      window.quit();
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    return 1;
  }
  window.run();
  platform::exit_now(0);
}

}  // namespace zelmor::platform
